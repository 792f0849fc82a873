/*
 * Free functions on raw buffers: edge-repeating border expansion, means and deviations over a
 * clipped rectangle, histograms and their cut positions, a partial bubble sort, a centre-out
 * column order, a two-point line, a gamma table and build-time text. None keeps state between
 * calls. Each rectangle routine first passes the rectangle through ClipRect and then walks rows
 * sYT..sYB and columns sXL..sXR inclusively.
 */
#include "Common/image_process.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "Common/image_filter.h"

namespace NAMESPACE_COMMON {

namespace {

template <typename T>
void ExpandIn2Out(const T *pIn, int iInW, int iInH, T *pOut, int iOutW, int iOutH)
{
    if (pIn == nullptr || pOut == nullptr || iInW < 1 || iInH < 1) return;
    if (iOutW < iInW || iOutH < iInH) return;
    // Rounding the half margin puts the extra pixel on the left or top. For example, input 5 and
    // output 8 give iLeft 2 and iRight 1.
    const int iLeft = static_cast<int>((iOutW - iInW) * 0.5 + 0.5);
    const int iTop = static_cast<int>((iOutH - iInH) * 0.5 + 0.5);
    const int iRight = iOutW - iInW - iLeft;
    for (int y = 0; y < iInH; ++y) {
        const T *pSrc = pIn + static_cast<size_t>(y) * iInW;
        T *pDst = pOut + static_cast<size_t>(y + iTop) * iOutW;
        for (int x = 0; x < iLeft; ++x) pDst[x] = pSrc[0];
        std::memcpy(pDst + iLeft, pSrc, sizeof(T) * static_cast<size_t>(iInW));
        for (int x = 0; x < iRight; ++x) pDst[iLeft + iInW + x] = pSrc[iInW - 1];
    }
    // The top and bottom margins copy whole output rows, so they can only be filled after the
    // middle rows, edges included, have been written.
    const T *pFirst = pOut + static_cast<size_t>(iTop) * iOutW;
    for (int y = 0; y < iTop; ++y) std::memcpy(pOut + static_cast<size_t>(y) * iOutW, pFirst, sizeof(T) * iOutW);
    const T *pLast = pOut + static_cast<size_t>(iTop + iInH - 1) * iOutW;
    for (int y = iTop + iInH; y < iOutH; ++y) {
        std::memcpy(pOut + static_cast<size_t>(y) * iOutW, pLast, sizeof(T) * iOutW);
    }
}

// Whole image unless the rectangle is a valid sub-rectangle.
RECT16S ClipRect(int iWidth, int iHeight, RECT16S rs) { return IF_NormalizeRect(rs, iWidth, iHeight); }

}  // namespace

void IP_ExpandImageIn2Out(const uint16_t *pusIn, int iInWidth, int iInHeight, uint16_t *pusOut, int iOutWidth,
                          int iOutHeight)
{
    ExpandIn2Out(pusIn, iInWidth, iInHeight, pusOut, iOutWidth, iOutHeight);
}
void IP_ExpandImageIn2Out(const int32_t *piIn, int iInWidth, int iInHeight, int32_t *piOut, int iOutWidth,
                          int iOutHeight)
{
    ExpandIn2Out(piIn, iInWidth, iInHeight, piOut, iOutWidth, iOutHeight);
}
void IP_ExpandImageIn2Out(const FLAG_PIXEL *pstIn, int iInWidth, int iInHeight, FLAG_PIXEL *pstOut, int iOutWidth,
                          int iOutHeight)
{
    ExpandIn2Out(pstIn, iInWidth, iInHeight, pstOut, iOutWidth, iOutHeight);
}

float IP_CalcMeanOfImage(const uint16_t *pusImage, int iLen)
{
    if (pusImage == nullptr || iLen < 1) return 0.0f;
    double dSum = 0.0;
    for (int i = 0; i < iLen; ++i) dSum += pusImage[i];
    return static_cast<float>(dSum / iLen);
}

float IP_CalcMeanOfImageROI(const uint16_t *pusImage, int iWidth, int iHeight, RECT16S rsROIRect)
{
    if (pusImage == nullptr || iWidth < 1 || iHeight < 1) return 0.0f;
    const RECT16S rs = ClipRect(iWidth, iHeight, rsROIRect);
    double dSum = 0.0;
    int iCnt = 0;
    for (int y = rs.sYT; y <= rs.sYB; ++y) {
        for (int x = rs.sXL; x <= rs.sXR; ++x) dSum += pusImage[static_cast<size_t>(y) * iWidth + x];
        // Each row adds its width at once, so iCnt ends as the rectangle's pixel count.
        iCnt += rs.sXR - rs.sXL + 1;
    }
    return iCnt > 0 ? static_cast<float>(dSum / iCnt) : 0.0f;
}

namespace {
// Sum and sum of squares of the unsaturated pixels of the rectangle.
void SelectedSums(const uint16_t *pusImage, const FLAG_PIXEL *pstFlag, int iWidth, int iHeight, RECT16S rsROIRect,
                  double *pdSum, double *pdSq, int *piCnt)
{
    *pdSum = 0.0;
    *pdSq = 0.0;
    *piCnt = 0;
    // The outputs are zeroed before this check, so callers see a zero count on bad input and not
    // uninitialised values.
    if (pusImage == nullptr || pstFlag == nullptr || iWidth < 1 || iHeight < 1) return;
    const RECT16S rs = ClipRect(iWidth, iHeight, rsROIRect);
    for (int y = rs.sYT; y <= rs.sYB; ++y) {
        for (int x = rs.sXL; x <= rs.sXR; ++x) {
            const size_t i = static_cast<size_t>(y) * iWidth + x;
            // Saturated pixels are left out of both sums and the count.
            if (pstFlag[i].ucFlagValue & FLAG_BIT_SATURATION) continue;
            const double v = pusImage[i];
            *pdSum += v;
            *pdSq += v * v;
            ++*piCnt;
        }
    }
}
}  // namespace

float IP_CalcMeanOfImageROI_Select(const uint16_t *pusImage, const FLAG_PIXEL *pstFlag, int iWidth, int iHeight,
                                   RECT16S rsROIRect)
{
    double dSum, dSq;
    int iCnt;
    SelectedSums(pusImage, pstFlag, iWidth, iHeight, rsROIRect, &dSum, &dSq, &iCnt);
    // An empty selection divides a zero sum by 1, giving 0.
    return static_cast<float>(dSum / (iCnt < 1 ? 1 : iCnt));
}

float IP_CalcStdOfImageROI_Select(const uint16_t *pusImage, const FLAG_PIXEL *pstFlag, int iWidth, int iHeight,
                                  RECT16S rsROIRect)
{
    double dSum, dSq;
    int iCnt;
    SelectedSums(pusImage, pstFlag, iWidth, iHeight, rsROIRect, &dSum, &dSq, &iCnt);
    const double n = iCnt < 1 ? 1 : iCnt;
    const double dMean = dSum / n;
    // The variance is E[v²] − mean². Rounding can push it slightly below zero, which is why it is
    // clamped before the square root.
    const double dVar = dSq / n - dMean * dMean;
    return static_cast<float>(dVar > 0.0 ? std::sqrt(dVar) : 0.0);
}

uint16_t IP_FindMaxOfImage(const uint16_t *pusImage, int iLen)
{
    uint16_t usMax = 0;
    if (pusImage == nullptr) return 0;
    for (int i = 0; i < iLen; ++i) usMax = pusImage[i] > usMax ? pusImage[i] : usMax;
    return usMax;
}

void IP_CalcHistogramOfImageROI(const uint16_t *pusImage, int iWidth, int iHeight, RECT16S rsROIRect, int *piHist,
                                int iHistLen, int iBinRightShift)
{
    if (pusImage == nullptr || piHist == nullptr || iHistLen < 1 || iWidth < 1 || iHeight < 1) return;
    // Shifts above 15 would empty every 16-bit value into bin 0.
    if (iBinRightShift < 0 || iBinRightShift > 15) return;
    // The histogram is cleared before counting, so it holds only this rectangle's values.
    std::memset(piHist, 0, sizeof(int) * static_cast<size_t>(iHistLen));
    const RECT16S rs = ClipRect(iWidth, iHeight, rsROIRect);
    for (int y = rs.sYT; y <= rs.sYB; ++y) {
        for (int x = rs.sXL; x <= rs.sXR; ++x) {
            // For example, shift 4 sends value 1000 to bin 62.
            const int iBin = pusImage[static_cast<size_t>(y) * iWidth + x] >> iBinRightShift;
            if (iBin < iHistLen) ++piHist[iBin];
        }
    }
}

int IP_GetLowBeginPosOfHist(const int *piHist, int iHistLen, int iThLowSkipNum)
{
    if (piHist == nullptr) return 0;
    // A 64-bit running sum keeps large bin totals from overflowing.
    long long llCum = 0;
    for (int i = 0; i < iHistLen; ++i) {
        llCum += piHist[i];
        // For example, bins {3, 2, 5} with a skip of 4 give cumulative counts 3 and then 5,
        // returning 1.
        if (llCum > iThLowSkipNum) return i;
    }
    return 0;
}

int IP_GetLowBeginPosOfHistWin(const int *piHist, int iHistLen, int iBeginId, int iEndId, int iThLowSkipNum)
{
    if (piHist == nullptr || iHistLen < 1) return iBeginId;
    iBeginId = iBeginId < 0 ? 0 : (iBeginId > iHistLen - 1 ? iHistLen - 1 : iBeginId);
    iEndId = iEndId < 0 ? 0 : (iEndId > iHistLen - 1 ? iHistLen - 1 : iEndId);
    long long llCum = 0;
    // When iBeginId exceeds iEndId after clamping, the loop does not run and iBeginId is returned.
    for (int i = iBeginId; i <= iEndId; ++i) {
        llCum += piHist[i];
        if (llCum > iThLowSkipNum) return i;
    }
    return iBeginId;
}

int IP_GetHighEndPosOfHist(const int *piHist, int iHistLen, int iThHighSkipNum)
{
    if (piHist == nullptr || iHistLen < 1) return iHistLen - 1;
    long long llCum = 0;
    for (int i = iHistLen - 1; i >= 0; --i) {
        llCum += piHist[i];
        if (llCum > iThHighSkipNum) return i;
    }
    return iHistLen - 1;
}

void IP_BubbleSort_FindMax_FLOAT(float *a, int n, uint8_t ucIsMidStop)
{
    if (a == nullptr || n < 2) return;
    // With n = 4, mid-stop runs 3 passes. Pass p leaves the largest of a[0..n-p-1] at n-p-1.
    const int iPasses = ucIsMidStop == 1 ? (n / 2 + 1 < n ? n / 2 + 1 : n) : n;
    for (int p = 0; p < iPasses; ++p) {
        for (int j = 0; j + 1 < n - p; ++j) {
            if (a[j] > a[j + 1]) {
                const float t = a[j];
                a[j] = a[j + 1];
                a[j + 1] = t;
            }
        }
    }
}

void IP_ReorderColCoors_Center2End(uint16_t *pusXCoorSort, int iWidth)
{
    if (pusXCoorSort == nullptr || iWidth < 1) return;
    int k = 0;
    // iWidth 5 gives 2, 1, 0, then 3, 4. The buffer takes exactly iWidth entries.
    for (int x = iWidth / 2; x >= 0; --x) pusXCoorSort[k++] = static_cast<uint16_t>(x);
    for (int x = iWidth / 2 + 1; x < iWidth; ++x) pusXCoorSort[k++] = static_cast<uint16_t>(x);
}

void IP_SolveLinearEquation_32F(float *pfK, float *pfB, float fX1, float fY1, float fX2, float fY2)
{
    if (pfK == nullptr || pfB == nullptr) return;
    float fDx = fX2 - fX1;
    // Any dx in (−1e-6, 1e-6) becomes positive after the nudge, so the division never sees zero.
    // Equal x values therefore give a very steep slope.
    if (std::fabs(fDx) < 1e-6f) fDx += 1e-6f;
    *pfK = (fY2 - fY1) / fDx;
    *pfB = fY1 - *pfK * fX1;
}

void IP_SetImageValue_UC(uint8_t *pucImage, int iLen, uint8_t ucValue)
{
    if (pucImage == nullptr || iLen < 1) return;
    std::memset(pucImage, ucValue, static_cast<size_t>(iLen));
}

void IP_CalcGammaLUT16US(uint32_t *puiWeightTable, int iTableLen, int iXIntZoom, int iYIntZoom, float fGamma)
{
    if (puiWeightTable == nullptr || iTableLen < 1 || iXIntZoom == 0 || std::fabs(fGamma) < 1e-6f) return;
    const double dExp = 1.0 / static_cast<double>(fGamma);
    for (int i = 0; i < iTableLen; ++i) {
        // For example, gamma 2, iXIntZoom 100, iYIntZoom 1000 and i = 25 give 1000 · 0.5 + 0.5,
        // stored as 500.
        const double v = iYIntZoom * std::pow(static_cast<double>(i) / iXIntZoom, dExp) + 0.5;
        // Results are clamped to the uint32_t range before conversion.
        puiWeightTable[i] = v <= 0.0 ? 0u : (v >= 4294967295.0 ? 0xFFFFFFFFu : static_cast<uint32_t>(v));
    }
}

void GLB_FormatCompileTime(char *pcCompileTimeOut, const char *pcDate, const char *pcTime, DATE_TYPE eDateType,
                           TIME_TYPE eTimeType)
{
    if (pcCompileTimeOut == nullptr) return;
    pcCompileTimeOut[0] = '\0';
    // The fixed character positions read below reach index 10 of the date and index 7 of the time,
    // so shorter texts are rejected and leave an empty string.
    if (pcDate == nullptr || pcTime == nullptr || std::strlen(pcDate) < 11 || std::strlen(pcTime) < 8) return;
    static const char kMonths[] = "JanFebMarAprMayJunJulAugSepOctNovDec";
    int iMonth = 1;
    for (int i = 0; i < 12; ++i) {
        // An unrecognised month name leaves month 1.
        if (std::strncmp(pcDate, kMonths + 3 * i, 3) == 0) iMonth = i + 1;
    }
    char cYear[5], cMonth[3], cDay[3], cH[3], cM[3], cS[3];
    if (eDateType == DATE_TYPE_YYMMDD) {
        std::snprintf(cYear, sizeof(cYear), "%c%c", pcDate[9], pcDate[10]);
    } else {
        std::snprintf(cYear, sizeof(cYear), "%c%c%c%c", pcDate[7], pcDate[8], pcDate[9], pcDate[10]);
    }
    cMonth[0] = static_cast<char>('0' + iMonth / 10);
    cMonth[1] = static_cast<char>('0' + iMonth % 10);
    cMonth[2] = '\0';
    // Single-digit days carry a leading space at position 4, which becomes '0'.
    std::snprintf(cDay, sizeof(cDay), "%c%c", pcDate[4] == ' ' ? '0' : pcDate[4], pcDate[5]);
    std::snprintf(cH, sizeof(cH), "%c%c", pcTime[0], pcTime[1]);
    std::snprintf(cM, sizeof(cM), "%c%c", pcTime[3], pcTime[4]);
    std::snprintf(cS, sizeof(cS), "%c%c", pcTime[6], pcTime[7]);
    const bool bDate = eDateType == DATE_TYPE_YYYYMMDD || eDateType == DATE_TYPE_YYMMDD;
    const bool bTime = eTimeType == TIME_TYPE_HHMMSS;
    if (bDate && bTime) {
        // The longest result, YYYYMMDD_HHMMSS, is 15 characters plus the terminator, which fits
        // the 16 bytes written. With neither date nor time selected, the output stays empty.
        std::snprintf(pcCompileTimeOut, 16, "%s%s%s_%s%s%s", cYear, cMonth, cDay, cH, cM, cS);
    } else if (bDate) {
        std::snprintf(pcCompileTimeOut, 16, "%s%s%s", cYear, cMonth, cDay);
    } else if (bTime) {
        std::snprintf(pcCompileTimeOut, 16, "%s%s%s", cH, cM, cS);
    }
}

void GLB_GetCompileTime(char *pcCompileTimeOut, DATE_TYPE eDateType, TIME_TYPE eTimeType)
{
    // __DATE__ and __TIME__ are fixed when this file is compiled.
    GLB_FormatCompileTime(pcCompileTimeOut, __DATE__, __TIME__, eDateType, eTimeType);
}

}  // namespace NAMESPACE_COMMON
