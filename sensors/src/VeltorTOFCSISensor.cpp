/*
 * Drives a time-of-flight sensor through a V4L2 capture node, its media-controller sub-devices on
 * some boards, and an I2C channel to the sensor's registers and EEPROM. open() checks the node and
 * finds the I2C bus name, either from the media graph or, on Jetson, from the sysfs device name.
 * It then opens that adapter and reads the current size. start() sets the format, maps and queues
 * kCsiBufferCount buffers and starts streaming, and getFrame() joins subFrameCount consecutive
 * buffers into one output. stop() and close() release all of this. Every register access holds
 * i2cMutex, and capturesInside lets stop() wait for a running getFrame.
 */
#include "VeltorTOFCSISensor.h"

#include <fcntl.h>
#include <linux/i2c-dev.h>
#include <linux/i2c.h>
#include <linux/media-bus-format.h>
#include <linux/media.h>
#include <linux/v4l2-subdev.h>
#include <linux/videodev2.h>
#include <sys/mman.h>
#include <sys/sysmacros.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <chrono>
#include <thread>

#include "VeltorI2C.h"
#include "csi_copy.h"

namespace Veltor {

namespace {

// Bound on retries for an ioctl or poll that failed with a retriable error.
constexpr int kIoctlAttempts = 5;
constexpr int kMaxEntities = 256;
constexpr uint32_t kBitWidth = 12;
constexpr uint32_t kBytesPerSample = 2;
constexpr size_t kBusNameDigits = 7;  // busName holds 7 characters and its terminator
// Parsed by parseChipAddress in open(); it lies inside the accepted 0x03-0x77 range.
const char* const kChipAddressText = "0x0c";
// Packed 12-bit grey (two samples in three bytes); newer than some kernel
// headers, so spelled out here.
constexpr uint32_t kPixFmtY12P = v4l2_fourcc('Y', '1', '2', 'P');

// Only these errors are retried; any other failure returns at once.
bool retriable(int err) { return err == EINTR || err == EAGAIN || err == ETIMEDOUT; }

bool isMultiPlane(uint32_t type) { return type == V4L2_BUF_TYPE_VIDEO_CAPTURE_MPLANE; }

// sysfs directory of a character device number, e.g. 81:3 gives /sys/dev/char/81:3.
std::string charDevicePath(uint32_t major, uint32_t minor) {
    char path[64];
    std::snprintf(path, sizeof path, "/sys/dev/char/%u:%u", major, minor);
    return path;
}

// d = (s - s') x 10^6 + us - us' > 5000, over whatever times the driver
// reports: a difference too large for 64 bits is a gap as well.
bool subFrameGap(int64_t sec, int64_t usec, int64_t prevSec, int64_t prevUsec) {
    // Example: 10 s 2000 us after 9 s 999000 us gives 1000000 - 997000 = 3000 us, compared against
    // kCsiSubFrameGapUs.
    int64_t seconds = 0, micros = 0, gap = 0;
    if (__builtin_sub_overflow(sec, prevSec, &seconds) || __builtin_mul_overflow(seconds, int64_t{1000000}, &gap) ||
        __builtin_sub_overflow(usec, prevUsec, &micros) || __builtin_add_overflow(gap, micros, &gap))
        return true;
    return gap > kCsiSubFrameGapUs;
}

// The entity name field may lack a terminator, so its length is bounded by the array size.
std::string entityName(const media_entity_desc& desc) {
    return std::string(desc.name, strnlen(desc.name, sizeof desc.name));
}

}  // namespace

// A null system falls back to the shared real one, and a null path keeps devicePath at its member
// default; controls starts with bus -1 until open() sets it.
VeltorTOFCSISensor::VeltorTOFCSISensor(PlatformKind board, const char* path, std::shared_ptr<VeltorSystem> system)
    : sys(system ? std::move(system) : VeltorSystem::real()),
      platform(board),
      controlIo(*this),
      controls(controlIo, -1) {
    if (path != nullptr) std::snprintf(devicePath, sizeof devicePath, "%s", path);
}

VeltorTOFCSISensor::~VeltorTOFCSISensor() { close(); }

// Only these boards keep the sensor behind media sub-devices; the rest do everything on the video
// node.
bool VeltorTOFCSISensor::hasMediaGraph() const {
    return platform == PLATFORM_RASPBERRY_PI || platform == PLATFORM_RASPBERRY_PI_5 || platform == PLATFORM_ROCKCHIP;
}

// May return -1 when the sensor sub-device failed to open, and callers then fail before any ioctl.
int VeltorTOFCSISensor::controlFd() const { return hasMediaGraph() ? subdevFds[sensorSubdev] : videoFd; }

// Returns the last result, with errno from the last attempt, after at most kIoctlAttempts tries.
int VeltorTOFCSISensor::xioctl(int fd, unsigned long request, void* arg) {
    int r = -1;
    for (int attempt = 0; attempt < kIoctlAttempts; ++attempt) {
        r = sys->ioctl(fd, request, arg);
        if (r >= 0 || !retriable(errno)) break;
    }
    return r;
}

// Always leaves -1 behind, so closing twice is harmless.
void VeltorTOFCSISensor::closeFd(int& fd) {
    if (fd >= 0) sys->close(fd);
    fd = -1;
}

// On any failure *value is left untouched and -1 is returned.
int VeltorTOFCSISensor::ControlIo::getCtrl(uint32_t id, int* value) {
    const int fd = sensor.controlFd();
    if (fd < 0 || value == nullptr) return -1;
    v4l2_control ctrl{};
    ctrl.id = id;
    if (sensor.xioctl(fd, VIDIOC_G_CTRL, &ctrl) < 0) return -1;
    *value = ctrl.value;
    return 0;
}

int VeltorTOFCSISensor::ControlIo::setCtrl(uint32_t id, int value) {
    const int fd = sensor.controlFd();
    if (fd < 0) return -1;
    v4l2_control ctrl{};
    ctrl.id = id;
    ctrl.value = value;
    return sensor.xioctl(fd, VIDIOC_S_CTRL, &ctrl) < 0 ? -1 : 0;
}

// ---------------------------------------------------------------- open

int VeltorTOFCSISensor::open(CameraInfo& cameraInfo) {
    // Reopening closes everything first. O_NONBLOCK keeps DQBUF from blocking, and getFrame waits
    // with poll instead.
    if (videoFd >= 0) close();
    videoFd = sys->open(devicePath, O_RDWR | O_NONBLOCK);
    if (videoFd < 0) return VeltorSystemError;

    v4l2_capability cap{};
    if (xioctl(videoFd, VIDIOC_QUERYCAP, &cap) < 0) {
        std::fprintf(stderr, "VIDIOC_QUERYCAP: error - %d\n", errno);
        close();
        return VeltorSystemError;
    }
    // When DEVICE_CAPS is set, device_caps describes this node alone rather than the whole device.
    const uint32_t caps = (cap.capabilities & V4L2_CAP_DEVICE_CAPS) ? cap.device_caps : cap.capabilities;
    // Single-plane is preferred when a node offers both.
    if (caps & V4L2_CAP_VIDEO_CAPTURE) {
        bufType = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    } else if (caps & V4L2_CAP_VIDEO_CAPTURE_MPLANE) {
        bufType = V4L2_BUF_TYPE_VIDEO_CAPTURE_MPLANE;
    } else {
        close();
        return VeltorSystemError;
    }
    if (!(caps & V4L2_CAP_STREAMING)) {
        close();
        return VeltorSystemError;
    }

    struct stat st {};
    const bool charDevice = sys->fstat(videoFd, &st) == 0 && S_ISCHR(st.st_mode);
    // The board then overrides the probed buffer type. A failed media discovery on Pi or Rockchip
    // is not fatal here, but a Jetson that gives no bus name fails open().
    switch (platform) {
    case PLATFORM_ROCKCHIP:
        bufType = V4L2_BUF_TYPE_VIDEO_CAPTURE_MPLANE;
        if (charDevice) discoverMedia(st.st_rdev);
        break;
    case PLATFORM_RASPBERRY_PI:
    case PLATFORM_RASPBERRY_PI_5:
        bufType = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        if (charDevice) discoverMedia(st.st_rdev);
        break;
    case PLATFORM_JETSON_NANO:
    case PLATFORM_JETSON:
    case PLATFORM_JETSON_ORIN:
        bufType = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        subdevCount = 0;
        if (!charDevice || discoverJetsonBus(st.st_rdev) != 0) {
            close();
            return VeltorSystemError;
        }
        break;
    default:
        bufType = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        break;
    }

    // Selects input `input` on single-plane nodes only.
    if (!isMultiPlane(bufType)) {
        int index = input;
        if (xioctl(videoFd, VIDIOC_S_INPUT, &index) < 0) {
            close();
            return VeltorSystemError;
        }
    }

    // busName was filled by discoverMedia or discoverJetsonBus; digits are read as a bus number
    // and other text as an adapter name.
    const int bus = i2c::parseBus(*sys, busName);
    if (bus < 0) {
        close();
        return VeltorSystemError;
    }
    i2cFd = i2c::openDev(*sys, bus, nullptr, 0, 0);
    if (i2cFd < 0) {
        close();
        return VeltorSystemError;
    }
    unsigned long funcs = 0;
    if (i2c::getFunctionality(*sys, i2cFd, &funcs) != 0) {
        close();
        return VeltorSystemError;
    }
    // Register access uses I2C_RDWR combined transfers, so an adapter offering only SMBus is
    // refused.
    if (!(funcs & I2C_FUNC_I2C)) {
        std::fprintf(stderr, "Error: Adapter does not have %s capability\n", "I2C transfers");
        close();
        return VeltorSystemError;
    }
    busNumber = bus;
    controls.setBusNumber(bus);
    const int chip = i2c::parseChipAddress(kChipAddressText);
    chipAddress = static_cast<uint16_t>(chip);
    // Zeroed buffer that readCalibration fills page by page.
    eeprom.assign(kEepromBytes, 0);

    uint32_t width = 0, height = 0;
    // A failed format read still stores cameraInfo with zero size and returns an error, without
    // closing.
    const int r = readFormat(width, height) == 0 ? VeltorSuccess : VeltorSystemError;
    cameraInfo.width = width;
    cameraInfo.height = height;
    cameraInfo.bit_width = kBitWidth;
    cameraInfo.bpp = kBytesPerSample;
    info = cameraInfo;
    controls.setFormat(width, height);
    return r;
}

// Example: a name "out, veltor 9-000c" gives busName "9", that is, up to seven digits right after
// the first space that follows "veltor". With no digits busName ends up empty.
int VeltorTOFCSISensor::discoverJetsonBus(dev_t videoDevice) {
    std::string name;
    if (!sys->readFirstLine(charDevicePath(major(videoDevice), minor(videoDevice)) + "/name", name))
        return VeltorSystemError;
    const size_t at = name.find("veltor");
    if (at == std::string::npos) return VeltorSystemError;
    size_t i = name.find(' ', at);
    if (i == std::string::npos) return VeltorSystemError;
    ++i;
    size_t n = 0;
    while (i < name.size() && n < kBusNameDigits && name[i] >= '0' && name[i] <= '9') busName[n++] = name[i++];
    busName[n] = '\0';
    return 0;
}

// The sysfs link of the device ends in its node name, e.g. a target ending ".../v4l-subdev2" opens
// /dev/v4l-subdev2; any other last component gives -1.
int VeltorTOFCSISensor::openSubdev(uint32_t majorNumber, uint32_t minorNumber) {
    std::string target;
    if (!sys->readLink(charDevicePath(majorNumber, minorNumber), target)) return -1;
    const size_t slash = target.rfind('/');
    // A target with no slash gets one prepended so the /dev join below still holds.
    const std::string last = slash == std::string::npos ? "/" + target : target.substr(slash);
    if (last.compare(0, 11, "/v4l-subdev") != 0) return -1;
    return sys->open(("/dev" + last).c_str(), O_RDWR);
}

// Each wanted name is searched by a fresh walk from the start of the entity list, and a name not
// found leaves its id at 0. An enumeration error returns before any link is set and leaves mediaFd
// open. A link failure closes mediaFd, so discoverMedia skips its own entity scan.
void VeltorTOFCSISensor::setupPi5Links(int& mediaFd) {
    static const char* const names[] = {
        "csi2", "pisp-fe", "rp1-cfe-csi2_ch0", "rp1-cfe-fe_config", "rp1-cfe-fe_image0", "rp1-cfe-fe_stats"};
    enum { Csi2, PispFe, Ch0, FeConfig, FeImage0, FeStats, Count };
    uint32_t ids[Count] = {0};
    for (int e = 0; e < Count; ++e) {
        uint32_t id = 0;
        for (int guard = 0; guard < kMaxEntities; ++guard) {
            media_entity_desc desc{};
            desc.id = id | MEDIA_ENT_ID_FLAG_NEXT;
            if (xioctl(mediaFd, MEDIA_IOC_ENUM_ENTITIES, &desc) < 0) {
                std::fprintf(stderr, "Query entity failed: %s\n", std::strerror(errno));
                return;
            }
            if (desc.id <= id) break;  // a graph that does not advance
            id = desc.id;
            if (entityName(desc) == names[e]) {
                ids[e] = desc.id;
                break;
            }
        }
    }
    struct Link {
        int source;
        uint16_t sourcePad;
        int sink;
        uint16_t sinkPad;
        bool enable;
    };
    // Only the first link, csi2 pad 4 to rp1-cfe-csi2_ch0 pad 0, is enabled; the other four are
    // set with flags 0, which disables them.
    const Link links[] = {
        {Csi2, 4, Ch0, 0, true},         {Csi2, 4, PispFe, 0, false},    {FeConfig, 0, PispFe, 1, false},
        {PispFe, 2, FeImage0, 0, false}, {PispFe, 4, FeStats, 0, false},
    };
    for (const Link& l : links) {
        media_link_desc desc{};
        desc.source.entity = ids[l.source];
        desc.source.index = l.sourcePad;
        desc.source.flags = MEDIA_PAD_FL_SOURCE;
        desc.sink.entity = ids[l.sink];
        desc.sink.index = l.sinkPad;
        desc.sink.flags = MEDIA_PAD_FL_SINK;
        desc.flags = l.enable ? MEDIA_LNK_FL_ENABLED : 0;
        if (xioctl(mediaFd, MEDIA_IOC_SETUP_LINK, &desc) < 0) {
            closeFd(mediaFd);
            return;
        }
    }
}

// The media node is the last media* entry in the video node's sysfs device directory.
int VeltorTOFCSISensor::discoverMedia(dev_t videoDevice) {
    std::vector<std::string> entries;
    std::string media;
    if (sys->listDirectory(charDevicePath(major(videoDevice), minor(videoDevice)) + "/device", entries)) {
        for (const std::string& e : entries)
            if (e.compare(0, 5, "media") == 0) media = e;
    }
    if (media.empty()) return VeltorSystemError;
    std::snprintf(mediaPath, sizeof mediaPath, "/dev/%s", media.c_str());
    int mediaFd = sys->open(mediaPath, O_RDWR);
    if (mediaFd < 0) return VeltorSystemError;
    if (platform == PLATFORM_RASPBERRY_PI_5) setupPi5Links(mediaFd);

    int result = VeltorSystemError;
    uint32_t id = 0;
    // Entities are walked in id order. Receivers are opened while fewer than kCsiMaxReceivers
    // sub-devices are held: on Rockchip these are names containing rockchip-csi, and on Pi 5 only
    // "csi2". The walk stops at the first sensor entity, so receivers listed after it are never
    // opened.
    for (int guard = 0; mediaFd >= 0 && guard < kMaxEntities; ++guard) {
        media_entity_desc desc{};
        desc.id = id | MEDIA_ENT_ID_FLAG_NEXT;
        if (xioctl(mediaFd, MEDIA_IOC_ENUM_ENTITIES, &desc) < 0) break;
        if (desc.id <= id) break;
        id = desc.id;
        const std::string name = entityName(desc);
        const bool receiver = platform == PLATFORM_ROCKCHIP ? name.find("rockchip-csi") != std::string::npos
                                                            : platform == PLATFORM_RASPBERRY_PI_5 && name == "csi2";
        const bool sensorEntity = platform == PLATFORM_ROCKCHIP ? name.find("quantix") != std::string::npos
                                                                : name.find("veltor-quantix") != std::string::npos;
        if (sensorEntity) {
            const size_t blank = name.find(' ');
            // Example: "veltor-quantix 4-000c" takes up to seven characters after the space,
            // "4-000c", and cuts at the dash to give "4".
            std::string bus = blank == std::string::npos ? std::string() : name.substr(blank + 1, kBusNameDigits);
            const size_t dash = bus.find('-');
            if (dash != std::string::npos) bus.resize(dash);
            std::snprintf(busName, sizeof busName, "%s", bus.c_str());
            sensorSubdev = subdevCount;
            // Stored even when it is -1, so the sensor slot is known but unusable.
            subdevFds[subdevCount++] = openSubdev(desc.dev.major, desc.dev.minor);
            result = 0;
            break;
        }
        if (receiver && subdevCount < kCsiMaxReceivers) {
            const int fd = openSubdev(desc.dev.major, desc.dev.minor);
            if (fd >= 0) subdevFds[subdevCount++] = fd;
        }
    }
    // The media node is needed only during discovery.
    closeFd(mediaFd);
    return result;
}

// With a media graph the active format of pad 0 on the sensor sub-device is what counts. Otherwise
// the video node's format is read from pix or pix_mp, whichever matches bufType.
int VeltorTOFCSISensor::readFormat(uint32_t& width, uint32_t& height) {
    if (hasMediaGraph()) {
        v4l2_subdev_format fmt{};
        fmt.which = V4L2_SUBDEV_FORMAT_ACTIVE;
        fmt.pad = 0;
        const int fd = subdevFds[sensorSubdev];
        if (fd < 0 || xioctl(fd, VIDIOC_SUBDEV_G_FMT, &fmt) < 0) return VeltorSystemError;
        width = fmt.format.width;
        height = fmt.format.height;
        return 0;
    }
    v4l2_format fmt{};
    fmt.type = bufType;
    if (videoFd < 0 || xioctl(videoFd, VIDIOC_G_FMT, &fmt) < 0) return VeltorSystemError;
    if (isMultiPlane(bufType)) {
        width = fmt.fmt.pix_mp.width;
        height = fmt.fmt.pix_mp.height;
    } else {
        width = fmt.fmt.pix.width;
        height = fmt.fmt.pix.height;
    }
    return 0;
}

// ---------------------------------------------------------------- streaming

int VeltorTOFCSISensor::setFormat() {
    // The size comes from controls, not from info.
    const uint32_t width = controls.getWidth();
    const uint32_t height = controls.getHeight();
    v4l2_format fmt{};
    fmt.type = bufType;
    if (isMultiPlane(bufType)) {
        fmt.fmt.pix_mp.width = width;
        fmt.fmt.pix_mp.height = height;
        fmt.fmt.pix_mp.pixelformat = V4L2_PIX_FMT_Y12;
        fmt.fmt.pix_mp.field = V4L2_FIELD_NONE;
        fmt.fmt.pix_mp.num_planes = 1;
        // Example: 640x480 gives 1280 bytes per line and 614400 bytes per image at two bytes per
        // sample.
        fmt.fmt.pix_mp.plane_fmt[0].sizeimage = width * height * kBytesPerSample;
        fmt.fmt.pix_mp.plane_fmt[0].bytesperline = width * kBytesPerSample;
    } else {
        fmt.fmt.pix.width = width;
        fmt.fmt.pix.height = height;
        // Pi 5 single-plane capture asks for packed Y12P, and other boards for Y12.
        fmt.fmt.pix.pixelformat = platform == PLATFORM_RASPBERRY_PI_5 ? kPixFmtY12P : V4L2_PIX_FMT_Y12;
        fmt.fmt.pix.field = V4L2_FIELD_NONE;
    }
    v4l2_format tried = fmt;
    // Trying first means a size the driver rejects fails before the active format changes.
    int r = xioctl(videoFd, VIDIOC_TRY_FMT, &tried);
    if (r < 0) return r;
    r = xioctl(videoFd, VIDIOC_S_FMT, &fmt);
    if (r < 0) return r;
    // Each held sub-device gets the same size on pad 0. The crop read is not checked, and any
    // failing S_FMT stops the loop.
    if (hasMediaGraph()) {
        for (uint8_t i = 0; i < subdevCount; ++i) {
            v4l2_subdev_format sf{};
            sf.which = V4L2_SUBDEV_FORMAT_ACTIVE;
            sf.pad = 0;
            sf.format.width = width;
            sf.format.height = height;
            sf.format.code = MEDIA_BUS_FMT_Y12_1X12;
            sf.format.field = V4L2_FIELD_NONE;
            r = xioctl(subdevFds[i], VIDIOC_SUBDEV_S_FMT, &sf);
            if (r < 0) return r;
            v4l2_subdev_selection sel{};
            sel.which = V4L2_SUBDEV_FORMAT_ACTIVE;
            sel.pad = 0;
            sel.target = V4L2_SEL_TGT_CROP;
            xioctl(subdevFds[i], VIDIOC_SUBDEV_G_SELECTION, &sel);
        }
    }
    uint32_t gotWidth = 0, gotHeight = 0;
    if (readFormat(gotWidth, gotHeight) != 0) return VeltorSystemError;
    // The read-back size must match exactly, and info is updated only then.
    if (gotWidth != width || gotHeight != height) return VeltorUnkownError;
    info.width = width;
    info.height = height;
    return 0;
}

// Unmapping comes first, then a zero-count REQBUFS hands the driver's buffers back; its result is
// ignored.
void VeltorTOFCSISensor::releaseBuffers() {
    unmapBuffers();
    v4l2_requestbuffers req{};
    req.count = 0;
    req.type = bufType;
    req.memory = V4L2_MEMORY_MMAP;
    xioctl(videoFd, VIDIOC_REQBUFS, &req);
}

int VeltorTOFCSISensor::unmapBuffers() {
    int r = 0;
    for (MappedBuffer& b : buffers) {
        // Every slot is reset even when munmap fails, so a later unmap never touches a stale
        // address.
        if (b.address != nullptr && sys->munmap(b.address, b.length) != 0) r = VeltorSystemError;
        b = MappedBuffer{};
    }
    mappedCount = 0;
    return r;
}

int VeltorTOFCSISensor::start() {
    if (videoFd < 0 || streaming.load(std::memory_order_acquire)) return VeltorUnkownError;
    if (setFormat() != 0) return VeltorUnkownError;

    v4l2_requestbuffers req{};
    req.count = kCsiBufferCount;
    req.type = bufType;
    req.memory = V4L2_MEMORY_MMAP;
    // Only the first kCsiBufferCount buffers are mapped and queued, even if the driver grants
    // more.
    if (xioctl(videoFd, VIDIOC_REQBUFS, &req) < 0) return VeltorUnkownError;
    if (req.count < kCsiBufferCount) {
        // Fewer buffers than the capture needs: give back what was granted.
        releaseBuffers();
        return VeltorUnkownError;
    }
    const uint32_t width = info.width, height = info.height;
    for (uint32_t i = 0; i < kCsiBufferCount; ++i) {
        v4l2_buffer buf{};
        v4l2_plane planes[VIDEO_MAX_PLANES] = {};
        buf.type = bufType;
        buf.memory = V4L2_MEMORY_MMAP;
        buf.index = i;
        if (isMultiPlane(bufType)) {
            buf.m.planes = planes;
            buf.length = 1;
        }
        if (xioctl(videoFd, VIDIOC_QUERYBUF, &buf) < 0) {
            releaseBuffers();
            return VeltorUnkownError;
        }
        const size_t length = isMultiPlane(bufType) ? planes[0].length : buf.length;
        const off_t offset = isMultiPlane(bufType) ? planes[0].m.mem_offset : buf.m.offset;
        void* address =
            length == 0 ? MAP_FAILED : sys->mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED, videoFd, offset);
        if (address == MAP_FAILED || address == nullptr) {
            releaseBuffers();
            return VeltorUnkownError;
        }
        buffers[i].address = address;
        buffers[i].length = length;
        // The copy routine is picked per buffer from board, mapped length and frame size, and
        // getFrame uses it.
        buffers[i].copyKind = static_cast<int>(csi::chooseCopy(platform, length, width, height, kBytesPerSample));
        mappedCount = i + 1;
        if (xioctl(videoFd, VIDIOC_QBUF, &buf) < 0) {
            releaseBuffers();
            return VeltorUnkownError;
        }
    }
    int type = static_cast<int>(bufType);
    if (xioctl(videoFd, VIDIOC_STREAMON, &type) < 0) {
        releaseBuffers();
        return VeltorSystemError;
    }
    // Set with release only after STREAMON, so a getFrame that sees it also sees the mapped
    // buffers.
    streaming.store(true, std::memory_order_release);
    return 0;
}

int VeltorTOFCSISensor::stop() {
    if (videoFd < 0) return VeltorSystemError;
    // Cleared first so new getFrame calls refuse at once; STREAMOFF is sent only if streaming was
    // on.
    const bool wasStreaming = streaming.exchange(false, std::memory_order_acq_rel);
    int result = 0;
    int type = static_cast<int>(bufType);
    if (wasStreaming && xioctl(videoFd, VIDIOC_STREAMOFF, &type) < 0) result = VeltorSystemError;
    // A capture still copying out of the mapped buffers finishes first (its
    // wait for a buffer is bounded by the 2 s poll).
    for (int i = 0; i < 3000 && capturesInside.load(std::memory_order_acquire) > 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    for (uint32_t i = 0; i < mappedCount; ++i) {
        v4l2_buffer buf{};
        v4l2_plane planes[VIDEO_MAX_PLANES] = {};
        buf.type = bufType;
        buf.memory = V4L2_MEMORY_MMAP;
        buf.index = i;
        if (isMultiPlane(bufType)) {
            buf.m.planes = planes;
            buf.length = 1;
        }
        // A failed query is reported but does not stop the unmapping.
        if (xioctl(videoFd, VIDIOC_QUERYBUF, &buf) < 0) result = VeltorSystemError;
    }
    // Unmapped by the lengths they were mapped with, whatever the driver now says.
    if (unmapBuffers() != 0) result = VeltorSystemError;
    // Its unmap finds only empty slots by now, so only the REQBUFS release has effect.
    if (wasStreaming) releaseBuffers();
    return result;
}

int VeltorTOFCSISensor::getFrame(uint8_t* out, size_t capacity, uint64_t* timestamp) {
    // With no sub-frames configured this reports success and timestamp 0 without touching out.
    if (subFrameCount == 0) {
        if (timestamp != nullptr) *timestamp = 0;
        return 0;
    }
    struct Inside {
        std::atomic<int>& n;
        explicit Inside(std::atomic<int>& c) : n(c) { n.fetch_add(1, std::memory_order_acq_rel); }
        ~Inside() { n.fetch_sub(1, std::memory_order_acq_rel); }
    } inside(capturesInside);
    if (out == nullptr || timestamp == nullptr || !streaming.load(std::memory_order_acquire)) return VeltorUnkownError;
    const bool multi = isMultiPlane(bufType);
    size_t offset = 0;
    int64_t prevSec = 0, prevUsec = 0;
    int restarts = 0;
    for (uint32_t k = 0; k < subFrameCount;) {
        pollfd p{videoFd, POLLIN, 0};
        int ready = -1;
        for (int attempt = 0; attempt < kIoctlAttempts; ++attempt) {
            ready = sys->poll(&p, 1, kCsiPollTimeoutMs);
            if (ready >= 0 || errno != EINTR) break;
        }
        // A timeout (0), a poll error or no POLLIN after the retries all fail the capture.
        if (ready <= 0 || !(p.revents & POLLIN)) return VeltorSystemError;

        v4l2_buffer buf{};
        v4l2_plane planes[VIDEO_MAX_PLANES] = {};
        buf.type = bufType;
        buf.memory = V4L2_MEMORY_MMAP;
        if (multi) {
            buf.m.planes = planes;
            buf.length = 1;
        }
        if (xioctl(videoFd, VIDIOC_DQBUF, &buf) < 0) return VeltorSystemError;
        // An index past the mapped buffers returns without requeuing that buffer.
        if (buf.index >= kCsiBufferCount) return VeltorNoCache;
        const MappedBuffer& mapped = buffers[buf.index];
        const int64_t sec = buf.timestamp.tv_sec;
        const int64_t usec = buf.timestamp.tv_usec;
        if (k > 0) {
            if (subFrameGap(sec, usec, prevSec, prevUsec)) {
                // Joined mid-sequence: this buffer starts a new capture.
                if (++restarts > kCsiMaxSubFrameRestarts) {
                    xioctl(videoFd, VIDIOC_QBUF, &buf);
                    return VeltorSystemError;
                }
                // Resetting k and offset makes this buffer the first of a new sequence. After
                // kCsiMaxSubFrameRestarts restarts the buffer is requeued and the capture fails.
                k = 0;
                offset = 0;
            }
        }
        if (mapped.address != nullptr) {
            size_t used = multi ? planes[0].bytesused : buf.bytesused;
            // bytesused is clamped to the mapped length so the copy stays inside the mapping.
            if (used > mapped.length) used = mapped.length;
            // copyBuffer returns the bytes written, which advances offset to where the next
            // sub-frame goes.
            offset += csi::copyBuffer(static_cast<csi::CopyKind>(mapped.copyKind), out + offset, capacity - offset,
                                      static_cast<const uint8_t*>(mapped.address), used, info.width);
        }
        prevSec = sec;
        prevUsec = usec;
        if (xioctl(videoFd, VIDIOC_QBUF, &buf) < 0) return VeltorSystemError;
        ++k;
    }
    // Conversion runs only once setRawLayout gave a nonzero phase count, over all sub-frames
    // stacked as info.height * subFrameCount rows.
    if (layoutPhases != 0) {
        csi::RawLayout layout;
        layout.phases = layoutPhases;
        layout.addInfoLines = layoutAddInfoLines;
        layout.ebdType = layoutEbdType;
        // Boards whose copy already right-aligns the samples need no swap.
        const bool swap = platform != PLATFORM_JETSON_ORIN && platform != PLATFORM_RASPBERRY_PI_5;
        csi::convertCapture(out, offset, info.width, info.height * subFrameCount, layout, swap);
    }
    *timestamp = static_cast<uint64_t>(prevSec) * 1000 + static_cast<uint64_t>(prevUsec) / 1000;
    return 0;
}

// Phases 0 turns the conversion in getFrame off.
void VeltorTOFCSISensor::setRawLayout(uint32_t phases, uint32_t addInfoLines, uint32_t ebdType) {
    layoutPhases = phases;
    layoutAddInfoLines = addInfoLines;
    layoutEbdType = ebdType;
}

// Stops streaming if needed, unmaps any leftovers, closes every sub-device slot and both
// descriptors, and swaps eeprom with an empty vector to free its memory. After this
// readCalibration fails until open() runs again.
int VeltorTOFCSISensor::close() {
    if (streaming.load(std::memory_order_acquire)) stop();
    if (mappedCount != 0) unmapBuffers();
    for (uint8_t i = 0; i < kCsiMaxSubdevs; ++i) closeFd(subdevFds[i]);
    subdevCount = 0;
    sensorSubdev = 0;
    closeFd(videoFd);
    closeFd(i2cFd);
    std::vector<uint8_t>().swap(eeprom);
    return 0;
}

CameraInfo VeltorTOFCSISensor::getCameraInfo() { return info; }

// ---------------------------------------------------------------- controls

int VeltorTOFCSISensor::setControl(Control control, int value) { return controls.setControl(control, value); }

int VeltorTOFCSISensor::getControl(Control control, int* value) { return controls.getControl(control, value); }

int VeltorTOFCSISensor::setCtrl(uint32_t id, int value) { return controls.setCtrl(id, value); }

int VeltorTOFCSISensor::getCtrl(uint32_t id, int* value) { return controls.getCtrl(id, value); }

// ---------------------------------------------------------------- registers

int VeltorTOFCSISensor::i2cTransferRead(uint32_t address, uint8_t* out, uint16_t count) {
    // The register address is cut to its low 16 bits.
    return i2c::readRegister(*sys, i2cFd, chipAddress, static_cast<uint16_t>(address), out, count);
}

// Four bytes read big-endian: 12 34 56 78 gives 0x12345678. A null value fails before the lock is
// taken.
int VeltorTOFCSISensor::readReg(uint32_t address, uint32_t* value) {
    if (value == nullptr) return VeltorSystemError;
    uint8_t bytes[4] = {0};
    std::lock_guard<std::mutex> lock(i2cMutex);
    if (i2cTransferRead(address, bytes, 4) != 0) return VeltorSystemError;
    *value = (uint32_t{bytes[0]} << 24) | (uint32_t{bytes[1]} << 16) | (uint32_t{bytes[2]} << 8) | bytes[3];
    return 0;
}

// The value is sent big-endian, the same order readReg decodes.
int VeltorTOFCSISensor::writeReg(uint32_t address, uint32_t value) {
    const uint8_t bytes[4] = {static_cast<uint8_t>(value >> 24), static_cast<uint8_t>(value >> 16),
                              static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value)};
    std::lock_guard<std::mutex> lock(i2cMutex);
    return i2c::writeRegister(*sys, i2cFd, chipAddress, static_cast<uint16_t>(address), bytes, 4) == 0
               ? 0
               : VeltorSystemError;
}

int VeltorTOFCSISensor::readEepromPage(uint32_t address, uint8_t* out) {
    if (out == nullptr) return VeltorSystemError;
    // The request word holds the page address in the upper 16 bits and the page size in the lower
    // 16. Address bits above 16 are shifted out.
    const uint32_t request = (address << 16) | kEepromPageBytes;
    const uint8_t bytes[4] = {static_cast<uint8_t>(request >> 24), static_cast<uint8_t>(request >> 16),
                              static_cast<uint8_t>(request >> 8), static_cast<uint8_t>(request)};
    // The request and the page read belong together: no other transfer between them.
    std::lock_guard<std::mutex> lock(i2cMutex);
    if (i2c::writeRegister(*sys, i2cFd, chipAddress, kEepromPageRequestReg, bytes, 4) != 0) return VeltorSystemError;
    // The data register is read only after a fixed wait of kEepromPageWaitMs.
    sys->sleepMs(kEepromPageWaitMs);
    return i2cTransferRead(kEepromPageDataReg, out, kEepromPageBytes) == 0 ? 0 : VeltorSystemError;
}

// Reads the page at the low address and, if bytes 4-7 are not "CALI", the page at the high
// address. eepromHigh records which one matched. The block size is little-endian in bytes 0-1 and
// must lie between one page and kEepromBytes. The remaining pages fill the following page slots.
int VeltorTOFCSISensor::readCalibration(const uint8_t** data, uint32_t* size, std::string* cameraId) {
    if (eeprom.size() < kEepromBytes) return VeltorSystemError;
    uint8_t* buffer = eeprom.data();
    auto hasTag = [buffer] { return std::memcmp(buffer + 4, "CALI", 4) == 0; };
    uint32_t base = kEepromCaliLow;
    if (readEepromPage(kEepromCaliLow, buffer) != 0) return VeltorSystemError;
    if (hasTag()) {
        eepromHigh = false;
    } else {
        if (readEepromPage(kEepromCaliHigh, buffer) != 0 || !hasTag()) return VeltorSystemError;
        base = kEepromCaliHigh;
        eepromHigh = true;
    }
    const uint32_t blockSize = uint32_t{buffer[0]} | (uint32_t{buffer[1]} << 8);
    if (blockSize < kEepromPageBytes || blockSize > kEepromBytes) return VeltorSystemError;
    // Rounded up; e.g. 300 bytes with 64-byte pages gives 5 pages, of which page 0 is already
    // read.
    const uint32_t pages = (blockSize + kEepromPageBytes - 1) / kEepromPageBytes;
    for (uint32_t k = 1; k < pages; ++k)
        if (readEepromPage(base + kEepromPageBytes * k, buffer + kEepromPageBytes * k) != 0) return VeltorSystemError;
    if (cameraId != nullptr) {
        // The camera id is up to 23 characters from offset 29, stopping early at a zero byte.
        const char* id = reinterpret_cast<const char*>(buffer + 29);
        cameraId->assign(id, strnlen(id, 23));
    }
    // Points into eeprom, so it stays valid only until close() or the next call.
    if (data != nullptr) *data = buffer;
    if (size != nullptr) *size = blockSize;
    return 0;
}

}  // namespace Veltor
