#pragma once
// A scripted stand-in for the kernel side of a board camera: a V4L2 video
// node (single- or multi-plane capture, buffer requests, queueing, mmap,
// streaming, formats, controls), V4L2 sub-devices, a media controller with
// the sensor's entity, and i2c-dev with the sensor's registers and module
// EEPROM. It replaces the device calls of VeltorSystem; the sysfs,
// device-tree and procfs files it needs are real files below a temporary
// root directory. Written from the UAPI headers in /usr/include/linux.
// Every answer can be made hostile (failing ioctls, short or oversized
// buffers, absurd indices, formats that do not stick).

#include <linux/media.h>
#include <linux/videodev2.h>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "VeltorSystem.h"
#include "VeltorTypes.h"

namespace Veltor {
namespace testing {

/// One buffer the driver will deliver.
struct FakeFrame {
    std::vector<uint8_t> bytes;  // copied into the buffer (cut to its size)
    int64_t sec = 0;
    int64_t usec = 0;
    int64_t bytesused = -1;  // reported bytes used; -1: bytes.size()
    int64_t index = -1;      // reported buffer index; -1: the real one
};

struct FakeEntity {
    uint32_t id;
    std::string name;
    uint32_t major;
    uint32_t minor;
    std::string node;  // "v4l-subdevN" for sub-devices, "" otherwise
};

struct FakeLink {
    uint32_t source, sourcePad, sink, sinkPad, flags;
};

class FakeKernel : public VeltorSystem {
  public:
    /// Lays out the board: device-tree model, the video node's sysfs entry,
    /// the media graph (Pi, Pi 5, Rockchip) or the video node's name file
    /// (Jetson kinds), the I2C adapter. The sensor's format is width x height.
    explicit FakeKernel(PlatformKind board, uint32_t width = 240, uint32_t height = 180);
    ~FakeKernel() override;

    // ---- what the board looks like (set before open)
    PlatformKind board;
    uint32_t caps;                  // capabilities QUERYCAP reports
    int i2cBus;                     // bus the sensor sits on
    unsigned long i2cFuncs;         // I2C_FUNCS answer
    bool videoIsCharDevice = true;  // fstat of the video node
    std::vector<FakeEntity> entities;
    /// Rewrites the video node's sysfs name file (Jetson boards).
    void setVideoName(const std::string& name);
    /// Adds a sub-device entity with its /sys/dev/char link and /dev node.
    void addSubdevEntity(const std::string& name);
    /// Writes a file below the root (directories created as needed).
    void writeFile(const std::string& path, const std::string& text);

    // ---- driver behaviour
    uint32_t grantBuffers = 8;    // REQBUFS grants at most this many
    int64_t reportedLength = -1;  // QUERYBUF length; -1: the real size
    bool formatSticks = true;     // S_FMT takes the requested size
    bool loopFrames = false;      // delivered frames go back to the end of the script
    void pushFrame(const FakeFrame& frame);
    /// Encodes sub-frame samples (12-bit values) the way this board's
    /// driver leaves them in a buffer: plain, left-aligned (Jetson, Orin) or
    /// packed (Pi 5).
    std::vector<uint8_t> encode(const std::vector<uint16_t>& samples, uint32_t width, uint32_t height) const;
    /// Bytes of one capture buffer for the current format.
    size_t bufferBytes() const;

    /// The next calls of request fail with err: after `after` successful
    /// calls, `times` times (-1: always).
    void fail(unsigned long request, int err, int after = 0, int times = -1);

    // ---- sensor registers and EEPROM over i2c-dev
    std::map<uint16_t, uint32_t> registers;
    std::vector<uint8_t> eeprom;  // byte-addressed module EEPROM
    std::vector<uint32_t> pageRequests;
    std::map<unsigned long, long> i2cArgs;  // last by-value argument per request

    // ---- observations
    struct CtrlAccess {
        std::string node;
        bool write;
        uint32_t id;
        int value;
    };
    std::vector<CtrlAccess> ctrlAccesses;
    std::vector<FakeLink> links;
    std::vector<std::string> opened;  // every path opened, in order
    std::vector<int> badCloses;       // close() of descriptors not open
    std::vector<int> pollTimeouts;    // timeouts given to poll
    std::map<unsigned long, int> calls;
    unsigned sleptMs = 0;
    int sInputCalls = 0;
    int requestedZero = 0;                      // REQBUFS with count 0
    std::vector<std::string> subdevFormatsSet;  // nodes that got SUBDEV_S_FMT
    uint32_t width, height;                     // current format
    uint32_t lastPixelFormat = 0;
    size_t openCount() const;
    size_t mappedCount() const;
    bool isStreaming() const;
    size_t framesLeft() const;
    int callCount(unsigned long request) const;

    // ---- VeltorSystem
    int open(const char* path, int flags) override;
    int close(int fd) override;
    int ioctl(int fd, unsigned long request, void* arg) override;
    void* mmap(void* addr, size_t length, int prot, int flags, int fd, off_t offset) override;
    int munmap(void* addr, size_t length) override;
    int poll(struct pollfd* fds, nfds_t count, int timeoutMs) override;
    ssize_t read(int fd, void* buffer, size_t count) override;
    ssize_t write(int fd, const void* buffer, size_t count) override;
    int fstat(int fd, struct stat* out) override;
    void sleepMs(unsigned ms) override;

  private:
    struct Fault {
        int err;
        int after;
        int times;
    };
    struct Buffer {
        std::vector<uint8_t> storage;
        bool queued = false;
        int maps = 0;
    };
    struct Mapping {
        uint32_t index;
        size_t length;
    };

    bool faulted(unsigned long request);
    int videoIoctl(unsigned long request, void* arg);
    int subdevIoctl(const std::string& node, unsigned long request, void* arg);
    int mediaIoctl(unsigned long request, void* arg);
    int i2cIoctl(unsigned long request, void* arg);
    int ctrlIoctl(const std::string& node, unsigned long request, void* arg);
    bool isSensorNode(const std::string& node) const;

    mutable std::mutex mutex;
    std::condition_variable frameArrived;
    std::map<unsigned long, Fault> faults;
    std::map<int, std::string> fds;  // descriptor -> node path
    int nextFd = 100;
    uint32_t bufType;
    std::vector<Buffer> buffers;
    std::deque<uint32_t> queue;
    bool streaming = false;
    std::deque<FakeFrame> frames;
    std::map<void*, Mapping> mappings;
    std::map<std::string, std::map<uint32_t, int>> ctrls;
    uint32_t pageAddress = 0;
    uint32_t nextMinor = 1;
    int nextSubdev = 0;
};

}  // namespace testing
}  // namespace Veltor
