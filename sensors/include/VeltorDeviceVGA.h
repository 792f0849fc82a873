#pragma once
/// @file VeltorDeviceVGA.h
/// Device model of the 640 x 480 (or 320 x 240) sensor: hands every raw
/// capture to the processing library liboryn4c and copies back depth,
/// amplitude, confidence and the lens intrinsics. The library is started
/// once per process by the first successful start of any VGA model; later
/// streams reuse it with the geometry and mode it was started with.
#include <cstdint>
#include <string>

#include "VeltorDevice.h"

namespace Veltor {

class VeltorDeviceVGA : public VeltorDevice {
  public:
    explicit VeltorDeviceVGA(PlatformKind platform);

    int getDeviceType() override;
    const char* getCameraID() override;
    void getFormats(FrameFormat* raw, FrameFormat* depth) override;
    int init(VeltorTOFSensor* sensor) override;
    int close() override;
    int prepareSensor() override;
    int start() override;
    int stop() override;
    int setControl(Control control, int value) override;
    int setControlExt(Control control, const char* value) override;
    int getControl(Control control, int* value) override;
    int getControlExt(Control control, const char** value) override;
    /// Copies width x rawHeight samples. Returns 1.
    int getRawImages(const uint8_t* raw, int16_t* out) override;
    bool getPhaseImage(const uint8_t* raw, float* depth, float* amplitude, float* confidence) override;

    /// Rows of one raw capture: (height + 1) x 5, doubled in dual frequency.
    uint32_t rawHeight() const;

    /// Process-wide state, for tests.
    static bool libraryCreated();
    static bool libraryStarted();

  private:
    void setDefaultIntrinsics();

    [[maybe_unused]] PlatformKind platform;  // the board, for board-specific sample layouts
    VeltorTOFSensor* sensor = nullptr;       // borrowed
    std::string configDir;
    std::string cameraId;
    uint32_t width = 640;
    uint32_t height = 480;
    float fx = 0, fy = 0, cx = 0, cy = 0;
    uint32_t frameRate = 0;
    bool frameRateSet = false;
    bool i2cBypass = false;
    bool loadCaliData = true;
    bool saveCaliData = false;
};

}  // namespace Veltor
