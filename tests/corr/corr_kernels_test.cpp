// Kernels of the frame path: arctangent depth and amplitude, the per-pixel
// pass with its wrap and variants, fusion, embedded-data readers, the
// frequency model, pixel mode and coordinate maps, de-aliasing limits.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "Calculate/cd_depth.h"
#include "Calculate/pdp_phasediff.h"
#include "Calculate/sp_pipeline.h"
#include "Common/glb_freqs.h"
#include "Correct/crr_dispatch.h"
#include "DeepFusion/mff_fusion.h"
#include "DeepFusion/sda_dealias.h"
#include "PreProcess/pre_frame.h"
#include "corr_synth.h"
#include "kernel/kernel_harness.h"

namespace {

using namespace NAMESPACE_CORR;

// Builds the arctangent table that the depth and pass kernels read, as a fresh vector of
// CD_ATAN2_LUT_LEN entries on each call. The first test expects entry 0 to be 0 and entry 4095 to
// be 3750, which is one eighth of the 30000-LSB circle, so the table spans a single octant. The
// joined-table test further down shows how the other octants are added as base offsets.
std::vector<int32_t> Lut()
{
    std::vector<int32_t> v(CD_ATAN2_LUT_LEN);
    CD_CalcAtan2LUT_DistLSB(v.data());
    return v;
}

// ---------------------------------------------------------------------------
// Arctangent depth and amplitude.

TEST(CorrDepth, TableEndsAndOctantEdgeCases)
{
    const auto lut = Lut();
    EXPECT_EQ(lut[0], 0);
    // 3750 = 30000 / 8: the last entry is the 45-degree angle, where X equals Y.
    EXPECT_EQ(lut[4095], 3750);
    struct Case {
        int x, y, lo, hi;
    };
    // Each case gives a vector and the inclusive range its depth must fall in, on a circle of
    // 30000 LSB counted anticlockwise from +X. (0, 100) is a quarter turn, 7500, and (0, -100) is
    // three quarters, 22500. The zero vector maps to 0. (-32768, 32767) has |X| one above Y, so it
    // sits a hair off 11250. (32767, -1), just short of a full turn, stays at most 29999 and so
    // never reaches 30000.
    for (const Case &c :
         {Case{5, 0, 0, 0}, Case{-5, 0, 15000, 15000}, Case{100, 100, 3750, 3750}, Case{0, 100, 7500, 7500},
          Case{-100, -1, 15001, 15100}, Case{0, 0, 0, 0}, Case{-100, 100, 11250, 11250}, Case{0, -100, 22500, 22500},
          Case{100, -100, 26250, 26250}, Case{-32768, 32767, 11249, 11251}, Case{32767, -1, 29990, 29999}}) {
        const int d = CD_CalcDistByPhaseDiff(c.x, c.y, lut.data());
        EXPECT_GE(d, c.lo) << c.x << "," << c.y;
        EXPECT_LE(d, c.hi) << c.x << "," << c.y;
    }
    // Amplitude is half the vector length, rounded as the next comment shows. For (3, 4) the
    // length 5 gives floor(5 + 1.5) = 6, and 6 >> 1 = 3. The zero vector gives floor(1.5) >> 1 =
    // 0.
    EXPECT_EQ(CD_CalcAmplitudeByPhaseDiff(0, 0), 0);
    EXPECT_EQ(CD_CalcAmplitudeByPhaseDiff(3, 4), 3);
    EXPECT_EQ(CD_CalcAmplitudeByPhaseDiff(-32768, -32768), 23171);  // floor(46340.95 + 1.5) >> 1
}

TEST(CorrDepth, FollowsTheAngleWithinOneLsbEverywhere)
{
    const auto lut = Lut();
    // A fixed seed makes any failing vector reproducible. The 200000 draws cover the full int16
    // square.
    std::mt19937 rng(7);
    std::uniform_int_distribution<int> u(-32768, 32767);
    for (int n = 0; n < 200000; ++n) {
        const int x = u(rng);
        const int y = u(rng);
        if (std::abs(x) + std::abs(y) < 2000) continue;  // integer quotients are coarse for tiny vectors
        double a = std::atan2(static_cast<double>(y), static_cast<double>(x));
        // atan2 returns -pi..pi; adding a full turn to negative results puts the reference in the
        // kernel's 0..30000 circle.
        if (a < 0) a += 2 * M_PI;
        double ref = a / (2 * M_PI) * 30000.0;
        const int d = CD_CalcDistByPhaseDiff(x, y, lut.data());
        double diff = std::fabs(d - ref);
        // The difference is taken round the circle, so a kernel result of 29999 against a
        // reference of 0.2 counts as 1.2 LSB apart, not 29998.8.
        diff = std::min(diff, 30000.0 - diff);
        // Table step (atan(1/4095) = 1.17 LSB) plus rounding of the entries.
        ASSERT_LE(diff, 1.7) << x << "," << y;
    }
}

// ---------------------------------------------------------------------------
// The per-pixel pass.

struct PassFixture {
    // Holds the tables a pass needs, plus an SP_TERMS whose pointers lead into them. The vectors
    // must keep their size after construction, and the fixture must outlive each pass. Defaults
    // are a zero wiggling table of 10 entries (no correction), an FPPN image of n zeros, and 0.05
    // mm per LSB, so one 30000-LSB range is 1500 mm.
    std::vector<int32_t> lut = Lut();
    std::vector<int32_t> wig = std::vector<int32_t>(10, 0);
    std::vector<int32_t> fppn;
    SP_TERMS t{};
    explicit PassFixture(long n) : fppn(static_cast<size_t>(n), 0)
    {
        t.piAtan2LUT = lut.data();
        // Serves as the low-signal threshold in the mirror test below. X = 5 gives amplitude 3,
        // under 10, and keeps the low-signal bit; X = 700 gives 350 and loses it.
        t.iThPhSubLow31 = 10;
        t.piLUTErrLSB = wig.data();
        t.iLUTErrLSBLen = 10;
        t.piFPPNErrImageLSB = fppn.data();
        t.fUnitOfDepth = 0.05f;
    }
};

// The FPPN term is subtracted from the raw depth, and whole ranges bring the result back into
// 0..29999. With raw 0, FPPN 1 gives -1 + 30000 = 29999 and bit 0x08. FPPN 30001 gives -30001 +
// 60000 = 29999 and bit 0x10. FPPN 30000 and 60000 land on 0 with the same two bits. FPPN -5
// simply gives 5.
TEST(CorrPass, NegativeCorrectedDepthWrapsExactlyIntoOneRange)
{
    struct Case {
        int iFppn;
        int32_t iExpected;
        uint8_t ucFlagBits;
    };
    // X = 1000, Y = 0: raw depth 0; the FPPN term makes the corrected value.
    for (const Case &c : {Case{1, 29999, 0x08}, Case{30001, 29999, 0x10}, Case{30000, 0, 0x08}, Case{60000, 0, 0x10},
                          Case{-5, 5, 0}, Case{2000000000, 10000, 0}}) {
        PassFixture f(1);
        f.fppn[0] = c.iFppn;
        const int16_t x = 1000;
        const int16_t y = 0;
        // d starts at -1 so that a pass which writes nothing fails the range checks.
        int32_t d = -1;
        uint16_t a = 0;
        FLAG_PIXEL fl{};
        SP_Pipeline_Ref(&x, &y, &d, &a, &fl, 1, f.t);
        EXPECT_GE(d, 0) << c.iFppn;
        EXPECT_LT(d, 30000) << c.iFppn;
        // The huge term is checked only for landing inside 0..29999. Its listed 10000 is
        // -2000000000 mod 30000 = -20000 plus one range.
        if (c.iFppn != 2000000000) {
            EXPECT_EQ(d, c.iExpected) << c.iFppn;
            // The mask 0x18 keeps just the two bits that count added ranges.
            EXPECT_EQ(fl.ucFlagValue & 0x18, c.ucFlagBits) << c.iFppn;
        }
    }
}

// The entry at index "depth in mm minus iLUTDistLSB_Start" is subtracted, clamped to the table;
// the joined-table test computes the index the same way. Depth 0 is 0 mm, below the 100 mm start,
// so entry 0 (100) applies and 0 - 100 wraps to 29900. Depth 15000 is 750 mm, index 650, past the
// ten entries, so the last entry (109) applies.
TEST(CorrPass, WigglingIndexIsClampedToTheTable)
{
    PassFixture f(2);
    for (int i = 0; i < 10; ++i) f.wig[static_cast<size_t>(i)] = 100 + i;
    f.t.iLUTDistLSB_Start = 100;         // table starts at 100 mm
    const int16_t x[2] = {1000, -1000};  // depth 0 (0 mm) and 15000 (750 mm)
    const int16_t y[2] = {0, 0};
    int32_t d[2];
    uint16_t a[2];
    FLAG_PIXEL fl[2] = {};
    SP_Pipeline_Ref(x, y, d, a, fl, 2, f.t);
    EXPECT_EQ(d[0], 30000 - 100);  // entry 0, wrapped
    EXPECT_EQ(d[1], 15000 - 109);  // last entry
}

// With a coordinate map, output pixel i reads input map[i]. The first pass has no map and leaves
// every flag at 0x41, including the low-signal input. With the reversing map, the low-signal bit
// 0x01 is rewritten from the pixel actually read, while bit 0x40 survives either way.
TEST(CorrPass, MirroredAndBinnedVariantsRewriteTheLowSignalBitOthersKeepIt)
{
    // 2 x 2 output; input differences laid out so each output pixel is
    // recognisable by its X value.
    const int16_t x[4] = {5, 500, 600, 700};
    const int16_t y[4] = {0, 0, 0, 0};
    PassFixture f(4);
    int32_t d[4];
    uint16_t a[4];
    FLAG_PIXEL fl[4];
    for (auto &q : fl) q.ucFlagValue = 0x41;  // motion-blur mark and another bit
    SP_Pipeline_Ref(x, y, d, a, fl, 4, f.t);
    for (const auto &q : fl) EXPECT_EQ(q.ucFlagValue, 0x41);  // unchanged without mirror
    const int32_t map[4] = {3, 2, 1, 0};                      // up-down and left-right
    f.t.piOut2PhaseCoorMap = map;
    SP_Pipeline_Ref(x, y, d, a, fl, 4, f.t);
    EXPECT_EQ(fl[3].ucFlagValue, 0x41);  // reads X = 5: low signal
    EXPECT_EQ(fl[0].ucFlagValue, 0x40);
    // Amplitude of (700, 0), taken from input 3 through the map: floor(700 + 1.5) >> 1 = 350.
    EXPECT_EQ(a[0], (700 + 1) >> 1);
}

// ---------------------------------------------------------------------------
// Fusion.

TEST(CorrFusion, CommonFrequencyAndMaximumDistance)
{
    // The expected common frequencies equal the maximum divided by the least common multiple of
    // the two divisors. 600 / 60 = 10 and 600 / 100 = 6 give 30, and 600 / 30 = 20. 960 / 20 = 48
    // and 960 / 120 = 8 give 48, hence 20. Equal frequencies give themselves.
    EXPECT_FLOAT_EQ(MFF_CalcDualFusionModFreqMHz(60.0f, 100.0f, 600), 20.0f);
    EXPECT_FLOAT_EQ(MFF_CalcDualFusionModFreqMHz(20.0f, 120.0f, 960), 20.0f);
    EXPECT_FLOAT_EQ(MFF_CalcDualFusionModFreqMHz(80.0f, 80.0f, 960), 80.0f);
    EXPECT_EQ(MFF_CalcGcdOf2Int(10, 6), 2);
    EXPECT_EQ(MFF_CalcGcdOf2Int(12, 4), 4);
    EXPECT_EQ(MFF_CalcGcdOf2Int(7, 5), 1);
    // Sorted frequency slots, with unused ones at zero. 7500.0005 mm is one range at the 20 MHz
    // common frequency, the same 150000.007 / f mm the unit-of-depth test uses.
    const float s[4] = {60.0f, 100.0f, 0, 0};
    const int ids[4] = {0, 1, 2, 3};
    MFF_INPARAS in{};
    in.ucWorkFreqsNum = 2;
    in.iMaxFreqMHz = 600;
    in.pfSortedModFreqsRealMHz = s;
    in.piSortedModFreqsIDArray = ids;
    EXPECT_FLOAT_EQ(MFF_CalcFusionDistMaxMM(&in), 7500.0005f);
}

TEST(CorrFusionMend, ADivisorBelowOneOrAZeroFrequencyHasNoCommonFrequency)
{
    // round(600 / 2000) = 0 would divide by zero.
    EXPECT_EQ(MFF_CalcDualFusionModFreqMHz(60.0f, 2000.0f, 600), 0.0f);
    // A zero frequency or a zero maximum also yields 0 instead of a frequency.
    EXPECT_EQ(MFF_CalcDualFusionModFreqMHz(0.0f, 100.0f, 600), 0.0f);
    EXPECT_EQ(MFF_CalcDualFusionModFreqMHz(60.0f, 100.0f, 0), 0.0f);
}

// Two-frequency per-pixel unwrapping on the reference kernel.
struct FusionFixture {
    // Two sorted depth images (20 MHz in slot 0, 120 MHz in slot 1), flag1 for slot 1, an output,
    // the expansion image and amplitudes of 100, all n pixels long. k holds raw pointers into
    // these vectors, so they must not grow after construction.
    std::vector<float> lut = std::vector<float>(MFF_DEPTH_NORM_LUT_LEN);
    std::vector<int32_t> d0, d1, out, expand;
    std::vector<uint16_t> amp;
    std::vector<FLAG_PIXEL> flag, flag1;
    MFF_PIXEL_CONSTS k{};
    explicit FusionFixture(size_t n) : d0(n), d1(n), out(n), expand(n), amp(n, 100), flag(n), flag1(n)
    {
        // Fills the normalisation table pfNormLUT points to; the threshold test reads its entries
        // as error values.
        MFF_CalcDepthNormLUT(lut.data());
        k.iFreqs = 2;
        k.piDepthSorted[0] = d0.data();
        k.piDepthSorted[1] = d1.data();
        k.pucFlagF1 = flag1.data();
        k.pfNormLUT = lut.data();
        k.fLowestFreqExpandTimes = 0.5866667f;  // 4000 x 1.1 / 7500
        k.fFreqRatio[0] = 6.0f;                 // 20 and 120 MHz
        // Output scale: one 120 MHz range is 65535 / 6 LSB, so the six ranges inside one 20 MHz
        // range span the 16-bit output. For example, 4 ranges give 4 × 10922.5 = 43690.
        k.fDepthTemp = 65535.0f / 6.0f;
        // Turns a 0..30000 LSB depth into a fraction of its range.
        k.fMaxDistLSBRation = 1.0f / 30000.0f;
        k.fErrTsh = 0.3f;
    }
    void Run()
    {
        // Runs the reference kernel over every pixel, from index 0 to the image size.
        MFF_FusionDepth_Ref(k, amp.data(), out.data(), flag.data(), expand.data(), 0, static_cast<long>(out.size()));
    }
};

TEST(CorrFusion, UnwrapsTheHighFrequencyByTheLowOne)
{
    // Slot 0 at 20 MHz gives the coarse distance (30000 LSB = 7500 mm), which picks how many whole
    // 120 MHz ranges (1250 mm each) slot 1 needs. Pixel 0: 20000 LSB = 5000 mm = 4 ranges with
    // slot-1 phase 0. Pixel 1: 8000 LSB = 2000 mm, one range plus 18000 / 30000 = 0.6. Pixel 2 is
    // zero throughout.
    FusionFixture f(3);
    // 5000 mm: 20000 LSB at 20 MHz, 0 at 120 MHz (four whole ranges).
    f.d0 = {20000, 8000, 0};
    f.d1 = {0, 18000, 0};
    f.flag1[0].ucFlagValue = 0x08;  // one range added by the 120 MHz wrap
    f.Run();
    EXPECT_NEAR(f.out[0], 43690, 1);
    EXPECT_NEAR(f.out[1], std::lround((1 + 0.6) * 65535.0 / 6.0), 1);  // 2000 mm: 1.6 ranges of 120 MHz
    EXPECT_EQ(f.out[2], 0);
    // The expansion image holds the chosen unwrap count plus the wraps flag1 already carries: 4 +
    // 1 for pixel 0.
    EXPECT_EQ(f.expand[0], 4 + 1);
    // Bit 0x20 marks a failed fusion; none is expected where both frequencies agree.
    EXPECT_EQ(f.flag[0].ucFlagValue & 0x20, 0);
}

TEST(CorrFusion, ErrorAtTheThresholdIsNotAFailureAboveItIs)
{
    // 9000 LSB is 0.3 of a 120 MHz range while the 20 MHz slot says 0, so the nearest unwrap
    // leaves an error looked up as lut[9000]. With the threshold at exactly that value no failure
    // is flagged; one float step lower sets 0x20, so only an error above the threshold fails.
    FusionFixture f(1);
    f.d0 = {0};
    f.d1 = {9000};  // E = -0.3 ranges from the nearest whole unwrap
    f.k.fErrTsh = f.lut[9000];
    f.Run();
    EXPECT_EQ(f.flag[0].ucFlagValue & 0x20, 0);
    // nextafter toward 0 gives the largest float below the table entry.
    f.k.fErrTsh = std::nextafter(f.lut[9000], 0.0f);
    f.Run();
    EXPECT_EQ(f.flag[0].ucFlagValue & 0x20, 0x20);
}

TEST(CorrFusion, OverflowSaturatesWithTheFailureBit)
{
    // With fDepthTemp 70000 the scaled depth passes 65535. The output saturates there and the
    // failure bit marks it.
    FusionFixture f(1);
    f.d0 = {29999};
    f.d1 = {29999};
    f.k.fDepthTemp = 70000.0f;
    f.Run();
    EXPECT_EQ(f.out[0], 65535);
    EXPECT_EQ(f.flag[0].ucFlagValue & 0x20, 0x20);
}

TEST(CorrFusionMend, DepthsOutsideTheTableAreClampedNotReadPastIt)
{
    FusionFixture f(4);
    // Both slots hold values far outside 0..59999, negative and near the int32 ends; every output
    // must still stay within 0..65535.
    f.d0 = {70000, -5, 59999, 2000000000};
    f.d1 = {-100000, 65000, 60000, -2000000000};
    f.Run();  // under ASan an out-of-table read would stop here
    for (int32_t v : f.out) {
        EXPECT_GE(v, 0);
        EXPECT_LE(v, 65535);
    }
}

TEST(CorrFusion, OneFrequencyCopiesAmplitudeAndFlagButReportsThemInvalid)
{
    // With one working frequency nothing is fused. Amplitude and flag are copied through, but both
    // valid markers are 0. The depth fusion returns 0 and clears b, which starts at 1 so the
    // clearing shows.
    std::vector<uint16_t> a0 = {10, 20};
    std::vector<FLAG_PIXEL> f0(2);
    f0[1].ucFlagValue = 3;
    std::vector<uint16_t> ao(2);
    std::vector<FLAG_PIXEL> fo(2);
    MFF_INPARAS in{};
    in.ucWorkFreqsNum = 1;
    in.pusAmp[0] = a0.data();
    in.pucFlag[0] = f0.data();
    MFF_OUTPARAS out{};
    out.pusAmp = ao.data();
    out.pucFlag = fo.data();
    MFF_MultiFreqsFusion_AmpFlag(&in, &out, 2, 1);
    EXPECT_EQ(ao, a0);
    EXPECT_EQ(fo[1].ucFlagValue, 3);
    EXPECT_EQ(out.bIsAmpValid, 0);
    EXPECT_EQ(out.bIsFlagValid, 0);
    int32_t d = 0;
    float u = 0;
    BBOOL b = 1;
    EXPECT_EQ(MFF_FastMultiFreqsFusion_Depth(&in, &d, fo.data(), ao.data(), &u, &b), 0);
    EXPECT_EQ(b, 0);
}

// The base frequency's expansion image: written for every pixel by a fusion
// that runs, all zeros after one that fails (nothing left of the frame
// before).
TEST(CorrFusion, ExpansionImageIsWrittenBySuccessAndZeroAfterFailure)
{
    // Buffers follow a fixed order: allocate the fixed block, initialise its variables, size the
    // dynamic buffers for n pixels, and release through a void pointer at the end. n = 37 leaves a
    // remainder after any power-of-two block.
    MFF_GLB_BUFFERS *pst = MFF_AllocateFixGlbBuffers();
    ASSERT_NE(pst, nullptr);
    MFF_InitGlbVars(pst);
    const int n = 37;
    ASSERT_EQ(MFF_AllocateDynGlbBuffers(pst, n), 1);
    const float s[4] = {20.0f, 120.0f, 0, 0};
    const int ids[4] = {0, 1, 2, 3};
    // Both slots put each pixel at 500 mm: 2000 LSB of 7500 mm, and 12000 LSB (0.4) of 1250 mm. So
    // no whole 120 MHz range is added by the unwrap itself.
    std::vector<int32_t> d20(n, 2000), d120(n, 12000), out(n);
    std::vector<uint16_t> amp(n, 100);
    std::vector<FLAG_PIXEL> f20(n), f120(n), fo(n);
    for (int i = 0; i < n; ++i) f120[static_cast<size_t>(i)].ucFlagValue = 0x08;  // one wrap of the 120 MHz slot
    MFF_INPARAS in{};
    in.pThisGlbBuffer = pst;
    in.ucWorkFreqsNum = 2;
    in.iWidth = n;
    in.iHeight = 1;
    // 960 / 20 = 48 and 960 / 120 = 8, so the common frequency is 20 MHz.
    in.iMaxFreqMHz = 960;
    in.piDepth[0] = d20.data();
    in.piDepth[1] = d120.data();
    in.pusAmp[0] = in.pusAmp[1] = amp.data();
    in.pucFlag[0] = f20.data();
    in.pucFlag[1] = f120.data();
    in.fFreqsMHZ[0] = 20.0f;
    in.fFreqsMHZ[1] = 120.0f;
    in.pfSortedModFreqsRealMHz = s;
    in.piSortedModFreqsIDArray = ids;
    float u = 0;
    BBOOL b = 0;
    ASSERT_EQ(MFF_FastMultiFreqsFusion_Depth(&in, out.data(), fo.data(), amp.data(), &u, &b), 1);
    // A pointer into pst's own buffers; it is read again after the failing call below.
    const int32_t *pExpand = MFF_GetBaseFreqExpandTimesImg(pst);
    for (int i = 0; i < n; ++i) EXPECT_EQ(pExpand[i], 1) << i;  // unwrap 0 plus the slot's wrap
    in.ucFusionBaseFreqID = 5;                                  // fails after the first checks
    EXPECT_EQ(MFF_FastMultiFreqsFusion_Depth(&in, out.data(), fo.data(), amp.data(), &u, &b), 0);
    // After the failed call the same image is all zero, so nothing from the successful frame
    // carries over.
    for (int i = 0; i < n; ++i) EXPECT_EQ(pExpand[i], 0) << i;
    void *p = pst;
    // Release takes the address of a void pointer; the de-aliasing test shows it is set to null.
    MFF_ReleaseGlbBuffers(&p);
}

TEST(CorrFusion, AmplitudeHalvesPerFrequencySaturatingInEightLaneBlocks)
{
    // Amplitudes combine slot by slot: the running value plus the next, halved, saturating at 16
    // bits. Pixel 0: 60000 + 60000 saturates to 65535, halved to 32767, then (32767 + 4) >> 1 =
    // 16385. Pixel 8, the one past the block of eight, carries 0x20 in slot 2. Its expected (60000
    // + 4) >> 1 = 30002 differs from the block's value.
    const int n = 9;  // one block of eight and a remainder of one
    std::vector<uint16_t> a0(n, 60000), a1(n, 60000), a2(n, 4);
    std::vector<FLAG_PIXEL> f0(n), f1(n), f2(n);
    f2[8].ucFlagValue = 0x20;
    std::vector<uint16_t> ao(n);
    std::vector<FLAG_PIXEL> fo(n);
    MFF_INPARAS in{};
    in.ucWorkFreqsNum = 3;
    in.pusAmp[0] = a0.data();
    in.pusAmp[1] = a1.data();
    in.pusAmp[2] = a2.data();
    in.pucFlag[0] = f0.data();
    in.pucFlag[1] = f1.data();
    in.pucFlag[2] = f2.data();
    MFF_OUTPARAS out{};
    out.pusAmp = ao.data();
    out.pucFlag = fo.data();
    MFF_MultiFreqsFusion_AmpFlag(&in, &out, n, 1);
    EXPECT_EQ(ao[0], (32767 + 4) >> 1);  // 65535 >> 1, then with the third
    EXPECT_EQ(ao[8], (60000 + 4) >> 1);
    EXPECT_EQ(fo[8].ucFlagValue, 0x20);
    EXPECT_EQ(out.bIsAmpValid, 1);
}

// ---------------------------------------------------------------------------
// Embedded data and frame parsing.

TEST(CorrEbd, ReadersFollowTheRegisterFields)
{
    corrsynth::SensorSetup s;
    // MakeRecord builds one embedded-data record from the setup. Its bytes are copied into
    // EMBEDDED_DATA_t, so the byte edits below change only this copy.
    auto r = corrsynth::MakeRecord(s, 0, 4800);
    EMBEDDED_DATA_t e;
    std::memcpy(e.ucBytes, r.data(), sizeof(e.ucBytes));
    EXPECT_EQ(PRE_GetMaxFrepFromEbd_5830(&e), 960);
    // With the record's selector the frequency is 960 / 8 = 120 MHz.
    EXPECT_FLOAT_EQ(PRE_CalcModFreqsMHzFromEbd_5830(&e, 960), 120.0f);
    EXPECT_EQ(PRE_CalcIntTimeUSFromEbd_5830(&e, 960), 200);
    // The sensor temperature comes back as the raw field value, unscaled.
    EXPECT_FLOAT_EQ(PRE_GetTSensorDEGFromEbd_5830(&e), 0x200);
    // The driver temperature is a linear map of its raw field: 0.1852 per count minus 29.815.
    EXPECT_NEAR(PRE_GetTDriverDEG_GUANGZI3021(&e), 0x1A0 * 0.1852 - 29.815, 1e-3);
    EXPECT_EQ(PRE_GetFrameIDFromEbd_5830(&e), 7u);
    EXPECT_EQ(PRE_GetPhaseModeFromEbd_5830(&e), CORR_PIXEL_PHASE_MODE_16);
    // Selectors other than 3 divide the maximum frequency by 2^(s+1) + 2.
    for (unsigned sel : {0u, 1u, 2u, 4u, 7u}) {
        // The selector sits in the high nibble of byte 21. The divisor (2 << s) + 2 gives 4, 6,
        // 10, 34 and 258 for s = 0, 1, 2, 4 and 7, so 240, 160 and 96 MHz for the first three.
        e.ucBytes[21] = static_cast<uint8_t>(sel << 4);
        EXPECT_FLOAT_EQ(PRE_CalcModFreqsMHzFromEbd_5830(&e, 960), 960.0f / static_cast<float>((2u << sel) + 2u));
    }
    e.ucBytes[17] = 1;  // seq_work_mode
    // With that bit set the frequency is 0.
    EXPECT_EQ(PRE_CalcModFreqsMHzFromEbd_5830(&e, 960), 0.0f);
    // A maximum frequency of 0 gives an integration time of 0.
    EXPECT_EQ(PRE_CalcIntTimeUSFromEbd_5830(&e, 0), 0);
}

TEST(CorrEbdMend, IntegrationTimeSaturatesToSixteenBits)
{
    corrsynth::SensorSetup s;
    auto r = corrsynth::MakeRecord(s, 0, 65535);
    EMBEDDED_DATA_t e;
    std::memcpy(e.ucBytes, r.data(), sizeof(e.ucBytes));
    // The computed time is expected to saturate at 65535, the top of 16 bits.
    EXPECT_EQ(PRE_CalcIntTimeUSFromEbd_5830(&e, 1), 65535);
}

TEST(CorrEbd, ParsedSlotUsesWindowDefaultsAndAveragesTemperatures)
{
    corrsynth::SensorSetup s;
    s.ucXStep = 0;
    s.ucYStep = 8;
    s.iPllRef = 0;  // PLL fields give 0: 960 MHz
    // Six records that differ only in sensor temperature, 100 to 150 in steps of 10.
    std::vector<std::array<uint8_t, CORR_EBD_RECORD_BYTES>> recs(6);
    for (int k = 0; k < 6; ++k) {
        s.usTSensor = static_cast<uint16_t>(100 + 10 * k);
        recs[static_cast<size_t>(k)] = corrsynth::MakeRecord(s, 0, 4800);
    }
    // Static storage plus memset, so each run starts from a zeroed GLB_FIXVAR.
    static GLB_FIXVAR fix;
    std::memset(&fix, 0, sizeof(fix));
    fix.eSensorType = SENSOR_TYPE_5830;
    fix.eIsHasEbd = CORR_EBD_BEFORE_IMG;
    fix.uiEbdBytes = CORR_EBD_RECORD_BYTES;
    fix.ucInSubFrmsNum = 6;
    fix.ucModFreqsNum = 1;
    fix.ucDepthPhaseNum = 2;
    fix.cIn1stPhaseId[0] = 0;
    fix.cInGrayId = -1;
    fix.stWorkSensorStatus.ePixelBinningMode = CORR_PIXEL_BINNING_2x2;
    for (int k = 0; k < 6; ++k) fix.pcInEbds[k] = reinterpret_cast<char *>(recs[static_cast<size_t>(k)].data());
    fix.pcInEbds[2] = nullptr;  // counted only where embedded data exists
    PRE_ParseEbdsInfo_5830(&fix, 0);
    EXPECT_EQ(fix.iMaxFreqFromEBD, 960);
    // An X step of 0 comes out as 32, and a Y step of 8 as 4 under 2 × 2 binning.
    EXPECT_EQ(fix.stWorkSensorStatus.ucPixelLowResoStepX, 32);
    EXPECT_EQ(fix.stWorkSensorStatus.ucPixelLowResoStepY, 4);
    // Only records 0, 1 and 3 enter the mean. Record 2 has no embedded data, and records 4 and 5
    // (140, 150) are not counted, so the mean is 340 / 3.
    EXPECT_FLOAT_EQ(fix.fTSensorDEG[0], (100.0f + 110.0f + 130.0f) / 3.0f);
}

TEST(CorrEbd, AddInfoDecodingLeavesTheLineUntouched)
{
    corrsynth::CaptureSpec c;
    // The record is encoded into a line of uiEbdBytes and decoded twice. The decoder must not
    // write into the line, both decodes must agree, and they must return the record byte for byte.
    auto r = corrsynth::MakeRecord(c.stSensor, 1, 4800);
    std::vector<uint8_t> line(c.uiEbdBytes);
    corrsynth::EncodeEbd(c, r, line.data());
    const std::vector<uint8_t> copy = line;
    EMBEDDED_DATA_t a;
    EMBEDDED_DATA_t b;
    PRE_ConvertAddInfoToEbd_5830(line.data(), 1, 4, &a);
    PRE_ConvertAddInfoToEbd_5830(line.data(), 1, 4, &b);
    EXPECT_EQ(line, copy);
    EXPECT_EQ(std::memcmp(a.ucBytes, b.ucBytes, sizeof(a.ucBytes)), 0);
    EXPECT_EQ(std::memcmp(a.ucBytes, r.data(), r.size()), 0);
}

// ---------------------------------------------------------------------------
// Frequency model, pixel mode and coordinate maps.

TEST(CorrFreqs, NearestTableFrequencyFirstOfEqualsAndSortedSlots)
{
    static GLB_FIXVAR fix;
    std::memset(&fix, 0, sizeof(fix));
    fix.eSensorType = SENSOR_TYPE_5830;
    fix.ucModFreqsNum = 3;
    fix.fModFreqsMHZ[0] = 140.0f;  // 160 and 120 equally near: 160 (smaller divisor) wins
    fix.fModFreqsMHZ[1] = 19.8f;
    fix.fModFreqsMHZ[2] = 0.0f;
    // Each request snaps to a frequency the maximum of 960 offers: 19.8 becomes 960 / 48 = 20, and
    // 0 stays 0, marking an unused slot.
    GLB_InitGlbFixVars_ModFreqs(&fix, 960, 1);
    EXPECT_FLOAT_EQ(fix.fModFreqsRealMHZ[0], 160.0f);
    EXPECT_FLOAT_EQ(fix.fModFreqsRealMHZ[1], 20.0f);
    EXPECT_FLOAT_EQ(fix.fModFreqsRealMHZ[2], 0.0f);
    // Ascending by frequency, the zero slot (id 2) comes first.
    EXPECT_EQ(fix.iSortedModFreqsIDArray[0], 2);
    EXPECT_EQ(fix.ucFusionBaseFreqID, 0);
    GLB_CalcThisUnitOfDepthMM(&fix);
    // One LSB is a range over 30000: 150000.007 / 20 = 7500.0004 mm, so 0.25 mm per LSB. The zero
    // slot gets unit 0.
    EXPECT_FLOAT_EQ(fix.fThisUnitOfDepthMM[1], static_cast<float>(150000.0071246177 / 20.0) / 30000.0f);
    EXPECT_FLOAT_EQ(fix.fThisUnitOfDepthMM[2], 0.0f);
}

TEST(CorrPixelModeMend, CalibrationSmallerThanTheOutputIsAMismatch)
{
    GLB_CALI_SENSOR_STATUS cali{};
    GLB_WORK_SENSOR_STATUS work{};
    cali.usCaliWidth = 320;
    cali.usCaliHeight = 240;
    // A 320 × 240 calibration cannot serve a 640 × 480 output, with or without binning. The same
    // size without binning is CALI_CORR_FULL_OFF, and with matching 2 × 2 binning it is
    // CALI_CORR_BINNING_ONLY.
    EXPECT_EQ(GLB_IsCaliAndCorrPixelModeMatch(&cali, &work, 640, 480), CALI_CORR_DISMATCH);
    EXPECT_EQ(GLB_IsCaliAndCorrPixelModeMatch(&cali, &work, 320, 240), CALI_CORR_FULL_OFF);
    cali.eCaliBinningMode = work.ePixelBinningMode = CORR_PIXEL_BINNING_2x2;
    EXPECT_EQ(GLB_IsCaliAndCorrPixelModeMatch(&cali, &work, 640, 480), CALI_CORR_DISMATCH);
    EXPECT_EQ(GLB_IsCaliAndCorrPixelModeMatch(&cali, &work, 320, 240), CALI_CORR_BINNING_ONLY);
    cali.eCaliBinningMode = work.ePixelBinningMode = CORR_PIXEL_BINNING_OFF;
    cali.usCaliWidth = 640;
    cali.usCaliHeight = 480;
    work.usPixelRoiStartX = 8;
    // A 640 × 480 calibration with the ROI starting at column 8, for a 320 × 240 output, gives
    // CALI_FULL_OFF_ONLY.
    EXPECT_EQ(GLB_IsCaliAndCorrPixelModeMatch(&cali, &work, 320, 240), CALI_FULL_OFF_ONLY);
}

TEST(CorrCoorMapMend, AMapThatDoesNotCoverTheOutputFails)
{
    std::vector<int> x(640), xt(640), y(480), yt(480);
    int xu = 0, yu = 0, xtimes = 0, ytimes = 0;
    COOR_MAP map{};
    // Window starting at column 600: 40 calibration columns for 640 outputs.
    GLB_GetCoordinateMapOut2Cali(640, 480, CORR_PIXEL_BINNING_OFF, 1, 1, 600, 0, 1, x.data(), xt.data(), y.data(),
                                 yt.data(), &xu, &yu, &xtimes, &ytimes);
    // Only 640 - 600 = 40 calibration columns remain right of the window start.
    EXPECT_EQ(xu, 40);
    // A ROI of 640 columns needs more than the 40 mapped ones, so the call returns 0. Columns
    // 0..39 fit and return 1, and entry 39 of the ROI map holds 639.
    EXPECT_EQ(GLB_GetCoordinateMapInROI(x.data(), xu, xtimes, y.data(), yu, ytimes, RECT16S{0, 0, 639, 479}, &map), 0);
    EXPECT_EQ(GLB_GetCoordinateMapInROI(x.data(), xu, xtimes, y.data(), yu, ytimes, RECT16S{0, 0, 39, 479}, &map), 1);
    EXPECT_EQ(map.iRoiXMapLUT[39], 639);
    // Steps of 2 with 2x2 binning: rows and their partners, columns in pairs.
    GLB_GetCoordinateMapOut2Cali(640, 480, CORR_PIXEL_BINNING_2x2, 2, 2, 0, 0, 1, x.data(), xt.data(), y.data(),
                                 yt.data(), &xu, &yu, &xtimes, &ytimes);
    // Steps of 2 with 2 × 2 binning give times of 2 in each direction and 640 / (2 × 2) = 160
    // mapped columns.
    EXPECT_EQ(xtimes, 2);
    EXPECT_EQ(ytimes, 2);
    EXPECT_EQ(xu, 160);
    // The second half of each map holds partners: x[160] = 2 goes with x[0] = 0, and y[yu] = 1
    // with row 0.
    EXPECT_EQ(x[0], 0);
    EXPECT_EQ(x[160], 2);
    EXPECT_EQ(y[yu], 1);  // partner of row 0
    // Each of the 2 × yu row entries must index inside the 480 calibration rows.
    for (int i = 0; i < yu * 2; ++i) ASSERT_LT(y[static_cast<size_t>(i)], 480);
}

TEST(CorrCoorMap, PhaseMapFollowsTheMirrorAndFailsWithoutOne)
{
    static GLB_FIXVAR fix;
    std::memset(&fix, 0, sizeof(fix));
    GLB_DYN_BUFFERS dyn{};
    std::vector<int> map(6);
    // The map is written through the dynamic buffers, one entry per output pixel (3 × 2).
    dyn.piOut2PhaseCoorMap = map.data();
    GLB_BUFFERS glb{};
    glb.pstGlbDynBuffers = &dyn;
    fix.usOutWidth = fix.usInWidth = 3;
    fix.usOutHeight = fix.usInHeight = 2;
    fix.stWorkSensorStatus.ePixelMirrorMode = CORR_PIXEL_MIRROR_OFF;
    // Without a mirror no map is built and the call returns 0.
    EXPECT_EQ(GLB_CalcOut2PhaseCoorMap(&glb, &fix), 0);
    fix.stWorkSensorStatus.ePixelMirrorMode = CORR_PIXEL_MIRROR_LR;
    ASSERT_EQ(GLB_CalcOut2PhaseCoorMap(&glb, &fix), 1);
    // Left-right reverses each row of three; up-down swaps the two rows.
    EXPECT_EQ(map, (std::vector<int>{2, 1, 0, 5, 4, 3}));
    fix.stWorkSensorStatus.ePixelMirrorMode = CORR_PIXEL_MIRROR_UD;
    ASSERT_EQ(GLB_CalcOut2PhaseCoorMap(&glb, &fix), 1);
    EXPECT_EQ(map, (std::vector<int>{3, 4, 5, 0, 1, 2}));
    // Digital binning with a height mismatch fails.
    fix.usInWidth = 6;
    fix.usInHeight = 4;
    fix.stWorkSensorStatus.ePixelBinningMode = CORR_PIXEL_BINNING_1x2;
    EXPECT_EQ(GLB_CalcOut2PhaseCoorMap(&glb, &fix), 0);
}

// ---------------------------------------------------------------------------
// De-aliasing limits.

TEST(CorrDeAliasingMend, DepthsBeyondTheLastBinAreCountedInIt)
{
    SDA_GLB_BUFFERS *pst = SDA_AllocateFixGlbBuffers();
    ASSERT_NE(pst, nullptr);
    SDA_InitGlbVars(pst);
    // The dynamic buffers are sized by the image width: 8 here, then 256 and sz.w in later tests.
    ASSERT_EQ(SDA_AllocateDynGlbBuffers(pst, 8), 1);
    // Every pixel lies past the histogram's last bin (65535, and one at 40000), so all 64 must be
    // counted in bin SDA_CURVE_LEN - 1.
    std::vector<uint16_t> depth(64, 65535), amp(64, 50);
    depth[3] = 40000;
    SDA_INPARAS in{};
    in.pThisGlbBuffer = pst;
    in.pusDepth = depth.data();
    in.pusAmp = amp.data();
    in.iWidth = 8;
    in.iHeight = 8;
    in.fUnitOfDepthMM = 0.05f;
    in.iMaxDistLSB = 30000;
    SDA_OUTPARAS out{};
    SDA_SFDepthDeAliasing(&in, &out, nullptr);  // ASan reports a read past the 235 bins
    EXPECT_EQ(pst->piDepthHist[SDA_CURVE_LEN - 1], 64);
    void *p = pst;
    SDA_ReleaseGlbBuffers(&p);
    // Release nulls the caller's pointer.
    EXPECT_EQ(p, nullptr);
}

TEST(CorrDeAliasing, AFarHalfSeenAsNearIsUnwrappedAfterEvidence)
{
    SDA_GLB_BUFFERS *pst = SDA_AllocateFixGlbBuffers();
    ASSERT_NE(pst, nullptr);
    SDA_InitGlbVars(pst);
    ASSERT_EQ(SDA_AllocateDynGlbBuffers(pst, 256), 1);
    // Depths spread over the whole range (a wall receding to beyond one
    // range), amplitude falling with distance; the wrapped far part is near
    // 0 with low amplitude.
    const int W = 256, H = 16;
    std::vector<uint16_t> depth(W * H), amp(W * H);
    for (int y = 0; y < H; ++y) {
        for (int x = 0; x < W; ++x) {
            // Depth grows 125 LSB per column. Column 20 is 7500, column 200 reaches 30000 and
            // wraps through % 30000, and column 255 is 36875, stored as 6875.
            const int d = 5000 + x * 125;  // 5000 ... 36875 LSB
            depth[static_cast<size_t>(y * W + x)] = static_cast<uint16_t>(d % 30000);
            // Unwrapped pixels' amplitude falls with depth, down to 102 at column 199. Wrapped
            // ones get 60, below any of them.
            amp[static_cast<size_t>(y * W + x)] = static_cast<uint16_t>(d < 30000 ? 400 - d / 100 : 60);
        }
    }
    SDA_INPARAS in{};
    in.pThisGlbBuffer = pst;
    in.pusDepth = depth.data();
    in.pusAmp = amp.data();
    in.iWidth = W;
    in.iHeight = H;
    in.fUnitOfDepthMM = 0.05f;
    in.iMaxDistLSB = 30000;
    SDA_OUTPARAS out{};
    SDA_SFDepthDeAliasing(&in, &out, nullptr);
    // The far columns (wrapped to 0 ... 6500) come back above one range.
    EXPECT_GT(depth[static_cast<size_t>(W - 1)], 30000);
    // Column 20 lies below the wrap and must keep its depth.
    EXPECT_EQ(depth[static_cast<size_t>(20)], 7500);
    // The frame is counted once as aliased.
    EXPECT_EQ(pst->pstGlbVars->cDepthAliasingFrmCnt, 1);
    void *p = pst;
    SDA_ReleaseGlbBuffers(&p);
}

}  // namespace

namespace {

// ---------------------------------------------------------------------------
// Fast paths against their references: sizes around the vector widths and a
// full frame, edge values (zero vectors, saturation, octant boundaries, wrap
// points) mixed with random ones.

std::vector<int16_t> EdgeAndRandom(size_t n, uint32_t seed, bool bSecond)
{
    // Builds n int16 values from a fixed seed. Position i uses e = (7i + offset) mod 28: an edge
    // when e is below the 14 edges, a random draw otherwise. bSecond shifts the offset by 3, so X
    // and Y differ at the same index. The generator advances only on random positions.
    static const int16_t kEdges[] = {0, 1, -1, 2, -2, 100, -100, 32767, -32768, -32767, 4095, -4095, 5, -5};
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> u(-32768, 32767);
    std::vector<int16_t> v(n);
    for (size_t i = 0; i < n; ++i) {
        const size_t e = (i * 7 + (bSecond ? 3 : 0)) % (2 * (sizeof(kEdges) / sizeof(kEdges[0])));
        v[i] = e < sizeof(kEdges) / sizeof(kEdges[0]) ? kEdges[e] : static_cast<int16_t>(u(rng));
    }
    // Octant boundaries: X = Y, X = -Y.
    for (size_t i = 0; i + 1 < n; i += 13) v[i + (bSecond ? 1 : 0)] = v[i + (bSecond ? 0 : 1)];
    return v;
}

TEST(CorrPassFast, EqualsTheReferenceOnSizesEdgeValuesAndVariants)
{
    const auto lut = Lut();
    // 300 random errors in -1000..1000 from a fixed seed.
    std::vector<int32_t> wig(300);
    std::mt19937 rng(11);
    for (auto &w : wig) w = static_cast<int32_t>(rng() % 2001) - 1000;
    // The largest errors the joined table holds.
    wig[40] = 65535;
    wig[41] = -65536;
    const std::vector<int32_t> wigZero(10, 0);
    // Joined-table buffer, rebuilt for each terms set.
    std::vector<int32_t> joined(SP_ATAN_WIG_LUT_LEN);
    enum Variant { kPlain, kMirror, kBinned, kCapture };
    // Terms: a wiggling table and FPPN image with wrap points and values too
    // large for 32-bit sums; the uncorrected case (table of zeros, no image);
    // a single huge wiggling entry.
    enum Terms { kTermsFull, kTermsNone, kTermsHugeWig };
    for (Variant v : {kPlain, kMirror, kBinned, kCapture}) {
        for (Terms terms : {kTermsFull, kTermsNone, kTermsHugeWig}) {
            for (size_t n : {size_t{1}, size_t{3}, size_t{4}, size_t{7}, size_t{8}, size_t{9}, size_t{15}, size_t{16},
                             size_t{17}, size_t{31}, size_t{32}, size_t{33}, size_t{65}, size_t{640 * 480}}) {
                // Only the full terms run on every size; the other two run on 33 pixels and a full
                // frame.
                if (terms != kTermsFull && n != 33 && n != 640 * 480) continue;
                SCOPED_TRACE(n);
                SCOPED_TRACE(static_cast<int>(v));
                SCOPED_TRACE(static_cast<int>(terms));
                // Digital binning reads two input entries per output pixel, so its inputs are
                // twice as long.
                const size_t nIn = v == kBinned ? 2 * n : n;
                // Seeds derive from n (n + 99 for Y), giving each size its own values.
                const auto x = EdgeAndRandom(nIn, static_cast<uint32_t>(n), false);
                const auto y = EdgeAndRandom(nIn, static_cast<uint32_t>(n) + 99, true);
                std::vector<int32_t> fppn(n);
                for (size_t i = 0; i < n; ++i) {
                    // Wrap points: values that put the corrected depth at -1, 0, -30000 and far below;
                    // every few hundred pixels a term at or beyond 2^29 in magnitude.
                    static const int32_t kF[] = {0, 15001, 15000, 45000, -20000, 2000000, 7};
                    static const int32_t kHuge[] = {1 << 29, -(1 << 29) - 1, INT32_MAX, INT32_MIN, (1 << 29) - 1};
                    fppn[i] = i % 331 == 5 ? kHuge[(i / 331) % 5] : kF[i % 7];
                }
                std::vector<int32_t> map(n);
                // 7919 is prime and divides none of the sizes, so i → (7919 i + 13) mod n is a
                // permutation and the mirror variant reads every input once.
                for (size_t i = 0; i < n; ++i) map[i] = static_cast<int32_t>((i * 7919 + 13) % n);
                SP_TERMS t{};
                t.piAtan2LUT = lut.data();
                t.iThPhSubLow31 = 10;
                std::vector<int32_t> wigHuge(wig);
                // No 17-bit field holds this entry, so building the joined table must fail for
                // these terms.
                wigHuge[7] = INT32_MIN + 5;
                t.piLUTErrLSB =
                    terms == kTermsNone ? wigZero.data() : (terms == kTermsHugeWig ? wigHuge.data() : wig.data());
                t.iLUTErrLSBLen = terms == kTermsNone ? static_cast<int>(wigZero.size()) : static_cast<int>(wig.size());
                t.iLUTDistLSB_Start = 50;
                // Only the full terms pass an FPPN image; the others pass null.
                t.piFPPNErrImageLSB = terms == kTermsFull ? fppn.data() : nullptr;
                t.iTOffsetLSB = -3;
                t.iManualOffsetLSB = 11;
                t.fUnitOfDepth = 0.04166667f;
                t.piOut2PhaseCoorMap = v == kMirror ? map.data() : nullptr;
                t.bDBinning = v == kBinned ? 1 : 0;
                std::vector<int32_t> cap0(n), cap1(n), wcap0(n), wcap1(n), packed(n);
                std::vector<int32_t> d0(n), d1(n);
                std::vector<uint16_t> a0(n), a1(n);
                std::vector<FLAG_PIXEL> f0(n), f1(n);
                // i & 0x41 yields 0, 0x01, 0x40 and 0x41, so all four combinations of the two bits
                // occur.
                for (size_t i = 0; i < n; ++i) f0[i].ucFlagValue = f1[i].ucFlagValue = static_cast<uint8_t>(i & 0x41);
                if (v == kCapture) {
                    t.piBaseFreqDepthLSBBeforeWigCorr = cap0.data();
                    t.piWigCorrErrImageLSB = wcap0.data();
                }
                // The reference runs once and writes cap0 and wcap0. The pointers then switch to
                // cap1 and wcap1 for the fast passes.
                SP_Pipeline_Ref(x.data(), y.data(), d0.data(), a0.data(), f0.data(), static_cast<long>(n), t);
                if (v == kCapture) {
                    t.piBaseFreqDepthLSBBeforeWigCorr = cap1.data();
                    t.piWigCorrErrImageLSB = wcap1.data();
                }
                // Input flags are saved because each fast run rewrites flags in place and must
                // start from the same values.
                const std::vector<FLAG_PIXEL> fIn = f1;
                // Without and with the joined table (which cannot hold the
                // huge wiggling entry).
                const bool bJoinable = SP_BuildAtanWigLUT(joined.data(), t);
                ASSERT_EQ(bJoinable, terms != kTermsHugeWig);
                for (bool bJoined : {false, true}) {
                    if (bJoined && !bJoinable) continue;
                    SCOPED_TRACE(bJoined);
                    t.piAtanWigLUT = bJoined ? joined.data() : nullptr;
                    // The body repeats under each run configuration of the kernel harness. Outputs
                    // are refilled with -7 and 7 first, so values left by an earlier run cannot
                    // pass as results.
                    KernelTest::forEachRunConfig([&](const KernelTest::RunConfig &) {
                        std::fill(d1.begin(), d1.end(), -7);
                        std::fill(a1.begin(), a1.end(), 7);
                        if (v == kCapture) std::fill(cap1.begin(), cap1.end(), -7);
                        f1 = fIn;
                        SP_Pipeline(x.data(), y.data(), d1.data(), a1.data(), f1.data(), static_cast<long>(n), t);
                        ASSERT_EQ(d0, d1);
                        ASSERT_EQ(a0, a1);
                        ASSERT_EQ(cap0, cap1);
                        ASSERT_EQ(wcap0, wcap1);
                        for (size_t i = 0; i < n; ++i) ASSERT_EQ(f0[i].ucFlagValue, f1[i].ucFlagValue) << i;
                        // The packed form is checked only for the capture variant with the joined
                        // table.
                        if (v != kCapture || !bJoined) return;
                        // The capture packed in one image: the reference's
                        // depth and error in their bits, the rest unchanged.
                        SP_TERMS tp = t;
                        tp.piBaseFreqDepthLSBBeforeWigCorr = nullptr;
                        tp.piWigCorrErrImageLSB = nullptr;
                        tp.piBaseWigPackedLSB = packed.data();
                        std::fill(packed.begin(), packed.end(), -7);
                        std::fill(d1.begin(), d1.end(), -7);
                        f1 = fIn;
                        SP_Pipeline(x.data(), y.data(), d1.data(), a1.data(), f1.data(), static_cast<long>(n), tp);
                        ASSERT_EQ(d0, d1);
                        for (size_t i = 0; i < n; ++i) {
                            ASSERT_GE(cap0[i], 0);
                            ASSERT_LE(cap0[i], 0x7FFF);
                            // The low 15 bits hold the depth before wiggling correction, which the
                            // checks above keep in 0..0x7FFF. An arithmetic shift by 15 returns
                            // the signed error.
                            ASSERT_EQ(packed[i] & 0x7FFF, cap0[i]) << i;
                            ASSERT_EQ(packed[i] >> 15, wcap0[i]) << i;
                            ASSERT_EQ(f0[i].ucFlagValue, f1[i].ucFlagValue) << i;
                        }
                    });
                }
                // Cleared so the next iteration's reference pass and table build start without a
                // joined table.
                t.piAtanWigLUT = nullptr;
            }
        }
    }
}

TEST(CorrPassFast, JoinedTableHoldsDepthAndErrorOrRefuses)
{
    const auto lut = Lut();
    // 40001 errors from -48 to 48. With a start of -20000, the index covers -20000..20000 mm.
    std::vector<int32_t> wig(40001);
    for (size_t k = 0; k < wig.size(); ++k) wig[k] = static_cast<int32_t>(k % 97) - 48;
    SP_TERMS t{};
    t.piAtan2LUT = lut.data();
    t.piLUTErrLSB = wig.data();
    t.iLUTErrLSBLen = static_cast<int>(wig.size());
    t.iLUTDistLSB_Start = -20000;
    t.fUnitOfDepth = 0.0833333f;
    std::vector<int32_t> joined(SP_ATAN_WIG_LUT_LEN);
    ASSERT_TRUE(SP_BuildAtanWigLUT(joined.data(), t));
    // Every entry: depth in the low 15 bits, the error the pass subtracts
    // above them; the two Y = 0 entries at the end.
    for (int o = 0; o < 8; ++o) {
        // Eight octants of 4096 entries each, at (o << 12) + k. Octant bits 4, 2 and 1 add 15000,
        // 7500 and 3750 LSB to the table angle.
        const int iBase = (o & 4 ? 15000 : 0) + (o & 2 ? 7500 : 0) + (o & 1 ? 3750 : 0);
        for (int k = 0; k < 4096; k += 5) {
            const int32_t e = joined[static_cast<size_t>((o << 12) + k)];
            ASSERT_EQ(e & 0x7FFF, iBase + lut[static_cast<size_t>(k)]);
            ASSERT_EQ(e >> 15, SP_WiggleErrOf(iBase + lut[static_cast<size_t>(k)], t));
        }
    }
    // The two entries after the octants serve Y = 0: depth 0 for positive X and 15000 for negative
    // X, as in the (-5, 0) case.
    EXPECT_EQ(joined[8 * 4096] & 0x7FFF, 0);
    EXPECT_EQ(joined[8 * 4096 + 1] & 0x7FFF, 15000);
    EXPECT_EQ(joined[8 * 4096 + 1] >> 15, SP_WiggleErrOf(15000, t));
    // An error one past the 17 signed bits, reached by some depth: refused.
    for (int32_t big : {65536, -65537}) {
        std::fill(wig.begin(), wig.end(), 0);
        // Index of depth 15000: fmaf gives 0.0833333 × 15000 + 0.5 = 1250.4995, truncated to 1250,
        // plus 20000 = 21250. 65536 and -65537 lie just outside -65536..65535.
        wig[static_cast<size_t>(static_cast<int>(std::fmaf(t.fUnitOfDepth, 15000.0f, 0.5f)) + 20000)] = big;
        EXPECT_FALSE(SP_BuildAtanWigLUT(joined.data(), t)) << big;
    }
    // Without a wiggling table the build is refused.
    t.piLUTErrLSB = nullptr;
    EXPECT_FALSE(SP_BuildAtanWigLUT(joined.data(), t));
}

// Amplitude and angle of the lanes come from single-precision estimates put
// right by integer steps: every X against Y values that make the largest
// sums, exact squares, octant edges and near-zero quotients.
TEST(CorrPassFast, AmplitudeAndAngleEqualTheReferenceForEveryX)
{
    const auto lut = Lut();
    const std::vector<int32_t> wigZero(10, 0);
    std::vector<int16_t> x;
    std::vector<int16_t> y;
    // 65536 X values times 11 Y values makes 720896 pixels in one call.
    for (int ix = -32768; ix <= 32767; ++ix) {
        for (int iy : {0, 1, -1, ix, -ix, ix / 2, 32767, -32768, 23170, -23171, 30000 - ix / 3}) {
            x.push_back(static_cast<int16_t>(ix));
            // Y values such as -ix at ix = -32768, or 30000 - ix / 3, leave int16 and are clamped
            // back into range.
            y.push_back(static_cast<int16_t>(std::clamp(iy, -32768, 32767)));
        }
    }
    const size_t n = x.size();
    SP_TERMS t{};
    t.piAtan2LUT = lut.data();
    t.iThPhSubLow31 = 10;
    t.piLUTErrLSB = wigZero.data();
    t.iLUTErrLSBLen = 10;
    t.fUnitOfDepth = 0.04166667f;
    std::vector<int32_t> d0(n), d1(n);
    std::vector<uint16_t> a0(n), a1(n);
    std::vector<FLAG_PIXEL> f0(n), f1(n);
    // Only amplitude and depth are compared here; flags are not.
    SP_Pipeline_Ref(x.data(), y.data(), d0.data(), a0.data(), f0.data(), static_cast<long>(n), t);
    KernelTest::forEachRunConfig([&](const KernelTest::RunConfig &) {
        std::fill(d1.begin(), d1.end(), -7);
        std::fill(a1.begin(), a1.end(), 7);
        SP_Pipeline(x.data(), y.data(), d1.data(), a1.data(), f1.data(), static_cast<long>(n), t);
        for (size_t i = 0; i < n; ++i) {
            ASSERT_EQ(a0[i], a1[i]) << x[i] << "," << y[i];
            ASSERT_EQ(d0[i], d1[i]) << x[i] << "," << y[i];
        }
    });
}

}  // namespace

namespace {

TEST(CorrFusionFast, EqualsTheReferenceOnSizesAndEdgeValues)
{
    std::vector<float> lut(MFF_DEPTH_NORM_LUT_LEN);
    MFF_CalcDepthNormLUT(lut.data());
    struct FreqSet {
        int n;
        float s[4];
        float fLow;
        int c;
    };
    // Each set gives the working frequency count, the ascending frequencies, the expansion bound
    // and the divisor c for the output scale.
    for (const FreqSet &fs :
         {FreqSet{2, {20.0f, 120.0f}, 0.5866667f, 1}, FreqSet{2, {60.0f, 100.0f}, 2.2f, 3},
          FreqSet{3, {20.0f, 40.0f, 120.0f}, 0.5866667f, 1}, FreqSet{4, {10.0f, 30.0f, 60.0f, 160.0f}, 5.9f, 6}}) {
        for (size_t n : {size_t{1}, size_t{3}, size_t{4}, size_t{7}, size_t{8}, size_t{9}, size_t{15}, size_t{16},
                         size_t{17}, size_t{31}, size_t{32}, size_t{33}, size_t{640 * 480}}) {
            SCOPED_TRACE(n);
            std::mt19937 rng(static_cast<uint32_t>(n * 31 + fs.n));
            std::vector<std::vector<int32_t>> depth(4, std::vector<int32_t>(n));
            // Depth edges at both ends of the 0..60000 table span and beyond them.
            static const int32_t kEdges[] = {0, 1, 29999, 30000, 59999, 60000, -1, 70000, 15000, 14999};
            for (auto &d : depth) {
                for (size_t i = 0; i < n; ++i) {
                    // Every third pixel takes the next edge in turn; the rest are random in
                    // 0..59999.
                    d[i] = (i % 3 == 0) ? kEdges[(i / 3) % 10] : static_cast<int32_t>(rng() % 60000);
                }
            }
            std::vector<uint16_t> amp(n);
            std::vector<FLAG_PIXEL> flagF1(n), f0(n), f1(n);
            for (size_t i = 0; i < n; ++i) {
                amp[i] = static_cast<uint16_t>(rng() % 20);
                // Random flag bytes let any bit pattern in slot 1's flags appear.
                flagF1[i].ucFlagValue = static_cast<uint8_t>(rng());
                f0[i].ucFlagValue = f1[i].ucFlagValue = static_cast<uint8_t>(rng());
            }
            MFF_PIXEL_CONSTS k{};
            k.iFreqs = fs.n;
            for (int j = 0; j < fs.n; ++j) k.piDepthSorted[j] = depth[static_cast<size_t>(j)].data();
            k.pucFlagF1 = flagF1.data();
            k.pfNormLUT = lut.data();
            k.fLowestFreqExpandTimes = fs.fLow;
            // Ratio of neighbouring frequencies, such as 6 for 20 and 120 MHz.
            for (int j = 0; j + 1 < fs.n; ++j) k.fFreqRatio[j] = fs.s[j + 1] / fs.s[j];
            // For 20 and 120 MHz with c = 1 this is 65535 / 6, the fixture's scale. For 60 and 100
            // with c = 3 it is 0.6 / 3 × 65535 = 13107.
            k.fDepthTemp = (fs.s[0] / fs.s[fs.n - 1]) / static_cast<float>(fs.c) * 65535.0f;
            k.fMaxDistLSBRation = 1.0f / 30000.0f;
            k.fErrTsh = 0.3f;
            std::vector<int32_t> o0(n), o1(n), e0(n), e1(n);
            // The reference writes its flags into f0, while f1 keeps the input, saved as fIn for
            // every run.
            MFF_FusionDepth_Ref(k, amp.data(), o0.data(), f0.data(), e0.data(), 0, static_cast<long>(n));
            const std::vector<FLAG_PIXEL> fIn = f1;
            KernelTest::forEachRunConfig([&](const KernelTest::RunConfig &) {
                std::fill(o1.begin(), o1.end(), -7);
                std::fill(e1.begin(), e1.end(), -7);
                f1 = fIn;
                MFF_FusionDepth(k, amp.data(), o1.data(), f1.data(), e1.data(), 0, static_cast<long>(n));
                ASSERT_EQ(o0, o1);
                ASSERT_EQ(e0, e1);
                for (size_t i = 0; i < n; ++i) ASSERT_EQ(f0[i].ucFlagValue, f1[i].ucFlagValue) << i;
            });
        }
    }
}

}  // namespace

namespace {

// Amplitude and flag combine of fusion: lanes against the reference on sizes
// around the lane counts and the blocks of eight, sums at and above 16 bits,
// in place (the output is the source) and without an amplitude image.
TEST(CorrFusionFast, AmplitudeAndFlagCombineEqualsTheReference)
{
    // Sizes such as 639, 641 and a full frame plus 5 leave a tail after the blocks of eight.
    for (size_t n : {size_t{1}, size_t{7}, size_t{8}, size_t{9}, size_t{15}, size_t{16}, size_t{17}, size_t{33},
                     size_t{639}, size_t{641}, size_t{640 * 480 + 5}}) {
        SCOPED_TRACE(n);
        std::mt19937 rng(static_cast<uint32_t>(n));
        static const uint16_t kEdges[] = {0, 65535, 32768, 32767, 1, 65534};
        std::vector<uint16_t> src(n), amp(n);
        std::vector<FLAG_PIXEL> fs(n), fa(n);
        for (size_t i = 0; i < n; ++i) {
            src[i] = i % 3 == 0 ? kEdges[(i / 3) % 6] : static_cast<uint16_t>(rng());
            amp[i] = i % 5 == 0 ? kEdges[(i / 5) % 6] : static_cast<uint16_t>(rng());
            fs[i].ucFlagValue = static_cast<uint8_t>(rng());
            fa[i].ucFlagValue = static_cast<uint8_t>(rng());
        }
        for (bool bInPlace : {false, true}) {
            for (bool bNoAmp : {false, true}) {
                SCOPED_TRACE(bInPlace);
                SCOPED_TRACE(bNoAmp);
                const uint16_t *pa = bNoAmp ? nullptr : amp.data();
                // The reference runs in place: a0 and f0 start as copies of the source and receive
                // the result.
                std::vector<uint16_t> a0(src), a1(n);
                std::vector<FLAG_PIXEL> f0(fs), f1(n);
                MFF_CombineAmpFlag_Ref(a0.data(), pa, f0.data(), fa.data(), a0.data(), f0.data(), static_cast<long>(n));
                KernelTest::forEachRunConfig([&](const KernelTest::RunConfig &) {
                    // Fresh copies for each run, since the in-place case overwrites its source.
                    std::vector<uint16_t> aIn(src);
                    std::vector<FLAG_PIXEL> fIn(fs);
                    std::fill(a1.begin(), a1.end(), 7);
                    uint16_t *pOut = bInPlace ? aIn.data() : a1.data();
                    FLAG_PIXEL *pfOut = bInPlace ? fIn.data() : f1.data();
                    MFF_CombineAmpFlag(aIn.data(), pa, fIn.data(), fa.data(), pOut, pfOut, static_cast<long>(n));
                    for (size_t i = 0; i < n; ++i) {
                        ASSERT_EQ(a0[i], pOut[i]) << i;
                        ASSERT_EQ(f0[i].ucFlagValue, pfOut[i].ucFlagValue) << i;
                    }
                });
            }
        }
    }
}

TEST(CorrDeAliasingFast, SmallDivisorQuotientIsExactForEveryWindowSum)
{
    // Every sum of up to nine 16-bit values (0..589815) is checked against plain integer division,
    // for each divisor from 1 to 9.
    for (int c = 1; c <= 9; ++c) {
        for (int sum = 0; sum <= 9 * 65535; ++sum) ASSERT_EQ(SDA_DivSmall(sum, c), sum / c) << sum << "/" << c;
    }
}

// De-aliasing: histogram, first unwrap and the in-place second pass against
// their references, on sizes from one pixel to a full frame and depths
// around the threshold, the range and the 16-bit end (far and near patches,
// so that the second pass finds both lone and surrounded pixels).
TEST(CorrDeAliasingFast, HistogramUnwrapAndSecondPassEqualTheReference)
{
    struct Size {
        int w;
        int h;
    };
    // One pixel, one row, one column, odd sizes and a full frame.
    for (const Size sz : {Size{1, 1}, Size{2, 2}, Size{3, 1}, Size{1, 3}, Size{17, 5}, Size{33, 9}, Size{640, 480}}) {
        SCOPED_TRACE(sz.w);
        SCOPED_TRACE(sz.h);
        const long n = static_cast<long>(sz.w) * sz.h;
        std::mt19937 rng(static_cast<uint32_t>(n));
        static const uint16_t kEdges[] = {0, 1, 4999, 5000, 5001, 29999, 30000, 30001, 35535, 65535, 127, 128};
        std::vector<uint16_t> depth(static_cast<size_t>(n)), amp(static_cast<size_t>(n));
        for (long i = 0; i < n; ++i) {
            const int x = static_cast<int>(i % sz.w);
            const int y = static_cast<int>(i / sz.w);
            // Far and near patches alternate in 7 × 5 blocks. Far pixels lie in 30000..35999 and
            // near ones in 0..8999.
            const bool bFar = ((x / 7) + (y / 5)) % 2 == 0;
            const int base = bFar ? 30000 + static_cast<int>(rng() % 6000) : static_cast<int>(rng() % 9000);
            // Every 11th pixel takes an edge depth, and every 13th takes amplitude 65535.
            depth[static_cast<size_t>(i)] =
                i % 11 == 0 ? kEdges[(i / 11) % 12] : static_cast<uint16_t>(std::min(base, 65535));
            amp[static_cast<size_t>(i)] = static_cast<uint16_t>(i % 13 == 0 ? 65535 : rng() % 60);
        }
        for (int B : {1, 100, SDA_CURVE_LEN}) {
            // Both histogram outputs are pre-filled alike (3 and 7), so an entry written by only
            // one kernel shows as a difference.
            std::vector<int32_t> h0(SDA_CURVE_LEN, 3), h1(SDA_CURVE_LEN, 3);
            std::vector<uint16_t> c0(SDA_CURVE_LEN, 7), c1(SDA_CURVE_LEN, 7);
            SDA_DepthAmpHist_Ref(depth.data(), amp.data(), n, B, h0.data(), c0.data());
            SDA_DepthAmpHist(depth.data(), amp.data(), n, B, h1.data(), c1.data());
            ASSERT_EQ(h0, h1) << B;
            ASSERT_EQ(c0, c1) << B;
        }
        SDA_GLB_BUFFERS *pst = SDA_AllocateFixGlbBuffers();
        ASSERT_NE(pst, nullptr);
        SDA_InitGlbVars(pst);
        ASSERT_EQ(SDA_AllocateDynGlbBuffers(pst, sz.w), 1);
        // Unwrap thresholds of 0, 5000 and 40000.
        for (int iTh : {0, 5000, 40000}) {
            SCOPED_TRACE(iTh);
            std::vector<uint16_t> d0(depth);
            long lAmp0 = 0;
            const int iCnt0 = SDA_UnwrapBelow_Ref(d0.data(), amp.data(), n, iTh, 30000, &lAmp0);
            int iSec0 = 0;
            // The second pass works in place on the first pass's output, as the fast path does
            // below.
            SDA_IterCorrectAliasingPixels_Ref(d0.data(), amp.data(), sz.w, sz.h, static_cast<uint16_t>(iTh), 30,
                                              0.1144f, 30000, &iSec0, pst);
            KernelTest::forEachRunConfig([&](const KernelTest::RunConfig &) {
                std::vector<uint16_t> d1(depth);
                long lAmp1 = -1;
                const int iCnt1 = SDA_UnwrapBelow(d1.data(), amp.data(), n, iTh, 30000, &lAmp1);
                ASSERT_EQ(iCnt0, iCnt1);
                ASSERT_EQ(lAmp0, lAmp1);
                int iSec1 = 0;
                SDA_IterCorrectAliasingPixels(d1.data(), amp.data(), sz.w, sz.h, static_cast<uint16_t>(iTh), 30,
                                              0.1144f, 30000, &iSec1, pst);
                ASSERT_EQ(iSec0, iSec1);
                ASSERT_EQ(d0, d1);
            });
        }
        void *p = pst;
        SDA_ReleaseGlbBuffers(&p);
    }
}

TEST(CorrPhaseDiffFast, EqualsTheReferenceOnSizesAndSaturation)
{
    for (size_t n :
         {size_t{1}, size_t{7}, size_t{8}, size_t{9}, size_t{16}, size_t{17}, size_t{641}, size_t{640 * 480}}) {
        SCOPED_TRACE(n);
        std::mt19937 rng(static_cast<uint32_t>(n));
        std::vector<std::vector<uint16_t>> p(4, std::vector<uint16_t>(n));
        static const uint16_t kEdges[] = {0, 65535, 32767, 32768, 1, 4095};
        for (auto &v : p) {
            // Even positions take edges. The index adds v.size(), which is n for all four images,
            // so all four share the same edge at each even position; odd positions are random.
            for (size_t i = 0; i < n; ++i)
                v[i] = (i % 2 == 0) ? kEdges[(i / 2 + v.size()) % 6] : static_cast<uint16_t>(rng());
        }
        std::vector<int16_t> x0(n), y0(n), x1(n), y1(n);
        PDP_CalcPhaseDiff4_Ref(p[0].data(), p[1].data(), p[2].data(), p[3].data(), x0.data(), y0.data(),
                               static_cast<long>(n));
        KernelTest::forEachRunConfig([&](const KernelTest::RunConfig &) {
            std::fill(x1.begin(), x1.end(), 7);
            std::fill(y1.begin(), y1.end(), 7);
            PDP_CalcPhaseDiff4(p[0].data(), p[1].data(), p[2].data(), p[3].data(), x1.data(), y1.data(),
                               static_cast<long>(n));
            ASSERT_EQ(x0, x1);
            ASSERT_EQ(y0, y1);
        });
    }
}

}  // namespace

// ---------------------------------------------------------------------------
// Sample byte swap and shift of the frame preparation: vector lanes against
// the per-sample form on every kernel-harness size, every shift, every
// instruction set and thread count.

namespace {

TEST(CorrSwapShift, VectorLanesEqualReferenceOnEverySizeAndShift)
{
    using namespace KernelTest;
    uint32_t seed = 3;
    for (const ImageSize &packed : kernelSizes()) {
        // The row stride equals the width, so the image is one contiguous run of width × height
        // samples that the kernels take as a flat array.
        const ImageSize size{packed.width, packed.height, packed.width};
        SCOPED_TRACE(size.name());
        TestImage<uint16_t> input(size);
        fillEdgeAndRandom(input.view(), seed++);
        const uint16_t *src = input.cview().data;
        const size_t n = size.width * size.height;
        // Shifts from none up to 15 on 16-bit samples.
        for (unsigned shift : {0u, 1u, 4u, 8u, 15u}) {
            SCOPED_TRACE(shift);
            // Both kernels work in place, so the expected buffer and each actual one start as
            // copies of the source.
            std::vector<uint16_t> expected(src, src + n);
            PRE_SwapShiftSamples_Reference(expected.data(), n, shift);
            forEachRunConfig([&](const KernelTest::RunConfig &) {
                std::vector<uint16_t> actual(src, src + n);
                PRE_SwapShiftSamples(actual.data(), n, shift);
                EXPECT_EQ(expected, actual);
            });
        }
    }
}

}  // namespace

// ---------------------------------------------------------------------------
// Depth narrowing and background subtraction: vector lanes against the
// per-pixel forms.

namespace {

TEST(CorrNarrowAndSubtract, VectorLanesEqualReferenceOnEverySize)
{
    using namespace KernelTest;
    uint32_t seed = 17;
    for (const ImageSize &packed : kernelSizes()) {
        const ImageSize size{packed.width, packed.height, packed.width};
        SCOPED_TRACE(size.name());
        const long n = static_cast<long>(size.width * size.height);
        TestImage<int32_t> depth(size);
        fillEdgeAndRandom(depth.view(), seed++);
        TestImage<uint16_t> gray(size), bg(size);
        // The First and Second roles give gray and background paired edge values.
        fillEdgeAndRandom(gray.view(), seed++, EdgeRole::First);
        fillEdgeAndRandom(bg.view(), seed++, EdgeRole::Second);
        const int32_t *pd = depth.cview().data;
        const uint16_t *pg = gray.cview().data, *pb = bg.cview().data;
        std::vector<uint16_t> expectedDepth(static_cast<size_t>(n));
        CRR_ConvertFusionDepth_INT2US_Reference(expectedDepth.data(), pd, n);
        std::vector<uint16_t> expectedUp(pg, pg + n), expectedDown(pg, pg + n);
        // The bool selects one of two subtraction forms; both are compared.
        CRR_SubtractBg_Reference(expectedUp.data(), pb, n, false);
        CRR_SubtractBg_Reference(expectedDown.data(), pb, n, true);
        forEachRunConfig([&](const KernelTest::RunConfig &) {
            // Pre-filled with 0x5A5A, so any entry the kernel leaves unwritten shows up.
            std::vector<uint16_t> d(static_cast<size_t>(n), 0x5A5A);
            CRR_ConvertFusionDepth_INT2US(d.data(), pd, n);
            EXPECT_EQ(expectedDepth, d);
            std::vector<uint16_t> up(pg, pg + n), down(pg, pg + n);
            CRR_SubtractBg(up.data(), pb, n, false);
            CRR_SubtractBg(down.data(), pb, n, true);
            EXPECT_EQ(expectedUp, up);
            EXPECT_EQ(expectedDown, down);
        });
    }
}

}  // namespace
