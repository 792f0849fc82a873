// The vector fast paths of the window filters equal their scalar references
// on a table of sizes, windows and edge values.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <utility>
#include <vector>

#include "Common/image_filter.h"
#include "Common/kernel/dispatch.h"
#include "kernel/kernel_harness.h"

namespace {

using namespace NAMESPACE_COMMON;

enum class Fill { Zero, Max, Random, SmallRange, Alternate, Steps, KitNoise };

std::vector<uint16_t> MakeImage(int w, int h, Fill f, unsigned seed)
{
    std::mt19937 rng(seed);
    std::normal_distribution<float> noise(0.0f, 100.0f);
    std::vector<uint16_t> v(static_cast<size_t>(w) * h);
    for (size_t i = 0; i < v.size(); ++i) {
        switch (f) {
        case Fill::Zero: v[i] = 0; break;
        case Fill::Max: v[i] = 65535; break;
        case Fill::Random: v[i] = static_cast<uint16_t>(rng()); break;
        case Fill::SmallRange: v[i] = static_cast<uint16_t>(1000 + rng() % 64); break;
        case Fill::Alternate: v[i] = (i % 2) ? 65535 : 0; break;
        case Fill::Steps: v[i] = static_cast<uint16_t>(((i % w) / 5) * 700 + rng() % 9); break;
        // A wall at 2000 mm in the 640 x 480 kit's depth unit (7500 mm per
        // 65535 LSB): neighbours differ by a few hundred, past the 128
        // entries a vector register holds.
        case Fill::KitNoise: v[i] = static_cast<uint16_t>(17476.0f + noise(rng)); break;
        }
    }
    return v;
}

std::vector<uint32_t> Gauss(int n, double sigma)
{
    std::vector<uint32_t> t(n);
    for (int d = 0; d < n; ++d)
        t[d] = static_cast<uint32_t>(4096.0 * std::exp(-static_cast<double>(d) * d / (2 * sigma * sigma + 1e-6)) + 0.5);
    return t;
}

struct VectorSwitch {
    ~VectorSwitch()
    {
        IF_SetVectorPathsEnabled(true);
        IF_SetRowBandThreads(0);
    }
};

// Scalar on one thread is the reference; every other configuration (vector
// rows of each instruction set the machine has, or scalar; one or three row
// bands) must match it.
struct RunConfig {
    bool bVector;
    int iThreads;
    OrynKernel::Isa eIsa;
};
std::vector<RunConfig> Configs()
{
    std::vector<RunConfig> v;
    for (OrynKernel::Isa eIsa : OrynKernel::availableIsas()) {
        v.push_back({true, 1, eIsa});
        v.push_back({true, 3, eIsa});
    }
    v.push_back({false, 3, OrynKernel::baselineIsa()});
    return v;
}
const std::vector<RunConfig> kConfigs = Configs();
// Applies a configuration while it lives.
struct Use {
    explicit Use(const RunConfig &c) : isa(c.eIsa)
    {
        IF_SetVectorPathsEnabled(c.bVector);
        IF_SetRowBandThreads(c.iThreads);
    }
    OrynKernel::ScopedIsa isa;
};
void UseReference()
{
    IF_SetVectorPathsEnabled(false);
    IF_SetRowBandThreads(1);
}

TEST(ImageFilterSimd, BilateralEqualsScalar)
{
    VectorSwitch restore;
    const int sizes[][2] = {{3, 3}, {7, 5}, {8, 8}, {9, 4}, {17, 13}, {33, 9}, {640, 480}};
    const int wins[][2] = {{3, 3}, {4, 4}, {5, 5}, {3, 5}, {11, 11}};
    const Fill fills[] = {Fill::Zero,      Fill::Max,   Fill::Random,  Fill::SmallRange,
                          Fill::Alternate, Fill::Steps, Fill::KitNoise};
    const std::vector<uint32_t> inten = Gauss(3000, 1200), inten2 = Gauss(150, 50);
    for (const auto &sz : sizes) {
        const int W = sz[0], H = sz[1];
        for (const auto &win : wins) {
            if (win[0] > W || win[1] > H) continue;
            if (W == 640 && win[0] != 4) continue;  // the full frame with the depth window only
            const std::vector<uint32_t> dist = Gauss(win[0] * win[1], 4.0);
            for (Fill fl : fills) {
                for (int iFlags = 0; iFlags < 2; ++iFlags) {
                    const std::vector<uint16_t> img = MakeImage(W, H, fl, 7u * W + H);
                    std::vector<FLAG_PIXEL> flag(img.size());
                    std::mt19937 rng(3);
                    for (auto &f : flag) f.ucFlagValue = static_cast<uint8_t>((rng() % 5 == 0) ? rng() : 0);
                    std::vector<uint16_t> ex((W + 20) * (H + 20));
                    std::vector<FLAG_PIXEL> exFlag(ex.size());
                    std::vector<int> shift(441);
                    const std::vector<uint32_t> &it = (fl == Fill::SmallRange) ? inten2 : inten;
                    std::vector<uint16_t> lowS(img.size()), lowV(img.size()), wS(img.size()), wV(img.size());
                    std::vector<uint16_t> in = img;
                    FLAG_PIXEL *pf = iFlags ? flag.data() : nullptr;
                    UseReference();
                    IF_ImageBilteralFilter(in.data(), ex.data(), pf, exFlag.data(), W, H, RECT16S{0, 0, 0, 0}, win[0],
                                           win[1], shift.data(), dist.data(), it.data(), static_cast<int>(it.size()),
                                           12, lowS.data(), wS.data());
                    for (const RunConfig &c : kConfigs) {
                        const Use use(c);
                        IF_ImageBilteralFilter(in.data(), ex.data(), pf, exFlag.data(), W, H, RECT16S{0, 0, 0, 0},
                                               win[0], win[1], shift.data(), dist.data(), it.data(),
                                               static_cast<int>(it.size()), 12, lowV.data(), wV.data());
                        ASSERT_EQ(lowS, lowV)
                            << W << "x" << H << " win " << win[0] << "x" << win[1] << " fill " << static_cast<int>(fl)
                            << " flags " << iFlags << " threads " << c.iThreads << " vector " << c.bVector << " isa "
                            << OrynKernel::isaName(c.eIsa);
                        ASSERT_EQ(wS, wV) << W << "x" << H;
                    }
                }
            }
        }
    }
}

// The vector rows share the range weight of a cell pair t, -t between the
// two pixels (kept per strip of columns in a ring of rows): windows with
// several strips per row, pairs in the same row, odd and even windows, one
// row or column, rectangles that start and end off the strip and vector
// steps, and windows without a pair or too large for the ring (which take
// the per-cell rows); one, two and three row bands.
TEST(ImageFilterSimd, BilateralSharedWeightsEqualScalar)
{
    VectorSwitch restore;
    struct Case {
        int W, H, winW, winH;
        RECT16S rect;
    };
    const Case cases[] = {
        {640, 40, 7, 7, {0, 0, 0, 0}},       // 64-column strips
        {200, 30, 9, 9, {0, 0, 0, 0}},       // 32-column strips, last one short
        {150, 25, 4, 4, {3, 2, 140, 21}},    // the depth window in a rectangle
        {97, 23, 6, 3, {0, 0, 0, 0}},        // even width: unpaired cells
        {90, 17, 3, 6, {5, 1, 88, 16}},      // even height
        {70, 9, 5, 1, {1, 0, 66, 8}},        // pairs within the row only
        {41, 31, 1, 5, {0, 0, 0, 0}},        // one column
        {53, 12, 2, 1, {0, 0, 0, 0}},        // no pair
        {120, 27, 11, 11, {7, 3, 115, 25}},  // too large for the ring
        {33, 33, 21, 21, {0, 0, 0, 0}},      // the largest window
    };
    const Fill fills[] = {Fill::KitNoise, Fill::Random, Fill::Steps};
    std::vector<RunConfig> configs = kConfigs;
    for (OrynKernel::Isa eIsa : OrynKernel::availableIsas()) configs.push_back({true, 2, eIsa});
    const std::vector<uint32_t> inten = Gauss(3000, 1200);
    for (const Case &cs : cases) {
        const int W = cs.W, H = cs.H;
        std::vector<uint32_t> dist = Gauss(cs.winW * cs.winH, 3.0);
        for (size_t k = 0; k < dist.size(); ++k) dist[k] += static_cast<uint32_t>(k);  // not symmetric
        for (Fill fl : fills) {
            for (int iFlags = 0; iFlags < 2; ++iFlags) {
                const std::vector<uint16_t> img = MakeImage(W, H, fl, 11u * W + H);
                std::vector<FLAG_PIXEL> flag(img.size());
                std::mt19937 rng(9);
                for (auto &f : flag)
                    f.ucFlagValue = static_cast<uint8_t>(
                        rng() % 7 == 0 ? (rng() % 2 ? FLAG_BIT_FUSION_EXPAND : FLAG_BIT_FLY_PIXEL) : 0);
                std::vector<uint16_t> ex((W + 20) * (H + 20));
                std::vector<FLAG_PIXEL> exFlag(ex.size());
                std::vector<int> shift(441);
                FLAG_PIXEL *pf = iFlags ? flag.data() : nullptr;
                auto run = [&]() {
                    std::vector<uint16_t> in = img, low(img.size()), w(img.size());
                    EXPECT_TRUE(IF_ImageBilteralFilter(in.data(), ex.data(), pf, exFlag.data(), W, H, cs.rect, cs.winW,
                                                       cs.winH, shift.data(), dist.data(), inten.data(),
                                                       static_cast<int>(inten.size()), 12, low.data(), w.data()));
                    return std::make_pair(low, w);
                };
                UseReference();
                const auto ref = run();
                for (const RunConfig &c : configs) {
                    const Use use(c);
                    ASSERT_EQ(run(), ref) << W << "x" << H << " win " << cs.winW << "x" << cs.winH << " fill "
                                          << static_cast<int>(fl) << " flags " << iFlags << " threads " << c.iThreads
                                          << " vector " << c.bVector << " isa " << OrynKernel::isaName(c.eIsa);
                }
            }
        }
    }
}

// Flags without the fusion-expand and fly-pixel bits drop no cell: the
// result is the one without a flag image, on every path; one such bit
// anywhere changes it.
TEST(ImageFilterSimd, BilateralFlagsWithoutDroppingBitsChangeNothing)
{
    VectorSwitch restore;
    const int W = 37, H = 11;
    const std::vector<uint16_t> img = MakeImage(W, H, Fill::Steps, 4);
    std::vector<FLAG_PIXEL> flag(img.size());
    std::mt19937 rng(8);
    const uint8_t ucOther = static_cast<uint8_t>(~(FLAG_BIT_FUSION_EXPAND | FLAG_BIT_FLY_PIXEL));
    for (auto &f : flag) f.ucFlagValue = static_cast<uint8_t>(rng() & ucOther);
    const std::vector<uint32_t> dist = Gauss(16, 4.0), inten = Gauss(3000, 1200);
    std::vector<uint16_t> ex((W + 20) * (H + 20));
    std::vector<FLAG_PIXEL> exFlag(ex.size());
    std::vector<int> shift(441);
    auto run = [&](FLAG_PIXEL *pf) {
        std::vector<uint16_t> in = img, low(img.size()), w(img.size());
        IF_ImageBilteralFilter(in.data(), ex.data(), pf, exFlag.data(), W, H, RECT16S{0, 0, 0, 0}, 4, 4, shift.data(),
                               dist.data(), inten.data(), 3000, 12, low.data(), w.data());
        return low;
    };
    for (const RunConfig &c : kConfigs) {
        const Use use(c);
        EXPECT_EQ(run(flag.data()), run(nullptr)) << OrynKernel::isaName(c.eIsa) << " vector " << c.bVector;
        std::vector<FLAG_PIXEL> one = flag;
        one[5 * W + 20].ucFlagValue |= FLAG_BIT_FLY_PIXEL;  // a pixel on a step keeps its value
        one[5 * W + 21].ucFlagValue |= FLAG_BIT_FLY_PIXEL;
        EXPECT_NE(run(one.data()), run(nullptr)) << OrynKernel::isaName(c.eIsa) << " vector " << c.bVector;
    }
}

// Weight tables of a caller may hold more than the 4096-scaled Gaussians:
// when a pixel's weight sum could leave 32-bit lanes the rows run in their
// scalar form, so the result is still the reference's.
TEST(ImageFilterSimd, BilateralLargeWeightTablesEqualScalar)
{
    VectorSwitch restore;
    const int W = 29, H = 9;
    const std::vector<uint16_t> img = MakeImage(W, H, Fill::SmallRange, 6);
    std::vector<uint32_t> dist(25, 1u << 12), inten(64, 1u << 20);  // 25 cells x 2^32 per cell
    for (size_t d = 0; d < inten.size(); ++d) inten[d] -= static_cast<uint32_t>(d);
    std::vector<uint16_t> ex((W + 20) * (H + 20));
    std::vector<int> shift(441);
    auto run = [&]() {
        std::vector<uint16_t> in = img, low(img.size()), w(img.size());
        IF_ImageBilteralFilter(in.data(), ex.data(), nullptr, nullptr, W, H, RECT16S{0, 0, 0, 0}, 5, 5, shift.data(),
                               dist.data(), inten.data(), static_cast<int>(inten.size()), 12, low.data(), w.data());
        return low;
    };
    UseReference();
    const std::vector<uint16_t> ref = run();
    for (const RunConfig &c : kConfigs) {
        const Use use(c);
        EXPECT_EQ(run(), ref) << OrynKernel::isaName(c.eIsa) << " vector " << c.bVector;
    }
}

// A table of more than 2^20 entries with dropping flags: the vector rows
// mark a flagged cell by lifting its difference to 2^20 or more, so such a
// table must take the scalar rows (a flagged cell would otherwise count).
TEST(ImageFilterSimd, BilateralTableLongerThan2To20WithFlagsEqualsScalar)
{
    VectorSwitch restore;
    const int W = 37, H = 11;
    const std::vector<uint16_t> img = MakeImage(W, H, Fill::KitNoise, 8);
    std::vector<FLAG_PIXEL> flag(img.size());
    std::mt19937 rng(5);
    for (auto &f : flag) f.ucFlagValue = (rng() % 4 == 0) ? FLAG_BIT_FUSION_EXPAND : 0;
    const std::vector<uint32_t> dist(16, 1u);
    const std::vector<uint32_t> inten((1u << 20) + 70000u, 3u);
    std::vector<uint16_t> ex((W + 20) * (H + 20));
    std::vector<FLAG_PIXEL> exFlag(ex.size());
    std::vector<int> shift(441);
    auto run = [&]() {
        std::vector<uint16_t> in = img, low(img.size()), w(img.size());
        IF_ImageBilteralFilter(in.data(), ex.data(), flag.data(), exFlag.data(), W, H, RECT16S{0, 0, 0, 0}, 4, 4,
                               shift.data(), dist.data(), inten.data(), static_cast<int>(inten.size()), 0, low.data(),
                               w.data());
        return std::make_pair(low, w);
    };
    UseReference();
    const auto ref = run();
    for (const RunConfig &c : kConfigs) {
        const Use use(c);
        EXPECT_EQ(run(), ref) << OrynKernel::isaName(c.eIsa) << " vector " << c.bVector;
    }
}

// The AVX-512 rows look range weights up in 16-bit lanes from the table's
// first 1024 entries held as words (one register pair below 64, eight
// below 512, sixteen below 1024) and gather where a difference lies past
// them. Blocks of 32 columns whose differences stay in one of these tiers,
// straddle their bounds or the table's length, tables of every length
// around them, tables with an entry past 16 bits inside the word part (no
// word table) and past it (32-bit gathers), the longest table a word can
// index and one longer; each against the reference on every instruction
// set, with and without dropping flags.
TEST(ImageFilterSimd, BilateralWordTableTiersEqualScalar)
{
    VectorSwitch restore;
    struct Table {
        const char *name;
        std::vector<uint32_t> inten;
        uint32_t uiDist;  // scale of the distance weights
    };
    std::vector<Table> tables = {
        {"kit 3000", Gauss(3000, 1200), 4096}, {"40", Gauss(40, 20), 4096},         {"64", Gauss(64, 30), 4096},
        {"700", Gauss(700, 300), 4096},        {"1024", Gauss(1024, 400), 4096},    {"1500", Gauss(1500, 900), 4096},
        {"65535", Gauss(65535, 9000), 4096},   {"65536", Gauss(65536, 9000), 4096},
    };
    std::vector<uint32_t> wide = Gauss(3000, 1200);
    for (uint32_t &v : wide) v *= 17;  // up to 69632: past 16 bits from the first entry on
    tables.push_back({"wide words", wide, 3});
    std::vector<uint32_t> wideTail = Gauss(3000, 1200);
    for (size_t d = 1024; d < wideTail.size(); ++d) wideTail[d] = 70000u + static_cast<uint32_t>(d);
    tables.push_back({"wide past the words", wideTail, 3});
    // Spread of the values per block of 32 columns: each tier, each bound
    // and past the longest table.
    const int spreads[] = {1, 63, 64, 65, 511, 512, 513, 1023, 1024, 1025, 2999, 3000, 3001, 40000};
    const int sizes[][2] = {{85, 9}, {640, 12}};
    const int wins[][2] = {{4, 4}, {3, 3}, {5, 5}, {7, 7}};
    for (const Table &t : tables) {
        for (const auto &sz : sizes) {
            const int W = sz[0], H = sz[1];
            std::mt19937 rng(static_cast<unsigned>(t.inten.size()) + static_cast<unsigned>(W));
            std::vector<uint16_t> img(static_cast<size_t>(W) * H);
            for (int y = 0; y < H; ++y) {
                for (int x = 0; x < W; ++x) {
                    const int s = spreads[(x / 32 + 3 * y) % (sizeof spreads / sizeof spreads[0])];
                    img[static_cast<size_t>(y) * W + x] =
                        static_cast<uint16_t>(20000 + rng() % static_cast<unsigned>(s));
                }
            }
            std::vector<FLAG_PIXEL> flag(img.size());
            for (auto &f : flag) f.ucFlagValue = (rng() % 11 == 0) ? FLAG_BIT_FLY_PIXEL : 0;
            for (const auto &win : wins) {
                std::vector<uint32_t> dist = Gauss(win[0] * win[1], 3.0);
                for (size_t k = 0; k < dist.size(); ++k)
                    dist[k] = dist[k] * t.uiDist / 4096u + static_cast<uint32_t>(k);
                std::vector<uint16_t> ex((W + 20) * (H + 20));
                std::vector<FLAG_PIXEL> exFlag(ex.size());
                std::vector<int> shift(441);
                for (int iFlags = 0; iFlags < 2; ++iFlags) {
                    FLAG_PIXEL *pf = iFlags ? flag.data() : nullptr;
                    auto run = [&]() {
                        std::vector<uint16_t> in = img, low(img.size()), w(img.size());
                        EXPECT_TRUE(IF_ImageBilteralFilter(in.data(), ex.data(), pf, exFlag.data(), W, H,
                                                           RECT16S{0, 0, 0, 0}, win[0], win[1], shift.data(),
                                                           dist.data(), t.inten.data(),
                                                           static_cast<int>(t.inten.size()), 12, low.data(), w.data()));
                        return std::make_pair(low, w);
                    };
                    UseReference();
                    const auto ref = run();
                    for (const RunConfig &c : kConfigs) {
                        const Use use(c);
                        ASSERT_EQ(run(), ref) << "table " << t.name << " " << W << "x" << H << " win " << win[0]
                                              << " flags " << iFlags << " threads " << c.iThreads << " vector "
                                              << c.bVector << " isa " << OrynKernel::isaName(c.eIsa);
                    }
                }
            }
        }
    }
}

TEST(ImageFilterSimd, UnilateralEqualsScalar)
{
    VectorSwitch restore;
    // Widths around the column strips of the 3 x 3 centre (256 pixels).
    const int sizes[][2] = {{3, 3}, {8, 3}, {9, 4}, {17, 13}, {40, 9}, {258, 4}, {259, 5}, {516, 3}, {640, 480}};
    const RECT16S rects[] = {{0, 0, 0, 0}, {1, 1, 7, 2}, {2, 1, 30, 8}};
    const Fill fills[] = {Fill::Zero, Fill::Max, Fill::Random, Fill::SmallRange, Fill::Alternate, Fill::Steps};
    // Variants: the image as its own guide; a separate guide; a table short
    // enough to sit in registers; weights so large that the mean weight
    // needs the double quotient; a single entry (only equal values weigh).
    const std::vector<uint32_t> inten = Gauss(450, 150), shortTable = Gauss(100, 40), oneEntry = Gauss(1, 1);
    std::vector<uint32_t> bigTable = inten;
    for (uint32_t &v : bigTable) v *= 1024u;
    for (const auto &sz : sizes) {
        const int W = sz[0], H = sz[1];
        for (const RECT16S &rs : rects) {
            for (Fill fl : fills) {
                for (int iGuide = 0; iGuide < 5; ++iGuide) {
                    const std::vector<uint32_t> &tab =
                        iGuide == 2 ? shortTable : (iGuide == 3 ? bigTable : (iGuide == 4 ? oneEntry : inten));
                    const int iTabLen = static_cast<int>(tab.size());
                    const std::vector<uint16_t> img = MakeImage(W, H, fl, 11u * W + H);
                    std::vector<uint16_t> guide = MakeImage(W, H, Fill::SmallRange, 5);
                    std::vector<uint16_t> lowS(img.size()), lowV(img.size()), wS(img.size()), wV(img.size());
                    std::vector<uint16_t> in = img;
                    uint16_t *pg = iGuide == 1 ? guide.data() : nullptr;
                    UseReference();
                    const bool bRanS = IF_ImageUnilateralFilter(in.data(), pg, nullptr, W, H, rs, 3, 3, nullptr,
                                                                tab.data(), iTabLen, lowS.data(), wS.data());
                    for (const RunConfig &c : kConfigs) {
                        const Use use(c);
                        const bool bRanV = IF_ImageUnilateralFilter(in.data(), pg, nullptr, W, H, rs, 3, 3, nullptr,
                                                                    tab.data(), iTabLen, lowV.data(), wV.data());
                        ASSERT_EQ(bRanS, bRanV);
                        ASSERT_EQ(lowS, lowV) << W << "x" << H << " fill " << static_cast<int>(fl) << " threads "
                                              << c.iThreads << " vector " << c.bVector << " variant " << iGuide;
                        ASSERT_EQ(wS, wV) << W << "x" << H << " variant " << iGuide;
                    }
                }
            }
        }
    }
}

TEST(ImageFilterSimd, EnhanceEqualsScalar)
{
    VectorSwitch restore;
    const int sizes[][2] = {{1, 1}, {7, 3}, {8, 2}, {9, 4}, {17, 13}, {640, 480}};
    const Fill fills[] = {Fill::Zero, Fill::Max, Fill::Random, Fill::SmallRange, Fill::Alternate, Fill::Steps};
    for (const auto &sz : sizes) {
        const int W = sz[0], H = sz[1];
        for (Fill fl : fills) {
            for (float fDetail : {0.0f, 1.0f, 1.2f, -2.5f, 6.0f}) {
                const std::vector<uint16_t> img = MakeImage(W, H, fl, 3u * W + H);
                const std::vector<uint16_t> low = MakeImage(W, H, Fill::Random, 9u * W);
                std::vector<uint16_t> weight = MakeImage(W, H, Fill::Random, 5u * H);
                for (auto &w : weight) w = static_cast<uint16_t>(w % 4200);  // some above the full weight
                std::vector<uint16_t> outS = img, wS = weight;
                UseReference();
                IF_ImageEnhance(outS.data(), const_cast<uint16_t *>(low.data()), wS.data(), 12, W, H,
                                RECT16S{0, 0, 0, 0}, fDetail);
                for (const RunConfig &c : kConfigs) {
                    const Use use(c);
                    std::vector<uint16_t> outV = img, wV = weight;
                    IF_ImageEnhance(outV.data(), const_cast<uint16_t *>(low.data()), wV.data(), 12, W, H,
                                    RECT16S{0, 0, 0, 0}, fDetail);
                    ASSERT_EQ(outS, outV) << W << "x" << H << " fill " << static_cast<int>(fl) << " detail " << fDetail
                                          << " threads " << c.iThreads;
                }
            }
        }
    }
}

// Medians read an unfiltered snapshot: the same result for any rectangle,
// instruction set and number of row bands.
TEST(ImageFilterSimd, MedianIndependentOfRowBands)
{
    VectorSwitch restore;
    const int sizes[][2] = {{3, 3}, {9, 4}, {17, 13}, {33, 5}, {640, 480}};
    const RECT16S rects[] = {{0, 0, 0, 0}, {2, 1, 7, 3}, {3, 3, 12, 10}};
    const Fill fills[] = {Fill::Random, Fill::Alternate, Fill::Steps, Fill::Max};
    for (const auto &sz : sizes) {
        const int W = sz[0], H = sz[1];
        for (const RECT16S &rs : rects) {
            for (int iSide : {3, 4, 5}) {
                for (Fill fl : fills) {
                    if (W == 640 && (fl != Fill::Random || rs.sXR != 0)) continue;  // one full frame per window
                    const std::vector<uint16_t> img = MakeImage(W, H, fl, 17u * W + H);
                    std::vector<uint16_t> ref = img;
                    UseReference();
                    IF_ImageMedianFilter(ref.data(), W, H, rs, iSide, iSide);
                    for (const RunConfig &c : kConfigs) {
                        const Use use(c);
                        std::vector<uint16_t> out = img;
                        IF_ImageMedianFilter(out.data(), W, H, rs, iSide, iSide);
                        ASSERT_EQ(out, ref) << W << "x" << H << " side " << iSide << " threads " << c.iThreads
                                            << " isa " << OrynKernel::isaName(c.eIsa);
                    }
                }
            }
        }
    }
}

}  // namespace

// ---------------------------------------------------------------------------
// 32-bit 5-cell cross median: vector rows against the per-pixel sort.

namespace {

TEST(ImageMedianInt3x3, VectorRowsEqualReferenceOnEverySizeIsaAndThreadCount)
{
    using namespace KernelTest;
    uint32_t seed = 11;
    for (const ImageSize &packed : kernelSizes()) {
        const ImageSize size{packed.width, packed.height, packed.width};  // the filter takes packed rows
        SCOPED_TRACE(size.name());
        const int w = static_cast<int>(size.width), h = static_cast<int>(size.height);
        TestImage<int32_t> input(size);
        fillEdgeAndRandom(input.view(), seed++);
        // the whole image and a rectangle away from every border
        RECT16S inner;
        inner.sXL = static_cast<int16_t>(w > 4 ? 1 : 0);
        inner.sYT = static_cast<int16_t>(h > 4 ? 1 : 0);
        inner.sXR = static_cast<int16_t>(w > 4 ? w - 2 : w - 1);
        inner.sYB = static_cast<int16_t>(h > 4 ? h - 2 : h - 1);
        for (const RECT16S &rect : {RECT16S{0, 0, 0, 0}, inner}) {
            std::vector<int32_t> expected(input.cview().data, input.cview().data + size.width * size.height);
            std::vector<int32_t> expand(static_cast<size_t>(w + 2) * (h + 2));
            IF_ImageMedianFilter_INT3X3_Reference(expected.data(), expand.data(), w, h, rect);
            forEachRunConfig([&](const KernelTest::RunConfig &) {
                std::vector<int32_t> actual(input.cview().data, input.cview().data + size.width * size.height);
                IF_ImageMedianFilter_INT3X3(actual.data(), expand.data(), w, h, rect);
                EXPECT_TRUE(
                    bitEqual(OrynKernel::ImageView<const int32_t>(expected.data(), size.width, size.height, size.width),
                             OrynKernel::ImageView<const int32_t>(actual.data(), size.width, size.height, size.width)));
            });
        }
    }
}

TEST(ImageMedianInt3x3, NetworkEqualsSortOnManyTiesAndLimits)
{
    // five values drawn at random per pixel: almost every cross has ties and
    // every order of the limits appears
    const int32_t vals[5] = {std::numeric_limits<int32_t>::min(), -1, 0, 1, std::numeric_limits<int32_t>::max()};
    const int w = 517, h = 37;
    std::mt19937 rng(5);
    std::vector<int32_t> img(static_cast<size_t>(w) * h);
    for (int32_t &v : img) v = vals[rng() % 5];
    std::vector<int32_t> expected = img, expand(static_cast<size_t>(w + 2) * (h + 2));
    IF_ImageMedianFilter_INT3X3_Reference(expected.data(), expand.data(), w, h, RECT16S{0, 0, 0, 0});
    KernelTest::forEachRunConfig([&](const KernelTest::RunConfig &) {
        std::vector<int32_t> actual = img;
        IF_ImageMedianFilter_INT3X3(actual.data(), expand.data(), w, h, RECT16S{0, 0, 0, 0});
        EXPECT_EQ(expected, actual);
    });
}

// The fly-point repair passes over runs of flags without the fusion-expand
// bit a word at a time and splits rows into bands: it equals the plain
// pixel-by-pixel form for runs that start and end anywhere in a word, on
// every thread count.
TEST(ImageFilterSimd, FlyPointRepairEqualsReference)
{
    VectorSwitch restore;
    const int sizes[][2] = {{3, 3}, {7, 5}, {9, 4}, {17, 13}, {33, 9}, {640, 480}};
    const RECT16S rois[] = {RECT16S{0, 0, 0, 0}, RECT16S{1, 1, 6, 3}, RECT16S{3, 2, 29, 12}};
    // Flag densities: none, one in 60 (the outlier removal's usual share),
    // one in 3, and every pixel; bits drawn from all eight.
    const int densities[] = {0, 60, 3, 1};
    for (const auto &sz : sizes) {
        const int W = sz[0], H = sz[1];
        for (int r = 1; r <= 3; ++r) {
            if (W == 640 && r != 2) continue;
            for (const RECT16S &roi : rois) {
                if (W == 640 && roi.sXR != 0) continue;
                for (int iDen : densities) {
                    const std::vector<uint16_t> img = MakeImage(W, H, Fill::Steps, 5u * W + H + r);
                    std::vector<FLAG_PIXEL> flag(img.size());
                    std::mt19937 rng(11u * W + iDen);
                    for (auto &f : flag) {
                        if (iDen == 0 || rng() % iDen != 0) continue;
                        f.ucFlagValue = static_cast<uint8_t>(FLAG_BIT_FUSION_EXPAND | (rng() % 3 == 0 ? rng() : 0u));
                    }
                    std::vector<uint16_t> ex((W + 2 * r) * (H + 2 * r));
                    std::vector<FLAG_PIXEL> exFlag(ex.size());
                    std::vector<int> shift(441);
                    std::vector<uint16_t> ref = img;
                    std::vector<FLAG_PIXEL> refFlag = flag;
                    IF_ImageMaxFilter16US_RepairFlyPoint_Reference(ref.data(), ex.data(), refFlag.data(), exFlag.data(),
                                                                   shift.data(), W, H, roi, r, r);
                    for (int iThreads : {1, 2, 3}) {
                        IF_SetRowBandThreads(iThreads);
                        std::vector<uint16_t> out = img;
                        std::vector<FLAG_PIXEL> outFlag = flag;
                        IF_ImageMaxFilter16US_RepairFlyPoint(out.data(), ex.data(), outFlag.data(), exFlag.data(),
                                                             shift.data(), W, H, roi, r, r);
                        ASSERT_EQ(out, ref) << W << "x" << H << " radius " << r << " density " << iDen << " threads "
                                            << iThreads << " roi " << roi.sXL << "," << roi.sYT;
                        for (size_t i = 0; i < flag.size(); ++i)
                            ASSERT_EQ(outFlag[i].ucFlagValue, refFlag[i].ucFlagValue)
                                << W << "x" << H << " pixel " << i << " threads " << iThreads;
                    }
                }
            }
        }
    }
}

// The weight remapping (split histograms, vector table look-ups, row bands)
// equals its plain form: weights above the zoom, flat images whose every
// weight is one value, zooms from 1 to the largest, rectangles inside.
TEST(ImageFilterSimd, AdjustWeightEqualsReference)
{
    VectorSwitch restore;
    const int sizes[][2] = {{1, 1}, {3, 2}, {5, 5}, {17, 13}, {33, 9}, {640, 480}};
    const int zooms[] = {1, 7, 1000, 4096};
    const Fill fills[] = {Fill::Zero, Fill::Max, Fill::Random, Fill::SmallRange, Fill::Steps};
    const RECT16S rois[] = {RECT16S{0, 0, 0, 0}, RECT16S{1, 1, 30, 7}};
    std::vector<RunConfig> configs = kConfigs;
    configs.push_back({true, 2, OrynKernel::activeIsa()});
    for (const auto &sz : sizes) {
        const int W = sz[0], H = sz[1];
        for (int Z : zooms) {
            if (W == 640 && Z != 4096) continue;
            for (Fill fl : fills) {
                for (const RECT16S &roi : rois) {
                    std::vector<uint16_t> img = MakeImage(W, H, fl, 13u * W + H + Z);
                    // Spread the weights over 0 ... 1.5 Z so that some lie above the zoom.
                    if (fl == Fill::Random || fl == Fill::Steps)
                        for (auto &v : img) v = static_cast<uint16_t>(v % (Z + Z / 2 + 1));
                    std::vector<uint16_t> ref = img;
                    UseReference();
                    IF_AdjustWeightImage_Reference(ref.data(), W, H, roi, Z);
                    for (const RunConfig &c : configs) {
                        const Use use(c);
                        std::vector<uint16_t> out = img;
                        IF_AdjustWeightImage(out.data(), W, H, roi, Z);
                        ASSERT_EQ(out, ref) << W << "x" << H << " zoom " << Z << " fill " << static_cast<int>(fl)
                                            << " roi " << roi.sXR << " threads " << c.iThreads << " vector "
                                            << c.bVector << " isa " << static_cast<int>(c.eIsa);
                    }
                }
            }
        }
    }
}

}  // namespace
