// Auto exposure of the phase and gray integration times.
#include "AutoExposure/ae_exposure.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "Common/image_process.h"
#include "Correct/crr_pixel.h"
#include "kernel/parallel.h"

namespace NAMESPACE_CORR {

namespace {

// Mean of the four phases at pixel i; the running sum saturates at 65535 before the shift, so
// bright pixels come out low: four phases of 20000 give min(80000, 65535) >> 2 = 16383, not 20000.
inline uint16_t PhaseMeanPixel(const uint16_t *const p[4], long i)
{
    unsigned s = p[0][i];
    for (int k = 1; k < 4; ++k) s = std::min(s + p[k][i], 65535u);  // 16-bit saturating sums
    return static_cast<uint16_t>(s >> 2);
}

// Integer proposal saturated to 16 bits (the limit comes after).
inline uint16_t Sat16(uint64_t v) { return static_cast<uint16_t>(std::min<uint64_t>(v, 65535u)); }

// Returns the variable block behind an opaque AE buffer, or null when the buffer itself is null.
AE_GLBVAR *VarsOf(void *p)
{
    auto *pst = static_cast<AE_GLB_BUFFERS *>(p);
    return pst != nullptr ? pst->pstGlbVars : nullptr;
}

// Common tail: limit, filter, and the decision against the current time.
void Finish(AE_INTFILTER *pstFilter, uint16_t usCurr, uint16_t usProposal, uint8_t *pbUpdate, uint16_t *pusNext)
{
    // The current time counts as low when 0.4 times it is under 50, that is below about 125 µs;
    // e.g. 100 gives 40, so AE_LimitIntTime will not round the proposal to a multiple of 50.
    const uint8_t bLow = static_cast<float>(usCurr) * 0.39999998f < 50.0f ? 1 : 0;
    const uint16_t usLimited = AE_LimitIntTime(usProposal, bLow);
    const uint16_t usFiltered = AE_FilterIntTime(pstFilter, usLimited);
    // Only a filtered change of more than 20 µs raises the update flag; otherwise *pusNext keeps
    // the current time the caller preset. Example: current 500, proposal 250, empty filter:
    // limited 250, filtered 250, difference 250, so the next time is 250.
    if (std::abs(static_cast<int>(usFiltered) - static_cast<int>(usCurr)) > 20) {
        *pbUpdate = 1;
        *pusNext = usFiltered;
    }
}

}  // namespace

// Serial version of AE_CalcPhaseMeanImg; both run PhaseMeanPixel over the same indices and so give
// the same image.
void AE_CalcPhaseMeanImgRef(const uint16_t *const pusPhases[4], uint16_t *pusMean, int iLen)
{
    for (long i = 0; i < iLen; ++i) pusMean[i] = PhaseMeanPixel(pusPhases, i);
}

void AE_CalcPhaseMeanImg(const uint16_t *const pusPhases[4], uint16_t *pusMean, int iLen)
{
    // Splits the flat pixel range into bands of CORR_MAX_IMG_WIDTH indices handed out by
    // forRowBands; the last band is cut at iLen, so the image size need not be a multiple of the
    // band.
    constexpr long kBand = CORR_MAX_IMG_WIDTH;
    OrynKernel::forRowBands(static_cast<size_t>((iLen + kBand - 1) / kBand), [&](size_t y0, size_t y1) {
        const long e = std::min(static_cast<long>(y1) * kBand, static_cast<long>(iLen));
        for (long i = static_cast<long>(y0) * kBand; i < e; ++i) pusMean[i] = PhaseMeanPixel(pusPhases, i);
    });
}

// Blocks are numbered row by row and the rectangle is inclusive on both ends; with 17 blocks per
// row, index 17 is column 0 of block row 1.
void AE_GetBlockRect(int iBlockIndex, int iBlockStartY, int iBlockStartX, int iBlockHeight, int iBlockWidth,
                     int iBlockNumX, RECT16S *pRect)
{
    const int bx = iBlockIndex % iBlockNumX;
    const int by = iBlockIndex / iBlockNumX;
    pRect->sXL = static_cast<int16_t>(iBlockStartX + bx * iBlockWidth);
    pRect->sXR = static_cast<int16_t>(pRect->sXL + iBlockWidth - 1);
    pRect->sYT = static_cast<int16_t>(iBlockStartY + by * iBlockHeight);
    pRect->sYB = static_cast<int16_t>(pRect->sYT + iBlockHeight - 1);
}

BBOOL AE_IsRoiChanged(RECT16S a, RECT16S b)
{
    return (a.sXL != b.sXL || a.sYT != b.sYT || a.sXR != b.sXR || a.sYB != b.sYB) ? 1 : 0;
}

void AE_InitOnce(void *pThisGlbBuffer, int W, int H, GLB_WORK_SENSOR_STATUS st, unsigned int *puiSucc,
                 unsigned int *puiAbn)
{
    AE_GLBVAR *v = VarsOf(pThisGlbBuffer);
    if (v == nullptr) {
        *puiSucc |= AE_FAIL_INVALID_GLB_VARS_POINTER;
        return;
    }
    // The layout is recomputed only when forced by bEnableInitOnce, never set before, the region
    // moved, or the image size differs from the one the layout was made for.
    if (v->bEnableInitOnce != 1 && v->bHasSetBlock == 1 && AE_IsRoiChanged(v->rsAERoiRect, v->rsAERoiRect_Pre) == 0 &&
        v->usLayoutWidth == W && v->usLayoutHeight == H) {
        return;
    }
    // 1. Block size in output pixels for about 40 x 40 raw pixels (a step
    // of 0 reads as 1).
    int sx = st.ucPixelLowResoStepX == 0 ? 1 : st.ucPixelLowResoStepX;
    int sy = st.ucPixelLowResoStepY == 0 ? 1 : st.ucPixelLowResoStepY;
    // Binning multiplies the step on the binned axis, so 2x2 binning at step 1 gives 20 x 20
    // output-pixel blocks.
    switch (st.ePixelBinningMode) {
    case CORR_PIXEL_BINNING_1x2: sx *= 2; break;
    case CORR_PIXEL_BINNING_2x1: sy *= 2; break;
    case CORR_PIXEL_BINNING_2x2:
        sx *= 2;
        sy *= 2;
        break;
    case CORR_PIXEL_BINNING_4x4:
        sx *= 4;
        sy *= 4;
        break;
    default: break;
    }
    int bw = std::max(40 / sx, 1);
    int bh = std::max(40 / sy, 1);
    // 2. Region.
    const RECT16S r = v->rsAERoiRect;
    // Corners given in either order are sorted, then clipped to the image.
    int xl = std::min(r.sXL, r.sXR), xr = std::max(r.sXL, r.sXR);
    int yt = std::min(r.sYT, r.sYB), yb = std::max(r.sYT, r.sYB);
    xl = std::max(xl, 0);
    yt = std::max(yt, 0);
    if (xr >= W) xr = W - 1;
    if (yb >= H) yb = H - 1;
    // A region narrower than two pixels, or lying outside the image, falls back to the whole width
    // and sets the abnormal bit; the same holds for the height below.
    if (xl >= xr || xl >= W) {
        xl = 0;
        xr = W - 1;
        *puiAbn |= AE_ABNORMAL_ROI_WHOLE_IMAGE;
    }
    if (yt >= yb || yt >= H) {
        yt = 0;
        yb = H - 1;
        *puiAbn |= AE_ABNORMAL_ROI_WHOLE_IMAGE;
    }
    const int rw = xr - xl + 1;
    const int rh = yb - yt + 1;
    // 3. Sizes and numbers; the blocks grow until their statistics fit the
    // AE_MAX_BLOCKS entries.
    bw = std::min(bw, rw);
    bh = std::min(bh, rh);
    if (bw < 1 || bh < 1) {
        *puiSucc |= AE_FAIL_INVALID_BLOCK_SIZE;
        return;
    }
    int nx = rw / bw;
    int ny = rh / bh;
    // Both sides grow together by one pixel per round until the count fits or the blocks fill the
    // region. Example: a 640 x 480 region from 20 x 20 blocks gives 18 x 13 = 234 at 35 and 17 x
    // 13 = 221 at 36, so the loop stops at 36.
    while (static_cast<long>(nx) * ny > AE_MAX_BLOCKS && (bw < rw || bh < rh)) {
        bw = std::min(bw + 1, rw);
        bh = std::min(bh + 1, rh);
        nx = rw / bw;
        ny = rh / bh;
    }
    if (nx < 1 || ny < 1 || static_cast<long>(nx) * ny > AE_MAX_BLOCKS) {
        *puiSucc |= AE_FAIL_INVALID_BLOCK_NUM;
        return;
    }
    // 4. Centred.
    const int x0 = xl + ((rw - nx * bw) >> 1);
    // The leftover pixels are split evenly on both sides: 640 - 17 x 36 = 28 gives x0 = xl + 14,
    // and 480 - 13 x 36 = 12 gives y0 = yt + 6.
    const int y0 = yt + ((rh - ny * bh) >> 1);
    if (x0 < 0 || y0 < 0) {
        *puiSucc |= AE_FAIL_INVALID_BLOCK_START;
        return;
    }
    v->iBlockStartX = x0;
    v->iBlockStartY = y0;
    v->iBlockWidth = bw;
    v->iBlockHeight = bh;
    v->iBlockNumX = nx;
    v->iBlockNumY = ny;
    // Storing the region, size and set flag is what lets the early return above skip later frames
    // with the same layout.
    v->rsAERoiRect_Pre = v->rsAERoiRect;
    v->usLayoutWidth = static_cast<uint16_t>(W);
    v->usLayoutHeight = static_cast<uint16_t>(H);
    v->bHasSetBlock = 1;
    v->bEnableInitOnce = 0;
}

// Counts the pixels of the inclusive rectangle whose distance from usStandardMean exceeds the
// threshold; the block reads as over-exposed when they are more than 1 % of it, e.g. more than 16
// of a 40 x 40 block.
BBOOL AE_IsOverExpose(const uint16_t *pusImg, int iWidth, RECT16S rs, uint16_t usStandardMean,
                      uint16_t usOverExposeThres)
{
    long n = 0;
    long cnt = 0;
    for (int y = rs.sYT; y <= rs.sYB; ++y) {
        for (int x = rs.sXL; x <= rs.sXR; ++x, ++n) {
            if (std::abs(static_cast<int>(pusImg[y * iWidth + x]) - static_cast<int>(usStandardMean)) >
                usOverExposeThres) {
                ++cnt;
            }
        }
    }
    return static_cast<double>(cnt) > static_cast<double>(n) * 0.01 ? 1 : 0;
}

uint16_t AE_AdjustPhase(uint16_t usCurr, BBOOL bOverExposed, uint16_t usOptimalAmpl, uint16_t usMaxAmp)
{
    // An over-exposed frame cuts the time to 60 %, e.g. 500 to 300, before limiting and filtering.
    if (bOverExposed == 1) return static_cast<uint16_t>(static_cast<float>(usCurr) * 0.6f);
    const uint64_t t = std::max<uint16_t>(usCurr, AE_MIN_INT_TIME_US);
    // Scales the time, raised to at least the minimum, by the wanted over the brightest amplitude:
    // 500 x 200 / 400 = 250; a zero maximum is read as 1, and the 64-bit product cannot overflow
    // before Sat16.
    return Sat16(t * usOptimalAmpl / std::max<uint16_t>(usMaxAmp, 1));
}

uint16_t AE_AdjustGray(uint16_t usCurr, BBOOL bOverExposed, uint16_t usGrayMean, uint16_t usStandard)
{
    if (bOverExposed == 1) return static_cast<uint16_t>(static_cast<float>(usCurr) * 0.6f);
    const uint64_t t = std::max<uint16_t>(usCurr, AE_MIN_INT_TIME_US);
    // The distance of the gray mean from the standard divides 400, so a distance of 400 keeps the
    // time and 800 halves it (500 becomes 250); a distance of 0 is read as 1.
    const int d = std::max(std::abs(static_cast<int>(usGrayMean) - static_cast<int>(usStandard)), 1);
    return Sat16(t * 400u / static_cast<uint64_t>(d));
}

uint16_t AE_LimitIntTime(uint16_t usProposal, uint8_t bIsLowExposureTime)
{
    int p = usProposal;
    // Rounds to the nearest multiple of 50 unless the time is low, e.g. 237 becomes 5 x 50 = 250,
    // then clamps to the minimum and maximum integration times.
    if (bIsLowExposureTime != 1) p = static_cast<int>(static_cast<float>(p) / 50.0f + 0.5f) * 50;
    return static_cast<uint16_t>(
        std::min(std::max(p, static_cast<int>(AE_MIN_INT_TIME_US)), static_cast<int>(AE_MAX_INT_TIME_US)));
}

// Index -1 makes the next write land in slot 0; a count of 0 marks the history as empty.
void AE_InitFilterInfo(AE_INTFILTER *pst)
{
    pst->iFilterIndex = -1;
    pst->iFilterTotalFrms = 0;
    std::memset(pst->usIntTimeList, 0, sizeof(pst->usIntTimeList));
}

uint16_t AE_FilterIntTime(AE_INTFILTER *pst, uint16_t usValue)
{
    // A value at or under the minimum empties the history and returns the minimum, so the next
    // average starts fresh instead of mixing in older times.
    if (usValue <= AE_MIN_INT_TIME_US) {
        AE_InitFilterInfo(pst);
        return AE_MIN_INT_TIME_US;
    }
    // Circular buffer of AE_FILTER_LEN entries; the average covers only filled entries, so after
    // 300 and 400 it returns 350, and from the fifth value on it is the mean of the last five.
    pst->iFilterIndex = (pst->iFilterIndex + 1) % AE_FILTER_LEN;
    pst->usIntTimeList[pst->iFilterIndex] = usValue;
    pst->iFilterTotalFrms = std::min(pst->iFilterTotalFrms + 1, AE_FILTER_LEN);
    unsigned s = 0;
    for (int i = 0; i < pst->iFilterTotalFrms; ++i) s += pst->usIntTimeList[i];
    return static_cast<uint16_t>(s / static_cast<unsigned>(pst->iFilterTotalFrms));
}

void AE_UpdatAbnormalFlag(AE_INPARAS_GRAY *pstIn, uint16_t usStandardGrayMeanValue, uint16_t usContrastThres)
{
    if (pstIn->pstFlag == nullptr) return;
    const long n = static_cast<long>(pstIn->usWidth) * pstIn->usHeight;
    for (long i = 0; i < n; ++i) {
        const long amp = pstIn->pusAmp != nullptr ? pstIn->pusAmp[i] : 0;
        const long diff = std::abs(static_cast<long>(pstIn->pusGray[i]) - usStandardGrayMeanValue);
        // A pixel is flagged as saturated when its distance from the standard gray exceeds
        // usContrastThres times its amplitude; with no amplitude image the amplitude is 0, so
        // every pixel differing at all from the standard is flagged.
        pstIn->pstFlag[i].stFlag.ucIsSaturation = static_cast<long>(usContrastThres) * amp < diff ? 1 : 0;
    }
}

// Checks the inputs, builds the layout if needed, computes the phase mean image, picks the test
// block and proposes the next phase time through Finish; returns 0 or the OR of failure bits.
unsigned int AE_AutoExposureTimeOfPhase(AE_INPARAS_PHASE *pstIn, uint8_t *pbUpdateIntTime, uint16_t *pusNextIntTimeUS)
{
    if (pbUpdateIntTime == nullptr || pusNextIntTimeUS == nullptr) return AE_FAIL_INVALID_INPARA;
    *pbUpdateIntTime = 0;
    if (pstIn == nullptr) return AE_FAIL_INVALID_INPARA;
    *pusNextIntTimeUS = pstIn->usCurrExposureTimeUS_Phase;
    // The output pointers are filled before the other checks, so each later early return leaves no
    // update and the current time for the caller.
    auto *pst = static_cast<AE_GLB_BUFFERS *>(pstIn->pThisGlbBuffer);
    if (pst == nullptr) return AE_FAIL_INVALID_THIS_GLB_BUFFER;
    unsigned int uiSucc = 0;
    unsigned int uiAbn = 0;
    for (const uint16_t *p : pstIn->pusPhases) {
        if (p == nullptr) uiSucc |= AE_FAIL_INVALID_IN_PHASE_IMG;
    }
    if (pstIn->pusAmp == nullptr) uiSucc |= AE_FAIL_INVALID_IN_AMP_IMG;
    // A missing bad-pixel module is only noted in uiAbn and does not stop the proposal.
    if (pstIn->pGlbBuffer_BP == nullptr) uiAbn |= AE_ABNORMAL_NO_BP_MODULE;
    const int W = pstIn->usWidth;
    const int H = pstIn->usHeight;
    if (W < 1 || W > CORR_MAX_IMG_WIDTH || H < 1 || H > CORR_MAX_IMG_HEIGHT) uiSucc |= AE_FAIL_INVALID_INSIZE;
    AE_GLBVAR *v = pst->pstGlbVars;
    if (v == nullptr) uiSucc |= AE_FAIL_INVALID_GLB_VARS_POINTER;
    if (uiSucc != 0) return uiSucc;
    // With auto exposure off the call succeeds without any proposal.
    if (v->bEnableCorrect != 1) return 0;
    // The layout runs before the buffer check and keeps the block count within the AE_MAX_BLOCKS
    // entries of pusBlksMean and pfBlksStd.
    AE_InitOnce(pst, W, H, pstIn->stSensorStatus, &uiSucc, &uiAbn);
    if (uiSucc != 0) return uiSucc;
    if (pst->pusPhaseMeanImg == nullptr || pst->iPhaseMeanImgLen < W * H || pst->pusBlksMean == nullptr ||
        pst->pfBlksStd == nullptr) {
        return AE_FAIL_INVALID_ALLOCAT_BUFFER;
    }
    // 1. Phase mean, its bad pixels repaired by the bad-pixel correction when
    // that is on. The mean of the phases carries the defects of the depth
    // and amplitude class (the phase class itself lists none).
    AE_CalcPhaseMeanImg(pstIn->pusPhases, pst->pusPhaseMeanImg, W * H);
    if (auto *pstBP = static_cast<BP_GLB_BUFFERS *>(pstIn->pGlbBuffer_BP); pstBP != nullptr) {
        const auto *pstBPVars = static_cast<const BP_GLBVAR *>(pstBP->stHead.pstGlbVars);
        if (pstBPVars != nullptr && pstBPVars->bEnableCorrect == 1) {
            BP_INPARAS stBP{};
            stBP.pThisGlbBuffer = pstBP;
            stBP.usWidth = static_cast<uint16_t>(W);
            stBP.usHeight = static_cast<uint16_t>(H);
            stBP.iImageType = 1;
            stBP.stSensorStatus = pstIn->stSensorStatus;
            stBP.bThisWorkStatusChanged = pstIn->bThisWorkStatusChanged;
            // A failed repair leaves the mean as it is; the proposal still comes.
            (void)BP_CorrectBadPoints(pst->pusPhaseMeanImg, &stBP, nullptr);
        }
    }
    // 2-4. Block statistics, the test block, the brightest amplitude.
    const int nBlk = v->iBlockNumX * v->iBlockNumY;
    int iTest = 0;
    uint16_t usMaxAmp = 0;
    for (int k = 0; k < nBlk; ++k) {
        RECT16S rs;
        AE_GetBlockRect(k, v->iBlockStartY, v->iBlockStartX, v->iBlockHeight, v->iBlockWidth, v->iBlockNumX, &rs);
        pst->pfBlksStd[k] =
            NAMESPACE_COMMON::IP_CalcStdOfImageROI_Select(pst->pusPhaseMeanImg, pstIn->pstFlag, W, H, rs);
        const float fAmp = NAMESPACE_COMMON::IP_CalcMeanOfImageROI_Select(pstIn->pusAmp, pstIn->pstFlag, W, H, rs);
        pst->pusBlksMean[k] = static_cast<uint16_t>(std::min(std::max(fAmp, 0.0f), 65535.0f));
        // The test block is the one with the largest phase-mean spread; >= lets a later block win
        // a tie.
        if (pst->pfBlksStd[k] >= pst->pfBlksStd[iTest]) iTest = k;
        // The brightest block amplitude mean becomes the denominator of AE_AdjustPhase.
        usMaxAmp = std::max(usMaxAmp, pst->pusBlksMean[k]);
    }
    RECT16S rsTest;
    AE_GetBlockRect(iTest, v->iBlockStartY, v->iBlockStartX, v->iBlockHeight, v->iBlockWidth, v->iBlockNumX, &rsTest);
    uint16_t usThres = v->usOverExposurePhaseThres;
    // In the 16-phase mode the over-exposure threshold is halved, e.g. the default 240 becomes
    // 120.
    if (pstIn->stSensorStatus.ePixelPhaseMode == CORR_PIXEL_PHASE_MODE_16) usThres = static_cast<uint16_t>(usThres / 2);
    const BBOOL bOver = AE_IsOverExpose(pst->pusPhaseMeanImg, W, rsTest, 2048, usThres);
    // 5. Proposal and the common tail.
    const uint16_t usP =
        AE_AdjustPhase(pstIn->usCurrExposureTimeUS_Phase, bOver, v->usOptimalAmpl, std::max<uint16_t>(usMaxAmp, 1));
    // The phase call feeds its own filter, so phase and gray histories never mix.
    Finish(&v->stIntTimeFilter_Phase, pstIn->usCurrExposureTimeUS_Phase, usP, pbUpdateIntTime, pusNextIntTimeUS);
    return 0;
}

unsigned int AE_AutoExposureTimeOfGray(AE_INPARAS_GRAY *pstIn, uint8_t *pbUpdateIntTime, uint16_t *pusNextIntTimeUS)
{
    if (pbUpdateIntTime == nullptr || pusNextIntTimeUS == nullptr) return AE_FAIL_INVALID_INPARA;
    *pbUpdateIntTime = 0;
    if (pstIn == nullptr) return AE_FAIL_INVALID_INPARA;
    *pusNextIntTimeUS = pstIn->usCurrExposureTimeUS_Gray;
    auto *pst = static_cast<AE_GLB_BUFFERS *>(pstIn->pThisGlbBuffer);
    if (pst == nullptr) return AE_FAIL_INVALID_THIS_GLB_BUFFER;
    unsigned int uiSucc = 0;
    unsigned int uiAbn = 0;
    if (pstIn->pusGray == nullptr) uiSucc |= AE_FAIL_INVALID_IN_GRAY_IMG;
    const int W = pstIn->usWidth;
    const int H = pstIn->usHeight;
    if (W < 1 || W > CORR_MAX_IMG_WIDTH || H < 1 || H > CORR_MAX_IMG_HEIGHT) uiSucc |= AE_FAIL_INVALID_INSIZE;
    AE_GLBVAR *v = pst->pstGlbVars;
    if (v == nullptr) uiSucc |= AE_FAIL_INVALID_GLB_VARS_POINTER;
    if (uiSucc != 0) return uiSucc;
    if (v->bEnableCorrect != 1) return 0;
    AE_InitOnce(pst, W, H, pstIn->stSensorStatus, &uiSucc, &uiAbn);
    if (uiSucc != 0) return uiSucc;
    // The gray path needs only the block means; the phase mean and spread buffers are not used.
    if (pst->pusBlksMean == nullptr) return AE_FAIL_INVALID_ALLOCAT_BUFFER;
    // The reference level is 2048 in any gray mode other than normal and 0 in normal mode; it
    // drives the saturation flags, the over-exposure test and the proposal alike.
    const uint16_t s = pstIn->eGrayValueMode != CORR_PIXEL_GRAYBG_MODE_NORMAL ? 2048 : 0;
    // Runs before the block means, so the means are taken with the flags just written.
    AE_UpdatAbnormalFlag(pstIn, s, v->usContrastThres);
    const int nBlk = v->iBlockNumX * v->iBlockNumY;
    int iTest = 0;
    for (int k = 0; k < nBlk; ++k) {
        RECT16S rs;
        AE_GetBlockRect(k, v->iBlockStartY, v->iBlockStartX, v->iBlockHeight, v->iBlockWidth, v->iBlockNumX, &rs);
        const float f = NAMESPACE_COMMON::IP_CalcMeanOfImageROI_Select(pstIn->pusGray, pstIn->pstFlag, W, H, rs);
        pst->pusBlksMean[k] = static_cast<uint16_t>(std::min(std::max(f, 0.0f), 65535.0f));
        // Here the test block is the brightest by mean gray, ties again going to the later block.
        if (pst->pusBlksMean[k] >= pst->pusBlksMean[iTest]) iTest = k;
    }
    RECT16S rsTest;
    AE_GetBlockRect(iTest, v->iBlockStartY, v->iBlockStartX, v->iBlockHeight, v->iBlockWidth, v->iBlockNumX, &rsTest);
    const BBOOL bOver = AE_IsOverExpose(pstIn->pusGray, W, rsTest, s, v->usOverExposureGrayThres);
    // The proposal depends on how far the test block's mean lies from the reference: the farther,
    // the shorter the time.
    const uint16_t usP = AE_AdjustGray(pstIn->usCurrExposureTimeUS_Gray, bOver, pst->pusBlksMean[iTest], s);
    Finish(&v->stIntTimeFilter_Gray, pstIn->usCurrExposureTimeUS_Gray, usP, pbUpdateIntTime, pusNextIntTimeUS);
    return 0;
}

// Zeroes all variables, then sets the defaults; bEnableInitOnce forces a layout on the first
// frame, and correction stays off until AE_SetDynParas enables it.
void AE_InitGlbVars(void *pThisGlbBuffer)
{
    AE_GLBVAR *v = VarsOf(pThisGlbBuffer);
    if (v == nullptr) return;
    std::memset(v, 0, sizeof(*v));
    v->bEnableInitOnce = 1;
    v->usOverExposurePhaseThres = 240;
    v->usOverExposureGrayThres = 2000;
    v->usOptimalAmpl = 200;
    AE_InitFilterInfo(&v->stIntTimeFilter_Phase);
    AE_InitFilterInfo(&v->stIntTimeFilter_Gray);
}

// Copies the switch, region and phase thresholds; the gray over-exposure threshold is not among
// them and keeps its value. A changed region brings a new layout on the next frame through
// AE_IsRoiChanged.
void AE_SetDynParas(void *pThisGlbBuffer, const CORR_DYNPARA *d)
{
    AE_GLBVAR *v = VarsOf(pThisGlbBuffer);
    if (v == nullptr || d == nullptr) return;
    v->bEnableCorrect = d->ucEnableAE == 1 ? 1 : 0;
    v->rsAERoiRect = RECT16S{static_cast<int16_t>(d->usAERoiXMin), static_cast<int16_t>(d->usAERoiYMin),
                             static_cast<int16_t>(d->usAERoiXMax), static_cast<int16_t>(d->usAERoiYMax)};
    v->usOverExposurePhaseThres = d->usAEOverExposureThres;
    v->usOptimalAmpl = d->usAEOptAmpThres;
    v->usContrastThres = d->usAEContrast;
}

// Allocates the buffer block and its variables; uiBytes accumulates both sizes, and a failed
// second allocation frees the first so nothing half built is returned.
AE_GLB_BUFFERS *AE_AllocateFixGlbBuffers()
{
    uint32_t uiBytes = 0;
    AE_GLB_BUFFERS *pst = GLB_CallocArray<AE_GLB_BUFFERS>(1, &uiBytes);
    if (pst == nullptr) return nullptr;
    pst->pstGlbVars = GLB_CallocArray<AE_GLBVAR>(1, &uiBytes);
    pst->uiFixBufferBytes = uiBytes;
    if (pst->pstGlbVars == nullptr) {
        GLB_FreeArray(&pst, 1, nullptr);
        return nullptr;
    }
    return pst;
}

BBOOL AE_AllocateDynGlbBuffers(void *pThisGlbBuffer, int iImgLen, uint16_t *pusPhaseMeanImgOuter)
{
    auto *pst = static_cast<AE_GLB_BUFFERS *>(pThisGlbBuffer);
    if (pst == nullptr || iImgLen < 1) return 0;
    // A caller-supplied mean image is borrowed and marked not owned; otherwise it is allocated and
    // owned. Pointers already set are kept, so a second call neither reallocates nor resizes them.
    if (pst->pusPhaseMeanImg == nullptr) {
        if (pusPhaseMeanImgOuter != nullptr) {
            pst->pusPhaseMeanImg = pusPhaseMeanImgOuter;
            pst->bAllocate_PhaseMeanImg = 0;
        } else {
            pst->pusPhaseMeanImg = GLB_CallocArray<uint16_t>(static_cast<size_t>(iImgLen), &pst->uiDynBufferBytes);
            pst->bAllocate_PhaseMeanImg = pst->pusPhaseMeanImg != nullptr ? 1 : 0;
        }
        pst->iPhaseMeanImgLen = pst->pusPhaseMeanImg != nullptr ? iImgLen : 0;
    }
    if (pst->pusBlksMean == nullptr)
        pst->pusBlksMean = GLB_CallocArray<uint16_t>(AE_MAX_BLOCKS, &pst->uiDynBufferBytes);
    if (pst->pfBlksStd == nullptr) pst->pfBlksStd = GLB_CallocArray<float>(AE_MAX_BLOCKS, &pst->uiDynBufferBytes);
    return (pst->pusPhaseMeanImg != nullptr && pst->pusBlksMean != nullptr && pst->pfBlksStd != nullptr) ? 1 : 0;
}

void AE_ReleaseGlbBuffers(void **ppThisGlbBuffer)
{
    if (ppThisGlbBuffer == nullptr || *ppThisGlbBuffer == nullptr) return;
    auto *pst = static_cast<AE_GLB_BUFFERS *>(*ppThisGlbBuffer);
    // Only an owned mean image is freed, so a borrowed one stays with its owner; the block
    // buffers, variables and buffer block follow, and the caller's pointer is cleared.
    if (pst->bAllocate_PhaseMeanImg == 1) {
        GLB_FreeArray(&pst->pusPhaseMeanImg, static_cast<size_t>(pst->iPhaseMeanImgLen), nullptr);
    }
    GLB_FreeArray(&pst->pusBlksMean, AE_MAX_BLOCKS, nullptr);
    GLB_FreeArray(&pst->pfBlksStd, AE_MAX_BLOCKS, nullptr);
    GLB_FreeArray(&pst->pstGlbVars, 1, nullptr);
    GLB_FreeArray(&pst, 1, nullptr);
    *ppThisGlbBuffer = nullptr;
}

}  // namespace NAMESPACE_CORR
