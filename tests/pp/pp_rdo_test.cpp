// Depth outlier removal.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <random>
#include <vector>

#include "Common/image_filter.h"
#include "Repair/rdo.h"
#include "kernel/dispatch.h"
#include "pp_test_util.h"

namespace {

using namespace pptest;

constexpr uint8_t kCN = 0x08, kFE = 0x10, kFly = 0x40;

struct RdoRun {
    Handle h;
    explicit RdoRun(int w, int hh) : h(w, hh) {}
};

// Runs outlier removal alone (through the API, everything else off, fly
// repair skipped) and returns the flags.
std::vector<uint8_t> RunRdo(Frame& f, int iLevel, uint8_t ucStyle, RECT16S rs) {
    Handle h(f.w, f.h);
    PP_DYNPARA st = AllOff(f.w, f.h);
    st.eRDOLvl = static_cast<PP_DENOISE_LEVEL>(iLevel);
    st.ucEnableDeFlyPixelStyle = ucStyle;
    st.sXL = rs.sXL;
    st.sYT = rs.sYT;
    st.sXR = rs.sXR;
    st.sYB = rs.sYB;
    Configure(h.p, st, f.w, f.h);
    unsigned s, a;
    f.Run(h.p, &s, &a);
    EXPECT_EQ(s, 0u);
    return f.flag;
}

TEST(Rdo, LoneSpikeBecomesIsolatedOutlierAndTakesNeighbourMedian) {
    Frame f(9, 9, 1000);
    f.depth[40] = 5000;
    f.depth[41] = 1010;
    const std::vector<uint8_t> flags = RunRdo(f, 1, 0, RECT16S{0, 0, 8, 8});
    EXPECT_EQ(flags[40], kCN);
    EXPECT_EQ(f.depth[40], 1000);  // median of 7 x 1000 and 1010
    EXPECT_EQ(f.depth[41], 1010);
    int iFlagged = 0;
    for (uint8_t v : flags) iFlagged += v != 0;
    EXPECT_EQ(iFlagged, 1);
}

TEST(Rdo, EdgesAreClearedUnlessStyleSkipsTheCheck) {
    for (uint8_t ucStyle : {0, 1}) {
        Frame f(12, 8, 1000);
        for (int y = 0; y < 8; ++y)
            for (int x = 6; x < 12; ++x) f.depth[y * 12 + x] = 1300;
        const std::vector<uint8_t> flags = RunRdo(f, 1, ucStyle, RECT16S{0, 0, 0, 0});
        int iFlagged = 0;
        for (uint8_t v : flags) iFlagged += (v & (kCN | kFE | kFly)) != 0;
        if (ucStyle == 0) {
            EXPECT_EQ(iFlagged, 0);
        } else {
            EXPECT_GT(iFlagged, 0);
        }
    }
}

// A pixel to repair whose window holds no valid neighbour keeps its depth
// (instead of reading leftover scratch memory).
TEST(Rdo, OutlierWithoutValidNeighbourKeepsItsDepth) {
    Frame f(9, 9, 1000);
    for (int i = 0; i < 81; ++i) f.flag[i] = kFE;  // outside the rectangle: excluded neighbours
    for (int y = 2; y <= 6; ++y)
        for (int x = 2; x <= 6; ++x) f.flag[y * 9 + x] = 0;
    for (int idx : {2 * 9 + 2, 2 * 9 + 3, 3 * 9 + 2, 3 * 9 + 3}) f.depth[idx] = 5000;
    const std::vector<uint8_t> flags = RunRdo(f, 1, 1, RECT16S{2, 2, 6, 6});
    EXPECT_EQ(flags[2 * 9 + 2], kCN);
    EXPECT_EQ(f.depth[2 * 9 + 2], 5000);  // no valid neighbour
    EXPECT_EQ(flags[3 * 9 + 3], kCN);
    EXPECT_EQ(f.depth[3 * 9 + 3], 1000);  // five valid neighbours at 1000
    EXPECT_EQ(flags[0], kFE);             // outside the rectangle: untouched
}

TEST(Rdo, ZeroDepthInAGroupOfEightIsFlagged) {
    Frame f(16, 8, 1000);
    f.depth[3 * 16 + 4] = 0;
    const std::vector<uint8_t> flags = RunRdo(f, 3, 1, RECT16S{0, 0, 0, 0});
    EXPECT_NE(flags[3 * 16 + 4], 0);
    // The lone zero is repaired from its neighbours.
    EXPECT_EQ(f.depth[3 * 16 + 4], 1000);
}

TEST(Rdo, DirectCallRefusesBadInput) {
    NAMESPACE_PP::RDO_OUTPARAS out;
    out.bRepairDepthOutlierSucc = 1;
    EXPECT_FALSE(NAMESPACE_PP::RDO_RemoveDepthOutliers(nullptr, nullptr, nullptr, 8, 8, RECT16S{0, 0, 0, 0}, 1.0f,
                                                       PP_DENOISE_LEVEL_3, PP_DENOISE_LEVEL_0, 0, &out, 0));
    EXPECT_EQ(out.bRepairDepthOutlierSucc, 0);
}

// The vector outlier steps equal the scalar ones: depth and flags after the
// whole removal, on a table of sizes, levels and edge values. Fills 4 and 5
// are a noisy wall with a nearer block, its edges mixed and outliers
// sprinkled in: many flagged, re-confirmed and repaired pixels. Fills 6 and
// 7 are that scene in the depth unit of the 640 x 480 kit's chain (7500 mm
// per 65535 LSB, noise of about 100 LSB): a fifth of the pixels become
// outliers, with neighbours differing in many low bits. Fills 5 and 7 come
// with random input flags (the class bits among them) and run on an inner
// rectangle, whose border pixels the vector rows must leave alone.
TEST(Rdo, VectorPathEqualsScalar) {
    const int sizes[][2] = {{5, 5}, {8, 5}, {15, 6}, {16, 7}, {17, 9}, {33, 8}, {640, 480}};
    for (const auto& sz : sizes) {
        const int W = sz[0], H = sz[1];
        for (int iLevel : {1, 3, 5}) {
            for (int iFill = 0; iFill < 8; ++iFill) {
                std::mt19937 rng(static_cast<unsigned>(W * 31 + H + iFill));
                std::normal_distribution<float> noise(0.0f, 100.0f);
                std::vector<uint16_t> depth(static_cast<size_t>(W) * H);
                const bool bKitUnit = iFill >= 6;
                for (size_t i = 0; i < depth.size(); ++i) {
                    switch (iFill) {
                    case 0:
                        depth[i] = static_cast<uint16_t>(rng());
                        break;
                    case 1:
                        depth[i] = static_cast<uint16_t>(1000 + rng() % 80);
                        break;
                    case 2:
                        depth[i] = (rng() % 7 == 0) ? 0 : 65535;
                        break;
                    case 3:
                        depth[i] = static_cast<uint16_t>((static_cast<int>(i % W) < W / 2 ? 800 : 2400) + rng() % 30);
                        break;
                    case 6:
                    case 7: {
                        const int x = static_cast<int>(i % W), y = static_cast<int>(i / W);
                        const bool bIn = x >= W / 4 && x <= W / 2 && y >= H / 3;
                        const float fBase = bIn ? 10486.0f : 17476.0f;  // 1200 and 2000 mm
                        depth[i] = static_cast<uint16_t>(fBase + noise(rng));
                        break;
                    }
                    default: {
                        const int x = static_cast<int>(i % W), y = static_cast<int>(i / W);
                        const bool bIn = x >= W / 4 && x <= W / 2 && y >= H / 3;
                        const bool bEdge = bIn && (x == W / 4 || x == W / 2 || y == H / 3);
                        const int iBase = bEdge ? 1200 + static_cast<int>(rng() % 800) : (bIn ? 1200 : 2000);
                        depth[i] = static_cast<uint16_t>(rng() % 50 == 0 ? rng() % 6000 : iBase + rng() % 61 - 30);
                        break;
                    }
                    }
                }
                std::vector<uint8_t> flagIn(depth.size(), 0);
                RECT16S rs{0, 0, 0, 0};
                if (iFill == 5 || iFill == 7) {
                    for (uint8_t& v : flagIn) v = static_cast<uint8_t>(rng() % 3 == 0 ? rng() : 0);
                    if (W >= 16 && H >= 7) rs = RECT16S{3, 1, static_cast<int16_t>(W - 3), static_cast<int16_t>(H - 2)};
                }
                std::vector<uint16_t> outS;
                std::vector<uint8_t> flagS;
                // Scalar on one thread is the reference; vector rows of every
                // instruction set the machine has.
                std::vector<std::array<int, 3>> configs = {{0, 1, 0}, {0, 3, 0}};
                const std::vector<OrynKernel::Isa> isas = OrynKernel::availableIsas();
                for (int iIsa = 0; iIsa < static_cast<int>(isas.size()); ++iIsa) {
                    configs.push_back({1, 1, iIsa});
                    configs.push_back({1, 2, iIsa});
                    configs.push_back({1, 3, iIsa});
                }
                for (const auto& c : configs) {
                    const OrynKernel::ScopedIsa isa(isas[static_cast<size_t>(c[2])]);
                    NAMESPACE_COMMON::IF_SetVectorPathsEnabled(c[0] == 1);
                    NAMESPACE_COMMON::IF_SetRowBandThreads(c[1]);
                    Frame f(W, H, 1000, bKitUnit ? 7500.0f / 65535.0f : 1.0f);
                    Fill(f.depth, depth);
                    std::copy(flagIn.begin(), flagIn.end(), f.flag.begin());
                    RunRdo(f, iLevel, static_cast<uint8_t>(iFill & 1), rs);
                    if (c[0] == 0 && c[1] == 1) {
                        outS = f.depth;
                        flagS = f.flag;
                        continue;
                    }
                    ASSERT_EQ(outS, f.depth) << W << "x" << H << " level " << iLevel << " fill " << iFill << " threads "
                                             << c[1] << " isa " << OrynKernel::isaName(isas[static_cast<size_t>(c[2])]);
                    ASSERT_EQ(flagS, f.flag) << W << "x" << H << " level " << iLevel << " fill " << iFill;
                }
            }
        }
    }
    NAMESPACE_COMMON::IF_SetVectorPathsEnabled(true);
    NAMESPACE_COMMON::IF_SetRowBandThreads(0);
}

}  // namespace
