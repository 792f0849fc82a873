// Window filters shared by both numeric libraries.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "Common/image_filter.h"

namespace {

using namespace NAMESPACE_COMMON;

// Fills a w by h image with values in 0..iMax-1 from a seeded Mersenne Twister, so each case is
// reproducible. iMax 4 gives many ties and 65536 covers the full 16-bit range; iMax must be
// positive.
std::vector<uint16_t> RandomImage(int w, int h, unsigned seed, int iMax = 65536)
{
    std::mt19937 rng(seed);
    std::vector<uint16_t> v(static_cast<size_t>(w) * h);
    for (auto &x : v) x = static_cast<uint16_t>(rng() % iMax);
    return v;
}

TEST(ImageFilter, OffsetTables)
{
    // Offsets are row-major with the given stride, so with stride 10 the offset -10 is the cell
    // directly above the centre.
    int shift[441], n = 0;
    IF_CalcCoorShiftInFilterWin_Ellipse(shift, &n, 10, 3, 3);
    ASSERT_EQ(n, 5);  // the cross
    EXPECT_EQ(std::vector<int>(shift, shift + 5), (std::vector<int>{-10, -1, 0, 1, 10}));
    IF_CalcCoorShiftInFilterWin_Ellipse(shift, &n, 10, 5, 1);  // one row
    EXPECT_EQ(std::vector<int>(shift, shift + n), (std::vector<int>{-2, -1, 0, 1, 2}));
    IF_CalcCoorShiftInFilterWin_Ellipse(shift, &n, 10, 1, 2);  // one column of winH cells
    EXPECT_EQ(std::vector<int>(shift, shift + n), (std::vector<int>{-10, 0}));
    IF_CalcCoorShiftInFilterWin_Ellipse(shift, &n, 10, 1, 1);
    EXPECT_EQ(n, 0);
    // With half sizes of 2, the kept cells satisfy j*j + i*i <= 4: 5 in the centre row, 3 in each
    // row at distance 1 and 1 in each row at distance 2, which makes 13.
    IF_CalcCoorShiftInFilterWin_Ellipse(shift, &n, 100, 5, 5);
    EXPECT_EQ(n, 13);
    IF_CalcCoorShiftInFilterWin(shift, &n, 10, 4, 2);  // rows -1..0, columns -2..1
    EXPECT_EQ(std::vector<int>(shift, shift + n), (std::vector<int>{-12, -11, -10, -9, -2, -1, 0, 1}));
    // The 3 x 3 rectangle minus the centre offset 0 leaves 8 cells.
    IF_CalcCoorShiftInFilterWin_SkipCenter(shift, &n, 10, 3, 3);
    EXPECT_EQ(n, 8);
    EXPECT_EQ(std::count(shift, shift + n, 0), 0);

    // The height is cut so the area stays within the limit: 30 columns allow 441 / 30 = 14 rows,
    // which is 420 cells.
    int w = 30, h = 30;
    IF_GetLimitedFilterWinSize(&w, &h, 441);
    EXPECT_EQ(w, 30);
    EXPECT_EQ(h, 14);
    // A width above the limit is first capped at 441, which leaves room for only 441 / 441 = 1
    // row.
    w = 500, h = 2;
    IF_GetLimitedFilterWinSize(&w, &h, 441);
    EXPECT_EQ(w, 441);
    EXPECT_EQ(h, 1);
}

TEST(ImageFilter, RectanglesAndArrayWindows)
{
    // An all-zero rectangle stands for the whole image, from (0, 0) to (7, 5) for an 8 by 6 image.
    const RECT16S whole = IF_NormalizeRect(RECT16S{0, 0, 0, 0}, 8, 6);
    EXPECT_EQ(whole.sXR, 7);
    EXPECT_EQ(whole.sYB, 5);
    // A corner outside the image makes the rectangle fall back to the whole image rather than
    // being clipped.
    const RECT16S bad = IF_NormalizeRect(RECT16S{-1, 0, 3, 3}, 8, 6);
    EXPECT_EQ(bad.sXL, 0);
    EXPECT_EQ(bad.sXR, 7);
    const RECT16S ok = IF_NormalizeRect(RECT16S{1, 2, 3, 4}, 8, 6);
    EXPECT_EQ(ok.sXL, 1);
    EXPECT_EQ(ok.sYB, 4);

    RECT16S r[4];
    // The four strips form the frame of the rectangle: the top and bottom strips are one row high
    // over all columns, and the left and right strips are two columns wide over the rows between
    // them.
    IF_CalcFilterFourBorderRects16S(RECT16S{0, 0, 9, 9}, 2, 1, r);
    EXPECT_EQ(r[0].sYB, 0);  // top strip: one row
    EXPECT_EQ(r[1].sYT, 9);
    EXPECT_EQ(r[2].sXR, 1);  // left strip two columns wide, rows 1..8
    EXPECT_EQ(r[2].sYT, 1);
    EXPECT_EQ(r[3].sXL, 8);
    RECT16S c;
    // The centre rectangle is what the strips leave, columns 2..7 and rows 1..8.
    IF_CalcFilterCenterRect16S(RECT16S{0, 0, 9, 9}, 2, 1, &c);
    EXPECT_EQ(c.sXL, 2);
    EXPECT_EQ(c.sYB, 8);
    // The window around x = 1 would start at column -1, so it is cut at the rectangle's left edge
    // 0, while its right side still reaches column 3.
    IF_GetNearRectInROIByWinWH_Cut(1, 1, 2, 2, 5, 5, RECT16S{0, 0, 9, 9}, &c);
    EXPECT_EQ(c.sXL, 0);
    EXPECT_EQ(c.sXR, 3);

    int l = 0, rr = 0;
    // A 7-wide window keeps its full length by sliding inside the array. Around 1 it becomes 0..6,
    // around 8 it becomes 3..9, and around 5 it stays centred at 2..8.
    IF_GetArrayNearWin_Full(1, 10, 3, 7, &l, &rr);
    EXPECT_EQ(l, 0);
    EXPECT_EQ(rr, 6);
    IF_GetArrayNearWin_Full(8, 10, 3, 7, &l, &rr);
    EXPECT_EQ(l, 3);
    EXPECT_EQ(rr, 9);
    IF_GetArrayNearWin_Full(5, 10, 3, 7, &l, &rr);
    EXPECT_EQ(l, 2);
    EXPECT_EQ(rr, 8);
    IF_GetArrayNearWin_Full(0, 4, 3, 7, &l, &rr);  // window wider than the array
    EXPECT_EQ(l, 0);
    EXPECT_EQ(rr, 3);
}

// Reference: elliptical-window median over an unfiltered, edge-clamped copy.
std::vector<uint16_t> MedianReference(const std::vector<uint16_t> &img, int W, int H, RECT16S rs, int winW, int winH,
                                      int iTh)
{
    // Neighbours are read from img and results are written to out, so every median uses unfiltered
    // values whatever the visiting order.
    std::vector<uint16_t> out = img;
    // A cell at offset (j, i), with each offset in -r..r, is kept when (j / rW)^2 + (i / rH)^2 <=
    // 1. For a 3 x 3 window this leaves the centre and its four direct neighbours.
    const int rW = winW / 2, rH = winH / 2;
    for (int y = rs.sYT; y <= rs.sYB; ++y) {
        for (int x = rs.sXL; x <= rs.sXR; ++x) {
            std::vector<uint16_t> v;
            for (int i = -rH; i <= rH; ++i) {
                for (int j = -rW; j <= rW; ++j) {
                    if (static_cast<double>(j) * j / (rW * rW) + static_cast<double>(i) * i / (rH * rH) > 1.0) continue;
                    // Coordinates outside the image are clamped to the nearest edge pixel, so edge
                    // pixels repeat inside the window.
                    const int yy = std::clamp(y + i, 0, H - 1), xx = std::clamp(x + j, 0, W - 1);
                    v.push_back(img[static_cast<size_t>(yy) * W + xx]);
                }
            }
            // The median is the element of rank size / 2, which is the upper of the two middle
            // values when the count is even.
            std::nth_element(v.begin(), v.begin() + v.size() / 2, v.end());
            const uint16_t m = v[v.size() / 2];
            const uint16_t c = img[static_cast<size_t>(y) * W + x];
            // A negative threshold replaces every pixel; otherwise a pixel is replaced only when
            // the median lies within iTh of it. Both values promote to int, so the difference is
            // signed before abs.
            if (iTh < 0 || std::abs(m - c) <= iTh) out[static_cast<size_t>(y) * W + x] = m;
        }
    }
    return out;
}

// One median case holds the image size, the window size, the rectangle (all zero for the whole
// image) and the threshold, where -1 selects the plain filter and a non-negative value selects the
// selected variant.
struct MedianCase {
    int w, h, winW, winH;
    RECT16S rs;
    int iTh;
};

// Any rectangle, also one away from the border, gives the median of
// unfiltered values (no dependence on the filtering order).
TEST(ImageFilter, MedianEqualsReferenceForAnyRectangle)
{
    const MedianCase cases[] = {
        {3, 3, 3, 3, {0, 0, 0, 0}, -1},      {17, 9, 3, 3, {0, 0, 0, 0}, -1},   {17, 9, 4, 4, {0, 0, 0, 0}, -1},
        {20, 12, 3, 3, {5, 3, 14, 9}, -1},   {20, 12, 5, 5, {2, 2, 17, 9}, -1}, {33, 7, 5, 3, {0, 0, 0, 0}, -1},
        {20, 12, 4, 4, {3, 2, 15, 10}, 300}, {1, 1, 3, 3, {0, 0, 0, 0}, -1},
    };
    for (const MedianCase &mc : cases) {
        // Each case runs with values below 4 (many ties), below 1000, and over the full 16-bit
        // range.
        for (int rangeMax : {4, 1000, 65536}) {
            std::vector<uint16_t> img = RandomImage(mc.w, mc.h, 11u + mc.w, rangeMax);
            const RECT16S rs = IF_NormalizeRect(mc.rs, mc.w, mc.h);
            // When the normalized rectangle is narrower or shorter than the window, the expected
            // image is the input itself; the 1 x 1 image with a 3 x 3 window takes this path.
            const bool bRuns = rs.sXR - rs.sXL + 1 >= mc.winW && rs.sYB - rs.sYT + 1 >= mc.winH;
            const std::vector<uint16_t> ref =
                bRuns ? MedianReference(img, mc.w, mc.h, rs, mc.winW, mc.winH, mc.iTh) : img;
            std::vector<uint16_t> got = img;
            if (mc.iTh < 0) {
                // The rectangle is passed unnormalized, so the filter's own normalization is
                // exercised too.
                IF_ImageMedianFilter(got.data(), mc.w, mc.h, mc.rs, mc.winW, mc.winH);
            } else {
                // These are the work buffers for the selected variant: an extended image with a
                // margin of 20 in each dimension, and 441 entries each for offsets and gathered
                // neighbour values. All flags are clear, so every pixel takes part.
                std::vector<uint16_t> ex(static_cast<size_t>(mc.w + 20) * (mc.h + 20)), nearData(441);
                std::vector<int> shift(441);
                IF_MEDIAN_WORKBUF wb{ex.data(), ex.size(), shift.data(), 441, nearData.data(), nearData.size()};
                std::vector<FLAG_PIXEL> flags(img.size());
                IF_ImageMedianFilter_SelectedNear(got.data(), flags.data(), &wb, mc.w, mc.h, mc.rs, mc.winW, mc.winH,
                                                  mc.iTh);
            }
            EXPECT_EQ(got, ref) << mc.w << "x" << mc.h << " win " << mc.winW << "x" << mc.winH;
        }
    }
}

TEST(ImageFilter, Int3x3MedianUsesTheCross)
{
    // Corners are huge; the cross of the centre is 1, 2, 3, 4, 5.
    std::vector<int32_t> img = {1000, 1, 1000, 2, 3, 4, 1000, 5, 1000};
    IF_ImageMedianFilter_INT3X3(img.data(), 3, 3, RECT16S{0, 0, 0, 0});
    EXPECT_EQ(img[4], 3);
    // Corner (0,0): cross = self 1000, up 1000 (edge), left 1000, right 1, down 2.
    EXPECT_EQ(img[0], 1000);
    // A single large negative outlier among -5s is replaced by the median of its cross, -5, so
    // signed values are ordered correctly.
    std::vector<int32_t> neg = {-5, -5, -5, -5, -100000, -5, -5, -5, -5};
    IF_ImageMedianFilter_INT3X3(neg.data(), 3, 3, RECT16S{0, 0, 0, 0});
    EXPECT_EQ(neg[4], -5);
}

// Shared 7 x 7 fixture for the repair filters. It holds a zero image, cleared flags, an extended
// image and flag buffer with a margin of 20 in each dimension, and room for 441 offsets.
struct RepairImages {
    int W = 7, H = 7;
    std::vector<uint16_t> img, ex;
    std::vector<FLAG_PIXEL> flag, exFlag;
    std::vector<int> shift;
    RepairImages() : img(49, 0), ex((7 + 20) * (7 + 20)), flag(49), exFlag(ex.size()), shift(441) {}
    // ORs a bit into the flag at (x, y) and keeps any bits already set.
    void Flag(int x, int y, uint8_t b) { flag[y * W + x].ucFlagValue |= b; }
};

TEST(ImageFilter, FlyPointRepairTakesNearerExtremeTieToMinimum)
{
    RepairImages r;
    // Centre 200 flagged fusion-expand; valid neighbours 100 and 300, the others excluded by flags.
    for (int y = 2; y <= 4; ++y)
        for (int x = 2; x <= 4; ++x) r.Flag(x, y, FLAG_BIT_FLY_PIXEL);
    // The loop's fly bit at the centre is overwritten by the fusion-expand bit alone. The cells
    // above and below are then cleared, so only they count as valid.
    r.flag[3 * 7 + 3].ucFlagValue = FLAG_BIT_FUSION_EXPAND;
    r.img[3 * 7 + 3] = 200;
    r.flag[2 * 7 + 3].ucFlagValue = 0;
    r.img[2 * 7 + 3] = 100;
    r.flag[4 * 7 + 3].ucFlagValue = 0;
    r.img[4 * 7 + 3] = 300;
    // Pixels outside the 3 x 3 block are 0 with clear flags, so shrink the rectangle to
    // the centre row and column where only these cells are in reach.
    std::vector<uint16_t> img = r.img;
    IF_ImageMaxFilter16US_RepairFlyPoint(img.data(), r.ex.data(), r.flag.data(), r.exFlag.data(), r.shift.data(), 7, 7,
                                         RECT16S{2, 2, 4, 4}, 1, 1);
    // 200 lies 100 away from both 100 and 300, and the tie goes to the minimum.
    EXPECT_EQ(img[3 * 7 + 3], 100);
    // 260 is nearer to 300.
    img = r.img;
    img[3 * 7 + 3] = 260;
    IF_ImageMaxFilter16US_RepairFlyPoint(img.data(), r.ex.data(), r.flag.data(), r.exFlag.data(), r.shift.data(), 7, 7,
                                         RECT16S{2, 2, 4, 4}, 1, 1);
    // 260 lies 40 from 300 but 160 from 100.
    EXPECT_EQ(img[3 * 7 + 3], 300);
    // No valid neighbour: flagged fly pixel, depth kept.
    r.flag[2 * 7 + 3].ucFlagValue = FLAG_BIT_CORR_NEGATIVE;
    r.flag[4 * 7 + 3].ucFlagValue = FLAG_BIT_FUSION_EXPAND;
    img = r.img;
    IF_ImageMaxFilter16US_RepairFlyPoint(img.data(), r.ex.data(), r.flag.data(), r.exFlag.data(), r.shift.data(), 7, 7,
                                         RECT16S{2, 2, 4, 4}, 1, 1);
    EXPECT_EQ(img[3 * 7 + 3], 200);
    EXPECT_TRUE(r.flag[3 * 7 + 3].ucFlagValue & FLAG_BIT_FLY_PIXEL);
}

TEST(ImageFilter, LowConfidenceRepairTakesValidMaximum)
{
    RepairImages r;
    // Pixel (x, y) holds 10 + 7y + x, so values grow downward and rightward, and the largest value
    // in any window sits at its bottom-right.
    for (int i = 0; i < 49; ++i) r.img[i] = static_cast<uint16_t>(10 + i);
    r.Flag(3, 3, FLAG_BIT_PH_SUB_LOW31);
    r.Flag(4, 4, FLAG_BIT_FLY_PIXEL);  // 10 + 32 = 42 excluded
    std::vector<uint8_t> conf(49, 200);
    IF_ImageMaxFilter16US_RepairLowConfi(r.img.data(), r.ex.data(), r.flag.data(), r.exFlag.data(), r.shift.data(),
                                         conf.data(), 9, 7, 7, RECT16S{0, 0, 0, 0}, 1, 1);
    EXPECT_EQ(r.img[3 * 7 + 3], 10 + 4 * 7 + 3);  // 41: below-left... the largest valid is (3,4)
    // The repaired pixel's confidence becomes the value 9 passed to the call, while unrepaired
    // pixels keep 200.
    EXPECT_EQ(conf[3 * 7 + 3], 9);
    EXPECT_EQ(conf[0], 200);
}

TEST(ImageFilter, BoxMeanOfUnfilteredNeighbourhood)
{
    for (int W : {3, 8, 17}) {
        for (int H : {3, 5}) {
            // Each size gets its own seed, and the first pixel is forced to 65535 so the largest
            // value enters the edge sums.
            std::vector<uint16_t> img = RandomImage(W, H, 3u * W + H);
            img[0] = 65535;
            std::vector<uint16_t> ref = img;
            const RECT16S rects[] = {{0, 0, 0, 0}, {1, 1, static_cast<int16_t>(W - 1), static_cast<int16_t>(H - 1)}};
            for (RECT16S rs0 : rects) {
                const RECT16S rs = IF_NormalizeRect(rs0, W, H);
                // Rectangles with fewer than three columns or rows are skipped, which drops the
                // inner rectangle of the 3-wide images.
                if (rs.sXR - rs.sXL < 2 || rs.sYB - rs.sYT < 2) continue;
                ref = img;
                for (int y = rs.sYT; y <= rs.sYB; ++y)
                    for (int x = rs.sXL; x <= rs.sXR; ++x) {
                        // The sum is 32-bit because nine 16-bit values can reach 589815; the mean
                        // is the quotient by 9, truncated.
                        uint32_t s = 0;
                        for (int i = -1; i <= 1; ++i)
                            for (int j = -1; j <= 1; ++j)
                                s += img[std::clamp(y + i, 0, H - 1) * W + std::clamp(x + j, 0, W - 1)];
                        ref[y * W + x] = static_cast<uint16_t>(s / 9);
                    }
                // The extended image has a one-pixel margin on every side, and the column-sum
                // buffer has one entry per extended column.
                std::vector<uint16_t> got = img, ex((W + 2) * (H + 2));
                std::vector<uint32_t> col(W + 2);
                unsigned ok = 0;
                // The original rectangle is passed with nullptr for the third buffer, and ok is
                // expected to be set to 1.
                IF_SubImgMeanFilter(got.data(), ex.data(), nullptr, col.data(), W, H, rs0, &ok);
                EXPECT_EQ(ok, 1u);
                EXPECT_EQ(got, ref) << W << "x" << H;
            }
        }
    }
    // With all pixels at 65535 the result must stay 65535, so the sums must not wrap.
    std::vector<uint16_t> sat(9, 65535), ex(25);
    std::vector<uint32_t> col(5);
    IF_SubImgMeanFilter(sat.data(), ex.data(), nullptr, col.data(), 3, 3, RECT16S{0, 0, 0, 0}, nullptr);
    EXPECT_EQ(sat[4], 65535);
    // Eight ones around a zero give 8 / 9, which truncates to 0.
    std::vector<uint16_t> ones(9, 1);
    ones[4] = 0;
    IF_SubImgMeanFilter(ones.data(), ex.data(), nullptr, col.data(), 3, 3, RECT16S{0, 0, 0, 0}, nullptr);
    EXPECT_EQ(ones[4], 0);
    unsigned ok = 1;
    IF_SubImgMeanFilter(ones.data(), ex.data(), nullptr, col.data(), 2, 3, RECT16S{0, 0, 0, 0}, &ok);
    EXPECT_EQ(ok, 0u);  // narrower than 3
}

TEST(ImageFilter, SelectedMeanSkipsZeros)
{
    std::vector<uint8_t> img = {0, 0, 0, 0, 0, 0, 0, 0, 0, 90, 30, 0};  // 4 x 3
    // The window is 3 x 3 and only non-zero values count toward a mean. The expected 30 at pixel
    // 11 shows that neighbours are read from the input and not from pixels already filtered, such
    // as pixel 6.
    IF_ImageMeanFilter8UC_Selected(img.data(), 4, 3, RECT16S{0, 0, 0, 0}, 3, 3, 0, 256, 1);
    EXPECT_EQ(img[0], 0);    // no selected neighbour: kept
    EXPECT_EQ(img[5], 60);   // (90 + 30) / 2
    EXPECT_EQ(img[11], 30);  // window cut at the image: 30 only
}

std::vector<uint32_t> GaussTable(int n, double sigma)
{
    // Entry d is 4096 * exp(-d^2 / (2 sigma^2)), rounded to nearest, so d = 0 gives 4096. The 1e-6
    // keeps the division defined when sigma is 0.
    std::vector<uint32_t> t(n);
    for (int d = 0; d < n; ++d)
        t[d] = static_cast<uint32_t>(4096.0 * std::exp(-d * d / (2 * sigma * sigma + 1e-6)) + 0.5);
    return t;
}

TEST(ImageFilter, BilateralIgnoresFlyNeighboursAndKeepsFlaggedPixels)
{
    const int W = 5, H = 5;
    std::vector<uint16_t> img(25, 1000), low(25), weight(25), ex((W + 20) * (H + 20));
    std::vector<FLAG_PIXEL> flag(25), exFlag(ex.size());
    std::vector<int> shift(441);
    // The distance table has one full weight per cell of the 3 x 3 window, and the intensity table
    // is indexed by absolute difference up to 2999.
    const std::vector<uint32_t> inten = GaussTable(3000, 1200), dist(9, 4096);
    img[12] = 1100;  // centre, flagged: keeps its value
    flag[12].ucFlagValue = FLAG_BIT_FLY_PIXEL;
    IF_ImageBilteralFilter(img.data(), ex.data(), flag.data(), exFlag.data(), W, H, RECT16S{0, 0, 0, 0}, 3, 3,
                           shift.data(), dist.data(), inten.data(), 3000, 12, low.data(), weight.data());
    EXPECT_EQ(low[12], 1100);
    EXPECT_EQ(low[6], 1000);     // the flagged 1100 contributes no weight
    EXPECT_EQ(weight[0], 4096);  // nine full weights / 9 cells >> 12
    // Unflagged: the neighbours are pulled towards the centre value.
    flag[12].ucFlagValue = 0;
    IF_ImageBilteralFilter(img.data(), ex.data(), flag.data(), exFlag.data(), W, H, RECT16S{0, 0, 0, 0}, 3, 3,
                           shift.data(), dist.data(), inten.data(), 3000, 12, low.data(), weight.data());
    EXPECT_GT(low[6], 1000);
    EXPECT_LT(low[12], 1100);
    // No flag image: every flag counts as clear (same as the unflagged run).
    std::vector<uint16_t> low2(25);
    IF_ImageBilteralFilter(img.data(), ex.data(), nullptr, nullptr, W, H, RECT16S{0, 0, 0, 0}, 3, 3, shift.data(),
                           dist.data(), inten.data(), 3000, 12, low2.data(), nullptr);
    EXPECT_EQ(low2, low);
    // A rectangle: pixels outside it keep their values in the low image.
    IF_ImageBilteralFilter(img.data(), ex.data(), nullptr, nullptr, W, H, RECT16S{1, 1, 3, 3}, 3, 3, shift.data(),
                           dist.data(), inten.data(), 3000, 12, low2.data(), nullptr);
    EXPECT_EQ(low2[0], 1000);
    EXPECT_EQ(low2[6], low[6]);
}

TEST(ImageFilter, UnilateralWindowCutAtRectangle)
{
    const int W = 4, H = 1;
    std::vector<uint16_t> img = {100, 200, 300, 400}, low(4), weight(4);
    const std::vector<uint32_t> flat(1000, 10);
    // A flat table of 10 gives every cell the same weight, so each output is the plain mean of the
    // window cut at the image. The left end gives (100 + 200) / 2 = 150 and the second pixel gives
    // (100 + 200 + 300) / 3 = 200.
    IF_ImageUnilateralFilter(img.data(), nullptr, nullptr, W, H, RECT16S{0, 0, 0, 0}, 3, 1, nullptr, flat.data(), 1000,
                             low.data(), weight.data());
    EXPECT_EQ(low, (std::vector<uint16_t>{150, 200, 300, 350}));
    // The reported weight is the mean of the weights used: two cells of 10 over two cells gives
    // 10.
    EXPECT_EQ(weight[0], 10);
    // Guide differences at or beyond the table length give no weight.
    IF_ImageUnilateralFilter(img.data(), nullptr, nullptr, W, H, RECT16S{0, 0, 0, 0}, 3, 1, nullptr, flat.data(), 100,
                             low.data(), weight.data());
    EXPECT_EQ(low, img);
    // Only the centre keeps its weight of 10, averaged over three cells, which truncates to 3.
    EXPECT_EQ(weight[1], 10 / 3);
}

TEST(ImageFilter, EnhanceRestoresDetailWhereWeightIsLow)
{
    const int W = 4, H = 1;
    std::vector<uint16_t> img = {100, 100, 900, 500};
    std::vector<uint16_t> low = {100, 200, 800, 500};
    std::vector<uint16_t> weight = {0, 0, 0, 0};  // every weight maps to 0 (all equal to the smallest)
    // The weight shift is 12 and the strength is 0.5; at pixel 2 this gives 800 + (900 - 800) / 2
    // = 850.
    IF_ImageEnhance(img.data(), low.data(), weight.data(), 12, W, H, RECT16S{0, 0, 0, 0}, 0.5f);
    // ((L << 12) + trunc(4096 * 0.5) * (I - L)) >> 12 = L + (I - L) / 2
    EXPECT_EQ(img, (std::vector<uint16_t>{100, 150, 850, 500}));
    // Full weight keeps the smoothed value.
    std::vector<uint16_t> img2 = {100, 300};
    std::vector<uint16_t> low2 = {200, 200};
    std::vector<uint16_t> w2 = {4096, 4096};
    // With weight 4096 the detail term vanishes, so even a strength above 1 adds nothing.
    IF_ImageEnhance(img2.data(), low2.data(), w2.data(), 12, 2, 1, RECT16S{0, 0, 0, 0}, 1.2f);
    EXPECT_EQ(img2, low2);
}

}  // namespace
