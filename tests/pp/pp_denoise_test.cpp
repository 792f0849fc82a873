// Temporal and spatial denoising through the post-processing API.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

#include "pp_test_util.h"

namespace {

using namespace pptest;

double MeanAbsError(const std::vector<uint16_t>& v, int iTruth) {
    double d = 0;
    for (uint16_t x : v) d += std::abs(static_cast<int>(x) - iTruth);
    return d / static_cast<double>(v.size());
}

// A static noisy scene converges towards the truth under the recursive
// temporal filter; a level change starts the history over.
TEST(PpTemporal, FirConvergesAndLevelChangeResetsHistory) {
    const int W = 32, H = 24;
    Handle h(W, H);
    PP_DYNPARA st = AllOff(W, H);
    st.eTDenoiseLvl_Depth = PP_DENOISE_LEVEL_3;
    Configure(h.p, st, W, H);
    unsigned s, a;
    double dIn = 0, dOut = 0;
    for (int k = 0; k < 20; ++k) {
        Frame f(W, H);
        Fill(f.depth, NoisyPlane(W, H, 1000, 40, 100u + k));
        const std::vector<uint16_t> in = f.depth;
        f.Run(h.p, &s, &a);
        if (k == 0) {
            EXPECT_EQ(f.depth, in) << "the first frame only fills the history";
        }
        if (k >= 10) {
            dIn += MeanAbsError(in, 1000);
            dOut += MeanAbsError(f.depth, 1000);
        }
    }
    EXPECT_LT(dOut, 0.75 * dIn);
    // Same level: the next frame is blended.
    {
        Frame f(W, H);
        Fill(f.depth, NoisyPlane(W, H, 1000, 40, 999));
        const std::vector<uint16_t> in = f.depth;
        f.Run(h.p, &s, &a);
        EXPECT_NE(f.depth, in);
    }
    // Level change: the history restarts with this frame.
    st.eTDenoiseLvl_Depth = PP_DENOISE_LEVEL_2;
    Configure(h.p, st, W, H);
    Frame f(W, H);
    Fill(f.depth, NoisyPlane(W, H, 1000, 40, 1234));
    const std::vector<uint16_t> in = f.depth;
    f.Run(h.p, &s, &a);
    EXPECT_EQ(f.depth, in);
}

// The temporal median: the first frame passes, then the median of the cached
// frames is taken where the local motion is small.
TEST(PpTemporal, MedianUsesCachedFramesWhereMotionIsSmall) {
    const int W = 8, H = 8;
    Handle h(W, H);
    PP_DYNPARA st = AllOff(W, H);
    st.eTDenoiseLvl_Depth = PP_DENOISE_LEVEL_1;  // 3 frames, 20 mm
    st.eTDenoiseMethod_Depth = PP_TDENOISE_METHOD_MF;
    Configure(h.p, st, W, H);
    unsigned s, a;
    const uint16_t values[] = {1000, 1010, 1004, 990};
    std::vector<uint16_t> out;
    for (uint16_t v : values) {
        Frame f(W, H, v);
        f.Run(h.p, &s, &a);
        out.push_back(f.depth[27]);
    }
    EXPECT_EQ(out[0], 1000);  // one frame cached
    EXPECT_EQ(out[1], 1010);  // median of {1000, 1010} is the upper value: equal to the frame
    EXPECT_EQ(out[2], 1004);  // median of {1000, 1010, 1004}
    EXPECT_EQ(out[3], 1004);  // median of {1010, 1004, 990}
    // A jump beyond the threshold keeps the new value.
    Frame f(W, H, 1500);
    f.Run(h.p, &s, &a);
    EXPECT_EQ(f.depth[27], 1500);
}

// The gray history survives a level change with the same method.
TEST(PpTemporal, GrayLevelChangeKeepsHistory) {
    const int W = 16, H = 16;
    Handle h(W, H);
    PP_DYNPARA st = AllOff(W, H);
    st.eTDenoiseLvl_Gray = PP_DENOISE_LEVEL_2;
    Configure(h.p, st, W, H);
    unsigned s, a;
    {
        Frame f(W, H);
        Fill(f.gray, NoisyPlane(W, H, 500, 4, 1));
        f.Run(h.p, &s, &a);
    }
    st.eTDenoiseLvl_Gray = PP_DENOISE_LEVEL_3;
    Configure(h.p, st, W, H);
    Frame f(W, H);
    Fill(f.gray, NoisyPlane(W, H, 500, 4, 2));
    const std::vector<uint16_t> in = f.gray;
    f.Run(h.p, &s, &a);
    EXPECT_NE(f.gray, in);
}

// Spatial median of depth: 5-cell cross at level 1, threshold level x 50 mm
// in depth units; at unit 0 the threshold is level x 500.
TEST(PpSpatial, DepthMedianThresholdInDepthUnits) {
    struct Case {
        float fUnit;
        int iSpike;
        bool bReplaced;
    } const cases[] = {
        {1.0f, 1050, true},   {1.0f, 1051, false}, {0.25f, 1200, true},
        {0.25f, 1201, false}, {0.0f, 1500, true},  {0.0f, 1501, false},
    };
    for (const Case& c : cases) {
        Handle h(9, 9);
        PP_DYNPARA st = AllOff(9, 9);
        st.eSDenoiseLvl_Depth = PP_DENOISE_LEVEL_1;
        st.eSDenoiseMethod_Depth = PP_SDENOISE_METHOD_MF;
        Configure(h.p, st, 9, 9);
        Frame f(9, 9, 1000, c.fUnit);
        f.depth[40] = static_cast<uint16_t>(c.iSpike);
        unsigned s, a;
        f.Run(h.p, &s, &a);
        EXPECT_EQ(f.depth[40], c.bReplaced ? 1000 : c.iSpike) << c.fUnit << " " << c.iSpike;
    }
}

// A pixel flagged as flying keeps its value through bilateral and non-local
// means denoising and gives no weight to its neighbours.
TEST(PpSpatial, FlyPixelKeepsValueAndGivesNoWeight) {
    for (PP_SDENOISE_METHOD eMethod : {PP_SDENOISE_METHOD_BF, PP_SDENOISE_METHOD_NLM}) {
        Handle h(9, 9);
        PP_DYNPARA st = AllOff(9, 9);
        st.eSDenoiseLvl_Depth = PP_DENOISE_LEVEL_1;
        st.eSDenoiseMethod_Depth = eMethod;
        st.ucEnableDeFlyPixelStyle = 1;
        Configure(h.p, st, 9, 9);
        Frame f(9, 9, 1000);
        f.depth[40] = 1300;
        f.flag[40] = 0x40;  // fly pixel
        unsigned s, a;
        f.Run(h.p, &s, &a);
        EXPECT_EQ(f.depth[40], 1300);
        EXPECT_EQ(f.depth[39], 1000);
        EXPECT_EQ(f.depth[31], 1000);
        // Unflagged, it is pulled towards its neighbours and they towards it.
        Frame g(9, 9, 1000);
        g.depth[40] = 1300;
        g.Run(h.p, &s, &a);
        EXPECT_LT(g.depth[40], 1300);
    }
}

}  // namespace
