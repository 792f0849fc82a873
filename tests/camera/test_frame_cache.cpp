// Frame hand-off between the capture thread and the application: stale
// frames, wake-ups in both directions, frames kept available while the
// sensor blocks, and a failing sensor that must not spin.
#include <gtest/gtest.h>
#include <time.h>

#include <chrono>
#include <future>
#include <set>
#include <string>
#include <thread>

#include "camera_fixture.h"

using namespace Veltor;
using namespace Veltor::testing;

using FrameHandOff = CameraFixture;
using Hold = VeltorTOFCamera::FrameHold;

namespace {

// Waits until cond() holds, yielding between looks; false after kLongWait.
template <typename Cond>
bool eventually(Cond cond) {
    const auto deadline = std::chrono::steady_clock::now() + kLongWait;
    while (!cond()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::yield();
    }
    return true;
}

double processCpuSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

size_t countOf(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

}  // namespace

// A frame held across two restarts keeps its own memory until it comes back:
// the new pools' frames never take its address, and releasing it is refused
// without touching a frame the application holds now.
TEST_F(FrameHandOff, AStaleFrameIsRefusedAndNeverAliasesANewOne) {
    make();
    ASSERT_EQ(camera->start(DEPTH), 0);
    script->push({{}, 1, 0, 0});
    VeltorFrameBuffer* stale = camera->requestFrame(kLongWaitMs);
    ASSERT_NE(stale, nullptr);
    for (int k = 0; k < 2; ++k) {
        ASSERT_EQ(camera->stop(), 0);
        ASSERT_EQ(camera->start(DEPTH), 0);
    }
    script->pushRepeated(3, 10);
    std::set<VeltorFrameBuffer*> held;
    for (int k = 0; k < 3; ++k) {
        VeltorFrameBuffer* frame = camera->requestFrame(kLongWaitMs);
        ASSERT_NE(frame, nullptr);
        held.insert(frame);
    }
    ASSERT_EQ(held.size(), 3u);
    EXPECT_EQ(held.count(stale), 0u);
    EXPECT_EQ(camera->frameHold(stale), Hold::Replaced);
    EXPECT_EQ(timestampOf(stale), 1u);  // untouched by the new streams

    EXPECT_EQ(camera->releaseFrame(stale), -1);
    EXPECT_EQ(camera->frameHold(stale), Hold::None);
    EXPECT_EQ(camera->releaseFrame(stale), -1);
    for (VeltorFrameBuffer* frame : held) {
        EXPECT_EQ(camera->frameHold(frame), Hold::Current);
        EXPECT_EQ(camera->releaseFrame(frame), 0);
    }
}

// The application holds two frames and the third is ready; the sensor then
// blocks. The ready frame must stay deliverable: the capture thread claims a
// slot only once it has a frame to put there.
TEST_F(FrameHandOff, AReadyFrameStaysAvailableWhileTheSensorBlocks) {
    SensorScriptConfig config;
    config.idleWait = std::chrono::milliseconds(20000);
    make(config);
    ASSERT_EQ(camera->start(DEPTH), 0);
    script->pushRepeated(3, 1);
    VeltorFrameBuffer* first = camera->requestFrame(kLongWaitMs);
    VeltorFrameBuffer* second = camera->requestFrame(kLongWaitMs);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    // All three captured, and the capture thread waits in the sensor.
    ASSERT_TRUE(script->waitServed(3, kLongWait));
    ASSERT_TRUE(script->waitCapturesWaiting(1, kLongWait));
    VeltorFrameBuffer* third = camera->requestFrame(0);
    ASSERT_NE(third, nullptr);
    EXPECT_EQ(timestampOf(third), 3u);
    EXPECT_EQ(camera->stop(), 0);
}

// With every frame held the capture thread sleeps without polling; a
// release must wake it.
TEST_F(FrameHandOff, ReleasingAFrameWakesThePausedCapture) {
    make();
    ASSERT_EQ(camera->start(DEPTH), 0);
    script->pushRepeated(3, 1);
    std::vector<VeltorFrameBuffer*> held;
    for (int k = 0; k < 3; ++k) {
        held.push_back(camera->requestFrame(kLongWaitMs));
        ASSERT_NE(held.back(), nullptr);
    }
    ASSERT_TRUE(eventually([&] { return camera->getFrameWaits().captureWaiting; }));
    script->push({{}, 4, 0, 0});
    EXPECT_EQ(script->served(), 3u);  // paused: the sensor is not read

    ASSERT_EQ(camera->releaseFrame(held[0]), 0);
    VeltorFrameBuffer* resumed = camera->requestFrame(kLongWaitMs);
    ASSERT_NE(resumed, nullptr);
    EXPECT_EQ(timestampOf(resumed), 4u);
}

// A request waiting without limit is woken by the frame that becomes ready.
TEST_F(FrameHandOff, AReadyFrameWakesAWaitingRequest) {
    make();
    ASSERT_EQ(camera->start(DEPTH), 0);
    auto waiter = std::async(std::launch::async, [&] { return camera->requestFrame(-1); });
    ASSERT_TRUE(eventually([&] { return camera->getFrameWaits().requests == 1; }));
    script->push({{}, 77, 0, 0});
    const bool woken = waiter.wait_for(kLongWait) == std::future_status::ready;
    if (!woken) camera->stop();  // ends the wait, so the test can finish
    ASSERT_TRUE(woken);
    VeltorFrameBuffer* frame = waiter.get();
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(timestampOf(frame), 77u);
}

// A sensor that fails at once: the capture loop backs off instead of
// spinning, so the process stays nearly idle.
TEST_F(FrameHandOff, AFailingSensorCostsLittleCpu) {
    SensorScriptConfig config;
    config.idleWait = std::chrono::milliseconds(0);
    make(config);
    ASSERT_EQ(camera->start(DEPTH), 0);
    const size_t readsBefore = script->reads();
    const double cpuBefore = processCpuSeconds();
    const auto wallBefore = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(1));  // the measuring window
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wallBefore).count();
    const double cpu = processCpuSeconds() - cpuBefore;
    const size_t reads = script->reads() - readsBefore;
    EXPECT_EQ(camera->stop(), 0);
    // Retrying about once a frame period costs under a percent of a core and
    // some 30 reads a second; retrying at once costs a good part of a core
    // and reads the sensor many thousand times.
    EXPECT_LT(cpu / wall, 0.05) << cpu << " s of CPU in " << wall << " s";
    EXPECT_LT(double(reads) / wall, 200.0) << reads << " reads in " << wall << " s";
}

// One line on standard error per run of failures, with the last code; a
// captured frame ends the run.
TEST_F(FrameHandOff, ARunOfFailuresIsReportedOnce) {
    make();
    for (int k = 0; k < 20; ++k) script->push({{}, 0, VeltorSystemError, 0});
    script->push({{}, 1, 0, 0});
    for (int k = 0; k < 20; ++k) script->push({{}, 0, 7, 0});
    ::testing::internal::CaptureStderr();
    ASSERT_EQ(camera->start(DEPTH), 0);
    const bool served = script->waitServed(41, kLongWait);
    EXPECT_EQ(camera->stop(), 0);
    const std::string err = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(served);
    EXPECT_EQ(countOf(err, "Frame capture failed"), 2u) << err;
    EXPECT_EQ(countOf(err, "Frame capture failed 16 times in a row (last code -2)"), 1u) << err;
    EXPECT_EQ(countOf(err, "Frame capture failed 16 times in a row (last code 7)"), 1u) << err;
    VeltorFrameBuffer* frame = camera->requestFrame(0);
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(timestampOf(frame), 1u);
}

// stop ends a capture blocked in the sensor instead of waiting out the
// sensor's time-out.
TEST_F(FrameHandOff, StopInterruptsABlockedCapture) {
    SensorScriptConfig config;
    config.idleWait = std::chrono::milliseconds(30000);
    make(config);
    ASSERT_EQ(camera->start(DEPTH), 0);
    ASSERT_TRUE(script->waitCapturesWaiting(1, kLongWait));
    const auto before = std::chrono::steady_clock::now();
    EXPECT_EQ(camera->stop(), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(3));
}
