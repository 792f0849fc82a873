// Camera handle and frame records behind the Python classes: a record stops
// giving access to its frame once the frame is released, its pool replaced
// by a later start, or its camera destroyed, and a reader holding a record
// never sees freed or refilled frame memory while other threads release,
// restart or request frames.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "ScriptedSensor.h"
#include "camera_handle.h"

namespace Veltor {
namespace binding {
namespace {

using testing::RecordingDeviceConfig;
using testing::ScriptedCapture;
using testing::SensorScript;
using testing::SensorScriptConfig;
using State = FrameRecord::State;

// An 8 x 6 sensor keeps each frame at 48 samples, so each depth image compared below is 48 floats.
constexpr uint32_t kW = 8;
constexpr uint32_t kH = 6;
// Time-out in milliseconds for requestFrame in frameOf; 10000 fits the int16_t range, which ends
// at 32767.
constexpr int16_t kWaitMs = 10000;

// Sample i of a seed is (seed * 977 + 31 * i) mod 4096, always a 12-bit value: for seed 3, sample
// 1 is (2931 + 31) mod 4096 = 2962. As 977 is odd, sample 0 differs between any two seeds below
// 4096, so frames of different seeds never compare equal.
std::vector<uint16_t> samples(uint32_t seed) {
    std::vector<uint16_t> s(kW * kH);
    for (size_t i = 0; i < s.size(); ++i) s[i] = static_cast<uint16_t>((seed * 977 + 31 * i) % 4096);
    return s;
}

// Copies the 16-bit samples in host byte order, two bytes each, so 48 samples make a 96-byte
// capture.
std::vector<uint8_t> captureBytes(uint32_t seed) {
    const std::vector<uint16_t> s = samples(seed);
    std::vector<uint8_t> bytes(s.size() * 2);
    std::memcpy(bytes.data(), s.data(), bytes.size());
    return bytes;
}

// Depth image the recording device makes of captureBytes(seed).
std::vector<float> expectedDepth(uint32_t seed) {
    const std::vector<uint16_t> s = samples(seed);
    // Each sample becomes the float of the same integer value, so comparing with copyDepth output
    // is exact.
    return std::vector<float>(s.begin(), s.end());
}

// Reads kW * kH floats from the DEPTH plane; the tests call it only inside withFrame callbacks,
// which run only while the record is Valid.
std::vector<float> copyDepth(VeltorFrameBuffer& frame) {
    std::vector<float> out(kW * kH);
    std::memcpy(out.data(), frame.getData(DEPTH), out.size() * sizeof(float));
    return out;
}

class CameraHandleTest : public ::testing::Test {
  protected:
    // Hands a fresh script of kW x kH captures back through the reference so the test can push
    // captures. Returns a camera on scripted sensors with the recording device model, already
    // opened on CSI 0 and started for DEPTH. With loop set, the script replays its captures.
    std::unique_ptr<CameraHandle> makeHandle(std::shared_ptr<SensorScript>& script, bool loop = false) {
        SensorScriptConfig config;
        config.width = kW;
        config.height = kH;
        config.loop = loop;
        script = std::make_shared<SensorScript>(config);
        RecordingDeviceConfig recording;
        auto handle = std::make_unique<CameraHandle>(
            std::make_unique<VeltorTOFCamera>(testing::scriptedOptions(script, &recording)));
        // EXPECT rather than ASSERT, since ASSERT cannot be used in a function returning a value;
        // a failure marks the test and the handle is still returned.
        EXPECT_EQ(handle->camera().open(CSI, 0), 0);
        EXPECT_EQ(handle->start(DEPTH), 0);
        return handle;
    }

    // Queues one capture with timestamp seed and result 0, then waits up to kWaitMs for its frame;
    // a null record fails the test here and is passed on for the caller's ASSERT.
    std::shared_ptr<FrameRecord> frameOf(CameraHandle& handle, SensorScript& script, uint32_t seed) {
        script.push(ScriptedCapture{captureBytes(seed), seed, 0, 0});
        auto record = handle.requestFrame(kWaitMs);
        EXPECT_NE(record, nullptr);
        return record;
    }
};

TEST_F(CameraHandleTest, RecordShapeAndContent) {
    std::shared_ptr<SensorScript> script;
    auto handle = makeHandle(script);
    auto record = frameOf(*handle, *script, 3);
    ASSERT_NE(record, nullptr);
    EXPECT_TRUE(record->shape().depth);
    EXPECT_EQ(record->shape().depthFormat.width, kW);
    EXPECT_EQ(record->shape().depthFormat.height, kH);
    EXPECT_EQ(record->shape().depthFormat.timestamp, 3u);
    EXPECT_EQ(record->shape().confidence.type, CONFIDENCE);
    std::vector<float> depth;
    // withFrame returns the state it found and runs the callback only when that state is Valid.
    EXPECT_EQ(record->withFrame([&](VeltorFrameBuffer& f) { depth = copyDepth(f); }), State::Valid);
    EXPECT_EQ(depth, expectedDepth(3));
    EXPECT_EQ(handle->releaseFrame(record.get()), 0);
    handle->stop();
}

TEST_F(CameraHandleTest, ReleaseRestartAndOwnership) {
    std::shared_ptr<SensorScript> script;
    auto handle = makeHandle(script);
    std::shared_ptr<SensorScript> otherScript;
    auto other = makeHandle(otherScript);

    auto released = frameOf(*handle, *script, 1);
    auto held = frameOf(*handle, *script, 2);
    ASSERT_NE(released, nullptr);
    ASSERT_NE(held, nullptr);

    EXPECT_EQ(handle->releaseFrame(nullptr), VeltorUnkownError);
    // A handle other than the one that made the record refuses it, and the refusal leaves the
    // record Valid.
    EXPECT_EQ(other->releaseFrame(held.get()), VeltorUnkownError);
    EXPECT_EQ(held->state(), State::Valid);

    EXPECT_EQ(handle->releaseFrame(released.get()), 0);
    EXPECT_EQ(released->state(), State::Released);
    // A second release of the same record is refused, so a frame cannot be handed back twice.
    EXPECT_EQ(handle->releaseFrame(released.get()), VeltorUnkownError);
    bool ran = false;
    EXPECT_EQ(released->withFrame([&](VeltorFrameBuffer&) { ran = true; }), State::Released);
    EXPECT_FALSE(ran);

    // A failed start keeps the pool, and the held frame with it.
    EXPECT_EQ(handle->start(RAW), VeltorUnkownError);
    EXPECT_EQ(held->state(), State::Valid);

    EXPECT_EQ(handle->stop(), 0);
    EXPECT_EQ(handle->start(RAW), 0);
    // A successful start after stop replaces the pool, and the record still held from the old pool
    // turns Stale.
    EXPECT_EQ(held->state(), State::Stale);
    // A released record stays Released through the restart instead of turning Stale.
    EXPECT_EQ(released->state(), State::Released);
    // A stale record cannot be released through the handle, as its frame belongs to the replaced
    // pool.
    EXPECT_EQ(handle->releaseFrame(held.get()), VeltorUnkownError);

    auto fresh = frameOf(*handle, *script, 4);
    ASSERT_NE(fresh, nullptr);
    EXPECT_FALSE(fresh->shape().depth);
    EXPECT_EQ(fresh->shape().raw.type, RAW);
    EXPECT_EQ(handle->releaseFrame(fresh.get()), 0);
    handle->stop();
    other->stop();
}

// The camera keeps a replaced pool alive for a frame still held; a stale
// record dropped without a release hands the frame back, so the pool can go.
TEST_F(CameraHandleTest, ADroppedStaleRecordHandsItsFrameBack) {
    std::shared_ptr<SensorScript> script;
    auto handle = makeHandle(script);
    auto record = frameOf(*handle, *script, 1);
    ASSERT_NE(record, nullptr);
    VeltorFrameBuffer* frame = nullptr;
    // The pointer is only passed to frameHold below as a key and never read.
    record->withFrame([&](VeltorFrameBuffer& f) { frame = &f; });
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(handle->stop(), 0);
    EXPECT_EQ(handle->start(DEPTH), 0);
    EXPECT_EQ(record->state(), State::Stale);
    // While the stale record lives, the camera reports its frame as held in a replaced pool.
    EXPECT_EQ(handle->camera().frameHold(frame), VeltorTOFCamera::FrameHold::Replaced);
    // Dropping the last reference without releaseFrame must still hand the frame back.
    record.reset();
    EXPECT_EQ(handle->camera().frameHold(frame), VeltorTOFCamera::FrameHold::None);
    handle->stop();
}

TEST_F(CameraHandleTest, DestroyedCameraLeavesRecordsGone) {
    std::shared_ptr<SensorScript> script;
    auto handle = makeHandle(script);
    auto record = frameOf(*handle, *script, 1);
    ASSERT_NE(record, nullptr);
    handle.reset();  // joins the capture thread and frees the pool
    bool ran = false;
    // Once the handle is gone, the record reports CameraGone and the callback does not run.
    EXPECT_EQ(record->withFrame([&](VeltorFrameBuffer&) { ran = true; }), State::CameraGone);
    EXPECT_FALSE(ran);
}

// Reads the record's frame until it stops being valid or the test is done;
// counts copies that differ from the frame's own content.
struct Reader {
    std::shared_ptr<FrameRecord> record;
    std::vector<float> expected;
    // Set once, after the first read attempt, so the main thread releases or restarts only after a
    // read has begun.
    std::promise<void> firstRead;
    std::atomic<bool> done{false};
    std::atomic<int> mismatches{0};

    void run() {
        bool signalled = false;
        while (!done.load()) {
            std::vector<float> copy;
            // Each pass copies the whole frame inside withFrame, so a frame freed or refilled
            // during a copy would show as a mismatch.
            const State s = record->withFrame([&](VeltorFrameBuffer& f) { copy = copyDepth(f); });
            if (s == State::Valid && copy != expected) ++mismatches;
            if (!signalled) {
                firstRead.set_value();
                signalled = true;
            }
            // The reader stops at the first state other than Valid; the test then checks which
            // state that was.
            if (s != State::Valid) break;
        }
        // Sets the promise when the loop never ran, so a waiter on firstRead cannot block forever.
        if (!signalled) firstRead.set_value();
    }
};

TEST_F(CameraHandleTest, ReaderStopsCleanlyWhenAnotherThreadRestarts) {
    std::shared_ptr<SensorScript> script;
    auto handle = makeHandle(script);
    Reader reader;
    reader.record = frameOf(*handle, *script, 7);
    ASSERT_NE(reader.record, nullptr);
    reader.expected = expectedDepth(7);
    std::thread t(&Reader::run, &reader);
    reader.firstRead.get_future().wait();
    // Seeds 8 to 11 give the capture thread captures to deliver while the restart runs.
    for (uint32_t seed = 8; seed < 12; ++seed) script->push(ScriptedCapture{captureBytes(seed), seed, 0, 0});
    EXPECT_EQ(handle->stop(), 0);
    EXPECT_EQ(handle->start(DEPTH), 0);  // frees the pool the reader is reading
    reader.done = true;
    t.join();
    EXPECT_EQ(reader.record->state(), State::Stale);
    // No copy taken while Valid differs from seed 7's depth, even though the pool was freed under
    // the reader.
    EXPECT_EQ(reader.mismatches.load(), 0);
    handle->stop();
}

TEST_F(CameraHandleTest, ReaderNeverSeesTheRefilledFrameAfterRelease) {
    std::shared_ptr<SensorScript> script;
    auto handle = makeHandle(script);
    Reader reader;
    reader.record = frameOf(*handle, *script, 20);
    ASSERT_NE(reader.record, nullptr);
    reader.expected = expectedDepth(20);
    std::thread t(&Reader::run, &reader);
    reader.firstRead.get_future().wait();
    EXPECT_EQ(handle->releaseFrame(reader.record.get()), 0);
    // The released node goes back into circulation and is refilled.
    for (uint32_t seed = 21; seed < 27; ++seed) {
        // Seeds 21 to 26 are each requested and released, so the node that held seed 20 can be
        // refilled by one of them.
        auto r = frameOf(*handle, *script, seed);
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(handle->releaseFrame(r.get()), 0);
    }
    reader.done = true;
    t.join();
    EXPECT_EQ(reader.record->state(), State::Released);
    // No Valid read of the record ever saw a later seed's samples.
    EXPECT_EQ(reader.mismatches.load(), 0);
    handle->stop();
}

TEST_F(CameraHandleTest, RequestsRacingRestartsOnlyReadCurrentFrames) {
    std::shared_ptr<SensorScript> script;
    auto handle = makeHandle(script, /*loop=*/true);
    script->push(ScriptedCapture{captureBytes(5), 5, 0, 0});  // replayed endlessly
    std::atomic<bool> done{false};
    std::atomic<int> read{0};
    std::atomic<int> mismatches{0};
    std::thread requester([&] {
        const std::vector<float> expected = expectedDepth(5);
        while (!done.load()) {
            // A null record means no frame came within 5 ms, and the loop tries again.
            auto record = handle->requestFrame(5);
            if (!record) continue;
            std::vector<float> copy;
            // Only reads of a Valid record count; records made Stale by a restart skip the
            // comparison.
            if (record->withFrame([&](VeltorFrameBuffer& f) { copy = copyDepth(f); }) == State::Valid) {
                ++read;
                if (copy != expected) ++mismatches;
            }
            // The result is ignored, because a record made Stale by a restart is refused.
            handle->releaseFrame(record.get());
        }
    });
    // Twenty stop and start pairs on this thread, each replacing the pool under the requester.
    for (int round = 0; round < 20; ++round) {
        EXPECT_EQ(handle->stop(), 0);
        EXPECT_EQ(handle->start(DEPTH), 0);
    }
    // Let at least one frame of the last pool through before finishing.
    const int before = read.load();
    while (read.load() == before) std::this_thread::yield();
    done = true;
    requester.join();
    EXPECT_EQ(mismatches.load(), 0);
    handle->stop();
}

}  // namespace
}  // namespace binding
}  // namespace Veltor
