// Confidence: the depth and amplitude coefficients, the flag weighting, the
// module's failure bits, and the fast path against the reference.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "Calculate/cc_confidence.h"
#include "Common/image_process.h"
#include "kernel/kernel_harness.h"

namespace {

using namespace NAMESPACE_CORR;

// A confidence module with its table, run on images of L pixels.
class Confidence {
  public:
    // The three calls run in this order: fixed buffers first, then the variables inside them, then
    // the dynamic buffers.
    Confidence()
    {
        m_p = CC_AllocateFixGlbBuffers();
        CC_InitGlbVars(m_p);
        CC_AllocateDynGlbBuffers(m_p);
    }
    ~Confidence()
    {
        // The release call takes the address of a void pointer, so m_p is passed through a local
        // copy.
        void *p = m_p;
        CC_ReleaseGlbBuffers(&p);
    }
    // Copying is deleted so that two objects never release the same buffer set.
    Confidence(const Confidence &) = delete;
    Confidence &operator=(const Confidence &) = delete;

    // One value per pixel; amp empty = no amplitude image.
    std::vector<uint8_t> Run(const std::vector<uint16_t> &depth, const std::vector<uint16_t> &amp,
                             const std::vector<uint8_t> &flags, uint8_t ucFreqs, uint8_t ucDeAliased,
                             uint8_t ucRepaired = 0)
    {
        // Pre-filled with 77 so that any pixel the module never writes stands out.
        std::vector<uint8_t> conf(depth.size(), 77);
        CC_INPARAS in{};
        CC_OUTPARAS out{};
        in.pThisGlbBuffer = m_p;
        in.pusDepth = depth.data();
        // A null amplitude pointer leaves the depth coefficient alone to set the confidence.
        in.pusAmp = amp.empty() ? nullptr : amp.data();
        in.pucFlag = reinterpret_cast<const FLAG_PIXEL *>(flags.data());
        // The image is a single row whose width is the pixel count.
        in.iWidth = static_cast<int>(depth.size());
        in.iHeight = 1;
        in.ucModFreqsNum = ucFreqs;
        in.ucHasDeAliasing = ucDeAliased;
        in.ucHasRepairOutliers = ucRepaired;
        in.fUnitOfDepthMM = 0.25f;
        out.pucConfidence = conf.data();
        // 0 means success; failures come back as CC_FAIL_ values.
        m_succ = CC_CalculateConfidence(&in, &out, nullptr);
        return conf;
    }
    CC_GLB_BUFFERS *m_p = nullptr;
    unsigned int m_succ = 0;
};

// Flag bits as they sit in each FLAG_PIXEL byte.
constexpr uint8_t kPhLow = 0x01;
constexpr uint8_t kMask = 0x04;
constexpr uint8_t kFusionFail = 0x20;
constexpr uint8_t kFly = 0x40;
constexpr uint8_t kAbnormal = 0x80;

// The depth coefficient follows the line through (24000, 1.0) and
// (30000, 0.7) pixel by pixel. Scaling the slope to Q8 before use truncates
// it to 0 and gives every depth the same coefficient.
TEST(CorrConfidence, DepthCoefficientComesFromTheUnscaledLineSoTheWorkedCasesHold)
{
    float k = 0;
    float b = 0;
    // Solving through the two points gives k = -0.3 / 6000 = -5e-5 and b = 1.0 + 5e-5 x 24000 =
    // 2.2, the pair the later tests reuse.
    NAMESPACE_COMMON::IP_SolveLinearEquation_32F(&k, &b, 24000.0f, 1.0f, 30000.0f, 0.7f);
    // Q8 scales by 256: 1.0 gives 256, and 0.7 gives 179.2, kept as 179.
    EXPECT_EQ(CC_DepthCoefQ8(k, b, 24000), 256);  // 1.0
    EXPECT_EQ(CC_DepthCoefQ8(k, b, 30000), 179);  // 0.7
    // At 44000 the line reaches 2.2 - 2.2 = 0; float rounding may leave it just below zero, hence
    // LE.
    EXPECT_LE(CC_DepthCoefQ8(k, b, 44000), 0);    // 0 from here on
    EXPECT_LT(CC_DepthCoefQ8(k, b, 50000), 0);
    // A flat line at 1.2 gives 307.2, so 307.
    EXPECT_EQ(CC_DepthCoefQ8(0.0f, 1.2f, 12345), 307);  // without de-aliasing

    // Through the module without an amplitude image (c = D), depth-abnormal
    // after outlier repair (halved, no quadrupling): the coefficient shows.
    Confidence cc;
    const std::vector<uint16_t> depth{24000, 27000, 30000, 44000, 50000, 65535};
    const std::vector<uint8_t> abn(depth.size(), kAbnormal);
    // At 27000 the line gives 0.85, which is 218 in Q8 and 109 once halved. At 24000, 256
    // saturates to 255 before halving to 127, and from 44000 on the result is 0.
    const std::vector<uint8_t> c = cc.Run(depth, {}, abn, 1, 1, 1);
    EXPECT_EQ(cc.m_succ, 0u);
    EXPECT_EQ(c, (std::vector<uint8_t>{255 / 2, 218 / 2, 179 / 2, 0, 0, 0}));
    // Two frequencies: the line through (52428, 1.0) and (65535, 0.7).
    const std::vector<uint8_t> c2 = cc.Run({52428, 65535}, {}, {kAbnormal, kAbnormal}, 2, 1, 1);
    EXPECT_EQ(c2, (std::vector<uint8_t>{255 / 2, 179 / 2}));
}

TEST(CorrConfidence, FlagsWeightTheConfidence)
{
    struct Case {
        const char *name;
        uint16_t usDepth;  // single frequency, de-aliased, no amplitude: c = D
        uint8_t ucFlag;
        uint8_t ucExpected;
    };
    // D = 64 at 39000, 63 at 39078.
    const Case cases[] = {
        {"unflagged 64 quadruples to 255", 39000, 0, 255},
        {"unflagged 63 quadruples to 252", 39078, 0, 252},
        {"phase-low halves after quadrupling", 39078, kPhLow, 126},
        {"depth-abnormal divides by 8", 24000, kAbnormal, 31},
        {"fusion failure practically zeroes", 24000, kFusionFail, 3},
        {"mask zeroes", 24000, kMask, 0},
        {"fly zeroes", 24000, kFly, 0},
        {"fly and depth-abnormal zeroes", 24000, kFly | kAbnormal, 0},
    };
    // Repair stays off here, so depth-abnormal divides by 8 rather than halving: D at 24000 is
    // 255, and 255 / 8 = 31.
    Confidence cc;
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        EXPECT_EQ(cc.Run({k.usDepth}, {}, {k.ucFlag}, 1, 1)[0], k.ucExpected);
    }
}

TEST(CorrConfidence, AmplitudeZeroGivesZeroOnBothAmplitudePaths)
{
    Confidence cc;
    const std::vector<uint16_t> depth{1000, 1000, 1000};
    const std::vector<uint16_t> amp{0, 300, 300};
    const std::vector<uint8_t> flags(3, 0);
    // Table path: bright pixels saturate, amplitude 0 is 0.
    EXPECT_EQ(cc.Run(depth, amp, flags, 2, 0), (std::vector<uint8_t>{0, 255, 255}));
    EXPECT_EQ(cc.m_p->piAmpCoefLUT[0], 0);
    // 6144 = 1.5 x 4096, the Q12 value at index 499 of the table.
    EXPECT_EQ(cc.m_p->piAmpCoefLUT[499], 6144);  // 1.5 in Q12
    // Linear path (no table).
    int32_t *lut = cc.m_p->piAmpCoefLUT;
    // A null table selects the linear amplitude path; the pointer is restored afterwards so the
    // destructor releases the real table.
    cc.m_p->piAmpCoefLUT = nullptr;
    EXPECT_EQ(cc.Run(depth, amp, flags, 2, 0), (std::vector<uint8_t>{0, 255, 255}));
    cc.m_p->piAmpCoefLUT = lut;
}

TEST(CorrConfidence, MissingOutputOrVariablesReportTheirBits)
{
    Confidence cc;
    std::vector<uint16_t> depth{1};
    std::vector<uint8_t> flags{0};
    CC_INPARAS in{};
    CC_OUTPARAS out{};
    in.pThisGlbBuffer = cc.m_p;
    in.pusDepth = depth.data();
    in.pucFlag = reinterpret_cast<const FLAG_PIXEL *>(flags.data());
    in.iWidth = in.iHeight = 1;
    // The output pointer is checked first: with it null, the call returns exactly that one code.
    EXPECT_EQ(CC_CalculateConfidence(&in, &out, nullptr), static_cast<unsigned>(CC_FAIL_INVALID_OUTCONFIDENCE_POINTER));
    uint8_t c = 9;
    out.pucConfidence = &c;
    CC_GLBVAR *pVars = cc.m_p->pstGlbVars;
    cc.m_p->pstGlbVars = nullptr;
    // With the variables missing, the call fails before writing anything, which leaves c at 9.
    EXPECT_EQ(CC_CalculateConfidence(&in, &out, nullptr), static_cast<unsigned>(CC_FAIL_INVALID_GLB_VARS_POINTER));
    EXPECT_EQ(c, 9);
    // Restored so the destructor can release the variables.
    cc.m_p->pstGlbVars = pVars;
}

TEST(CorrConfidence, FrameCoefficientsGoIntoTheHistoryRing)
{
    Confidence cc;
    // One frame with amplitude 300, a single frequency and de-aliasing.
    cc.Run({1000}, {300}, {0}, 1, 1);
    const CC_GLBVAR *v = cc.m_p->pstGlbVars;
    EXPECT_EQ(v->bEnableInitOnce, 0);
    EXPECT_EQ(v->iCoefBufferEndId, 0);
    // The intercept 2.2 of the single-frequency line is stored in ring slot 0.
    EXPECT_FLOAT_EQ(v->fDepthCoefBuffer_B[0], 2.2f);
    EXPECT_EQ(v->iCoefBufferCnt, 0);  // averaging stays off
}

// Fast path against the reference: every size, edge depths, amplitudes and
// flag bytes, both amplitude paths, each instruction set and thread count.
TEST(CorrConfidenceFast, EqualsTheReference)
{
    std::vector<int32_t> lut(CC_AMP_LUT_LEN);
    // Path 0 below reads this table.
    CC_BuildAmpCoefLUT(lut.data(), 60.0f);
    const std::vector<uint16_t> depthEdges{0, 1, 24000, 30000, 39000, 44000, 52428, 65534, 65535};
    const std::vector<uint16_t> ampEdges{0, 1, 2, 498, 499, 500, 65535};
    for (const KernelTest::ImageSize &s : KernelTest::kernelSizes()) {
        // CC_ConfidenceFast receives only a width and a height, so padded strides are skipped.
        if (s.stride != s.width) continue;
        SCOPED_TRACE(s.name());
        const int W = static_cast<int>(s.width);
        const int H = static_cast<int>(s.height);
        const size_t n = s.width * s.height;
        std::vector<uint16_t> depth(n), amp(n);
        std::vector<uint8_t> flags(n);
        KernelTest::fillEdgeAndRandom(OrynKernel::ImageView<uint16_t>(depth.data(), s.width, s.height, s.width), 1,
                                      KernelTest::EdgeRole::First, depthEdges);
        KernelTest::fillEdgeAndRandom(OrynKernel::ImageView<uint16_t>(amp.data(), s.width, s.height, s.width), 2,
                                      KernelTest::EdgeRole::Second, ampEdges);
        KernelTest::fillEdgeAndRandom(OrynKernel::ImageView<uint8_t>(flags.data(), s.width, s.height, s.width), 3);
        const auto *pf = reinterpret_cast<const FLAG_PIXEL *>(flags.data());
        // Path 0 uses the table. Path 1 uses the linear amplitude formula. Path 2 uses the linear
        // formula with low-confidence repair and decrease level 1 for depth-abnormal pixels.
        for (int iPath = 0; iPath < 3; ++iPath) {
            SCOPED_TRACE(iPath);
            CC_PIXELPARAS p{};
            p.fDepthK = -5e-5f;
            p.fDepthB = 2.2f;
            p.bHasAmp = 1;
            p.piAmpLUT = iPath == 0 ? lut.data() : nullptr;
            p.iAmpK = 20;
            p.iAmpB = 2000;
            p.iDecreaseLevelDepthAbnormal = iPath == 2 ? 1 : 3;
            p.bRepairLow = iPath == 2 ? 1 : 0;
            p.ucThRepairLow = 51;
            p.bZeroMaskFly = 1;
            if (iPath == 0) {
                float fMean = 0;
                uint16_t usMax = 0;
                CC_AmpStats(amp.data(), static_cast<int>(n), &fMean, &usMax);
                // The float results are compared exactly, so the statistics must match the common
                // helpers bit for bit.
                EXPECT_EQ(fMean, NAMESPACE_COMMON::IP_CalcMeanOfImage(amp.data(), static_cast<int>(n)));
                EXPECT_EQ(usMax, NAMESPACE_COMMON::IP_FindMaxOfImage(amp.data(), static_cast<int>(n)));
            }
            std::vector<uint8_t> ref(n), fast(n);
            CC_ConfidenceRef(&p, depth.data(), amp.data(), pf, ref.data(), static_cast<int>(n));
            KernelTest::forEachRunConfig([&](const KernelTest::RunConfig &) {
                // Refilled with 0x5A before each configuration, so a pixel that one configuration
                // skips cannot keep a value left by the previous one.
                std::fill(fast.begin(), fast.end(), 0x5A);
                CC_ConfidenceFast(&p, depth.data(), amp.data(), pf, fast.data(), W, H);
                ASSERT_EQ(ref, fast);
            });
        }
    }
}

}  // namespace
