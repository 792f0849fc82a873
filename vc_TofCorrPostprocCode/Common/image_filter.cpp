/*
 * Filters 16-bit, 8-bit and 32-bit images inside a rectangle: medians, fly-point and
 * low-confidence repairs, mean filters, a guided range filter, a bilateral filter, and an
 * enhancement that blends an image with a low image through a remapped weight image. Most filters
 * first copy the image into a border-expanded buffer with IP_ExpandImageIn2Out. Window offsets
 * built for the expanded width then read every neighbour from an unchanged snapshot while results
 * are written in place. Rows are handed out in bands by IF_ForRowBands; inside a row, a vector
 * routine from an IF_Pick function may do a leading run of columns and return the first column
 * left for the scalar loop. The range and bilateral filters write low and weight images of the
 * kind IF_ImageEnhance takes.
 */
#include "Common/image_filter.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace NAMESPACE_COMMON {

// A rectangle lying wholly in the image is kept as given unless all four sides are 0; any other
// rectangle, and the all-zero one, becomes the whole image, e.g. {0, 0, 0, 0} on 640 x 480 gives
// {0, 0, 639, 479}.
RECT16S IF_NormalizeRect(RECT16S rs, int iWidth, int iHeight)
{
    const bool bInside = rs.sXL >= 0 && rs.sXL < iWidth && rs.sXR >= 0 && rs.sXR < iWidth && rs.sYT >= 0 &&
                         rs.sYT < iHeight && rs.sYB >= 0 && rs.sYB < iHeight;
    const bool bAllZero = rs.sXL == 0 && rs.sXR == 0 && rs.sYT == 0 && rs.sYB == 0;
    if (bInside && !bAllZero) return rs;
    RECT16S whole;
    whole.sXL = 0;
    whole.sYT = 0;
    whole.sXR = static_cast<int16_t>(iWidth - 1);
    whole.sYB = static_cast<int16_t>(iHeight - 1);
    return whole;
}

// Both sides are raised to at least 1. When W x H exceeds the limit, the height becomes limit / W,
// and while that is 0 the width shrinks. With a limit of 49, 9 x 9 becomes 9 x 5 and 100 x 3 ends
// at 49 x 1. A null pointer or a limit below 1 leaves the sizes untouched.
void IF_GetLimitedFilterWinSize(int *piFilterWinW, int *piFilterWinH, int iFilterWinSizeMax)
{
    if (piFilterWinW == nullptr || piFilterWinH == nullptr || iFilterWinSizeMax < 1) return;
    if (*piFilterWinW < 1) *piFilterWinW = 1;
    if (*piFilterWinH < 1) *piFilterWinH = 1;
    // The product is taken in 64 bits, so large requested sizes cannot overflow the test.
    if (static_cast<long long>(*piFilterWinW) * *piFilterWinH <= iFilterWinSizeMax) return;
    *piFilterWinH = iFilterWinSizeMax / *piFilterWinW;
    while (*piFilterWinH == 0 && *piFilterWinW > 1) {
        --*piFilterWinW;
        *piFilterWinH = iFilterWinSizeMax / *piFilterWinW;
    }
}

// Offsets of a W x H window in row-major order, each dy x iImgWidth + dx, so iImgWidth must be the
// width of the buffer they are applied to. Rows start at -H/2 and columns at -W/2, so an even
// window reaches one cell further up and left: W = 4 gives dx -2 to 1. A 3 x 3 window on width 10
// gives -11, -10, -9, -1, 0, 1, 9, 10, 11. Bad input leaves the length 0.
void IF_CalcCoorShiftInFilterWin(int *piCoorShift, int *piFilterLen, int iImgWidth, int iFilterWinW, int iFilterWinH)
{
    if (piFilterLen != nullptr) *piFilterLen = 0;
    if (piCoorShift == nullptr || piFilterLen == nullptr || iFilterWinW < 1 || iFilterWinH < 1) return;
    const int rW = iFilterWinW / 2, rH = iFilterWinH / 2;
    int n = 0;
    for (int i = -rH; i < -rH + iFilterWinH; ++i) {
        for (int j = -rW; j < -rW + iFilterWinW; ++j) piCoorShift[n++] = i * iImgWidth + j;
    }
    *piFilterLen = n;
}

// Same order as the full window with offset 0 left out, so a 3 x 3 window gives 8 entries.
void IF_CalcCoorShiftInFilterWin_SkipCenter(int *piCoorShift, int *piFilterLen, int iImgWidth, int iFilterWinW,
                                            int iFilterWinH)
{
    if (piFilterLen != nullptr) *piFilterLen = 0;
    if (piCoorShift == nullptr || piFilterLen == nullptr || iFilterWinW < 1 || iFilterWinH < 1) return;
    const int rW = iFilterWinW / 2, rH = iFilterWinH / 2;
    int n = 0;
    for (int i = -rH; i < -rH + iFilterWinH; ++i) {
        for (int j = -rW; j < -rW + iFilterWinW; ++j) {
            if (i != 0 || j != 0) piCoorShift[n++] = i * iImgWidth + j;
        }
    }
    *piFilterLen = n;
}

// Keeps the cells of the box -rW..rW by -rH..rH with (dx/rW)² + (dy/rH)² <= 1. A 3 x 3 window
// gives the centre and its four edge neighbours (5 cells), and 5 x 5 gives 13. The box is 2r + 1
// wide, so an even size spans one more column or row than requested. A radius of 0 on one side
// gives a straight line of W or H cells, and 1 x 1 gives no cells.
void IF_CalcCoorShiftInFilterWin_Ellipse(int *piCoorShift, int *piFilterLen, int iImgWidth, int iFilterWinW,
                                         int iFilterWinH)
{
    if (piFilterLen != nullptr) *piFilterLen = 0;
    if (piCoorShift == nullptr || piFilterLen == nullptr || iFilterWinW < 1 || iFilterWinH < 1) return;
    const int rW = iFilterWinW / 2, rH = iFilterWinH / 2;
    int n = 0;
    if (rW >= 1 && rH >= 1) {
        for (int i = -rH; i <= rH; ++i) {
            for (int j = -rW; j <= rW; ++j) {
                const double d = static_cast<double>(j) * j / (static_cast<double>(rW) * rW) +
                                 static_cast<double>(i) * i / (static_cast<double>(rH) * rH);
                if (d <= 1.0) piCoorShift[n++] = i * iImgWidth + j;
            }
        }
    } else if (rH == 0 && rW > 0) {
        for (int j = -rW; j < -rW + iFilterWinW; ++j) piCoorShift[n++] = j;
    } else if (rW == 0 && rH > 0) {
        for (int i = -rH; i < -rH + iFilterWinH; ++i) piCoorShift[n++] = i * iImgWidth;
    }
    *piFilterLen = n;
}

// Rectangle of a W x H window whose left and top edges lie a radius before the centre; it is not
// clipped.
void IF_GetNearRectByWinWH(int iCX, int iCY, int iRadiusW, int iRadiusH, int iNearWinW, int iNearWinH, RECT16S *prsOut)
{
    if (prsOut == nullptr) return;
    prsOut->sXL = static_cast<int16_t>(iCX - iRadiusW);
    prsOut->sYT = static_cast<int16_t>(iCY - iRadiusH);
    prsOut->sXR = static_cast<int16_t>(iCX - iRadiusW + iNearWinW - 1);
    prsOut->sYB = static_cast<int16_t>(iCY - iRadiusH + iNearWinH - 1);
}

// The same rectangle clipped side by side to the ROI, so it shrinks near the ROI edges, e.g.
// centre x 0 with radius 1 gives sXL -1 before clipping and 0 after.
void IF_GetNearRectInROIByWinWH_Cut(int iCX, int iCY, int iRadiusW, int iRadiusH, int iNearWinW, int iNearWinH,
                                    RECT16S rsROIRect, RECT16S *prsOut)
{
    if (prsOut == nullptr) return;
    IF_GetNearRectByWinWH(iCX, iCY, iRadiusW, iRadiusH, iNearWinW, iNearWinH, prsOut);
    if (prsOut->sXL < rsROIRect.sXL) prsOut->sXL = rsROIRect.sXL;
    if (prsOut->sYT < rsROIRect.sYT) prsOut->sYT = rsROIRect.sYT;
    if (prsOut->sXR > rsROIRect.sXR) prsOut->sXR = rsROIRect.sXR;
    if (prsOut->sYB > rsROIRect.sYB) prsOut->sYB = rsROIRect.sYB;
}

// Shrinks the rectangle by the radii on every side, giving the centres whose full window stays
// inside it, e.g. columns 0..9 with radius 2 become 2..7.
void IF_CalcFilterCenterRect16S(RECT16S rsRect, int iRadiusW, int iRadiusH, RECT16S *prsOut)
{
    if (prsOut == nullptr) return;
    prsOut->sXL = static_cast<int16_t>(rsRect.sXL + iRadiusW);
    prsOut->sYT = static_cast<int16_t>(rsRect.sYT + iRadiusH);
    prsOut->sXR = static_cast<int16_t>(rsRect.sXR - iRadiusW);
    prsOut->sYB = static_cast<int16_t>(rsRect.sYB - iRadiusH);
}

// Splits the frame of width rW and height rH around the centre rectangle. The top and bottom bands
// span the full width, and the left and right bands take only the rows between them, so no pixel
// appears twice. Radii below 1 count as 1.
void IF_CalcFilterFourBorderRects16S(RECT16S rsRect, int iRadiusW, int iRadiusH, RECT16S prsOut[4])
{
    if (prsOut == nullptr) return;
    const int rW = iRadiusW < 1 ? 1 : iRadiusW;
    const int rH = iRadiusH < 1 ? 1 : iRadiusH;
    // top, bottom (full width), left, right (between them)
    prsOut[0] = {rsRect.sXL, rsRect.sYT, rsRect.sXR, static_cast<int16_t>(rsRect.sYT + rH - 1)};
    prsOut[1] = {rsRect.sXL, static_cast<int16_t>(rsRect.sYB - rH + 1), rsRect.sXR, rsRect.sYB};
    prsOut[2] = {rsRect.sXL, static_cast<int16_t>(rsRect.sYT + rH), static_cast<int16_t>(rsRect.sXL + rW - 1),
                 static_cast<int16_t>(rsRect.sYB - rH)};
    prsOut[3] = {static_cast<int16_t>(rsRect.sXR - rW + 1), static_cast<int16_t>(rsRect.sYT + rH), rsRect.sXR,
                 static_cast<int16_t>(rsRect.sYB - rH)};
}

void IF_GetArrayNearWin_Full(int iCX, int iLen, int iWinRadius, int iWinWidth, int *piWinLeft, int *piWinRight)
{
    if (piWinLeft == nullptr || piWinRight == nullptr) return;
    int iLeft = iCX - iWinRadius;
    int iRight = iLeft + iWinWidth - 1;
    if (iLeft < 0) {
        iLeft = 0;
        iRight = (iWinWidth < iLen ? iWinWidth : iLen) - 1;
    } else if (iRight >= iLen) {
        iLeft = iLen - iWinWidth > 0 ? iLen - iWinWidth : 0;
        iRight = iLen - 1;
    }
    *piWinLeft = iLeft;
    *piWinRight = iRight;
}

// ---------------------------------------------------------------- medians

namespace {

// Sizes are inclusive: sXL equal to sXR is one column.
inline int RectW(const RECT16S &rs) { return rs.sXR - rs.sXL + 1; }
inline int RectH(const RECT16S &rs) { return rs.sYB - rs.sYT + 1; }

// Median of every rectangle pixel over the elliptical window, read from an
// expanded snapshot of the image. iThSelected < 0: always replace.
bool MedianCore(uint16_t *pusImage, const IF_MEDIAN_WORKBUF &wb, int iWidth, int iHeight, RECT16S rsROIRect,
                int iFilterWinW, int iFilterWinH, int iThSelected)
{
    // Any failed check returns false with the image untouched.
    if (pusImage == nullptr || iWidth < 1 || iHeight < 1) return false;
    if (wb.pusExpandImg == nullptr || wb.piCoorShift == nullptr || wb.pusNearData == nullptr) return false;
    IF_GetLimitedFilterWinSize(&iFilterWinW, &iFilterWinH, IF_MAX_FILTER_WIN_SIZE);
    const RECT16S rs = IF_NormalizeRect(rsROIRect, iWidth, iHeight);
    // After normalising, the rectangle must be at least as large as the limited window.
    if (RectW(rs) < iFilterWinW || RectH(rs) < iFilterWinH) return false;
    const int rW = iFilterWinW / 2, rH = iFilterWinH / 2;
    const int iEW = iWidth + 2 * rW, iEH = iHeight + 2 * rH;
    // The work-set capacities are checked against the expanded image, the offset box and the
    // ellipse cell count before anything is written.
    if (static_cast<size_t>(iEW) * iEH > wb.uiExpandImgCap) return false;
    if ((2 * rW + 1) * (2 * rH + 1) > wb.iCoorShiftCap) return false;
    int n = 0;
    IF_CalcCoorShiftInFilterWin_Ellipse(wb.piCoorShift, &n, iEW, iFilterWinW, iFilterWinH);
    // A window of one cell or none is refused, since its median would be the pixel itself.
    if (n <= 1 || static_cast<size_t>(n) > wb.uiNearDataCap) return false;
    // With the snapshot, every median reads unfiltered neighbours although results go back into
    // the same image.
    IP_ExpandImageIn2Out(pusImage, iWidth, iHeight, wb.pusExpandImg, iEW, iEH);
    IF_ForRowBands(rs.sYT, rs.sYB, [&](int iBandY0, int iBandY1) {
        uint16_t pusNear[IF_MAX_FILTER_WIN_SIZE];
        for (int y = iBandY0; y <= iBandY1; ++y) {
            // pusE points at expanded (rW, y + rH), so pusE[x] is the original pixel (x, y) and
            // pusE[x + shift] is its neighbour.
            const uint16_t *pusE = wb.pusExpandImg + static_cast<size_t>(y + rH) * iEW + rW;
            uint16_t *pusRow = pusImage + static_cast<size_t>(y) * iWidth;
            // The vector routine filters a leading run of the row and returns the first column it
            // left; the scalar loop below finishes from there.
            int x = IF_MedianRow_Vector(pusE, wb.piCoorShift, n, rs.sXL, rs.sXR, pusRow, iThSelected);
            for (; x <= rs.sXR; ++x) {
                for (int k = 0; k < n; ++k) pusNear[k] = pusE[x + wb.piCoorShift[k]];
                const uint16_t usMed = IP_FindMedianOfN(pusNear, n);
                // With a threshold, the median is taken only when it lies within iThSelected of
                // the original; threshold 50 lets 1000 become 1040 but not 1100.
                if (iThSelected < 0 || std::abs(static_cast<int>(usMed) - pusE[x]) <= iThSelected) pusRow[x] = usMed;
            }
        }
    });
    return true;
}

}  // namespace

// pGlbDynBufffer is read as an IF_MEDIAN_WORKBUF; every pixel in the rectangle is replaced by its
// median.
void IF_ImageMedianFilter_PP(uint16_t *pusImage, void *pGlbDynBufffer, int iWidth, int iHeight, RECT16S rsROIRect,
                             int iFilterWinW, int iFilterWinH)
{
    if (pGlbDynBufffer == nullptr) return;
    MedianCore(pusImage, *static_cast<IF_MEDIAN_WORKBUF *>(pGlbDynBufffer), iWidth, iHeight, rsROIRect, iFilterWinW,
               iFilterWinH, -1);
}

// Same median, with work buffers allocated per call and sized for the limited window. These are (W
// + 2rW) x (H + 2rH) pixels plus (2rW + 1)(2rH + 1) offsets and samples, the sizes MedianCore
// checks.
void IF_ImageMedianFilter(uint16_t *pusImage, int iWidth, int iHeight, RECT16S rsROIRect, int iFilterWinW,
                          int iFilterWinH)
{
    if (pusImage == nullptr || iWidth < 1 || iHeight < 1) return;
    IF_GetLimitedFilterWinSize(&iFilterWinW, &iFilterWinH, IF_MAX_FILTER_WIN_SIZE);
    const int rW = iFilterWinW / 2, rH = iFilterWinH / 2;
    const int iCells = (2 * rW + 1) * (2 * rH + 1);
    std::vector<uint16_t> expand(static_cast<size_t>(iWidth + 2 * rW) * (iHeight + 2 * rH));
    std::vector<int> shift(static_cast<size_t>(iCells));
    std::vector<uint16_t> nearData(static_cast<size_t>(iCells));
    IF_MEDIAN_WORKBUF wb{expand.data(), expand.size(), shift.data(), iCells, nearData.data(), nearData.size()};
    MedianCore(pusImage, wb, iWidth, iHeight, rsROIRect, iFilterWinW, iFilterWinH, -1);
}

// The median is applied only where it lies within iThSelected of the pixel. A negative threshold
// does nothing here, rather than selecting MedianCore's always-replace mode.
void IF_ImageMedianFilter_SelectedNear(uint16_t *pusImage, FLAG_PIXEL *pucFlag, void *pGlbDynBufffer, int iWidth,
                                       int iHeight, RECT16S rsROIRect, int iFilterWinW, int iFilterWinH,
                                       int iThSelected)
{
    (void)pucFlag;  // accepted for the callers; it does not change the result
    if (pGlbDynBufffer == nullptr || iThSelected < 0) return;
    MedianCore(pusImage, *static_cast<IF_MEDIAN_WORKBUF *>(pGlbDynBufffer), iWidth, iHeight, rsROIRect, iFilterWinW,
               iFilterWinH, iThSelected);
}

// Median of the five-cell cross (up, left, centre, right, down), not of all nine cells, read from
// a copy with a one-pixel border. piExpandImg must hold (W + 2) x (H + 2) values, and rectangles
// under 3 x 3 are left as they are.
void IF_ImageMedianFilter_INT3X3_Reference(int32_t *piImage, int32_t *piExpandImg, int iWidth, int iHeight,
                                           RECT16S rsROIRect)
{
    if (piImage == nullptr || piExpandImg == nullptr || iWidth < 1 || iHeight < 1) return;
    const RECT16S rs = IF_NormalizeRect(rsROIRect, iWidth, iHeight);
    if (RectW(rs) < 3 || RectH(rs) < 3) return;
    const int iEW = iWidth + 2;
    IP_ExpandImageIn2Out(piImage, iWidth, iHeight, piExpandImg, iEW, iHeight + 2);
    for (int y = rs.sYT; y <= rs.sYB; ++y) {
        const int32_t *piE = piExpandImg + static_cast<size_t>(y + 1) * iEW + 1;
        int32_t *piRow = piImage + static_cast<size_t>(y) * iWidth;
        for (int x = rs.sXL; x <= rs.sXR; ++x) {
            // IP_FindMedian5 reorders the five values, and a[2] is taken as their median.
            int32_t a[5] = {piE[x - iEW], piE[x - 1], piE[x], piE[x + 1], piE[x + iEW]};
            IP_FindMedian5(a);
            piRow[x] = a[2];
        }
    }
}

// Banded form of the reference cross median; a vector routine takes a leading run of each row.
void IF_ImageMedianFilter_INT3X3(int32_t *piImage, int32_t *piExpandImg, int iWidth, int iHeight, RECT16S rsROIRect)
{
    if (piImage == nullptr || piExpandImg == nullptr || iWidth < 1 || iHeight < 1) return;
    const RECT16S rs = IF_NormalizeRect(rsROIRect, iWidth, iHeight);
    if (RectW(rs) < 3 || RectH(rs) < 3) return;
    const int iEW = iWidth + 2;
    IP_ExpandImageIn2Out(piImage, iWidth, iHeight, piExpandImg, iEW, iHeight + 2);
    const IF_MEDIAN5_ROW_FN pfnRow = IF_PickMedian5CrossRow();
    IF_ForRowBands(rs.sYT, rs.sYB, [&](int iBandY0, int iBandY1) {
        for (int y = iBandY0; y <= iBandY1; ++y) {
            const int32_t *piE = piExpandImg + static_cast<size_t>(y + 1) * iEW + 1;
            int32_t *piRow = piImage + static_cast<size_t>(y) * iWidth;
            for (int x = pfnRow(piE, iEW, piRow, rs.sXL, rs.sXR); x <= rs.sXR; ++x) {
                int32_t a[5] = {piE[x - iEW], piE[x - 1], piE[x], piE[x + 1], piE[x + iEW]};
                IP_FindMedian5(a);
                piRow[x] = a[2];
            }
        }
    });
}

// Overload that allocates the (W + 2) x (H + 2) border buffer itself.
void IF_ImageMedianFilter_INT3X3(int32_t *piImage, int iWidth, int iHeight, RECT16S rsROIRect)
{
    if (piImage == nullptr || iWidth < 1 || iHeight < 1) return;
    std::vector<int32_t> expand(static_cast<size_t>(iWidth + 2) * (iHeight + 2));
    IF_ImageMedianFilter_INT3X3(piImage, expand.data(), iWidth, iHeight, rsROIRect);
}

// ----------------------------------------------------------- max repairs

namespace {

// Common set-up of the two repairs: limited square window of the radii, image
// and flags expanded by the radii, offsets without the centre.
bool RepairSetup(uint16_t *pusImage, uint16_t *pusExpandImg, FLAG_PIXEL *pstFlag, FLAG_PIXEL *pstExpandFlag,
                 int *piShift, int iWidth, int iHeight, RECT16S rsROIRect, int iRadiusW, int iRadiusH, RECT16S *prs,
                 int *piRW, int *piRH, int *piEW, int *piLen)
{
    // Shared by the fly-point and low-confidence repairs; on a false return the caller leaves
    // image and flags as they are.
    if (pusImage == nullptr || pusExpandImg == nullptr || pstFlag == nullptr || pstExpandFlag == nullptr ||
        piShift == nullptr)
        return false;
    if (iWidth < 1 || iHeight < 1 || iRadiusW <= 0 || iRadiusH <= 0) return false;
    // Radii must lie in 1..IF_MAX_EXPAND_RADIUS.
    if (iRadiusW > IF_MAX_EXPAND_RADIUS || iRadiusH > IF_MAX_EXPAND_RADIUS) return false;
    int iWinW = 2 * iRadiusW + 1, iWinH = 2 * iRadiusH + 1;
    const RECT16S rs = IF_NormalizeRect(rsROIRect, iWidth, iHeight);
    // The size test uses the requested 2r + 1 window, before IF_GetLimitedFilterWinSize can shrink
    // it.
    if (RectW(rs) < iWinW || RectH(rs) < iWinH) return false;
    IF_GetLimitedFilterWinSize(&iWinW, &iWinH, IF_MAX_FILTER_WIN_SIZE);
    const int rW = iWinW / 2, rH = iWinH / 2;
    // Border widths and offsets come from the limited radii, so piShift needs (2rW + 1)(2rH + 1) -
    // 1 entries for them.
    const int iEW = iWidth + 2 * rW, iEH = iHeight + 2 * rH;
    IF_CalcCoorShiftInFilterWin_SkipCenter(piShift, piLen, iEW, 2 * rW + 1, 2 * rH + 1);
    IP_ExpandImageIn2Out(pusImage, iWidth, iHeight, pusExpandImg, iEW, iEH);
    // The flags get the same border, so a neighbour's flag sits at the same offset as its value.
    IP_ExpandImageIn2Out(pstFlag, iWidth, iHeight, pstExpandFlag, iEW, iEH);
    *prs = rs;
    *piRW = rW;
    *piRH = rH;
    *piEW = iEW;
    return true;
}

}  // namespace

namespace {

// One pixel of the fly-point repair (flag already known to carry the
// fusion-expand bit): nearer of the valid neighbours' extremes, or the
// fly-pixel flag when none is valid.
inline void RepairFlyPixel(uint16_t *pusPix, FLAG_PIXEL *pstPix, const uint16_t *pusE, const FLAG_PIXEL *pstE,
                           const int *piShift, int n)
{
    // Neighbours carrying any of these three flags give no value.
    constexpr uint8_t ucSkip = FLAG_BIT_CORR_NEGATIVE | FLAG_BIT_FUSION_EXPAND | FLAG_BIT_FLY_PIXEL;
    // The start values lie outside the 16-bit range, so iMax < 0 afterwards means no neighbour was
    // usable.
    int iMin = 65536, iMax = -1;
    for (int k = 0; k < n; ++k) {
        if (pstE[piShift[k]].ucFlagValue & ucSkip) continue;
        const int v = pusE[piShift[k]];
        iMin = v < iMin ? v : iMin;
        iMax = v > iMax ? v : iMax;
    }
    // With no usable neighbour, the pixel keeps its value and is marked fly.
    if (iMax < 0) {
        pstPix->ucFlagValue |= FLAG_BIT_FLY_PIXEL;
        return;
    }
    // The pixel moves to whichever extreme lies nearer, and a tie goes to the minimum: value 1000
    // with usable neighbours 900..1200 becomes 900, 100 away against 200.
    const int d = *pusPix;
    *pusPix = static_cast<uint16_t>(std::abs(d - iMax) < std::abs(d - iMin) ? iMax : iMin);
}

}  // namespace

// Plain loop over every rectangle pixel carrying FLAG_BIT_FUSION_EXPAND, with the rule of
// RepairFlyPixel. Values and flags are read from the expanded copies made in RepairSetup, so
// repairs and new fly flags of this pass do not feed into later pixels.
void IF_ImageMaxFilter16US_RepairFlyPoint_Reference(uint16_t *pusImage, uint16_t *pusExpandImg, FLAG_PIXEL *pstFlag,
                                                    FLAG_PIXEL *pstExpandFlag, int *piFilterWinNearCoorShift,
                                                    int iWidth, int iHeight, RECT16S rsROIRect, int iFilterRadiusW,
                                                    int iFilterRadiusH)
{
    RECT16S rs;
    int rW, rH, iEW, n = 0;
    if (!RepairSetup(pusImage, pusExpandImg, pstFlag, pstExpandFlag, piFilterWinNearCoorShift, iWidth, iHeight,
                     rsROIRect, iFilterRadiusW, iFilterRadiusH, &rs, &rW, &rH, &iEW, &n))
        return;
    const uint8_t ucSkip = FLAG_BIT_CORR_NEGATIVE | FLAG_BIT_FUSION_EXPAND | FLAG_BIT_FLY_PIXEL;
    for (int y = rs.sYT; y <= rs.sYB; ++y) {
        const size_t uiE = static_cast<size_t>(y + rH) * iEW + rW;
        for (int x = rs.sXL; x <= rs.sXR; ++x) {
            const size_t i = static_cast<size_t>(y) * iWidth + x;
            if (!(pstFlag[i].ucFlagValue & FLAG_BIT_FUSION_EXPAND)) continue;
            int iMin = 65536, iMax = -1;
            for (int k = 0; k < n; ++k) {
                const size_t e = uiE + x + piFilterWinNearCoorShift[k];
                if (pstExpandFlag[e].ucFlagValue & ucSkip) continue;
                const int v = pusExpandImg[e];
                iMin = v < iMin ? v : iMin;
                iMax = v > iMax ? v : iMax;
            }
            if (iMax < 0) {
                pstFlag[i].ucFlagValue |= FLAG_BIT_FLY_PIXEL;
                continue;
            }
            const int d = pusImage[i];
            pusImage[i] = static_cast<uint16_t>(std::abs(d - iMax) < std::abs(d - iMin) ? iMax : iMin);
        }
    }
}

// Same result as the reference version, split into row bands, with runs of flags skipped a word at
// a time.
void IF_ImageMaxFilter16US_RepairFlyPoint(uint16_t *pusImage, uint16_t *pusExpandImg, FLAG_PIXEL *pstFlag,
                                          FLAG_PIXEL *pstExpandFlag, int *piFilterWinNearCoorShift, int iWidth,
                                          int iHeight, RECT16S rsROIRect, int iFilterRadiusW, int iFilterRadiusH)
{
    RECT16S rs;
    int rW, rH, iEW, n = 0;
    if (!RepairSetup(pusImage, pusExpandImg, pstFlag, pstExpandFlag, piFilterWinNearCoorShift, iWidth, iHeight,
                     rsROIRect, iFilterRadiusW, iFilterRadiusH, &rs, &rW, &rH, &iEW, &n))
        return;
    // Few pixels carry the fusion-expand bit: runs of eight flags without it
    // are passed over with one word test.
    constexpr uint64_t kExpand8 = 0x0101010101010101ull * FLAG_BIT_FUSION_EXPAND;
    // Eight FLAG_PIXELs are read as one 64-bit word, which needs one byte per flag.
    static_assert(sizeof(FLAG_PIXEL) == 1, "flags are one byte each");
    const int *const piShift = piFilterWinNearCoorShift;
    IF_ForRowBands(rs.sYT, rs.sYB, [&](int iBandY0, int iBandY1) {
        const int x1 = rs.sXR;
        for (int y = iBandY0; y <= iBandY1; ++y) {
            const size_t uiE = static_cast<size_t>(y + rH) * iEW + rW;
            uint16_t *const pusRow = pusImage + static_cast<size_t>(y) * iWidth;
            FLAG_PIXEL *const pstRow = pstFlag + static_cast<size_t>(y) * iWidth;
            const uint16_t *const pusE = pusExpandImg + uiE;
            const FLAG_PIXEL *const pstE = pstExpandFlag + uiE;
            int x = rs.sXL;
            while (x <= x1) {
                // The word test applies only while eight flags remain in the row; the tail is
                // tested one flag at a time.
                if (x + 8 <= x1 + 1) {
                    uint64_t w;
                    std::memcpy(&w, pstRow + x, sizeof(w));
                    // kExpand8 has the expand bit in every byte, so zero here means none of the
                    // eight pixels needs repair.
                    if ((w & kExpand8) == 0) {
                        x += 8;
                        continue;
                    }
                }
                if (pstRow[x].ucFlagValue & FLAG_BIT_FUSION_EXPAND)
                    RepairFlyPixel(pusRow + x, pstRow + x, pusE + x, pstE + x, piShift, n);
                ++x;
            }
        }
    });
}

// Pixels flagged FLAG_BIT_PH_SUB_LOW31 take the largest value among neighbours flagged neither
// that nor fly, and their confidence becomes ucThRepairLowConfidence. A pixel whose usable
// neighbours are all 0, or that has none, keeps its value and confidence.
void IF_ImageMaxFilter16US_RepairLowConfi(uint16_t *pusImage, uint16_t *pusExpandImg, FLAG_PIXEL *pstFlag,
                                          FLAG_PIXEL *pstExpandFlag, int *piFilterWinNearCoorShift,
                                          uint8_t *pucConfidence, uint8_t ucThRepairLowConfidence, int iWidth,
                                          int iHeight, RECT16S rsROIRect, int iFilterRadiusW, int iFilterRadiusH)
{
    if (pucConfidence == nullptr) return;
    RECT16S rs;
    int rW, rH, iEW, n = 0;
    if (!RepairSetup(pusImage, pusExpandImg, pstFlag, pstExpandFlag, piFilterWinNearCoorShift, iWidth, iHeight,
                     rsROIRect, iFilterRadiusW, iFilterRadiusH, &rs, &rW, &rH, &iEW, &n))
        return;
    const uint8_t ucSkip = FLAG_BIT_PH_SUB_LOW31 | FLAG_BIT_FLY_PIXEL;
    IF_ForRowBands(rs.sYT, rs.sYB, [&](int iBandY0, int iBandY1) {
        for (int y = iBandY0; y <= iBandY1; ++y) {
            const size_t uiE = static_cast<size_t>(y + rH) * iEW + rW;
            for (int x = rs.sXL; x <= rs.sXR; ++x) {
                const size_t i = static_cast<size_t>(y) * iWidth + x;
                if (!(pstFlag[i].ucFlagValue & FLAG_BIT_PH_SUB_LOW31)) continue;
                uint16_t usMax = 0;
                for (int k = 0; k < n; ++k) {
                    const size_t e = uiE + x + piFilterWinNearCoorShift[k];
                    if (pstExpandFlag[e].ucFlagValue & ucSkip) continue;
                    usMax = pusExpandImg[e] > usMax ? pusExpandImg[e] : usMax;
                }
                if (usMax > 0) {
                    pusImage[i] = usMax;
                    pucConfidence[i] = ucThRepairLowConfidence;
                }
            }
        }
    });
}

// ---------------------------------------------------------- mean filters

void IF_ImageMeanFilter8UC_Selected(uint8_t *pucImage, int iWidth, int iHeight, RECT16S rsROIRect, int iFilterWinW,
                                    int iFilterWinH, int iThSkipLowValuesMax, int iThSkipHighValuesMin, int iFilterType)
{
    // Only filter type 1 is handled; any other type returns with the image unchanged.
    if (pucImage == nullptr || iWidth < 1 || iHeight < 1 || iFilterType != 1) return;
    IF_GetLimitedFilterWinSize(&iFilterWinW, &iFilterWinH, IF_MAX_FILTER_WIN_SIZE);
    // A single-cell window would leave every pixel as it is.
    if (iFilterWinW * iFilterWinH <= 1) return;
    const RECT16S rs = IF_NormalizeRect(rsROIRect, iWidth, iHeight);
    if (RectW(rs) < iFilterWinW || RectH(rs) < iFilterWinH) return;
    const int iIW = iWidth + 1;
    // Integral images with an extra zero row and column: entry (y + 1, x + 1) holds the sum and
    // count of kept values in rows 0..y and columns 0..x. They are built from the whole image
    // before any pixel is written.
    std::vector<uint32_t> sum(static_cast<size_t>(iIW) * (iHeight + 1), 0u);
    std::vector<uint32_t> cnt(sum.size(), 0u);
    for (int y = 0; y < iHeight; ++y) {
        uint32_t uiRowSum = 0, uiRowCnt = 0;
        for (int x = 0; x < iWidth; ++x) {
            const int v = pucImage[static_cast<size_t>(y) * iWidth + x];
            // Only values strictly between the two thresholds count; with 10 and 250, the values
            // 10 and 250 themselves are skipped.
            if (v > iThSkipLowValuesMax && v < iThSkipHighValuesMin) {
                uiRowSum += static_cast<uint32_t>(v);
                ++uiRowCnt;
            }
            const size_t i = static_cast<size_t>(y + 1) * iIW + x + 1;
            sum[i] = sum[i - iIW] + uiRowSum;
            cnt[i] = cnt[i - iIW] + uiRowCnt;
        }
    }
    const int rW = iFilterWinW / 2, rH = iFilterWinH / 2;
    for (int y = rs.sYT; y <= rs.sYB; ++y) {
        for (int x = rs.sXL; x <= rs.sXR; ++x) {
            RECT16S w;
            // The window is cut at the rectangle, so edge pixels average fewer cells.
            IF_GetNearRectInROIByWinWH_Cut(x, y, rW, rH, iFilterWinW, iFilterWinH, rs, &w);
            const size_t a = static_cast<size_t>(w.sYT) * iIW + w.sXL, b = static_cast<size_t>(w.sYT) * iIW + w.sXR + 1;
            const size_t c = static_cast<size_t>(w.sYB + 1) * iIW + w.sXL,
                         d = static_cast<size_t>(w.sYB + 1) * iIW + w.sXR + 1;
            // The four corners give the count of the cut window by inclusion-exclusion; unsigned
            // wrap-around cancels out in the result.
            const uint32_t uiC = cnt[d] - cnt[b] - cnt[c] + cnt[a];
            // A window without any kept value leaves the pixel unchanged.
            if (uiC == 0) continue;
            const uint32_t uiS = sum[d] - sum[b] - sum[c] + sum[a];
            // The mean truncates: a sum of 1001 over 4 values gives 250.
            pucImage[static_cast<size_t>(y) * iWidth + x] = static_cast<uint8_t>(uiS / uiC);
        }
    }
}

// 3 x 3 box mean of the rectangle from running column sums over a one-pixel border copy.
// pusExpandImg must hold (W + 2) x (H + 2) values and puiEachColSum at least W + 2. ppusRowCache
// is not used.
void IF_SubImgMeanFilter(uint16_t *pusImage, uint16_t *pusExpandImg, uint16_t **ppusRowCache, uint32_t *puiEachColSum,
                         int iWidth, int iHeight, RECT16S rsROIRect, unsigned *puiSuccFlag)
{
    (void)ppusRowCache;
    // The success flag stays 0 unless the whole rectangle is filtered.
    if (puiSuccFlag != nullptr) *puiSuccFlag = 0;
    if (pusImage == nullptr || pusExpandImg == nullptr || puiEachColSum == nullptr || iWidth < 1 || iHeight < 1) return;
    const RECT16S rs = IF_NormalizeRect(rsROIRect, iWidth, iHeight);
    // Rectangles under 3 x 3 are refused.
    if (RectW(rs) < 3 || RectH(rs) < 3) return;
    const int iEW = iWidth + 2;
    IP_ExpandImageIn2Out(pusImage, iWidth, iHeight, pusExpandImg, iEW, iHeight + 2);
    // Column sums over the three expanded rows around the first output row,
    // for expanded columns sXL ... sXR + 2.
    const int iC0 = rs.sXL, iC1 = rs.sXR + 2;
    for (int c = iC0; c <= iC1; ++c) {
        uint32_t s = 0;
        for (int r = rs.sYT; r <= rs.sYT + 2; ++r) s += pusExpandImg[static_cast<size_t>(r) * iEW + c];
        puiEachColSum[c] = s;
    }
    // Pixel (x, y) sits at expanded (x + 1, y + 1), so its window covers expanded rows y..y + 2
    // and columns x..x + 2.
    for (int y = rs.sYT; y <= rs.sYB; ++y) {
        if (y > rs.sYT) {
            const uint16_t *pusIn = pusExpandImg + static_cast<size_t>(y + 2) * iEW;
            const uint16_t *pusOut = pusExpandImg + static_cast<size_t>(y - 1) * iEW;
            // Slides each column sum down one row by adding expanded row y + 2 and dropping row y
            // - 1. The sum itself never goes negative, so the unsigned arithmetic stays exact.
            for (int c = iC0; c <= iC1; ++c) puiEachColSum[c] += static_cast<uint32_t>(pusIn[c]) - pusOut[c];
        }
        uint16_t *pusRow = pusImage + static_cast<size_t>(y) * iWidth;
        uint32_t s = puiEachColSum[iC0] + puiEachColSum[iC0 + 1] + puiEachColSum[iC0 + 2];
        for (int x = rs.sXL; x <= rs.sXR; ++x) {
            // Slides the three-column sum right by adding column x + 2 and dropping column x - 1.
            if (x > rs.sXL) s += puiEachColSum[x + 2] - puiEachColSum[x - 1];
            // Division by 9 truncates: eight pixels of 100 and one of 108 sum to 908 and give 100.
            pusRow[x] = static_cast<uint16_t>(s / 9u);
        }
    }
    if (puiSuccFlag != nullptr) *puiSuccFlag = 1;
}

// ----------------------------------------------- range and bilateral filters

void IF_BilateralRow_Scalar(const IF_BF_ROW &r, int x0, int x1)
{
    // Neighbours with these flags get no weight, and a centre pixel with them keeps its value.
    const uint8_t ucNoWeight = FLAG_BIT_FUSION_EXPAND | FLAG_BIT_FLY_PIXEL;
    for (int x = x0; x <= x1; ++x) {
        // Range differences are taken against the unfiltered centre pixel.
        const int c = r.pusImgRow[x];
        uint64_t ullW = 0;
        float fS = 0.0f;
        for (int k = 0; k < r.n; ++k) {
            const ptrdiff_t e = x + r.piShift[k];
            const int v = r.pusE[e];
            const int d = std::abs(v - c);
            // Differences at or beyond the table length get no weight.
            if (d >= r.iLen) continue;
            if (r.pstE != nullptr && (r.pstE[e].ucFlagValue & ucNoWeight)) continue;
            // A cell's weight is its range weight times its spatial weight.
            const uint32_t w = r.puiIntensity[d] * r.puiDist[k];
            ullW += w;
            fS += static_cast<float>(w) * static_cast<float>(v);
        }
        const bool bKeep = r.pstFlagRow != nullptr && (r.pstFlagRow[x].ucFlagValue & ucNoWeight);
        // A pixel that gathers no weight at all also keeps its centre value.
        if (bKeep || ullW == 0) {
            r.pusLowRow[x] = static_cast<uint16_t>(c);
        } else {
            // The low value is the weighted mean, rounded down and clamped to 0..65535.
            const float fL = std::floor(fS / static_cast<float>(ullW));
            r.pusLowRow[x] = static_cast<uint16_t>(fL < 0.0f ? 0.0f : (fL > 65535.0f ? 65535.0f : fL));
        }
        if (r.pusWeightRow != nullptr) {
            // Weight image: the weight sum divided by the requested cell count (fInvCells),
            // shifted right by iShift and clamped. A sum of 2^20 over 9 cells with shift 10 gives
            // 116508 >> 10 = 113.
            const uint64_t ullMean = static_cast<uint64_t>(static_cast<float>(ullW) * r.fInvCells) >> r.iShift;
            r.pusWeightRow[x] = static_cast<uint16_t>(ullMean > 65535u ? 65535u : ullMean);
        }
    }
}

namespace {

// One pixel of the range filter over its window cut at the rectangle.
inline void UnilateralPixel(const uint16_t *pusImage, const uint16_t *pusGuide, int iWidth, int x, int y, int x0,
                            int x1, int y0, int y1, const uint32_t *puiIntensityGWT, int iLen, uint16_t *pusLowImg,
                            uint16_t *pusWeightImg)
{
    // Range weights come from the guide image alone, with no spatial term, while the averaged
    // values come from pusImage.
    const size_t i = static_cast<size_t>(y) * iWidth + x;
    const int g = pusGuide[i];
    uint64_t ullW = 0;
    float fS = 0.0f;
    for (int yy = y0; yy <= y1; ++yy) {
        const size_t r = static_cast<size_t>(yy) * iWidth;
        for (int xx = x0; xx <= x1; ++xx) {
            const int d = std::abs(static_cast<int>(pusGuide[r + xx]) - g);
            if (d >= iLen) continue;
            const uint32_t w = puiIntensityGWT[d];
            ullW += w;
            fS += static_cast<float>(w) * static_cast<float>(pusImage[r + xx]);
        }
    }
    // Cell count of the cut window, so border pixels divide by fewer cells.
    const uint64_t ullN = static_cast<uint64_t>(y1 - y0 + 1) * static_cast<uint64_t>(x1 - x0 + 1);
    // The mean truncates on conversion; with no weight the pixel is copied.
    if (ullW > 0) {
        const float fL = fS / static_cast<float>(ullW);
        pusLowImg[i] = static_cast<uint16_t>(fL < 0.0f ? 0.0f : (fL > 65535.0f ? 65535.0f : fL));
    } else {
        pusLowImg[i] = pusImage[i];
    }
    // Weight image: integer mean weight per cell, e.g. 9 cells summing to 900 give 100.
    const uint64_t ullMean = ullW / ullN;
    pusWeightImg[i] = static_cast<uint16_t>(ullMean > 65535u ? 65535u : ullMean);
}

// Centre pixels xc0 ... xc1 of rows ya ... yb of the 3 x 3 range filter
// (whole window inside the rectangle), from pair weights kept per strip of
// columns in fixed buffers: the weights between rows y and y + 1 of one row
// are the upper ones of the next.
void Unilateral3x3Centre(const uint16_t *pusImage, const uint16_t *pusGuide, int iWidth, int xc0, int xc1, int ya,
                         int yb, int iLen, const uint32_t *puiIntensityGWT, bool bFloatMean, uint16_t *pusLowImg,
                         uint16_t *pusWeightImg)
{
    // Columns per strip; seven rows of kStrip + 2 pair weights stay on the stack.
    constexpr int kStrip = 256;
    // Per strip, index b is column xa - 1 + b. Sets of three: to the lower
    // right (Dr[x]: (r, x) with (r + 1, x + 1)), below (Vd), lower left
    // (Dl[x]: (r, x) with (r + 1, x - 1)); H[x]: (y, x) with (y, x + 1).
    int32_t aiBuf[7][kStrip + 2];
    const IF_UF_PAIR_FN pfnPairs = IF_PickUnilateralPairs();
    const IF_UF3_ROW_FN pfnRow = IF_PickUnilateral3x3Row();
    const size_t uiW = static_cast<size_t>(iWidth);
    // Each strip rebuilds its buffers from its own first row, so strips do not depend on one
    // another.
    for (int xa = xc0; xa <= xc1; xa += kStrip) {
        const int xb = xc1 - xa + 1 > kStrip ? xa + kStrip - 1 : xc1;
        const int n = xb - xa + 1;
        int32_t(*paUp)[kStrip + 2] = aiBuf;
        int32_t(*paDown)[kStrip + 2] = aiBuf + 3;
        int32_t *piH = aiBuf[6];
        // Fills one set with the weights between row r and row r + 1 over the strip's columns: Dr,
        // Vd and Dl.
        auto below = [&](int32_t(*paSet)[kStrip + 2], int r, IF_UF_PAIR_JOB *pstJobs) {
            const uint16_t *a = pusGuide + static_cast<size_t>(r) * uiW, *b = a + uiW;
            // Dr: index b pairs (r, xa - 1 + b) with (r + 1, xa + b), n + 1 entries from index 0.
            pstJobs[0] = IF_UF_PAIR_JOB{a + xa - 1, b + xa, paSet[0], n + 1};
            // Vd: index b pairs (r, xa - 1 + b) with (r + 1, xa - 1 + b); indices 1..n are filled.
            pstJobs[1] = IF_UF_PAIR_JOB{a + xa, b + xa, paSet[1] + 1, n};
            // Dl: index b pairs (r, xa - 1 + b) with (r + 1, xa - 2 + b), n + 1 entries from index
            // 1.
            pstJobs[2] = IF_UF_PAIR_JOB{a + xa, b + xa - 1, paSet[2] + 1, n + 1};
        };
        IF_UF_PAIR_JOB astJobs[4];
        // Only the first row of a strip computes the pairs above it; later rows inherit them
        // through the swap at the end of the loop. Row ya - 1 must exist, which the caller ensures
        // by starting at least one row inside the rectangle.
        below(paUp, ya - 1, astJobs);
        pfnPairs(astJobs, 3, puiIntensityGWT, iLen);
        for (int y = ya; y <= yb; ++y) {
            const uint16_t *pusG = pusGuide + static_cast<size_t>(y) * uiW;
            below(paDown, y, astJobs);
            // H: index b pairs (y, xa - 1 + b) with (y, xa + b), which covers both horizontal
            // neighbours of every column.
            astJobs[3] = IF_UF_PAIR_JOB{pusG + xa - 1, pusG + xa, piH, n + 1};
            pfnPairs(astJobs, 4, puiIntensityGWT, iLen);
            IF_UF3_ROW row;
            const size_t uiC = static_cast<size_t>(y) * uiW + static_cast<size_t>(xa);
            row.pusImage[0] = pusImage + uiC - uiW;
            row.pusImage[1] = pusImage + uiC;
            row.pusImage[2] = pusImage + uiC + uiW;
            row.piUp[0] = paUp[0];      // (y - 1, x - 1): Dr of the row above at x - 1
            row.piUp[1] = paUp[1] + 1;  // (y - 1, x): Vd at x
            row.piUp[2] = paUp[2] + 2;  // (y - 1, x + 1): Dl at x + 1
            row.piMid[0] = piH;
            row.piMid[1] = piH + 1;
            // Downward pairs of (y, x), each read at column x: with (y + 1, x - 1) from Dl, with
            // (y + 1, x) from Vd, and with (y + 1, x + 1) from Dr.
            row.piDown[0] = paDown[2] + 1;
            row.piDown[1] = paDown[1] + 1;
            row.piDown[2] = paDown[0] + 1;
            // Weight of a pixel with itself, at difference 0.
            row.iCentre = static_cast<int32_t>(puiIntensityGWT[0]);
            row.bFloatMean = bFloatMean;
            row.pusLow = pusLowImg + uiC;
            row.pusWeight = pusWeightImg + uiC;
            // The row routine returns how many leading columns it filtered; UnilateralPixel
            // finishes the strip from there with the same full 3 x 3 window.
            for (int x = xa + pfnRow(row, n); x <= xb; ++x) {
                UnilateralPixel(pusImage, pusGuide, iWidth, x, y, x - 1, x + 1, y - 1, y + 1, puiIntensityGWT, iLen,
                                pusLowImg, pusWeightImg);
            }
            // The pairs between y and y + 1 become the upper pairs of row y + 1.
            int32_t(*paT)[kStrip + 2] = paUp;
            paUp = paDown;
            paDown = paT;
        }
    }
}

}  // namespace

// Guided range filter: each rectangle pixel gets into pusLowImg the mean of its window weighted by
// puiIntensityGWT of the guide difference, and into pusWeightImg the mean weight per cell. The
// window is cut at the rectangle. It returns false, with nothing written, for missing buffers, an
// empty table, a one-cell window or a rectangle smaller than the window.
bool IF_ImageUnilateralFilter(uint16_t *pusImage, uint16_t *pusJointImage, uint16_t *pusExpandImage, int iWidth,
                              int iHeight, RECT16S rsROIRect, int iFilterWinW, int iFilterWinH,
                              int *piFilterWinCoorShift, const uint32_t *puiIntensityGWT, int iIntensityWTLen,
                              uint16_t *pusLowImg, uint16_t *pusWeightImg)
{
    (void)pusExpandImage;  // the window is cut at the rectangle, so no border is needed
    (void)piFilterWinCoorShift;
    if (pusImage == nullptr || puiIntensityGWT == nullptr || pusLowImg == nullptr || pusWeightImg == nullptr)
        return false;
    if (iWidth < 1 || iHeight < 1 || iIntensityWTLen < 1) return false;
    IF_GetLimitedFilterWinSize(&iFilterWinW, &iFilterWinH, IF_MAX_FILTER_WIN_SIZE);
    if (iFilterWinW * iFilterWinH <= 1) return false;
    const RECT16S rs = IF_NormalizeRect(rsROIRect, iWidth, iHeight);
    if (RectW(rs) < iFilterWinW || RectH(rs) < iFilterWinH) return false;
    // Without a joint image, the image guides itself.
    const uint16_t *pusGuide = pusJointImage != nullptr ? pusJointImage : pusImage;
    const bool bWhole = rs.sXL == 0 && rs.sYT == 0 && rs.sXR == iWidth - 1 && rs.sYB == iHeight - 1;
    // Outside a partial rectangle, the low image holds a copy of the input; the weight image is
    // not written there.
    if (!bWhole) std::memcpy(pusLowImg, pusImage, sizeof(uint16_t) * static_cast<size_t>(iWidth) * iHeight);
    const int rW = iFilterWinW / 2, rH = iFilterWinH / 2;
    // The vector path keeps the weight sum in signed 32-bit lanes.
    uint64_t ullTableMax = 0;
    for (int d = 0; d < iIntensityWTLen; ++d)
        ullTableMax = puiIntensityGWT[d] > ullTableMax ? puiIntensityGWT[d] : ullTableMax;
    // The table maximum times the cell count bounds one pixel's weight sum; a 3 x 3 window allows
    // table values up to 238609294, since 9 times that stays below 2^31.
    const bool bVector =
        IF_VectorPathsEnabled() && ullTableMax * static_cast<uint64_t>(iFilterWinW * iFilterWinH) < (1ull << 31);
    const IF_UF_ROW_FN pfnRow = IF_PickUnilateralRow();
    IF_UF_ROW rowInit;
    rowInit.iWidth = iWidth;
    rowInit.iWinW = iFilterWinW;
    rowInit.iWinH = iFilterWinH;
    rowInit.puiIntensity = puiIntensityGWT;
    rowInit.iLen = iIntensityWTLen;
    // bFloatMean tells the row routines that weight sums stay below 2^24, the range in which a
    // float holds every integer exactly.
    rowInit.bFloatMean = ullTableMax * static_cast<uint64_t>(iFilterWinW * iFilterWinH) < (1ull << 24);
    // On the vector path, 3 x 3 windows take their centre pixels from the shared pair weights of
    // Unilateral3x3Centre.
    const bool bPairs = bVector && iFilterWinW == 3 && iFilterWinH == 3;
    IF_ForRowBands(rs.sYT, rs.sYB, [&](int iBandY0, int iBandY1) {
        IF_UF_ROW row = rowInit;
        for (int y = iBandY0; y <= iBandY1; ++y) {
            // Window rows are cut at the rectangle; near its top or bottom fewer than H rows
            // remain, and such rows go wholly through UnilateralPixel.
            const int y0 = y - rH < rs.sYT ? rs.sYT : y - rH;
            const int y1 = y - rH + iFilterWinH - 1 > rs.sYB ? rs.sYB : y - rH + iFilterWinH - 1;
            // Columns whose window lies wholly inside the rectangle.
            const int xc0 = rs.sXL + rW, xc1 = rs.sXR - (iFilterWinW - 1 - rW);
            const bool bFullRows = y1 - y0 + 1 == iFilterWinH;
            int x = rs.sXL;
            for (; x <= rs.sXR; ++x) {
                // The scalar left edge stops at the first column whose window is full in both
                // directions.
                if (bFullRows && x >= xc0) break;
                const int x0 = x - rW < rs.sXL ? rs.sXL : x - rW;
                const int x1 = x - rW + iFilterWinW - 1 > rs.sXR ? rs.sXR : x - rW + iFilterWinW - 1;
                UnilateralPixel(pusImage, pusGuide, iWidth, x, y, x0, x1, y0, y1, puiIntensityGWT, iIntensityWTLen,
                                pusLowImg, pusWeightImg);
            }
            // Rows without a full window height were finished by the loop above.
            if (x > rs.sXR) continue;
            if (bPairs && bFullRows) {
                x = xc1 + 1;  // the centre part runs below, per strip
            } else if (bVector && x <= xc1) {
                row.pusImage = pusImage + static_cast<size_t>(y0) * iWidth;
                row.pusGuide = pusGuide + static_cast<size_t>(y0) * iWidth;
                row.pusGuideC = pusGuide + static_cast<size_t>(y) * iWidth;
                row.pusImageC = pusImage + static_cast<size_t>(y) * iWidth;
                row.pusLowRow = pusLowImg + static_cast<size_t>(y) * iWidth;
                row.pusWeightRow = pusWeightImg + static_cast<size_t>(y) * iWidth;
                // The vector routine starts at column x, reads window columns from x - rW, and
                // returns the first column it left.
                x = pfnRow(row, x - rW, x, xc1);
            }
            for (; x <= rs.sXR; ++x) {
                const int x0 = x - rW < rs.sXL ? rs.sXL : x - rW;
                const int x1 = x - rW + iFilterWinW - 1 > rs.sXR ? rs.sXR : x - rW + iFilterWinW - 1;
                UnilateralPixel(pusImage, pusGuide, iWidth, x, y, x0, x1, y0, y1, puiIntensityGWT, iIntensityWTLen,
                                pusLowImg, pusWeightImg);
            }
        }
        // After the band's edges, the 3 x 3 centres of its rows run strip by strip.
        if (bPairs) {
            // The first and last rectangle rows lack a full 3 x 3 window and were already done by
            // the scalar loop, so the centre pass starts one row in and ends one row early,
            // keeping ya - 1 and yb + 1 inside the image.
            const int ya = iBandY0 > rs.sYT ? iBandY0 : rs.sYT + 1;
            const int yb = iBandY1 < rs.sYB ? iBandY1 : rs.sYB - 1;
            if (ya <= yb)
                Unilateral3x3Centre(pusImage, pusGuide, iWidth, rs.sXL + 1, rs.sXR - 1, ya, yb, iIntensityWTLen,
                                    puiIntensityGWT, rowInit.bFloatMean, pusLowImg, pusWeightImg);
        }
    });
    return true;
}

namespace {

// Range weight rows of the bilateral filter per row band (32 KiB of stack).
constexpr int kBfRingInts = 8192;

// Cell pairs t, -t of a window (t forward: t_y > 0, or t_y = 0 and t_x > 0).
struct BF_PAIR_PLAN {
    int iT;                                // pairs
    int aiTy[IF_MAX_FILTER_WIN_SIZE / 2];  // their t: rows (>= 0) ...
    int aiTx[IF_MAX_FILTER_WIN_SIZE / 2];  // ... and columns
    int aiShift[IF_MAX_FILTER_WIN_SIZE / 2];
    int aiCellT[IF_MAX_FILTER_WIN_SIZE];  // per cell its pair, -1 for none
    // Index of the centre cell, rH x W + rW.
    int iCentre;
    // Largest row step of a pair, ring rows per pair (iMaxTy + 1), and strip width in columns.
    int iMaxTy, iSlots, iStrip;
};

// Plans the shared weights for the offset table of a W x H window (rows
// from -H/2, columns from -W/2); false when they do not apply (another
// table, no pair, or no strip of 16 columns fits the ring).
bool PlanBilateralPairs(const int *piShift, int n, int iEW, int iW, int iH, BF_PAIR_PLAN *p)
{
    const int rW = iW / 2, rH = iH / 2;
    // Pairs apply only to the plain row-major table of IF_CalcCoorShiftInFilterWin for this width,
    // which is checked entry by entry below.
    if (n != iW * iH || n > IF_MAX_FILTER_WIN_SIZE || rW > IF_MAX_EXPAND_RADIUS || rH > IF_MAX_EXPAND_RADIUS)
        return false;
    p->iT = 0;
    p->iCentre = rH * iW + rW;
    p->iMaxTy = 0;
    for (int k = 0; k < n; ++k) {
        const int sy = k / iW - rH, sx = k % iW - rW;
        // Any other offset table turns pairing off.
        if (piShift[k] != sy * iEW + sx) return false;
        p->aiCellT[k] = -1;
    }
    // In row-major order, the cells after the centre are exactly the forward ones: t_y > 0, or t_y
    // = 0 with t_x > 0.
    for (int k = p->iCentre + 1; k < n; ++k) {
        const int ty = k / iW - rH, tx = k % iW - rW;
        // The mirror cell -t, when in the window.
        const int my = -ty + rH, mx = -tx + rW;
        // For an even width, the mirror of a cell at t_x = -rW falls outside the window; such
        // cells stay unpaired and later get a null weight row.
        if (my < 0 || mx < 0 || mx >= iW) continue;
        const int h = p->iT++;
        p->aiTy[h] = ty;
        p->aiTx[h] = tx;
        p->aiShift[h] = piShift[k];
        p->aiCellT[k] = h;
        p->aiCellT[my * iW + mx] = h;
        if (ty > p->iMaxTy) p->iMaxTy = ty;
    }
    if (p->iT == 0) return false;
    // A weight of row y is read again at row y + t_y, so the ring keeps iMaxTy + 1 rows per pair.
    p->iSlots = p->iMaxTy + 1;
    // Strip width: what the 8192 ring ints leave per pair and ring row, less the 2rW border
    // columns, rounded down to 16. A 3 x 3 window has 4 pairs and 2 rows: 8192 / 8 - 2 = 1022,
    // giving a strip of 1008. A 9 x 9 window has 40 pairs and 5 rows: 8192 / 200 - 8 = 32.
    p->iStrip = (kBfRingInts / (p->iT * p->iSlots) - 2 * rW) / 16 * 16;
    return p->iStrip >= 16;
}

}  // namespace

// Bilateral filter of the rectangle: a pixel's low value is its window's mean in the expanded
// copy, weighted per cell by puiDistGWT times puiIntensityGWT of the value difference.
// pusWeightImg, when given, gets the scaled weight sum. Neighbours flagged fusion-expand or fly
// are dropped, and such centres keep their value. Bad input returns false before anything is
// written.
bool IF_ImageBilteralFilter(uint16_t *pusImage, uint16_t *pusExpandImage, FLAG_PIXEL *pucFlag,
                            FLAG_PIXEL *pucExpandFlag, int iWidth, int iHeight, RECT16S rsROIRect, int iFilterWinW,
                            int iFilterWinH, int *piFilterWinCoorShift, const uint32_t *puiDistGWT,
                            const uint32_t *puiIntensityGWT, int iIntensityWTLen, int iWTShiftLeft, uint16_t *pusLowImg,
                            uint16_t *pusWeightImg)
{
    if (pusImage == nullptr || pusExpandImage == nullptr || piFilterWinCoorShift == nullptr || puiDistGWT == nullptr ||
        puiIntensityGWT == nullptr || pusLowImg == nullptr)
        return false;
    // A flag image needs its expanded buffer too.
    if (pucFlag != nullptr && pucExpandFlag == nullptr) return false;
    if (iWidth < 1 || iHeight < 1 || iIntensityWTLen < 1 || iWTShiftLeft < 0 || iWTShiftLeft > 31) return false;
    // Cell count as requested, before limiting; the weight image divides by this count, not the
    // limited one.
    const int iReqCells = iFilterWinW * iFilterWinH;
    IF_GetLimitedFilterWinSize(&iFilterWinW, &iFilterWinH, IF_MAX_FILTER_WIN_SIZE);
    if (iFilterWinW * iFilterWinH <= 1) return false;
    // The expanded border must stay within the radius bound.
    if (iFilterWinW - 1 > 2 * IF_MAX_EXPAND_RADIUS || iFilterWinH - 1 > 2 * IF_MAX_EXPAND_RADIUS) return false;
    const RECT16S rs = IF_NormalizeRect(rsROIRect, iWidth, iHeight);
    if (RectW(rs) < iFilterWinW || RectH(rs) < iFilterWinH) return false;
    const bool bWhole = rs.sXL == 0 && rs.sYT == 0 && rs.sXR == iWidth - 1 && rs.sYB == iHeight - 1;
    if (!bWhole) std::memcpy(pusLowImg, pusImage, sizeof(uint16_t) * static_cast<size_t>(iWidth) * iHeight);
    const int rW = iFilterWinW / 2, rH = iFilterWinH / 2;
    // The expansion adds W - 1 columns and H - 1 rows: rW before and the rest after.
    const int iEW = iWidth + iFilterWinW - 1, iEH = iHeight + iFilterWinH - 1;
    IP_ExpandImageIn2Out(pusImage, iWidth, iHeight, pusExpandImage, iEW, iEH);
    // Flags matter only where one drops a cell; a frame without any is run
    // as if it had no flag image (the same result, no per-cell flag test).
    bool bFlags = false;
    if (pucFlag != nullptr) {
        const size_t uiLen = static_cast<size_t>(iWidth) * iHeight;
        const uint8_t *pucF = reinterpret_cast<const uint8_t *>(pucFlag);
        uint64_t ullAny = 0;
        size_t i = 0;
        for (; i + 8 <= uiLen; i += 8) {
            uint64_t u;
            std::memcpy(&u, pucF + i, sizeof u);
            ullAny |= u;
        }
        for (; i < uiLen; ++i) ullAny |= pucF[i];
        const uint8_t ucNoWeight = FLAG_BIT_FUSION_EXPAND | FLAG_BIT_FLY_PIXEL;
        // True when any byte has either no-weight bit: the OR of all words then carries that bit
        // in some byte lane.
        bFlags = (ullAny & (0x0101010101010101ull * ucNoWeight)) != 0;
    }
    if (bFlags) IP_ExpandImageIn2Out(pucFlag, iWidth, iHeight, pucExpandFlag, iEW, iEH);
    int n = 0;
    IF_CalcCoorShiftInFilterWin(piFilterWinCoorShift, &n, iEW, iFilterWinW, iFilterWinH);
    const float fInvCells = 1.0f / static_cast<float>(iReqCells > 0 ? iReqCells : 1);
    IF_BF_ROW rowInit;
    rowInit.piShift = piFilterWinCoorShift;
    rowInit.n = n;
    rowInit.puiDist = puiDistGWT;
    rowInit.puiIntensity = puiIntensityGWT;
    rowInit.iLen = iIntensityWTLen;
    rowInit.fInvCells = fInvCells;
    rowInit.iShift = iWTShiftLeft;
    // The vector path keeps the weight sum in signed 32-bit lanes and marks
    // flagged cells by differences of 2^20 and more.
    uint64_t ullDistMax = 0, ullIntenMax = 0;
    for (int k = 0; k < n; ++k) ullDistMax = puiDistGWT[k] > ullDistMax ? puiDistGWT[k] : ullDistMax;
    for (int d = 0; d < iIntensityWTLen; ++d)
        ullIntenMax = puiIntensityGWT[d] > ullIntenMax ? puiIntensityGWT[d] : ullIntenMax;
    // A range table of at most 2^20 entries, a single product below 2^32 and n products below 2^31
    // keep the vector sums exact.
    const bool bVector = IF_VectorPathsEnabled() && iIntensityWTLen <= (1 << 20) &&
                         ullDistMax * ullIntenMax < (1ull << 32) &&
                         ullDistMax * ullIntenMax * static_cast<uint64_t>(n) < (1ull << 31);
    const IF_BF_ROW_FN pfnRow = IF_PickBilateralRow();
    // The range weight of a cell depends only on |v(p) - v(q)|: for a pair
    // of cells t, -t in the window, pixel p's weight for -t is pixel
    // (p - t)'s for t. Per strip of columns the weights of t are kept in a
    // ring of the last rows, so a pair costs one table read.
    BF_PAIR_PLAN plan;
    // Pairing needs both the vector path and a plan; otherwise the plain row loop at the end runs.
    const bool bPaired = bVector && PlanBilateralPairs(piFilterWinCoorShift, n, iEW, iFilterWinW, iFilterWinH, &plan);
    if (bPaired) {
        const IF_BF_PAIRED_ROW_FN pfnPaired = IF_PickBilateralPairedRow();
        const IF_UF_PAIR_FN pfnPairs = IF_PickUnilateralPairs();
        // Each ring row spans the strip plus rW columns on each side (iSW).
        const int iStrip = plan.iStrip, iSW = plan.iStrip + 2 * rW, iSlots = plan.iSlots, iT = plan.iT;
        IF_ForRowBands(rs.sYT, rs.sYB, [&](int iBandY0, int iBandY1) {
            // One 32 KiB ring per band, so bands share no state.
            alignas(64) int32_t aiRing[kBfRingInts];
            IF_UF_PAIR_JOB astJobs[IF_MAX_FILTER_WIN_SIZE / 2];
            const int32_t *apiW[IF_MAX_FILTER_WIN_SIZE];
            int32_t *apiJobOut[IF_MAX_FILTER_WIN_SIZE / 2];
            IF_BF_PAIRS pairs;
            pairs.ppiW = apiW;
            pairs.iCentre = plan.iCentre;
            pairs.iCentreW = static_cast<int32_t>(puiIntensityGWT[0]);
            pairs.piJobShift = plan.aiShift;
            pairs.ppiJobOut = apiJobOut;
            pairs.iJobs = iT;
            IF_BF_ROW row = rowInit;
            for (int xs = rs.sXL; xs <= rs.sXR; xs += iStrip) {
                const int xe = xs + iStrip - 1 < rs.sXR ? xs + iStrip - 1 : rs.sXR;
                // Weights of pair h at row r, indexed by column.
                auto ringRow = [&](int r, int h) {
                    // Ring slot of row r, counted from the first preloaded row iBandY0 - iMaxTy so
                    // the modulus never sees a negative value.
                    const int iSlot = (r - (iBandY0 - plan.iMaxTy)) % iSlots;
                    // Shifted so that index c of the returned pointer is column c, for columns xs
                    // - rW to xe + rW.
                    return aiRing + (static_cast<ptrdiff_t>(iSlot) * iT + h) * iSW - (xs - rW);
                };
                // Columns of pair h's weights in a row: its own pixels and
                // those its mirror cell reads from the rows below.
                auto addJobs = [&](int r, int iFrom, int iTo, int &iJobs) {
                    for (int h = 0; h < iT; ++h) {
                        const int tx = plan.aiTx[h];
                        // A preloaded row is read only by rows r + t_y inside the band, so pairs
                        // that reach no band row are skipped.
                        if (r < iBandY0 && r + plan.aiTy[h] < iBandY0) continue;
                        // Pixel x of row y reads pair h's weight at column x - t_x of row y - t_y,
                        // so the column range widens by t_x on the side opposite t_x's sign.
                        int c0 = tx > 0 ? xs - tx : xs, c1 = tx < 0 ? xe - tx : xe;
                        c0 = c0 > iFrom ? c0 : iFrom;
                        c1 = c1 < iTo ? c1 : iTo;
                        if (c0 > c1) continue;
                        const uint16_t *pusB = pusExpandImage + static_cast<ptrdiff_t>(r + rH) * iEW + rW + c0;
                        IF_UF_PAIR_JOB &j = astJobs[iJobs++];
                        j.pusB = pusB;
                        // pusA is the partner (r + t_y, c + t_x) in the expanded image.
                        j.pusA = pusB + plan.aiShift[h];
                        j.piOut = ringRow(r, h) + c0;
                        j.n = c1 - c0 + 1;
                    }
                };
                // Before the band, the iMaxTy rows above it are filled, so its first rows find
                // their mirror weights.
                for (int r = iBandY0 - plan.iMaxTy; r < iBandY0; ++r) {
                    int iJobs = 0;
                    addJobs(r, xs - rW, xe + rW, iJobs);
                    pfnPairs(astJobs, iJobs, puiIntensityGWT, iIntensityWTLen);
                }
                for (int y = iBandY0; y <= iBandY1; ++y) {
                    for (int k = 0; k < n; ++k) {
                        const int h = plan.aiCellT[k];
                        if (h < 0) {
                            // Unpaired cells, the centre among them, get no shared weight row.
                            apiW[k] = nullptr;
                        } else if (k > plan.iCentre) {
                            apiW[k] = ringRow(y, h);
                        } else {
                            // The backward cell -t of pixel x reads pair h as stored at row y -
                            // t_y, column x - t_x.
                            apiW[k] = ringRow(y - plan.aiTy[h], h) - plan.aiTx[h];
                        }
                    }
                    // Row y's ring rows, passed to the paired routine through pairs.ppiJobOut.
                    for (int h = 0; h < iT; ++h) apiJobOut[h] = ringRow(y, h);
                    const size_t uiE = static_cast<size_t>(y + rH) * static_cast<size_t>(iEW) + static_cast<size_t>(rW);
                    const size_t uiRow = static_cast<size_t>(y) * static_cast<size_t>(iWidth);
                    row.pusImgRow = pusImage + uiRow;
                    row.pusE = pusExpandImage + uiE;
                    row.pstFlagRow = bFlags ? pucFlag + uiRow : nullptr;
                    row.pstE = bFlags ? pucExpandFlag + uiE : nullptr;
                    row.pusLowRow = pusLowImg + uiRow;
                    row.pusWeightRow = pusWeightImg != nullptr ? pusWeightImg + uiRow : nullptr;
                    // Weights left of the strip first (read by the mirror
                    // cells of the same row), then the vector pixels, which
                    // look up those of their own columns, then the rest.
                    int iJobs = 0;
                    addJobs(y, xs - rW, xs - 1, iJobs);
                    pfnPairs(astJobs, iJobs, puiIntensityGWT, iIntensityWTLen);
                    // Returns the first column left for the scalar tail.
                    const int x = pfnPaired(row, pairs, xs, xe);
                    iJobs = 0;
                    addJobs(y, x, xe + rW, iJobs);
                    pfnPairs(astJobs, iJobs, puiIntensityGWT, iIntensityWTLen);
                    // The scalar tail computes its weights from the tables, not from the ring.
                    IF_BilateralRow_Scalar(row, x, xe);
                }
            }
        });
        return true;
    }
    // Unpaired path: a vector prefix per row, then scalar for the rest.
    IF_ForRowBands(rs.sYT, rs.sYB, [&](int iBandY0, int iBandY1) {
        IF_BF_ROW row = rowInit;
        for (int y = iBandY0; y <= iBandY1; ++y) {
            const size_t uiE = static_cast<size_t>(y + rH) * iEW + rW;
            const size_t uiRow = static_cast<size_t>(y) * iWidth;
            row.pusImgRow = pusImage + uiRow;
            row.pusE = pusExpandImage + uiE;
            row.pstFlagRow = bFlags ? pucFlag + uiRow : nullptr;
            row.pstE = bFlags ? pucExpandFlag + uiE : nullptr;
            row.pusLowRow = pusLowImg + uiRow;
            row.pusWeightRow = pusWeightImg != nullptr ? pusWeightImg + uiRow : nullptr;
            int x = rs.sXL;
            if (bVector) x = pfnRow(row, x, rs.sXR);
            IF_BilateralRow_Scalar(row, x, rs.sXR);
        }
    });
    return true;
}

namespace {

// Largest weight scale Z; the histograms and tables have Z + 1 bins on the stack.
constexpr int kMaxWeightZoom = 4096;

// The remapping table of the weights 0 ... Z from their histogram.
template <typename T>
void WeightMapFromHist(const int *aiHist, int Z, int iWidth, int iHeight, T *pMap)
{
    // b is the start position IP_GetLowBeginPosOfHist returns for the Z + 1 bins.
    const int b = IP_GetLowBeginPosOfHist(aiHist, Z + 1, 0);
    auto peakIn = [&](int iFrom) {
        int p = iFrom;
        for (int i = iFrom; i <= Z; ++i) {
            if (aiHist[i] >= aiHist[p]) p = i;
        }
        return p;
    };
    // Peak: the highest bin from b on, the last one on ties.
    int p = peakIn(b);
    // A peak within 499 bins of b is replaced by the highest bin from b + 500, or from Z when that
    // is nearer.
    if (p - b <= 499) p = peakIn(b + 500 < Z ? b + 500 : Z);
    const int e = p - b;
    const int iPeakTh = static_cast<int>(0.3 * aiHist[p]);
    // d is the nearest bin at or below the peak holding under 30 % of its height, or the peak
    // itself when none does.
    int d = p;
    for (int i = p; i >= b; --i) {
        if (aiHist[i] < iPeakTh) {
            d = i;
            break;
        }
    }
    // q comes from IP_GetLowBeginPosOfHistWin over b..Z with 30 % of the whole image's pixel
    // count, not the rectangle's.
    const int q = IP_GetLowBeginPosOfHistWin(aiHist, Z + 1, b, Z, static_cast<int>(0.3 * iWidth * iHeight));
    // The knee c is the smallest of d and q, each raised to at least b + 500, and b + 0.98 x (p -
    // b).
    int c = d > b + 500 ? d : b + 500;
    const int c2 = q > b + 500 ? q : b + 500;
    const int c3 = static_cast<int>(b + 0.98 * e);
    c = c < c2 ? c : c2;
    c = c < c3 ? c : c3;
    float fK = 0.0f, fB = 0.0f;
    // fK and fB come from IP_SolveLinearEquation_32F for the points (b, 0) and (c, Z).
    IP_SolveLinearEquation_32F(&fK, &fB, static_cast<float>(b), 0.0f, static_cast<float>(c), static_cast<float>(Z));
    // Weights below b map to 0, weights from c on map to Z, and those between map to Z x sqrt(line
    // / Z). With b = 100, c = 600 and Z = 1024, the line at 350 is 512, which maps to 724.
    for (int v = 0; v <= Z; ++v) {
        if (v < b) {
            pMap[v] = 0;
        } else if (v < c) {
            const float fLin = fK * static_cast<float>(v) + fB;
            const float fM = static_cast<float>(Z) * std::sqrt(fLin > 0.0f ? fLin / static_cast<float>(Z) : 0.0f);
            pMap[v] = static_cast<T>(static_cast<uint16_t>(fM > 65535.0f ? 65535.0f : fM));
        } else {
            pMap[v] = static_cast<T>(Z);
        }
    }
}

}  // namespace

// Remaps the rectangle's weights through WeightMapFromHist; weights above Z count and map as Z. Z
// outside 1..4096 returns without change.
void IF_AdjustWeightImage_Reference(uint16_t *pusWeightImg, int iWidth, int iHeight, RECT16S rsROIRect,
                                    int iWeightIntZoom)
{
    if (pusWeightImg == nullptr || iWidth < 1 || iHeight < 1 || iWeightIntZoom < 1 || iWeightIntZoom > kMaxWeightZoom)
        return;
    const int Z = iWeightIntZoom;
    const RECT16S rs = IF_NormalizeRect(rsROIRect, iWidth, iHeight);
    int aiHist[kMaxWeightZoom + 1];
    uint16_t ausMap[kMaxWeightZoom + 1];
    std::memset(aiHist, 0, sizeof(int) * static_cast<size_t>(Z + 1));
    for (int y = rs.sYT; y <= rs.sYB; ++y) {
        for (int x = rs.sXL; x <= rs.sXR; ++x) {
            const int v = pusWeightImg[static_cast<size_t>(y) * iWidth + x];
            ++aiHist[v > Z ? Z : v];
        }
    }
    WeightMapFromHist(aiHist, Z, iWidth, iHeight, ausMap);
    for (int y = rs.sYT; y <= rs.sYB; ++y) {
        for (int x = rs.sXL; x <= rs.sXR; ++x) {
            uint16_t &w = pusWeightImg[static_cast<size_t>(y) * iWidth + x];
            w = ausMap[w > Z ? Z : w];
        }
    }
}

// Same remap as the reference, with a four-way split histogram and banded vector rows.
void IF_AdjustWeightImage(uint16_t *pusWeightImg, int iWidth, int iHeight, RECT16S rsROIRect, int iWeightIntZoom)
{
    if (pusWeightImg == nullptr || iWidth < 1 || iHeight < 1 || iWeightIntZoom < 1 || iWeightIntZoom > kMaxWeightZoom)
        return;
    const int Z = iWeightIntZoom;
    const RECT16S rs = IF_NormalizeRect(rsROIRect, iWidth, iHeight);
    // Four histograms filled in turn: weights that repeat (flat areas) do not
    // wait on the previous increment of the same counter.
    constexpr int kSub = 4;
    int aiSub[kSub][kMaxWeightZoom + 1];
    for (auto &h : aiSub) std::memset(h, 0, sizeof(int) * static_cast<size_t>(Z + 1));
    for (int y = rs.sYT; y <= rs.sYB; ++y) {
        const uint16_t *const pusRow = pusWeightImg + static_cast<size_t>(y) * iWidth;
        int x = rs.sXL;
        // Four consecutive pixels go to four different counters.
        for (; x + kSub <= rs.sXR + 1; x += kSub) {
            const int v0 = pusRow[x], v1 = pusRow[x + 1], v2 = pusRow[x + 2], v3 = pusRow[x + 3];
            ++aiSub[0][v0 > Z ? Z : v0];
            ++aiSub[1][v1 > Z ? Z : v1];
            ++aiSub[2][v2 > Z ? Z : v2];
            ++aiSub[3][v3 > Z ? Z : v3];
        }
        for (; x <= rs.sXR; ++x) {
            const int v = pusRow[x];
            ++aiSub[0][v > Z ? Z : v];
        }
    }
    // The sum goes into the first histogram and the table into the second
    // (the stack holds the four histograms only).
    int *const aiHist = aiSub[0];
    for (int v = 0; v <= Z; ++v) aiHist[v] += aiSub[1][v] + aiSub[2][v] + aiSub[3][v];
    // The map reuses the second histogram once its counts have been added into the first.
    int32_t *const aiMap = aiSub[1];
    static_assert(sizeof(int) == sizeof(int32_t), "the table reuses a histogram");
    WeightMapFromHist(aiHist, Z, iWidth, iHeight, aiMap);
    const bool bVector = IF_VectorPathsEnabled();
    const IF_WEIGHT_MAP_ROW_FN pfnRow = IF_PickWeightMapRow();
    const int32_t *const piMap = aiMap;
    IF_ForRowBands(rs.sYT, rs.sYB, [&](int iBandY0, int iBandY1) {
        for (int y = iBandY0; y <= iBandY1; ++y) {
            uint16_t *const pusRow = pusWeightImg + static_cast<size_t>(y) * iWidth;
            int x = rs.sXL;
            // The vector routine handles a leading run and returns the next column.
            if (bVector) x = pfnRow(pusRow, piMap, Z, x, rs.sXR);
            for (; x <= rs.sXR; ++x) pusRow[x] = static_cast<uint16_t>(piMap[pusRow[x] > Z ? Z : pusRow[x]]);
        }
    });
}

// Blends low value L and image value I: with Z = 2^iShift and weight m, the result is (L x Z +
// detail x (I - L)) >> iShift, where detail = (Z - m) x fDetailWeight truncated, clamped to
// 0..65535. With Z = 1024, m = 512, weight 1.5, L 1000 and I 1100, detail is 768 and (1024000 +
// 76800) >> 10 = 1075.
void IF_EnhanceRow_Scalar(uint16_t *pusImage, const uint16_t *pusLow, const uint16_t *pusWeight, int iShift,
                          float fDetailWeight, int x0, int x1)
{
    const int Z = 1 << iShift;
    for (int x = x0; x <= x1; ++x) {
        const int L = pusLow[x], I = pusImage[x], m = pusWeight[x];
        // Equal values need no blend.
        if (L == I) continue;
        // A full weight keeps only the low value, dropping the detail.
        if (m >= Z) {
            pusImage[x] = static_cast<uint16_t>(L);
            continue;
        }
        const long long llDetail = static_cast<long long>(static_cast<float>(Z - m) * fDetailWeight);
        long long v = ((static_cast<long long>(L) << iShift) + llDetail * (I - L)) >> iShift;
        v = v < 0 ? 0 : (v > 65535 ? 65535 : v);
        pusImage[x] = static_cast<uint16_t>(v);
    }
}

// Remaps the weight image in place over the rectangle, then blends image and low image row by row.
// Shifts outside 0..12 (Z up to 4096, IF_AdjustWeightImage's limit) and non-finite or huge detail
// weights return without change.
void IF_ImageEnhance(uint16_t *pusImage, uint16_t *pusLowImg, uint16_t *pusWeightImg, int iWeightShiftLeft, int iWidth,
                     int iHeight, RECT16S rsROIRect, float fDetailWeight)
{
    if (pusImage == nullptr || pusLowImg == nullptr || pusWeightImg == nullptr || iWidth < 1 || iHeight < 1) return;
    if (iWeightShiftLeft < 0 || iWeightShiftLeft > 12) return;
    if (!(std::fabs(fDetailWeight) <= 1e6f)) return;  // NaN or absurd weights would overflow the detail term
    const int Z = 1 << iWeightShiftLeft;
    const RECT16S rs = IF_NormalizeRect(rsROIRect, iWidth, iHeight);
    IF_AdjustWeightImage(pusWeightImg, iWidth, iHeight, rs, Z);
    // The vector path works in 32-bit lanes: |detail weight| x Z x 65535
    // plus the shifted low value must stay below 2^31.
    const bool bVector = IF_VectorPathsEnabled() && std::fabs(fDetailWeight) <= 6.0f;
    // At the largest Z, the bound of 6 holds: 6 x 4096 x 65535 + (65535 << 12) is about 1.88 x
    // 10^9, below 2^31 (about 2.15 x 10^9).
    const IF_ENHANCE_ROW_FN pfnRow = IF_PickEnhanceRow();
    IF_ForRowBands(rs.sYT, rs.sYB, [&](int iBandY0, int iBandY1) {
        for (int y = iBandY0; y <= iBandY1; ++y) {
            const size_t uiRow = static_cast<size_t>(y) * iWidth;
            int x = rs.sXL;
            if (bVector) {
                x = pfnRow(pusImage + uiRow, pusLowImg + uiRow, pusWeightImg + uiRow, iWeightShiftLeft, fDetailWeight,
                           x, rs.sXR);
            }
            IF_EnhanceRow_Scalar(pusImage + uiRow, pusLowImg + uiRow, pusWeightImg + uiRow, iWeightShiftLeft,
                                 fDetailWeight, x, rs.sXR);
        }
    });
}

}  // namespace NAMESPACE_COMMON
