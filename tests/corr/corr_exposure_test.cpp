// Auto exposure: block layout, proposals, the 5-frame filter, the dead
// band and the cut on over-exposure, through the module and a whole frame.
#include <gtest/gtest.h>

#include <vector>

#include "AutoExposure/ae_exposure.h"

namespace {

using namespace NAMESPACE_CORR;

// Test fixture that owns one set of auto-exposure global buffers and the input images, and feeds
// uniform frames to the phase or gray entry points; the filter state in the buffers persists
// between calls on the same instance.
class Exposure {
  public:
    // Setup runs in this order: allocate the fixed buffers, initialise the globals, size the
    // dynamic buffers for W x H pixels, then set the parameters; the ROI 639 x 479 is the full 640
    // x 480 image.
    Exposure(int W, int H) : m_W(W), m_H(H), m_amp(W * H), m_flags(W * H), m_gray(W * H)
    {
        m_p = AE_AllocateFixGlbBuffers();
        AE_InitGlbVars(m_p);
        AE_AllocateDynGlbBuffers(m_p, W * H, nullptr);
        CORR_DYNPARA d{};
        d.ucEnableAE = 1;
        d.usAERoiXMax = 639;
        d.usAERoiYMax = 479;
        d.usAEOverExposureThres = 240;
        d.usAEOptAmpThres = 200;
        d.usAEContrast = 100;
        AE_SetDynParas(m_p, &d);
        // Every phase starts at 2048, which the tests treat as level 0.
        for (auto &v : m_phases) v.assign(W * H, 2048);
        m_st.ucPixelLowResoStepX = 1;
        m_st.ucPixelLowResoStepY = 1;
    }
    // The release call takes the address of a void pointer, so a local copy of m_p is passed.
    ~Exposure()
    {
        void *p = m_p;
        AE_ReleaseGlbBuffers(&p);
    }
    // Copying is deleted so the buffers are released exactly once.
    Exposure(const Exposure &) = delete;
    Exposure &operator=(const Exposure &) = delete;

    // A frame of uniform amplitude whose phase mean is 2048 + iLevel.
    unsigned Phase(uint16_t usAmp, int iLevel, uint16_t usCurr, uint8_t *pbUpdate, uint16_t *pusNext)
    {
        // All four phase images get the same value, so their mean is 2048 + iLevel at every pixel.
        for (auto &v : m_phases) v.assign(v.size(), static_cast<uint16_t>(2048 + iLevel));
        m_amp.assign(m_amp.size(), usAmp);
        AE_INPARAS_PHASE in{};
        in.pThisGlbBuffer = m_p;
        for (int j = 0; j < 4; ++j) in.pusPhases[j] = m_phases[j].data();
        in.pusAmp = m_amp.data();
        in.pstFlag = m_flags.data();
        in.usWidth = static_cast<uint16_t>(m_W);
        in.usHeight = static_cast<uint16_t>(m_H);
        in.stSensorStatus = m_st;
        in.usCurrExposureTimeUS_Phase = usCurr;
        // A return of 0 is what the tests expect on success; failures come back as OR'd AE_FAIL
        // bits.
        return AE_AutoExposureTimeOfPhase(&in, pbUpdate, pusNext);
    }
    // Amplitude is fixed at 100 here, so only the gray level drives the proposal.
    unsigned Gray(uint16_t usGray, uint16_t usCurr, uint8_t *pbUpdate, uint16_t *pusNext)
    {
        m_gray.assign(m_gray.size(), usGray);
        m_amp.assign(m_amp.size(), 100);
        AE_INPARAS_GRAY in{};
        in.pThisGlbBuffer = m_p;
        in.pusGray = m_gray.data();
        in.pusAmp = m_amp.data();
        in.pstFlag = m_flags.data();
        in.usWidth = static_cast<uint16_t>(m_W);
        in.usHeight = static_cast<uint16_t>(m_H);
        in.stSensorStatus = m_st;
        in.usCurrExposureTimeUS_Gray = usCurr;
        return AE_AutoExposureTimeOfGray(&in, pbUpdate, pusNext);
    }
    // Tests write fields such as the ROI and the enable flag directly through this reference.
    AE_GLBVAR &Vars() { return *m_p->pstGlbVars; }

    int m_W, m_H;
    AE_GLB_BUFFERS *m_p = nullptr;
    std::vector<uint16_t> m_phases[4];
    std::vector<uint16_t> m_amp;
    std::vector<FLAG_PIXEL> m_flags;
    std::vector<uint16_t> m_gray;
    GLB_WORK_SENSOR_STATUS m_st{};
};

TEST(CorrExposure, BlockLayoutCoversTheRegionWithAtMost221Blocks)
{
    struct Case {
        const char *name;
        uint8_t ucStep;
        CORR_PIXEL_BINNING_MODE eBin;
        RECT16S rs;
        int iNumX, iNumY, iW, iH, iX0, iY0;
        unsigned uiAbn;
    };
    const Case cases[] = {
        {"whole image, steps 1", 1, CORR_PIXEL_BINNING_OFF, {0, 0, 639, 479}, 16, 12, 40, 40, 0, 0, 0},
        {"region 0,0,0,0 is empty: whole image", 1, CORR_PIXEL_BINNING_OFF, {0, 0, 0, 0}, 16, 12, 40, 40, 0, 0, 2},
        {"corners in any order, centred", 1, CORR_PIXEL_BINNING_OFF, {399, 299, 100, 100}, 7, 5, 40, 40, 110, 100, 0},
        // 20 x 20 blocks would be 768: they grow to the first size that fits,
        // 36 x 36 (17 x 13 = 221), centred.
        {"2x2 binning halves the blocks, grown to fit",
         1,
         CORR_PIXEL_BINNING_2x2,
         {0, 0, 639, 479},
         17,
         13,
         36,
         36,
         14,
         6,
         0},
        // 40 / 32 gives blocks of one pixel: 307200 of them without growth.
        {"step 32 enlarges the blocks until they fit",
         32,
         CORR_PIXEL_BINNING_OFF,
         {0, 0, 639, 479},
         17,
         13,
         36,
         36,
         14,
         6,
         0},
        {"a 30 x 20 region with step 32: one-pixel blocks grown",
         32,
         CORR_PIXEL_BINNING_OFF,
         {10, 10, 39, 29},
         15,
         10,
         2,
         2,
         10,
         10,
         0},
    };
    // A fresh instance per case keeps one layout from leaking into the next.
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        Exposure ae(640, 480);
        // The ROI is written into the globals just before AE_InitOnce, replacing the one set
        // through the parameters.
        ae.Vars().rsAERoiRect = k.rs;
        GLB_WORK_SENSOR_STATUS st{};
        st.ucPixelLowResoStepX = st.ucPixelLowResoStepY = k.ucStep;
        st.ePixelBinningMode = k.eBin;
        unsigned s = 0;
        unsigned a = 0;
        // s must be 0, while a reports the abnormal region: the empty 0,0,0,0 region is reported
        // as 2 and falls back to the whole image.
        AE_InitOnce(ae.m_p, 640, 480, st, &s, &a);
        ASSERT_EQ(s, 0u);
        EXPECT_EQ(a, k.uiAbn);
        const AE_GLBVAR &v = ae.Vars();
        // Worked case: corners 399,299 and 100,100 give a 300 x 200 region; 300 / 40 = 7 blocks
        // (280 px, 20 left over, start 100 + 10 = 110) and 200 / 40 = 5 blocks (start 100).
        EXPECT_LE(v.iBlockNumX * v.iBlockNumY, AE_MAX_BLOCKS);
        EXPECT_EQ(v.iBlockNumX, k.iNumX);
        EXPECT_EQ(v.iBlockNumY, k.iNumY);
        EXPECT_EQ(v.iBlockWidth, k.iW);
        EXPECT_EQ(v.iBlockHeight, k.iH);
        EXPECT_EQ(v.iBlockStartX, k.iX0);
        EXPECT_EQ(v.iBlockStartY, k.iY0);
    }
}

TEST(CorrExposure, ProposalsLimitsAndFilter)
{
    // 1000 x 200 / 400 = 500; the over-exposed flag instead takes 40 % off 1000.
    EXPECT_EQ(AE_AdjustPhase(1000, 0, 200, 400), 500);
    EXPECT_EQ(AE_AdjustPhase(1000, 1, 200, 400), 600);  // over-exposed: 40 % less
    EXPECT_EQ(AE_AdjustPhase(10, 0, 200, 200), 50);     // at least 50 us to scale
    EXPECT_EQ(AE_AdjustGray(800, 0, 1600, 0), 200);
    EXPECT_EQ(AE_AdjustGray(800, 0, 2048, 2048), 65535);  // at the reference: divided by 1, saturated
    EXPECT_EQ(AE_LimitIntTime(60, 1), 60);                // short exposure: not on the grid
    // Long times snap to the nearest 50 us (731 up to 750, 724 down to 700) and are capped at
    // 2000.
    EXPECT_EQ(AE_LimitIntTime(731, 0), 750);              // 50 us grid
    EXPECT_EQ(AE_LimitIntTime(724, 0), 700);
    EXPECT_EQ(AE_LimitIntTime(9000, 0), 2000);
    EXPECT_EQ(AE_LimitIntTime(10, 1), 50);
    // The filter averages its stored proposals: 500, then (500 + 1000) / 2 = 750; a proposal of 30
    // empties it and yields 50, so 900 starts a new average.
    AE_INTFILTER f;
    AE_InitFilterInfo(&f);
    EXPECT_EQ(AE_FilterIntTime(&f, 500), 500);
    EXPECT_EQ(AE_FilterIntTime(&f, 1000), 750);
    EXPECT_EQ(AE_FilterIntTime(&f, 30), 50);  // resets
    EXPECT_EQ(f.iFilterTotalFrms, 0);
    EXPECT_EQ(AE_FilterIntTime(&f, 900), 900);
}

// 2000 us x 3277 / 1 wraps to 400 in 16 bits; saturated it stays long and
// the limit makes it 2000.
TEST(CorrExposure, ProposalsSaturateTo16BitsBeforeTheLimit)
{
    EXPECT_EQ(AE_AdjustPhase(2000, 0, 3277, 1), 65535);
    // The saturated 65535 is then clamped by the limit to 2000, instead of a wrapped 400 slipping
    // under it.
    EXPECT_EQ(AE_LimitIntTime(AE_AdjustPhase(2000, 0, 3277, 1), 0), 2000);
    EXPECT_EQ(AE_AdjustGray(2000, 0, 1, 0), 65535);
}

// A sequence of frames, the camera applying each proposal: brighter and
// darker than the target, a frame within the dead band and an
// over-exposed one.
TEST(CorrExposure, PhaseFramesBrighterAndDarkerThanTheTarget)
{
    Exposure ae(160, 120);
    struct Step {
        const char *name;
        uint16_t usAmp;
        int iLevel;  // phase mean above 2048
        uint8_t ucUpdate;
        uint16_t usNext;
    };
    const Step steps[] = {
        {"twice too bright: 500", 400, 0, 1, 500},
        {"twice too dark: 1000, averaged with 500", 100, 0, 1, 750},
        {"on target: 750, average 750", 200, 0, 0, 750},
        {"slightly bright: 731 -> grid 750, no change", 205, 0, 0, 750},
        {"over-exposed: 40 % less (450), average 690", 200, 300, 1, 690},
        {"on target at 690: grid 700 replaces the oldest, 730", 200, 0, 1, 730},
    };
    // Trace with an amplitude target of 200: 1000 x 200 / 400 = 500, then 500 x 200 / 100 = 1000
    // averaged to 750, and the fifth mean is (500 + 1000 + 750 + 750 + 450) / 5 = 690.
    uint16_t t = 1000;
    for (const Step &k : steps) {
        SCOPED_TRACE(k.name);
        // 9 is a sentinel that shows whether the flag was actually written.
        uint8_t b = 9;
        uint16_t n = 0;
        ASSERT_EQ(ae.Phase(k.usAmp, k.iLevel, t, &b, &n), 0u);
        EXPECT_EQ(b, k.ucUpdate);
        EXPECT_EQ(n, k.usNext);
        // The camera applies each proposal, so the next frame's current time is the previous
        // output.
        t = n;
    }
}

// The camera keeps 1000 us: the proposals alternate 1000 and 1050, the
// filter's mean moves by less or more than the 20 us dead band.
TEST(CorrExposure, DeadBandOnTheFiveFrameMean)
{
    // Means of the filter: 1000, 1025 (25 > 20, update), about 1016 (kept), 1025 (update), 1020
    // (exactly 20, kept), then 1030 once the oldest 1000 is replaced by 1050.
    Exposure ae(160, 120);
    struct Step {
        uint16_t usAmp;  // 200 proposes 1000, 190 proposes 1050
        uint8_t ucUpdate;
        uint16_t usNext;
    };
    const Step steps[] = {
        {200, 0, 1000}, {190, 1, 1025}, {200, 0, 1000}, {190, 1, 1025}, {200, 0, 1000} /* mean 1020: exactly 20 */,
        {190, 1, 1030} /* oldest replaced */};
    int i = 0;
    for (const Step &k : steps) {
        SCOPED_TRACE(i++);
        uint8_t b = 9;
        uint16_t n = 0;
        ASSERT_EQ(ae.Phase(k.usAmp, 0, 1000, &b, &n), 0u);
        EXPECT_EQ(b, k.ucUpdate);
        // Without an update the returned time equals the current 1000.
        EXPECT_EQ(n, k.usNext);
    }
}

TEST(CorrExposure, GrayProposals)
{
    Exposure ae(160, 120);
    uint8_t b = 0;
    uint16_t n = 0;
    ASSERT_EQ(ae.Gray(1600, 800, &b, &n), 0u);  // 800 x 400 / 1600
    EXPECT_EQ(b, 1);
    EXPECT_EQ(n, 200);
    // Separate instances keep the earlier proposal out of this filter's average.
    Exposure over(160, 120);
    ASSERT_EQ(over.Gray(2100, 800, &b, &n), 0u);  // above 2000: 480, on the grid 500
    EXPECT_EQ(n, 500);
    Exposure shortExp(160, 120);
    ASSERT_EQ(shortExp.Gray(2100, 100, &b, &n), 0u);  // short exposure: 60, off the grid
    EXPECT_EQ(n, 60);
}

TEST(CorrExposure, MissingInputsAndSwitchedOffGiveNoProposal)
{
    Exposure ae(160, 120);
    uint8_t b = 9;
    uint16_t n = 0;
    AE_INPARAS_PHASE in{};
    in.pThisGlbBuffer = ae.m_p;
    in.usWidth = 160;
    in.usHeight = 120;
    in.usCurrExposureTimeUS_Phase = 700;
    // With both image pointers null, both failure bits are set, the flag is cleared and the
    // current 700 is echoed back.
    EXPECT_EQ(AE_AutoExposureTimeOfPhase(&in, &b, &n),
              static_cast<unsigned>(AE_FAIL_INVALID_IN_PHASE_IMG | AE_FAIL_INVALID_IN_AMP_IMG));
    EXPECT_EQ(b, 0);
    EXPECT_EQ(n, 700);
    // A null input structure reports only the parameter failure.
    EXPECT_EQ(AE_AutoExposureTimeOfPhase(nullptr, &b, &n), static_cast<unsigned>(AE_FAIL_INVALID_INPARA));
    // Switched off, the call still succeeds but proposes nothing and returns the current time.
    ae.Vars().bEnableCorrect = 0;
    EXPECT_EQ(ae.Phase(400, 0, 1000, &b, &n), 0u);
    EXPECT_EQ(b, 0);
    EXPECT_EQ(n, 1000);
}

TEST(CorrExposure, PhaseMeanSaturatesItsSums)
{
    // Columns are pixels: column 0 averages to 1 and column 2 stays 4095, while columns 1 and 3
    // would average to 32768 and 20000 but are expected at 16383.
    const std::vector<uint16_t> p0{0, 65535, 4095, 40000}, p1{0, 65535, 4095, 40000}, p2{4, 1, 4095, 1},
        p3{0, 1, 4095, 0};
    const uint16_t *const ps[4] = {p0.data(), p1.data(), p2.data(), p3.data()};
    std::vector<uint16_t> ref(4), fast(4);
    AE_CalcPhaseMeanImgRef(ps, ref.data(), 4);
    AE_CalcPhaseMeanImg(ps, fast.data(), 4);
    EXPECT_EQ(ref, (std::vector<uint16_t>{1, 16383, 4095, 16383}));
    // The fast path must match the reference bit for bit, saturation included.
    EXPECT_EQ(ref, fast);
}

}  // namespace
