// Whole frames through oryntcorrRunCorrection: synthetic captures of flat
// and sloped scenes through every runner, frames of zeros and of random
// samples, and the faults the frame path guards against.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <vector>

#include "Common/glb_buffers.h"
#include "_Main/mainc_internal.h"
#include "_Main/mainc_stages.h"
#include "corr_synth.h"

namespace {

using namespace NAMESPACE_CORR;
using namespace corrsynth;

// Abnormal bits of the stages this build skips (calibrated corrections) and
// of the missing calibration.
constexpr unsigned int kSkippedStageBits = CORR_ARITH_ABNORMAL_CORRECT_BP_FAIL | CORR_ARITH_ABNORMAL_CORRECT_LEN_FAIL |
                                           CORR_ARITH_ABNORMAL_CORRECT_T_FAIL | CORR_ARITH_ABNORMAL_CORRECT_FPPN_FAIL |
                                           CORR_ARITH_ABNORMAL_CORRECT_OFS_FAIL | CORR_ARITH_ABNORMAL_CORRECT_WIG_FAIL |
                                           CORR_ARITH_ABNORMAL_CORRECT_FPN_FAIL | CORR_ARITH_ABNORMAL_INVALID_COOR_MAP;

// One handle and the output records of a frame.
class Frame {
  public:
    explicit Frame(const CaptureSpec &c, const std::function<void(CORR_FIXPARA &)> &change = nullptr) : m_c(c)
    {
        CORR_FIXPARA st = FixParasFor(c);
        if (change) change(st);
        unsigned int uiSucc = 0;
        unsigned int uiAbn = 0;
        m_p = oryntcorrInit(&st, &uiSucc, &uiAbn, 0, 0);
        EXPECT_EQ(uiSucc, 0u);
        EXPECT_NE(m_p, nullptr);
        for (CORR_OIMG *p : {&m_depth, &m_amp, &m_gray, &m_bg0, &m_bg1, &m_conf, &m_flag}) {
            std::memset(p, 0, sizeof(*p));
            p->eBufferType = OIMG_BUFFER_INNER;
        }
        std::memset(&m_out, 0, sizeof(m_out));
        m_out.pstOutDepth = &m_depth;
        m_out.pstOutAmp = &m_amp;
        m_out.pstOutConfidence = &m_conf;
        m_out.pstOutFlag = &m_flag;
        const auto uc = static_cast<unsigned char>(c.eUsecase);
        if (oryntcorrGetUsecaseGrayIdx(uc, c.ucPhases) >= 0) m_out.pstOutGray = &m_gray;
        if (oryntcorrGetUsecaseBackgroundIdx(uc, c.ucPhases, 0) >= 0) m_out.pstOutBg[0] = &m_bg0;
        if (oryntcorrGetUsecaseBackgroundIdx(uc, c.ucPhases, 1) >= 0) m_out.pstOutBg[1] = &m_bg1;
    }
    ~Frame()
    {
        if (m_p != nullptr) oryntcorrRelease(&m_p, 0);
    }
    Frame(const Frame &) = delete;
    Frame &operator=(const Frame &) = delete;

    void Dyn(const std::function<void(CORR_DYNPARA &)> &change)
    {
        CORR_DYNPARA st = MAINC_DefaultDynParas();
        change(st);
        unsigned int s = 0;
        unsigned int a = 0;
        oryntcorrSetDynamicConfig(m_p, &st, &s, &a, 0);
        ASSERT_EQ(s, 0u);
    }
    // Runs a copy of the capture (the library swaps samples in place).
    void Run(const std::vector<uint8_t> &capture)
    {
        m_in = capture;
        CORR_INDATAS stIn;
        std::memset(&stIn, 0, sizeof(stIn));
        stIn.ucIsInDatasUsed = 1;
        stIn.pcInDepthMapBuffer = reinterpret_cast<char *>(m_in.data());
        oryntcorrRunCorrection(m_p, &stIn, &m_out, &m_succ, &m_abn, 0);
    }
    void Run(const Scene &scene) { Run(MakeCapture(m_c, scene)); }

    const uint16_t *U16(const CORR_OIMG &o) const { return reinterpret_cast<const uint16_t *>(o.pcBuffer); }
    uint16_t Depth(int x, int y) const { return U16(m_depth)[y * m_c.usWidth + x]; }
    float Unit() const { return m_depth.stInfo.stDepthInfo.fUnitOfDepth; }
    GLB_BUFFERS *Glb() const { return static_cast<GLB_BUFFERS *>(m_p); }

    CaptureSpec m_c;
    void *m_p = nullptr;
    CORR_OIMG m_depth, m_amp, m_gray, m_bg0, m_bg1, m_conf, m_flag;
    CORR_OUTDATAS m_out;
    std::vector<uint8_t> m_in;
    unsigned int m_succ = 0;
    unsigned int m_abn = 0;
};

// A phase frame succeeds; it reports only the abnormal bits of the skipped
// calibrated corrections.
void ExpectOnlyMissingStageBits(const Frame &f)
{
    EXPECT_EQ(f.m_succ, 0u);
    EXPECT_EQ(f.m_abn & ~kSkippedStageBits, 0u) << f.m_abn;
}

CaptureSpec SmallSpec(CORR_USECASE_ID e, uint16_t w = 64, uint16_t h = 48)
{
    CaptureSpec c;
    c.eUsecase = e;
    c.usWidth = w;
    c.usHeight = h;
    c.uiEbdBytes = static_cast<uint32_t>(std::max<int>(w * 2, 2 * CORR_EBD_RECORD_BYTES));
    return c;
}

// ---------------------------------------------------------------------------
// Default chain: use case 18, 120 and 20 MHz, add-info lines, no calibration.

TEST(CorrFrame, DefaultChainFusesDepthBeyondTheHighFrequencyRange)
{
    Frame f(CaptureSpec{});
    for (double d : {400.0, 2000.0, 3100.0, 5000.0, 6800.0}) {
        SCOPED_TRACE(d);
        Scene s;
        s.dDistanceMM = d;
        f.Run(s);
        ExpectOnlyMissingStageBits(f);
        // Without calibration the coordinate maps fail when the set-up is
        // refreshed: on the first frame only.
        EXPECT_EQ((f.m_abn & CORR_ARITH_ABNORMAL_INVALID_COOR_MAP) != 0, d == 400.0);
        EXPECT_NEAR(f.Unit(), 7500.0 / 65535.0, 1e-4);
        EXPECT_FLOAT_EQ(f.m_depth.stInfo.stDepthInfo.fModFreqMHZ[0], 120.0f);
        EXPECT_FLOAT_EQ(f.m_depth.stInfo.stDepthInfo.fModFreqMHZ[1], 20.0f);
        for (int y : {0, 240, 479}) {
            for (int x : {0, 320, 639}) {
                EXPECT_NEAR(f.Depth(x, y) * f.Unit(), d, 2.0) << x << "," << y;
                EXPECT_NEAR(f.U16(f.m_amp)[y * 640 + x], 600, 2);
                EXPECT_EQ(reinterpret_cast<const uint8_t *>(f.m_flag.pcBuffer)[y * 640 + x] & 0x20, 0);
                EXPECT_EQ(f.U16(f.m_gray)[y * 640 + x], 1500 - 300);  // background subtracted
                EXPECT_EQ(f.U16(f.m_bg0)[y * 640 + x], 300);
                // A bright unflagged wall is fully trusted.
                EXPECT_EQ(reinterpret_cast<const uint8_t *>(f.m_conf.pcBuffer)[y * 640 + x], 255);
            }
        }
        EXPECT_FLOAT_EQ(f.m_conf.stInfo.fConfidenceInt2Float, 1.0f / 255.0f);
        // Integration times of the frame are handed back as the exposure start.
        EXPECT_EQ(f.m_out.usAEIntTimeUS[0], 200);
        EXPECT_EQ(f.m_out.usAEIntTimeUS[1], 200);
        EXPECT_EQ(f.m_out.usAEIntTimeUS[4], 100);
        EXPECT_EQ(f.m_out.usAEIntTimeUS[5], 100);
        EXPECT_EQ(f.m_out.ucSetAEIntTimeFlag, 0);
    }
}

TEST(CorrFrame, ThreeAndFourFrequenciesFuseLikeTwo)
{
    // Slots at 120, 20, 60 and 40 MHz of a 960 MHz clock.
    for (CORR_USECASE_ID e :
         {CORR_USECASE_ID_TF, CORR_USECASE_ID_TF_GRAY_BG, CORR_USECASE_ID_FF, CORR_USECASE_ID_FF_BG_GRAY}) {
        SCOPED_TRACE(static_cast<int>(e));
        Frame f(SmallSpec(e));
        for (double d : {900.0, 3300.0, 6100.0}) {
            SCOPED_TRACE(d);
            Scene s;
            s.dDistanceMM = d;
            f.Run(s);
            ExpectOnlyMissingStageBits(f);
            EXPECT_NEAR(f.Unit(), 7500.0 / 65535.0, 1e-4);
            EXPECT_NEAR(f.Depth(7, 9) * f.Unit(), d, 2.0);
            EXPECT_NEAR(f.Depth(63, 47) * f.Unit(), d, 2.0);
        }
    }
}

TEST(CorrFrame, EachMirrorModeKeepsTheOrientationOfTheSubFrames)
{
    for (CORR_PIXEL_MIRROR_MODE e :
         {CORR_PIXEL_MIRROR_OFF, CORR_PIXEL_MIRROR_UD, CORR_PIXEL_MIRROR_LR, CORR_PIXEL_MIRROR_UDLR}) {
        SCOPED_TRACE(static_cast<int>(e));
        CaptureSpec c = SmallSpec(CORR_USECASE_ID_DF_GRAY_BG);
        c.stSensor.eMirror = e;
        Frame f(c);
        Scene s;
        s.dDistanceMM = 1500.0;
        s.dSlopeXMM = 10.0;
        s.dSlopeYMM = 3.0;
        f.Run(s);
        EXPECT_EQ(f.m_succ, 0u);
        for (int y : {0, 17, 47}) {
            for (int x : {0, 31, 63}) EXPECT_NEAR(f.Depth(x, y) * f.Unit(), 1500.0 + 10.0 * x + 3.0 * y, 2.0);
        }
    }
}

// ---------------------------------------------------------------------------
// Single frequency: depth in LSB of one range, de-aliasing on by default.

TEST(CorrFrame, SingleFrequencyGivesDepthInLsbOfItsRange)
{
    struct Case {
        CORR_USECASE_ID eUsecase;
        uint8_t ucDivider;  // 960 x 0.25 / divider MHz
    };
    for (const Case &k : {Case{CORR_USECASE_ID_SF, 4}, Case{CORR_USECASE_ID_SF_GRAY, 2},
                          Case{CORR_USECASE_ID_SF_GRAY_BG, 6}, Case{CORR_USECASE_ID_SF_BG, 4}}) {
        CaptureSpec c = SmallSpec(k.eUsecase);
        c.stSensor.ucSeqModFreq[0] = k.ucDivider;
        const double dFreq = 240.0 / k.ucDivider;
        Frame f(c);
        for (double d : {150.0, 0.37 * RangeMM(dFreq), 0.93 * RangeMM(dFreq)}) {
            SCOPED_TRACE(d);
            Scene s;
            s.dDistanceMM = d;
            f.Run(s);
            ExpectOnlyMissingStageBits(f);
            EXPECT_NEAR(f.Unit(), RangeMM(dFreq) / 30000.0, 1e-5);
            // 12-bit samples of an amplitude of 1200 place the angle within
            // about 1/1000 rad, 5 LSB.
            EXPECT_NEAR(f.Depth(5, 5), ExpectedDepthLSB(d, dFreq), 8.0);
            EXPECT_NEAR(f.Depth(63, 47), ExpectedDepthLSB(d, dFreq), 8.0);
            if (f.m_out.pstOutGray != nullptr) {
                EXPECT_EQ(f.U16(f.m_gray)[0], f.m_out.pstOutBg[0] != nullptr ? 1200 : 1500);
            }
        }
    }
}

TEST(CorrFrame, GrayAndBackgroundUseCasesFillTheirImages)
{
    struct Case {
        CORR_USECASE_ID e;
        int iGray;
        int iBg;
    };
    for (const Case &k : {Case{CORR_USECASE_ID_GRAY, 1500, -1}, Case{CORR_USECASE_ID_BG, -1, 300},
                          Case{CORR_USECASE_ID_GRAY_BG, 1200, 300}, Case{CORR_USECASE_ID_BG_GRAY, 1200, 300}}) {
        SCOPED_TRACE(static_cast<int>(k.e));
        Frame f(SmallSpec(k.e));
        f.Run(Scene{});
        EXPECT_EQ(f.m_succ, 0u);
        EXPECT_EQ(f.m_abn & ~kSkippedStageBits, 0u);
        if (k.iGray >= 0) {
            EXPECT_EQ(f.U16(f.m_gray)[100], k.iGray);
        }
        if (k.iBg >= 0) {
            EXPECT_EQ(f.U16(f.m_bg0)[100], k.iBg);
        }
        // Without a phase sub-frame the gray time still has a maximum
        // frequency to divide by: 2400 x 40 / 960 us.
        if (k.iGray >= 0) {
            EXPECT_EQ(f.m_out.usAEIntTimeUS[4], 100);
        }
    }
}

// ---------------------------------------------------------------------------
// Frames of zeros and of random samples.

TEST(CorrFrame, AFrameOfZerosGivesZeroDepthAndAmplitude)
{
    CaptureSpec c = SmallSpec(CORR_USECASE_ID_DF_GRAY_BG);
    Frame f(c);
    std::vector<uint8_t> zeros(MakeCapture(c, Scene{}).size(), 0);
    f.Run(zeros);
    // Zero records read as 240 MHz on both slots (selector 0 of 960 MHz);
    // the frame runs, every difference is 0.
    EXPECT_EQ(f.m_succ, 0u);
    for (int i = 0; i < 64 * 48; ++i) {
        ASSERT_EQ(f.U16(f.m_depth)[i], 0) << i;
        ASSERT_EQ(f.U16(f.m_amp)[i], 0) << i;
        ASSERT_EQ(reinterpret_cast<const uint8_t *>(f.m_conf.pcBuffer)[i], 0) << i;  // no amplitude, no confidence
    }
}

TEST(CorrFrame, AFrameOfRandomSamplesIsProcessedTheSameWayTwice)
{
    CaptureSpec c = SmallSpec(CORR_USECASE_ID_DF_GRAY_BG);
    std::vector<uint8_t> noise(MakeCapture(c, Scene{}).size());
    std::mt19937 rng(1234);
    for (auto &b : noise) b = static_cast<uint8_t>(rng());
    Frame f1(c);
    Frame f2(c);
    f1.Run(noise);
    f2.Run(noise);
    EXPECT_EQ(f1.m_succ, f2.m_succ);
    EXPECT_EQ(std::memcmp(f1.m_depth.pcBuffer, f2.m_depth.pcBuffer, 64 * 48 * 2), 0);
    EXPECT_EQ(std::memcmp(f1.m_amp.pcBuffer, f2.m_amp.pcBuffer, 64 * 48 * 2), 0);
}

// ---------------------------------------------------------------------------
// Faults the frame path guards against.

TEST(CorrFrameMend, AGarbledFirstLineDoesNotFixTheFrequencyTableForTheStream)
{
    CaptureSpec c = SmallSpec(CORR_USECASE_ID_DF_GRAY_BG);
    Frame f(c);
    CaptureSpec bad = c;
    bad.stSensor.iPllFbdiv = 10;  // the first line reads a 480 MHz master clock
    Scene s;
    s.dDistanceMM = 2000.0;
    f.Run(MakeCapture(bad, s));
    f.Run(MakeCapture(c, s));
    EXPECT_FLOAT_EQ(f.m_depth.stInfo.stDepthInfo.fModFreqMHZ[0], 120.0f);
    EXPECT_FLOAT_EQ(f.m_depth.stInfo.stDepthInfo.fModFreqMHZ[1], 20.0f);
    EXPECT_NEAR(f.Depth(10, 10) * f.Unit(), 2000.0, 2.0);
}

TEST(CorrFrameMend, AnUnusableFrequencyFailsTheDepthInsteadOfDividingByZero)
{
    struct Case {
        uint8_t ucWorkMode;
        uint8_t ucDivider;
    };
    // seq_work_mode != 0 gives no frequency; a divider of 0 gives 0 MHz.
    for (const Case &k : {Case{1, 2}, Case{0, 0}}) {
        CaptureSpec c = SmallSpec(CORR_USECASE_ID_SF);
        c.stSensor.ucSeqWorkMode = k.ucWorkMode;
        c.stSensor.ucSeqModFreq[0] = k.ucDivider;
        Frame f(c);
        f.Run(Scene{});
        EXPECT_NE(f.m_succ & CORR_ARITH_FAIL_CALC_DEPTH, 0u);
        EXPECT_FLOAT_EQ(f.Glb()->pstGlbFixVars->fThisUnitOfDepthMM[0], 0.0f);
    }
    // Above 321 MHz (960 x 0.25 / 1 = 240 is fine; a 1920 MHz clock gives 480).
    {
        CaptureSpec c = SmallSpec(CORR_USECASE_ID_SF);
        c.stSensor.iPllFbdiv = 40;
        c.stSensor.ucSeqModFreq[0] = 1;
        Frame f(c);
        f.Run(Scene{});
        EXPECT_NE(f.m_succ & CORR_ARITH_FAIL_CALC_DEPTH, 0u);
        EXPECT_FLOAT_EQ(f.Glb()->pstGlbFixVars->fModFreqsMHZ[0], 0.0f);
    }
    // Dual frequency: the slot without a frequency fails as well.
    CaptureSpec c = SmallSpec(CORR_USECASE_ID_DF_GRAY_BG);
    c.stSensor.ucSeqModFreq[1] = 0;
    Frame f(c);
    f.Run(Scene{});
    EXPECT_NE(f.m_succ & CORR_ARITH_FAIL_CALC_DEPTH, 0u);
}

TEST(CorrFrameMend, ARunnerMissingAWorkingImageReportsTheAllocationFailure)
{
    Frame f(SmallSpec(CORR_USECASE_ID_DF_GRAY_BG));
    GLB_DYN_BUFFERS *pstDyn = f.Glb()->pstGlbDynBuffers;
    int32_t *piSaved = pstDyn->piDepths[1];
    pstDyn->piDepths[1] = nullptr;
    f.Run(Scene{});
    pstDyn->piDepths[1] = piSaved;
    EXPECT_NE(f.m_succ & CORR_ARITH_FAIL_ALLOCATE, 0u);

    Frame g(SmallSpec(CORR_USECASE_ID_SF));
    int *piZero = g.Glb()->pstGlbDynBuffers->piZeroImg;
    g.Glb()->pstGlbDynBuffers->piZeroImg = nullptr;
    g.Run(Scene{});
    g.Glb()->pstGlbDynBuffers->piZeroImg = piZero;
    EXPECT_NE(g.m_succ & CORR_ARITH_FAIL_ALLOCATE, 0u);
}

}  // namespace

// ---------------------------------------------------------------------------
// Point cloud and axial depth on the default chain: a flat wall facing the
// camera, whose radial distance grows towards the corners along the default
// lens (528 pixels focal length, centre in the middle).

namespace {
double LensRadius(int x, int y)
{
    const double dx = (x - 320.0) / 528.0;
    const double dy = (y - 240.0) / 528.0;
    return std::sqrt(dx * dx + 1.0 + dy * dy);
}
}  // namespace

TEST(CorrFramePointCloud, AFlatWallGivesItsDistanceAsZAndLensSlopesAsXY)
{
    for (POINTCLOUD_DATA_TYPE e : {PC_TYPE_PC32F, PC_TYPE_DEPTH_POINT_CLOUD}) {
        SCOPED_TRACE(static_cast<int>(e));
        Frame f(CaptureSpec{}, [e](CORR_FIXPARA &p) {
            p.eOutBufferType_PointCloud = OIMG_BUFFER_INNER;
            p.eOutDepthValueType = DEPTH_VALUE_XYZ;
            p.eOutPointCloudType = e;
        });
        CORR_OIMG pc;
        std::memset(&pc, 0, sizeof(pc));
        pc.eBufferType = OIMG_BUFFER_INNER;
        f.m_out.pstOutPointCloud = &pc;
        for (double d : {800.0, 2500.0}) {
            SCOPED_TRACE(d);
            Scene s;
            s.dAmplitude = 3000.0;
            s.fnRadialMM = [d](int x, int y) { return d * LensRadius(x, y); };
            f.Run(s);
            EXPECT_EQ(f.m_succ, 0u);
            // The default lens stands in for the lens correction.
            EXPECT_NE(f.m_abn & CORR_ARITH_ABNORMAL_CALC_POINTCLOUD, 0u);
            ASSERT_NE(pc.pcBuffer, nullptr);
            EXPECT_EQ(f.m_depth.stInfo.stDepthInfo.eOutDepthValueType, DEPTH_VALUE_XYZ);
            const size_t step = e == PC_TYPE_PC32F ? 12 : 16;
            for (int y : {0, 100, 240, 479}) {
                for (int x : {0, 320, 500, 639}) {
                    SCOPED_TRACE(std::to_string(x) + "," + std::to_string(y));
                    float p[3];
                    std::memcpy(p, pc.pcBuffer + (y * 640 + x) * step, sizeof p);
                    // Within the depth unit and the synthetic capture's
                    // quantisation (12-bit samples).
                    EXPECT_NEAR(p[2], d, 1.0);
                    EXPECT_NEAR(p[0] / p[2], (x - 320.0) / 528.0, 1e-5);
                    EXPECT_NEAR(p[1] / p[2], (y - 240.0) / 528.0, 1e-5);
                    // Axial depth image: z in depth units.
                    EXPECT_NEAR(f.Depth(x, y) * f.Unit(), d, 1.0);
                    EXPECT_LE(std::fabs(f.Depth(x, y) * f.Unit() - p[2]), f.Unit());
                }
            }
        }
    }
}

TEST(CorrFramePointCloud, Depth16CarriesAxialMillimetresAndConfidenceBits)
{
    Frame f(CaptureSpec{}, [](CORR_FIXPARA &p) {
        p.eOutDepthValueType = DEPTH_VALUE_XYZ;  // switches the point cloud on
        p.eOutDepthType = DEPTH_TYPE_DEPTH16;
    });
    Scene s;
    s.fnRadialMM = [](int x, int y) { return 2000.0 * LensRadius(x, y); };
    f.Run(s);
    EXPECT_EQ(f.m_succ, 0u);
    EXPECT_EQ(f.m_depth.eDataType, OIMG_DTYPE_DEPTH16);
    EXPECT_FLOAT_EQ(f.Unit(), 1.0f);
    EXPECT_EQ(f.m_depth.stInfo.stDepthInfo.eOutDepthValueType, DEPTH_VALUE_XYZ);
    uint8_t bMalloc = 0;
    uint16_t *pusMM = MAINC_GetOutDepthMMBuffer(&f.m_depth, &bMalloc);
    ASSERT_NE(pusMM, nullptr);
    EXPECT_EQ(bMalloc, 1);
    for (int i : {0, 320 + 240 * 640, 639 + 479 * 640}) {
        const uint16_t v = f.U16(f.m_depth)[i];
        EXPECT_NEAR(v & 0x1FFF, 2000, 2) << i;
        EXPECT_EQ(v >> 13, 0) << i;  // confidence 255: 100 %
        EXPECT_EQ(pusMM[i], v & 0x1FFF) << i;
    }
    std::free(pusMM);
    CORR_OIMG other = f.m_depth;
    other.eDataType = OIMG_DTYPE_PC32F;
    EXPECT_EQ(MAINC_GetOutDepthMMBuffer(&other, &bMalloc), nullptr);
    EXPECT_EQ(bMalloc, 0);
}

TEST(CorrFramePointCloud, AxialDepthWithoutAPointCloudStaysRadial)
{
    Frame f(CaptureSpec{}, [](CORR_FIXPARA &p) { p.eOutDepthValueType = DEPTH_VALUE_XYZ; });
    Scene s;
    s.dDistanceMM = 1800.0;
    f.Run(s);
    ASSERT_EQ(f.m_succ, 0u);
    std::vector<uint16_t> radial(f.U16(f.m_depth), f.U16(f.m_depth) + 640 * 480);
    f.m_depth.stInfo.stDepthInfo.eOutDepthValueType = DEPTH_VALUE_XYZ;
    MAINC_UpdateOutDepth(&f.m_depth, f.Glb(), nullptr, 0, nullptr, 0);  // the point cloud failed
    EXPECT_EQ(f.m_depth.stInfo.stDepthInfo.eOutDepthValueType, DEPTH_VALUE_XYR);
    EXPECT_EQ(std::memcmp(radial.data(), f.m_depth.pcBuffer, radial.size() * 2), 0);
}

// Exposure on the default chain: amplitude 600 against the target 200 at
// 200 us proposes 66 us, 50 on the grid (which also resets the filter); the
// gray of 1200 at 100 us (a short exposure) proposes 33, limited to 50.
TEST(CorrFrameExposure, SwitchedOnTheRunnersProposeTimes)
{
    Frame f(CaptureSpec{});
    f.Dyn([](CORR_DYNPARA &d) { d.ucEnableAE = 1; });
    f.Run(Scene{});
    ASSERT_EQ(f.m_succ, 0u);
    EXPECT_EQ(f.m_out.ucSetAEIntTimeFlag, 1);
    EXPECT_EQ(f.m_out.usAEIntTimeUS[0], 50);
    EXPECT_EQ(f.m_out.usAEIntTimeUS[1], 50);
    EXPECT_EQ(f.m_out.usAEIntTimeUS[4], 50);
    EXPECT_EQ(f.m_out.usAEIntTimeUS[5], 50);
    // A dimmer scene at the same times: 200 x 200 / 200 = 200, no change.
    Frame g(CaptureSpec{});
    g.Dyn([](CORR_DYNPARA &d) { d.ucEnableAE = 1; });
    Scene s;
    s.dAmplitude = 400.0;
    g.Run(s);
    ASSERT_EQ(g.m_succ, 0u);
    EXPECT_EQ(g.m_out.usAEIntTimeUS[0], 200);
}
