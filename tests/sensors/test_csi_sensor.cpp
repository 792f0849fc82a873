// The CSI back-end against the scripted kernel: discovery on every board
// kind, streaming through the camera with the four-phase model, the sound
// capture rules (bounded copies, poll time-out, buffer grants, gap rule,
// restart cap), the add-info byte order for both embedded-data layouts,
// driver controls, descriptors, registers and the module EEPROM.
#include <gtest/gtest.h>
#include <linux/i2c-dev.h>
#include <linux/i2c.h>
#include <linux/videodev2.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "FakeKernel.h"
#include "VeltorBackends.h"
#include "VeltorCameraOptions.h"
#include "VeltorFrame.h"
#include "VeltorTOFCSISensor.h"
#include "VeltorTOFCamera.h"

using namespace Veltor;
using namespace Veltor::testing;

namespace {

// The default size is 240 by 180, which tests compare against as info.width and info.height.
std::shared_ptr<FakeKernel> makeFake(PlatformKind board, uint32_t w = 240, uint32_t h = 180) {
    return std::make_shared<FakeKernel>(board, w, h);
}

// Every sensor is built on the fake's own board, with the fake standing in for the kernel.
std::unique_ptr<VeltorTOFCSISensor> makeSensor(const std::shared_ptr<FakeKernel>& fake) {
    return std::make_unique<VeltorTOFCSISensor>(fake->board, "/dev/video0", fake);
}

// A sub-frame whose samples all hold value, as the board's driver leaves it.
FakeFrame constantFrame(const FakeKernel& fake, uint16_t value, int64_t sec, int64_t usec) {
    // encode lays the samples out as the board's driver would deliver them, so the sensor's copy
    // and conversion paths are exercised on the way back.
    FakeFrame f;
    f.bytes = fake.encode(std::vector<uint16_t>(size_t{fake.width} * fake.height, value), fake.width, fake.height);
    f.sec = sec;
    f.usec = usec;
    return f;
}

// memcpy reads a native-order 16-bit sample at any offset without an unaligned access.
uint16_t sampleAt(const std::vector<uint8_t>& bytes, size_t i) {
    uint16_t v;
    std::memcpy(&v, bytes.data() + 2 * i, 2);
    return v;
}

// Used only for SCOPED_TRACE labels.
const char* boardName(PlatformKind board) {
    switch (board) {
    case PLATFORM_RASPBERRY_PI:
        return "Pi";
    case PLATFORM_RASPBERRY_PI_5:
        return "Pi5";
    case PLATFORM_JETSON:
        return "Jetson";
    case PLATFORM_JETSON_NANO:
        return "JetsonNano";
    case PLATFORM_JETSON_ORIN:
        return "JetsonOrin";
    case PLATFORM_ROCKCHIP:
        return "Rockchip";
    default:
        return "Unknown";
    }
}

}  // namespace

// One row per board: expected open result, bus name and number, buffer type, number of sub-devices
// kept, index of the sensor's sub-device, whether S_INPUT is issued, and the node that receives
// driver controls.
TEST(CsiSensor, OpensOnEveryBoardWithItsBusSubdevicesAndControlNode) {
    const struct {
        PlatformKind board;
        int result;
        const char* busName;
        int bus;
        uint32_t bufType;
        int subdevs;
        int sensorSubdev;
        bool selectsInput;
        const char* controlNode;
    } rows[] = {
        {PLATFORM_RASPBERRY_PI, 0, "10", 10, V4L2_BUF_TYPE_VIDEO_CAPTURE, 1, 0, true, "/dev/v4l-subdev0"},
        {PLATFORM_RASPBERRY_PI_5, 0, "4", 4, V4L2_BUF_TYPE_VIDEO_CAPTURE, 2, 1, true, "/dev/v4l-subdev2"},
        {PLATFORM_ROCKCHIP, 0, "3", 3, V4L2_BUF_TYPE_VIDEO_CAPTURE_MPLANE, 3, 2, false, "/dev/v4l-subdev2"},
        {PLATFORM_JETSON, 0, "30", 30, V4L2_BUF_TYPE_VIDEO_CAPTURE, 0, 0, true, "/dev/video0"},
        {PLATFORM_JETSON_NANO, 0, "30", 30, V4L2_BUF_TYPE_VIDEO_CAPTURE, 0, 0, true, "/dev/video0"},
        {PLATFORM_JETSON_ORIN, 0, "30", 30, V4L2_BUF_TYPE_VIDEO_CAPTURE, 0, 0, true, "/dev/video0"},
        // No way to find the sensor's bus on an unknown board.
        {PLATFORM_UNKNOWN, -2, "", -1, V4L2_BUF_TYPE_VIDEO_CAPTURE, 0, 0, true, nullptr},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(boardName(row.board));
        auto fake = makeFake(row.board);
        auto sensor = makeSensor(fake);
        CameraInfo info;
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(sensor->open(info), row.result);
        const std::string err = ::testing::internal::GetCapturedStderr();
        // S_INPUT is issued exactly once on boards that select an input, and never on Rockchip.
        EXPECT_EQ(fake->sInputCalls, row.selectsInput ? 1 : 0);
        // A failed open must print only this message and close everything it opened.
        if (row.result != 0) {
            EXPECT_EQ(err, "Error: I2C bus name doesn't match any bus present!\n");
            EXPECT_EQ(fake->openCount(), 0u) << "a failed open leaves nothing open";
            continue;
        }
        EXPECT_EQ(err, "");
        EXPECT_STREQ(sensor->getBusName(), row.busName);
        EXPECT_EQ(sensor->getBusNumber(), row.bus);
        EXPECT_EQ(sensor->getBufType(), row.bufType);
        EXPECT_EQ(sensor->getSubdevCount(), row.subdevs);
        EXPECT_EQ(sensor->getSensorSubdev(), row.sensorSubdev);
        // The sensor reports 12-bit samples stored in 2 bytes each, at the fake's 240 by 180 size.
        EXPECT_EQ(info.width, 240u);
        EXPECT_EQ(info.height, 180u);
        EXPECT_EQ(info.bit_width, 12u);
        EXPECT_EQ(info.bpp, 2u);
        int bus = 0;
        // The I2C_BUS_NUM control hands back the bus number found during open.
        EXPECT_EQ(sensor->getControl(I2C_BUS_NUM, &bus), 0);
        EXPECT_EQ(bus, row.bus);

        // Driver controls reach the sensor's sub-device, or the video node
        // where the board has no media graph.
        EXPECT_EQ(sensor->setControl(EXPOSURE, 300), 0);
        int exposure = 0;
        EXPECT_EQ(sensor->getControl(EXPOSURE, &exposure), 0);
        EXPECT_EQ(exposure, 300);
        // Exactly two accesses, one for the set and one for the get, both on the control node. The
        // read-back therefore comes from the driver, not from a cached value.
        ASSERT_EQ(fake->ctrlAccesses.size(), 2u);
        for (const auto& access : fake->ctrlAccesses) {
            EXPECT_EQ(access.node, row.controlNode);
            EXPECT_EQ(access.id, kDriverCtrlExposure);
        }

        // After close no descriptor stays open, and none was closed twice or without being open.
        EXPECT_EQ(sensor->close(), 0);
        EXPECT_EQ(fake->openCount(), 0u);
        EXPECT_TRUE(fake->badCloses.empty());
    }
}

TEST(CsiSensor, Pi5RoutesTheReceiverStraightToTheCaptureNode) {
    auto fake = makeFake(PLATFORM_RASPBERRY_PI_5);
    auto sensor = makeSensor(fake);
    CameraInfo info;
    ASSERT_EQ(sensor->open(info), 0);
    // Entity ids of the fake graph: csi2 1, pisp-fe 2, rp1-cfe-csi2_ch0 3,
    // fe_config 4, fe_image0 5, fe_stats 6.
    const FakeLink want[] = {
        {1, 4, 3, 0, MEDIA_LNK_FL_ENABLED}, {1, 4, 2, 0, 0}, {4, 0, 2, 1, 0}, {2, 2, 5, 0, 0}, {2, 4, 6, 0, 0},
    };
    // The link calls are compared in order, as (source, source pad, sink, sink pad, flags). Only
    // the first, receiver pad 4 to the capture node, is enabled; the four front-end links are
    // disabled.
    ASSERT_EQ(fake->links.size(), 5u);
    for (size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(fake->links[i].source, want[i].source) << i;
        EXPECT_EQ(fake->links[i].sourcePad, want[i].sourcePad) << i;
        EXPECT_EQ(fake->links[i].sink, want[i].sink) << i;
        EXPECT_EQ(fake->links[i].sinkPad, want[i].sinkPad) << i;
        EXPECT_EQ(fake->links[i].flags, want[i].flags) << i;
    }
    ASSERT_EQ(sensor->start(), 0);
    // On this board start sets the Y12P capture pixel format.
    EXPECT_EQ(fake->lastPixelFormat, static_cast<uint32_t>(v4l2_fourcc('Y', '1', '2', 'P')));
    // Every sub-device kept (receiver and sensor) gets the 12-bit bus format.
    EXPECT_EQ(fake->subdevFormatsSet, (std::vector<std::string>{"/dev/v4l-subdev0", "/dev/v4l-subdev2"}));
    EXPECT_EQ(sensor->stop(), 0);
}

// The whole back-end under the camera and the four-phase model on each
// board: constant sub-frames come out as the model's converted samples.
TEST(CsiSensor, FourPhaseCameraStreamsRawFramesOnEveryBoard) {
    const uint16_t values[4] = {100, 300, 0x400, 0x3FF};  // 0x400 is -1024 as 11-bit
    for (PlatformKind board : {PLATFORM_RASPBERRY_PI, PLATFORM_RASPBERRY_PI_5, PLATFORM_JETSON, PLATFORM_JETSON_NANO,
                               PLATFORM_JETSON_ORIN, PLATFORM_ROCKCHIP}) {
        SCOPED_TRACE(boardName(board));
        auto fake = makeFake(board);
        fake->loopFrames = true;
        for (int p = 0; p < 4; ++p) fake->pushFrame(constantFrame(*fake, values[p], 7, 1000 * p));

        VeltorCameraOptions options;
        options.systemRoot = fake->root();
        options.backends = builtInBackends();
        // The camera builds its CSI back-end through this factory. The check confirms the camera
        // passes the fake's board as the platform.
        options.backends.csiSensor = [fake](PlatformKind platform, const char* path) {
            EXPECT_EQ(platform, fake->board);
            return std::make_unique<VeltorTOFCSISensor>(platform, path, fake);
        };
        VeltorTOFCamera camera(options);
        ASSERT_EQ(camera.open(CSI, 0), 0);
        // A 240 by 180 sensor is reported as the HQVGA device type.
        EXPECT_EQ(camera.getCameraInfo().device_type, HQVGA);
        ASSERT_EQ(camera.start(RAW), 0);
        // Nothing is returned until all four phases have come through.
        VeltorFrameBuffer* frame = camera.requestFrame(5000);
        ASSERT_NE(frame, nullptr);
        const auto* raw = static_cast<const int16_t*>(frame->getData(RAW));
        // The model reads each sample as 11-bit signed and scales it by 16: 100 gives 1600, 300
        // gives 4800, 0x400 (-1024) gives -16384, 0x3FF (1023) gives 16368.
        const int16_t want[4] = {1600, 4800, -16384, 16368};
        // 720 rows are four phases of 180. The expected value follows row % 4, so phase p lands on
        // the rows where row % 4 equals p. The 7 by 13 grid spot-checks the frame.
        for (uint32_t row = 0; row < 720; row += 7)
            for (uint32_t x = 0; x < 240; x += 13) ASSERT_EQ(raw[row * 240 + x], want[row % 4]) << row << "," << x;
        FrameFormat format;
        ASSERT_EQ(frame->getFormat(RAW, format), 0);
        // The time stamp is that of the last phase in milliseconds: 7 s and 3000 us give 7 * 1000
        // + 3000 / 1000 = 7003.
        EXPECT_EQ(format.timestamp, 7003u);
        camera.releaseFrame(frame);
        EXPECT_EQ(camera.stop(), 0);
        EXPECT_EQ(camera.close(), 0);
        // A camera close closes and unmaps everything the back-end opened.
        EXPECT_EQ(fake->openCount(), 0u);
        EXPECT_EQ(fake->mappedCount(), 0u);
    }
}

// With no frame queued, poll times out and getFrame reports -2.
TEST(CsiSensor, PollsTwoSecondsAndReportsMinusTwoWhenNoFrameComes) {
    auto fake = makeFake(PLATFORM_RASPBERRY_PI);
    auto sensor = makeSensor(fake);
    CameraInfo info;
    ASSERT_EQ(sensor->open(info), 0);
    ASSERT_EQ(sensor->start(), 0);
    std::vector<uint8_t> out(240 * 180 * 2);
    uint64_t ts = 0;
    EXPECT_EQ(sensor->getFrame(out.data(), out.size(), &ts), -2);
    ASSERT_FALSE(fake->pollTimeouts.empty());
    // The poll() time-out is in milliseconds, so 2000 means two seconds.
    EXPECT_EQ(fake->pollTimeouts.back(), 2000);
    // Dequeuing happens only after poll reports a frame.
    EXPECT_EQ(fake->callCount(VIDIOC_DQBUF), 0) << "no blocking dequeue without a frame";
    EXPECT_EQ(sensor->stop(), 0);
    EXPECT_EQ(sensor->close(), 0);
    EXPECT_EQ(fake->openCount(), 0u);
}

// Start needs eight buffers. With five granted, it fails and hands the buffers back through a
// single zero-count request.
TEST(CsiSensor, FewerThanEightBuffersAreGivenBackAndStartFails) {
    auto fake = makeFake(PLATFORM_JETSON_ORIN);
    fake->grantBuffers = 5;
    auto sensor = makeSensor(fake);
    CameraInfo info;
    ASSERT_EQ(sensor->open(info), 0);
    EXPECT_EQ(sensor->start(), -1);
    EXPECT_EQ(fake->requestedZero, 1);
    EXPECT_EQ(fake->mappedCount(), 0u);
    // The fake's stream and the sensor's own flag must agree that no stream runs after the failed
    // start.
    EXPECT_FALSE(fake->isStreaming());
    EXPECT_FALSE(sensor->isStreaming());
    fake->grantBuffers = 8;
    // The failed start leaves the sensor in a state from which a retry with eight buffers
    // succeeds.
    EXPECT_EQ(sensor->start(), 0) << "a later start can try again";
    EXPECT_EQ(sensor->close(), 0);
    EXPECT_EQ(fake->mappedCount(), 0u);
}

// The device model sizes the sensor's frames before start (FMT_WIDTH,
// FMT_HEIGHT); the size set is what the camera then reads back. Streams
// stop and start again (buffers given back at stop, requested anew).
TEST(CsiSensor, StartSetsTheStoredSizeAndStreamsAgainAfterStop) {
    for (PlatformKind board : {PLATFORM_RASPBERRY_PI, PLATFORM_RASPBERRY_PI_5, PLATFORM_JETSON, PLATFORM_ROCKCHIP}) {
        SCOPED_TRACE(boardName(board));
        auto fake = makeFake(board);
        auto sensor = makeSensor(fake);
        CameraInfo info;
        ASSERT_EQ(sensor->open(info), 0);
        // Only the height is set, so width stays at 240 and start applies 240 by 360.
        EXPECT_EQ(sensor->setControl(FMT_HEIGHT, 360), 0);
        for (int round = 0; round < 2; ++round) {
            ASSERT_EQ(sensor->start(), 0) << round;
            EXPECT_EQ(fake->width, 240u);
            EXPECT_EQ(fake->height, 360u);
            // getCameraInfo reflects the size that start applied, not the 180 rows seen at open.
            EXPECT_EQ(sensor->getCameraInfo().height, 360u);
            EXPECT_EQ(fake->mappedCount(), 8u);
            fake->pushFrame(constantFrame(*fake, 9, round, 0));
            std::vector<uint8_t> out(240 * 360 * 2);
            uint64_t ts = 0;
            EXPECT_EQ(sensor->getFrame(out.data(), out.size(), &ts), 0);
            // On PLATFORM_JETSON the samples stay at the top of 16 bits, so 9 reads as 9 << 4 =
            // 144; on every other board they are right-aligned.
            const unsigned shift = board == PLATFORM_JETSON ? 4 : 0;
            // The last sample of the frame is checked, so the whole 240 by 360 frame was copied.
            EXPECT_EQ(sampleAt(out, 240 * 360 - 1), 9 << shift);
            EXPECT_EQ(sensor->stop(), 0);
            EXPECT_EQ(fake->mappedCount(), 0u);
            EXPECT_FALSE(fake->isStreaming());
        }
        EXPECT_EQ(sensor->close(), 0);
    }
}

// A failing QUERYCAP prints the ioctl name with its errno, 5 for EIO. The video node is then
// closed and its descriptor reset to -1.
TEST(CsiSensor, QueryCapFailurePrintsClosesAndReturnsMinusTwo) {
    auto fake = makeFake(PLATFORM_RASPBERRY_PI);
    fake->fail(VIDIOC_QUERYCAP, EIO);
    auto sensor = makeSensor(fake);
    CameraInfo info;
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(sensor->open(info), -2);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "VIDIOC_QUERYCAP: error - 5\n");
    EXPECT_EQ(fake->openCount(), 0u);
    EXPECT_EQ(sensor->getVideoFd(), -1);
}

// On Jetson the bus is read from the digits after the sensor's name in the video node's name. At
// most seven digits are kept, and a name without the sensor gives an empty bus with no message.
TEST(CsiSensor, JetsonBusNameKeepsAtMostSevenDigits) {
    const struct {
        const char* name;
        const char* busName;
        int result;
        const char* err;
    } rows[] = {
        {"vi-output, veltor-quantix 30-000c", "30", 0, ""},
        {"vi-output, veltor-quantix 123456789-000c", "1234567", -2, "Error: I2C bus out of range!\n"},
        // A leading 0 reads as octal: bus 42798, which does not exist here.
        {"vi-output, veltor-quantix 0123456789012345678901234567890123456789", "0123456", -2,
         "Error: Could not open file `/dev/i2c-42798': No such file or directory\n"},
        {"vi-output, other-sensor 30-000c", "", -2, ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        auto fake = makeFake(PLATFORM_JETSON);
        fake->setVideoName(row.name);
        auto sensor = makeSensor(fake);
        CameraInfo info;
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(sensor->open(info), row.result);
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), row.err);
        EXPECT_STREQ(sensor->getBusName(), row.busName);
        // The length limit is checked on every row, successful or not.
        EXPECT_LE(std::strlen(sensor->getBusName()), 7u);
    }
}

// Five receivers precede the sensor. Only the first three are kept, so the sensor sits at index 3
// of four sub-devices.
TEST(CsiSensor, KeepsAtMostThreeReceiversAndAlwaysTheSensor) {
    auto fake = makeFake(PLATFORM_ROCKCHIP);
    fake->entities.clear();
    for (int i = 0; i < 5; ++i) fake->addSubdevEntity("rockchip-csi2-dphy" + std::to_string(i));
    fake->addSubdevEntity("m00_b_quantix 3-000c");
    auto sensor = makeSensor(fake);
    CameraInfo info;
    ASSERT_EQ(sensor->open(info), 0);
    EXPECT_EQ(sensor->getSubdevCount(), 4);
    EXPECT_EQ(sensor->getSensorSubdev(), 3);
    for (size_t i = 0; i < 4; ++i) EXPECT_GE(sensor->getSubdevFd(i), 0) << i;
    // Driver controls go to the sensor's sub-device, the last one kept.
    EXPECT_EQ(sensor->controlFd(), sensor->getSubdevFd(3));
    int subdevOpens = 0;
    // Counts every sub-device node the fake saw opened. Five receivers and the sensor would make
    // six; four shows the fourth and fifth receivers were skipped.
    for (const std::string& p : fake->opened) subdevOpens += p.find("v4l-subdev") != std::string::npos;
    EXPECT_EQ(subdevOpens, 4) << "receivers beyond the third are not opened";
    EXPECT_EQ(sensor->close(), 0);
    EXPECT_EQ(fake->openCount(), 0u);
}

// A new sensor has every sub-device, video and I2C descriptor at -1, and its close touches none of
// them.
TEST(CsiSensor, SubdeviceDescriptorsStartUnsetAndCloseOnlyWhenOpened) {
    auto fake = makeFake(PLATFORM_RASPBERRY_PI);
    {
        auto sensor = makeSensor(fake);
        for (size_t i = 0; i < kCsiMaxSubdevs; ++i) EXPECT_EQ(sensor->getSubdevFd(i), -1);
        EXPECT_EQ(sensor->getVideoFd(), -1);
        EXPECT_EQ(sensor->getI2cFd(), -1);
        EXPECT_EQ(sensor->close(), 0);
    }
    EXPECT_TRUE(fake->badCloses.empty()) << "nothing opened, nothing closed";

    // The sensor's sub-device node missing: the entity is found, its
    // descriptor stays -1, controls fail instead of reaching descriptor 0.
    auto broken = makeFake(PLATFORM_RASPBERRY_PI);
    // The entity still matches, but its node cannot be opened.
    broken->entities.back().node = "v4l-subdev-missing";
    auto sensor = makeSensor(broken);
    CameraInfo info;
    ASSERT_EQ(sensor->open(info), -2) << "the format cannot be read without the sub-device";
    EXPECT_EQ(sensor->getSubdevFd(0), -1);
    // With the sensor's sub-device descriptor at -1, setControl returns -1 and no control request
    // reaches any node.
    EXPECT_EQ(sensor->setControl(EXPOSURE, 10), -1);
    EXPECT_TRUE(broken->ctrlAccesses.empty());
    EXPECT_EQ(sensor->close(), 0);
    EXPECT_TRUE(broken->badCloses.empty());
    EXPECT_EQ(broken->openCount(), 0u);
}

namespace {

// Opens and starts a sensor for subFrames sub-frames per grab. out holds exactly that many full
// frames, with no guard bytes.
struct Streaming {
    std::shared_ptr<FakeKernel> fake;
    std::unique_ptr<VeltorTOFCSISensor> sensor;
    std::vector<uint8_t> out;

    explicit Streaming(PlatformKind board, uint32_t subFrames, uint32_t w = 240, uint32_t h = 180)
        : fake(makeFake(board, w, h)), sensor(makeSensor(fake)) {
        CameraInfo info;
        EXPECT_EQ(sensor->open(info), 0);
        // The count is set after open and before start.
        sensor->setSubFrameCount(subFrames);
        EXPECT_EQ(sensor->start(), 0);
        out.assign(size_t{w} * h * 2 * subFrames, 0);
    }
    // The grab gets all of out as its room.
    int grab(uint64_t* ts) { return sensor->getFrame(out.data(), out.size(), ts); }
};

}  // namespace

TEST(CsiSensor, SubFramesMoreThanFiveMillisecondsApartRestartTheCapture) {
    // (s', us') of the first buffer, (s, us) of the second; the third comes
    // 1 ms after the second. Restart: the capture is the second and third.
    const struct {
        // The gap is (s1 - s0) * 1000000 + us1 - us0 microseconds, and a restart follows when it
        // exceeds 5000. For example, 4000 and 5000 keep the first buffer, 5001 restarts, 1.999000
        // to 2.004500 (5500) restarts, and 1.999999 to 2.004999 (5000) does not.
        int64_t s0, us0, s1, us1;
        bool restart;
    } rows[] = {
        {5, 100000, 5, 104000, false}, {5, 100000, 5, 105000, false}, {5, 100000, 5, 105001, true},
        {1, 999000, 2, 3000, false},   {1, 999000, 2, 4500, true},    {1, 0, 2, 0, true},
        {1, 998000, 2, 4000, true},    {1, 999999, 2, 4999, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::to_string(row.s0) + "." + std::to_string(row.us0) + " -> " + std::to_string(row.s1) + "." +
                     std::to_string(row.us1));
        Streaming st(PLATFORM_RASPBERRY_PI, 2);
        st.fake->pushFrame(constantFrame(*st.fake, 11, row.s0, row.us0));
        st.fake->pushFrame(constantFrame(*st.fake, 22, row.s1, row.us1));
        // The third frame comes 1 ms after the second, carrying into the seconds whenever the
        // microseconds pass one million.
        const int64_t s2 = row.s1 + (row.us1 + 1000) / 1000000, us2 = (row.us1 + 1000) % 1000000;
        st.fake->pushFrame(constantFrame(*st.fake, 33, s2, us2));
        uint64_t ts = 0;
        ASSERT_EQ(st.grab(&ts), 0);
        // Index of the first sample of the second sub-frame.
        const size_t second = 240 * 180;
        EXPECT_EQ(sampleAt(st.out, 0), row.restart ? 22 : 11);
        EXPECT_EQ(sampleAt(st.out, second), row.restart ? 33 : 22);
        // A restart consumes all three frames. Otherwise the third stays queued.
        EXPECT_EQ(st.fake->framesLeft(), row.restart ? 0u : 1u);
        const int64_t lastS = row.restart ? s2 : row.s1, lastUs = row.restart ? us2 : row.us1;
        // The stamp is the last sub-frame's time in milliseconds: in the 5.105001 row, a restart
        // ends on 5.106001, giving 5 * 1000 + 106001 / 1000 = 5106.
        EXPECT_EQ(ts, static_cast<uint64_t>(lastS * 1000 + lastUs / 1000));
    }
}

// With four sub-frames wanted, 10 ms spacing makes every next frame late, so the capture keeps
// starting over until the restart cap is reached.
TEST(CsiSensor, RestartLoopIsCapped) {
    Streaming st(PLATFORM_RASPBERRY_PI, 4);
    for (int i = 0; i < 40; ++i) st.fake->pushFrame(constantFrame(*st.fake, 5, 3, 10000 * i));  // always late
    uint64_t ts = 0;
    EXPECT_EQ(st.grab(&ts), -2);
    // The first frame and kCsiMaxSubFrameRestarts + 1 later ones are used up before the grab gives
    // up.
    EXPECT_EQ(st.fake->framesLeft(), 40u - 1 - (kCsiMaxSubFrameRestarts + 1));
    // Buffers went back to the driver: a good capture still comes through.
    st.fake->pushFrame(constantFrame(*st.fake, 1, 9, 0));  // still late: starts over once more
    // Four good sub-frames 1 ms apart. The late frame at 9 s before them starts one last capture,
    // and the gap to 10 s restarts it with these four.
    for (int p = 0; p < 4; ++p) st.fake->pushFrame(constantFrame(*st.fake, 40 + p, 10, 1000 * p));
    while (st.fake->framesLeft() > 5) st.grab(&ts);
    EXPECT_EQ(st.grab(&ts), 0);
    // Each sub-frame slot holds its own phase value, 40 + p, in order.
    for (int p = 0; p < 4; ++p) EXPECT_EQ(sampleAt(st.out, size_t{240} * 180 * p), 40 + p);
}

// A count of zero returns 0 at once, resets the time stamp to 0 and leaves the queued frame
// undequeued.
TEST(CsiSensor, SubFrameCountZeroReadsNothing) {
    Streaming st(PLATFORM_RASPBERRY_PI, 1);
    st.sensor->setSubFrameCount(0);
    st.fake->pushFrame(constantFrame(*st.fake, 5, 1, 0));
    uint64_t ts = 99;
    EXPECT_EQ(st.sensor->getFrame(st.out.data(), st.out.size(), &ts), 0);
    EXPECT_EQ(ts, 0u);
    EXPECT_EQ(st.fake->framesLeft(), 1u);
}

// A buffer reporting more bytes than it holds, into a staging buffer with
// less room than a sub-frame: nothing is read or written out of bounds (the
// ASan tree checks the reads; the guard bytes check the writes).
TEST(CsiSensor, CopiesAreBoundedByTheBufferAndTheRoomLeft) {
    for (PlatformKind board : {PLATFORM_RASPBERRY_PI, PLATFORM_RASPBERRY_PI_5, PLATFORM_JETSON, PLATFORM_JETSON_NANO,
                               PLATFORM_JETSON_ORIN, PLATFORM_ROCKCHIP}) {
        SCOPED_TRACE(boardName(board));
        // Two sub-frames per grab, but the room passed below holds only one and a bit.
        Streaming st(board, 2);
        FakeFrame huge = constantFrame(*st.fake, 7, 1, 0);
        // The reported byte count far exceeds both the mapped buffer and the room.
        huge.bytesused = 1 << 30;
        st.fake->pushFrame(huge);
        FakeFrame second = constantFrame(*st.fake, 8, 1, 1000);
        st.fake->pushFrame(second);
        // After the first sub-frame only 1000 bytes of room remain, enough for 500 samples of the
        // second.
        const size_t room = 240 * 180 * 2 + 1000;  // one sub-frame and a bit
        std::vector<uint8_t> staging(room + 64, 0xEE);
        uint64_t ts = 0;
        EXPECT_EQ(st.sensor->getFrame(staging.data(), room, &ts), 0);
        for (size_t i = room; i < staging.size(); ++i) ASSERT_EQ(staging[i], 0xEE) << "wrote past the room at " << i;
        // The Xavier engine's samples stay at the top of 16 bits.
        const unsigned shift = board == PLATFORM_JETSON ? 4 : 0;
        // The first sample still carries 7, so the huge byte count did not corrupt the copy.
        EXPECT_EQ(sampleAt(staging, 0), 7 << shift);
        EXPECT_EQ(sampleAt(staging, 240 * 180), 8 << shift) << "the second sub-frame fills what room is left";
    }
}

// The sensor sends 12-bit samples big-endian at the top of 16 bits, each
// phase image followed by an add-info line whose first 116 samples carry the
// register snapshot. After the CSI path's conversion the processing library
// (byte swapping and shifting off) must decode the modulation frequency of
// every phase for the configured embedded-data layout.
TEST(CsiSensor, AddInfoLinesDecodeForBothEmbeddedDataLayouts) {
    // Each phase has three image rows and one add-info line of 128 samples. Ten phases make a
    // capture of 40 rows.
    constexpr uint32_t W = 128, imageRows = 3, phases = 10, phaseH = imageRows + 1;
    constexpr uint32_t H = phaseH * phases;
    // Register snapshot of phase p: PLL reference 300 (x0.1 MHz), pre-divider
    // 0, feedback divider 20: maximum frequency 300 / 10 / 1 x 20 x 2 = 1200
    // MHz. Frequency selector 2 (divide by 10, 120 MHz) in the first five
    // phases, 1 (divide by 6, 200 MHz) in the last five.
    auto snapshot = [](uint32_t p) {
        std::vector<uint8_t> e(116, 0);
        for (size_t i = 0; i < e.size(); ++i) e[i] = static_cast<uint8_t>(i * 7 + p);  // filler
        e[1] = 0x03;  // PLL/DLL lock bits; pre-divider (bits 13-14) 0
        e[2] = 20;    // feedback divider, bits 16-22
        e[17] = 0;    // sequence work mode 0: a depth sequence
        // The frequency selector sits in bits 4-6 of byte 21: 2 << 4 is 0x20.
        e[21] = static_cast<uint8_t>((p < 5 ? 2 : 1) << 4);
        e[52 + 34] = 300 >> 7;
        e[52 + 35] = static_cast<uint8_t>((300 & 0x7F) << 1);
        return e;
    };
    std::vector<uint16_t> samples(size_t{W} * H);
    for (uint32_t p = 0; p < phases; ++p) {
        const std::vector<uint8_t> e = snapshot(p);
        for (uint32_t y = 0; y < phaseH; ++y)
            for (uint32_t x = 0; x < W; ++x) {
                // A 12-bit pattern that differs by phase, row and column.
                uint16_t v = static_cast<uint16_t>((p * 331 + y * 17 + x * 5) & 0xFFF);
                // Add-info samples: the snapshot byte low, other bits set above it.
                if (y == imageRows && x < 116) v = static_cast<uint16_t>(0xA00 | e[x]);
                samples[(size_t{p} * phaseH + y) * W + x] = v;
            }
    }
    std::vector<uint8_t> wire(samples.size() * 2);
    for (size_t i = 0; i < samples.size(); ++i) {
        // Each sample goes on the wire left-aligned and big-endian: 0xABC becomes 0xABC0, sent as
        // 0xAB, 0xC0.
        const uint16_t top = static_cast<uint16_t>(samples[i] << 4);
        wire[2 * i] = static_cast<uint8_t>(top >> 8);
        wire[2 * i + 1] = static_cast<uint8_t>(top & 0xFF);
    }

    // Reader formulas of the embedded-data record.
    auto maxFrequency = [](const uint8_t* r) {
        const uint32_t ana = uint32_t{r[0]} | (uint32_t{r[1]} << 8) | (uint32_t{r[2]} << 16) | (uint32_t{r[3]} << 24);
        const uint32_t prediv = (ana >> 13) & 0x3, fbdiv = (ana >> 16) & 0x7F;
        const float ref = static_cast<float>(((r[52 + 34] & 0x0F) << 7) | (r[52 + 35] >> 1));
        return static_cast<int>(std::lround(ref / 10.0f / static_cast<float>(prediv + 1) * fbdiv * 2.0f));
    };
    // A non-zero work mode gives 0. Otherwise a selector s other than 3 divides by 2^(s+1) + 2:
    // selector 2 gives 1200 / 10 = 120, selector 1 gives 1200 / 6 = 200. Selector 3 uses the low
    // nibble of byte 21 instead.
    auto modFrequency = [](const uint8_t* r, int F) {
        if ((r[17] & 0x0F) != 0) return 0.0f;
        const unsigned sel = (r[21] >> 4) & 0x7, modFreq = r[21] & 0x0F;
        if (sel != 3) return static_cast<float>(F) / static_cast<float>((1u << (sel + 1)) + 2);
        return modFreq == 0 ? 0.0f : static_cast<float>(F) * 0.25f / static_cast<float>(modFreq);
    };

    for (uint32_t ebdType : {2u, 4u}) {
        SCOPED_TRACE("embedded-data type " + std::to_string(ebdType));
        Streaming st(PLATFORM_RASPBERRY_PI, 1, W, H);
        // Matches the wire built above: ten phases, one add-info line each, and the embedded-data
        // type under test.
        st.sensor->setRawLayout(phases, 1, ebdType);
        FakeFrame f;
        f.bytes = wire;
        f.sec = 1;
        st.fake->pushFrame(f);
        uint64_t ts = 0;
        ASSERT_EQ(st.grab(&ts), 0);
        for (uint32_t p = 0; p < phases; ++p) {
            // Index of the first word of the phase's add-info line.
            const size_t s = (size_t{p} * phaseH + imageRows) * W;  // first word of the add-info line
            uint8_t record[116];
            // Type 2 packs the add-info values one per byte from the line's start. Type 4 leaves
            // one value per sample, read from the sample's low byte.
            if (ebdType == 2) {
                std::memcpy(record, st.out.data() + 2 * s, 116);  // read as a plain record
            } else {
                for (size_t i = 0; i < 116; ++i) record[i] = static_cast<uint8_t>(sampleAt(st.out, s + i) & 0xFF);
            }
            const int F = maxFrequency(record);
            EXPECT_EQ(F, 1200) << "phase " << p;
            EXPECT_FLOAT_EQ(modFrequency(record, F), p < 5 ? 120.0f : 200.0f) << "phase " << p;
            // The decoded record matches the snapshot byte for byte, filler included.
            EXPECT_EQ(0, std::memcmp(record, snapshot(p).data(), 116)) << "phase " << p;
            // Image samples arrive right-aligned in native order.
            for (uint32_t y = 0; y < imageRows; ++y)
                for (uint32_t x = 0; x < W; x += 9) {
                    const size_t i = (size_t{p} * phaseH + y) * W + x;
                    // The image samples around each add-info line come back unchanged as the
                    // 12-bit values built above.
                    ASSERT_EQ(sampleAt(st.out, i), samples[i]) << p << "," << y << "," << x;
                }
        }
    }
}

// A register value travels as four big-endian bytes in one I2C transfer: the 32-bit value written
// is what the fake stores, and a stored value reads back whole.
TEST(CsiSensor, RegistersAreBigEndianOverOneTransfer) {
    auto fake = makeFake(PLATFORM_JETSON);
    auto sensor = makeSensor(fake);
    CameraInfo info;
    ASSERT_EQ(sensor->open(info), 0);
    EXPECT_EQ(sensor->writeReg(0x0633, 0x11223344), 0);
    EXPECT_EQ(fake->registers[0x0633], 0x11223344u);
    fake->registers[0x0402] = 0xA1B2C3D4;
    uint32_t v = 0;
    EXPECT_EQ(sensor->readReg(0x0402, &v), 0);
    EXPECT_EQ(v, 0xA1B2C3D4u);
    // Once the transfer fails, both reads and writes return -2.
    fake->fail(I2C_RDWR, EREMOTEIO);
    EXPECT_EQ(sensor->readReg(0x0402, &v), -2);
    EXPECT_EQ(sensor->writeReg(0x0402, 1), -2);
}

namespace {

// Builds a calibration block at at. The size goes little-endian into bytes 0-1, the tag CALI into
// bytes 4-7, and the id into a 23-byte field at 29, zeroed first so a shorter id ends on a zero
// byte.
void placeBlock(FakeKernel& fake, uint32_t at, uint16_t size, const char* id) {
    for (uint32_t i = 0; i < size; ++i) fake.eeprom[at + i] = static_cast<uint8_t>(i * 13 + 1);
    fake.eeprom[at] = static_cast<uint8_t>(size & 0xFF);
    fake.eeprom[at + 1] = static_cast<uint8_t>(size >> 8);
    std::memcpy(&fake.eeprom[at + 4], "CALI", 4);
    std::memset(&fake.eeprom[at + 29], 0, 23);
    std::memcpy(&fake.eeprom[at + 29], id, std::strlen(id));
}

}  // namespace

TEST(CsiSensor, ReadsTheCalibrationBlockFromTheModuleEeprom) {
    const struct {
        const char* what;
        // 0x0050 is the low location and 0x1850 the high one.
        uint32_t at;  // where the block lies (0: nowhere)
        uint16_t size;
        bool corruptLow;  // the low location holds something else
        int result;
        // Page addresses are expected in the order they are requested.
        std::vector<uint32_t> pages;  // page addresses requested
    } rows[] = {
        {"low", 0x0050, 0x1000, false, 0, {0x0050, 0x0250, 0x0450, 0x0650, 0x0850, 0x0A50, 0x0C50, 0x0E50}},
        {"high", 0x1850, 0x0300, true, 0, {0x0050, 0x1850, 0x1A50}},
        {"size below a page", 0x0050, 300, false, -2, {0x0050}},
        {"size above the buffer", 0x0050, 0x4001, false, -2, {0x0050}},
        {"nowhere", 0, 0, true, -2, {0x0050, 0x1850}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        auto fake = makeFake(PLATFORM_RASPBERRY_PI);
        if (row.at != 0) placeBlock(*fake, row.at, row.size, "VLT-0000123");
        auto sensor = makeSensor(fake);
        CameraInfo info;
        ASSERT_EQ(sensor->open(info), 0);
        const uint8_t* data = nullptr;
        uint32_t size = 0;
        std::string id;
        EXPECT_EQ(sensor->readCalibration(&data, &size, &id), row.result);
        std::vector<uint32_t> pages;
        // Each request carries the page address in its high 16 bits and the length 0x200 in its
        // low 16 bits.
        for (uint32_t r : fake->pageRequests) {
            EXPECT_EQ(r & 0xFFFF, 0x0200u);
            pages.push_back(r >> 16);
        }
        // Pages are read in steps of 0x200 until the size is covered: 0x1000 takes eight, and
        // 0x300 takes two after a failed probe at 0x0050. A size below one page or above the
        // buffer is rejected after the first page, and a missing block costs one probe at each
        // location.
        EXPECT_EQ(pages, row.pages);
        EXPECT_EQ(fake->sleptMs, 100u * row.pages.size()) << "100 ms per page";
        if (row.result != 0) continue;
        EXPECT_EQ(size, row.size);
        EXPECT_EQ(id, "VLT-0000123");
        // True only when the block was found at the high location.
        EXPECT_EQ(sensor->isEepromHigh(), row.at == 0x1850);
        ASSERT_NE(data, nullptr);
        // The returned buffer holds the whole block exactly as the EEPROM stores it.
        EXPECT_EQ(0, std::memcmp(data, &fake->eeprom[row.at], row.size));
    }
}

TEST(CsiSensor, EepromReadFailureFallsThrough) {
    auto fake = makeFake(PLATFORM_RASPBERRY_PI);
    placeBlock(*fake, 0x0050, 0x0800, "X");
    auto sensor = makeSensor(fake);
    CameraInfo info;
    ASSERT_EQ(sensor->open(info), 0);
    fake->fail(I2C_RDWR, EIO, 3);  // page request, page 0, request of page 1 pass; its read fails
    const uint8_t* data = nullptr;
    uint32_t size = 0;
    // A page read failure ends the read with -2, and a null id pointer is accepted.
    EXPECT_EQ(sensor->readCalibration(&data, &size, nullptr), -2);
    sensor->close();
    // After close there is neither a buffer nor a bus to read from, so the read fails again.
    EXPECT_EQ(sensor->readCalibration(&data, &size, nullptr), -2) << "closed: no buffer, no bus";
}

// The built-in factory must produce the CSI sensor class itself, with no fake kernel behind it.
TEST(CsiSensor, IsTheBuiltInCsiBackEnd) {
    const VeltorBackendFactory factory = builtInBackends();
    ASSERT_TRUE(factory.csiSensor);
    std::unique_ptr<VeltorTOFSensor> sensor = factory.csiSensor(PLATFORM_RASPBERRY_PI, "/dev/video0");
    EXPECT_NE(dynamic_cast<VeltorTOFCSISensor*>(sensor.get()), nullptr);
    // On the real system: a node that does not exist fails the open cleanly.
    std::unique_ptr<VeltorTOFSensor> missing = factory.csiSensor(PLATFORM_UNKNOWN, "/dev/veltor-no-such-video");
    CameraInfo info;
    // Without the fake, an open on a node that does not exist returns -2, and close then returns
    // 0.
    EXPECT_EQ(missing->open(info), -2);
    EXPECT_EQ(missing->close(), 0);
}
