// SetDynamicConfig, RunCorrection, output-image negotiation, the frame
// stages, log files and the version text.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "Common/glb_buffers.h"
#include "_Main/mainc_internal.h"
#include "corr/corr_test_util.h"

namespace {

using namespace NAMESPACE_CORR;
using corrtest::BaselineFixParas;

// A handle from the baseline set-up (optionally changed), released at the end.
class Handle {
  public:
    // Builds the fixed parameters from BaselineFixParas and lets the optional callback edit that
    // copy before Init runs. Both log switches are 0, so no files are written. A nonzero success
    // flag is recorded as a test failure, but construction still finishes, so every test checks
    // get() itself before using the handle.
    explicit Handle(const std::function<void(CORR_FIXPARA &)> &change = nullptr)
    {
        CORR_FIXPARA stFix = BaselineFixParas();
        if (change) change(stFix);
        unsigned int uiSucc = 0;
        unsigned int uiAbn = 0;
        m_p = oryntcorrInit(&stFix, &uiSucc, &uiAbn, 0, 0);
        EXPECT_EQ(uiSucc, 0u);
    }
    // Only a non-null handle is released. Release takes the pointer's address, and a second call
    // on the same variable logs a NULL input, which shows that Release clears the pointer it is
    // given.
    ~Handle()
    {
        if (m_p != nullptr) oryntcorrRelease(&m_p, 0);
    }
    // Copying is deleted so that each Init result has exactly one owner; a copied Handle would
    // pass the same pointer to Release twice.
    Handle(const Handle &) = delete;
    Handle &operator=(const Handle &) = delete;
    void *get() const { return m_p; }
    // The void* returned by Init is the GLB_BUFFERS block itself. Tests use this cast to plant
    // values in internal fields before a call and to read the results afterwards.
    GLB_BUFFERS *glb() const { return static_cast<GLB_BUFFERS *>(m_p); }

  private:
    void *m_p = nullptr;
};

// ---------------------------------------------------------------------------
// SetDynamicConfig

TEST(CorrDynConfig, NullRecordAppliesAllDefaultsWithOnlyThePointerBit)
{
    Handle h;
    ASSERT_NE(h.get(), nullptr);
    // A non-default value is stored first, so the check below proves the default was written back
    // rather than merely left in place.
    h.glb()->stDynParas.fFusionErrorExpandMinTsh = 0.1f;  // something else first
    // Both flags start at 9, so the expectations show that the call overwrites them.
    unsigned int uiSucc = 9;
    unsigned int uiAbn = 9;
    oryntcorrSetDynamicConfig(h.get(), nullptr, &uiSucc, &uiAbn, 0);
    EXPECT_EQ(uiSucc, 0u);
    // A null record is not a failure: the success flag is 0 and the abnormal flag holds only the
    // invalid-pointer bit, while every field takes its default.
    EXPECT_EQ(uiAbn, static_cast<unsigned int>(CORR_ARITH_ABNORMAL_INVALID_DYNPARA_POINTER));
    const CORR_DYNPARA &st = h.glb()->stDynParas;
    EXPECT_FLOAT_EQ(st.fFusionErrorExpandMinTsh, 0.3f);
    EXPECT_EQ(st.ucEnableCorrBP, 1);
    EXPECT_EQ(st.ucEnableCorrLUMA, 0);
    EXPECT_EQ(st.usAERoiXMax, 639);
    EXPECT_EQ(st.usAERoiYMax, 479);
    EXPECT_EQ(st.usAEOverExposureThres, 240);
    EXPECT_EQ(st.usPresetMaxDist, 4000);
    // The all-defaults path still marks the dynamic parameters as set.
    EXPECT_EQ(h.glb()->bHasSetDynParas, 1);
}

// One validation case: change edits a default record, applied checks the copy stored in the
// handle, and bReplaced says whether the single invalid-parameter bit must be raised.
struct DynCase {
    const char *pcName;
    std::function<void(CORR_DYNPARA &)> change;
    std::function<bool(const CORR_DYNPARA &)> applied;  // checks the handle's copy
    bool bReplaced;
};

class CorrDynValidation : public ::testing::TestWithParam<DynCase> {};

TEST_P(CorrDynValidation, ReplacesOutOfRangeValuesAndNeverWritesTheCaller)
{
    const DynCase &c = GetParam();
    Handle h;
    ASSERT_NE(h.get(), nullptr);
    CORR_DYNPARA stDyn = MAINC_DefaultDynParas();
    c.change(stDyn);
    // This snapshot lets the memcmp below prove that replacements go only into the handle's copy;
    // the caller's record is never rewritten.
    const CORR_DYNPARA stCallerCopy = stDyn;
    unsigned int uiSucc = 9;
    unsigned int uiAbn = 9;
    oryntcorrSetDynamicConfig(h.get(), &stDyn, &uiSucc, &uiAbn, 0);
    EXPECT_EQ(uiSucc, 0u) << c.pcName;
    // Any number of replaced fields gives the same single bit, and a fully accepted record leaves
    // the abnormal flag at 0.
    EXPECT_EQ(uiAbn, c.bReplaced ? static_cast<unsigned int>(CORR_ARITH_ABNORMAL_INVALID_DYNPARA) : 0u) << c.pcName;
    EXPECT_TRUE(c.applied(h.glb()->stDynParas)) << c.pcName;
    EXPECT_EQ(std::memcmp(&stDyn, &stCallerCopy, sizeof(stDyn)), 0) << c.pcName;
}

// The threshold cases trace its accepted range: 0.5 is kept, while 0.6, 0 and NaN all fall back to
// 0.3, so NaN fails the range test as well. Switches default per field: ucEnableCorrWig at 2 falls
// back to 1, but ucEnableRegistration at 7 falls back to 0.
INSTANTIATE_TEST_SUITE_P(
    Fields, CorrDynValidation,
    ::testing::Values(
        DynCase{"threshold 0.5 kept", [](CORR_DYNPARA &d) { d.fFusionErrorExpandMinTsh = 0.5f; },
                [](const CORR_DYNPARA &d) { return d.fFusionErrorExpandMinTsh == 0.5f; }, false},
        DynCase{"threshold 0.6 replaced", [](CORR_DYNPARA &d) { d.fFusionErrorExpandMinTsh = 0.6f; },
                [](const CORR_DYNPARA &d) { return d.fFusionErrorExpandMinTsh == 0.3f; }, true},
        DynCase{"threshold 0 replaced", [](CORR_DYNPARA &d) { d.fFusionErrorExpandMinTsh = 0.0f; },
                [](const CORR_DYNPARA &d) { return d.fFusionErrorExpandMinTsh == 0.3f; }, true},
        DynCase{"threshold NaN replaced",
                [](CORR_DYNPARA &d) { d.fFusionErrorExpandMinTsh = std::numeric_limits<float>::quiet_NaN(); },
                [](const CORR_DYNPARA &d) { return d.fFusionErrorExpandMinTsh == 0.3f; }, true},
        DynCase{"switch 2 defaulting to 1", [](CORR_DYNPARA &d) { d.ucEnableCorrWig = 2; },
                [](const CORR_DYNPARA &d) { return d.ucEnableCorrWig == 1; }, true},
        DynCase{"switch 0 kept", [](CORR_DYNPARA &d) { d.ucEnableCorrWig = 0; },
                [](const CORR_DYNPARA &d) { return d.ucEnableCorrWig == 0; }, false},
        DynCase{"switch 7 defaulting to 0", [](CORR_DYNPARA &d) { d.ucEnableRegistration = 7; },
                [](const CORR_DYNPARA &d) { return d.ucEnableRegistration == 0; }, true},
        DynCase{"over-exposure 2056", [](CORR_DYNPARA &d) { d.usAEOverExposureThres = 2056; },
                [](const CORR_DYNPARA &d) { return d.usAEOverExposureThres == 240; }, true},
        DynCase{"optimal amplitude 9", [](CORR_DYNPARA &d) { d.usAEOptAmpThres = 9; },
                [](const CORR_DYNPARA &d) { return d.usAEOptAmpThres == 200; }, true},
        DynCase{"optimal amplitude 4095 kept", [](CORR_DYNPARA &d) { d.usAEOptAmpThres = 4095; },
                [](const CORR_DYNPARA &d) { return d.usAEOptAmpThres == 4095; }, false},
        DynCase{"contrast 2056", [](CORR_DYNPARA &d) { d.usAEContrast = 2056; },
                [](const CORR_DYNPARA &d) { return d.usAEContrast == 100; }, true},
        DynCase{"region and distance unchecked",
                [](CORR_DYNPARA &d) {
                    // The region bound and the preset distance pass through even at 9999 and
                    // 65535, so no range check guards these two fields.
                    d.usAERoiXMax = 9999;
                    d.usPresetMaxDist = 65535;
                },
                [](const CORR_DYNPARA &d) { return d.usAERoiXMax == 9999 && d.usPresetMaxDist == 65535; }, false},
        DynCase{"several at once",
                [](CORR_DYNPARA &d) {
                    // Three bad fields in one record still produce the one shared bit, and each
                    // field takes its own default: 1, 0 and 100.
                    d.ucEnableCorrBP = 3;
                    d.ucEnableDeALI = 3;
                    d.usAEContrast = 1;
                },
                [](const CORR_DYNPARA &d) {
                    return d.ucEnableCorrBP == 1 && d.ucEnableDeALI == 0 && d.usAEContrast == 100;
                },
                true}),
    [](const ::testing::TestParamInfo<DynCase> &info) {
        // Parameterized test names allow only letters, digits and underscores, so every other
        // character becomes '_'. For example, "threshold 0.5 kept" becomes "threshold_0_5_kept".
        std::string s = info.param.pcName;
        for (char &ch : s) {
            if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
        }
        return s;
    });

TEST(CorrDynConfig, CopiesOffsetAndBackgroundSwitchIntoTheFixedVariables)
{
    Handle h;
    ASSERT_NE(h.get(), nullptr);
    CORR_DYNPARA stDyn = MAINC_DefaultDynParas();
    // With the offset switch on, the per-entry offsets are expected to reach the manual-offset
    // array in the fixed variables.
    stDyn.ucEnableCorrOffset = 1;
    stDyn.sOffsetCorretion[0] = -12;
    stDyn.sOffsetCorretion[3] = 40;
    stDyn.ucEnableDeALI = 1;
    unsigned int uiSucc = 0;
    unsigned int uiAbn = 0;
    oryntcorrSetDynamicConfig(h.get(), &stDyn, &uiSucc, &uiAbn, 0);
    ASSERT_EQ(uiSucc, 0u);
    // These values are read from pstGlbFixVars, not from stDynParas, so code that only reads the
    // fixed variables still sees them.
    const GLB_FIXVAR *pstFix = h.glb()->pstGlbFixVars;
    EXPECT_EQ(pstFix->bEnableManualOffsetCorr, 1);
    EXPECT_EQ(pstFix->sManualOffsetCorretionMM[0], -12);
    EXPECT_EQ(pstFix->sManualOffsetCorretionMM[3], 40);
    // ucEnableDeALI is carried over into ucEnableSubBgPhase.
    EXPECT_EQ(pstFix->ucEnableSubBgPhase, 1);
}

TEST(CorrDynConfig, BadHandlesAndFlagPointers)
{
    unsigned int uiSucc = 0;
    unsigned int uiAbn = 0;
    // A null handle fails with the outer-buffer bit and leaves the abnormal flag at 0.
    oryntcorrSetDynamicConfig(nullptr, nullptr, &uiSucc, &uiAbn, 0);
    EXPECT_EQ(uiSucc, static_cast<unsigned int>(CORR_ARITH_FAIL_INVALID_OUTER_BUFFER));
    EXPECT_EQ(uiAbn, 0u);

    Handle h;
    ASSERT_NE(h.get(), nullptr);
    // The copy holds exactly the same bytes at another address, yet it is refused with success
    // flag 3. Identical contents are therefore not enough for a block to be accepted as a handle.
    std::vector<unsigned char> copy(sizeof(GLB_BUFFERS));
    std::memcpy(copy.data(), h.get(), copy.size());
    oryntcorrSetDynamicConfig(copy.data(), nullptr, &uiSucc, &uiAbn, 0);
    EXPECT_EQ(uiSucc, 3u);

    h.glb()->pstGlbFixVars->bInitSuccFlag = 2;  // only 1 counts
    oryntcorrSetDynamicConfig(h.get(), nullptr, &uiSucc, &uiAbn, 0);
    EXPECT_EQ(uiSucc, static_cast<unsigned int>(CORR_ARITH_FAIL_NOT_INITIALIZED));
    // The flag is set back to 1 so the calls that follow see an initialized handle.
    h.glb()->pstGlbFixVars->bInitSuccFlag = 1;

    // The marker 55 shows that, with either flag pointer null, the call writes nothing through the
    // other one.
    uiSucc = 55;
    oryntcorrSetDynamicConfig(h.get(), nullptr, &uiSucc, nullptr, 0);
    oryntcorrSetDynamicConfig(h.get(), nullptr, nullptr, &uiAbn, 0);
    EXPECT_EQ(uiSucc, 55u);
}

// ---------------------------------------------------------------------------
// RunCorrection

TEST(CorrRun, RefusesBadHandlesAndRecords)
{
    // Both records are value-initialized, so every pointer inside them is null.
    CORR_INDATAS stIn{};
    CORR_OUTDATAS stOut{};
    unsigned int uiSucc = 0;
    unsigned int uiAbn = 0;

    oryntcorrRunCorrection(nullptr, &stIn, &stOut, &uiSucc, &uiAbn, 0);
    EXPECT_EQ(uiSucc, static_cast<unsigned int>(CORR_ARITH_FAIL_INVALID_OUTER_BUFFER));

    Handle h;
    ASSERT_NE(h.get(), nullptr);
    std::vector<unsigned char> copy(sizeof(GLB_BUFFERS));
    std::memcpy(copy.data(), h.get(), copy.size());
    oryntcorrRunCorrection(copy.data(), &stIn, &stOut, &uiSucc, &uiAbn, 0);
    EXPECT_EQ(uiSucc, 3u);

    // A null input record and a null output record each fail with their own bit.
    oryntcorrRunCorrection(h.get(), nullptr, &stOut, &uiSucc, &uiAbn, 0);
    EXPECT_EQ(uiSucc, static_cast<unsigned int>(CORR_ARITH_FAIL_INVALID_INDATAS_POINTER));
    oryntcorrRunCorrection(h.get(), &stIn, nullptr, &uiSucc, &uiAbn, 0);
    EXPECT_EQ(uiSucc, static_cast<unsigned int>(CORR_ARITH_FAIL_INVALID_OUTDATAS_POINTER));

    h.glb()->pstGlbFixVars->bInitSuccFlag = 0;
    oryntcorrRunCorrection(h.get(), &stIn, &stOut, &uiSucc, &uiAbn, 0);
    EXPECT_EQ(uiSucc, static_cast<unsigned int>(CORR_ARITH_FAIL_NOT_INITIALIZED));
    h.glb()->pstGlbFixVars->bInitSuccFlag = 1;

    // A handle whose dynamic-buffer pointer is null is refused like a bad outer buffer. The
    // pointer is put back afterwards so the destructor releases the real block.
    GLB_DYN_BUFFERS *pstDyn = h.glb()->pstGlbDynBuffers;
    h.glb()->pstGlbDynBuffers = nullptr;
    oryntcorrRunCorrection(h.get(), &stIn, &stOut, &uiSucc, &uiAbn, 0);
    EXPECT_EQ(uiSucc, static_cast<unsigned int>(CORR_ARITH_FAIL_INVALID_OUTER_BUFFER));
    h.glb()->pstGlbDynBuffers = pstDyn;

    // With a null abnormal pointer the success flag is not written either.
    uiSucc = 55;
    oryntcorrRunCorrection(h.get(), &stIn, &stOut, &uiSucc, nullptr, 0);
    EXPECT_EQ(uiSucc, 55u);
}

TEST(CorrRun, ReleasedHandleIsRefusedWithoutReadingIt)
{
    CORR_FIXPARA stFix = BaselineFixParas();
    unsigned int uiSucc = 0;
    unsigned int uiAbn = 0;
    void *p = oryntcorrInit(&stFix, &uiSucc, &uiAbn, 0, 0);
    ASSERT_NE(p, nullptr);
    // The address is kept in pStale because Release clears p.
    void *pStale = p;
    oryntcorrRelease(&p, 0);
    CORR_INDATAS stIn{};
    CORR_OUTDATAS stOut{};
    // Under AddressSanitizer a read through pStale would be reported.
    oryntcorrRunCorrection(pStale, &stIn, &stOut, &uiSucc, &uiAbn, 0);
    // After Release the old address is refused with flag 3 by both entry points, the same flag a
    // copied block gets.
    EXPECT_EQ(uiSucc, 3u);
    oryntcorrSetDynamicConfig(pStale, nullptr, &uiSucc, &uiAbn, 0);
    EXPECT_EQ(uiSucc, 3u);
}

// A frame whose preparation fails produces nothing: no runner, no
// parameter line.
TEST(CorrRun, FrameWhoseInputCannotBeCutStopsAfterParsing)
{
    Handle h;
    ASSERT_NE(h.get(), nullptr);
    CORR_INDATAS stIn{};
    // With the in-datas switch at 1, the depth map is the frame input. Leaving it null makes frame
    // preparation fail with the depth-map bit.
    stIn.ucIsInDatasUsed = 1;
    stIn.pcInDepthMapBuffer = nullptr;
    CORR_OIMG stDepth{};
    // Inner depth memory is requested here, yet pcBuffer is still null afterwards, so the frame
    // stops before any depth memory is handed out.
    stDepth.eBufferType = OIMG_BUFFER_INNER;
    CORR_OUTDATAS stOut{};
    stOut.pstOutDepth = &stDepth;
    unsigned int uiSucc = 0;
    unsigned int uiAbn = 0;
    oryntcorrRunCorrection(h.get(), &stIn, &stOut, &uiSucc, &uiAbn, 0);
    EXPECT_EQ(uiSucc, static_cast<unsigned int>(CORR_ARITH_FAIL_INVALID_IN_DEPTHMAP));
    EXPECT_EQ(stDepth.pcBuffer, nullptr);
    EXPECT_EQ(stOut.pcOutParasLn, nullptr);
}

// Independent embedded data: nine sub-frames, one without its block.
TEST(CorrRun, AMissingIndependentEbdStopsTheFrameWithItsBit)
{
    // Dual-frequency gray mode with independent embedded data of 116 bytes. The input is given as
    // nine sub-frames, each with its own embedded block.
    Handle h([](CORR_FIXPARA &f) {
        f.eUsecaseID = CORR_USECASE_ID_DF_GRAY;
        f.eIsHasEbd = CORR_EBD_INDEPENDENT;
        f.uiEbdBytes = 116;
    });
    ASSERT_NE(h.get(), nullptr);
    // Every sub-frame is 640x480 two-byte samples, all zero; their content does not matter because
    // the frame stops at the missing block.
    std::vector<char> img(640u * 480u * 2u, 0);
    std::vector<char> ebd(116, 0);
    CORR_INDATAS stIn{};
    stIn.ucIsInDatasUsed = 0;
    for (int k = 0; k < 9; ++k) {
        stIn.pcInSubframes[k] = img.data();
        // Only sub-frame 6 lacks its embedded block, which is enough to stop the whole frame.
        stIn.pcInEbds[k] = k == 6 ? nullptr : ebd.data();
    }
    CORR_OUTDATAS stOut{};
    unsigned int uiSucc = 0;
    unsigned int uiAbn = 0;
    oryntcorrRunCorrection(h.get(), &stIn, &stOut, &uiSucc, &uiAbn, 0);
    EXPECT_EQ(uiSucc, static_cast<unsigned int>(CORR_ARITH_FAIL_INVALID_IN_EBDS));
    // The frame counter has already reached 1, so it advances before the embedded-data check runs.
    EXPECT_EQ(h.glb()->pstGlbFixVars->uiArithFrmCnt, 1u);
}

TEST(CorrRun, WorkModeDispatchAndRunnersReportTheirBits)
{
    const unsigned char ucLog = 0;
    CORR_OUTDATAS stOut{};
    struct Case {
        CORR_USECASE_ID eUsecase;
        // A value of -1 keeps the frequency count set by Init; any other value replaces
        // ucModFreqsNum before the run.
        int iFreqsOverride;  // -1: as the layout says
        unsigned int uiExpected;
    };
    const Case cases[] = {
        // No output images given: the image each mode needs is missing.
        {CORR_USECASE_ID_GRAY, -1, CORR_ARITH_FAIL_INVALID_OUT_GRAY_POINTER},
        {CORR_USECASE_ID_BG, -1, CORR_ARITH_FAIL_INVALID_OUT_BG_POINTER},
        {CORR_USECASE_ID_GRAY_BG, -1,
         CORR_ARITH_FAIL_INVALID_OUT_GRAY_POINTER | CORR_ARITH_FAIL_INVALID_OUT_BG_POINTER},
        // A multi-frequency mode whose layout has too few frequencies.
        {CORR_USECASE_ID_TF, 2, CORR_ARITH_FAIL_MULTI_FREQS_INVALID_INPUT_FREQS_NUM},
    };
    for (const Case &c : cases) {
        Handle h([&](CORR_FIXPARA &f) { f.eUsecaseID = c.eUsecase; });
        ASSERT_NE(h.get(), nullptr);
        // TF mode is given a layout with only 2 frequencies, so the multi-frequency check fails
        // before any output image is looked at.
        if (c.iFreqsOverride >= 0) h.glb()->pstGlbFixVars->ucModFreqsNum = static_cast<uint8_t>(c.iFreqsOverride);
        unsigned int uiSucc = 0;
        unsigned int uiAbn = 0;
        // The dispatcher is called directly with an empty output record. This skips
        // RunCorrection's own checks and frame preparation.
        MAINC_RunWorkMode(h.glb(), &stOut, &uiSucc, &uiAbn, ucLog, nullptr);
        EXPECT_EQ(uiSucc, c.uiExpected) << "use case " << c.eUsecase;
    }
    // Phase modes without a depth output fail with the depth bit.
    for (CORR_USECASE_ID e : {CORR_USECASE_ID_SF, CORR_USECASE_ID_DF, CORR_USECASE_ID_FF}) {
        Handle h([&](CORR_FIXPARA &f) { f.eUsecaseID = e; });
        ASSERT_NE(h.get(), nullptr);
        unsigned int uiSucc = 0;
        unsigned int uiAbn = 0;
        MAINC_RunWorkMode(h.glb(), &stOut, &uiSucc, &uiAbn, ucLog, nullptr);
        EXPECT_NE(uiSucc & CORR_ARITH_FAIL_INVALID_OUT_DEPTH_POINTER, 0u) << "use case " << e;
    }
    Handle h;
    // Counts of 1 and 5 are both refused by the multi-frequency runner with the same bit, using
    // the baseline handle.
    for (int iFreqs : {1, 5}) {
        unsigned int uiSucc = 0;
        unsigned int uiAbn = 0;
        MAINC_RunMultiFreqsWorkMode(h.glb(), iFreqs, &stOut, &uiSucc, &uiAbn, ucLog, nullptr);
        EXPECT_EQ(uiSucc, static_cast<unsigned int>(CORR_ARITH_FAIL_MULTI_FREQS_INVALID_INPUT_FREQS_NUM));
    }
}

TEST(CorrRun, EndOfFrameReturnsTheParameterLineAndKeepsTheReadOut)
{
    Handle h;
    ASSERT_NE(h.get(), nullptr);
    CORR_INDATAS stIn{};
    CORR_OUTDATAS stOut{};
    // The flag is set to 1 so the test can see that FinishFrame resets it to 0.
    stOut.ucRegRgbSuccFlag = 1;
    GLB_FIXVAR *pstFix = h.glb()->pstGlbFixVars;
    // The ROI start in the current sensor status must be copied into the last-frame status when
    // the frame ends, as the final check shows.
    pstFix->stWorkSensorStatus.usPixelRoiStartX = 17;
    unsigned int uiSucc = 0;
    unsigned int uiAbn = 0;
    const GLB_LogFile log(CORR_LOG_RUN, 0);
    MAINC_FinishFrame(h.glb(), &stIn, &stOut, &uiSucc, &uiAbn, log);
    // The returned parameter line is the handle's own output buffer, not a separate copy, and it
    // is 116 bytes long.
    EXPECT_EQ(stOut.pcOutParasLn, h.glb()->pstGlbOutDatas->pcOutParasLn);
    EXPECT_NE(stOut.pcOutParasLn, nullptr);
    EXPECT_EQ(stOut.usOutParasLnBytes, 116);
    EXPECT_EQ(stOut.ucRegRgbSuccFlag, 0);
    EXPECT_EQ(pstFix->stWorkSensorStatusLastFrame.usPixelRoiStartX, 17);
}

// ---------------------------------------------------------------------------
// Output-image negotiation

struct OutCase {
    const char *pcName;
    OUT_IMAGE_BUFFER_TYPE eInit;
    uint32_t uiRun;
    bool bUserBuffer;
    unsigned int uiSucc;
    unsigned int uiAbn;
    int iExpectBuffer;  // 0 none, 1 caller's, 2 inner
    uint32_t uiTypeAfter;
};

class CorrOutImageDepth : public ::testing::TestWithParam<OutCase> {};

// The depth image of a dual-frequency frame (mandatory there).
TEST_P(CorrOutImageDepth, NegotiatesTheBuffer)
{
    const OutCase &c = GetParam();
    Handle h([&](CORR_FIXPARA &f) { f.eOutBufferType_Depth = c.eInit; });
    ASSERT_NE(h.get(), nullptr);
    // The depth image is 640x480 uint16 words. The caller's vector has 8 extra words, so any
    // clearing past the image shows up in user[n].
    const size_t n = 640u * 480u;
    std::vector<uint16_t> user(n + 8, 0xABCD);
    CORR_OIMG stDepth{};
    stDepth.eBufferType = static_cast<OUT_IMAGE_BUFFER_TYPE>(c.uiRun);
    stDepth.pcBuffer = c.bUserBuffer ? reinterpret_cast<char *>(user.data()) : nullptr;
    CORR_OUTDATAS stOut{};
    stOut.pstOutDepth = &stDepth;
    // The inner depth memory is filled with 0x11 so that a cleared buffer can be told apart from
    // one left untouched.
    char *pcInner = reinterpret_cast<char *>(h.glb()->pstGlbOutDatas->pusOutDepth);
    if (pcInner != nullptr) std::memset(pcInner, 0x11, n * 2);
    unsigned int uiSucc = 0;
    unsigned int uiAbn = 0;
    MAINC_InitOutputImages(h.glb(), &stOut, &uiSucc, &uiAbn, GLB_LogFile(CORR_LOG_RUN, 0));
    EXPECT_EQ(uiSucc, c.uiSucc) << c.pcName;
    EXPECT_EQ(uiAbn, c.uiAbn) << c.pcName;
    // Name, data type and size are filled in for every case, even when no buffer results.
    EXPECT_EQ(static_cast<uint32_t>(stDepth.eBufferType), c.uiTypeAfter) << c.pcName;
    EXPECT_EQ(stDepth.eName, OIMG_NAME_DEPTH);
    EXPECT_EQ(stDepth.eDataType, OIMG_DTYPE_UINT16);
    EXPECT_EQ(stDepth.usWidth, 640);
    EXPECT_EQ(stDepth.usHeight, 480);
    if (c.iExpectBuffer == 1) {
        EXPECT_EQ(stDepth.pcBuffer, reinterpret_cast<char *>(user.data())) << c.pcName;
        EXPECT_EQ(user[0], 0) << c.pcName;
        EXPECT_EQ(user[n - 1], 0) << c.pcName;
        EXPECT_EQ(user[n], 0xABCD) << c.pcName << ": cleared past the image";
    } else if (c.iExpectBuffer == 2) {
        EXPECT_EQ(stDepth.pcBuffer, pcInner) << c.pcName;
        EXPECT_EQ(pcInner[0], 0);
        EXPECT_EQ(pcInner[n * 2 - 1], 0);
    } else {
        EXPECT_TRUE(stDepth.pcBuffer == nullptr || stDepth.pcBuffer == reinterpret_cast<char *>(user.data()))
            << c.pcName;
        EXPECT_EQ(user[0], 0xABCD) << c.pcName << ": an image without memory is not written";
        if (pcInner != nullptr) {
            EXPECT_EQ(pcInner[0], 0x11) << c.pcName;
        }
    }
}

constexpr unsigned int kDiff = CORR_ARITH_ABNORMAL_DIFFERENT_BUFFER_TYPE_SET;

// How the cases resolve. Init INNER with run USER but no memory switches to inner memory and
// raises two warnings. The same request with Init NULL fails, because there is no inner memory.
// Run INNER after Init USER fails for the mandatory depth image and leaves the type NULL. Run 7 is
// treated as NULL with its own bit.
INSTANTIATE_TEST_SUITE_P(
    Table, CorrOutImageDepth,
    ::testing::Values(OutCase{"user_user", OIMG_BUFFER_USER, OIMG_BUFFER_USER, true, 0, 0, 1, OIMG_BUFFER_USER},
                      OutCase{"user_user_no_memory", OIMG_BUFFER_USER, OIMG_BUFFER_USER, false,
                              CORR_ARITH_FAIL_INVALID_OUT_IMG_BUFFER, 0, 0, OIMG_BUFFER_USER},
                      OutCase{"inner_inner", OIMG_BUFFER_INNER, OIMG_BUFFER_INNER, false, 0, 0, 2, OIMG_BUFFER_INNER},
                      OutCase{"null_null", OIMG_BUFFER_NULL, OIMG_BUFFER_NULL, true, 0, 0, 0, OIMG_BUFFER_NULL},
                      OutCase{"inner_user", OIMG_BUFFER_INNER, OIMG_BUFFER_USER, true, 0, kDiff, 1, OIMG_BUFFER_USER},
                      OutCase{"inner_user_no_memory_switches_to_inner", OIMG_BUFFER_INNER, OIMG_BUFFER_USER, false, 0,
                              kDiff | CORR_ARITH_ABNORMAL_BUFFER_TYPE_USER_BUT_NO_ALLOCATE, 2, OIMG_BUFFER_INNER},
                      OutCase{"null_user_no_memory", OIMG_BUFFER_NULL, OIMG_BUFFER_USER, false,
                              CORR_ARITH_FAIL_INVALID_OUT_IMG_BUFFER,
                              kDiff | CORR_ARITH_ABNORMAL_BUFFER_TYPE_USER_BUT_NO_ALLOCATE, 0, OIMG_BUFFER_USER},
                      OutCase{"user_inner", OIMG_BUFFER_USER, OIMG_BUFFER_INNER, true,
                              CORR_ARITH_FAIL_INVALID_OUT_IMG_BUFFER, kDiff, 0, OIMG_BUFFER_NULL},
                      OutCase{"inner_null", OIMG_BUFFER_INNER, OIMG_BUFFER_NULL, true, 0,
                              kDiff | CORR_ARITH_ABNORMAL_BUFFER_TYPE_NULL_BUT_NO_INFIXPARA, 0, OIMG_BUFFER_NULL},
                      OutCase{"inner_unknown", OIMG_BUFFER_INNER, 7, true, 0,
                              kDiff | CORR_ARITH_ABNORMAL_BUFFER_TYPE_NULL_SET_UNKNOWN, 0, OIMG_BUFFER_NULL}),
    [](const ::testing::TestParamInfo<OutCase> &info) { return std::string(info.param.pcName); });

TEST(CorrOutImage, OptionalImagesWarnInsteadOfFailing)
{
    // Amplitude is never mandatory.
    Handle h([](CORR_FIXPARA &f) { f.eOutBufferType_Amp = OIMG_BUFFER_USER; });
    ASSERT_NE(h.get(), nullptr);
    // Amp was fixed as USER at Init but is given no memory here, which raises the
    // user-but-no-allocate warning instead of a failure.
    CORR_OIMG stAmp{};
    stAmp.eBufferType = OIMG_BUFFER_USER;
    CORR_OIMG stFlag{};
    stFlag.eBufferType = OIMG_BUFFER_INNER;  // Init type INNER
    CORR_OIMG stConf{};
    stConf.eBufferType = OIMG_BUFFER_USER;
    CORR_OUTDATAS stOut{};
    stOut.pstOutAmp = &stAmp;
    stOut.pstOutFlag = &stFlag;
    stOut.pstOutConfidence = &stConf;
    unsigned int uiSucc = 0;
    unsigned int uiAbn = 0;
    MAINC_InitOutputImages(h.glb(), &stOut, &uiSucc, &uiAbn, GLB_LogFile(CORR_LOG_RUN, 0));
    EXPECT_EQ(uiSucc, 0u);
    // The abnormal word collects bits from all three images, and a bit raised by more than one
    // image still appears once.
    EXPECT_EQ(uiAbn, CORR_ARITH_ABNORMAL_BUFFER_TYPE_USER_BUT_NO_ALLOCATE | kDiff);
    EXPECT_EQ(stFlag.pcBuffer, reinterpret_cast<char *>(h.glb()->pstGlbOutDatas->pucOutFlag));
    EXPECT_EQ(stFlag.eDataType, OIMG_DTYPE_UINT8);
    EXPECT_EQ(stConf.eBufferType, OIMG_BUFFER_INNER);  // switched to the inner buffer
    EXPECT_EQ(stAmp.eName, OIMG_NAME_AMP);

    // INNER asked at run time for an image whose Init type was USER.
    CORR_OIMG stAmp2{};
    stAmp2.eBufferType = OIMG_BUFFER_INNER;
    // A stale pointer is planted to show that a refused INNER request clears pcBuffer without
    // writing through the old pointer.
    char cStale = 0x7F;
    stAmp2.pcBuffer = &cStale;
    CORR_OUTDATAS stOut2{};
    stOut2.pstOutAmp = &stAmp2;
    MAINC_InitOutputImages(h.glb(), &stOut2, &uiSucc, &uiAbn, GLB_LogFile(CORR_LOG_RUN, 0));
    EXPECT_EQ(uiSucc, 0u);
    // The expected word repeats the first call's bits and adds the init-not-inner bit for Amp.
    EXPECT_EQ(uiAbn, CORR_ARITH_ABNORMAL_BUFFER_TYPE_USER_BUT_NO_ALLOCATE | kDiff |
                         CORR_ARITH_ABNORMAL_BUFFER_TYPE_INIT_NOT_INNER);
    EXPECT_EQ(stAmp2.pcBuffer, nullptr);
    EXPECT_EQ(cStale, 0x7F);
}

TEST(CorrOutImage, TwoInnerBackgroundsGetTheirOwnMemoryAndDataTypesFollowInit)
{
    Handle h([](CORR_FIXPARA &f) {
        // This use case has two background images, so both pstOutBg entries are filled. The point
        // cloud and depth types chosen at Init decide the data types reported below.
        f.eUsecaseID = CORR_USECASE_ID_BG_GRAY_BG_SF;
        f.eOutBufferType_Bg = OIMG_BUFFER_INNER;
        f.eOutBufferType_PointCloud = OIMG_BUFFER_INNER;
        f.eOutPointCloudType = PC_TYPE_DEPTH_POINT_CLOUD;
        f.eOutDepthType = DEPTH_TYPE_DEPTH16;
    });
    ASSERT_NE(h.get(), nullptr);
    CORR_OIMG stBg0{}, stBg1{}, stPc{}, stDepth{};
    stBg0.eBufferType = stBg1.eBufferType = stPc.eBufferType = stDepth.eBufferType = OIMG_BUFFER_INNER;
    CORR_OUTDATAS stOut{};
    stOut.pstOutBg[0] = &stBg0;
    stOut.pstOutBg[1] = &stBg1;
    stOut.pstOutPointCloud = &stPc;
    stOut.pstOutDepth = &stDepth;
    unsigned int uiSucc = 0;
    unsigned int uiAbn = 0;
    MAINC_InitOutputImages(h.glb(), &stOut, &uiSucc, &uiAbn, GLB_LogFile(CORR_LOG_RUN, 0));
    EXPECT_EQ(uiSucc, 0u);
    EXPECT_EQ(uiAbn, 0u);
    ASSERT_NE(stBg0.pcBuffer, nullptr);
    ASSERT_NE(stBg1.pcBuffer, nullptr);
    // The second background starts exactly one 640x480x2-byte image (614400 bytes) after the
    // first, so the two inner images do not overlap.
    EXPECT_EQ(stBg1.pcBuffer - stBg0.pcBuffer, static_cast<std::ptrdiff_t>(640 * 480 * 2));
    std::memset(stBg1.pcBuffer, 1, 640 * 480 * 2);  // writable over the full image
    EXPECT_EQ(stPc.eDataType, OIMG_DTYPE_DEPTH_POINT_CLOUD);
    EXPECT_EQ(stDepth.eDataType, OIMG_DTYPE_DEPTH16);
    EXPECT_EQ(stBg1.eName, OIMG_NAME_BG);
}

TEST(CorrOutImage, MissingGrayOrBackgroundFailsOnlyWhereTheModeNeedsIt)
{
    CORR_OUTDATAS stOut{};
    unsigned int uiSucc = 0;
    unsigned int uiAbn = 0;
    const GLB_LogFile log(CORR_LOG_RUN, 0);
    Handle hGray([](CORR_FIXPARA &f) { f.eUsecaseID = CORR_USECASE_ID_GRAY_BG; });
    // In GRAY_BG mode a missing gray image or a missing background image is a failure.
    MAINC_AbormalProcOfOutGray(hGray.glb(), 0, &stOut, &uiSucc, &uiAbn, log);
    EXPECT_EQ(uiSucc, static_cast<unsigned int>(CORR_ARITH_FAIL_INVALID_OUT_GRAY_POINTER));
    uiSucc = uiAbn = 0;
    MAINC_AbormalProcOfOutBg(hGray.glb(), 1, &stOut, &uiSucc, &uiAbn, log);
    EXPECT_EQ(uiSucc, static_cast<unsigned int>(CORR_ARITH_FAIL_INVALID_OUT_BG_POINTER));

    Handle hSf([](CORR_FIXPARA &f) { f.eUsecaseID = CORR_USECASE_ID_SF_GRAY_BG; });
    uiSucc = uiAbn = 0;
    // In SF_GRAY_BG mode the same missing images only raise warnings, and the success flag stays
    // 0.
    MAINC_AbormalProcOfOutGray(hSf.glb(), 1, &stOut, &uiSucc, &uiAbn, log);
    EXPECT_EQ(uiSucc, 0u);
    EXPECT_EQ(uiAbn, static_cast<unsigned int>(CORR_ARITH_ABNORMAL_INVALID_OUT_GRAY_POINTER));
    uiSucc = uiAbn = 0;
    MAINC_AbormalProcOfOutBg(hSf.glb(), 1, &stOut, &uiSucc, &uiAbn, log);
    EXPECT_EQ(uiAbn, static_cast<unsigned int>(CORR_ARITH_ABNORMAL_INVALID_OUT_BG_POINTER));
}

// ---------------------------------------------------------------------------
// Log files and version

class CorrLogs : public corrtest::InTempDir {};

TEST_F(CorrLogs, WrittenOnlyWhenTheSwitchIsOne)
{
    // Only the value 1 enables logging. Each of 0, 2 and 255 is passed to every entry point, and
    // the check below shows that none of the seven files exists afterwards.
    for (unsigned char ucSwitch : {0, 2, 255}) {
        CORR_FIXPARA stFix = BaselineFixParas();
        unsigned int uiSucc = 0;
        unsigned int uiAbn = 0;
        void *p = oryntcorrInit(&stFix, &uiSucc, &uiAbn, ucSwitch, ucSwitch);
        ASSERT_NE(p, nullptr);
        oryntcorrSetDynamicConfig(p, nullptr, &uiSucc, &uiAbn, ucSwitch);
        CORR_INDATAS stIn{};
        CORR_OUTDATAS stOut{};
        oryntcorrRunCorrection(p, &stIn, &stOut, &uiSucc, &uiAbn, ucSwitch);
        oryntcorrRelease(&p, ucSwitch);
    }
    for (const char *pc : {CORR_LOG_INIT, CORR_LOG_INIT_COSTTIME, CORR_LOG_DYNCONFIG, CORR_LOG_DYNCONFIG_COSTTIME,
                           CORR_LOG_RUN, CORR_LOG_RUN_COSTTIME, CORR_LOG_RELEASE}) {
        EXPECT_FALSE(Exists(pc)) << pc;
    }
}

TEST_F(CorrLogs, EachCallWritesItsOwnFileWithItsMessages)
{
    CORR_FIXPARA stFix = BaselineFixParas();
    unsigned int uiSucc = 0;
    unsigned int uiAbn = 0;
    // Both switches are 1, so Init writes its log and cost-time files. It also resets the run
    // cost-time file, as the check below shows.
    void *p = oryntcorrInit(&stFix, &uiSucc, &uiAbn, 1, 1);
    ASSERT_NE(p, nullptr);
    std::string s = ReadFile(CORR_LOG_INIT);
    // rfind with position 0 succeeds only if the file begins with the banner.
    EXPECT_EQ(s.rfind("\nTof correction algorithm is initializing ...\n\n", 0), 0u);
    EXPECT_NE(s.find("CORR_INIT_ABNORMAL_INVALID_IN_CALI_PARAS_POINTER:"), std::string::npos);
    EXPECT_NE(s.find("SIMD_UINT16_STEP is 8"), std::string::npos);
    EXPECT_NE(s.find("------ Fixed GlbBufferBytes:"), std::string::npos);
    EXPECT_NE(s.find("Initialization successfully!"), std::string::npos);
    EXPECT_TRUE(Exists(CORR_LOG_INIT_COSTTIME));
    EXPECT_EQ(ReadFile(CORR_LOG_RUN_COSTTIME), "\nThis file has been reset in oryntcorrInit() !\n");

    CORR_DYNPARA stDyn = MAINC_DefaultDynParas();
    // A contrast of 5 is replaced by 100. The log therefore holds the exception line, and, because
    // the call still succeeds, the success line too.
    stDyn.usAEContrast = 5;
    oryntcorrSetDynamicConfig(p, &stDyn, &uiSucc, &uiAbn, 1);
    s = ReadFile(CORR_LOG_DYNCONFIG);
    EXPECT_NE(s.find("usAEContrast has been set to default value: 100\n"), std::string::npos);
    EXPECT_NE(s.find("Dynamic parameters set exception!"), std::string::npos);
    EXPECT_NE(s.find("Dynamic parameters set successfully!"), std::string::npos);
    EXPECT_TRUE(Exists(CORR_LOG_DYNCONFIG_COSTTIME));  // cost times were asked at Init

    CORR_INDATAS stIn{};
    CORR_OUTDATAS stOut{};
    // The first run has no output record; the second run truncates the run log, so the NULL
    // message is gone afterwards.
    oryntcorrRunCorrection(p, &stIn, nullptr, &uiSucc, &uiAbn, 1);
    s = ReadFile(CORR_LOG_RUN);
    EXPECT_NE(s.find("'CORR_OUTDATAS* pstOutDatas' = NULL"), std::string::npos);
    oryntcorrRunCorrection(p, &stIn, &stOut, &uiSucc, &uiAbn, 1);
    s = ReadFile(CORR_LOG_RUN);  // truncated by the second run
    EXPECT_EQ(s.find("'CORR_OUTDATAS* pstOutDatas' = NULL"), std::string::npos);
    EXPECT_NE(s.find("Initialization of each frame failure!"), std::string::npos);
    EXPECT_NE(s.find("Tof correction algorithm run failure!"), std::string::npos);

    oryntcorrRelease(&p, 1);
    EXPECT_NE(ReadFile(CORR_LOG_RELEASE).find("The global buffers has been successfully freed!"), std::string::npos);
    // The second Release gets the pointer that the first one cleared, so it is logged as a NULL
    // input and a release failure.
    oryntcorrRelease(&p, 1);
    s = ReadFile(CORR_LOG_RELEASE);
    EXPECT_NE(s.find("Error: the input pGlbBuffer == NULL"), std::string::npos);
    EXPECT_NE(s.find("release failure!"), std::string::npos);
}

TEST_F(CorrLogs, InitFailureLogsTheFieldAndItsRange)
{
    CORR_FIXPARA stFix = BaselineFixParas();
    // A width of 700 is outside [1, 640], so Init returns null and logs the field, its value and
    // its valid range.
    stFix.usInImgWidth = 700;
    stFix.usOutImgWidth = 700;
    unsigned int uiSucc = 0;
    unsigned int uiAbn = 0;
    EXPECT_EQ(oryntcorrInit(&stFix, &uiSucc, &uiAbn, 1, 0), nullptr);
    const std::string s = ReadFile(CORR_LOG_INIT);
    // The expected text includes its exact indentation and line breaks, so the log layout is part
    // of what is tested.
    EXPECT_NE(s.find("\n    CORR_INIT_FAIL_INVALID_PARA_IN_IMG_WIDTH:\n"
                     "    ------ oryntcorrInit() -> CORR_FIXPARA* pstFixParas -> usInImgWidth: = 700\n"
                     "           usInImgWidth's valid range is [1, 640]\n"),
              std::string::npos);
    EXPECT_NE(s.find("Initialization failure!"), std::string::npos);

    EXPECT_EQ(oryntcorrInit(nullptr, &uiSucc, &uiAbn, 1, 0), nullptr);
    EXPECT_NE(ReadFile(CORR_LOG_INIT).find("CORR_FIXPARA* pstFixParas: = NULL\n"), std::string::npos);
    // With a null success-flag pointer, Init still returns null and still writes its log.
    EXPECT_EQ(oryntcorrInit(&stFix, nullptr, &uiAbn, 1, 0), nullptr);
    EXPECT_NE(ReadFile(CORR_LOG_INIT).find("'unsigned int* puiSuccFlag' is NULL!"), std::string::npos);
}

// Bad input: each case gives its words and its log entry.
TEST_F(CorrLogs, BadInputGivesItsFlagsAndLogText)
{
    unsigned int uiSucc = 0;
    unsigned int uiAbn = 0;
    CORR_INDATAS stIn{};
    CORR_OUTDATAS stOut{};

    oryntcorrRunCorrection(nullptr, &stIn, &stOut, &uiSucc, &uiAbn, 1);
    EXPECT_EQ(uiSucc, 1u);
    EXPECT_NE(ReadFile(CORR_LOG_RUN).find("    ------ Error: the input pGlbBuffer == NULL\n"), std::string::npos);

    Handle h;
    ASSERT_NE(h.get(), nullptr);
    std::vector<unsigned char> copy(sizeof(GLB_BUFFERS));
    std::memcpy(copy.data(), h.get(), copy.size());
    oryntcorrRunCorrection(copy.data(), &stIn, &stOut, &uiSucc, &uiAbn, 1);
    EXPECT_EQ(uiSucc, 3u);
    EXPECT_NE(ReadFile(CORR_LOG_RUN).find("    ------ Error: the input pGlbBuffer has been changed\n"),
              std::string::npos);

    oryntcorrRunCorrection(h.get(), nullptr, &stOut, &uiSucc, &uiAbn, 1);
    EXPECT_NE(ReadFile(CORR_LOG_RUN).find("    ------ oryntcorrRunCorrection() -> CORR_INDATAS* pstInDatas: = NULL\n"),
              std::string::npos);

    // With a null success-flag pointer, the run still logs the missing pointer and the run
    // failure.
    oryntcorrRunCorrection(h.get(), &stIn, &stOut, nullptr, &uiAbn, 1);
    const std::string sRun = ReadFile(CORR_LOG_RUN);
    EXPECT_NE(sRun.find("'unsigned int* puiSuccFlag' is NULL!"), std::string::npos);
    EXPECT_NE(sRun.find("Tof correction algorithm run failure!"), std::string::npos);

    h.glb()->pstGlbFixVars->bInitSuccFlag = 0;
    oryntcorrSetDynamicConfig(h.get(), nullptr, &uiSucc, &uiAbn, 1);
    EXPECT_EQ(uiSucc, static_cast<unsigned int>(CORR_ARITH_FAIL_NOT_INITIALIZED));
    EXPECT_NE(ReadFile(CORR_LOG_DYNCONFIG).find("    ------ has not been call oryntcorrInit()\n"), std::string::npos);
    h.glb()->pstGlbFixVars->bInitSuccFlag = 1;

    oryntcorrSetDynamicConfig(h.get(), nullptr, &uiSucc, &uiAbn, 1);
    const std::string sDyn = ReadFile(CORR_LOG_DYNCONFIG);
    EXPECT_NE(sDyn.find("CORR_DYNPARA* pstDynParas: = NULL\n"), std::string::npos);
    EXPECT_NE(sDyn.find("Dynamic parameters has set to default value!"), std::string::npos);

    CORR_FIXPARA stFix = BaselineFixParas();
    // Use case 40 is outside [1, 32] and the sensor ID is rejected as well. Both failure bits are
    // combined in one success word, so Init checks both fields instead of stopping at the first
    // bad one.
    stFix.eUsecaseID = static_cast<CORR_USECASE_ID>(40);
    std::strcpy(stFix.cSensorID, "OTHER");
    EXPECT_EQ(oryntcorrInit(&stFix, &uiSucc, &uiAbn, 1, 0), nullptr);
    EXPECT_EQ(uiSucc, CORR_INIT_FAIL_INVALID_PARA_SENSORID | CORR_INIT_FAIL_INVALID_PARA_USECASEID);
    const std::string sInit = ReadFile(CORR_LOG_INIT);
    EXPECT_NE(sInit.find("CORR_INIT_FAIL_INVALID_PARA_SENSORID:\n"), std::string::npos);
    EXPECT_NE(sInit.find("cSensorID: = OTHER\n"), std::string::npos);
    EXPECT_NE(sInit.find("eUsecaseID: = 40\n           eUsecaseID's valid range is [1, 32]\n"), std::string::npos);
}

TEST_F(CorrLogs, VersionTextIntoABufferOrAFile)
{
    char cVersion[ORYNTCORR_VERSION_BYTES];
    // The buffer is pre-filled with 'x', so a text that stops short or runs on shows up in the
    // length check below.
    std::memset(cVersion, 'x', sizeof(cVersion));
    oryntcorrGetVersion(cVersion);
    const std::string sPrefix = "orynalib_TofCorrection_V2.0.7.2_";
    const std::string sVersion(cVersion);
    // The text is the fixed prefix followed by exactly six digits.
    ASSERT_EQ(sVersion.size(), sPrefix.size() + 6) << sVersion;
    EXPECT_EQ(sVersion.compare(0, sPrefix.size(), sPrefix), 0) << sVersion;
    for (size_t i = sPrefix.size(); i < sVersion.size(); ++i) {
        EXPECT_TRUE(sVersion[i] >= '0' && sVersion[i] <= '9') << sVersion;
    }
    EXPECT_FALSE(Exists(CORR_LOG_VERSION));
    // A null buffer sends the same text to the version log file instead.
    oryntcorrGetVersion(nullptr);
    const std::string s = ReadFile(CORR_LOG_VERSION);
    EXPECT_EQ(s, "\nCurrent dll_TofCorrection.dll/lib/so/a Version is:\n\n" + std::string(cVersion) + "\n");
}

}  // namespace
