/*
 * Drives a time-of-flight camera through the kit's USB SDK. open reads the frame geometry into
 * info. start and stop toggle the streaming flag. getFrame captures subFrameCount sub-frames,
 * rescales each to 12-bit samples in 16-bit words, and packs them back to back into the caller's
 * buffer. Each control goes either to the SDK's named controls or to a select/value register pair,
 * chosen by i2cBypass. open sets i2cBypass from the kit's mode, and setControl can override it.
 * Register pairs are serialized by registerMutex, while the streaming and bypass flags are
 * atomics.
 */
#include "VeltorTOFUSBSensor.h"

#include <cstdio>
#include <cstring>

#include "VeltorRangeTable.h"
#include "veltor_evk_sdk.h"

namespace Veltor {

namespace {

// Writes sample index sample at byte offset 2*sample through memcpy, so out needs no alignment;
// the byte order is the host's.
void store16(uint8_t* out, size_t sample, uint16_t v) { std::memcpy(out + 2 * sample, &v, 2); }

// The host-order reading counterpart of store16, with the same offsets.
uint16_t load16(const uint8_t* in, size_t sample) {
    uint16_t v;
    std::memcpy(&v, in + 2 * sample, 2);
    return v;
}

}  // namespace

VeltorTOFUSBSensor::VeltorTOFUSBSensor(const std::string& path, int idx) : configPath(path), index(idx) {}

// Issues the stop call only while the streaming flag is set, then closes; close itself never
// stops.
VeltorTOFUSBSensor::~VeltorTOFUSBSensor() {
    if (handle != nullptr) {
        if (streaming.load(std::memory_order_acquire)) VeltorStopCamera(handle);
        VeltorCloseCamera(handle);
        handle = nullptr;
    }
}

// Decides whether the SDK reads the config as binary: "a.bin" matches, while "bin" (3 characters)
// and "a.BIN" do not.
bool VeltorTOFUSBSensor::hasBinSuffix(const std::string& path) {
    return path.size() >= 4 && path.compare(path.size() - 4, 4, ".bin") == 0;
}

// Reopening closes any previous handle first. cameraInfo and info are filled only when all three
// SDK steps succeed. A failure after the open step returns -1 but keeps handle, so close or the
// destructor still releases it.
int VeltorTOFUSBSensor::open(CameraInfo& cameraInfo) {
    if (handle != nullptr) close();
    VeltorOpenParam param;
    VeltorDefaultParam(&param);
    if (!configPath.empty()) {
        param.config_path = configPath.c_str();
        param.config_is_bin = hasBinSuffix(configPath) ? 1 : 0;
    }
    // On failure the returned handle is dropped, so the destructor will not close it.
    int status = VeltorOpenCamera(&handle, &param);
    if (status != 0) {
        handle = nullptr;
        std::printf("Error opening camera, rtn_val = %s\n", VeltorErrorName(status));
        return -1;
    }
    status = VeltorInitCamera(handle);
    if (status != 0) {
        std::printf("Error initializing camera, rtn_val = %s\n", VeltorErrorName(status));
        return -1;
    }
    VeltorCameraConfig config;
    std::memset(&config, 0, sizeof config);
    status = VeltorGetCameraConfig(handle, &config);
    if (status != 0) {
        std::printf("Error getting camera config, rtn_val = %s\n", VeltorErrorName(status));
        return -1;
    }
    cameraInfo.width = config.width;
    cameraInfo.height = config.height;
    cameraInfo.bit_width = config.bit_width;
    // Bytes per kit sample: 10-bit data gives 2 and 8-bit data gives 1.
    cameraInfo.bpp = config.bit_width > 8 ? 2 : 1;
    info = cameraInfo;
    // Any mode other than kUsbModeNoBypass turns bypass on.
    i2cBypass.store(config.mode != kUsbModeNoBypass, std::memory_order_relaxed);
    return 0;
}

// Clears streaming so a later start can proceed; with no handle it does nothing and returns 0.
int VeltorTOFUSBSensor::close() {
    if (handle != nullptr) {
        VeltorCloseCamera(handle);
        handle = nullptr;
        streaming.store(false, std::memory_order_release);
    }
    return 0;
}

// Returns -1 if already streaming or if the SDK start fails. Outside bypass, the hflip and vflip
// values remembered by setControl are pushed after streaming begins, and their results are not
// checked.
int VeltorTOFUSBSensor::start() {
    if (streaming.load(std::memory_order_acquire)) return -1;
    streaming.store(true, std::memory_order_release);
    if (VeltorStartCamera(handle) != 0) {
        // Not streaming after all, so a later start may try again.
        streaming.store(false, std::memory_order_release);
        return -1;
    }
    if (!i2cBypass.load(std::memory_order_relaxed)) {
        setStdControl(HFLIP, hflip ? 1 : 0);
        setStdControl(VFLIP, vflip ? 1 : 0);
    }
    return 0;
}

// The flag drops first, so getFrame returns 0 from then on; this always returns 0.
int VeltorTOFUSBSensor::stop() {
    streaming.store(false, std::memory_order_release);
    if (handle != nullptr) VeltorStopCamera(handle);
    return 0;
}

CameraInfo VeltorTOFUSBSensor::getCameraInfo() { return info; }

// Bytes per sub-frame in getFrame's output: 640x480 at 8 bits is 307200 kit bytes and 614400
// output bytes. Other formats keep the kit's size.
size_t VeltorTOFUSBSensor::outputBytesPerSubFrame() const {
    const size_t len = size_t{info.width} * info.height * info.bpp;
    // 8-bit samples widen to 16 bits: twice the kit's bytes.
    return (info.bpp == 1 && info.bit_width == 8) ? 2 * len : len;
}

// Returns the bytes written. 8-bit samples shift left by 4, so 255 becomes 4080. 2-byte samples
// narrower than 12 bits shift left, and wider ones shift right. A 1-byte format with other than 8
// bits writes nothing.
size_t VeltorTOFUSBSensor::convertSubFrame(const uint8_t* in, uint8_t* out) const {
    const size_t len = size_t{info.width} * info.height * info.bpp;
    const uint32_t bits = info.bit_width;
    if (info.bpp == 1 && bits == 8) {
        for (size_t i = 0; i < len; ++i) store16(out, i, static_cast<uint16_t>(in[i] << 4));
        return 2 * len;
    }
    if (info.bpp == 2) {
        const size_t n = len / 2;
        if (bits < 12) {
            // For 10-bit data the shift is 2, so 1023 becomes 4092.
            const unsigned shift = 12 - bits;
            for (size_t i = 0; i < n; ++i) store16(out, i, static_cast<uint16_t>(load16(in, i) << shift));
        } else if (bits == 12) {
            std::memcpy(out, in, 2 * n);
        } else {
            // For 14-bit data the shift is 2, so 16383 becomes 4095.
            const unsigned shift = bits - 12;
            for (size_t i = 0; i < n; ++i)
                store16(out, i, shift >= 16 ? 0 : static_cast<uint16_t>(load16(in, i) >> shift));
        }
        return len;
    }
    return 0;  // no conversion for this combination; nothing written
}

// Returns 0 without writing when no sub-frames are wanted or the flag is clear. It returns -1 for
// null pointers, a zero size, too small a capacity or a frame of the wrong size, and -2 for
// capture failures or too many restarts. Three 8-bit 640x480 sub-frames need a capacity of 1843200
// bytes.
int VeltorTOFUSBSensor::getFrame(uint8_t* out, size_t capacity, uint64_t* timestamp) {
    if (subFrameCount == 0 || !streaming.load(std::memory_order_acquire)) return 0;
    const size_t len = size_t{info.width} * info.height * info.bpp;
    const size_t step = outputBytesPerSubFrame();
    if (out == nullptr || timestamp == nullptr || len == 0 || step * subFrameCount > capacity) return -1;

    VeltorFrame frame{};
    size_t offset = 0;
    uint64_t previous = 0;
    int restarts = 0;
    for (uint32_t i = 0; i < subFrameCount;) {
        if (VeltorCaptureImage(handle, &frame, kUsbCaptureTimeoutMs) != 0) return -2;
        // Each pending drop releases the frame in hand and captures another, until the counter
        // reaches zero.
        while (framesToDrop.load(std::memory_order_relaxed) > 0) {
            VeltorFreeImage(handle, frame);
            framesToDrop.fetch_sub(1, std::memory_order_relaxed);
            if (VeltorCaptureImage(handle, &frame, kUsbCaptureTimeoutMs) != 0) return -2;
        }
        // Checked only from the second sub-frame on. The frame that trips the check is kept as the
        // new sub-frame 0, not discarded.
        if (i > 0 && frame.timestamp - previous >= kUsbSubFrameGapMs) {
            // Joined mid-sequence: this sub-frame starts a new capture.
            if (++restarts > kUsbMaxSubFrameRestarts) {
                VeltorFreeImage(handle, frame);
                return -2;
            }
            i = 0;
            offset = 0;
        }
        // Every kit frame must hold exactly width*height*bpp bytes, which is what convertSubFrame
        // reads.
        if (frame.data_size != len || frame.data == nullptr) {
            VeltorFreeImage(handle, frame);
            return -1;
        }
        const size_t written = convertSubFrame(static_cast<const uint8_t*>(frame.data), out + offset);
        previous = frame.timestamp;
        VeltorFreeImage(handle, frame);
        *timestamp = previous;
        // The next sub-frame goes after the bytes just written (8-bit data
        // writes twice the kit's size); len when nothing could be converted.
        offset += written != 0 ? written : len;
        ++i;
    }
    return 0;
}

int VeltorTOFUSBSensor::readReg(uint32_t address, uint32_t* value) {
    if (value == nullptr) return -2;
    // Any SDK failure becomes -2, as does a null value pointer.
    return VeltorReadSensorReg(handle, address, value) != 0 ? -2 : 0;
}

int VeltorTOFUSBSensor::writeReg(uint32_t address, uint32_t value) {
    return VeltorWriteSensorReg(handle, address, value) != 0 ? -2 : 0;
}

// The id goes to the select register, then the value goes to the value register. The mutex keeps
// another pair from landing between the two writes. The value's bits pass through unchanged, so -1
// becomes 0xFFFFFFFF.
int VeltorTOFUSBSensor::setCtrl(uint32_t id, int value) {
    std::lock_guard<std::mutex> lock(registerMutex);
    if (writeReg(kUsbCtrlSelectReg, id) != 0) return -2;
    if (writeReg(kUsbCtrlValueReg, static_cast<uint32_t>(value)) != 0) return -2;
    return 0;
}

// Selects id and reads the value register back under the same lock; *value is untouched on any
// failure.
int VeltorTOFUSBSensor::getCtrl(uint32_t id, int* value) {
    if (value == nullptr) return -2;
    std::lock_guard<std::mutex> lock(registerMutex);
    if (writeReg(kUsbCtrlSelectReg, id) != 0) return -2;
    uint32_t v = 0;
    if (readReg(kUsbCtrlValueReg, &v) != 0) return -2;
    *value = static_cast<int>(v);
    return 0;
}

int VeltorTOFUSBSensor::setControl(Control control, int value) {
    const bool bypass = i2cBypass.load(std::memory_order_relaxed);
    switch (control) {
    case RANGE: {
        // 2000 mm and 4000 mm only: any other value would leave the
        // registers and the depth model's frequency disagreeing. All four
        // are written; a range the kit did not take fails, so the depth
        // model does not switch its frequency.
        const RangeSetting* range = findRange(value);
        if (range == nullptr) return VeltorInvalidParameter;
        // ORing -2 codes stays nonzero once any write has failed.
        int failed = writeReg(kRegModDivider, range->modDivider);
        for (int i = 0; i < 3; ++i) failed |= writeReg(kRegModTiming[i], range->modTiming[i]);
        return failed != 0 ? -2 : 0;
    }
    case FMT_WIDTH:
    case FMT_HEIGHT:
        return VeltorNotImplemented;
    case EXPOSURE:
        if (bypass) return VeltorSetCtrl(handle, "setExposure", value) != 0 ? -2 : 0;
        return setStdControl(EXPOSURE, value);
    case FRAME_RATE:
        if (bypass) return VeltorSetCtrl(handle, "setFramerate", value) != 0 ? -2 : 0;
        return setStdControl(FRAME_RATE, value);
    case HFLIP:
    case VFLIP:
        (control == HFLIP ? hflip : vflip) = value != 0;
        if (bypass) return VeltorNotImplemented;
        return setStdControl(control, value);
    case I2C_BY_PASS:
        // Sends nothing to the kit, and the next open resets the flag from the kit's mode.
        i2cBypass.store(value != 0, std::memory_order_relaxed);
        return 0;
    default:
        return VeltorNotImplemented;
    }
}

// Width and height come from the info cached by open. The other controls are read back through
// driver control ids and are unavailable in bypass.
int VeltorTOFUSBSensor::getControl(Control control, int* value) {
    if (value == nullptr) return VeltorInvalidParameter;
    const bool bypass = i2cBypass.load(std::memory_order_relaxed);
    switch (control) {
    case FMT_WIDTH:
        *value = static_cast<int>(info.width);
        return 0;
    case FMT_HEIGHT:
        *value = static_cast<int>(info.height);
        return 0;
    case EXPOSURE:
        return bypass ? VeltorNotImplemented : getCtrl(kDriverCtrlExposure, value);
    case FRAME_RATE:
        return bypass ? VeltorNotImplemented : getCtrl(kDriverCtrlFrameRate, value);
    case HFLIP:
        return bypass ? VeltorNotImplemented : getCtrl(kDriverCtrlHFlip, value);
    case VFLIP:
        return bypass ? VeltorNotImplemented : getCtrl(kDriverCtrlVFlip, value);
    case I2C_BY_PASS:
        *value = bypass ? 1 : 0;
        return 0;
    default:  // RANGE included: the kit cannot report it
        return VeltorNotImplemented;
    }
}

}  // namespace Veltor
