// liboryn4c through its C interface, as the camera drives it: default
// configuration files in a temporary working directory, Create / Init /
// Start, synthetic captures, Destroy in every state. Every scenario runs in
// a child process with a time limit (one pipeline per process; a hang fails).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>

#include "algoWrapper.h"
#include "cali_algo.h"
#include "image_buffer.h"
#include "pp_algo.h"
#include "sdk_test_util.h"

using namespace sdktest;
using std::chrono::milliseconds;
using std::chrono::steady_clock;

namespace {

constexpr milliseconds kLimit{60000};

double msSince(steady_clock::time_point t0) {
    return std::chrono::duration<double, std::milli>(steady_clock::now() - t0).count();
}

class Sdk : public SdkDir {};

TEST_F(Sdk, NullHandlesAndDefaultsAfterCreate) {
    EXPECT_CHILD_OK(
        [] {
            CHILD_CHECK_EQ(OrynSDKCreate(nullptr), 0);
            float four[4] = {1, 1, 1, 1};
            CHILD_CHECK_EQ(OrynSDKInit(nullptr, 640, 480), 0);
            CHILD_CHECK_EQ(OrynSDKStart(nullptr), 0);
            CHILD_CHECK_EQ(OrynSDKSetConfig(nullptr, "x"), 0);
            CHILD_CHECK_EQ(OrynSDKSetDeFlyPixel(nullptr, 1), 0);
            CHILD_CHECK_EQ(OrynSDKGetDeFlyPixel(nullptr), -1);
            CHILD_CHECK(!OrynSDKIsSingleFreq(nullptr));
            CHILD_CHECK_EQ(OrynSDKGetIntrinsic(nullptr, four), 0);
            OrynSDKWrapper* none = nullptr;
            OrynSDKDestroy(&none);
            OrynSDKDestroy(nullptr);

            OrynSDKWrapper* h = nullptr;
            CHILD_CHECK_EQ(OrynSDKCreate(&h), 1);
            CHILD_CHECK(h != nullptr);
            // Create writes the defaults: the level reads 3 before Init.
            CHILD_CHECK_EQ(OrynSDKGetDeFlyPixel(h), 3);
            CHILD_CHECK(!OrynSDKIsSingleFreq(h));
            CHILD_CHECK_EQ(OrynSDKGetIntrinsic(h, four), 1);
            for (float f : four) CHILD_CHECK_EQ(f, 0.0f);
            CHILD_CHECK_EQ(OrynSDKGetIntrinsic(h, nullptr), 0);
            CHILD_CHECK_EQ(OrynSDKSetConfig(h, nullptr), 1);
            for (int bad : {6, -1, 1 << 30}) {
                CHILD_CHECK_EQ(OrynSDKSetDeFlyPixel(h, bad), 0);
                CHILD_CHECK_EQ(OrynSDKGetDeFlyPixel(h), 3);
            }
            OrynSDKSetSingleFreq(h, true);
            CHILD_CHECK(OrynSDKIsSingleFreq(h));
            OrynSDKSetSingleFreq(h, false);
            CHILD_CHECK(!OrynSDKIsSingleFreq(h));
            std::vector<float> out(4, 7.0f);
            CHILD_CHECK_EQ(OrynSDKGetPhaseImage(h, nullptr, out.data(), out.data(), out.data()), 0);
            CHILD_CHECK_EQ(out[0], 7.0f);
            OrynSDKDestroy(&h);
            CHILD_CHECK(h == nullptr);
        },
        kLimit);
}

TEST_F(Sdk, DeFlyPixelBeforeStartIsStoredAndAppliedAtStart) {
    EXPECT_CHILD_OK(
        [] {
            OrynSDKWrapper* h = nullptr;
            CHILD_CHECK_EQ(OrynSDKCreate(&h), 1);
            // Before Init: stored, no configuration is run.
            CHILD_CHECK_EQ(OrynSDKSetDeFlyPixel(h, 4), 1);
            CHILD_CHECK_EQ(OrynSDKGetDeFlyPixel(h), 4);
            CHILD_CHECK(!OrynSdk::PpAlgo::GetInstance()->IsInitialized());
            CHILD_CHECK_EQ(OrynSDKInit(h, 640, 480), 1);
            CHILD_CHECK_EQ(OrynSDKGetDeFlyPixel(h), 3);  // Init writes the defaults
            CHILD_CHECK_EQ(OrynSDKSetDeFlyPixel(h, 5), 1);
            CHILD_CHECK(!OrynSdk::PpAlgo::GetInstance()->IsInitialized());
            CHILD_CHECK_EQ(OrynSDKStart(h), 1);
            const auto dyn = OrynSdk::PpAlgo::GetInstance()->LastDynamicParams();
            CHILD_CHECK_EQ(static_cast<int>(dyn.eRDOLvl), 5);
            CHILD_CHECK_EQ(static_cast<int>(dyn.usValidDistMaxMM), 4500);  // the handle's default
            // While running: applied at once.
            CHILD_CHECK_EQ(OrynSDKSetDeFlyPixel(h, 1), 1);
            CHILD_CHECK_EQ(static_cast<int>(OrynSdk::PpAlgo::GetInstance()->LastDynamicParams().eRDOLvl), 1);
            OrynSDKDestroy(&h);
        },
        kLimit);
}

TEST_F(Sdk, InitRefusesGeometriesThePoolCannotCarve) {
    struct Case {
        int width, height, result;
    };
    // 642: not a multiple of 4; 100 x 11: five add-info lines; 644 x 480 and
    // 640 x 481: beyond the sensor window; 320 x 240 and 640 x 480 carve.
    const Case cases[] = {{642, 480, 0}, {100, 11, 0}, {644, 480, 0}, {640, 481, 0}, {0, 480, 0},
                          {-4, 480, 0},  {640, -1, 0}, {320, 240, 1}, {640, 480, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.width << "x" << c.height);
        EXPECT_CHILD_OK(
            [&] {
                OrynSDKWrapper* h = nullptr;
                CHILD_CHECK_EQ(OrynSDKCreate(&h), 1);
                CHILD_CHECK_EQ(OrynSDKInit(h, c.width, c.height), c.result);
                OrynSDKDestroy(&h);
            },
            kLimit);
    }
}

TEST_F(Sdk, PointCloudTypeOneIsForcedToTheTypeThePlaneHolds) {
    std::ofstream("ConfigAlgorithm.json", std::ios::app) << "\n[OutPutParams]\nOutPointCloudType=1\n";
    EXPECT_CHILD_OK(
        [] {
            OrynSDKWrapper* h = Started();
            CHILD_CHECK(h != nullptr);
            CHILD_CHECK(OrynSdk::CaliAlgo::GetInstance()->IsInitialized());
            CHILD_CHECK_EQ(static_cast<int>(OrynSdk::CaliAlgo::GetInstance()->LastFixedParams().eOutPointCloudType), 0);
            OrynSDKDestroy(&h);
        },
        kLimit);
}

TEST_F(Sdk, SingleFrequencyChangeAfterStartIsRefused) {
    EXPECT_CHILD_OK(
        [] {
            OrynSDKWrapper* h = Started();
            CHILD_CHECK(h != nullptr);
            OrynSDKSetSingleFreq(h, true);
            CHILD_CHECK(!OrynSDKIsSingleFreq(h));
            OrynSDKDestroy(&h);
        },
        kLimit);
}

TEST_F(Sdk, FailedCorrectionInitReleasesAndEveryCaptureReportsNoResult) {
    Edit("ConfigCamera.json", "ebdType=4", "ebdType=9");
    EXPECT_CHILD_OK(
        [] {
            OrynSDKWrapper* h = Started();
            CHILD_CHECK(h != nullptr);
            CHILD_CHECK(!OrynSdk::CaliAlgo::GetInstance()->IsInitialized());
            const std::vector<uint8_t> raw = FlatCapture(1500.0);
            Frame f;
            for (int i = 0; i < 3; ++i) {
                const auto t0 = steady_clock::now();
                CHILD_CHECK_EQ(GetPhaseImage(h, raw, f), 0);
                // The "no data" record answers at once, not the time-out.
                CHILD_CHECK(msSince(t0) < 1500.0);
                CHILD_CHECK_EQ(f.depth[0], -1.0f);
            }
            OrynSDKDestroy(&h);
        },
        kLimit);
}

// A correction run that fails is reported as no result, never as depth,
// and the next good capture has depth again. The failing captures carry
// add-info lines whose sequencer mode is not a depth mode: the frame then
// has no modulation frequency, and the correction library fails the depth
// of that frame although Init went through.
TEST_F(Sdk, FailedCorrectionRunReportsNoResult) {
    EXPECT_CHILD_OK(
        [] {
            OrynSDKWrapper* h = Started();
            CHILD_CHECK(h != nullptr);
            CHILD_CHECK(OrynSdk::CaliAlgo::GetInstance()->IsInitialized());
            const std::vector<uint8_t> bad = FlatCapture(1500.0, false, 640, 480, 1);
            const std::vector<uint8_t> good = FlatCapture(1500.0);
            for (int i = 0; i < 2; ++i) {
                Frame f;  // every value -1: a failed capture writes nothing
                const auto t0 = steady_clock::now();
                CHILD_CHECK_EQ(GetPhaseImage(h, bad, f), 0);
                CHILD_CHECK(msSince(t0) < 1500.0);
                CHILD_CHECK_EQ(f.depth[1000], -1.0f);
            }
            Frame f;
            CHILD_CHECK_EQ(GetPhaseImage(h, good, f), 1);
            CHILD_CHECK(std::fabs(f.depth[1000] - 1500.0f) < 15.0f);
            OrynSDKDestroy(&h);
        },
        kLimit);
}

// Destroy ends promptly whatever state the handle and pipeline are in.
TEST_F(Sdk, DestroyReturnsPromptlyInEveryState) {
    enum State { Created, Initialised, Started0, AfterFrames, FrameInFlight, ManyInFlight };
    const State states[] = {Created, Initialised, Started0, AfterFrames, FrameInFlight, ManyInFlight};
    const std::vector<uint8_t> raw = FlatCapture(1200.0);
    for (State s : states) {
        SCOPED_TRACE(static_cast<int>(s));
        EXPECT_CHILD_OK(
            [&] {
                OrynSDKWrapper* h = nullptr;
                CHILD_CHECK_EQ(OrynSDKCreate(&h), 1);
                if (s >= Initialised) CHILD_CHECK_EQ(OrynSDKInit(h, 640, 480), 1);
                if (s >= Started0) CHILD_CHECK_EQ(OrynSDKStart(h), 1);
                Frame f;
                if (s == AfterFrames) {
                    for (int i = 0; i < 5; ++i) (void)GetPhaseImage(h, raw, f);
                }
                auto* mgr = OrynSdk::ImageBufferManager::GetInstance();
                if (s == FrameInFlight || s == ManyInFlight) {
                    // Captures queued behind the caller's back: the workers
                    // are busy with them while Destroy stops the pipeline.
                    std::shared_ptr<OrynSdk::ImageBuffer> buf;
                    CHILD_CHECK_EQ(mgr->GetInBufsVector(OrynSdk::BUFFER_USE_WORK, buf), 0);
                    std::memcpy(buf->planes[OrynSdk::PLANE_RAW].data, raw.data(), raw.size());
                    for (int i = 0; i < (s == ManyInFlight ? 10 : 1); ++i) (void)mgr->WaitAndPush_raw(*buf);
                }
                const auto t0 = steady_clock::now();
                OrynSDKDestroy(&h);
                CHILD_CHECK(h == nullptr);
                CHILD_CHECK(msSince(t0) < 5000.0);
            },
            kLimit);
    }
}

// A capture is processed once per call and results never shift: a late
// result of an earlier capture is discarded, a capture without a result
// fails at once, and no wait lasts longer than the time-out.
TEST_F(Sdk, ResultWaitsAreBoundedAndMatchTheLastCapture) {
    EXPECT_CHILD_OK(
        [] {
            using namespace OrynSdk;
            OrynSDKWrapper* h = nullptr;  // carves the pool through the public path
            CHILD_CHECK_EQ(OrynSDKCreate(&h), 1);
            CHILD_CHECK_EQ(OrynSDKInit(h, 640, 480), 1);
            algoWrapper w;  // not started: nothing consumes the queues
            FrameProfile p{};
            p.fps = 60;
            p.roi = {640, 480, 0, 0, 1, 1};
            CHILD_CHECK_EQ(w.SetFrameProfile(&p), STATUS_OK);
            AlgoParamsCfgByUser user{};
            user.pcConfigDir = "";
            user.eRDOLvl = DENOISE_LEVEL_3;
            CHILD_CHECK_EQ(w.configAlg(&user), STATUS_OK);
            auto* mgr = ImageBufferManager::GetInstance();
            OutputImage* out = nullptr;

            // Nothing submitted: no wait at all.
            CHILD_CHECK_EQ(w.GetAlgoData(FRAME_DATA_DEPTH, &out, milliseconds(50)), STATUS_UNAVAILABLE);

            const std::vector<uint8_t> raw = FlatCapture(1000.0);
            CHILD_CHECK_EQ(w.processFrame(raw.data()), STATUS_OK);
            // The raw plane is not taken yet: a second capture is refused.
            CHILD_CHECK_EQ(w.processFrame(raw.data()), STATUS_BUSY);
            std::shared_ptr<ImageBuffer> submitted = mgr->RawQueue().Pop();
            CHILD_CHECK(submitted != nullptr);
            const uint32_t seq = submitted->seqId;

            std::shared_ptr<ImageBuffer> result;
            CHILD_CHECK_EQ(mgr->PpGetOutBufs(BUFFER_USE_WORK, result), 0);
            ImageBuffer stale = *result;
            stale.seqId = seq - 1;
            // Only a stale result: bounded wait, then failure.
            CHILD_CHECK(mgr->WaitAndPush_ppOut(stale));
            auto t0 = steady_clock::now();
            CHILD_CHECK_EQ(w.GetAlgoData(FRAME_DATA_DEPTH, &out, milliseconds(200)), STATUS_UNAVAILABLE);
            CHILD_CHECK(msSince(t0) >= 190.0 && msSince(t0) < 2000.0);
            CHILD_CHECK(out == nullptr);
            CHILD_CHECK_EQ(mgr->PpOutQueue().Size(), 0u);

            // "No data" for this capture: failure at once, no second pop.
            ImageBuffer none{};
            none.seqId = seq;
            none.depthId = CaliAlgo::kNoDataDepthId;
            CHILD_CHECK(mgr->WaitAndPush_ppOut(none));
            ImageBuffer real = *result;
            real.seqId = seq;
            CHILD_CHECK(mgr->WaitAndPush_ppOut(real));
            t0 = steady_clock::now();
            CHILD_CHECK_EQ(w.GetAlgoData(FRAME_DATA_DEPTH, &out, milliseconds(2000)), STATUS_DATA_IGNORE);
            CHILD_CHECK(msSince(t0) < 1000.0);
            CHILD_CHECK_EQ(mgr->PpOutQueue().Size(), 1u);

            // Stale then matching: the matching one is taken.
            CHILD_CHECK(mgr->PpOutQueue().Pop() != nullptr);
            CHILD_CHECK(mgr->WaitAndPush_ppOut(stale));
            CHILD_CHECK(mgr->WaitAndPush_ppOut(real));
            CHILD_CHECK_EQ(w.GetAlgoData(FRAME_DATA_DEPTH, &out, milliseconds(2000)), STATUS_OK);
            CHILD_CHECK(out != nullptr && out->data != nullptr);
            std::shared_ptr<ImageBuffer> tmp;
            CHILD_CHECK_EQ(mgr->PpGetOutBufs(BUFFER_USE_OUTPUT, tmp), 0);
            CHILD_CHECK_EQ(tmp->seqId, seq);
            // Same result until ReadyNextAlgo; unsupported type gives null.
            CHILD_CHECK_EQ(w.GetAlgoData(FRAME_DATA_AMPLITUDE, &out, milliseconds(10)), STATUS_OK);
            CHILD_CHECK(out == &tmp->planes[PLANE_AMPLITUDE]);
            CHILD_CHECK_EQ(w.GetAlgoData(static_cast<FrameDataType>(3), &out, milliseconds(10)), STATUS_OK);
            CHILD_CHECK(out == nullptr);
            _exit(0);  // the unstarted wrapper and handle die with the process
        },
        kLimit);
}

}  // namespace
