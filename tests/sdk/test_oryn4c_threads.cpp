// liboryn4c under load through its C interface: a long run of captures with
// no hang and flat resident memory, and the de-fly-pixel level changed from
// another thread while frames run (the stages take the change between two
// frames). Each scenario runs in a child process with a time limit.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "sdk_test_util.h"

using namespace sdktest;
using std::chrono::milliseconds;
using std::chrono::steady_clock;

namespace {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

double msSince(steady_clock::time_point t0) {
    return std::chrono::duration<double, std::milli>(steady_clock::now() - t0).count();
}

class SdkLoad : public SdkDir {};

// 1,000 captures in a row (fewer under a sanitizer, whose allocator keeps
// freed memory on purpose, and under an emulator, where a capture takes a
// hundred times longer: ORYN_TEST_LOAD_FRAMES): every call answers within
// the bounded wait and resident memory stays flat once the pipeline is warm.
TEST_F(SdkLoad, ThousandCapturesWithoutHangAndWithFlatMemory) {
    int frames = kSanitized ? 40 : 1000;
    if (const char* env = std::getenv("ORYN_TEST_LOAD_FRAMES"); env != nullptr && std::atoi(env) >= 20) {
        frames = std::min(frames, std::atoi(env));
    }
    EXPECT_CHILD_OK(
        [frames] {
            OrynSDKWrapper* h = Started();
            CHILD_CHECK(h != nullptr);
            const std::vector<uint8_t> raw = FlatCapture(1800.0);
            Frame f;
            const int first = GetPhaseImage(h, raw, f);
            long warm = 0;
            double slowest = 0.0;
            for (int i = 1; i < frames; ++i) {
                const auto t0 = steady_clock::now();
                // Every capture gets the same answer as the first.
                CHILD_CHECK_EQ(GetPhaseImage(h, raw, f), first);
                slowest = std::max(slowest, msSince(t0));
                if (i == 10) warm = ResidentBytes();
            }
            CHILD_CHECK(slowest < 2500.0);
            if (!kSanitized) {
                const long end = ResidentBytes();
                CHILD_CHECK(warm > 0 && end > 0);
                CHILD_CHECK(end - warm < 4L * 1024 * 1024);
            }
            const auto t0 = steady_clock::now();
            OrynSDKDestroy(&h);
            CHILD_CHECK(msSince(t0) < 5000.0);
        },
        std::chrono::minutes(8));
}

// OrynSDKSetDeFlyPixel from a second thread while the caller's thread runs
// captures: no deadlock, no race (ThreadSanitizer tree), every capture gets
// the answer captures get without reconfiguration, the last level wins.
TEST_F(SdkLoad, DeFlyPixelChangesFromAnotherThreadWhileFramesRun) {
    EXPECT_CHILD_OK(
        [] {
            OrynSDKWrapper* h = Started();
            CHILD_CHECK(h != nullptr);
            const std::vector<uint8_t> raw = FlatCapture(1300.0);
            Frame f;
            const int baseline = GetPhaseImage(h, raw, f);

            std::mutex m;
            std::condition_variable cv;
            bool framesRunning = false;
            std::atomic<bool> framesDone{false};
            std::atomic<int> reconfigured{0};
            std::atomic<int> failedReconfig{0};
            std::thread changer([&] {
                {
                    std::unique_lock<std::mutex> lock(m);
                    cv.wait(lock, [&] { return framesRunning; });
                }
                for (int i = 0; !framesDone.load() || i < 6; ++i) {
                    if (OrynSDKSetDeFlyPixel(h, i % 6) != 1) failedReconfig.fetch_add(1);
                    reconfigured.fetch_add(1);
                    if (i >= 200) break;
                }
            });
            int mismatches = 0;
            for (int i = 0; i < 30 || reconfigured.load() < 6; ++i) {
                if (i == 1) {
                    std::lock_guard<std::mutex> lock(m);
                    framesRunning = true;
                    cv.notify_one();
                }
                const auto t0 = steady_clock::now();
                if (GetPhaseImage(h, raw, f) != baseline) ++mismatches;
                CHILD_CHECK(msSince(t0) < 2500.0);
                if (i > 2000) break;
            }
            framesDone.store(true);
            changer.join();
            CHILD_CHECK_EQ(mismatches, 0);
            CHILD_CHECK_EQ(failedReconfig.load(), 0);
            CHILD_CHECK(reconfigured.load() >= 6);
            CHILD_CHECK_EQ(OrynSDKSetDeFlyPixel(h, 2), 1);
            CHILD_CHECK_EQ(OrynSDKGetDeFlyPixel(h), 2);
            OrynSDKDestroy(&h);
        },
        std::chrono::minutes(8));
}

}  // namespace
