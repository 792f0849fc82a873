// Depth corrections: each one prescribed by a writer-made calibration blob
// moves the depth of a synthetic frame by exactly what the blob prescribes;
// the neutral blob leaves it unchanged. Then the table, offset, FPPN and
// temperature builders on their own, with the guards against corrupt
// records, and the second wiggling pass against its reference.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <utility>
#include <limits>
#include <random>
#include <vector>

#include "Calculate/dmb_motionblur.h"
#include "Calculate/pdp_phasediff.h"
#include "Correct/crr_depthcorr.h"
#include "Correct/crr_dispatch.h"
#include "_Main/mainc_internal.h"
#include "cali_writer.h"
#include "corr_synth.h"
#include "kernel/dispatch.h"
#include "kernel/parallel.h"

namespace {

using namespace NAMESPACE_CORR;
using namespace corrsynth;
namespace cw = cali_writer;

constexpr uint16_t kW = 64;
constexpr uint16_t kH = 48;

CaptureSpec Spec(CORR_USECASE_ID e)
{
    CaptureSpec c;
    c.eUsecase = e;
    c.usWidth = kW;
    c.usHeight = kH;
    c.uiEbdBytes = 2 * CORR_EBD_RECORD_BYTES;
    return c;
}

// Single frequency at 60 MHz (divider 4 of 960 MHz).
CaptureSpec SingleSpec()
{
    CaptureSpec c = Spec(CORR_USECASE_ID_SF);
    c.stSensor.ucSeqModFreq[0] = 4;
    return c;
}

// One handle (with an optional blob) and the depth of its last frame.
class CaliRun {
  public:
    CaliRun(const CaptureSpec &c, const std::vector<uint8_t> *pBlob,
            const std::function<void(CORR_DYNPARA &)> &dyn = nullptr,
            const std::function<void(CORR_FRMPARA_FIX &)> &frm = nullptr)
        : m_c(c)
    {
        CORR_FIXPARA st = FixParasFor(c);
        // The calibration records are matched to the frequencies known at
        // Init: the frame parameters are given there.
        std::memset(&m_frm, 0, sizeof(m_frm));
        for (int i = 0; i < 4; ++i) m_frm.fModFreqMHZ[i] = static_cast<float>(SlotFreqMHz(c.stSensor, i));
        m_frm.ucPixelLowResoStepX = 1;
        m_frm.ucPixelLowResoStepY = 1;
        m_frm.ePixelMirrorMode = CORR_PIXEL_MIRROR_OFF;
        m_frm.ePixelPhaseMode = CORR_PIXEL_PHASE_MODE_OFF;
        if (frm) frm(m_frm);
        st.ucEnableFixFrmPara = 1;
        st.pstFixFrmPara = &m_frm;
        if (pBlob != nullptr) {
            m_blob = *pBlob;
            st.pcInCaliParas = reinterpret_cast<char *>(m_blob.data());
            st.uiInCaliParasBytes = static_cast<unsigned int>(m_blob.size());
        }
        unsigned int s = 0;
        unsigned int a = 0;
        m_p = oryntcorrInit(&st, &s, &a, 0, 0);
        EXPECT_EQ(s, 0u);
        if (pBlob != nullptr) {
            EXPECT_EQ(a & CORR_INIT_ABNORMAL_INVALID_IN_CALI_PARAS_POINTER, 0u);
        }
        CORR_DYNPARA d = MAINC_DefaultDynParas();
        d.ucEnableCorrSingleDepth = 0;  // depth in LSB of the slot
        if (dyn) dyn(d);
        oryntcorrSetDynamicConfig(m_p, &d, &s, &a, 0);
        EXPECT_EQ(s, 0u);
        for (CORR_OIMG *p : {&m_depth, &m_amp, &m_conf, &m_flag}) {
            std::memset(p, 0, sizeof(*p));
            p->eBufferType = OIMG_BUFFER_INNER;
        }
        std::memset(&m_out, 0, sizeof(m_out));
        m_out.pstOutDepth = &m_depth;
        m_out.pstOutAmp = &m_amp;
        m_out.pstOutConfidence = &m_conf;
        m_out.pstOutFlag = &m_flag;
    }
    ~CaliRun() { oryntcorrRelease(&m_p, 0); }
    CaliRun(const CaliRun &) = delete;
    CaliRun &operator=(const CaliRun &) = delete;

    void Frame(const Scene &scene)
    {
        m_in = MakeCapture(m_c, scene);
        CORR_INDATAS in;
        std::memset(&in, 0, sizeof(in));
        in.ucIsInDatasUsed = 1;
        in.pcInDepthMapBuffer = reinterpret_cast<char *>(m_in.data());
        oryntcorrRunCorrection(m_p, &in, &m_out, &m_succ, &m_abn, 0);
    }
    std::vector<int> Depth() const
    {
        const auto *pus = reinterpret_cast<const uint16_t *>(m_depth.pcBuffer);
        return std::vector<int>(pus, pus + kW * kH);
    }
    GLB_BUFFERS *Glb() const { return static_cast<GLB_BUFFERS *>(m_p); }
    float Unit(int f = 0) const { return Glb()->pstGlbFixVars->fThisUnitOfDepthMM[f]; }

    CaptureSpec m_c;
    CORR_FRMPARA_FIX m_frm;
    std::vector<uint8_t> m_blob;
    void *m_p = nullptr;
    CORR_OIMG m_depth, m_amp, m_conf, m_flag;
    CORR_OUTDATAS m_out;
    std::vector<uint8_t> m_in;
    unsigned int m_succ = 0;
    unsigned int m_abn = 0;
};

constexpr unsigned int kDepthCorrBits = CORR_ARITH_ABNORMAL_CORRECT_T_FAIL | CORR_ARITH_ABNORMAL_CORRECT_FPPN_FAIL |
                                        CORR_ARITH_ABNORMAL_CORRECT_OFS_FAIL | CORR_ARITH_ABNORMAL_CORRECT_WIG_FAIL;

Scene Wall(double d)
{
    Scene s;
    s.dDistanceMM = d;
    s.dSlopeXMM = 3.0;
    s.dSlopeYMM = 1.0;
    return s;
}

cw::Contents Neutral(std::vector<uint16_t> freqs) { return cw::neutralContents(cw::Version::V3_1, freqs, kW, kH); }

// Depth of the same frame through a neutral blob and through `c`.
struct Pair {
    std::vector<int> neutral, corrected;
    float fUnit = 0.0f;
    float fTSensor = 0.0f;
    unsigned int uiSucc = 0, uiAbn = 0;
};
Pair RunPair(const cw::Contents &c, double dDistance = 1100.0)
{
    Pair r;
    const std::vector<uint8_t> neutral = cw::buildBlob(Neutral(c.header.freqsMHz));
    const std::vector<uint8_t> blob = cw::buildBlob(c);
    CaliRun a(SingleSpec(), &neutral);
    a.Frame(Wall(dDistance));
    EXPECT_EQ(a.m_succ, 0u);
    CaliRun b(SingleSpec(), &blob);
    b.Frame(Wall(dDistance));
    r.neutral = a.Depth();
    r.corrected = b.Depth();
    r.fUnit = b.Unit();
    r.fTSensor = b.Glb()->pstGlbFixVars->fTSensorDEG[0];
    r.uiSucc = b.m_succ;
    r.uiAbn = b.m_abn;
    return r;
}

// ---------------------------------------------------------------------------
// End to end.

TEST(DepthCorrFrame, NeutralBlobLeavesDepthAsWithoutCalibration)
{
    for (const CaptureSpec &c : {SingleSpec(), Spec(CORR_USECASE_ID_DF_GRAY_BG)}) {
        SCOPED_TRACE(static_cast<int>(c.eUsecase));
        const bool bSingle = c.eUsecase == CORR_USECASE_ID_SF;
        const std::vector<uint8_t> blob =
            cw::buildBlob(Neutral(bSingle ? std::vector<uint16_t>{60} : std::vector<uint16_t>{120, 20}));
        CaliRun plain(c, nullptr);
        CaliRun cali(c, &blob);
        for (double d : {300.0, 1900.0}) {
            plain.Frame(Wall(d));
            cali.Frame(Wall(d));
            EXPECT_EQ(cali.m_succ, 0u);
            EXPECT_EQ(cali.m_abn & kDepthCorrBits, 0u);
            EXPECT_EQ(plain.Depth(), cali.Depth());
        }
    }
}

TEST(DepthCorrFrame, ConstantOffsetMovesEveryPixelByItsLsb)
{
    cw::Contents c = Neutral({60});
    c.ofs[0]->globalMM = 12.5f;
    const Pair r = RunPair(c);
    EXPECT_EQ(r.uiSucc, 0u);
    const int iRow = static_cast<int>(12.5f * (1.0f / r.fUnit) + 0.5f);
    ASSERT_GT(iRow, 100);
    for (int i = 0; i < kW * kH; ++i) ASSERT_EQ(r.neutral[i] - r.corrected[i], iRow) << i;
}

TEST(DepthCorrFrame, BlockOffsetsFollowTheColumns)
{
    // 64 calibration columns: 4 blocks of 16; 5 blocks of 12 whose last
    // four columns take the last block; more blocks than columns (width 0)
    // all take block 0.
    std::vector<float> many(100);
    for (size_t i = 0; i < many.size(); ++i) many[i] = 3.0f + static_cast<float>(i);
    const std::vector<std::vector<float>> cases = {{0.0f, 2.0f, 4.0f, 8.0f}, {1.0f, 2.0f, 3.0f, 4.0f, 6.0f}, many};
    for (const auto &blocks : cases) {
        SCOPED_TRACE(blocks.size());
        cw::Contents c = Neutral({60});
        c.ofs[0]->globalMM = 1.0f;
        c.ofs[0]->blocksMM = blocks;
        const Pair r = RunPair(c);
        const int iBlockW = kW / static_cast<int>(blocks.size());
        for (int y : {0, 20, 47}) {
            for (int x = 0; x < kW; ++x) {
                const size_t b = iBlockW > 0 ? std::min(static_cast<size_t>(x / iBlockW), blocks.size() - 1) : 0;
                const float o = blocks[b] + 1.0f;
                ASSERT_EQ(r.neutral[y * kW + x] - r.corrected[y * kW + x],
                          static_cast<int>(o * (1.0f / r.fUnit) + 0.5f))
                    << x;
            }
        }
    }
}

TEST(DepthCorrFrame, FppnImageAndFitMoveEachPixelByTheirErrors)
{
    std::vector<int8_t> px(kW * kH);
    for (int i = 0; i < kW * kH; ++i) px[static_cast<size_t>(i)] = static_cast<int8_t>((i * 7) % 23 - 11);
    struct Case {
        uint8_t type;
        float q0;
    };
    for (const Case &k : {Case{1, 0.0f}, Case{2, 30.0f}, Case{3, 30.0f}}) {
        SCOPED_TRACE(k.type);
        cw::Contents c = Neutral({60});
        c.fppn->type = k.type;
        c.fppn->zoom = 2;
        c.fppn->image = cw::fppnImage(px);
        c.fppn->fits[0].paras[0] = k.q0;
        const Pair r = RunPair(c);
        EXPECT_EQ(r.uiSucc, 0u);
        const float p = c.header.errPrecisionMM;
        for (int i = 0; i < kW * kH; ++i) {
            float v = 0.0f;
            if (k.type != 1) v += p / r.fUnit * k.q0;
            if (k.type != 2) v += p / (2.0f * r.fUnit) * static_cast<float>(px[static_cast<size_t>(i)]);
            ASSERT_EQ(r.neutral[i] - r.corrected[i], static_cast<int>(v + 0.5f)) << i;
        }
    }
}

TEST(DepthCorrFrame, FppnSwitchedOffTakesTheOffsetsOutToo)
{
    cw::Contents c = Neutral({60});
    c.ofs[0]->globalMM = 12.5f;
    c.fppn->fits[0].paras[0] = 30.0f;
    const std::vector<uint8_t> blob = cw::buildBlob(c);
    const std::vector<uint8_t> neutral = cw::buildBlob(Neutral({60}));
    CaliRun a(SingleSpec(), &neutral);
    CaliRun b(SingleSpec(), &blob, [](CORR_DYNPARA &d) { d.ucEnableCorrFPPN = 0; });
    a.Frame(Wall(900.0));
    b.Frame(Wall(900.0));
    EXPECT_EQ(a.Depth(), b.Depth());
}

TEST(DepthCorrFrame, WigglingTableMovesDepthByItsError)
{
    // A constant error of 40 stored units (0.1 mm each) over 0 ... 5 m.
    cw::Contents c = Neutral({60});
    c.wig[0]->lutStartMM = 0;
    c.wig[0]->lutStepMM = 10;
    c.wig[0]->lut.assign(501, 40);
    const Pair r = RunPair(c);
    EXPECT_EQ(r.uiSucc, 0u);
    const float g = c.header.errPrecisionMM / 1.0f / r.fUnit;
    const int w = static_cast<int>(std::round(40.0f * g));
    ASSERT_GT(w, 10);
    for (int i = 0; i < kW * kH; ++i) ASSERT_EQ(r.neutral[i] - r.corrected[i], w) << i;
}

TEST(DepthCorrFrame, WigglingFitMovesDepthByItsValue)
{
    cw::Contents c = Neutral({60});
    c.wig[0]->type = 2;
    c.wig[0]->fitMode = 2;
    c.wig[0]->fit = {0.001f, 37.0f, 0, 0, 0, 0, 0, 0};  // a0 only: 37 LSB at every distance
    const Pair r = RunPair(c);
    EXPECT_EQ(r.uiSucc, 0u);
    for (int i = 0; i < kW * kH; ++i) ASSERT_EQ(r.neutral[i] - r.corrected[i], 37) << i;
}

TEST(DepthCorrFrame, TemperatureCoefficientMovesDepthByTheDrift)
{
    // Sensor only: U(Ts) - U(Tcal) with U(x) = 2 x + 5, calibrated 10 degrees
    // below the frame's temperature.
    CaliRun probe(SingleSpec(), nullptr);
    probe.Frame(Wall(900.0));
    const float Ts = probe.Glb()->pstGlbFixVars->fTSensorDEG[0];
    cw::Contents c = Neutral({60});
    c.t[0]->sensorType = 1;
    c.t[0]->driverType = 0;
    c.t[0]->fitMode = 1;
    c.t[0]->tSensor = Ts - 10.0f;
    c.t[0]->fit = {2.0f, 5.0f};
    const Pair r = RunPair(c, 900.0);
    EXPECT_EQ(r.fTSensor, Ts);
    const float off = (2.0f * Ts + 5.0f) - (2.0f * (Ts - 10.0f) + 5.0f);
    const int iLsb = static_cast<int>(off * c.header.errPrecisionMM / r.fUnit);
    ASSERT_GT(iLsb, 10);
    for (int i = 0; i < kW * kH; ++i) ASSERT_EQ(r.neutral[i] - r.corrected[i], iLsb) << i;
}

TEST(DepthCorrFrame, PrescribedErrorsOfTheWriterAddUp)
{
    // Offset, wiggling, FPPN and temperature at once: the depth moves by the
    // sum of the four terms.
    CaliRun probe(SingleSpec(), nullptr);
    probe.Frame(Wall(900.0));
    const float Ts = probe.Glb()->pstGlbFixVars->fTSensorDEG[0];
    cw::Contents c = Neutral({60});
    cw::DepthErrors e;
    e.offsetMM = 3.0f;
    e.wigglingUnits = 25;
    e.tempSlopeUnitsPerC = 1.5f;
    e.tSensorC = Ts - 8.0f;
    e.fppnUnits = 12.0f;
    cw::prescribeDepthErrors(c, e);
    const Pair r = RunPair(c, 900.0);
    EXPECT_EQ(r.uiSucc, 0u);
    const float p = c.header.errPrecisionMM;
    const float u = r.fUnit;
    const int iOfs = static_cast<int>(3.0f * (1.0f / u) + 0.5f);
    const int iFppn = static_cast<int>(p / u * 12.0f + 0.5f) + iOfs;
    const int iWig = static_cast<int>(std::round(25.0f * (p / 1.0f / u)));
    const float fT = (1.5f * Ts + 0.0f) - (1.5f * (Ts - 8.0f) + 0.0f);
    const int iT = static_cast<int>(fT * p / u);
    for (int i = 0; i < kW * kH; ++i) ASSERT_EQ(r.neutral[i] - r.corrected[i], iFppn + iWig + iT) << i;
}

TEST(DepthCorrFrame, DualFrequencyFusedDepthMovesByTheWigglingError)
{
    // 2 mm on both frequencies: the fused distance moves by 2 mm; the second
    // pass finds the same error at the unwrapped distance and keeps it.
    cw::Contents c = Neutral({120, 20});
    for (auto &w : c.wig) {
        w->lutStartMM = 0;
        w->lutStepMM = 10;
        w->lut.assign(801, 20);
    }
    const std::vector<uint8_t> blob = cw::buildBlob(c);
    const std::vector<uint8_t> neutral = cw::buildBlob(Neutral({120, 20}));
    CaliRun a(Spec(CORR_USECASE_ID_DF_GRAY_BG), &neutral);
    CaliRun b(Spec(CORR_USECASE_ID_DF_GRAY_BG), &blob);
    for (double d : {700.0, 3300.0}) {
        a.Frame(Wall(d));
        b.Frame(Wall(d));
        EXPECT_EQ(b.m_succ, 0u);
        const float uo = b.m_depth.stInfo.stDepthInfo.fUnitOfDepth;
        for (int i : {0, 700, kW * kH - 1}) EXPECT_NEAR((a.Depth()[i] - b.Depth()[i]) * uo, 2.0, 0.3) << i;
    }
}

TEST(DepthCorrFrame, FrameSlotsTakeTermsOfTheirCalibrationSlotAndTheirOwnTemperature)
{
    // Init knows 20 and 120 MHz; the frames run 120 and 20 MHz. Frame slot 0
    // (120 MHz) takes the offset of calibration slot 1 (120 MHz) but the
    // temperature record of Init slot 0 (20 MHz).
    CaliRun probe(Spec(CORR_USECASE_ID_DF_GRAY_BG), nullptr);
    probe.Frame(Wall(700.0));
    const float Ts = probe.Glb()->pstGlbFixVars->fTSensorDEG[0];
    cw::Contents c = Neutral({20, 120});
    c.ofs[1]->globalMM = 6.0f;
    c.t[0]->sensorType = 1;
    c.t[0]->driverType = 0;
    c.t[0]->tSensor = Ts - 4.0f;
    c.t[0]->fit = {3.0f, 0.0f};
    const std::vector<uint8_t> blob = cw::buildBlob(c);
    const std::vector<uint8_t> neutral = cw::buildBlob(Neutral({20, 120}));
    auto swap = [](CORR_FRMPARA_FIX &f) { std::swap(f.fModFreqMHZ[0], f.fModFreqMHZ[1]); };
    CaliRun a(Spec(CORR_USECASE_ID_DF_GRAY_BG), &neutral, nullptr, swap);
    CaliRun b(Spec(CORR_USECASE_ID_DF_GRAY_BG), &blob, nullptr, swap);
    a.Frame(Wall(700.0));
    b.Frame(Wall(700.0));
    ASSERT_EQ(b.m_succ, 0u);
    ASSERT_EQ(b.Glb()->pstGlbFixVars->ucEBD2CaliFreqID[0], 1);
    const float u0 = b.Unit(0);
    const int iRow = static_cast<int>(6.0f * (1.0f / u0) + 0.5f);
    const float fT = (3.0f * Ts + 0.0f) - (3.0f * (Ts - 4.0f) + 0.0f);
    const int iT = static_cast<int>(fT * c.header.errPrecisionMM / u0);
    ASSERT_GT(iRow, 10);
    ASSERT_GT(iT, 10);
    const int32_t *pa = a.Glb()->pstGlbDynBuffers->piDepths[0];
    const int32_t *pb = b.Glb()->pstGlbDynBuffers->piDepths[0];
    for (int i = 0; i < kW * kH; ++i) ASSERT_EQ(pa[i] - pb[i], iRow + iT) << i;
    const int32_t *qa = a.Glb()->pstGlbDynBuffers->piDepths[1];
    const int32_t *qb = b.Glb()->pstGlbDynBuffers->piDepths[1];
    for (int i = 0; i < kW * kH; ++i) ASSERT_EQ(qa[i], qb[i]) << i;
}

TEST(DepthCorrFrame, TwoPhaseDataWithoutACalibratedImageUsesTheMidLevel)
{
    CaptureSpec c = Spec(CORR_USECASE_ID_SF);
    c.stSensor.ucSeqModFreq[0] = 4;
    c.ucPhases = 2;
    CaliRun r(c, nullptr);
    for (double d : {400.0, 1700.0}) {
        r.Frame(Wall(d));
        EXPECT_EQ(r.m_succ, 0u);
        EXPECT_NEAR(r.Depth()[5 * kW + 5], ExpectedDepthLSB(d + 15.0 + 5.0, 60.0), 30.0);
    }
}

// ---------------------------------------------------------------------------
// Builders and guards.

CALIPARAS_WIG_V3 TableRecord(uint16_t usStart, uint8_t ucStep, std::vector<int16_t> &lut)
{
    CALIPARAS_WIG_V3 p{};
    p.ucCaliFileType = 1;
    p.fErrPrecisionMM = 1.0f;
    p.usLUTLen = static_cast<uint16_t>(lut.size());
    p.ucDistIntZoomMultiple = 1;
    p.ucErrIntZoomMultiple = 1;
    p.usLUT_StartDistMM = usStart;
    p.ucLUT_StepDistMM = ucStep;
    p.psLUT_ErrMM = lut.data();
    return p;
}

TEST(DepthCorrWiggling, TableInterpolatesAndRepeatsOneRangeAwayOutsideIt)
{
    // Start 500 mm, 10 mm steps up to 2500 mm, errors 0, 10, 20 ... mm;
    // u = 0.05 mm/LSB (range 1500 mm), so 1 mm of error is 20 LSB.
    std::vector<int16_t> lut(201);
    for (size_t i = 0; i < lut.size(); ++i) lut[i] = static_cast<int16_t>(10 * i);
    const CALIPARAS_WIG_V3 p = TableRecord(500, 10, lut);
    std::vector<int32_t> T(WIG_LUT_LEN, -7);
    ASSERT_EQ(WIG_CreateCorrLUTOfStep1MM(&p, 0.05f, T.data()), 1);
    EXPECT_EQ(T[20500], 0);    // first calibrated distance
    EXPECT_EQ(T[20505], 100);  // half-way to 10 mm of error: 5 mm
    EXPECT_EQ(T[20510], 200);
    EXPECT_EQ(T[21001], 10020);
    EXPECT_EQ(T[22500], 40000);  // last calibrated entry
    // Later entries repeat the table one range earlier.
    EXPECT_EQ(T[22501], T[22501 - 1500]);
    EXPECT_EQ(T[40000], T[40000 - 12 * 1500]);
    // Before 500 mm: one range later; depth 0 (entry 20000) reads 1500 mm.
    EXPECT_EQ(T[20499], T[20499 + 1500]);
    EXPECT_EQ(T[0], T[0 + 14 * 1500]);
    EXPECT_EQ(T[20000], T[21500]);
    EXPECT_EQ(T[20000], 20000);
}

TEST(DepthCorrWiggling, CorruptTablesStayInsideTheTable)
{
    // Far starts and long tables would write past 40001 entries; tiny units
    // give source indices far outside it.
    struct Case {
        uint16_t usStart;
        uint8_t ucStep;
        size_t n;
        float u;
    };
    for (const Case &k : {Case{65535, 255, 3, 0.05f}, Case{19000, 255, 65535, 0.05f}, Case{0, 1, 2, 1e-5f},
                          Case{30000, 7, 2000, 3.0f}, Case{0, 255, 1, 0.05f}}) {
        SCOPED_TRACE(k.usStart);
        std::vector<int16_t> lut(k.n, 1234);
        const CALIPARAS_WIG_V3 p = TableRecord(k.usStart, k.ucStep, lut);
        std::vector<int32_t> T(WIG_LUT_LEN + 64, 0x5A5A5A5A);
        WIG_CreateCorrLUTOfStep1MM(&p, k.u, T.data());
        for (size_t i = WIG_LUT_LEN; i < T.size(); ++i) ASSERT_EQ(T[i], 0x5A5A5A5A) << i;
    }
    // No unit, no table.
    std::vector<int16_t> lut(4, 1);
    const CALIPARAS_WIG_V3 p = TableRecord(0, 10, lut);
    std::vector<int32_t> T(WIG_LUT_LEN, 9);
    EXPECT_EQ(WIG_CreateCorrLUTOfStep1MM(&p, 0.0f, T.data()), 0);
    EXPECT_EQ(T[20000], 9);
}

TEST(DepthCorrWiggling, FitSaturatesAndNeverReportsCreated)
{
    CALIPARAS_WIG_V3 p{};
    p.ucCaliFileType = 2;
    p.ucFitMode = 2;
    p.ucFitParasLen = 8;
    float q[8] = {0.0f, 0.0f, 0, 0, 0, 0, 0, 1e30f};  // c2 d^2 overflows int32
    std::memcpy(p.fWigFitParas, q, sizeof(q));
    std::vector<int32_t> T(WIG_LUT_LEN, 0);
    EXPECT_EQ(WIG_CalcLUT_Fit(&p, 0.05f, T.data()), 0);
    EXPECT_EQ(T[0], INT32_MAX);
    EXPECT_EQ(T[20000], 0);
    p.fWigFitParas[7] = std::nanf("");
    WIG_CalcLUT_Fit(&p, 0.05f, T.data());
    EXPECT_EQ(T[0], 0);
}

TEST(DepthCorrTemperature, OffsetsByRecordTypeOrderAndSaturation)
{
    CALIPARAS_T_V3 t{};
    t.fErrPrecisionMM = 1.0f;
    t.fTSensor = 40.0f;
    t.fTDriver = 30.0f;
    t.fTempFitParas[0] = 1.0f;
    t.fTempFitParas[1] = 2.0f;
    t.fTempFitParas[2] = 3.0f;
    struct Case {
        T_SENSOR_TYPE s;
        T_DRIVER_TYPE d;
        uint8_t order;
        float fUnit;
        int expected;
    };
    const auto d1 = static_cast<T_DRIVER_TYPE>(1);
    const auto d0 = static_cast<T_DRIVER_TYPE>(0);
    for (const Case &k : {
             Case{T_SENSOR_KRX5830, d1, 1, 1.0f, 2 * 10 + 3 * 5},  // Q(50, 35) - Q(40, 30)
             Case{T_SENSOR_KRX5830, d0, 1, 1.0f, 10},              // U(50) - U(40)
             Case{T_SENSOR_UNKNOWN, d1, 1, 0.5f, 10},              // U(35) - U(30), 2 LSB per mm
             Case{T_SENSOR_UNKNOWN, d0, 1, 1.0f, 0}, Case{T_SENSOR_KRX5830, d0, 0, 1.0f, 0},  // order 0
             Case{T_SENSOR_KRX5830, d0, 1, 0.0f, 0},                                          // no unit
             Case{T_SENSOR_KRX5830, d0, 1, 1e-5f, 32767},                                     // saturates
         }) {
        SCOPED_TRACE(k.expected);
        t.eTSensorType = k.s;
        t.eTDriverType = k.d;
        t.ucFitMode = k.order;
        EXPECT_EQ(T_CalcOffsetLSB(t, 50.0f, 35.0f, k.fUnit), k.expected);
    }
    t.eTSensorType = T_SENSOR_KRX5830;
    t.eTDriverType = d0;
    t.ucFitMode = 1;
    EXPECT_EQ(T_CalcOffsetLSB(t, -1e30f, 0.0f, 1e-5f), -32768);
    EXPECT_EQ(T_CalcOffsetLSB(t, std::nanf(""), 0.0f, 1.0f), 0);
}

TEST(DepthCorrSecondPass, ReplacesTheErrorAtTheUnwrappedDistance)
{
    // ub = 0.05 mm, uo = 0.1 mm. Table: error k/10 LSB at entry k.
    std::vector<int32_t> T(WIG_LUT_LEN);
    for (int k = 0; k < WIG_LUT_LEN; ++k) T[static_cast<size_t>(k)] = k / 10;
    const std::vector<int32_t> wrap = {0, 1, 2, -1, 1, 1};
    const std::vector<int32_t> base = {1000, 1000, 1000, 1000, 29999, 1000};
    const std::vector<int32_t> wig = {5, 5, 5, 5, 100000, 5};
    std::vector<int32_t> depth = {100, 5000, 5000, 100, 65530, 1000};
    WIG_SecondCorrect_Ref(depth.data(), wrap.data(), base.data(), wig.data(), T.data(), 6, 0.05f, 0.1f);
    EXPECT_EQ(depth[0], 100);  // no wrap: unchanged
    // n = 1: distance 0.05 x 31000 = 1550 mm -> entry 21550 -> 2155.
    EXPECT_EQ(depth[1], 5000 + static_cast<int>(0.5f * static_cast<float>(5 - 2155) + 0.5f));
    EXPECT_EQ(depth[2], 5000 + static_cast<int>(0.5f * static_cast<float>(5 - 2305) + 0.5f));
    EXPECT_EQ(depth[3], 100);
    EXPECT_EQ(depth[4], 65535);  // above the 16-bit range: clamped
    EXPECT_EQ(depth[5], 0);      // 1000 - 1075 would wrap as 16 bits: clamped at 0
}

TEST(DepthCorrSecondPass, RowBandsEqualTheReference)
{
    std::mt19937 rng(7);
    std::vector<int32_t> TLimits(WIG_LUT_LEN);
    for (auto &v : TLimits) v = static_cast<int32_t>(rng() % 2001) - 1000;
    // Without entries at the limits: for distances clamped to the table's
    // ends, whose lanes would otherwise all run the reference code.
    const std::vector<int32_t> TSmall = TLimits;
    // A few entries at the limits of exact 32-bit differences.
    for (int k = 20000; k < WIG_LUT_LEN; k += 997)
        TLimits[static_cast<size_t>(k)] = k % 2 == 0 ? (1 << 30) : -(1 << 30);
    TLimits[WIG_LUT_LEN - 1] = (1 << 30) - 1;
    // Random depths, and smooth ones (ramps whose 16 neighbours span less
    // or more than 64 table entries, some pixels not unwrapped, rows that
    // reach the table's end), which the lanes may read from a window.
    for (bool bSmooth : {false, true}) {
        for (long n : {1L, 639L, 640L, 641L, 64L * 48, 640L * 480}) {
            SCOPED_TRACE(n);
            SCOPED_TRACE(bSmooth);
            std::vector<int32_t> wrap(static_cast<size_t>(n)), base(wrap.size()), wig(wrap.size()), d(wrap.size());
            for (size_t i = 0; i < wrap.size(); ++i) {
                wrap[i] = static_cast<int32_t>(rng() % 6) - 1;
                base[i] = static_cast<int32_t>(rng() % 30000);
                wig[i] = static_cast<int32_t>(rng() % 2001) - 1000;
                d[i] = static_cast<int32_t>(rng() % 70000);
                if (bSmooth) {
                    static const int32_t kSlope[] = {0, 3, 60, 67, 70, 200, -67};
                    const long x = static_cast<long>(i) % 640;
                    const long y = static_cast<long>(i) / 640;
                    wrap[i] = rng() % 9 == 0 ? 0 : static_cast<int32_t>(1 + y % 3 + (y % 11 == 10 ? 12 : 0));
                    base[i] = static_cast<int32_t>((5000 + kSlope[y % 7] * x + static_cast<long>(rng() % 5)) % 30000);
                    if (base[i] < 0) base[i] += 30000;
                }
            }
            // Edge values: indices past both table ends, error differences and
            // depths that saturate, values at the limits of exact 32-bit sums
            // (2^30, wrap counts 2^15), a block of 16 pixels none of which
            // unwraps, and in a block of its own a distance past the table's
            // end and, at a depth unit of 4, beyond the 32-bit range.
            const int32_t kEdges[][4] = {{INT32_MAX, 1, 0, 0},
                                         {0, INT32_MAX, 0, 0},
                                         {INT32_MIN, 1, INT32_MAX, 5},
                                         {29999, 100, INT32_MIN, 0},
                                         {-5000, 1, INT32_MAX, -9},
                                         {0, 1, 0, INT32_MAX},
                                         {(1 << 30) - 1, 1, (1 << 30) - 1, 100},
                                         {1 << 30, 1, -(1 << 30), 100},
                                         {-(1 << 30), 1, 7, 100},
                                         {100, 32767, 7, 100},
                                         {100, 32768, -(1 << 30) - 1, 100},
                                         // Distances at and around both table
                                         // ends (a depth unit of 1/16: sums of
                                         // 16 LSB per mm, 30000 per wrap).
                                         {20000, 10, 7, 30000},
                                         {19992, 10, 7, 30000},
                                         {20008, 10, 7, 30000},
                                         {-350000, 1, 7, 30000},
                                         {-350008, 1, 7, 30000},
                                         {-350016, 1, 7, 30000},
                                         {-350024, 1, 7, 30000},
                                         // Deltas just below and above 2^24
                                         // in magnitude (ratio 1/2, entries
                                         // within 1000) at depths where their
                                         // last unit shows.
                                         {1000, 1, (1 << 25) - 4000, -(1 << 24) + 3000},
                                         {1000, 1, (1 << 25) + 4000, -(1 << 24) - 1000},
                                         {1000, 1, -(1 << 25) + 4000, (1 << 24) - 1000},
                                         {1000, 1, -(1 << 25) - 4000, (1 << 24) + 3000}};
            const size_t nEdges = sizeof kEdges / sizeof kEdges[0];
            // The blocks written below start at pixel 112.
            ASSERT_LE((nEdges - 1) * 5, 110u);
            for (size_t k = 0; k < nEdges && k < wrap.size(); ++k) {
                base[k * 5 % wrap.size()] = kEdges[k][0];
                wrap[k * 5 % wrap.size()] = kEdges[k][1];
                wig[k * 5 % wrap.size()] = kEdges[k][2];
                d[k * 5 % wrap.size()] = kEdges[k][3];
            }
            // Past the edge values (every fifth pixel up to 110), so that
            // none of them is overwritten.
            if (n >= 176) {
                std::fill(wrap.begin() + 112, wrap.begin() + 128, 0);
                base[170] = 29999;
                wrap[170] = 30000;
                wig[170] = 0;
                d[170] = 30000;
            }
            // Two blocks of 16 whose entries (at a depth unit of 1/16) span
            // the table's last 64, and the last 63 and one past the end.
            for (size_t blk = 0; blk < 2 && 160 <= wrap.size(); ++blk) {
                for (size_t l = 0; l < 16; ++l) {
                    const int32_t k = WIG_LUT_LEN - 64 + static_cast<int32_t>(blk + 4 * l);
                    base[128 + 16 * blk + l] = (k + WIG_LUT_START_MM) * 16 - 300000;
                    wrap[128 + 16 * blk + l] = 10;
                }
            }
            // Depth and error packed in one image as the per-slot pass
            // captures them (depth 0 ... 0x7FFF, error -2^16 ... 2^16 - 1,
            // both ends included).
            std::vector<int32_t> pBase(wrap.size()), pWig(wrap.size()), packed(wrap.size());
            for (size_t i = 0; i < wrap.size(); ++i) {
                pBase[i] = i % 97 == 3 ? 0x7FFF : base[i] & 0x7FFF;
                pWig[i] = i % 89 == 4 ? -(1 << 16)
                                      : (i % 89 == 5 ? (1 << 16) - 1 : std::clamp(wig[i], -(1 << 16), (1 << 16) - 1));
                packed[i] =
                    static_cast<int32_t>(static_cast<uint32_t>(pBase[i]) | (static_cast<uint32_t>(pWig[i]) << 15));
            }
            // Units whose ratio is 1/2 make deltas of exact halves (both
            // signs), where the rounding of the delta matters; an output unit
            // of 0 leaves the depth as fused (converted only). A depth unit of
            // 4 takes the distances of sums beyond 2^28 in magnitude past the
            // +-1e9 clamps, some beyond the 32-bit range.
            // A ratio just below 1/2 makes a delta of 1/2 - 2^-25 (a sum with
            // 1/2 that rounds to 1 in single precision).
            for (const auto &[ub, uo] :
                 {std::pair{0.0625f, 0.114f}, std::pair{0.0625f, 0.125f}, std::pair{0.0625f, 0.0f},
                  std::pair{4.0f, 0.114f}, std::pair{std::nextafter(0.5f, 0.0f), 1.0f}}) {
                const std::vector<int32_t> &T = ub > 1.0f ? TSmall : TLimits;
                std::vector<int32_t> ref = d;
                WIG_SecondCorrect_Ref(ref.data(), wrap.data(), base.data(), wig.data(), T.data(), n, ub, uo);
                std::vector<uint16_t> refUs(wrap.size());
                CRR_ConvertFusionDepth_INT2US_Reference(refUs.data(), ref.data(), n);
                std::vector<int32_t> refP = d;
                WIG_SecondCorrect_Ref(refP.data(), wrap.data(), pBase.data(), pWig.data(), T.data(), n, ub, uo);
                std::vector<uint16_t> refPUs(wrap.size());
                CRR_ConvertFusionDepth_INT2US_Reference(refPUs.data(), refP.data(), n);
                for (OrynKernel::Isa isa : OrynKernel::availableIsas()) {
                    OrynKernel::ScopedIsa scope(isa);
                    for (int th : {1, 2, 3}) {
                        OrynKernel::ScopedThreadCount s(th);
                        std::vector<int32_t> fast = d;
                        WIG_SecondCorrect(fast.data(), wrap.data(), base.data(), wig.data(), T.data(), n, ub, uo);
                        ASSERT_EQ(fast, ref) << OrynKernel::isaName(isa) << " " << th << " " << ub << " " << uo;
                        // Joined with the conversion: the 16-bit depth of the
                        // reference's result, the fused depth left as it was.
                        std::vector<uint16_t> us(wrap.size(), 0xABCD);
                        std::vector<int32_t> in = d;
                        WIG_SecondCorrectToUS(us.data(), in.data(), wrap.data(), base.data(), wig.data(), T.data(), n,
                                              ub, uo);
                        ASSERT_EQ(us, refUs) << OrynKernel::isaName(isa) << " " << th << " " << ub << " " << uo;
                        ASSERT_EQ(in, d);
                        std::fill(us.begin(), us.end(), 0xABCD);
                        WIG_SecondCorrectPackedToUS(us.data(), in.data(), wrap.data(), packed.data(), T.data(), n, ub,
                                                    uo);
                        ASSERT_EQ(us, refPUs) << OrynKernel::isaName(isa) << " " << th << " " << ub << " " << uo;
                        ASSERT_EQ(in, d);
                    }
                }
            }
        }
    }
}

}  // namespace

namespace {

// An FPPN record of slot 0 over a 4 x 3 output, without a coordinate map.
struct FppnModule {
    FPPN_GLB_BUFFERS *p = FPPN_AllocateFixGlbBuffers(1);
    CALIPARAS_FPPN_V3 cali{};
    GLB_CALI_SENSOR_STATUS sensor{};
    std::vector<int16_t> img = std::vector<int16_t>(12, 40);
    FppnModule()
    {
        FPPN_InitGlbVars(p);
        FPPN_AllocateDynGlbBuffers(p, 1, 4, 3);
        sensor.usCaliWidth = 4;
        sensor.usCaliHeight = 3;
        cali.pstCaliSensorStatus = &sensor;
        cali.ucCaliFileType = 3;
        cali.fErrPrecisionMM = 1.0f;
        cali.ucFitMode = 2;
        cali.fFPPNFitParas[0] = 10.0f;
        cali.ucIntZoomMultiple = 2;
        cali.eFPPNErrImgType = FPPN_CALI_ERR_IMG_TYPE_SHORT;
        cali.pFPPNErrImgMM = img.data();
        p->pstCaliParas[0] = &cali;
    }
    ~FppnModule()
    {
        p->pstCaliParas[0] = nullptr;
        void *pv = p;
        FPPN_ReleaseGlbBuffers(&pv);
    }
    unsigned int Build(float fUnit)
    {
        FPPN_INPARAS in{};
        in.pThisGlbBuffer = p;
        in.usWidth = 4;
        in.usHeight = 3;
        in.fUnitOfDepth = fUnit;
        in.bThisWorkStatusChanged = 1;
        unsigned int s = 0;
        FPPN_PreCalculate(&in, &s);
        return s;
    }
};

}  // namespace

TEST(DepthCorrFppn, UnusableUnitsLeaveTheImagesZero)
{
    FppnModule m;
    EXPECT_EQ(m.Build(0.5f), 0u);
    EXPECT_EQ(m.p->piErrImageLSB32I[0][5], static_cast<int>(10.0f / 0.5f + 40.0f / 1.0f + 0.5f));
    for (float u : {0.0f, 1e-9f, std::nanf(""), std::numeric_limits<float>::infinity()}) {
        SCOPED_TRACE(u);
        m.Build(u);
        for (int i = 0; i < 12; ++i) {
            ASSERT_EQ(m.p->piErrImageLSB32I[0][i], 0);
            ASSERT_EQ(m.p->piErrImageLSB32I_Filter[0][i], 0);
        }
    }
    // Errors beyond int32 saturate.
    m.cali.fFPPNFitParas[0] = 1e30f;
    m.Build(1.0f);
    EXPECT_EQ(m.p->piErrImageLSB32I[0][0], INT32_MAX);
}

// ---------------------------------------------------------------------------
// Phase-difference smoothing.

TEST(PhaseDiffSmoothing, RunningSumsEqualTheReference)
{
    std::mt19937 rng(11);
    struct Size {
        int w, h;
    };
    for (const Size &s : {Size{1, 1}, Size{2, 3}, Size{3, 1}, Size{5, 2}, Size{17, 5}, Size{64, 48}, Size{640, 4}}) {
        SCOPED_TRACE(std::to_string(s.w) + "x" + std::to_string(s.h));
        const size_t n = static_cast<size_t>(s.w) * static_cast<size_t>(s.h);
        std::vector<int16_t> img(n);
        // Random values, with extremes in the first pixels.
        for (auto &v : img) v = static_cast<int16_t>(static_cast<int>(rng() % 65536) - 32768);
        img[0] = 32767;
        if (n > 1) img[1] = -32768;
        // Groups of uneven widths, including single-column groups.
        std::vector<int16_t> edge(static_cast<size_t>(s.w), 0);
        for (int x = 1; x + 1 < s.w; ++x) edge[static_cast<size_t>(x)] = static_cast<int16_t>(rng() % 4);
        for (const int16_t *pe : {static_cast<const int16_t *>(nullptr), static_cast<const int16_t *>(edge.data())}) {
            std::vector<int16_t> ref = img;
            PDP_ImgMeanFilter_Ref(ref.data(), pe, s.w, s.h);
            std::vector<int16_t> fast = img;
            std::vector<int16_t> expand(static_cast<size_t>(s.w + 2) * 2);
            std::vector<int32_t> cols(static_cast<size_t>(s.w + 2));
            PDP_ImgMeanFilter(fast.data(), expand.data(), cols.data(), pe, s.w, s.h);
            ASSERT_EQ(fast, ref);
        }
    }
}

TEST(PhaseDiffSmoothing, GroupBordersKeepColumnsApart)
{
    // 3 x 3 image, centre column a group of its own: it averages only itself.
    std::vector<int16_t> img = {0, 90, 900, 0, 90, 900, 0, 90, 900};
    const std::vector<int16_t> edge = {0, 3, 0};
    PDP_ImgMeanFilter_Ref(img.data(), edge.data(), 3, 3);
    EXPECT_EQ(img[4], 90);
    // Column 0 still mixes with column 1 (its own flag is 0).
    EXPECT_EQ(img[3], static_cast<int16_t>(static_cast<int>(static_cast<float>(3 * (0 + 0 + 90)) * 0.11111111f)));
}

TEST(PhaseDiffSmoothing, WithoutCalibrationTheFrameRunsUnsmoothed)
{
    // No coordinate map: the column groups are unknown, the smoothing waits
    // and the frame does not fail.
    CaliRun off(SingleSpec(), nullptr);
    CaliRun on(SingleSpec(), nullptr, [](CORR_DYNPARA &d) { d.ucEnableDeALI = 1; });
    for (double d : {600.0, 1300.0}) {
        off.Frame(Wall(d));
        on.Frame(Wall(d));
        EXPECT_EQ(on.m_succ, 0u);
        EXPECT_EQ(on.Depth(), off.Depth());
    }
}

TEST(PhaseDiffSmoothing, CalibratedFramesAreSmoothed)
{
    const std::vector<uint8_t> blob = cw::buildBlob(Neutral({60}));
    CaliRun off(SingleSpec(), &blob);
    CaliRun on(SingleSpec(), &blob, [](CORR_DYNPARA &d) { d.ucEnableDeALI = 1; });
    // A wall with a step: the mean blurs it across the step.
    Scene s = Wall(900.0);
    s.fnRadialMM = [](int x, int) { return x < 32 ? 900.0 : 1400.0; };
    off.Frame(s);
    on.Frame(s);
    EXPECT_EQ(on.m_succ, 0u);
    const std::vector<int> a = off.Depth();
    const std::vector<int> b = on.Depth();
    EXPECT_EQ(a[10 * kW + 10], b[10 * kW + 10]);  // flat area: same depth
    EXPECT_NE(a[10 * kW + 31], b[10 * kW + 31]);  // next to the step: mixed
}

namespace {
// Four phase images of w x h with random samples, saturating differences
// (0 against 65535), zero-amplitude pixels (all phases equal) and pixels
// near the motion-blur threshold.
std::vector<std::vector<uint16_t>> EdgePhases(int w, int h, std::mt19937 &rng)
{
    const size_t n = static_cast<size_t>(w) * static_cast<size_t>(h);
    std::vector<std::vector<uint16_t>> p(4, std::vector<uint16_t>(n));
    for (size_t i = 0; i < n; ++i) {
        for (auto &v : p) v[i] = static_cast<uint16_t>(1500 + rng() % 1000);
        switch (i % 11) {
        case 0: p[0][i] = 65535, p[2][i] = 0, p[3][i] = 0, p[1][i] = 65535; break;
        case 1: p[0][i] = 0, p[2][i] = 65535, p[3][i] = 65535, p[1][i] = 0; break;
        case 2: p[1][i] = p[2][i] = p[3][i] = p[0][i]; break;
        case 3: p[1][i] = static_cast<uint16_t>(p[1][i] + 40); break;
        default: break;
        }
    }
    return p;
}
}  // namespace

TEST(PhaseDiffSmoothing, OnePassEqualsDifferencesThenSmoothing)
{
    // The one row pass against the two references, with and without the
    // motion-blur repair run on each row first; 1 to 3 row bands.
    std::mt19937 rng(23);
    struct Size {
        int w, h;
    };
    for (const Size &s : {Size{1, 1}, Size{2, 3}, Size{3, 1}, Size{5, 2}, Size{16, 3}, Size{17, 5}, Size{31, 3},
                          Size{33, 4}, Size{64, 48}, Size{640, 7}}) {
        SCOPED_TRACE(std::to_string(s.w) + "x" + std::to_string(s.h));
        const long n = static_cast<long>(s.w) * s.h;
        const auto p = EdgePhases(s.w, s.h, rng);
        std::vector<int16_t> edge(static_cast<size_t>(s.w), 0);
        for (int x = 1; x + 1 < s.w; ++x) edge[static_cast<size_t>(x)] = static_cast<int16_t>(rng() % 4);
        std::vector<int8_t> off(static_cast<size_t>(n));
        for (auto &v : off) v = static_cast<int8_t>(rng() % 256);
        const std::vector<FLAG_PIXEL> flag(static_cast<size_t>(n));
        for (const int16_t *pe : {static_cast<const int16_t *>(nullptr), static_cast<const int16_t *>(edge.data())}) {
            for (bool bBlur : {false, true}) {
                SCOPED_TRACE(std::string(pe != nullptr ? "groups" : "no groups") + (bBlur ? ", blur" : ""));
                auto r0 = p[0], r1 = p[1];
                auto rOff = off;
                auto rFlag = flag;
                if (bBlur) {
                    DMB_MarksAndCorrect_Ref(r0.data(), r1.data(), p[2].data(), p[3].data(), rOff.data(), rFlag.data(),
                                            n, 0.008f, true);
                }
                std::vector<int16_t> r31(static_cast<size_t>(n)), r42(r31.size());
                PDP_CalcPhaseDiff4_Ref(r0.data(), r1.data(), p[2].data(), p[3].data(), r31.data(), r42.data(), n);
                PDP_ImgMeanFilter_Ref(r31.data(), pe, s.w, s.h);
                PDP_ImgMeanFilter_Ref(r42.data(), pe, s.w, s.h);
                for (OrynKernel::Isa isa : OrynKernel::availableIsas()) {
                    OrynKernel::ScopedIsa scope(isa);
                    for (int th : {1, 2, 3}) {
                        OrynKernel::ScopedThreadCount st(th);
                        auto q0 = p[0], q1 = p[1];
                        auto qOff = off;
                        auto qFlag = flag;
                        DMB_PIXELS job{q0.data(),    q1.data(), p[2].data(), p[3].data(), qOff.data(),
                                       qFlag.data(), n,         0.008f,      true};
                        const PDP_PIXEL_HOOK hook{DMB_RunPixels, &job};
                        std::vector<int16_t> f31(r31.size(), 7), f42(r31.size(), 7);
                        std::vector<int16_t> rows(static_cast<size_t>(PDP_MAX_BANDS * 2 * (s.w + 2)));
                        std::vector<int32_t> ring(static_cast<size_t>(PDP_MAX_BANDS * 6 * s.w));
                        PDP_CalcPhaseDiff4Smoothed(q0.data(), q1.data(), p[2].data(), p[3].data(), f31.data(),
                                                   f42.data(), rows.data(), ring.data(), PDP_MAX_BANDS, pe, s.w, s.h,
                                                   bBlur ? &hook : nullptr);
                        const std::string where = std::string(OrynKernel::isaName(isa)) + " " + std::to_string(th);
                        ASSERT_EQ(f31, r31) << where;
                        ASSERT_EQ(f42, r42) << where;
                        ASSERT_EQ(q0, r0) << where;
                        ASSERT_EQ(q1, r1) << where;
                        ASSERT_EQ(qOff, rOff) << where;
                        for (long i = 0; i < n; ++i)
                            ASSERT_EQ(qFlag[static_cast<size_t>(i)].ucFlagValue,
                                      rFlag[static_cast<size_t>(i)].ucFlagValue)
                                << where << " " << i;
                    }
                }
            }
        }
    }
}

TEST(PhaseDiffSmoothing, UnsmoothedDifferencesTakeTheRepairedPhases)
{
    // Without smoothing the repair rides in the difference bands.
    std::mt19937 rng(29);
    for (long n : {1L, 17L, 639L, 641L, 640L * 5 + 3}) {
        SCOPED_TRACE(n);
        const auto p = EdgePhases(static_cast<int>(n), 1, rng);
        std::vector<int8_t> off(static_cast<size_t>(n), 3);
        std::vector<FLAG_PIXEL> flag(static_cast<size_t>(n));
        auto r0 = p[0], r1 = p[1];
        auto rOff = off;
        auto rFlag = flag;
        DMB_MarksAndCorrect_Ref(r0.data(), r1.data(), p[2].data(), p[3].data(), rOff.data(), rFlag.data(), n, 0.008f,
                                true);
        std::vector<int16_t> r31(static_cast<size_t>(n)), r42(r31.size());
        PDP_CalcPhaseDiff4_Ref(r0.data(), r1.data(), p[2].data(), p[3].data(), r31.data(), r42.data(), n);
        for (int th : {1, 2, 3}) {
            OrynKernel::ScopedThreadCount st(th);
            auto q0 = p[0], q1 = p[1];
            auto qOff = off;
            auto qFlag = flag;
            DMB_PIXELS job{q0.data(), q1.data(), p[2].data(), p[3].data(), qOff.data(), qFlag.data(), n, 0.008f, true};
            const PDP_PIXEL_HOOK hook{DMB_RunPixels, &job};
            std::vector<int16_t> f31(r31.size()), f42(r31.size());
            PDP_CalcPhaseDiff4(q0.data(), q1.data(), p[2].data(), p[3].data(), f31.data(), f42.data(), n, &hook);
            ASSERT_EQ(f31, r31) << th;
            ASSERT_EQ(f42, r42) << th;
            ASSERT_EQ(qOff, rOff) << th;
        }
    }
}

namespace {
// Counts the visits of each pixel of a pre-read hook.
struct VisitCounter {
    std::vector<int> visits;
    static void Run(void *pCtx, long b, long e)
    {
        auto *c = static_cast<VisitCounter *>(pCtx);
        for (long i = b; i < e; ++i) ++c->visits[static_cast<size_t>(i)];
    }
};
}  // namespace

TEST(PhaseDiffSmoothing, TheStageVisitsEveryPixelOnceWhateverItsPath)
{
    // One pass, the two passes, a failing filter and a failing stage: the
    // pre-read work (motion-blur repair) sees each pixel exactly once.
    const int W = 8, H = 5;
    std::mt19937 rng(31);
    const auto ph = EdgePhases(W, H, rng);
    std::vector<int16_t> d31(W * H), d42(W * H);
    COOR_MAP map{};
    map.iRoiXMapUnitLen = W;
    for (int x = 0; x < W; ++x) map.iRoiXMapLUT[x] = x * 10;
    enum Case { OnePass, NoSmoothing, NoFilterBuffers, NoPhase, TwoPhaseNoReference };
    for (Case c : {OnePass, NoSmoothing, NoFilterBuffers, NoPhase, TwoPhaseNoReference}) {
        SCOPED_TRACE(static_cast<int>(c));
        PDP_GLB_BUFFERS *pst = PDP_AllocateFixGlbBuffers();
        ASSERT_NE(pst, nullptr);
        PDP_InitGlbVars(pst);
        PDP_SetCoorMap(pst, &map, CORR_PIXEL_PHASE_MODE{}, CORR_PIXEL_BINNING_MODE{}, W);
        PDP_SetEnablePhaseProcess(pst, c == NoSmoothing ? 0 : 1);
        if (c != NoFilterBuffers) {
            ASSERT_EQ(PDP_AllocateDynGlbBuffers(pst, W, H, 1), 1);
        }
        VisitCounter counter{std::vector<int>(W * H, 0)};
        const PDP_PIXEL_HOOK hook{VisitCounter::Run, &counter};
        PDP_INOUTPARAS in{};
        in.pThisGlbBuffer = pst;
        for (int j = 0; j < 4; ++j) in.pusPhases[j] = ph[static_cast<size_t>(j)].data();
        if (c == NoPhase) in.pusPhases[2] = nullptr;
        in.psPhaseDiff[0] = d31.data();
        in.psPhaseDiff[1] = d42.data();
        in.pstPreHook = &hook;
        in.usWidth = W;
        in.usHeight = H;
        in.ucDepthPhaseNum = c == TwoPhaseNoReference ? 2 : 4;
        const unsigned int uiWord = PDP_PhaseDiffProcess(&in, 0);
        EXPECT_EQ(uiWord == 0, c == OnePass || c == NoSmoothing);
        EXPECT_EQ(counter.visits, std::vector<int>(W * H, 1));
        void *pv = pst;
        PDP_ReleaseGlbBuffers(&pv);
    }
}

// ---------------------------------------------------------------------------
// Motion-blur removal.

TEST(MotionBlur, MarksAndRepairEqualTheReference)
{
    // Dense: random phases, most pixels blurred. Sparse: a static frame with
    // a blurred pixel here and there, so that whole vectors have none.
    std::mt19937 rng(5);
    for (bool bSparse : {false, true}) {
        for (long n : {1L, 7L, 8L, 9L, 31L, 63L, 64L, 65L, 127L, 64L * 48, 640L * 480 + 3}) {
            SCOPED_TRACE(std::to_string(n) + (bSparse ? " sparse" : " dense"));
            const size_t z = static_cast<size_t>(n);
            std::vector<uint16_t> p[4];
            for (auto &v : p) v.resize(z);
            std::vector<int8_t> off(z);
            std::vector<FLAG_PIXEL> flag(z);
            for (size_t i = 0; i < z; ++i) {
                for (auto &v : p) v[i] = static_cast<uint16_t>(rng() % 4096 + (i % 13 == 0 ? 61000 : 0));
                off[i] = static_cast<int8_t>(rng() % 256);
                flag[i].ucFlagValue = static_cast<uint8_t>(rng() % 256);
                if (bSparse ? i % 97 != 5 : i % 5 == 0)
                    p[3][i] = static_cast<uint16_t>(p[0][i] + p[2][i] - p[1][i]);  // static pixel
                if (i % 7 == 3) {
                    // Opposite sums 1000 apart by 0 ... 1.6 %: near and at the threshold.
                    p[0][i] = 500;
                    p[2][i] = 500;
                    p[1][i] = static_cast<uint16_t>(500 + (bSparse ? i % 9 : i % 17));
                    p[3][i] = 500;
                }
            }
            for (float t : {0.008f, 0.0f, 0.25f}) {
                for (bool bCorrect : {false, true}) {
                    SCOPED_TRACE(std::to_string(t) + (bCorrect ? " repair" : " marks"));
                    auto p0 = p[0], p1 = p[1];
                    auto o = off;
                    auto fl = flag;
                    DMB_MarksAndCorrect_Ref(p0.data(), p1.data(), p[2].data(), p[3].data(), o.data(), fl.data(), n, t,
                                            bCorrect);
                    for (OrynKernel::Isa isa : OrynKernel::availableIsas()) {
                        SCOPED_TRACE(OrynKernel::isaName(isa));
                        OrynKernel::ScopedIsa scope(isa);
                        auto q0 = p[0], q1 = p[1];
                        auto o2 = off;
                        auto fl2 = flag;
                        DMB_MarksAndCorrect(q0.data(), q1.data(), p[2].data(), p[3].data(), o2.data(), fl2.data(), n, t,
                                            bCorrect);
                        ASSERT_EQ(q0, p0);
                        ASSERT_EQ(q1, p1);
                        ASSERT_EQ(o2, o);
                        for (size_t i = 0; i < z; ++i) ASSERT_EQ(fl2[i].ucFlagValue, fl[i].ucFlagValue) << i;
                    }
                }
            }
        }
    }
}

TEST(MotionBlur, BlurredPixelsAreRebuiltStaticOnesKeepTheirPhases)
{
    // Pixel 0 static (sums equal), pixel 1 blurred (P0 + P2 well below P1 + P3).
    std::vector<uint16_t> p0 = {2100, 1000}, p1 = {2000, 2200}, p2 = {1900, 1100}, p3 = {2000, 1900};
    std::vector<int8_t> off = {3, -5};
    std::vector<FLAG_PIXEL> flag(2);
    flag[0].ucFlagValue = 0x11;
    flag[1].ucFlagValue = 0x10;
    DMB_MarksAndCorrect_Ref(p0.data(), p1.data(), p2.data(), p3.data(), off.data(), flag.data(), 2, 0.008f, true);
    EXPECT_EQ(flag[0].ucFlagValue, 0x10);
    EXPECT_EQ(p0[0], 2100);
    EXPECT_EQ(p1[0], 2000);
    // Offset of the static pixel: (4000 + 4000) / 2 weighted 2662 / 4096, the old 3 1434 / 4096.
    EXPECT_EQ(off[0], static_cast<int8_t>(static_cast<uint8_t>(((4000 * 2662 + 3 * 1434 + 5873664) >> 12) & 0xFF)));
    EXPECT_EQ(flag[1].ucFlagValue, 0x11);
    EXPECT_EQ(p0[1], static_cast<uint16_t>(-5 + 4096 - 1100));
    EXPECT_EQ(p1[1], static_cast<uint16_t>(-5 + 4096 - 1900));
    EXPECT_EQ(off[1], -5);
}

TEST(MotionBlur, StaticFramesAndTwoPhaseDataAreLeftAsTheyAre)
{
    for (uint8_t ucPhases : {uint8_t{4}, uint8_t{2}}) {
        SCOPED_TRACE(ucPhases);
        CaptureSpec c = SingleSpec();
        c.ucPhases = ucPhases;
        CaliRun off(c, nullptr);
        CaliRun on(c, nullptr, [](CORR_DYNPARA &d) { d.ucEnableDeMotionBlur = 1; });
        for (double d : {600.0, 1300.0}) {
            off.Frame(Wall(d));
            on.Frame(Wall(d));
            EXPECT_EQ(on.m_succ, 0u);
            EXPECT_EQ(on.Depth(), off.Depth());
        }
        const auto *pDmb = static_cast<const DMB_GLB_BUFFERS *>(on.Glb()->pGlbBuffer_DMB);
        EXPECT_EQ(pDmb->pstGlbVars->bHasPhaseOffsetCreated, 1);
    }
}
