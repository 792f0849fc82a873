#pragma once
/// @file VeltorTOFCSISensor.h
/// Sensor back-end for a ToF sensor on the board's MIPI CSI-2 receiver,
/// driven by a V4L2 driver whose media entity is "veltor-quantix <bus>-000c":
/// the video node, the media graph and sub-devices where the board has them,
/// eight memory-mapped capture buffers, and the sensor's registers and
/// module EEPROM over i2c-dev. Every system call goes through a VeltorSystem.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "VeltorCSIControls.h"
#include "VeltorSystem.h"
#include "VeltorTOFSensor.h"
#include "VeltorTypes.h"

namespace Veltor {

namespace csi {
struct RawLayout;
}

/// Capture buffers requested from the driver.
constexpr uint32_t kCsiBufferCount = 8;
/// Wait for a captured buffer before getFrame gives up with -2.
constexpr int kCsiPollTimeoutMs = 2000;
/// Sub-frames of one capture more than this many microseconds apart belong
/// to different captures: the capture starts over.
constexpr int64_t kCsiSubFrameGapUs = 5000;
/// Restarts allowed within one getFrame before it fails with -2, so a stream
/// whose sub-frames always arrive late cannot hold the capture thread.
constexpr int kCsiMaxSubFrameRestarts = 8;
/// 7-bit I2C address of the sensor.
constexpr uint16_t kCsiChipAddress = 0x0C;
/// EEPROM access through the sensor: the page request register (page
/// address in the high half, page size in the low half), the page data
/// register, and the time the sensor needs to fetch a page.
constexpr uint32_t kEepromPageRequestReg = 0x0631;
constexpr uint32_t kEepromPageDataReg = 0x0632;
constexpr uint32_t kEepromPageBytes = 512;
constexpr unsigned kEepromPageWaitMs = 100;
constexpr size_t kEepromBytes = 16384;
/// Locations of the calibration block in the module EEPROM.
constexpr uint32_t kEepromCaliLow = 0x0050;
constexpr uint32_t kEepromCaliHigh = 0x1850;
/// V4L2 sub-devices kept: up to three receivers plus the sensor.
constexpr size_t kCsiMaxReceivers = 3;
constexpr size_t kCsiMaxSubdevs = kCsiMaxReceivers + 1;

class VeltorTOFCSISensor : public VeltorTOFSensor {
  public:
    /// devicePath: the video node ("/dev/video0"); system: the OS seam (the
    /// real system when null).
    VeltorTOFCSISensor(PlatformKind platform, const char* devicePath, std::shared_ptr<VeltorSystem> system = nullptr);
    /// Stops streaming and closes what is still open.
    ~VeltorTOFCSISensor() override;

    int open(CameraInfo& cameraInfo) override;
    int close() override;
    int start() override;
    int stop() override;
    CameraInfo getCameraInfo() override;
    int getFrame(uint8_t* out, size_t capacity, uint64_t* timestamp) override;
    int setControl(Control control, int value) override;
    int getControl(Control control, int* value) override;
    int readReg(uint32_t address, uint32_t* value) override;
    int writeReg(uint32_t address, uint32_t value) override;
    int setCtrl(uint32_t id, int value) override;
    int getCtrl(uint32_t id, int* value) override;

    /// Reads one 512-byte EEPROM page at byte address into out. 0, or -2.
    int readEepromPage(uint32_t address, uint8_t* out);
    /// Finds and reads the module's calibration block (at 0x0050, else at
    /// 0x1850; "CALI" at bytes 4-7, size 512..16384 in bytes 0-1) into the
    /// sensor's EEPROM buffer. On success data and size describe it (valid
    /// until the next read or close), cameraId gets the identifier of bytes
    /// 29-51, and 0 is returned; -2 when no block can be read.
    int readCalibration(const uint8_t** data, uint32_t* size, std::string* cameraId);
    bool isEepromHigh() const { return eepromHigh; }

    /// Sample conversion applied to every capture (see csi::RawLayout);
    /// phases 0 turns it off (the default: the capture is left as the board
    /// copy wrote it).
    void setRawLayout(uint32_t phases, uint32_t addInfoLines, uint32_t ebdType);

    // Inspection, mainly for diagnostics and tests.
    int getVideoFd() const { return videoFd; }
    int getI2cFd() const { return i2cFd; }
    int getSubdevFd(size_t i) const { return i < kCsiMaxSubdevs ? subdevFds[i] : -1; }
    uint8_t getSubdevCount() const { return subdevCount; }
    uint8_t getSensorSubdev() const { return sensorSubdev; }
    const char* getBusName() const { return busName; }
    int32_t getBusNumber() const { return busNumber; }
    uint32_t getBufType() const { return bufType; }
    const char* getMediaPath() const { return mediaPath; }
    bool isStreaming() const { return streaming.load(std::memory_order_acquire); }
    /// Descriptor that carries the driver controls: the sensor's sub-device
    /// on boards with a media graph, else the video node.
    int controlFd() const;

  private:
    class ControlIo : public DriverControlIo {
      public:
        explicit ControlIo(VeltorTOFCSISensor& owner) : sensor(owner) {}
        int getCtrl(uint32_t id, int* value) override;
        int setCtrl(uint32_t id, int value) override;

      private:
        VeltorTOFCSISensor& sensor;
    };

    struct MappedBuffer {
        void* address = nullptr;
        size_t length = 0;
        int copyKind = 0;
    };

    bool hasMediaGraph() const;
    int xioctl(int fd, unsigned long request, void* arg);
    int discoverMedia(dev_t videoDevice);
    void setupPi5Links(int& mediaFd);
    int openSubdev(uint32_t major, uint32_t minor);
    int discoverJetsonBus(dev_t videoDevice);
    int readFormat(uint32_t& width, uint32_t& height);
    int setFormat();
    void releaseBuffers();
    int unmapBuffers();
    void closeFd(int& fd);
    int i2cTransferRead(uint32_t address, uint8_t* out, uint16_t count);

    std::shared_ptr<VeltorSystem> sys;
    int videoFd = -1;
    int subdevFds[kCsiMaxSubdevs] = {-1, -1, -1, -1};
    uint8_t sensorSubdev = 0;
    uint8_t subdevCount = 0;
    char busName[8] = {0};
    int32_t busNumber = -1;
    int i2cFd = -1;
    uint16_t chipAddress = kCsiChipAddress;
    std::vector<uint8_t> eeprom;
    bool eepromHigh = false;
    int32_t input = 0;
    PlatformKind platform;
    char devicePath[80] = {0};
    char mediaPath[80] = {0};
    uint32_t bufType = 1;
    MappedBuffer buffers[kCsiBufferCount];
    uint32_t mappedCount = 0;
    CameraInfo info;
    std::atomic<bool> streaming{false};
    // Captures inside getFrame: stop unmaps the buffers only after they left.
    std::atomic<int> capturesInside{0};
    uint32_t layoutPhases = 0;
    uint32_t layoutAddInfoLines = 1;
    uint32_t layoutEbdType = 4;

    ControlIo controlIo;
    VeltorCSIControls controls;
    std::mutex i2cMutex;  // one I2C transaction (and page request + read) at a time
};

}  // namespace Veltor
