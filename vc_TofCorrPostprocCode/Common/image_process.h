// Small image routines shared by the correction and the post-processing
// library: border expansion, statistics, histogram positions, sorting and
// median networks, the gamma table and the build-date text. Free functions
// on plain pointers; none keeps state.
#ifndef ORYN_COMMON_IMAGE_PROCESS_H
#define ORYN_COMMON_IMAGE_PROCESS_H

#include <cstdint>

#include "oryntcorr_types.h"

namespace NAMESPACE_COMMON {

using NAMESPACE_CORR::BBOOL;
using NAMESPACE_CORR::FLAG_PIXEL;
using NAMESPACE_CORR::RECT16S;

// Flag bits of FLAG_PIXEL::ucFlagValue, from bit 0 up.
enum : uint8_t {
    FLAG_BIT_PH_SUB_LOW31 = 1u << 0,
    FLAG_BIT_SATURATION = 1u << 1,
    FLAG_BIT_MASK = 1u << 2,
    FLAG_BIT_CORR_NEGATIVE = 1u << 3,
    FLAG_BIT_FUSION_EXPAND = 1u << 4,
    FLAG_BIT_FUSION_FAIL = 1u << 5,
    FLAG_BIT_FLY_PIXEL = 1u << 6,
    FLAG_BIT_DEPTH_ABNORMAL = 1u << 7,
};

// Copies an iInWidth x iInHeight image into the middle of a larger one and
// fills the margins by repeating the nearest edge value. Left and top margins
// are round((out - in) / 2). Equal sizes copy; a smaller output does nothing.
void IP_ExpandImageIn2Out(const uint16_t *pusIn, int iInWidth, int iInHeight, uint16_t *pusOut, int iOutWidth,
                          int iOutHeight);
void IP_ExpandImageIn2Out(const int32_t *piIn, int iInWidth, int iInHeight, int32_t *piOut, int iOutWidth,
                          int iOutHeight);
void IP_ExpandImageIn2Out(const FLAG_PIXEL *pstIn, int iInWidth, int iInHeight, FLAG_PIXEL *pstOut, int iOutWidth,
                          int iOutHeight);

// Mean of iLen values (0 for none).
float IP_CalcMeanOfImage(const uint16_t *pusImage, int iLen);
// Mean over a rectangle (whole image when the rectangle is invalid).
float IP_CalcMeanOfImageROI(const uint16_t *pusImage, int iWidth, int iHeight, RECT16S rsROIRect);
// Mean and standard deviation of the rectangle's pixels whose flag lacks
// the saturation bit; a rectangle covering the whole image or more runs over
// all pixels.
float IP_CalcMeanOfImageROI_Select(const uint16_t *pusImage, const FLAG_PIXEL *pstFlag, int iWidth, int iHeight,
                                   RECT16S rsROIRect);
float IP_CalcStdOfImageROI_Select(const uint16_t *pusImage, const FLAG_PIXEL *pstFlag, int iWidth, int iHeight,
                                  RECT16S rsROIRect);
uint16_t IP_FindMaxOfImage(const uint16_t *pusImage, int iLen);
// Histogram of value >> iBinRightShift over the rectangle. Values whose bin
// lies at or beyond iHistLen are not counted.
void IP_CalcHistogramOfImageROI(const uint16_t *pusImage, int iWidth, int iHeight, RECT16S rsROIRect, int *piHist,
                                int iHistLen, int iBinRightShift);
// First index whose cumulative count from 0 exceeds iThLowSkipNum; 0 when none.
int IP_GetLowBeginPosOfHist(const int *piHist, int iHistLen, int iThLowSkipNum);
// The same counting from iBeginId up to iEndId (clamped); iBeginId when none.
int IP_GetLowBeginPosOfHistWin(const int *piHist, int iHistLen, int iBeginId, int iEndId, int iThLowSkipNum);
// Highest index whose cumulative count from the top exceeds the threshold;
// iHistLen - 1 when none.
int IP_GetHighEndPosOfHist(const int *piHist, int iHistLen, int iThHighSkipNum);

// Value of rank k (0-based, k < n) among n 16-bit values: built bit by bit
// from the top, keeping each bit when fewer than k + 1 values lie below the
// candidate (16 counting passes, no data movement). The same value a
// selection or a full sort puts at position k. The buffer must hold
// n + IP_RANK_PAD values: up to 32 values are counted as a fixed block of
// 32, the compiler's vector loop, with the spare entries set to 65535 (never
// below a candidate); a is otherwise left as it was.
constexpr int IP_RANK_PAD = 32;
inline uint16_t IP_FindRankValue16U(uint16_t *a, int n, int k)
{
    unsigned r = 0;
    if (n <= 32) {
        for (int j = n; j < 32; ++j) a[j] = 65535;
        for (int b = 15; b >= 0; --b) {
            const uint16_t t = static_cast<uint16_t>(r | (1u << b));
            int iBelow = 0;
            for (int j = 0; j < 32; ++j) iBelow += a[j] < t;
            if (iBelow <= k) r = t;
        }
        return static_cast<uint16_t>(r);
    }
    for (int b = 15; b >= 0; --b) {
        const unsigned t = r | (1u << b);
        int iBelow = 0;
        for (int j = 0; j < n; ++j) iBelow += a[j] < t;
        if (iBelow <= k) r = t;
    }
    return static_cast<uint16_t>(r);
}

// Selection-sorts positions 0 ... n/2 so that a[n/2] is the element of rank n/2.
template <typename T>
inline void IP_BubbleSort_FindMin_Half(T *a, int n)
{
    const int iHalf = n >> 1;
    for (int i = 0; i <= iHalf && i < n; ++i) {
        int iMin = i;
        for (int j = i + 1; j < n; ++j) {
            if (a[j] < a[iMin]) iMin = j;
        }
        if (iMin != i) {
            const T t = a[i];
            a[i] = a[iMin];
            a[iMin] = t;
        }
    }
}

// Compare-exchange: a gets the smaller value, b the larger.
template <typename T>
inline void IP_SortPair(T &a, T &b)
{
    const T lo = a < b ? a : b;
    const T hi = a < b ? b : a;
    a = lo;
    b = hi;
}

// Fixed sorting network (odd-even transposition) of N values; afterwards
// a[N/2] is the element of rank N/2 (the whole array is sorted).
template <int N, typename T>
inline void IP_FindMedianN(T *a)
{
    for (int r = 0; r < N; ++r) {
        for (int i = r & 1; i + 1 < N; i += 2) IP_SortPair(a[i], a[i + 1]);
    }
}
template <typename T>
inline void IP_FindMedian2(T *a)
{
    IP_FindMedianN<2>(a);
}
template <typename T>
inline void IP_FindMedian3(T *a)
{
    IP_FindMedianN<3>(a);
}
template <typename T>
inline void IP_FindMedian4(T *a)
{
    IP_FindMedianN<4>(a);
}
template <typename T>
inline void IP_FindMedian5(T *a)
{
    IP_FindMedianN<5>(a);
}
template <typename T>
inline void IP_FindMedian6(T *a)
{
    IP_FindMedianN<6>(a);
}
template <typename T>
inline void IP_FindMedian7(T *a)
{
    IP_FindMedianN<7>(a);
}
template <typename T>
inline void IP_FindMedian8(T *a)
{
    IP_FindMedianN<8>(a);
}
template <typename T>
inline void IP_FindMedian9(T *a)
{
    IP_FindMedianN<9>(a);
}
template <typename T>
inline void IP_FindMedian10(T *a)
{
    IP_FindMedianN<10>(a);
}

// Element of rank n >> 1 of n values (the values are reordered): the fixed
// networks for 2 to 10 values, the half selection sort above. n >= 1.
template <typename T>
inline T IP_FindMedianOfN(T *a, int n)
{
    switch (n) {
    case 1: break;
    case 2: IP_FindMedian2(a); break;
    case 3: IP_FindMedian3(a); break;
    case 4: IP_FindMedian4(a); break;
    case 5: IP_FindMedian5(a); break;
    case 6: IP_FindMedian6(a); break;
    case 7: IP_FindMedian7(a); break;
    case 8: IP_FindMedian8(a); break;
    case 9: IP_FindMedian9(a); break;
    case 10: IP_FindMedian10(a); break;
    default: IP_BubbleSort_FindMin_Half(a, n); break;
    }
    return a[n >> 1];
}

// Bubbles maxima to the end: all passes, or with ucIsMidStop 1 only n/2 + 1
// passes, so that the last n/2 + 1 positions hold the largest values in
// ascending order.
void IP_BubbleSort_FindMax_FLOAT(float *a, int n, uint8_t ucIsMidStop);
// Column order W/2, W/2 - 1, ..., 0, W/2 + 1, ..., W - 1.
void IP_ReorderColCoors_Center2End(uint16_t *pusXCoorSort, int iWidth);
// Line through two points; dx below 1e-6 in magnitude is increased by 1e-6.
void IP_SolveLinearEquation_32F(float *pfK, float *pfB, float fX1, float fY1, float fX2, float fY2);
void IP_SetImageValue_UC(uint8_t *pucImage, int iLen, uint8_t ucValue);
// table[i] = truncate(iYIntZoom * (i / iXIntZoom)^(1 / fGamma) + 0.5).
void IP_CalcGammaLUT16US(uint32_t *puiWeightTable, int iTableLen, int iXIntZoom, int iYIntZoom, float fGamma);

typedef enum { DATE_TYPE_NONE = 0, DATE_TYPE_YYYYMMDD = 1, DATE_TYPE_YYMMDD = 2 } DATE_TYPE;
typedef enum { TIME_TYPE_NONE = 0, TIME_TYPE_HHMMSS = 1 } TIME_TYPE;
// Build date and/or time as digits ("YYMMDD", "YYYYMMDD_HHMMSS", "HHMMSS").
// pcCompileTimeOut needs 16 bytes.
void GLB_GetCompileTime(char *pcCompileTimeOut, DATE_TYPE eDateType, TIME_TYPE eTimeType);
// The same from given date ("Mmm dd yyyy") and time ("hh:mm:ss") texts.
void GLB_FormatCompileTime(char *pcCompileTimeOut, const char *pcDate, const char *pcTime, DATE_TYPE eDateType,
                           TIME_TYPE eTimeType);

}  // namespace NAMESPACE_COMMON

#endif  // ORYN_COMMON_IMAGE_PROCESS_H
