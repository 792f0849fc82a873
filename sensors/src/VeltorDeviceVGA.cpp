/*
 * Device model for the 640 x 480 and 320 x 240 sensor, which hands depth work to a process-wide
 * processing library. One Library record, guarded by its mutex, holds the library handle, whether
 * it was created and started, and the geometry it runs. init creates the handle once, and
 * prepareSensor sizes the sensor and its raw layout. start checks the sensor's capture size, then
 * writes config files, initialises the library, loads calibration, starts it and registers the
 * exit hook. Controls change model fields, go to the library, or reach the sensor through its
 * controls or, with I2C bypass, its registers.
 */
#include "VeltorDeviceVGA.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "VeltorLiveStreams.h"
#include "VeltorTOFCSISensor.h"
#include "camera_config_files.h"
#include "csi_copy.h"
#include "oryn4c.h"
#include "vga_calibration.h"

namespace Veltor {

namespace {

// The processing library is process-wide: one handle for every VGA model.
struct Library {
    // Guards every field below.
    std::mutex mutex;
    OrynSDKWrapper* handle = nullptr;
    // created: OrynSDKCreate succeeded and the handle has not been dropped; started: OrynSDKStart
    // succeeded, after which width, height and single record the running geometry.
    bool created = false;
    bool started = false;
    // Keeps std::atexit to one registration however many cameras start.
    bool exitHookRegistered = false;
    // What the running pipeline was started with.
    uint32_t width = 0, height = 0;
    bool single = false;
    // Loaded by findCalibrationFile on a start without EEPROM data and reused by later starts.
    CalibrationBlob calibration;  // mapped for the life of the process
};

Library& library() {
    // Never destroyed: the exit hook uses it.
    static Library* lib = new Library;
    return *lib;
}

// Process exit: no capture thread may be inside the library when it is torn
// down, so every streaming camera is stopped and joined first.
void destroyLibraryAtExit() {
    stopAllLiveStreams();
    Library& lib = library();
    std::lock_guard<std::mutex> lock(lib.mutex);
    // Only a created handle is destroyed; the fields are reset either way, so a second call does
    // nothing.
    if (lib.created) OrynSDKDestroy(&lib.handle);
    lib.handle = nullptr;
    lib.created = false;
    lib.started = false;
}

// A failed Init or Start leaves nothing half set up: the handle goes and a
// later init creates a new one.
void dropHandleLocked(Library& lib) {
    // Caller holds lib.mutex. Clearing created and started makes the next init create a fresh
    // handle and the next start run the full setup again.
    OrynSDKDestroy(&lib.handle);
    lib.handle = nullptr;
    lib.created = false;
    lib.started = false;
}

// Takes no lock, so rawHeight can run inside start's locked section; without a handle it reports
// dual frequency.
bool isSingleFreq() {
    Library& lib = library();
    return lib.handle != nullptr && OrynSDKIsSingleFreq(lib.handle);
}

}  // namespace

VeltorDeviceVGA::VeltorDeviceVGA(PlatformKind p) : platform(p) { setDefaultIntrinsics(); }

bool VeltorDeviceVGA::libraryCreated() {
    Library& lib = library();
    std::lock_guard<std::mutex> lock(lib.mutex);
    return lib.created;
}

bool VeltorDeviceVGA::libraryStarted() {
    Library& lib = library();
    std::lock_guard<std::mutex> lock(lib.mutex);
    return lib.started;
}

// Defaults exist only for the two supported sizes: 640 x 480 gives fx about 509.1, fy about 510.0,
// cx 320 and cy 240, and 320 x 240 gives half of each; any other size gives zeros.
void VeltorDeviceVGA::setDefaultIntrinsics() {
    if ((width == 640 && height == 480) || (width == 320 && height == 240)) {
        fx = static_cast<float>(width / 1.257031090597562);
        fy = static_cast<float>(height / 0.9411285624245028);
        cx = static_cast<float>(width / 2.0);
        cy = static_cast<float>(height / 2.0);
    } else {
        fx = fy = cx = cy = 0.0f;
    }
}

int VeltorDeviceVGA::getDeviceType() { return VGA; }

const char* VeltorDeviceVGA::getCameraID() { return cameraId.c_str(); }

// Each image is height + 1 lines (image plus add-info line), five images in single frequency and
// ten in dual: 480 rows give 481 x 5 = 2405 single or 4810 dual.
uint32_t VeltorDeviceVGA::rawHeight() const { return (height + 1) * 5 * (isSingleFreq() ? 1 : 2); }

void VeltorDeviceVGA::getFormats(FrameFormat* raw, FrameFormat* depth) {
    if (raw != nullptr) {
        raw->width = width;
        raw->height = rawHeight();
        raw->type = static_cast<FrameType>(2);
    }
    if (depth != nullptr) {
        depth->width = width;
        depth->height = height;
    }
}

// A null sensor gives 1. bypass starts at 0, so a sensor that does not write I2C_BY_PASS leaves
// register access off.
int VeltorDeviceVGA::init(VeltorTOFSensor* s) {
    if (s == nullptr) return 1;
    sensor = s;
    int bypass = 0;
    sensor->getControl(I2C_BY_PASS, &bypass);
    i2cBypass = bypass != 0;
    Library& lib = library();
    std::lock_guard<std::mutex> lock(lib.mutex);
    // The handle is created once per process and shared; later models reuse it and return 0.
    if (lib.created) return 0;
    // On failure the handle is cleared and created stays false, so a later init tries again.
    if (!OrynSDKCreate(&lib.handle)) {
        lib.handle = nullptr;
        return -1;
    }
    lib.created = true;
    return 0;
}

int VeltorDeviceVGA::close() { return 0; }
int VeltorDeviceVGA::stop() { return 0; }

int VeltorDeviceVGA::prepareSensor() {
    if (sensor == nullptr) return 0;
    sensor->setControl(FMT_WIDTH, static_cast<int>(width));
    // The sensor is sized to the whole raw capture, e.g. 640 x 2405 in single frequency, not to
    // the depth image.
    sensor->setControl(FMT_HEIGHT, static_cast<int>(rawHeight()));
    // Over CSI the sensor's big-endian, left-aligned words reach the host as
    // sent: the back-end turns every capture into right-aligned host-order
    // samples (the library converts nothing), one add-info line after each
    // of the mode's phase images, read as the low byte of each word.
    if (auto* csiSensor = dynamic_cast<VeltorTOFCSISensor*>(sensor))
        csiSensor->setRawLayout(rawHeight() / (height + 1), 1, csi::kAddInfoAfterImage);
    return 0;
}

int VeltorDeviceVGA::start() {
    Library& lib = library();
    std::lock_guard<std::mutex> lock(lib.mutex);
    // start needs a successful init; after a failed Init or Start has dropped the handle, init
    // must run again.
    if (!lib.created || lib.handle == nullptr) {
        std::fprintf(stderr, "VGA: the processing library was not created (init failed)\n");
        return -1;
    }
    const bool single = OrynSDKIsSingleFreq(lib.handle);
    // Example: 640 x 480 in single frequency expects 640 x 2405 = 1539200 samples; the sensor's
    // width x height x sub-frames must give the same count, in any shape.
    const uint64_t expected = uint64_t{width} * rawHeight();
    if (sensor != nullptr) {
        const CameraInfo ci = sensor->getCameraInfo();
        const uint64_t delivered = uint64_t{ci.width} * ci.height * sensor->getSubFrameCount();
        if (delivered != expected) {
            std::fprintf(
                stderr,
                "VGA: the sensor delivers %llu samples per capture (%u x %u), the model expects %llu (%u x %u)\n",
                static_cast<unsigned long long>(delivered), ci.width, ci.height * sensor->getSubFrameCount(),
                static_cast<unsigned long long>(expected), width, rawHeight());
            return -1;
        }
    }
    // Another camera, or a restart, joins the running pipeline only with the same width, height
    // and frequency mode, and then returns 0 without touching the library.
    if (lib.started) {
        // The running pipeline keeps its geometry: a different one would make
        // the library write frames of one size into buffers of another.
        if (width != lib.width || height != lib.height || single != lib.single) {
            std::fprintf(stderr,
                         "VGA: the processing library runs %u x %u %s frequency in this process; "
                         "%u x %u %s frequency cannot start\n",
                         lib.width, lib.height, lib.single ? "single" : "dual", width, height,
                         single ? "single" : "dual");
            return -1;
        }
        return 0;
    }

    // Order: config files, Init with the depth size, calibration, optional config directory,
    // Start; a failed Init or Start drops the handle.
    if (writeDefaultConfigFiles() != 0) return -1;
    if (!OrynSDKInit(lib.handle, static_cast<int>(width), static_cast<int>(height))) {
        dropHandleLocked(lib);
        return -1;
    }
    // Calibration: the module's EEPROM (CSI sensors, when asked to load it),
    // else a calibration file. The library keeps its own copy of the bytes,
    // so the sensor's EEPROM buffer may go with the sensor.
    bool fromEeprom = false;
    auto* csiSensor = dynamic_cast<VeltorTOFCSISensor*>(sensor);
    // The EEPROM path also sets cameraId; with file calibration the ID stays as it was.
    if (loadCaliData && csiSensor != nullptr) {
        const uint8_t* data = nullptr;
        uint32_t size = 0;
        std::string id;
        if (csiSensor->readCalibration(&data, &size, &id) == 0) {
            fromEeprom = true;
            cameraId = id;
            OrynSDKSetCaliData(lib.handle, data, static_cast<int>(size));
            // A failed save only prints a warning; start goes on.
            if (saveCaliData && !saveCalibrationCopy("cali.out.bin", data, size))
                std::fprintf(stderr, "VGA: cannot save the calibration copy \"cali.out.bin\"\n");
        }
    }
    if (!fromEeprom) {
        // The file is looked up once and kept; if none is found, the library starts without
        // calibration data and the next full start looks again.
        if (lib.calibration.data == nullptr) lib.calibration = findCalibrationFile();
        if (lib.calibration.data != nullptr)
            OrynSDKSetCaliData(lib.handle, lib.calibration.data, static_cast<int>(lib.calibration.size));
    }
    if (!configDir.empty()) OrynSDKSetConfig(lib.handle, configDir.c_str());
    if (!OrynSDKStart(lib.handle)) {
        dropHandleLocked(lib);
        return -1;
    }
    lib.started = true;
    lib.width = width;
    lib.height = height;
    lib.single = single;
    // Registered once, after the first successful start.
    if (!lib.exitHookRegistered) {
        std::atexit(destroyLibraryAtExit);
        lib.exitHookRegistered = true;
    }
    // Intrinsics return to the geometry defaults until getPhaseImage replaces them with the
    // library's.
    setDefaultIntrinsics();
    return 0;
}

// 1 marks a control or value this model refuses, -1 a missing sensor or a library failure; sensor
// results pass through as they are.
int VeltorDeviceVGA::setControl(Control control, int value) {
    Library& lib = library();
    switch (control) {
    case RANGE:
        // The range follows the frequency mode (see getControl) and cannot be set directly.
        return 1;
    case FMT_WIDTH:
        // Width and height are checked separately, so 640 x 240 is accepted and gets zero
        // intrinsics.
        if (value != 640 && value != 320) return 1;
        width = static_cast<uint32_t>(value);
        setDefaultIntrinsics();
        return 0;
    case FMT_HEIGHT:
        if (value != 480 && value != 240) return 1;
        height = static_cast<uint32_t>(value);
        setDefaultIntrinsics();
        return 0;
    case MODE:
        // 0 selects single frequency and 1 dual; before init there is no handle, so the value is
        // accepted without effect.
        if (value != 0 && value != 1) return 1;
        {
            std::lock_guard<std::mutex> lock(lib.mutex);
            if (lib.handle != nullptr) OrynSDKSetSingleFreq(lib.handle, value == 0);
        }
        return 0;
    case FRAME_MODE:
        return 1;
    case EXPOSURE: {
        if (sensor == nullptr) return -1;
        int r = sensor->setControl(EXPOSURE, value);
        // The register path runs only when the sensor has no exposure control and bypass is on;
        // any other sensor result is returned as is.
        if (r != VeltorNotImplemented || !i2cBypass) return r;
        for (uint32_t reg : {0x0480u, 0x0485u, 0x0484u, 0x0489u}) {
            uint32_t v = 0;
            if ((r = sensor->readReg(reg, &v)) != 0) return r;
            // The high half of each register is kept and the low half gets 18 x value: exposure
            // 100 writes 1800. A failure stops at that register, leaving earlier ones written.
            v = (v & 0xFFFF0000u) | ((18u * static_cast<uint32_t>(value)) & 0xFFFFu);
            if ((r = sensor->writeReg(reg, v)) != 0) return r;
        }
        return 0;
    }
    case FRAME_RATE: {
        if (sensor == nullptr) return -1;
        // With bypass, 0x0429 gets 90000000 / value (30 gives 3000000) and 0 stays 0; without it,
        // 0x0633 gets the value itself.
        const int r = i2cBypass ? sensor->writeReg(0x0429, value != 0 ? 90000000u / static_cast<uint32_t>(value) : 0u)
                                : sensor->writeReg(0x0633, static_cast<uint32_t>(value));
        // The rate is remembered only after a successful write, and getControl then reports it
        // instead of the defaults.
        if (r == 0) {
            frameRate = static_cast<uint32_t>(value);
            frameRateSet = true;
        }
        return r;
    }
    case INTRINSIC_FX:
    case INTRINSIC_FY:
    case INTRINSIC_CX:
    case INTRINSIC_CY:
        return 1;
    case DENOISE: {
        std::lock_guard<std::mutex> lock(lib.mutex);
        // -1 before init or when the library refuses the level.
        return lib.handle != nullptr && OrynSDKSetDeFlyPixel(lib.handle, value) ? 0 : -1;
    }
    case HFLIP:
    case VFLIP: {
        if (sensor == nullptr) return -1;
        if (!i2cBypass) return sensor->setControl(control, value);
        // Flips are bits 13 (horizontal) and 14 (vertical) of register 0x0402, set from the lowest
        // bit of value; the other bits are kept.
        const uint32_t bit = control == HFLIP ? (1u << 13) : (1u << 14);
        uint32_t v = 0;
        int r = sensor->readReg(0x0402, &v);
        if (r != 0) return r;
        v = (value & 1) ? (v | bit) : (v & ~bit);
        return sensor->writeReg(0x0402, v);
    }
    case LOAD_CALI_DATA:
        // Read by the next start that runs the full library setup; a start that joins a running
        // pipeline ignores it.
        loadCaliData = value != 0;
        return 0;
    case SAVE_CALI_DATA:
        saveCaliData = value != 0;
        return 0;
    default:
        return 1;
    }
}

int VeltorDeviceVGA::getControl(Control control, int* value) {
    if (value == nullptr) return -1;
    Library& lib = library();
    switch (control) {
    // The reported range follows the frequency mode: 1250 single, 4500 dual.
    case RANGE:
        *value = isSingleFreq() ? 1250 : 4500;
        return 0;
    case FMT_WIDTH:
        *value = static_cast<int>(width);
        return 0;
    case FMT_HEIGHT:
        *value = static_cast<int>(height);
        return 0;
    case MODE:
        *value = isSingleFreq() ? 0 : 1;
        return 0;
    case FRAME_MODE:
        *value = 4;
        return 0;
    case EXPOSURE: {
        if (sensor == nullptr) return -1;
        int r = sensor->getControl(EXPOSURE, value);
        // Reads back from 0x0480 only: 1800 in the low half gives 100.
        if (r != VeltorNotImplemented || !i2cBypass) return r;
        uint32_t v = 0;
        if ((r = sensor->readReg(0x0480, &v)) != 0) return r;
        *value = static_cast<int>((v & 0xFFFFu) / 18u);
        return 0;
    }
    case FRAME_RATE:
        // An explicitly set rate wins; otherwise the default follows geometry and mode, e.g. 640 x
        // 480 gives 40 single or 20 dual.
        if (frameRateSet)
            *value = static_cast<int>(frameRate);
        else if (width == 640 && height == 480)
            *value = isSingleFreq() ? 40 : 20;
        else if (width == 320 && height == 240)
            *value = isSingleFreq() ? 72 : 36;
        else
            *value = 1;
        return 0;
    // Intrinsics are reported x 100 and truncated: cx 320.0 gives 32000.
    case INTRINSIC_FX:
        *value = static_cast<int>(fx * 100.0f);
        return 0;
    case INTRINSIC_FY:
        *value = static_cast<int>(fy * 100.0f);
        return 0;
    case INTRINSIC_CX:
        *value = static_cast<int>(cx * 100.0f);
        return 0;
    case INTRINSIC_CY:
        *value = static_cast<int>(cy * 100.0f);
        return 0;
    case DENOISE: {
        std::lock_guard<std::mutex> lock(lib.mutex);
        const int level = OrynSDKGetDeFlyPixel(lib.handle);
        if (level < 0) return -1;
        *value = level;
        return 0;
    }
    case HFLIP:
    case VFLIP: {
        if (sensor == nullptr) return -1;
        if (!i2cBypass) return sensor->getControl(control, value);
        uint32_t v = 0;
        const int r = sensor->readReg(0x0402, &v);
        if (r != 0) return r;
        *value = static_cast<int>((v >> (control == HFLIP ? 13 : 14)) & 1u);
        return 0;
    }
    case LOAD_CALI_DATA:
        *value = loadCaliData ? 1 : 0;
        return 0;
    case SAVE_CALI_DATA:
        *value = saveCaliData ? 1 : 0;
        return 0;
    default:
        // Unhandled controls go to the sensor when there is one.
        return sensor != nullptr ? sensor->getControl(control, value) : -1;
    }
}

int VeltorDeviceVGA::setControlExt(Control control, const char* value) {
    if (control != CONFIG_DIR_EXT) return 1;
    configDir = value != nullptr ? value : "";
    return 0;
}

int VeltorDeviceVGA::getControlExt(Control control, const char** value) {
    // The pointer stays valid only until configDir next changes.
    if (control != CONFIG_DIR_EXT || value == nullptr) return 1;
    *value = configDir.c_str();
    return 0;
}

int VeltorDeviceVGA::getRawImages(const uint8_t* raw, int16_t* out) {
    // Copies the capture unchanged, two bytes per sample over the whole raw geometry, and returns
    // 1 either way.
    if (raw != nullptr && out != nullptr) std::memcpy(out, raw, size_t{width} * rawHeight() * 2);
    return 1;
}

bool VeltorDeviceVGA::getPhaseImage(const uint8_t* raw, float* depth, float* amplitude, float* confidence) {
    // No handle, before init or after a dropped one, gives false.
    OrynSDKWrapper* handle = library().handle;
    if (handle == nullptr) return false;
    const int r = OrynSDKGetPhaseImage(handle, raw, depth, amplitude, confidence);
    float intrinsics[4] = {};
    // Intrinsics are refreshed from the library after each frame, replacing the geometry defaults.
    if (OrynSDKGetIntrinsic(handle, intrinsics)) {
        fx = intrinsics[0];
        fy = intrinsics[1];
        cx = intrinsics[2];
        cy = intrinsics[3];
    }
    // Only the phase call's result decides success; the intrinsics refresh does not.
    return r != 0;
}

}  // namespace Veltor
