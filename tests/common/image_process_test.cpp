// Image routines shared by both numeric libraries.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "Common/image_process.h"

namespace {

using namespace NAMESPACE_COMMON;

TEST(ImageProcess, ExpandRepeatsEdgesIntoRoundedMargins)
{
    // 2 x 2 into 5 x 4: left margin round(1.5) = 2, right 1; top 1, bottom 1.
    const uint16_t in[4] = {1, 2, 3, 4};
    std::vector<uint16_t> out(20, 0);
    IP_ExpandImageIn2Out(in, 2, 2, out.data(), 5, 4);
    const std::vector<uint16_t> expect = {1, 1, 1, 2, 2,  //
                                          1, 1, 1, 2, 2,  //
                                          3, 3, 3, 4, 4,  //
                                          3, 3, 3, 4, 4};
    EXPECT_EQ(out, expect);

    // Equal sizes copy; a smaller output is left alone.
    std::vector<uint16_t> same(4, 9);
    IP_ExpandImageIn2Out(in, 2, 2, same.data(), 2, 2);
    EXPECT_EQ(same, std::vector<uint16_t>(in, in + 4));
    std::vector<uint16_t> smaller(2, 9);
    // A 1-wide output is smaller than the 2-wide input, so the buffer keeps its 9s.
    IP_ExpandImageIn2Out(in, 2, 2, smaller.data(), 1, 2);
    EXPECT_EQ(smaller, std::vector<uint16_t>(2, 9));

    const int32_t iin[2] = {-5, 7};
    std::vector<int32_t> iout(4 * 3);
    // 2 x 1 into 4 x 3 leaves one column on each side and one row above and below, each repeating
    // the nearest edge value.
    IP_ExpandImageIn2Out(iin, 2, 1, iout.data(), 4, 3);
    EXPECT_EQ(iout, (std::vector<int32_t>{-5, -5, 7, 7, -5, -5, 7, 7, -5, -5, 7, 7}));

    FLAG_PIXEL fin[1];
    fin[0].ucFlagValue = 0x40;
    FLAG_PIXEL fout[9];
    // A 1 x 1 flag image fills all nine output cells with its one value.
    IP_ExpandImageIn2Out(fin, 1, 1, fout, 3, 3);
    for (const FLAG_PIXEL &f : fout) EXPECT_EQ(f.ucFlagValue, 0x40);
}

TEST(ImageProcess, HistogramPositions)
{
    std::vector<int> hist(16, 0);
    EXPECT_EQ(IP_GetLowBeginPosOfHist(hist.data(), 16, 0), 0);           // empty
    EXPECT_EQ(IP_GetHighEndPosOfHist(hist.data(), 16, 0), 15);           // empty
    EXPECT_EQ(IP_GetLowBeginPosOfHistWin(hist.data(), 16, 3, 9, 0), 3);  // none
    hist[7] = 2;
    hist[9] = 3;
    hist[12] = 1;
    // For the low position the cumulative count from bin 0 upward must exceed the threshold. With
    // 2 at bin 7 and 3 at bin 9, the totals run 2, then 5.
    EXPECT_EQ(IP_GetLowBeginPosOfHist(hist.data(), 16, 0), 7);
    EXPECT_EQ(IP_GetLowBeginPosOfHist(hist.data(), 16, 2), 9);  // cumulative must exceed 2
    EXPECT_EQ(IP_GetLowBeginPosOfHist(hist.data(), 16, 6), 0);  // never exceeds
    EXPECT_EQ(IP_GetHighEndPosOfHist(hist.data(), 16, 0), 12);
    // Counting down from the top, bin 12 gives a total of 1, which is not above 1; bin 9 brings it
    // to 4.
    EXPECT_EQ(IP_GetHighEndPosOfHist(hist.data(), 16, 1), 9);
    EXPECT_EQ(IP_GetLowBeginPosOfHistWin(hist.data(), 16, 8, 100, 0), 9);  // end clamped
    // Within bins 0..8 the total is only 2, which does not exceed 2, so the clamped begin is
    // returned.
    EXPECT_EQ(IP_GetLowBeginPosOfHistWin(hist.data(), 16, -4, 8, 2), 0);   // none: begin (clamped)

    // Histogram of value >> shift over a rectangle; values beyond the bins are not counted.
    const uint16_t img[6] = {0, 4, 8, 12, 60, 65535};
    // The bins are prefilled with 7, so the counts show the call clears them first. With shift 2
    // the values fall into bins 0, 1, 2, 3 and 15, while 65535 >> 2 = 16383 lies beyond the 16
    // bins.
    std::vector<int> h(16, 7);
    IP_CalcHistogramOfImageROI(img, 3, 2, RECT16S{0, 0, 0, 0}, h.data(), 16, 2);
    EXPECT_EQ(h[0], 1);
    EXPECT_EQ(h[1], 1);
    EXPECT_EQ(h[2], 1);
    EXPECT_EQ(h[3], 1);
    EXPECT_EQ(h[15], 1);
    EXPECT_EQ(std::accumulate(h.begin(), h.end(), 0), 5);
}

// Every network and the half selection sort leave the element of rank n/2
// at position n/2, for random inputs with many ties.
TEST(ImageProcess, MedianNetworksGiveRankHalf)
{
    std::mt19937 rng(7);
    for (int n = 1; n <= 25; ++n) {
        for (int rep = 0; rep < 200; ++rep) {
            std::vector<uint16_t> v(n);
            // Odd repetitions draw from only four values, which creates ties.
            for (auto &x : v) x = static_cast<uint16_t>(rng() % (rep % 2 ? 4 : 65536));
            std::vector<uint16_t> ref = v;
            // nth_element gives the reference element of rank n / 2 without a full sort.
            std::nth_element(ref.begin(), ref.begin() + n / 2, ref.end());
            std::vector<uint16_t> a = v;
            EXPECT_EQ(IP_FindMedianOfN(a.data(), n), ref[n / 2]) << "n=" << n;
            std::vector<uint16_t> b = v;
            IP_BubbleSort_FindMin_Half(b.data(), n);
            EXPECT_EQ(b[n / 2], ref[n / 2]) << "n=" << n;
        }
    }
    uint16_t even[4] = {4, 1, 3, 2};
    EXPECT_EQ(IP_FindMedianOfN(even, 4), 3);  // upper of the two middle values
    int32_t i5[5] = {-3, 100, -70000, 5, 5};
    // Sorted, the five values are -70000, -3, 5, 5, 100, so position 2 holds 5.
    IP_FindMedian5(i5);
    EXPECT_EQ(i5[2], 5);
}

TEST(ImageProcess, FloatBubbleMidStopKeepsLargestAscending)
{
    float a[7] = {5, 1, 9, 3, 7, 2, 8};
    IP_BubbleSort_FindMax_FLOAT(a, 7, 1);  // 4 passes: last 4 positions hold 5, 7, 8, 9
    EXPECT_EQ(std::vector<float>(a + 3, a + 7), (std::vector<float>{5, 7, 8, 9}));
    float b[5] = {3, 1, 2, 5, 4};
    // A last argument of 0 sorts the whole array ascending.
    IP_BubbleSort_FindMax_FLOAT(b, 5, 0);
    EXPECT_EQ(std::vector<float>(b, b + 5), (std::vector<float>{1, 2, 3, 4, 5}));
}

TEST(ImageProcess, SmallRoutines)
{
    uint16_t order[5];
    // The order starts at the centre column 2, walks left to 0, then continues right from 3.
    IP_ReorderColCoors_Center2End(order, 5);
    EXPECT_EQ(std::vector<uint16_t>(order, order + 5), (std::vector<uint16_t>{2, 1, 0, 3, 4}));

    float k = 0, b = 0;
    // The arguments are two points (x1, y1) and (x2, y2). Here x1 equals x2, and the expected
    // slope shows the zero run replaced by 1e-6, giving (3 - 1) / 1e-6.
    IP_SolveLinearEquation_32F(&k, &b, 5.0f, 1.0f, 5.0f, 3.0f);
    EXPECT_FLOAT_EQ(k, 2.0f / 1e-6f);
    // Through (1, 1) and (3, 5): k = 4 / 2 = 2 and b = 1 - 2 * 1 = -1.
    IP_SolveLinearEquation_32F(&k, &b, 1.0f, 1.0f, 3.0f, 5.0f);
    EXPECT_FLOAT_EQ(k, 2.0f);
    EXPECT_FLOAT_EQ(b, -1.0f);

    const uint16_t img[4] = {1, 2, 3, 65535};
    // Only the first three pixels are averaged, (1 + 2 + 3) / 3 = 2, and a count of 0 yields 0.
    EXPECT_FLOAT_EQ(IP_CalcMeanOfImage(img, 3), 2.0f);
    EXPECT_FLOAT_EQ(IP_CalcMeanOfImage(img, 0), 0.0f);
    EXPECT_EQ(IP_FindMaxOfImage(img, 4), 65535);
    // The rectangle is column 1 of a 2 x 2 image, holding pixels 2 and 65535.
    EXPECT_FLOAT_EQ(IP_CalcMeanOfImageROI(img, 2, 2, RECT16S{1, 0, 1, 1}), (2.0f + 65535.0f) / 2);

    // Saturated pixels are left out of mean and deviation.
    FLAG_PIXEL flags[4] = {};
    flags[3].ucFlagValue = FLAG_BIT_SATURATION;
    EXPECT_FLOAT_EQ(IP_CalcMeanOfImageROI_Select(img, flags, 2, 2, RECT16S{0, 0, 0, 0}), 2.0f);
    // The deviation is taken over the three remaining values 1, 2, 3 around mean 2, divided by the
    // count 3, which gives sqrt(2 / 3).
    EXPECT_NEAR(IP_CalcStdOfImageROI_Select(img, flags, 2, 2, RECT16S{0, 0, 0, 0}), std::sqrt(2.0f / 3.0f), 1e-5);

    uint32_t lut[5];
    // Entry 1 is 100 / 16 = 6.25, which rounds to 6, and entry 3 is 56.25, which rounds to 56.
    IP_CalcGammaLUT16US(lut, 5, 4, 100, 0.5f);  // 100 * (i/4)^2 rounded
    EXPECT_EQ(std::vector<uint32_t>(lut, lut + 5), (std::vector<uint32_t>{0, 6, 25, 56, 100}));

    uint8_t uc[3] = {0, 0, 0};
    IP_SetImageValue_UC(uc, 3, 7);
    EXPECT_EQ(uc[2], 7);
}

TEST(ImageProcess, CompileTimeTexts)
{
    char out[16];
    // The month name becomes its two-digit number and the space-padded day becomes zero-padded.
    // The time type NONE adds no time part.
    GLB_FormatCompileTime(out, "Mar  4 2026", "09:05:07", DATE_TYPE_YYMMDD, TIME_TYPE_NONE);
    EXPECT_STREQ(out, "260304");
    // Date and time are joined by an underscore; with date type NONE only the time digits remain.
    GLB_FormatCompileTime(out, "Dec 12 2026", "23:59:58", DATE_TYPE_YYYYMMDD, TIME_TYPE_HHMMSS);
    EXPECT_STREQ(out, "20261212_235958");
    GLB_FormatCompileTime(out, "Dec 12 2026", "23:59:58", DATE_TYPE_NONE, TIME_TYPE_HHMMSS);
    EXPECT_STREQ(out, "235958");
    // This call uses the build's own date, so only the six-digit length is checked.
    GLB_GetCompileTime(out, DATE_TYPE_YYMMDD, TIME_TYPE_NONE);
    EXPECT_EQ(std::strlen(out), 6u);
}

}  // namespace

namespace {

// The rank value by counting equals the element a selection puts at rank k,
// for every rank, with many ties and the extremes, below and above the
// fixed 32-value block.
TEST(ImageProcess, FindRankValueEqualsSelection)
{
    std::mt19937 rng(13);
    for (int n : {1, 2, 3, 8, 24, 25, 31, 32, 33, 60}) {
        for (int iFill = 0; iFill < 3; ++iFill) {
            // The buffer is IP_RANK_PAD elements longer than n, and the extra zeroed elements
            // follow the values under test.
            std::vector<uint16_t> a(static_cast<size_t>(n) + NAMESPACE_COMMON::IP_RANK_PAD);
            for (int j = 0; j < n; ++j) {
                const uint16_t ties[] = {0, 7, 7, 65535};
                // Fill 0 draws random values, fill 1 picks from a set with a repeated 7 and both
                // extremes, and fill 2 sets every value to 65535.
                a[j] = iFill == 0 ? static_cast<uint16_t>(rng()) : (iFill == 1 ? ties[rng() % 4] : 65535);
            }
            for (int k = 0; k < n; ++k) {
                std::vector<uint16_t> sorted(a.begin(), a.begin() + n);
                std::nth_element(sorted.begin(), sorted.begin() + k, sorted.end());
                std::vector<uint16_t> work = a;
                // Every rank k from 0 to n - 1 is checked against nth_element on a separate copy.
                EXPECT_EQ(NAMESPACE_COMMON::IP_FindRankValue16U(work.data(), n, k), sorted[k])
                    << "n " << n << " k " << k << " fill " << iFill;
                EXPECT_TRUE(std::equal(a.begin(), a.begin() + n, work.begin()));  // values left in place
            }
        }
    }
}

}  // namespace
