// Hostile answers from the kernel, on each board kind: every ioctl failing at
// its step, short and oversized buffers, absurd buffer indices, formats that
// do not stick, refused mappings, partial buffer grants, odd media graphs.
// Whatever the answer, a full open / start / capture / stop / close cycle
// ends without a crash, a hang or a write outside the staging buffer, and
// leaves no descriptor open and no buffer mapped. Run it in the ASan tree
// to catch out-of-bounds reads as well.
#include <gtest/gtest.h>
#include <linux/i2c-dev.h>
#include <linux/i2c.h>
#include <linux/media.h>
#include <linux/v4l2-subdev.h>
#include <linux/videodev2.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "FakeKernel.h"
#include "VeltorTOFCSISensor.h"

using namespace Veltor;
using namespace Veltor::testing;

namespace {

constexpr unsigned long kPoll = 0;  // the fake's request number for poll()

// One hostile case. setup spoils the fake before any frame is queued, frame builds each queued
// sub-frame, and afterOpen acts on the sensor between a successful open and start. The row counts
// as exercised only if its request is met on at least one board.
struct Hostile {
    std::string what;
    unsigned long request;  // a request that must be reached on some board (kPoll: none / poll)
    std::function<void(FakeKernel&)> setup;
    std::function<FakeFrame(FakeKernel&, int)> frame;  // null: well-formed frames
    std::function<void(VeltorTOFCSISensor&)> afterOpen = nullptr;
};

// Every sample of sub-frame i holds i, sized to the fake's current width and height and encoded by
// the fake in its board's layout. Time stamps are 100 s plus i ms, so consecutive frames are 1 ms
// apart and stay inside the gap rule.
FakeFrame goodFrame(FakeKernel& fake, int i) {
    FakeFrame f;
    f.bytes = fake.encode(std::vector<uint16_t>(size_t{fake.width} * fake.height, static_cast<uint16_t>(i)), fake.width,
                          fake.height);
    f.sec = 100;
    f.usec = 1000 * i;
    return f;
}

// The lambda captures request, err and after by value, so each row keeps its own copy after this
// returns. after is the number of calls that pass before the failure (see the page count in
// test_csi_sensor.cpp), and a non-zero after is appended to the label, e.g. "QBUF fails after 3".
Hostile failing(unsigned long request, const char* name, int err = EIO, int after = 0) {
    return {std::string(name) + " fails" + (after ? " after " + std::to_string(after) : ""), request,
            [=](FakeKernel& k) { k.fail(request, err, after); }, nullptr};
}

// Each queued sub-frame is a good frame passed through spoil with its index. The row needs no
// setup and counts as reached once any DQBUF is made.
Hostile framed(const std::string& what, std::function<void(FakeFrame&, int)> spoil) {
    return {what, VIDIOC_DQBUF, nullptr, [spoil](FakeKernel& k, int i) {
                FakeFrame f = goodFrame(k, i);
                spoil(f, i);
                return f;
            }};
}

std::vector<Hostile> hostileTable() {
    std::vector<Hostile> t = {
        failing(VIDIOC_QUERYCAP, "QUERYCAP"),
        failing(VIDIOC_QUERYCAP, "QUERYCAP interrupted", EINTR),
        {"QUERYCAP interrupted twice, then answers", VIDIOC_QUERYCAP,
         [](FakeKernel& k) { k.fail(VIDIOC_QUERYCAP, EINTR, 0, 2); }, nullptr},
        failing(VIDIOC_S_INPUT, "S_INPUT"),
        failing(VIDIOC_G_FMT, "G_FMT"),
        failing(VIDIOC_G_FMT, "G_FMT at start", EIO, 1),
        failing(VIDIOC_SUBDEV_G_FMT, "SUBDEV_G_FMT"),
        failing(VIDIOC_SUBDEV_G_FMT, "SUBDEV_G_FMT at start", EIO, 1),
        failing(VIDIOC_TRY_FMT, "TRY_FMT"),
        failing(VIDIOC_S_FMT, "S_FMT"),
        failing(VIDIOC_SUBDEV_S_FMT, "SUBDEV_S_FMT"),
        failing(VIDIOC_REQBUFS, "REQBUFS"),
        failing(VIDIOC_QUERYBUF, "QUERYBUF"),
        failing(VIDIOC_QUERYBUF, "QUERYBUF", EIO, 5),
        failing(VIDIOC_QBUF, "QBUF", EIO, 3),
        failing(VIDIOC_QBUF, "QBUF when handing a buffer back", EIO, 8),
        failing(VIDIOC_STREAMON, "STREAMON"),
        failing(VIDIOC_DQBUF, "DQBUF"),
        failing(VIDIOC_DQBUF, "DQBUF", EAGAIN),
        failing(VIDIOC_DQBUF, "DQBUF mid-capture", EIO, 2),
        failing(VIDIOC_STREAMOFF, "STREAMOFF"),
        failing(VIDIOC_S_CTRL, "S_CTRL"),
        failing(MEDIA_IOC_ENUM_ENTITIES, "ENUM_ENTITIES"),
        failing(MEDIA_IOC_ENUM_ENTITIES, "ENUM_ENTITIES", EIO, 3),
        failing(MEDIA_IOC_SETUP_LINK, "SETUP_LINK"),
        failing(MEDIA_IOC_SETUP_LINK, "SETUP_LINK", EIO, 2),
        failing(I2C_FUNCS, "I2C_FUNCS"),
        failing(kPoll, "poll"),
        failing(kPoll, "poll interrupted", EINTR),
        {"adapter without plain I2C", I2C_FUNCS, [](FakeKernel& k) { k.i2cFuncs = I2C_FUNC_SMBUS_EMUL; }, nullptr},
        {"no streaming capability", VIDIOC_QUERYCAP,
         [](FakeKernel& k) { k.caps &= ~static_cast<uint32_t>(V4L2_CAP_STREAMING); }, nullptr},
        {"no capture capability", VIDIOC_QUERYCAP, [](FakeKernel& k) { k.caps = V4L2_CAP_STREAMING; }, nullptr},
        {"video node is not a character device", VIDIOC_QUERYCAP, [](FakeKernel& k) { k.videoIsCharDevice = false; },
         nullptr},
        {"no buffers granted", VIDIOC_REQBUFS, [](FakeKernel& k) { k.grantBuffers = 0; }, nullptr},
        {"one buffer granted", VIDIOC_REQBUFS, [](FakeKernel& k) { k.grantBuffers = 1; }, nullptr},
        {"seven buffers granted", VIDIOC_REQBUFS, [](FakeKernel& k) { k.grantBuffers = 7; }, nullptr},
        {"buffer length 0", VIDIOC_QUERYBUF, [](FakeKernel& k) { k.reportedLength = 0; }, nullptr},
        {"buffer longer than the driver can map", VIDIOC_QUERYBUF, [](FakeKernel& k) { k.reportedLength = 1 << 30; },
         nullptr},
        {"buffer length shorter than a frame", VIDIOC_QUERYBUF, [](FakeKernel& k) { k.reportedLength = 1000; },
         nullptr},
        {"format does not stick", VIDIOC_S_FMT, [](FakeKernel& k) { k.formatSticks = false; }, nullptr,
         [](VeltorTOFCSISensor& s) { s.setControl(FMT_WIDTH, 320); }},
        {"zero-sized format", VIDIOC_REQBUFS,
         [](FakeKernel& k) {
             // With the size zeroed before frames are queued, goodFrame builds empty sub-frames.
             k.width = 0;
             k.height = 0;
         },
         nullptr},
        {"media graph without the sensor", MEDIA_IOC_ENUM_ENTITIES,
         [](FakeKernel& k) {
             if (!k.entities.empty()) k.entities.pop_back();
         },
         nullptr},
        {"entity names filling all 32 bytes", MEDIA_IOC_ENUM_ENTITIES,
         [](FakeKernel& k) {
             // Forty extra characters push every name past the 32-byte name field of
             // media_entity_desc, so a name arrives with no room for a terminator.
             for (FakeEntity& e : k.entities) e.name = e.name + std::string(40, 'x');
         },
         nullptr},
        {"sensor entity without a bus", MEDIA_IOC_ENUM_ENTITIES,
         [](FakeKernel& k) {
             // The last entity keeps the sensor's name but loses the "bus-address" suffix, like
             // the "3-000c" used in test_csi_sensor.cpp, from which a bus would be read.
             if (!k.entities.empty()) k.entities.back().name = "veltor-quantix";
         },
         nullptr},
        {"Jetson name without a bus", VIDIOC_S_INPUT, [](FakeKernel& k) { k.setVideoName("veltor"); }, nullptr},
        {"Jetson name of 4 KiB", VIDIOC_S_INPUT,
         [](FakeKernel& k) { k.setVideoName("vi-output, veltor-quantix " + std::string(4096, '7')); }, nullptr},
        framed("short buffer", [](FakeFrame& f, int) { f.bytes.resize(f.bytes.size() / 3); }),
        framed("bytes used 0", [](FakeFrame& f, int) { f.bytesused = 0; }),
        framed("bytes used 1", [](FakeFrame& f, int) { f.bytesused = 1; }),
        framed("bytes used beyond the buffer", [](FakeFrame& f, int) { f.bytesused = 0xFFFFFFFF; }),
        framed("buffer index 8", [](FakeFrame& f, int) { f.index = 8; }),
        framed("buffer index 0xFFFFFFFF", [](FakeFrame& f, int) { f.index = 0xFFFFFFFF; }),
        framed("every other index absurd", [](FakeFrame& f, int i) { f.index = i % 2 ? 4096 : -1; }),
        framed("time running backwards", [](FakeFrame& f, int i) { f.usec = 900000 - 7000 * i; }),
        framed("every sub-frame late", [](FakeFrame& f, int i) { f.sec = i; }),
        framed("timestamps at the limits",
               [](FakeFrame& f, int i) {
                   // Odd sub-frames jump to a huge second count and even ones fall back to zero.
                   // Each gap between neighbours is therefore enormous, forwards and backwards in
                   // turn.
                   f.sec = i % 2 ? INT64_MAX / 4 : 0;
                   f.usec = i % 2 ? 999999 : 0;
               }),
    };
    // Returned by value; each caller gets fresh std::function objects.
    return t;
}

}  // namespace

// Every row runs on four boards, each time with a fresh fake, so failure counters and spoiled
// state never carry from one pass into the next.
TEST(CsiHostile, EveryHostileAnswerEndsCleanly) {
    const PlatformKind boards[] = {PLATFORM_RASPBERRY_PI, PLATFORM_RASPBERRY_PI_5, PLATFORM_JETSON, PLATFORM_ROCKCHIP};
    // The only return codes allowed from setControl, getFrame and stop under any hostile answer.
    const std::set<int> allowed = {0, -1, -2, 1, 2, 4};
    std::map<std::string, int> reached;  // rows whose request was met on some board
    for (const Hostile& row : hostileTable()) {
        for (PlatformKind board : boards) {
            SCOPED_TRACE(row.what + " on board " + std::to_string(board));
            auto fake = std::make_shared<FakeKernel>(board);
            // Setup runs before frames are queued, so goodFrame sees any size it changed; with the
            // zero-sized row, for example, every frame has 0 bytes.
            if (row.setup) row.setup(*fake);
            // Twenty-four frames cover the four grabs of four sub-frames (16) with some to spare.
            for (int i = 0; i < 24; ++i) fake->pushFrame(row.frame ? row.frame(*fake, i) : goodFrame(*fake, i));

            VeltorTOFCSISensor sensor(board, "/dev/video0", fake);
            sensor.setSubFrameCount(4);
            CameraInfo info;
            ::testing::internal::CaptureStderr();  // diagnostics are expected here
            const int opened = sensor.open(info);
            EXPECT_TRUE(opened == 0 || opened == -2) << opened;
            // This is called even when open failed. It must still return an allowed code rather
            // than act on descriptors that were never opened.
            EXPECT_TRUE(allowed.count(sensor.setControl(EXPOSURE, 100)));
            // Stays -1 when open failed, so every grab below must then be non-zero.
            int started = -1;
            if (opened == 0 && row.afterOpen) row.afterOpen(sensor);
            if (opened == 0) {
                started = sensor.start();
                EXPECT_TRUE(started == 0 || started == -1 || started == -2) << started;
            }
            // Room for four sub-frames of the size the sensor was opened with.
            const size_t room = size_t{info.width} * info.height * 2 * 4;
            // There are 256 guard bytes of 0xA5 past the room. If open left the size at zero, room
            // is 0 and all of staging serves as guard.
            std::vector<uint8_t> staging(room + 256, 0xA5);
            for (int grab = 0; grab < 4; ++grab) {
                uint64_t ts = 0;
                // Only room is passed, never staging.size(), so a write into the guard bytes shows
                // up as an overrun.
                const int r = sensor.getFrame(staging.data(), room, &ts);
                EXPECT_TRUE(allowed.count(r)) << r;
                if (started != 0) {
                    EXPECT_NE(r, 0) << "no capture without streaming";
                }
            }
            // The guard check runs once, after all four grabs, so an overrun in any of them fails
            // here.
            for (size_t i = room; i < staging.size(); ++i) ASSERT_EQ(staging[i], 0xA5) << "wrote past the room";
            const int stopped = sensor.stop();
            EXPECT_TRUE(allowed.count(stopped)) << stopped;
            // close must return 0 whatever happened before, including after a failed open.
            EXPECT_EQ(sensor.close(), 0);
            ::testing::internal::GetCapturedStderr();

            // The descriptor and mapping checks run after close, so anything still open or mapped
            // at this point was leaked.
            EXPECT_EQ(fake->openCount(), 0u) << "descriptors left open";
            EXPECT_EQ(fake->mappedCount(), 0u) << "buffers left mapped";
            EXPECT_TRUE(fake->badCloses.empty()) << "closed a descriptor that was not open";
            // The row counts as reached when its request was made on this board: for kPoll rows,
            // when a poll time-out was recorded; otherwise, when callCount is non-zero.
            if (row.request == kPoll ? !fake->pollTimeouts.empty() : fake->callCount(row.request) > 0)
                ++reached[row.what];
        }
    }
    // Guards against rows that test nothing, e.g. a failure set on an ioctl that no board's open,
    // start, capture or stop sequence ever issues.
    for (const Hostile& row : hostileTable()) EXPECT_GT(reached[row.what], 0) << row.what << " never reached";
}

// Controls and register reads from another thread while the stream runs
// into failures: nothing is shared without its lock (the TSan tree runs it).
TEST(CsiHostile, ControlsWhileCapturesFail) {
    // Looping frames keep the stream fed for all 40 grabs. The failure passes the first 10 DQBUF
    // calls and then fails 20, so grabs both succeed and fail while the control thread runs.
    auto fake = std::make_shared<FakeKernel>(PLATFORM_RASPBERRY_PI);
    fake->loopFrames = true;
    for (int i = 0; i < 4; ++i) fake->pushFrame(goodFrame(*fake, i));
    fake->fail(VIDIOC_DQBUF, EIO, 10, 20);
    VeltorTOFCSISensor sensor(PLATFORM_RASPBERRY_PI, "/dev/video0", fake);
    sensor.setSubFrameCount(4);
    CameraInfo info;
    ASSERT_EQ(sensor.open(info), 0);
    ASSERT_EQ(sensor.start(), 0);
    std::atomic<bool> done{false};
    // Control, control read-back and register traffic run without pause against the grabs of the
    // main thread.
    std::thread controls([&] {
        int v = 0;
        uint32_t reg = 0;
        while (!done.load()) {
            sensor.setControl(FRAME_RATE, 20);
            sensor.getControl(RANGE, &v);
            sensor.readReg(0x0402, &reg);
        }
    });
    // Exactly four sub-frames of the opened size, with no guard bytes.
    std::vector<uint8_t> staging(size_t{info.width} * info.height * 2 * 4);
    int ok = 0, failed = 0;
    for (int grab = 0; grab < 40; ++grab) {
        uint64_t ts = 0;
        (sensor.getFrame(staging.data(), staging.size(), &ts) == 0 ? ok : failed)++;
    }
    // The control thread is joined before stop and close, so it never calls into a stopped or
    // closed sensor.
    done = true;
    controls.join();
    // Both counts must be non-zero: failures did occur mid-stream, and capture recovered after
    // them.
    EXPECT_GT(ok, 0);
    EXPECT_GT(failed, 0);
    EXPECT_EQ(sensor.stop(), 0);
    EXPECT_EQ(sensor.close(), 0);
    EXPECT_EQ(fake->openCount(), 0u);
}
