/*
 * Device model of the HQVGA sensor, whose depth is computed in this process by the hqvga routines.
 * The current range and its modulation frequency are packed into one 64-bit atomic, rangeState, so
 * setControl and the capture thread's getPhaseImage always see a matching pair. getRawImages
 * unpacks the kSubFrames sub-frames of a capture into one row-interleaved int16 image.
 * getPhaseImage orders the phases for the range and computes depth, amplitude and confidence.
 * Lifecycle calls other than init do nothing.
 */
#include "VeltorDeviceHQVGA.h"

#include <cstring>

#include "hqvga_depth.h"

namespace Veltor {

static_assert(VeltorDeviceHQVGA::kWidth == hqvga::kWidth && VeltorDeviceHQVGA::kHeight == hqvga::kHeight,
              "one geometry");

// Range in the upper 32 bits, the float's bit pattern in the lower 32. Example: 2000 mm and 75 MHz
// give (2000 << 32) | the bits of 75000000.0f.
uint64_t VeltorDeviceHQVGA::packRange(uint32_t rangeMm, float modulationHz) {
    uint32_t bits;
    std::memcpy(&bits, &modulationHz, sizeof bits);
    return (uint64_t{rangeMm} << 32) | bits;
}

// Inverse of packRange's lower half: the low 32 bits become the float they were copied from.
float VeltorDeviceHQVGA::modulationOf(uint64_t state) {
    const uint32_t bits = static_cast<uint32_t>(state);
    float hz;
    std::memcpy(&hz, &bits, sizeof hz);
    return hz;
}

VeltorDeviceHQVGA::VeltorDeviceHQVGA(PlatformKind platform)
    : platform(platform), sampleShift(platform == PLATFORM_JETSON ? 4 : 0) {}

int VeltorDeviceHQVGA::getDeviceType() { return HQVGA; }

const char* VeltorDeviceHQVGA::getCameraID() { return ""; }

void VeltorDeviceHQVGA::getFormats(FrameFormat* raw, FrameFormat* depth) {
    if (raw != nullptr) *raw = FrameFormat{kWidth, kHeight * kSubFrames, DEPTH, 0};
    if (depth != nullptr) *depth = FrameFormat{kWidth, kHeight, DEPTH, 0};
}

int VeltorDeviceHQVGA::init(VeltorTOFSensor* newSensor) {
    sensor = newSensor;
    return VeltorSuccess;
}

int VeltorDeviceHQVGA::close() { return VeltorSuccess; }
int VeltorDeviceHQVGA::prepareSensor() { return VeltorSuccess; }
int VeltorDeviceHQVGA::start() { return VeltorSuccess; }
int VeltorDeviceHQVGA::stop() { return VeltorSuccess; }

int VeltorDeviceHQVGA::setControl(Control control, int value) {
    // RANGE is the only settable control, and the sensor must accept it first, so a refused range
    // leaves rangeState unchanged.
    if (control != RANGE) return VeltorInvalidParameter;
    if (sensor == nullptr) return VeltorUnkownError;
    const int r = sensor->setControl(RANGE, value);
    if (r != VeltorSuccess) return r;
    // Other ranges keep the frequency. Controls are serialised by the camera,
    // so only the capture thread reads concurrently.
    float hz = getModulationHz();
    // A range outside the table that the sensor still accepted records the new millimetres but
    // keeps the previous frequency.
    if (const RangeSetting* range = findRange(value)) hz = range->modulationHz;
    rangeState.store(packRange(static_cast<uint32_t>(value), hz), std::memory_order_relaxed);
    return VeltorSuccess;
}

int VeltorDeviceHQVGA::setControlExt(Control, const char*) { return VeltorInvalidParameter; }

int VeltorDeviceHQVGA::getControl(Control control, int* value) {
    if (value == nullptr) return VeltorUnkownError;
    switch (control) {
    // The intrinsics below are constants; every control other than these and RANGE goes to the
    // sensor.
    case RANGE:
        *value = static_cast<int>(getRangeMm());
        return VeltorSuccess;
    // Fixed lens intrinsics of the module, x 100.
    case INTRINSIC_FX:
        *value = 19092;
        return VeltorSuccess;
    case INTRINSIC_FY:
        *value = 19125;
        return VeltorSuccess;
    case INTRINSIC_CX:
        *value = 12000;
        return VeltorSuccess;
    case INTRINSIC_CY:
        *value = 9000;
        return VeltorSuccess;
    default:
        if (sensor == nullptr) return VeltorUnkownError;
        return sensor->getControl(control, value);
    }
}

int VeltorDeviceHQVGA::getControlExt(Control, const char**) { return VeltorInvalidParameter; }

int VeltorDeviceHQVGA::getRawImages(const uint8_t* raw, int16_t* out) {
    for (uint32_t p = 0; p < kSubFrames; ++p) {
        const uint8_t* sub = raw + p * hqvga::kSubFrameBytes;
        for (uint32_t r = 0; r < kHeight; ++r) {
            // Sub-frames are interleaved by row: row r of sub-frame p lands at output row
            // kSubFrames x r + p, so r = 2, p = 1 fills row 2 x kSubFrames + 1.
            int16_t* row = out + size_t(kSubFrames * r + p) * kWidth;
            for (uint32_t x = 0; x < kWidth; ++x) {
                row[x] = static_cast<int16_t>(
                    hqvga::convertSample(hqvga::loadSample(sub, size_t(r) * kWidth + x), sampleShift));
            }
        }
    }
    // Always reports 1 and checks neither pointer; both must hold a full capture.
    return 1;
}

bool VeltorDeviceHQVGA::getPhaseImage(const uint8_t* raw, float* depth, float* amplitude, float* confidence) {
    // One load gives range and frequency from the same setControl call, even if another call
    // stores a new state meanwhile.
    const uint64_t state = rangeState.load(std::memory_order_relaxed);
    hqvga::PhasePlane phase[4];
    hqvga::phaseOrder(raw, rangeOf(state), phase);
    const hqvga::DepthPlanes out{hqvga::FloatPlane(depth, kWidth, kHeight),
                                 hqvga::FloatPlane(amplitude, kWidth, kHeight),
                                 hqvga::FloatPlane(confidence, kWidth, kHeight)};
    hqvga::depthFast(phase, sampleShift, modulationOf(state), out);
    return true;
}

}  // namespace Veltor
