// End to end through the C interface: synthetic captures of a flat wall
// come back as float axial depth in millimetres within 1 % of the wall, with
// confidence 0 beyond the valid distance, the intrinsics of the depth
// trailer, in dual- and single-frequency mode.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "cali_algo.h"
#include "sdk_test_util.h"

using namespace sdktest;

namespace {

constexpr std::chrono::minutes kLimit{3};

class SdkDepth : public SdkDir {};

// Share of pixels with confidence, and whether each of them is within
// tolerance of the expected distance.
void CheckFlat(const Frame& f, double expectedMM, size_t pixels) {
    size_t valid = 0;
    for (size_t i = 0; i < pixels; ++i) {
        if (f.confidence[i] <= 0.0f) continue;
        ++valid;
        if (std::fabs(f.depth[i] - expectedMM) > 0.01 * expectedMM) {
            ::sdktest::ChildFail(__FILE__, __LINE__,
                                 "pixel " + std::to_string(i) + " reads " + std::to_string(f.depth[i]) + " mm");
        }
    }
    CHILD_CHECK(valid > pixels * 9 / 10);
}

TEST_F(SdkDepth, DualFrequencyDepthWithinOnePercentAndIntrinsicsFromTheTrailer) {
    for (double distance : {600.0, 1500.0, 3200.0}) {
        SCOPED_TRACE(distance);
        EXPECT_CHILD_OK(
            [distance] {
                OrynSDKWrapper* h = Started();
                CHILD_CHECK(h != nullptr);
                float lens[4] = {1, 1, 1, 1};
                CHILD_CHECK_EQ(OrynSDKGetIntrinsic(h, lens), 1);
                for (float v : lens) CHILD_CHECK_EQ(v, 0.0f);
                const std::vector<uint8_t> raw = FlatCapture(distance);
                Frame f;
                for (int i = 0; i < 3; ++i) {
                    CHILD_CHECK_EQ(GetPhaseImage(h, raw, f), 1);
                    CheckFlat(f, distance, 640 * 480);
                }
                CHILD_CHECK_EQ(OrynSDKGetIntrinsic(h, lens), 1);
                const OrynSdk::DepthParam dp = OrynSdk::CaliAlgo::GetInstance()->LastDepthParam();
                for (int i = 0; i < 4; ++i) CHILD_CHECK_EQ(lens[i], dp.lensParas[i]);
                // The lens the wall was built through.
                CHILD_CHECK_EQ(lens[0], kDefaultFocalPx);
                CHILD_CHECK_EQ(lens[1], kDefaultFocalPx);
                CHILD_CHECK_EQ(lens[2], 320.0f);
                CHILD_CHECK_EQ(lens[3], 240.0f);
                OrynSDKDestroy(&h);
            },
            kLimit);
    }
}

// Each frame's confidence is its own: a wall beyond the limit right after a
// near one reads 0 everywhere, and the near wall after it is confident again.
TEST_F(SdkDepth, ConfidenceIsZeroBeyondTheValidDistance) {
    EXPECT_CHILD_OK(
        [] {
            OrynSDKWrapper* h = Started();  // valid distance 0 ... 4500 mm
            CHILD_CHECK(h != nullptr);
            const std::vector<uint8_t> nearWall = FlatCapture(1500.0);
            const std::vector<uint8_t> farWall = FlatCapture(5200.0);
            Frame f;
            for (int round = 0; round < 2; ++round) {
                CHILD_CHECK_EQ(GetPhaseImage(h, nearWall, f), 1);
                CheckFlat(f, 1500.0, 640 * 480);
                CHILD_CHECK_EQ(GetPhaseImage(h, farWall, f), 1);
                for (size_t i = 0; i < f.confidence.size(); ++i) CHILD_CHECK_EQ(f.confidence[i], 0.0f);
            }
            OrynSDKDestroy(&h);
        },
        kLimit);
}

TEST_F(SdkDepth, SingleFrequencyDepthWithinOnePercent) {
    EXPECT_CHILD_OK(
        [] {
            OrynSDKWrapper* h = Started(640, 480, true);
            CHILD_CHECK(h != nullptr);
            CHILD_CHECK(OrynSDKIsSingleFreq(h));
            const std::vector<uint8_t> raw = FlatCapture(900.0, true);
            CHILD_CHECK_EQ(raw.size(), 640u * 481u * 5u * 2u);
            Frame f;
            for (int i = 0; i < 2; ++i) {
                CHILD_CHECK_EQ(GetPhaseImage(h, raw, f), 1);
                CheckFlat(f, 900.0, 640 * 480);
            }
            OrynSDKDestroy(&h);
        },
        kLimit);
}

}  // namespace
