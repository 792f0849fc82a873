// Fuzzed kernel answers for the CSI back-end: the input picks the board, the
// sensor's format, the capture length, the sample conversion, one failing
// ioctl, and for every delivered buffer its bytes used, index, time and
// length. A full open / start / capture / stop / close cycle must never
// write outside the staging buffer and must leave nothing open or mapped.
//
// Input: 6 header bytes (board and layout, width, height, sub-frames, fault
// selector, fault delay), then 6 bytes per buffer (bytes used in 1/64ths of
// the buffer with 255 meaning "more than the buffer", index with 255 meaning
// "the real one", seconds step, microseconds step in 256 us, sample value,
// kept length in 1/255ths).
#include <linux/i2c-dev.h>
#include <linux/media.h>
#include <linux/v4l2-subdev.h>
#include <linux/videodev2.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "FakeKernel.h"
#include "VeltorTOFCSISensor.h"

using namespace Veltor;
using namespace Veltor::testing;

namespace {

void check(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "fuzz_csi_capture: %s\n", what);
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 6) return 0;
    static const PlatformKind boards[] = {PLATFORM_RASPBERRY_PI, PLATFORM_RASPBERRY_PI_5, PLATFORM_JETSON,
                                          PLATFORM_ROCKCHIP,     PLATFORM_JETSON_NANO,    PLATFORM_JETSON_ORIN};
    static const unsigned long requests[] = {
        0,
        VIDIOC_QUERYCAP,
        VIDIOC_S_INPUT,
        VIDIOC_G_FMT,
        VIDIOC_SUBDEV_G_FMT,
        VIDIOC_TRY_FMT,
        VIDIOC_S_FMT,
        VIDIOC_SUBDEV_S_FMT,
        VIDIOC_REQBUFS,
        VIDIOC_QUERYBUF,
        VIDIOC_QBUF,
        VIDIOC_STREAMON,
        VIDIOC_DQBUF,
        VIDIOC_STREAMOFF,
        MEDIA_IOC_ENUM_ENTITIES,
        MEDIA_IOC_SETUP_LINK,
        I2C_FUNCS,
    };
    const PlatformKind board = boards[(data[0] & 0x0F) % 6];
    const uint32_t width = 16 + data[1] % 200;
    const uint32_t height = 1 + data[2] % 24;
    const uint32_t subFrames = data[3] % 6;
    const size_t faultIndex = data[4] % (sizeof requests / sizeof requests[0]);
    const int faultAfter = data[5] % 12;

    auto fake = std::make_shared<FakeKernel>(board, width, height);
    if (faultIndex != 0) fake->fail(requests[faultIndex], (data[5] & 0x80) ? EINTR : EIO, faultAfter);
    const size_t bufferBytes = fake->bufferBytes();
    int64_t sec = 10, usec = 0;
    for (size_t at = 6; at + 6 <= size && at < 6 + 6 * 48; at += 6) {
        const uint8_t* b = data + at;
        FakeFrame f;
        std::vector<uint16_t> samples(size_t{width} * height, static_cast<uint16_t>(b[4] * 16));
        f.bytes = fake->encode(samples, width, height);
        f.bytes.resize(f.bytes.size() * b[5] / 255);
        f.bytesused = b[0] == 255 ? int64_t{1} << 31 : static_cast<int64_t>(bufferBytes * b[0] / 64);
        f.index = b[1] == 255 ? -1 : b[1];
        sec += b[2] % 3;
        usec = (usec + 256 * int64_t{b[3]}) % 1000000;
        f.sec = sec;
        f.usec = usec;
        fake->pushFrame(f);
    }

    VeltorTOFCSISensor sensor(board, "/dev/video0", fake);
    sensor.setSubFrameCount(subFrames);
    if (data[0] & 0x10) sensor.setRawLayout(1 + data[0] % 10, 1, (data[0] & 0x20) ? 2 : 4);
    CameraInfo info;
    const int opened = sensor.open(info);
    check(opened == 0 || opened == -2, "open result");
    if (opened == 0) sensor.start();
    const size_t room = size_t{info.width} * info.height * 2 * subFrames;
    std::vector<uint8_t> staging(room + 64, 0x5A);
    for (int grab = 0; grab < 4; ++grab) {
        uint64_t ts = 0;
        sensor.getFrame(staging.data(), room, &ts);
    }
    for (size_t i = room; i < staging.size(); ++i) check(staging[i] == 0x5A, "wrote past the staging buffer");
    sensor.stop();
    check(sensor.close() == 0, "close result");
    check(fake->openCount() == 0, "descriptor left open");
    check(fake->mappedCount() == 0, "buffer left mapped");
    check(fake->badCloses.empty(), "closed a descriptor that was not open");
    return 0;
}
