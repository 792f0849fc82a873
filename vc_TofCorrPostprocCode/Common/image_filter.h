// Window filters shared by the correction and the post-processing library:
// window-offset tables, medians, fly-point and low-confidence repair, box and
// selected means, range and bilateral filters and the detail enhancement.
//
// Every filter works on one processing rectangle: used as given when all
// four corners lie inside the image and not all four are 0, otherwise the
// whole image. Filters return without touching the image when a required
// pointer is missing, the image is empty, the window has at most one cell or
// the rectangle is smaller than the window. Filters that take caller work
// buffers expect them sized for the image plus a border of
// IF_MAX_EXPAND_RADIUS pixels on each side, and refuse larger windows.
#ifndef ORYN_COMMON_IMAGE_FILTER_H
#define ORYN_COMMON_IMAGE_FILTER_H

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "Common/image_process.h"
#include "kernel/parallel.h"

namespace NAMESPACE_COMMON {

// Largest window (cells) of every window filter.
constexpr int IF_MAX_FILTER_WIN_SIZE = 441;
// Border of the callers' expanded work images.
constexpr int IF_MAX_EXPAND_RADIUS = 10;

// Team size of the filters' row bands: 0 (the default) is half the
// processor count; tests set 1 or several to compare results.
int IF_GetRowBandThreads();
void IF_SetRowBandThreads(int iThreads);

// Runs body(y0, y1) over contiguous bands of the rows iY0 ... iY1
// (inclusive), one band per thread of an OpenMP team; bodies write only
// their own rows, so results do not depend on the banding.
template <typename Body>
inline void IF_ForRowBands(int iY0, int iY1, Body &&body)
{
    if (iY1 < iY0) return;
    OrynKernel::forRowBands(
        static_cast<size_t>(iY1 - iY0 + 1),
        [&](size_t y0, size_t y1) { body(iY0 + static_cast<int>(y0), iY0 + static_cast<int>(y1) - 1); },
        IF_GetRowBandThreads());
}

// Contiguous chunks of 4096 pixels of an image of iLen pixels, one band of
// chunks per thread: body(i0, i1) runs pixels i0 ... i1 - 1.
template <typename Body>
inline void IF_ForPixelChunks(int iLen, Body &&body)
{
    constexpr int kChunk = 4096;
    const int nChunks = (iLen + kChunk - 1) / kChunk;
    IF_ForRowBands(0, nChunks - 1, [&](int c0, int c1) { body(c0 * kChunk, std::min(iLen, (c1 + 1) * kChunk)); });
}

// Rectangle normalisation shared by all filters.
RECT16S IF_NormalizeRect(RECT16S rsROIRect, int iWidth, int iHeight);

// Limits W x H of a window to iFilterWinSizeMax cells: the height becomes
// max / width (width at least 1) and, while that is 0, the width shrinks.
void IF_GetLimitedFilterWinSize(int *piFilterWinW, int *piFilterWinH, int iFilterWinSizeMax);

// Offset tables relative to the centre pixel in a row-major image of width
// iImgWidth; rows from -winH/2, columns from -winW/2. The cell count goes to
// *piFilterLen; piCoorShift needs room for winW x winH entries.
void IF_CalcCoorShiftInFilterWin(int *piCoorShift, int *piFilterLen, int iImgWidth, int iFilterWinW, int iFilterWinH);
void IF_CalcCoorShiftInFilterWin_SkipCenter(int *piCoorShift, int *piFilterLen, int iImgWidth, int iFilterWinW,
                                            int iFilterWinH);
// Cells with j^2/rW^2 + i^2/rH^2 <= 1 (rW = winW/2, rH = winH/2); a single row
// or column when one radius is 0; no cell when both are.
void IF_CalcCoorShiftInFilterWin_Ellipse(int *piCoorShift, int *piFilterLen, int iImgWidth, int iFilterWinW,
                                         int iFilterWinH);

void IF_GetNearRectByWinWH(int iCX, int iCY, int iRadiusW, int iRadiusH, int iNearWinW, int iNearWinH, RECT16S *prsOut);
void IF_GetNearRectInROIByWinWH_Cut(int iCX, int iCY, int iRadiusW, int iRadiusH, int iNearWinW, int iNearWinH,
                                    RECT16S rsROIRect, RECT16S *prsOut);
void IF_CalcFilterCenterRect16S(RECT16S rsRect, int iRadiusW, int iRadiusH, RECT16S *prsOut);
void IF_CalcFilterFourBorderRects16S(RECT16S rsRect, int iRadiusW, int iRadiusH, RECT16S prsOut[4]);
// 1-D window iCX - radius ... + width - 1 moved inside 0 ... iLen - 1.
void IF_GetArrayNearWin_Full(int iCX, int iLen, int iWinRadius, int iWinWidth, int *piWinLeft, int *piWinRight);

// Work buffers of the median filters (capacities in elements).
typedef struct {
    uint16_t *pusExpandImg;  // (W + 2 rW) x (H + 2 rH)
    size_t uiExpandImgCap;
    int *piCoorShift;  // window offsets
    int iCoorShiftCap;
    uint16_t *pusNearData;  // window values, iCoorShiftCap per thread
    size_t uiNearDataCap;
} IF_MEDIAN_WORKBUF;

// Elliptical-window median in place; every median is taken over unfiltered
// values, for any rectangle.
void IF_ImageMedianFilter_PP(uint16_t *pusImage, void *pGlbDynBufffer, int iWidth, int iHeight, RECT16S rsROIRect,
                             int iFilterWinW, int iFilterWinH);
// The same with its buffers allocated per call.
void IF_ImageMedianFilter(uint16_t *pusImage, int iWidth, int iHeight, RECT16S rsROIRect, int iFilterWinW,
                          int iFilterWinH);
// The median replaces a pixel only when within iThSelected of it.
void IF_ImageMedianFilter_SelectedNear(uint16_t *pusImage, FLAG_PIXEL *pucFlag, void *pGlbDynBufffer, int iWidth,
                                       int iHeight, RECT16S rsROIRect, int iFilterWinW, int iFilterWinH,
                                       int iThSelected);
// 5-cell cross median of a 32-bit image; piExpandImg holds (W + 2) x (H + 2)
// values (the first form allocates it per call).
void IF_ImageMedianFilter_INT3X3(int32_t *piImage, int iWidth, int iHeight, RECT16S rsROIRect);
void IF_ImageMedianFilter_INT3X3(int32_t *piImage, int32_t *piExpandImg, int iWidth, int iHeight, RECT16S rsROIRect);
// Scalar reference of the above (a sort of the five cells per pixel).
void IF_ImageMedianFilter_INT3X3_Reference(int32_t *piImage, int32_t *piExpandImg, int iWidth, int iHeight,
                                           RECT16S rsROIRect);
// One row of the cross median over pixels x0 ... x1 (piE: expanded image at
// the row's x = 0, iEW its width); returns the first pixel it left to the
// per-pixel form. Picked for the active instruction set.
typedef int (*IF_MEDIAN5_ROW_FN)(const int32_t *piE, int iEW, int32_t *piRow, int x0, int x1);
IF_MEDIAN5_ROW_FN IF_PickMedian5CrossRow();

// Pixels flagged fusion-expand take the nearer of the minimum and maximum of
// their valid neighbours (ties: minimum), or get the fly-pixel flag when none.
void IF_ImageMaxFilter16US_RepairFlyPoint(uint16_t *pusImage, uint16_t *pusExpandImg, FLAG_PIXEL *pstFlag,
                                          FLAG_PIXEL *pstExpandFlag, int *piFilterWinNearCoorShift, int iWidth,
                                          int iHeight, RECT16S rsROIRect, int iFilterRadiusW, int iFilterRadiusH);
// Plain form of the fly-point repair, one thread, pixel by pixel: the
// reference of the form above (which skips unflagged runs a word at a time).
void IF_ImageMaxFilter16US_RepairFlyPoint_Reference(uint16_t *pusImage, uint16_t *pusExpandImg, FLAG_PIXEL *pstFlag,
                                                    FLAG_PIXEL *pstExpandFlag, int *piFilterWinNearCoorShift,
                                                    int iWidth, int iHeight, RECT16S rsROIRect, int iFilterRadiusW,
                                                    int iFilterRadiusH);
// Pixels flagged low-phase-difference take the largest depth of their valid
// neighbours and confidence ucThRepairLowConfidence when that is above 0.
void IF_ImageMaxFilter16US_RepairLowConfi(uint16_t *pusImage, uint16_t *pusExpandImg, FLAG_PIXEL *pstFlag,
                                          FLAG_PIXEL *pstExpandFlag, int *piFilterWinNearCoorShift,
                                          uint8_t *pucConfidence, uint8_t ucThRepairLowConfidence, int iWidth,
                                          int iHeight, RECT16S rsROIRect, int iFilterRadiusW, int iFilterRadiusH);

// Mean of the selected neighbours (low < value < high) in the window cut at
// the rectangle; buffers allocated per call.
void IF_ImageMeanFilter8UC_Selected(uint8_t *pucImage, int iWidth, int iHeight, RECT16S rsROIRect, int iFilterWinW,
                                    int iFilterWinH, int iThSkipLowValuesMax, int iThSkipHighValuesMin,
                                    int iFilterType);

// 3 x 3 box mean in place (floor(sum / 9) of the unfiltered neighbourhood).
// pusExpandImg: (W + 2) x (H + 2); puiEachColSum: W + 2 values. ppusRowCache
// may be null. *puiSuccFlag (when given) becomes 1 when the filter ran.
void IF_SubImgMeanFilter(uint16_t *pusImage, uint16_t *pusExpandImg, uint16_t **ppusRowCache, uint32_t *puiEachColSum,
                         int iWidth, int iHeight, RECT16S rsROIRect, unsigned *puiSuccFlag);

// Range-weighted mean (guide: pusJointImage, or the image when null) into
// pusLowImg, mean weight into pusWeightImg; window cut at the rectangle.
// Returns false (nothing written) when the filter could not run.
bool IF_ImageUnilateralFilter(uint16_t *pusImage, uint16_t *pusJointImage, uint16_t *pusExpandImage, int iWidth,
                              int iHeight, RECT16S rsROIRect, int iFilterWinW, int iFilterWinH,
                              int *piFilterWinCoorShift, const uint32_t *puiIntensityGWT, int iIntensityWTLen,
                              uint16_t *pusLowImg, uint16_t *pusWeightImg);
// Distance- and range-weighted mean into pusLowImg (weight into pusWeightImg
// when given). A null flag image counts as all flags clear.
bool IF_ImageBilteralFilter(uint16_t *pusImage, uint16_t *pusExpandImage, FLAG_PIXEL *pucFlag,
                            FLAG_PIXEL *pucExpandFlag, int iWidth, int iHeight, RECT16S rsROIRect, int iFilterWinW,
                            int iFilterWinH, int *piFilterWinCoorShift, const uint32_t *puiDistGWT,
                            const uint32_t *puiIntensityGWT, int iIntensityWTLen, int iWTShiftLeft, uint16_t *pusLowImg,
                            uint16_t *pusWeightImg);
// Blends the low image with the detail of the image by the remapped weight.
void IF_ImageEnhance(uint16_t *pusImage, uint16_t *pusLowImg, uint16_t *pusWeightImg, int iWeightShiftLeft, int iWidth,
                     int iHeight, RECT16S rsROIRect, float fDetailWeight);
// Remaps the weight image (0 ... iWeightIntZoom) over the rectangle.
void IF_AdjustWeightImage(uint16_t *pusWeightImg, int iWidth, int iHeight, RECT16S rsROIRect, int iWeightIntZoom);
// Plain form of the remapping, one thread, pixel by pixel: the reference of
// the form above (split histograms, vector table look-ups, row bands).
void IF_AdjustWeightImage_Reference(uint16_t *pusWeightImg, int iWidth, int iHeight, RECT16S rsROIRect,
                                    int iWeightIntZoom);

// Vector fast paths (generic lanes of the kernel base: 128-bit NEON or SSE2,
// AVX2, AVX-512, as the process-wide dispatch chose; equal to the scalar
// reference). The switch (on by default) serves the tests that compare both
// paths.
bool IF_VectorPathsEnabled();
void IF_SetVectorPathsEnabled(bool bOn);

// One row of the bilateral filter: pixels x0 ... x1 of a row, read through
// row-relative pointers (pusE, pstE: expanded image and flags at the row's
// x = 0). The vector form returns the first pixel it left to the scalar form.
typedef struct {
    const uint16_t *pusImgRow;
    const uint16_t *pusE;
    const FLAG_PIXEL *pstFlagRow;  // null: all flags clear
    const FLAG_PIXEL *pstE;
    const int *piShift;
    int n;
    const uint32_t *puiDist;
    const uint32_t *puiIntensity;
    int iLen;
    float fInvCells;
    int iShift;
    uint16_t *pusLowRow;
    uint16_t *pusWeightRow;  // may be null
} IF_BF_ROW;
void IF_BilateralRow_Scalar(const IF_BF_ROW &r, int x0, int x1);
// Vector row for the active instruction set; returns the first pixel it
// left to the scalar form. The weight sum of a pixel must stay below 2^31.
typedef int (*IF_BF_ROW_FN)(const IF_BF_ROW &r, int x0, int x1);
IF_BF_ROW_FN IF_PickBilateralRow();
// The same row with range weights shared between pixels: the weight of a
// cell depends only on |v(p) - v(q)|, so pixel p's weight for offset -t is
// pixel (p - t)'s for offset t. Per job j (an offset t whose cell and
// mirror cell both lie in the window) the row looks the weights of t up per
// pixel into ppiJobOut[j][x]; a cell k with ppiW[k] set reads its weight at
// ppiW[k][x] (written by a job of this row or of an earlier one), the others
// look theirs up. The centre cell k = iCentre weighs iCentreW. Cells are
// summed in the order of the offset table, as in the scalar row.
typedef struct {
    const int32_t *const *ppiW;
    int iCentre;
    int32_t iCentreW;
    const int *piJobShift;
    int32_t *const *ppiJobOut;
    int iJobs;
} IF_BF_PAIRS;
typedef int (*IF_BF_PAIRED_ROW_FN)(const IF_BF_ROW &r, const IF_BF_PAIRS &p, int x0, int x1);
IF_BF_PAIRED_ROW_FN IF_PickBilateralPairedRow();

// Centre part of one row of the range filter (whole window inside the
// rectangle): pixels x0 ... x1, window columns from x - (x0 - iColShift)
// ... pusImage and pusGuide point at the window's first row, pusImageC and
// pusGuideC at the pixel's row. Returns the first pixel left to the scalar form.
typedef struct {
    const uint16_t *pusImage;
    const uint16_t *pusGuide;
    const uint16_t *pusImageC;
    const uint16_t *pusGuideC;
    int iWidth, iWinW, iWinH;
    const uint32_t *puiIntensity;
    int iLen;
    bool bFloatMean;  // every weight sum is below 2^24
    uint16_t *pusLowRow;
    uint16_t *pusWeightRow;
} IF_UF_ROW;
typedef int (*IF_UF_ROW_FN)(const IF_UF_ROW &r, int iFirstCol, int x0, int x1);
IF_UF_ROW_FN IF_PickUnilateralRow();

// The 3 x 3 range filter looks each weight of a pixel pair up once: the
// weight depends only on |guide difference|, so a pixel's weights to its
// right and lower neighbours are the weights of those neighbours to it.
// One job: out[i] = weight of |pusA[i] - pusB[i]| (0 from iLen on), i < n.
typedef struct {
    const uint16_t *pusA;
    const uint16_t *pusB;
    int32_t *piOut;
    int n;
} IF_UF_PAIR_JOB;
typedef void (*IF_UF_PAIR_FN)(const IF_UF_PAIR_JOB *pstJobs, int iJobs, const uint32_t *puiIntensity, int iLen);
IF_UF_PAIR_FN IF_PickUnilateralPairs();
// Window sums of pixels i = 0 ... n - 1 of a row part from the pair weights,
// cell by cell in row-major order (the centre weighs iCentre); pointers at
// the part's first pixel: image rows above, at and below it, and per cell
// the weight rows (piUp[j]: cell (-1, j - 1), piMid: (0, -1) and (0, +1),
// piDown[j]: (+1, j - 1)). Returns the first pixel left to the scalar form.
typedef struct {
    const uint16_t *pusImage[3];
    const int32_t *piUp[3];
    const int32_t *piMid[2];
    const int32_t *piDown[3];
    int32_t iCentre;
    bool bFloatMean;
    uint16_t *pusLow;
    uint16_t *pusWeight;
} IF_UF3_ROW;
typedef int (*IF_UF3_ROW_FN)(const IF_UF3_ROW &r, int n);
IF_UF3_ROW_FN IF_PickUnilateral3x3Row();

// One row of the detail enhancement (after the weight remapping).
void IF_EnhanceRow_Scalar(uint16_t *pusImage, const uint16_t *pusLow, const uint16_t *pusWeight, int iShift,
                          float fDetailWeight, int x0, int x1);
typedef int (*IF_ENHANCE_ROW_FN)(uint16_t *pusImage, const uint16_t *pusLow, const uint16_t *pusWeight, int iShift,
                                 float fDetailWeight, int x0, int x1);
IF_ENHANCE_ROW_FN IF_PickEnhanceRow();
// One row of the weight remapping over pixels x0 ... x1: w = piMap[min(w,
// iZ)]; returns the first pixel it left to the per-pixel form.
typedef int (*IF_WEIGHT_MAP_ROW_FN)(uint16_t *pusRow, const int32_t *piMap, int iZ, int x0, int x1);
IF_WEIGHT_MAP_ROW_FN IF_PickWeightMapRow();

// Median rows of up to this many cells have vector forms (8 lanes on the
// 128-bit baseline, 16 with AVX2), chosen by the instruction-set dispatch.
constexpr int IF_MEDIAN_VECTOR_MAX_CELLS = 25;
// Medians of pixels x0 ... x1 of a row (pusE: unfiltered snapshot at the
// row's x = 0, pusOut: the output row); with iThSelected >= 0 a pixel takes
// its median only within iThSelected of its value. Returns the first pixel
// left to the scalar form.
int IF_MedianRow_Vector(const uint16_t *pusE, const int *piShift, int n, int x0, int x1, uint16_t *pusOut,
                        int iThSelected);

}  // namespace NAMESPACE_COMMON

#endif  // ORYN_COMMON_IMAGE_FILTER_H
