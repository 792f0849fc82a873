/*
 * Stands in for the device nodes and system calls of a Linux camera stack so tests can drive the
 * capture back-end without hardware. Under a fresh temporary root it writes the sysfs and
 * devicetree files a board would have. It then answers open, close, fstat, poll, mmap and ioctl
 * for /dev/video0, /dev/media0, the sub-device nodes and one I2C bus from in-memory state. Tests
 * feed frames with pushFrame, and a DQBUF hands them out only while streaming with a buffer
 * queued. fail() scripts errno failures per ioctl request, with request 0 covering poll. The
 * public entry points take the one mutex, and the private helpers they call (faulted, videoIoctl,
 * ctrlIoctl and the others) run under it.
 */
#include "FakeKernel.h"

#include <fcntl.h>
#include <linux/i2c-dev.h>
#include <linux/i2c.h>
#include <linux/v4l2-subdev.h>
#include <sys/mman.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>

namespace fs = std::filesystem;

namespace Veltor {
namespace testing {

namespace {

// Major number reported both in the media entities and in fstat's st_rdev; the sysfs "81:<minor>"
// paths below use the same value.
constexpr uint32_t kVideoMajor = 81;
// QUERYBUF hands out index * kOffsetStep as the offset and mmap divides it back. Buffer 2 gets
// 0x200000 and maps to index 2; an offset that is not a whole multiple is refused.
constexpr off_t kOffsetStep = 0x100000;  // mmap cookie per buffer
constexpr int kEmptyPollMs = 2;          // a poll without a frame waits this long, then times out

// Below /dev/shm where there is one (many small files, made and removed per
// test case), else below /tmp.
std::string makeRoot() {
    // mkdtemp replaces the XXXXXX in place, so on success the pattern string holds the created
    // directory.
    for (const char* base : {"/dev/shm", "/tmp"}) {
        std::string pattern = std::string(base) + "/veltor_fake_kernel_XXXXXX";
        if (::mkdtemp(&pattern[0]) != nullptr) return pattern;
    }
    // Reached only if both mkdtemp calls fail; the returned path was not created by mkdtemp.
    return "/tmp/veltor_fake_kernel_unavailable";
}

// String written to the devicetree model file, NUL-terminated as that file is; unknown kinds get
// the generic string.
const char* modelOf(PlatformKind board) {
    switch (board) {
    case PLATFORM_RASPBERRY_PI:
        return "Raspberry Pi 4 Model B Rev 1.4";
    case PLATFORM_RASPBERRY_PI_5:
        return "Raspberry Pi 5 Model B Rev 1.0";
    case PLATFORM_JETSON:
        return "NVIDIA Jetson Xavier NX Developer Kit";
    case PLATFORM_JETSON_NANO:
        return "NVIDIA Jetson Nano Developer Kit";
    case PLATFORM_JETSON_ORIN:
        return "NVIDIA Jetson AGX Orin Developer Kit";
    case PLATFORM_ROCKCHIP:
        return "Radxa ROCK 5B";
    default:
        return "Generic evaluation board";
    }
}

// Bytes per row with two 12-bit samples packed into three bytes, rounded up to 16. Width 640:
// (1920 + 1) / 2 = 960, already a multiple of 16. Width 21: (63 + 1) / 2 = 32, which stays 32.
size_t packedRow(uint32_t width) { return ((size_t{width} * 3 + 1) / 2 + 15) / 16 * 16; }

}  // namespace

FakeKernel::FakeKernel(PlatformKind kind, uint32_t w, uint32_t h)
    : VeltorSystem(makeRoot()), board(kind), width(w), height(h) {
    // Only PLATFORM_ROCKCHIP uses the multi-plane buffer type; every format and buffer ioctl then
    // reads and writes the pix_mp and planes fields.
    const bool mplane = board == PLATFORM_ROCKCHIP;
    caps = (mplane ? V4L2_CAP_VIDEO_CAPTURE_MPLANE : V4L2_CAP_VIDEO_CAPTURE) | V4L2_CAP_STREAMING;
    bufType = mplane ? V4L2_BUF_TYPE_VIDEO_CAPTURE_MPLANE : V4L2_BUF_TYPE_VIDEO_CAPTURE;
    i2cFuncs = I2C_FUNC_I2C | I2C_FUNC_SMBUS_EMUL;
    // EEPROM image read through the paged I2C window; every byte starts as 0xFF.
    eeprom.assign(0x1850 + 16384 + 512, 0xFF);
    writeFile("/sys/firmware/devicetree/base/model", std::string(modelOf(board)) + '\0');
    fs::create_directories(root() + "/sys/dev/char/81:0/device/video4linux");
    // Each bus number matches the bus in that board's sensor entity name, for example 10 with
    // "10-000c". open accepts only /dev/i2c-<i2cBus>.
    switch (board) {
    case PLATFORM_RASPBERRY_PI:
        i2cBus = 10;
        // Empty node: this entity is listed by the media node but cannot be opened as a
        // sub-device. Minor 0 is /dev/video0.
        entities.push_back({1, "unicam-image", kVideoMajor, 0, ""});
        addSubdevEntity("veltor-quantix 10-000c");
        break;
    case PLATFORM_RASPBERRY_PI_5:
        i2cBus = 4;
        addSubdevEntity("csi2");
        addSubdevEntity("pisp-fe");
        // Entity ids come from the list size, so together with addSubdevEntity they stay
        // consecutive from 1 in list order; ENUM_ENTITIES relies on that order.
        for (const char* name : {"rp1-cfe-csi2_ch0", "rp1-cfe-fe_config", "rp1-cfe-fe_image0", "rp1-cfe-fe_stats"})
            entities.push_back({static_cast<uint32_t>(entities.size() + 1), name, kVideoMajor, 0, ""});
        addSubdevEntity("veltor-quantix 4-000c");
        break;
    case PLATFORM_ROCKCHIP:
        i2cBus = 3;
        addSubdevEntity("rockchip-csi2-dphy0");
        addSubdevEntity("rockchip-csi2-mipi0");
        entities.push_back({static_cast<uint32_t>(entities.size() + 1), "stream_cif_mipi_id0", kVideoMajor, 0, ""});
        addSubdevEntity("m00_b_quantix 3-000c");
        break;
    case PLATFORM_JETSON:
    case PLATFORM_JETSON_NANO:
    case PLATFORM_JETSON_ORIN:
        i2cBus = 30;
        // These boards get no media graph; the sensor name is carried only in the video node's
        // sysfs name.
        setVideoName("vi-output, veltor-quantix 30-000c");
        break;
    default:
        i2cBus = 1;
        break;
    }
    // Only the boards that add media entities get a media0 directory under the video device.
    if (board == PLATFORM_RASPBERRY_PI || board == PLATFORM_RASPBERRY_PI_5 || board == PLATFORM_ROCKCHIP)
        fs::create_directories(root() + "/sys/dev/char/81:0/device/media0");
}

FakeKernel::~FakeKernel() {
    std::error_code ignored;
    // Errors are ignored so a partly removed tree never makes the destructor throw.
    fs::remove_all(root(), ignored);
}

// The path is taken relative to root(); if the file cannot be opened, nothing is written and no
// error is reported.
void FakeKernel::writeFile(const std::string& path, const std::string& text) {
    const fs::path full = root() + path;
    fs::create_directories(full.parent_path());
    std::FILE* f = std::fopen(full.c_str(), "wb");
    if (f == nullptr) return;
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
}

void FakeKernel::setVideoName(const std::string& name) { writeFile("/sys/dev/char/81:0/name", name + "\n"); }

void FakeKernel::addSubdevEntity(const std::string& name) {
    // Minors and vN numbers come from counters, so each sub-device gets its own /dev/v4l-subdevN
    // name and a 81:<minor> sysfs link.
    const uint32_t minor = nextMinor++;
    const std::string node = "v4l-subdev" + std::to_string(nextSubdev++);
    entities.push_back({static_cast<uint32_t>(entities.size() + 1), name, kVideoMajor, minor, node});
    const fs::path link = root() + "/sys/dev/char/81:" + std::to_string(minor);
    fs::create_directories(link.parent_path());
    std::error_code ignored;
    // Only the relative symlink is created; an existing link is left alone because the error is
    // ignored.
    fs::create_symlink("../../devices/platform/fe800000.csi/video4linux/" + node, link, ignored);
}

// A sensor node is an openable entity whose name contains "quantix". Sub-device S_FMT changes the
// geometry only for such a node.
bool FakeKernel::isSensorNode(const std::string& node) const {
    for (const FakeEntity& e : entities)
        if (!e.node.empty() && "/dev/" + e.node == node && e.name.find("quantix") != std::string::npos) return true;
    return false;
}

// Size of one capture buffer and the sizeimage reported. At 640 x 480 that is 614400 bytes, or 960
// * 480 = 460800 packed on PLATFORM_RASPBERRY_PI_5.
size_t FakeKernel::bufferBytes() const {
    if (board == PLATFORM_RASPBERRY_PI_5) return packedRow(width) * height;
    return size_t{width} * height * 2;
}

// Turns 12-bit samples into the byte layout the board's capture engine would deliver, sized to
// match bufferBytes for the same geometry.
std::vector<uint8_t> FakeKernel::encode(const std::vector<uint16_t>& samples, uint32_t w, uint32_t h) const {
    std::vector<uint8_t> out;
    if (board == PLATFORM_RASPBERRY_PI_5) {
        const size_t row = packedRow(w);
        // An odd width's last pair can end one byte past a row that the
        // 16-byte rounding did not pad; that byte belongs to the next row
        // (rewritten by it) or, after the last row, to slack cut off below.
        out.assign(row * h + 3, 0);
        for (uint32_t y = 0; y < h; ++y) {
            // Same as x < w: an odd width ends with a lone sample whose partner b is 0.
            for (uint32_t x = 0; x + 1 < w + 1; x += 2) {
                const uint16_t a = samples[size_t{y} * w + x];
                const uint16_t b = x + 1 < w ? samples[size_t{y} * w + x + 1] : 0;
                uint8_t* p = out.data() + y * row + x / 2 * 3;
                // Bytes 0 and 1 take the high 8 bits of a and b, and byte 2 takes their low
                // nibbles with a's in the low half. a = 0xABC, b = 0x123 gives 0xAB, 0x12, 0x3C.
                p[0] = static_cast<uint8_t>(a >> 4);
                p[1] = static_cast<uint8_t>(b >> 4);
                p[2] = static_cast<uint8_t>((a & 0x0F) | ((b & 0x0F) << 4));
            }
        }
        // Drops the slack so the result is exactly row * h bytes.
        out.resize(row * h);
        return out;
    }
    // The Jetson capture engines leave 12-bit data at the top of 16 bits.
    const unsigned shift = (board == PLATFORM_JETSON || board == PLATFORM_JETSON_ORIN) ? 4 : 0;
    out.resize(samples.size() * 2);
    for (size_t i = 0; i < samples.size(); ++i) {
        // Stored in host byte order; with the shift, 0x0ABC becomes 0xABC0.
        const uint16_t v = static_cast<uint16_t>(samples[i] << shift);
        std::memcpy(out.data() + 2 * i, &v, 2);
    }
    return out;
}

void FakeKernel::pushFrame(const FakeFrame& frame) {
    {
        std::lock_guard<std::mutex> lock(mutex);
        frames.push_back(frame);
    }
    // Notified after the lock is released; this wakes a poll waiting for a frame.
    frameArrived.notify_all();
}

// Replaces any earlier script for the request. The first `after` calls succeed, then `times` calls
// fail with err; a negative `times` fails forever.
void FakeKernel::fail(unsigned long request, int err, int after, int times) {
    std::lock_guard<std::mutex> lock(mutex);
    faults[request] = Fault{err, after, times};
}

// The caller holds the mutex. With after = 1 and times = 2, call 1 passes, calls 2 and 3 fail, and
// call 4 passes; times = 0 never fails.
bool FakeKernel::faulted(unsigned long request) {
    auto it = faults.find(request);
    if (it == faults.end()) return false;
    Fault& f = it->second;
    if (f.after > 0) {
        --f.after;
        return false;
    }
    if (f.times == 0) return false;
    if (f.times > 0) --f.times;
    errno = f.err;
    return true;
}

size_t FakeKernel::openCount() const {
    std::lock_guard<std::mutex> lock(mutex);
    return fds.size();
}

size_t FakeKernel::mappedCount() const {
    std::lock_guard<std::mutex> lock(mutex);
    return mappings.size();
}

bool FakeKernel::isStreaming() const {
    std::lock_guard<std::mutex> lock(mutex);
    return streaming;
}

size_t FakeKernel::framesLeft() const {
    std::lock_guard<std::mutex> lock(mutex);
    return frames.size();
}

// Counted before the descriptor is checked, so ioctls on unknown descriptors are counted too.
int FakeKernel::callCount(unsigned long request) const {
    std::lock_guard<std::mutex> lock(mutex);
    auto it = calls.find(request);
    return it == calls.end() ? 0 : it->second;
}

// ---------------------------------------------------------------- descriptors

int FakeKernel::open(const char* path, int /*flags*/) {
    std::lock_guard<std::mutex> lock(mutex);
    const std::string p = path != nullptr ? path : "";
    // Every attempted path is recorded, including the ones refused with ENOENT.
    opened.push_back(p);
    bool known = p == "/dev/video0" || p == "/dev/media0" || p == "/dev/i2c-" + std::to_string(i2cBus);
    for (const FakeEntity& e : entities)
        if (!e.node.empty() && p == "/dev/" + e.node) known = true;
    if (!known) {
        errno = ENOENT;
        return -1;
    }
    // Descriptor numbers only grow and are never reused after close.
    const int fd = nextFd++;
    fds[fd] = p;
    return fd;
}

int FakeKernel::close(int fd) {
    std::lock_guard<std::mutex> lock(mutex);
    // Closing an unknown or already closed descriptor is recorded in badCloses.
    if (fds.erase(fd) == 0) {
        badCloses.push_back(fd);
        errno = EBADF;
        return -1;
    }
    return 0;
}

int FakeKernel::fstat(int fd, struct stat* out) {
    std::lock_guard<std::mutex> lock(mutex);
    auto it = fds.find(fd);
    if (it == fds.end()) {
        errno = EBADF;
        return -1;
    }
    std::memset(out, 0, sizeof *out);
    // Only /dev/video0 can be reported as a regular file, when videoIsCharDevice is false; all
    // descriptors get the same st_rdev.
    out->st_mode = (it->second != "/dev/video0" || videoIsCharDevice) ? (S_IFCHR | 0660) : (S_IFREG | 0660);
    out->st_rdev = makedev(kVideoMajor, 0);
    return 0;
}

// Streaming I/O only: read and write always fail and touch no state.
ssize_t FakeKernel::read(int, void*, size_t) {
    errno = EINVAL;
    return -1;
}

ssize_t FakeKernel::write(int, const void*, size_t) {
    errno = EINVAL;
    return -1;
}

void FakeKernel::sleepMs(unsigned ms) {
    std::lock_guard<std::mutex> lock(mutex);
    // Records the requested time without sleeping.
    sleptMs += ms;
}

int FakeKernel::poll(struct pollfd* p, nfds_t count, int timeoutMs) {
    std::unique_lock<std::mutex> lock(mutex);
    // Logged before any check, so failed polls show up here as well.
    pollTimeouts.push_back(timeoutMs);
    if (faulted(0)) return -1;  // request 0 scripts poll failures
    // Only a single known descriptor is accepted.
    if (count != 1 || fds.count(p->fd) == 0) {
        errno = EBADF;
        return -1;
    }
    // Same condition DQBUF needs, so a POLLIN is always followed by a successful dequeue unless
    // another thread takes the frame first.
    auto ready = [this] { return streaming && !queue.empty() && !frames.empty(); };
    // A short wait stands in for the whole time-out, so a stream without
    // frames keeps a capture thread waiting instead of spinning.
    frameArrived.wait_for(lock, std::chrono::milliseconds(std::min(timeoutMs, kEmptyPollMs)), ready);
    // Re-evaluated after the wait. A timeout of 0 or less waits not at all and just reports the
    // current state.
    p->revents = ready() ? POLLIN : 0;
    return ready() ? 1 : 0;
}

void* FakeKernel::mmap(void*, size_t length, int, int, int fd, off_t offset) {
    std::lock_guard<std::mutex> lock(mutex);
    auto it = fds.find(fd);
    const uint32_t index = static_cast<uint32_t>(offset / kOffsetStep);
    if (it == fds.end() || it->second != "/dev/video0" || offset % kOffsetStep != 0 || index >= buffers.size() ||
        length == 0 || length > buffers[index].storage.size()) {
        errno = EINVAL;
        return MAP_FAILED;
    }
    void* address = buffers[index].storage.data();
    if (mappings.count(address) != 0) {
        errno = EINVAL;  // the back-end maps each buffer once
        return MAP_FAILED;
    }
    // Keyed by address; munmap looks the mapping up by address and exact length.
    mappings[address] = Mapping{index, length};
    ++buffers[index].maps;
    return address;
}

int FakeKernel::munmap(void* addr, size_t length) {
    std::lock_guard<std::mutex> lock(mutex);
    auto it = mappings.find(addr);
    if (it == mappings.end() || it->second.length != length) {
        errno = EINVAL;
        return -1;
    }
    // The buffer's map count blocks REQBUFS while it is non-zero.
    --buffers[it->second.index].maps;
    mappings.erase(it);
    return 0;
}

// ---------------------------------------------------------------- ioctl

int FakeKernel::ioctl(int fd, unsigned long request, void* arg) {
    std::lock_guard<std::mutex> lock(mutex);
    // Counted even when the call later fails on the descriptor or a scripted fault.
    ++calls[request];
    auto it = fds.find(fd);
    if (it == fds.end()) {
        errno = EBADF;
        return -1;
    }
    // Scripted faults apply to every node type, after the descriptor check and before dispatch.
    if (faulted(request)) return -1;
    const std::string node = it->second;
    if (node == "/dev/video0") return videoIoctl(request, arg);
    if (node == "/dev/media0") return mediaIoctl(request, arg);
    // Nine characters is the length of the "/dev/i2c-" prefix.
    if (node.compare(0, 9, "/dev/i2c-") == 0) return i2cIoctl(request, arg);
    // Any other opened node is a sub-device, since open accepts nothing else.
    return subdevIoctl(node, request, arg);
}

// Controls are kept per node. Reading an id never written returns 0, and every access is logged in
// order.
int FakeKernel::ctrlIoctl(const std::string& node, unsigned long request, void* arg) {
    auto* ctrl = static_cast<v4l2_control*>(arg);
    if (request == VIDIOC_S_CTRL) {
        ctrls[node][ctrl->id] = ctrl->value;
        ctrlAccesses.push_back({node, true, ctrl->id, ctrl->value});
    } else {
        ctrl->value = ctrls[node][ctrl->id];
        ctrlAccesses.push_back({node, false, ctrl->id, ctrl->value});
    }
    return 0;
}

int FakeKernel::videoIoctl(unsigned long request, void* arg) {
    const bool mplane = bufType == V4L2_BUF_TYPE_VIDEO_CAPTURE_MPLANE;
    switch (request) {
    case VIDIOC_QUERYCAP: {
        auto* cap = static_cast<v4l2_capability*>(arg);
        std::memset(cap, 0, sizeof *cap);
        std::snprintf(reinterpret_cast<char*>(cap->driver), sizeof cap->driver, "fake-csi");
        cap->capabilities = caps | V4L2_CAP_DEVICE_CAPS;
        cap->device_caps = caps;
        return 0;
    }
    case VIDIOC_S_INPUT:
        ++sInputCalls;
        // Only input 0 exists.
        return *static_cast<int*>(arg) == 0 ? 0 : (errno = EINVAL, -1);
    case VIDIOC_TRY_FMT:
    case VIDIOC_S_FMT:
    case VIDIOC_G_FMT: {
        auto* f = static_cast<v4l2_format*>(arg);
        if (f->type != bufType) {
            errno = EINVAL;
            return -1;
        }
        if (request == VIDIOC_S_FMT) {
            lastPixelFormat = mplane ? f->fmt.pix_mp.pixelformat : f->fmt.pix.pixelformat;
            // Without formatSticks, S_FMT records the pixel format but keeps the geometry and
            // writes the current one back.
            if (formatSticks) {
                width = mplane ? f->fmt.pix_mp.width : f->fmt.pix.width;
                height = mplane ? f->fmt.pix_mp.height : f->fmt.pix.height;
            }
        }
        // TRY_FMT leaves the caller's struct untouched apart from the type check.
        if (request != VIDIOC_TRY_FMT) {
            if (mplane) {
                f->fmt.pix_mp.width = width;
                f->fmt.pix_mp.height = height;
                f->fmt.pix_mp.num_planes = 1;
                f->fmt.pix_mp.plane_fmt[0].sizeimage = static_cast<uint32_t>(bufferBytes());
            } else {
                f->fmt.pix.width = width;
                f->fmt.pix.height = height;
                f->fmt.pix.sizeimage = static_cast<uint32_t>(bufferBytes());
            }
        }
        return 0;
    }
    case VIDIOC_REQBUFS: {
        auto* req = static_cast<v4l2_requestbuffers*>(arg);
        if (req->type != bufType || req->memory != V4L2_MEMORY_MMAP || streaming) {
            // A wrong type gives EINVAL; any other refusal, including a memory type other than
            // MMAP or streaming, gives EBUSY.
            errno = req->type != bufType ? EINVAL : EBUSY;
            return -1;
        }
        // Reallocation is refused while any buffer is still mapped.
        for (const Buffer& b : buffers)
            if (b.maps != 0) {
                errno = EBUSY;
                return -1;
            }
        // Existing buffers and queue are dropped first, so a count of 0 frees everything.
        buffers.clear();
        queue.clear();
        if (req->count == 0) {
            ++requestedZero;
            return 0;
        }
        // Grants at most grantBuffers and writes the granted count back.
        req->count = std::min(req->count, grantBuffers);
        buffers.resize(req->count);
        for (Buffer& b : buffers) b.storage.assign(bufferBytes(), 0);
        return 0;
    }
    case VIDIOC_QUERYBUF:
    case VIDIOC_QBUF:
    case VIDIOC_DQBUF: {
        auto* buf = static_cast<v4l2_buffer*>(arg);
        if (buf->type != bufType || (mplane && (buf->m.planes == nullptr || buf->length < 1))) {
            errno = EINVAL;
            return -1;
        }
        if (request == VIDIOC_DQBUF) {
            // Never blocks: EAGAIN while streaming with nothing ready, EINVAL when not streaming.
            if (!streaming || queue.empty() || frames.empty()) {
                errno = streaming ? EAGAIN : EINVAL;
                return -1;
            }
            const uint32_t index = queue.front();
            queue.pop_front();
            buffers[index].queued = false;
            FakeFrame frame = frames.front();
            frames.pop_front();
            // With loopFrames the same frames cycle forever instead of running out.
            if (loopFrames) frames.push_back(frame);
            std::vector<uint8_t>& storage = buffers[index].storage;
            // Copies at most the buffer size; a shorter frame leaves the buffer's tail from
            // earlier frames.
            const size_t n = std::min(storage.size(), frame.bytes.size());
            if (n != 0) std::memcpy(storage.data(), frame.bytes.data(), n);
            // A negative bytesused reports the frame's own size. A 100-byte frame reports 100 even
            // in a larger buffer.
            const uint32_t used = static_cast<uint32_t>(frame.bytesused >= 0 ? frame.bytesused : frame.bytes.size());
            // A non-negative frame index overrides the index of the buffer actually filled.
            buf->index = frame.index >= 0 ? static_cast<uint32_t>(frame.index) : index;
            buf->timestamp.tv_sec = frame.sec;
            buf->timestamp.tv_usec = frame.usec;
            buf->flags = V4L2_BUF_FLAG_DONE;
            if (mplane)
                buf->m.planes[0].bytesused = used;
            else
                buf->bytesused = used;
            return 0;
        }
        // QBUF and QUERYBUF need an index below the allocated count.
        if (buf->index >= buffers.size()) {
            errno = EINVAL;
            return -1;
        }
        Buffer& b = buffers[buf->index];
        if (request == VIDIOC_QBUF) {
            // Queuing a buffer twice is refused.
            if (b.queued) {
                errno = EINVAL;
                return -1;
            }
            b.queued = true;
            queue.push_back(buf->index);
            // A newly queued buffer can make poll ready if a frame is already waiting.
            frameArrived.notify_all();
            return 0;
        }
        // reportedLength, when non-negative, replaces the true buffer size in the answer.
        const uint32_t length = static_cast<uint32_t>(reportedLength >= 0 ? reportedLength : b.storage.size());
        const uint32_t offset = static_cast<uint32_t>(buf->index * kOffsetStep);
        if (mplane) {
            buf->m.planes[0].length = length;
            buf->m.planes[0].m.mem_offset = offset;
        } else {
            buf->length = length;
            buf->m.offset = offset;
        }
        return 0;
    }
    case VIDIOC_STREAMON:
    case VIDIOC_STREAMOFF:
        if (*static_cast<int*>(arg) != static_cast<int>(bufType)) {
            errno = EINVAL;
            return -1;
        }
        // STREAMOFF unqueues every buffer, but pending frames stay for the next stream.
        streaming = request == VIDIOC_STREAMON;
        if (!streaming) {
            for (Buffer& b : buffers) b.queued = false;
            queue.clear();
        }
        return 0;
    case VIDIOC_S_CTRL:
    case VIDIOC_G_CTRL:
        return ctrlIoctl("/dev/video0", request, arg);
    default:
        errno = ENOTTY;
        return -1;
    }
}

int FakeKernel::subdevIoctl(const std::string& node, unsigned long request, void* arg) {
    switch (request) {
    case VIDIOC_SUBDEV_S_FMT: {
        auto* f = static_cast<v4l2_subdev_format*>(arg);
        // Logged before validation, so refused formats appear as well.
        subdevFormatsSet.push_back(node);
        // Only the media-bus code 0x2013 is accepted.
        if (f->format.code != 0x2013) {
            errno = EINVAL;
            return -1;
        }
        if (formatSticks && isSensorNode(node)) {
            width = f->format.width;
            height = f->format.height;
        }
        return 0;
    }
    case VIDIOC_SUBDEV_G_FMT: {
        auto* f = static_cast<v4l2_subdev_format*>(arg);
        // Every sub-device reports the current capture geometry.
        f->format.width = width;
        f->format.height = height;
        f->format.code = 0x2013;
        return 0;
    }
    case VIDIOC_SUBDEV_G_SELECTION:
        errno = EINVAL;  // the back-end ignores the answer
        return -1;
    case VIDIOC_S_CTRL:
    case VIDIOC_G_CTRL:
        return ctrlIoctl(node, request, arg);
    default:
        errno = ENOTTY;
        return -1;
    }
}

int FakeKernel::mediaIoctl(unsigned long request, void* arg) {
    if (request == MEDIA_IOC_ENUM_ENTITIES) {
        auto* desc = static_cast<media_entity_desc*>(arg);
        // With the NEXT flag the first entity with a greater id is returned, which is the next one
        // because ids rise in list order. 2|NEXT returns entity 3.
        const bool next = (desc->id & MEDIA_ENT_ID_FLAG_NEXT) != 0;
        const uint32_t id = desc->id & ~MEDIA_ENT_ID_FLAG_NEXT;
        for (const FakeEntity& e : entities) {
            if (next ? e.id > id : e.id == id) {
                std::memset(desc, 0, sizeof *desc);
                desc->id = e.id;
                // The earlier memset plus copying at most size - 1 keeps the name NUL-terminated.
                std::strncpy(desc->name, e.name.c_str(), sizeof desc->name - 1);
                desc->dev.major = e.major;
                desc->dev.minor = e.minor;
                return 0;
            }
        }
        errno = EINVAL;
        return -1;
    }
    if (request == MEDIA_IOC_SETUP_LINK) {
        const auto* l = static_cast<const media_link_desc*>(arg);
        // Each link request is recorded and always succeeds.
        links.push_back({l->source.entity, l->source.index, l->sink.entity, l->sink.index, l->flags});
        return 0;
    }
    errno = ENOTTY;
    return -1;
}

int FakeKernel::i2cIoctl(unsigned long request, void* arg) {
    if (request == I2C_FUNCS) {
        *static_cast<unsigned long*>(arg) = i2cFuncs;
        return 0;
    }
    if (request == I2C_SLAVE || request == I2C_SLAVE_FORCE || request == I2C_TIMEOUT || request == I2C_RETRIES) {
        // The value arrives as the pointer argument itself, as these I2C requests pass it.
        i2cArgs[request] = static_cast<long>(reinterpret_cast<intptr_t>(arg));
        return 0;
    }
    if (request != I2C_RDWR) {
        errno = ENOTTY;
        return -1;
    }
    const auto* data = static_cast<const i2c_rdwr_ioctl_data*>(arg);
    // One message is a register write; two are a register address write followed by a read.
    if (data->nmsgs < 1 || data->nmsgs > 2 || data->msgs == nullptr) {
        errno = EINVAL;
        return -1;
    }
    const i2c_msg& first = data->msgs[0];
    // Only the device at 0x0C answers; others fail with ENXIO, as an absent device would.
    if (first.addr != 0x0C) {
        errno = ENXIO;
        return -1;
    }
    if (first.flags & I2C_M_RD || first.len < 2) {
        errno = EINVAL;
        return -1;
    }
    // The register address is big-endian in the first two bytes.
    const uint16_t reg = static_cast<uint16_t>((first.buf[0] << 8) | first.buf[1]);
    if (data->nmsgs == 1) {
        // A write is exactly two address bytes plus a four-byte big-endian value.
        if (first.len != 6) {
            errno = EINVAL;
            return -1;
        }
        const uint32_t value = (uint32_t{first.buf[2]} << 24) | (uint32_t{first.buf[3]} << 16) |
                               (uint32_t{first.buf[4]} << 8) | first.buf[5];
        registers[reg] = value;
        // Writing 0x0631 sets the EEPROM page address to the upper 16 bits; 0x00200000 gives 0x20.
        if (reg == 0x0631) {
            pageAddress = value >> 16;
            pageRequests.push_back(value);
        }
        return 0;
    }
    const i2c_msg& second = data->msgs[1];
    if (!(second.flags & I2C_M_RD) || second.addr != 0x0C) {
        errno = EINVAL;
        return -1;
    }
    // Reads of 0x0632 stream EEPROM bytes from the page address; bytes past the image read 0xFF.
    if (reg == 0x0632) {
        for (uint16_t i = 0; i < second.len; ++i) {
            const size_t at = size_t{pageAddress} + i;
            second.buf[i] = at < eeprom.size() ? eeprom[at] : 0xFF;
        }
        return 0;
    }
    const uint32_t value = registers[reg];
    // Other registers read back big-endian as last written, 0 if never written; bytes beyond the
    // fourth are 0.
    for (uint16_t i = 0; i < second.len; ++i) second.buf[i] = i < 4 ? static_cast<uint8_t>(value >> (24 - 8 * i)) : 0;
    return 0;
}

}  // namespace testing
}  // namespace Veltor
