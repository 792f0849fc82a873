/*
 * Implements the scripted test sensor. SensorScript keeps all state behind one mutex and one
 * condition variable. ScriptedSensor forwards each sensor call to it, and RecordingDevice writes
 * its device calls into the same event log. Tests push captures and set results on the script, and
 * the camera's capture thread pulls them through getFrame. getFrame waits briefly for a capture,
 * may advance the fake clock, and then copies or zero-fills the caller's buffer. The wait helpers
 * depend on the notify_all calls made after the queue changes, after captures are served, and
 * after the waiter counts rise.
 */
#include "ScriptedSensor.h"

#include <algorithm>
#include <cstring>
#include <thread>

namespace Veltor {
namespace testing {

SensorScript::SensorScript(SensorScriptConfig config) : cfg(std::move(config)) {}

void SensorScript::push(ScriptedCapture capture) {
    {
        std::lock_guard<std::mutex> lock(mutex);
        script.push_back(std::move(capture));
    }
    changed.notify_all();
}

void SensorScript::pushRepeated(size_t n, uint64_t firstTimestamp, int64_t takesNs, const std::vector<uint8_t>& bytes) {
    {
        std::lock_guard<std::mutex> lock(mutex);
        // Each copy gets result 0 and a timestamp of firstTimestamp + k, so n = 3 with
        // firstTimestamp = 10 gives 10, 11 and 12.
        for (size_t k = 0; k < n; ++k) script.push_back({bytes, firstTimestamp + k, 0, takesNs});
    }
    changed.notify_all();
}

size_t SensorScript::reads() const {
    std::lock_guard<std::mutex> lock(mutex);
    return readCount;
}

size_t SensorScript::lastCapacity() const {
    std::lock_guard<std::mutex> lock(mutex);
    return capacitySeen;
}

size_t SensorScript::pending() const {
    std::lock_guard<std::mutex> lock(mutex);
    return script.size();
}

size_t SensorScript::served() const {
    std::lock_guard<std::mutex> lock(mutex);
    return servedCount;
}

bool SensorScript::waitServed(size_t n, std::chrono::milliseconds timeout) const {
    std::unique_lock<std::mutex> lock(mutex);
    // wait_for with a predicate returns the predicate's final value, so this is true if the count
    // is reached even at the very end of the timeout.
    return changed.wait_for(lock, timeout, [&] { return servedCount >= n; });
}

size_t SensorScript::waitingCaptures() const {
    std::lock_guard<std::mutex> lock(mutex);
    return captureWaiters;
}

bool SensorScript::waitCapturesWaiting(size_t n, std::chrono::milliseconds timeout) const {
    std::unique_lock<std::mutex> lock(mutex);
    return changed.wait_for(lock, timeout, [&] { return captureWaiters >= n; });
}

void SensorScript::blockControl(Control control) {
    std::lock_guard<std::mutex> lock(mutex);
    blockedControls.push_back(control);
}

void SensorScript::unblockControls() {
    {
        std::lock_guard<std::mutex> lock(mutex);
        // Clearing the list releases every blocked control at once, and the notify wakes each
        // setControl waiting on it.
        blockedControls.clear();
    }
    changed.notify_all();
}

bool SensorScript::waitControlsBlocked(size_t n, std::chrono::milliseconds timeout) const {
    std::unique_lock<std::mutex> lock(mutex);
    return changed.wait_for(lock, timeout, [&] { return controlWaiters >= n; });
}

void SensorScript::noteStart() {
    std::lock_guard<std::mutex> lock(mutex);
    interrupted = false;
}

void SensorScript::noteStop() {
    {
        std::lock_guard<std::mutex> lock(mutex);
        // With stopInterrupts false, a waiting getFrame is not woken early in effect and runs to
        // the end of its idleWait.
        if (cfg.stopInterrupts) interrupted = true;
    }
    changed.notify_all();
}

void SensorScript::setControlResult(Control control, int result) {
    std::lock_guard<std::mutex> lock(mutex);
    controlResults[control] = result;
}

void SensorScript::setControlValue(Control control, int value) {
    std::lock_guard<std::mutex> lock(mutex);
    controlValues[control] = value;
}

bool SensorScript::controlValue(Control control, int* value) const {
    std::lock_guard<std::mutex> lock(mutex);
    auto it = controlValues.find(control);
    // An unknown control returns false and leaves *value unchanged.
    if (it == controlValues.end()) return false;
    *value = it->second;
    return true;
}

void SensorScript::setDriverCtrlResult(uint32_t id, int result) {
    std::lock_guard<std::mutex> lock(mutex);
    driverCtrlResults[id] = result;
}

void SensorScript::setRegisterResult(uint32_t address, int result) {
    std::lock_guard<std::mutex> lock(mutex);
    registerResults[address] = result;
}

int SensorScript::driverCtrl(uint32_t id) const {
    std::lock_guard<std::mutex> lock(mutex);
    auto it = driverCtrls.find(id);
    return it == driverCtrls.end() ? 0 : it->second;
}

uint32_t SensorScript::registerValue(uint32_t address) const {
    std::lock_guard<std::mutex> lock(mutex);
    auto it = registers.find(address);
    return it == registers.end() ? 0 : it->second;
}

void SensorScript::setRegisterValue(uint32_t address, uint32_t value) {
    std::lock_guard<std::mutex> lock(mutex);
    registers[address] = value;
}

std::vector<SensorEvent> SensorScript::events() const {
    std::lock_guard<std::mutex> lock(mutex);
    return log;
}

std::vector<SensorEvent> SensorScript::events(SensorEvent::Kind kind) const {
    std::lock_guard<std::mutex> lock(mutex);
    std::vector<SensorEvent> out;
    std::copy_if(log.begin(), log.end(), std::back_inserter(out),
                 [kind](const SensorEvent& e) { return e.kind == kind; });
    return out;
}

void SensorScript::record(SensorEvent event) {
    std::lock_guard<std::mutex> lock(mutex);
    log.push_back(event);
}

void SensorScript::clearEvents() {
    std::lock_guard<std::mutex> lock(mutex);
    log.clear();
}

std::vector<std::string> SensorScript::createdWith() const {
    std::lock_guard<std::mutex> lock(mutex);
    return created;
}

void SensorScript::noteCreated(const std::string& with) {
    std::lock_guard<std::mutex> lock(mutex);
    created.push_back(with);
    // The Created event carries no id; the path string is kept only in created.
    log.push_back({SensorEvent::Created, 0, 0, 0});
}

int SensorScript::getFrame(uint32_t subFrames, uint8_t* out, size_t capacity, uint64_t* timestamp) {
    // The sleep happens before the lock is taken, so the realInterval delay does not hold up
    // test-thread calls on the script.
    if (cfg.realInterval.count() > 0) std::this_thread::sleep_for(cfg.realInterval);
    ScriptedCapture capture;
    size_t sequence = 0;
    int64_t pacingNs = 0;
    {
        std::unique_lock<std::mutex> lock(mutex);
        // capacitySeen and readCount are updated before any waiting, so reads() also counts calls
        // that find no capture.
        capacitySeen = capacity;
        ++readCount;
        auto ready = [&] { return !script.empty() || interrupted; };
        if (!ready()) {
            // Raising captureWaiters and notifying lets waitCapturesWaiting see this call; the
            // wait itself is bounded by idleWait.
            ++captureWaiters;
            changed.notify_all();
            changed.wait_for(lock, cfg.idleWait, ready);
            --captureWaiters;
        }
        // An interrupted state wins even when captures are queued, and in that case the queue is
        // left untouched.
        if (interrupted || script.empty()) return VeltorSystemError;
        // Loop mode copies instead of consuming. Because the position is taken modulo the current
        // size, pushing more captures while looping changes which one comes next.
        if (cfg.loop) {
            capture = script[loopPosition % script.size()];
            ++loopPosition;
        } else {
            capture = std::move(script.front());
            script.pop_front();
        }
        // Captures with a non-zero result count as served too, and the new count is this capture's
        // 1-based sequence number.
        sequence = ++servedCount;
        if (cfg.pacedByFrameRate) {
            auto rate = controlValues.find(FRAME_RATE);
            // For example, FRAME_RATE 30 gives 1000000000 / 30 = 33333333 ns; a missing or
            // non-positive rate adds nothing.
            if (rate != controlValues.end() && rate->second > 0) pacingNs = 1000000000LL / rate->second;
        }
    }
    changed.notify_all();
    // The clock moves outside the lock and before the result check, so a failing capture still
    // uses up its time.
    if (cfg.clock && capture.takesNs + pacingNs != 0) cfg.clock->advanceNs(capture.takesNs + pacingNs);
    if (capture.result != 0) return capture.result;

    // For example, 4 sub-frames at 240 x 180 with bpp 2 need 345600 bytes; non-empty capture bytes
    // must match this size exactly.
    const size_t needed = size_t(subFrames) * cfg.width * cfg.height * cfg.bpp;
    if (needed > capacity || out == nullptr) return VeltorUnkownError;
    if (capture.bytes.empty()) {
        std::memset(out, 0, needed);
    } else {
        if (capture.bytes.size() != needed) return VeltorUnkownError;
        std::memcpy(out, capture.bytes.data(), needed);
    }
    // The timestamp is written only on success, and only when the pointer is non-null.
    if (timestamp != nullptr) *timestamp = cfg.sequenceTimestamps ? sequence : capture.timestamp;
    return VeltorSuccess;
}

int SensorScript::setControl(Control control, int value) {
    std::unique_lock<std::mutex> lock(mutex);
    auto blocked = [&] {
        // blockedControls holds ints, hence the int(control) comparison.
        return std::find(blockedControls.begin(), blockedControls.end(), int(control)) != blockedControls.end();
    };
    if (blocked()) {
        ++controlWaiters;
        changed.notify_all();
        // This wait has no timeout; only unblockControls releases it.
        changed.wait(lock, [&] { return !blocked(); });
        --controlWaiters;
    }
    auto it = controlResults.find(control);
    const int result = it == controlResults.end() ? 0 : it->second;
    // A failing result leaves the stored value as it was, but the attempt is still logged with the
    // value that was asked for.
    if (result == 0) controlValues[control] = value;
    log.push_back({SensorEvent::SetControl, uint32_t(control), value, result});
    return result;
}

int SensorScript::getControl(Control control, int* value) {
    std::lock_guard<std::mutex> lock(mutex);
    auto it = controlValues.find(control);
    // A control that was never set reports VeltorNotImplemented and leaves *value unchanged.
    const int result = it == controlValues.end() ? int(VeltorNotImplemented) : 0;
    if (result == 0 && value != nullptr) *value = it->second;
    log.push_back({SensorEvent::GetControl, uint32_t(control), result == 0 ? it->second : 0, result});
    return result;
}

int SensorScript::readReg(uint32_t address, uint32_t* value) {
    std::lock_guard<std::mutex> lock(mutex);
    // One configured result per address applies to both readReg and writeReg; an unwritten
    // register reads as 0.
    const int r = registerResults.count(address) ? registerResults[address] : 0;
    const uint32_t v = registers.count(address) ? registers[address] : 0;
    if (r == 0 && value != nullptr) *value = v;
    log.push_back({SensorEvent::ReadReg, address, r == 0 ? v : 0, r});
    return r;
}

int SensorScript::writeReg(uint32_t address, uint32_t value) {
    std::lock_guard<std::mutex> lock(mutex);
    const int r = registerResults.count(address) ? registerResults[address] : 0;
    if (r == 0) registers[address] = value;
    log.push_back({SensorEvent::WriteReg, address, value, r});
    return r;
}

int SensorScript::setCtrl(uint32_t id, int value) {
    std::lock_guard<std::mutex> lock(mutex);
    // The same per-id result governs both setCtrl and getCtrl.
    const int r = driverCtrlResults.count(id) ? driverCtrlResults[id] : 0;
    if (r == 0) driverCtrls[id] = value;
    log.push_back({SensorEvent::SetCtrl, id, value, r});
    return r;
}

int SensorScript::getCtrl(uint32_t id, int* value) {
    std::lock_guard<std::mutex> lock(mutex);
    const int r = driverCtrlResults.count(id) ? driverCtrlResults[id] : 0;
    const int v = driverCtrls.count(id) ? driverCtrls[id] : 0;
    if (r == 0 && value != nullptr) *value = v;
    log.push_back({SensorEvent::GetCtrl, id, r == 0 ? v : 0, r});
    return r;
}

ScriptedSensor::ScriptedSensor(std::shared_ptr<SensorScript> s) : script(std::move(s)) {}

// The script is shared, so it outlives the sensor and keeps the Destroyed event for the test to
// check.
ScriptedSensor::~ScriptedSensor() { script->record({SensorEvent::Destroyed, 0, 0, 0}); }

int ScriptedSensor::open(CameraInfo& cameraInfo) {
    const SensorScriptConfig& cfg = script->config();
    const int r = cfg.openResult;
    script->record({SensorEvent::Open, 0, 0, r});
    // On failure neither cameraInfo nor the stored info is changed.
    if (r != 0) return r;
    cameraInfo.width = cfg.width;
    cameraInfo.height = cfg.height;
    cameraInfo.bit_width = cfg.bitWidth;
    cameraInfo.bpp = cfg.bpp;
    // getCameraInfo returns this copy, so before a successful open it returns a default
    // CameraInfo.
    info = cameraInfo;
    return 0;
}

int ScriptedSensor::close() {
    const int r = script->config().closeResult;
    script->record({SensorEvent::Close, 0, 0, r});
    return r;
}

int ScriptedSensor::start() {
    const int r = script->config().startResult;
    // Only a successful start clears the interrupted flag that an earlier stop set.
    if (r == 0) script->noteStart();
    script->record({SensorEvent::Start, 0, 0, r});
    return r;
}

int ScriptedSensor::stop() {
    const int r = script->config().stopResult;
    // noteStop runs whatever stopResult is, so a failing stop still interrupts a waiting getFrame.
    script->noteStop();
    script->record({SensorEvent::Stop, 0, 0, r});
    return r;
}

CameraInfo ScriptedSensor::getCameraInfo() { return info; }

int ScriptedSensor::getFrame(uint8_t* out, size_t capacity, uint64_t* timestamp) {
    // The inherited sub-frame count fixes the buffer size that the script expects.
    return script->getFrame(subFrameCount, out, capacity, timestamp);
}

int ScriptedSensor::setControl(Control control, int value) { return script->setControl(control, value); }
int ScriptedSensor::getControl(Control control, int* value) { return script->getControl(control, value); }
int ScriptedSensor::readReg(uint32_t address, uint32_t* value) { return script->readReg(address, value); }
int ScriptedSensor::writeReg(uint32_t address, uint32_t value) { return script->writeReg(address, value); }
int ScriptedSensor::setCtrl(uint32_t id, int value) { return script->setCtrl(id, value); }
int ScriptedSensor::getCtrl(uint32_t id, int* value) { return script->getCtrl(id, value); }

RecordingDevice::RecordingDevice(std::shared_ptr<SensorScript> s, RecordingDeviceConfig config)
    : script(std::move(s)), cfg(config) {
    script->record({SensorEvent::DeviceCreated, 0, 0, 0});
}

RecordingDevice::~RecordingDevice() { script->record({SensorEvent::DeviceDestroyed, 0, 0, 0}); }

void RecordingDevice::getFormats(FrameFormat* raw, FrameFormat* depth) {
    const SensorScriptConfig& c = script->config();
    // Before init there is one sub-frame. With 4 sub-frames at height 180, the raw format is 720
    // rows high.
    const uint32_t subFrames = sensor != nullptr ? sensor->getSubFrameCount() : 1;
    if (raw != nullptr) *raw = FrameFormat{c.width, c.height * subFrames, RAW, 0};
    if (depth != nullptr) *depth = FrameFormat{c.width, c.height, DEPTH, 0};
}

int RecordingDevice::init(VeltorTOFSensor* s) {
    // The pointer is not owned, and it is stored even when initResult reports failure.
    sensor = s;
    script->record({SensorEvent::DeviceInit, 0, 0, cfg.initResult});
    return cfg.initResult;
}

int RecordingDevice::close() {
    script->record({SensorEvent::DeviceClose, 0, 0, 0});
    return 0;
}

int RecordingDevice::prepareSensor() {
    script->record({SensorEvent::DevicePrepare, 0, 0, cfg.prepareResult});
    return cfg.prepareResult;
}

int RecordingDevice::start() {
    // startsSeen counts every call. With failingStarts 2, the first two starts return startResult
    // and the third returns 0.
    const int r = startsSeen++ < cfg.failingStarts ? cfg.startResult : 0;
    script->record({SensorEvent::DeviceStart, 0, 0, r});
    return r;
}

int RecordingDevice::stop() {
    script->record({SensorEvent::DeviceStop, 0, 0, 0});
    return 0;
}

int RecordingDevice::setControl(Control control, int value) {
    // Without a sensor this returns -1. With one, the sensor logs its own SetControl event first,
    // and the DeviceSetControl event follows it.
    const int r = sensor != nullptr ? sensor->setControl(control, value) : -1;
    script->record({SensorEvent::DeviceSetControl, uint32_t(control), value, r});
    return r;
}

int RecordingDevice::getControl(Control control, int* value) {
    const int r = sensor != nullptr ? sensor->getControl(control, value) : -1;
    // The value is logged only when the call succeeded and value is non-null.
    script->record({SensorEvent::DeviceGetControl, uint32_t(control), r == 0 && value ? *value : 0, r});
    return r;
}

int RecordingDevice::getRawImages(const uint8_t* raw, int16_t* out) {
    const SensorScriptConfig& c = script->config();
    const uint32_t subFrames = sensor != nullptr ? sensor->getSubFrameCount() : 1;
    // The sub-frames are copied as they are, so raw must hold width * height * subFrames 16-bit
    // samples.
    std::memcpy(out, raw, size_t(c.width) * c.height * subFrames * sizeof(int16_t));
    return 0;
}

bool RecordingDevice::getPhaseImage(const uint8_t* raw, float* depth, float* amplitude, float* confidence) {
    // When phaseResult is false, all three output arrays are left untouched.
    if (!cfg.phaseResult) return false;
    const SensorScriptConfig& c = script->config();
    const size_t n = size_t(c.width) * c.height;
    for (size_t i = 0; i < n; ++i) {
        uint16_t s;
        // memcpy reads each possibly unaligned sample in native byte order. Only the first width *
        // height samples, that is the first sub-frame, become depth.
        std::memcpy(&s, raw + 2 * i, sizeof s);
        depth[i] = float(s);
        amplitude[i] = 1.0f;
        confidence[i] = 2.0f;
    }
    return true;
}

VeltorCameraOptions scriptedOptions(const std::shared_ptr<SensorScript>& script, const RecordingDeviceConfig* recording,
                                    const std::string& systemRoot) {
    VeltorCameraOptions options;
    options.systemRoot = systemRoot;
    // Each factory call records its path and builds a new ScriptedSensor over the same shared
    // script.
    options.backends.csiSensor = [script](PlatformKind, const char* devicePath) {
        script->noteCreated(devicePath);
        return std::make_unique<ScriptedSensor>(script);
    };
    options.backends.usbSensor = [script](const char* configPath, int index) {
        // For example, configPath "a.json" with index 1 is recorded as "usb:a.json:1".
        script->noteCreated(std::string("usb:") + configPath + ":" + std::to_string(index));
        return std::make_unique<ScriptedSensor>(script);
    };
    // With no recording config a default one is used, so the VGA device is a RecordingDevice
    // either way.
    const RecordingDeviceConfig vgaConfig = recording != nullptr ? *recording : RecordingDeviceConfig{};
    options.backends.vgaDevice = [script, vgaConfig](PlatformKind) {
        return std::make_unique<RecordingDevice>(script, vgaConfig);
    };
    // hqvgaDevice is replaced only when a recording config is given; otherwise the options keep
    // their own value for it.
    if (recording != nullptr) {
        options.backends.hqvgaDevice = [script, vgaConfig](PlatformKind) {
            return std::make_unique<RecordingDevice>(script, vgaConfig);
        };
    }
    // The options' clock is replaced only when the script config has a fake clock.
    if (script->config().clock) options.clock = script->config().clock;
    return options;
}

}  // namespace testing
}  // namespace Veltor
