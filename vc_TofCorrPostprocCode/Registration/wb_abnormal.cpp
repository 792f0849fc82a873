// Abnormal-point region: temporal median, detection, confirmation, repair.
#include "Registration/wb_abnormal.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "Common/image_process.h"

namespace NAMESPACE_CORR {

namespace {

using NAMESPACE_COMMON::IF_MEDIAN_WORKBUF;

// The detection's spatial median: 7 wide, 3 high.
constexpr int kMedianWinW = 7;
constexpr int kMedianWinH = 3;

RECT16S Rect(int xl, int yt, int xr, int yb)
{
    return RECT16S{static_cast<int16_t>(xl), static_cast<int16_t>(yt), static_cast<int16_t>(xr),
                   static_cast<int16_t>(yb)};
}

// Clears the rectangle history and the success streak, so UpdateWBRegion must collect
// WB_RECORD_RECTS fresh rectangles before it judges a candidate again. The temporal cache counters
// are left as they are.
void Reset(WB_GLBVAR *v)
{
    v->ucCurrRecordRectIndex = 0;
    v->iHasRecordedRectFrms = 0;
    v->iContiDetectSuccFrms = 0;
    std::memset(v->rsWBRegionRecord, 0, sizeof(v->rsWBRegionRecord));
}

// Writes into the ring slot and advances it cyclically. iHasRecordedRectFrms counts every record
// and saturates instead of wrapping, so once it reaches WB_RECORD_RECTS the ring stays marked
// full.
void Record(WB_GLBVAR *v, RECT16S rs)
{
    v->rsWBRegionRecord[v->ucCurrRecordRectIndex] = rs;
    v->ucCurrRecordRectIndex = static_cast<uint8_t>((v->ucCurrRecordRectIndex + 1) % WB_RECORD_RECTS);
    if (v->iHasRecordedRectFrms < INT32_MAX) ++v->iHasRecordedRectFrms;
}

// Every pixel becomes the element of rank L / 2 of its L cached values.
uint32_t TemporalFilterByMedian(uint16_t *pusImage, WB_GLB_BUFFERS *pst, WB_GLBVAR *v, int n)
{
    // Fewer than two cached frames means no temporal filtering: the frame passes through unchanged
    // and detection still runs.
    const int L = v->ucCacheFrms;
    if (L < 2) return WB_SUCCESS;
    // The ring is sized for the count it was allocated for; never read past it.
    if (pst->pusCacheDepthImgs == nullptr || pst->iCacheFrms != L || v->ucCurrCacheFrmIndex >= L)
        return WB_FAIL_NOT_ENOUGH_CACHE_FRMS;
    // The current frame is stored before counting, so the median of a full ring always includes
    // this frame.
    std::memcpy(pst->pusCacheDepthImgs + static_cast<size_t>(v->ucCurrCacheFrmIndex) * n, pusImage,
                static_cast<size_t>(n) * sizeof(uint16_t));
    if (v->iHasCachedFrms < L) ++v->iHasCachedFrms;
    v->ucCurrCacheFrmIndex = static_cast<uint8_t>((v->ucCurrCacheFrmIndex + 1) % L);
    // Until the ring is full the caller returns this word early, so detection and repair are
    // skipped. With L = 5, frames 1 to 4 return it and frame 5 gives the first median.
    if (v->iHasCachedFrms < L) return WB_FAIL_NOT_ENOUGH_CACHE_FRMS;
    // L never exceeds WB_MAX_CACHE_FRMS here, because iCacheFrms equals L and the allocation
    // clamps the count to WB_MAX_CACHE_FRMS.
    uint16_t a[WB_MAX_CACHE_FRMS];
    for (int i = 0; i < n; ++i) {
        for (int f = 0; f < L; ++f) a[f] = pst->pusCacheDepthImgs[static_cast<size_t>(f) * n + i];
        // The median overwrites the caller's image in place, while the ring keeps the unfiltered
        // frame for later medians.
        pusImage[i] = NAMESPACE_COMMON::IP_FindMedianOfN(a, L);
    }
    return WB_SUCCESS;
}

// Deviations of a profile replaced by the median of their 7 neighbours.
void SmoothProfile(float *pfStd, float *pfCopy, int iLen)
{
    // Windows read from pfCopy, which holds the unsmoothed profile, so values already replaced
    // further left do not feed later windows.
    std::memcpy(pfCopy, pfStd, static_cast<size_t>(iLen) * sizeof(float));
    // With 6 or fewer entries the profile is left as computed; otherwise the first and last three
    // entries are never smoothed.
    if (iLen <= 6) return;
    float a[7];
    for (int x = 3; x <= iLen - 4; ++x) {
        std::memcpy(a, pfCopy + x - 3, sizeof(a));
        NAMESPACE_COMMON::IP_BubbleSort_FindMax_FLOAT(a, 7, 1);
        pfStd[x] = a[3];
    }
}

// A column or row counts as an edge when its spread exceeds fTs or its mean departs from the
// centre mean by more than fTd. For example, m = 20000 and fTd = 1000 make a mean of 18500 an
// edge.
bool IsEdge(float fMean, float fStd, float m, float fTd, float fTs) { return fStd > fTs || std::fabs(fMean - m) > fTd; }

uint32_t UpdateWBRegion(const WB_GLB_BUFFERS *pst, WB_GLBVAR *v, RECT16S c, RECT16S *prsOut)
{
    // Until the history is full, each candidate is recorded without checks and passed out as it
    // is. The failure word then stops the repair step.
    if (v->iHasRecordedRectFrms < WB_RECORD_RECTS) {
        Record(v, c);
        *prsOut = c;
        return WB_FAIL_NOT_ENOUGH_RECORD_RECT_FRMS;
    }
    float mu[4], sigma[4];
    // For each coordinate k (left, top, right, bottom), the mean and spread of that coordinate
    // over the recorded rectangles.
    for (int k = 0; k < 4; ++k) {
        uint16_t vals[WB_RECORD_RECTS];
        for (int r = 0; r < WB_RECORD_RECTS; ++r) {
            const RECT16S &s = v->rsWBRegionRecord[r];
            const int16_t coor[4] = {s.sXL, s.sYT, s.sXR, s.sYB};
            // Coordinates coming from DetectWBRegion are never negative, so this cast keeps their
            // values.
            vals[r] = static_cast<uint16_t>(coor[k]);
        }
        mu[k] = 0.0f;
        sigma[k] = 0.0f;
        WB_CalcMeanAndStd(vals, WB_RECORD_RECTS, &mu[k], &sigma[k]);
    }
    *prsOut = c;
    // A spread above 10 pixels in any coordinate means the history is unstable. It is discarded so
    // that a new one can be collected.
    for (float s : sigma) {
        if (s > 10.0f) {
            Reset(v);
            return WB_FAIL_DETECT_RECT_FAIL;
        }
    }
    const int16_t cc[4] = {c.sXL, c.sYT, c.sXR, c.sYB};
    int h = 0;
    for (int k = 0; k < 4; ++k) {
        // A coordinate agrees when it is within max(3 sigma, 5) of its mean. With mu = 100 and
        // sigma = 1 the tolerance is 5, so 104 agrees and 106 does not.
        if (std::fabs(static_cast<float>(cc[k]) - mu[k]) < std::max(3.0f * sigma[k], 5.0f)) ++h;
    }
    // Two or fewer agreeing coordinates, or corner patches that differ from the centre, reset the
    // history. Three agreeing coordinates pass, but that candidate is neither recorded nor
    // counted.
    if (h <= 2 || WB_IsValidWBRegion(pst->pusFilteredImage, pst->iWidth, pst->iHeight, c, v->fCenterMean) == 0) {
        Reset(v);
        return WB_FAIL_DETECT_RECT_FAIL;
    }
    // Only full agreement extends the history and the success streak.
    if (h == 4) {
        Record(v, c);
        if (v->iContiDetectSuccFrms < INT32_MAX) ++v->iContiDetectSuccFrms;
    }
    // The streak is cleared only by Reset. After three fully agreeing frames, the output is the
    // history's mean rectangle, truncated to integers, instead of the current candidate.
    if (v->iContiDetectSuccFrms >= 3) {
        *prsOut =
            Rect(static_cast<int>(mu[0]), static_cast<int>(mu[1]), static_cast<int>(mu[2]), static_cast<int>(mu[3]));
    }
    return WB_SUCCESS;
}

uint32_t DetectWBRegion(WB_GLB_BUFFERS *pst, WB_GLBVAR *v, RECT16S *prsOut)
{
    const int W = pst->iWidth;
    const int H = pst->iHeight;
    // At zero size there is nothing to detect; the caller's rectangle, the full image, is left in
    // place.
    if (W == 0 || H == 0) return WB_SUCCESS;
    const uint16_t *img = pst->pusFilteredImage;
    // The centre window spans W/2 - 10 to W/2 + 10 inclusive, which is 21 pixels. For W = 640 that
    // is columns 310 to 330. Images narrower than 20 start it at 0.
    const RECT16S rsC = Rect(std::min(W, W < 20 ? 0 : W / 2 - 10), std::min(H, H < 20 ? 0 : H / 2 - 10),
                             std::min(W, W / 2 + 10), std::min(H, H / 2 + 10));
    float m = 0.0f, s = 0.0f;
    WB_CalcRegionStd(img, W, H, rsC, &m, &s);
    v->fCenterMean = m;
    v->fCenterStd = s;
    // fTd is 5% of the centre mean, held within 900 to 1800. m = 24000 gives 1200, and m = 10000
    // gives 900.
    const float fTd = 0.05f * m <= 900.0f ? 900.0f : std::min(0.05f * m, 1800.0f);
    // fTs is the larger of three centre spreads and 3% of the mean, capped at 1800.
    const float fTs = std::min(std::max(3.0f * s, 0.03f * m), 1800.0f);
    // Without the profile buffers, the full-image rectangle is reported as a success.
    if (pst->pfMeanXOfWidth == nullptr || pst->pfStdXOfWidth == nullptr || pst->pfStdXCopyOfWidth == nullptr ||
        pst->pfMeanYOfHeight == nullptr || pst->pfStdYOfHeight == nullptr || pst->pfStdYCopyOfHeight == nullptr)
        return WB_SUCCESS;
    // Any side where the search finds no edge stays at the image border.
    RECT16S rs = Rect(0, 0, W - 1, H - 1);

    // Each column's mean and spread are taken over the centre band's rows only. Only the spread
    // profile is smoothed afterwards; the mean profile is used as computed.
    for (int x = 0; x < W; ++x)
        WB_CalcRegionStd(img, W, H, Rect(x, rsC.sYT, x, rsC.sYB), &pst->pfMeanXOfWidth[x], &pst->pfStdXOfWidth[x]);
    SmoothProfile(pst->pfStdXOfWidth, pst->pfStdXCopyOfWidth, W);
    // The search runs outward from the centre, and the first edge column on each side sets that
    // side.
    for (int x = W / 2; x >= 0; --x) {
        if (IsEdge(pst->pfMeanXOfWidth[x], pst->pfStdXOfWidth[x], m, fTd, fTs)) {
            rs.sXL = static_cast<int16_t>(x);
            break;
        }
    }
    for (int x = W / 2; x < W; ++x) {
        if (IsEdge(pst->pfMeanXOfWidth[x], pst->pfStdXOfWidth[x], m, fTd, fTs)) {
            rs.sXR = static_cast<int16_t>(x);
            break;
        }
    }
    // Each row's profile is taken over the centre window's columns.
    for (int y = 0; y < H; ++y)
        WB_CalcRegionStd(img, W, H, Rect(rsC.sXL, y, rsC.sXR, y), &pst->pfMeanYOfHeight[y], &pst->pfStdYOfHeight[y]);
    SmoothProfile(pst->pfStdYOfHeight, pst->pfStdYCopyOfHeight, H);
    for (int y = H / 2; y >= 0; --y) {
        if (IsEdge(pst->pfMeanYOfHeight[y], pst->pfStdYOfHeight[y], m, fTd, fTs)) {
            rs.sYT = static_cast<int16_t>(y);
            break;
        }
    }
    for (int y = H / 2; y < H; ++y) {
        if (IsEdge(pst->pfMeanYOfHeight[y], pst->pfStdYOfHeight[y], m, fTd, fTs)) {
            rs.sYB = static_cast<int16_t>(y);
            break;
        }
    }
    return UpdateWBRegion(pst, v, rs, prsOut);
}

// Mean of the unflagged pixels of a window around (x, y) cut at the region;
// true with more than 4 of them.
bool FillFromWindow(const uint16_t *pusImage, const uint8_t *pucFlag, int W, RECT16S rs, int x, int y, int r,
                    uint16_t *pusOut)
{
    // The window is cut at the region, not the image. WB_FixAbnormalPnts clamps the region into
    // the image before calling this.
    const int x0 = std::max<int>(rs.sXL, x - r), x1 = std::min<int>(rs.sXR, x + r);
    const int y0 = std::max<int>(rs.sYT, y - r), y1 = std::min<int>(rs.sYB, y + r);
    float fSum = 0.0f;
    int iCnt = 0;
    for (int j = y0; j <= y1; ++j) {
        for (int i = x0; i <= x1; ++i) {
            const size_t p = static_cast<size_t>(j) * W + i;
            if (pucFlag[p] != 0) continue;
            fSum += static_cast<float>(pusImage[p]);
            ++iCnt;
        }
    }
    // At least 5 unflagged pixels are needed. A 5 x 5 window cut to 3 x 3 at a region corner has
    // only 9 candidates. The mean is truncated to an integer.
    if (iCnt <= 4) return false;
    *pusOut = static_cast<uint16_t>(fSum / static_cast<float>(iCnt));
    return true;
}

}  // namespace

WB_GLB_BUFFERS *WB_AllocateFixGlbBuffers() { return GLB_AllocateModuleRecord<WB_GLB_BUFFERS, WB_GLBVAR>(); }

void WB_InitGlbVars(WB_GLB_BUFFERS *pst)
{
    WB_GLBVAR *v = WB_Vars(pst);
    if (v == nullptr) return;
    // Zeroing leaves both switches off; only the once-only step is armed.
    std::memset(v, 0, sizeof(*v));
    v->bEnableInitOnce = 1;
}

BBOOL WB_AllocateDynGlbBuffers(WB_GLB_BUFFERS *pst, int iWidth, int iHeight, int iCacheFrms)
{
    // Bad sizes are rejected before anything is freed, so existing buffers survive such a request.
    if (pst == nullptr || iWidth < 1 || iHeight < 1 || iWidth > CORR_MAX_IMG_WIDTH || iHeight > CORR_MAX_IMG_HEIGHT)
        return 0;
    // Earlier buffers are freed first, so a resize does not double-count dynamic bytes.
    WB_ReleaseDynBuffers(pst);
    uint32_t *puiBytes = &pst->stHead.uiDynBufferBytes;
    const size_t n = static_cast<size_t>(iWidth) * iHeight;
    // The count is clamped to 0 to WB_MAX_CACHE_FRMS, and a ring exists only for 2 or more frames.
    const int iCache = std::min(std::max(iCacheFrms, 0), WB_MAX_CACHE_FRMS);
    pst->iWidth = iWidth;
    pst->iHeight = iHeight;
    bool bOk = true;
    if (iCache >= 2) {
        pst->pusCacheDepthImgs = GLB_CallocArray<uint16_t>(n * static_cast<size_t>(iCache), puiBytes);
        bOk = pst->pusCacheDepthImgs != nullptr;
    }
    // The recorded count is what TemporalFilterByMedian checks against ucCacheFrms before it
    // touches the ring.
    pst->iCacheFrms = pst->pusCacheDepthImgs != nullptr ? iCache : 0;
    pst->pucAbnormalPntFlagImg = GLB_CallocArray<uint8_t>(n, puiBytes);
    pst->pusFilteredImage = GLB_CallocArray<uint16_t>(n, puiBytes);
    pst->pfMeanXOfWidth = GLB_CallocArray<float>(static_cast<size_t>(iWidth), puiBytes);
    pst->pfStdXOfWidth = GLB_CallocArray<float>(static_cast<size_t>(iWidth), puiBytes);
    pst->pfStdXCopyOfWidth = GLB_CallocArray<float>(static_cast<size_t>(iWidth), puiBytes);
    pst->pfMeanYOfHeight = GLB_CallocArray<float>(static_cast<size_t>(iHeight), puiBytes);
    pst->pfStdYOfHeight = GLB_CallocArray<float>(static_cast<size_t>(iHeight), puiBytes);
    pst->pfStdYCopyOfHeight = GLB_CallocArray<float>(static_cast<size_t>(iHeight), puiBytes);
    IF_MEDIAN_WORKBUF &wb = pst->stMedianWork;
    const int rW = kMedianWinW / 2, rH = kMedianWinH / 2;
    // The median's expanded image is padded by the window radius on each side, (W + 6) x (H + 2).
    // For 640 x 480 that is 646 x 482.
    wb.uiExpandImgCap = static_cast<size_t>(iWidth + 2 * rW) * static_cast<size_t>(iHeight + 2 * rH);
    wb.pusExpandImg = GLB_CallocArray<uint16_t>(wb.uiExpandImgCap, puiBytes);
    wb.iCoorShiftCap = kMedianWinW * kMedianWinH;
    wb.piCoorShift = GLB_CallocArray<int>(static_cast<size_t>(wb.iCoorShiftCap), puiBytes);
    wb.uiNearDataCap = static_cast<size_t>(wb.iCoorShiftCap);
    wb.pusNearData = GLB_CallocArray<uint16_t>(wb.uiNearDataCap, puiBytes);
    // Every array is attempted even after a failure. The caller frees all of them when 0 comes
    // back.
    bOk = bOk && pst->pucAbnormalPntFlagImg != nullptr && pst->pusFilteredImage != nullptr &&
          pst->pfMeanXOfWidth != nullptr && pst->pfStdXOfWidth != nullptr && pst->pfStdXCopyOfWidth != nullptr &&
          pst->pfMeanYOfHeight != nullptr && pst->pfStdYOfHeight != nullptr && pst->pfStdYCopyOfHeight != nullptr &&
          wb.pusExpandImg != nullptr && wb.piCoorShift != nullptr && wb.pusNearData != nullptr;
    return bOk ? 1 : 0;
}

void WB_ReleaseDynBuffers(WB_GLB_BUFFERS *pst)
{
    if (pst == nullptr) return;
    uint32_t *puiBytes = &pst->stHead.uiDynBufferBytes;
    // Freeing uses the allocation sizes, so the dynamic-byte count goes down by what was added.
    // This must happen before the sizes are zeroed below.
    const size_t n = static_cast<size_t>(pst->iWidth) * static_cast<size_t>(pst->iHeight);
    const size_t W = static_cast<size_t>(pst->iWidth), H = static_cast<size_t>(pst->iHeight);
    GLB_FreeArray(&pst->pusCacheDepthImgs, n * static_cast<size_t>(pst->iCacheFrms), puiBytes);
    GLB_FreeArray(&pst->pucAbnormalPntFlagImg, n, puiBytes);
    GLB_FreeArray(&pst->pusFilteredImage, n, puiBytes);
    GLB_FreeArray(&pst->pfMeanXOfWidth, W, puiBytes);
    GLB_FreeArray(&pst->pfStdXOfWidth, W, puiBytes);
    GLB_FreeArray(&pst->pfStdXCopyOfWidth, W, puiBytes);
    GLB_FreeArray(&pst->pfMeanYOfHeight, H, puiBytes);
    GLB_FreeArray(&pst->pfStdYOfHeight, H, puiBytes);
    GLB_FreeArray(&pst->pfStdYCopyOfHeight, H, puiBytes);
    IF_MEDIAN_WORKBUF &wb = pst->stMedianWork;
    GLB_FreeArray(&wb.pusExpandImg, wb.uiExpandImgCap, puiBytes);
    GLB_FreeArray(&wb.piCoorShift, static_cast<size_t>(wb.iCoorShiftCap), puiBytes);
    GLB_FreeArray(&wb.pusNearData, wb.uiNearDataCap, puiBytes);
    // The work buffer is reset with its capacities, so a second release frees and subtracts
    // nothing.
    wb = IF_MEDIAN_WORKBUF{};
    pst->iWidth = pst->iHeight = pst->iCacheFrms = 0;
}

void WB_ReleaseGlbBuffers(void **ppst)
{
    if (ppst == nullptr || *ppst == nullptr) return;
    WB_ReleaseDynBuffers(static_cast<WB_GLB_BUFFERS *>(*ppst));
    GLB_ReleaseModuleRecord<WB_GLB_BUFFERS, WB_GLBVAR>(ppst);
}

// Runs only when armed. It restarts the temporal ring's counters and the rectangle history, but
// keeps the buffers' contents.
void WB_InitOnce(WB_GLBVAR *v)
{
    if (v == nullptr || v->bEnableInitOnce != 1) return;
    v->iHasCachedFrms = 0;
    v->ucCurrCacheFrmIndex = 0;
    v->fCenterMean = 0.0f;
    v->fCenterStd = 0.0f;
    Reset(v);
    v->bEnableInitOnce = 0;
}

void WB_ZeroAbnormalPntFlagImg(WB_GLB_BUFFERS *pst, int iLen)
{
    if (pst == nullptr || pst->pucAbnormalPntFlagImg == nullptr || iLen < 1) return;
    // iLen must not exceed the allocated width times height.
    std::memset(pst->pucAbnormalPntFlagImg, 0, static_cast<size_t>(iLen));
}

BBOOL WB_SetDetectAndCorrect(WB_GLB_BUFFERS *pst, uint8_t ucEnableDetectWB, uint8_t ucEnableCorrectWB,
                             uint8_t ucCacheFrms, int iWidth, int iHeight)
{
    WB_GLBVAR *v = WB_Vars(pst);
    if (v == nullptr) return 0;
    // Correction values other than 0 and 1 count as off. The cache count is capped at 11.
    v->bEnableFixAbormalPnts = ucEnableCorrectWB < 2 ? ucEnableCorrectWB : 0;
    v->ucCacheFrms = static_cast<uint8_t>(ucCacheFrms < 12 ? ucCacheFrms : 11);
    if (ucEnableDetectWB == 1) {
        // iRing is the count the allocation would record, so comparing it with iCacheFrms detects
        // a changed cache setting.
        const int iRing = v->ucCacheFrms >= 2 ? v->ucCacheFrms : 0;
        // Switching on, or a new cache count while on: the ring is (re)sized
        // for the count now in force and the counters start again.
        if (v->bEnableCorrect != 1 || pst->iCacheFrms != iRing) {
            v->bEnableInitOnce = 1;
            if (WB_AllocateDynGlbBuffers(pst, iWidth, iHeight, v->ucCacheFrms) == 0) {
                WB_ReleaseDynBuffers(pst);
                v->bEnableCorrect = 0;
                return 0;
            }
        }
        v->bEnableCorrect = 1;
        return 1;
    }
    // Switching off frees the buffers only when the module was on.
    if (v->bEnableCorrect == 1) WB_ReleaseDynBuffers(pst);
    v->bEnableCorrect = 0;
    return 1;
}

void WB_CalcRegionStd(const uint16_t *pusImage, int iWidth, int iHeight, RECT16S rs, float *pfMean, float *pfStd)
{
    if (pusImage == nullptr || pfMean == nullptr || pfStd == nullptr) return;
    // A rejected rectangle leaves both outputs untouched, so the caller's initial values stand.
    if (rs.sXL < 0 || rs.sYT < 0 || rs.sXR < 0 || rs.sYB < 0) return;
    if (std::max(rs.sYT, rs.sYB) >= iHeight || std::max(rs.sXL, rs.sXR) >= iWidth) return;
    long long llSum = 0, llSq = 0;
    int c = 0;
    for (int y = rs.sYT; y <= rs.sYB; ++y) {
        for (int x = rs.sXL; x <= rs.sXR; ++x) {
            // The sums are 64-bit because a squared 16-bit value can reach about 4.3e9.
            const long long v = pusImage[static_cast<size_t>(y) * iWidth + x];
            llSum += v;
            llSq += v * v;
            ++c;
        }
    }
    // The count is zero only for a reversed rectangle, with left after right or top below bottom.
    if (c == 0) {
        *pfMean = 0.0f;
        *pfStd = 0.0f;
        return;
    }
    const float fC = static_cast<float>(c);
    const float fMean = static_cast<float>(llSum) / fC;
    // Rounding of the single-precision sums can leave a tiny negative
    // variance: clamped before the square root.
    const float fVar = (static_cast<float>(llSq) - fC * fMean * fMean) / fC;
    *pfMean = fMean;
    *pfStd = std::sqrt(std::max(fVar, 0.0f));
}

void WB_CalcMeanAndStd(const uint16_t *pusValues, int n, float *pfMean, float *pfStd)
{
    if (pusValues == nullptr || pfMean == nullptr || pfStd == nullptr) return;
    if (n < 1) {
        *pfMean = 0.0f;
        *pfStd = 0.0f;
        return;
    }
    long long llSum = 0, llSq = 0;
    for (int i = 0; i < n; ++i) {
        llSum += pusValues[i];
        llSq += static_cast<long long>(pusValues[i]) * pusValues[i];
    }
    const float fC = static_cast<float>(n);
    const float fMean = static_cast<float>(llSum) / fC;
    const float fVar = (static_cast<float>(llSq) - fC * fMean * fMean) / fC;
    *pfMean = fMean;
    *pfStd = std::sqrt(std::max(fVar, 0.0f));
}

BBOOL WB_IsValidWBRegion(const uint16_t *pusFiltered, int W, int H, RECT16S rs, float m)
{
    // The region must span at least 100 pixels in each direction.
    if (rs.sXR - rs.sXL < 100 || rs.sYB - rs.sYT < 100) return 0;
    // T is 10% of the centre mean, held within 1000 to 4000.
    const float T = 0.1f * m <= 1000.0f ? 1000.0f : std::min(0.1f * m, 4000.0f);
    // The four patches sit about 10 pixels inside each corner of the region, each up to 20 pixels
    // wide and high.
    const int a = std::min(W, rs.sXL + 10);
    const int b = std::min(H, rs.sYT + 10);
    const int r = rs.sXR < 10 ? 0 : rs.sXR - 10;
    const int t = rs.sYB < 10 ? 0 : rs.sYB - 10;
    const RECT16S patches[4] = {
        Rect(a, b, std::min(W, a + 20), std::min(H, b + 20)),
        Rect(std::max(r - 20, 0), b, r, std::min(H, b + 20)),
        Rect(std::max(r - 20, 0), std::max(t - 20, 0), r, t),
        Rect(a, std::max(t - 20, 0), std::min(W, a + 20), t),
    };
    for (const RECT16S &p : patches) {
        float fMean = 0.0f, fStd = 0.0f;  // a rejected patch counts with mean 0
        WB_CalcRegionStd(pusFiltered, W, H, p, &fMean, &fStd);
        if (std::fabs(fMean - m) > T) return 0;
    }
    return 1;
}

void WB_FixAbnormalPnts(uint16_t *pusImage, uint8_t *pucFlag, int W, int H, RECT16S rs, float m)
{
    if (pusImage == nullptr || pucFlag == nullptr || W < 1 || H < 1) return;
    // The whole flag image is cleared, so pixels outside the region are never flagged or repaired.
    std::memset(pucFlag, 0, static_cast<size_t>(W) * H);
    if (rs.sYB < rs.sYT || rs.sXR < rs.sXL) return;
    // The region is always inside the image when it comes from detection;
    // held there in any case.
    rs = Rect(std::max<int>(rs.sXL, 0), std::max<int>(rs.sYT, 0), std::min<int>(rs.sXR, W - 1),
              std::min<int>(rs.sYB, H - 1));
    // For m = 20000, fTf = 900 (600 raised to the floor) and fTn = 400.
    const float f3 = 0.03f * m, f2 = 0.02f * m;
    const float fTf = f3 <= 900.0f ? 900.0f : (f3 > 1800.0f ? 1800.0f : f3);
    const float fTn = f2 <= 70.0f ? 70.0f : (f2 > 900.0f ? 900.0f : f2);
    for (int y = rs.sYT; y <= rs.sYB; ++y) {
        for (int x = rs.sXL; x <= rs.sXR; ++x) {
            const size_t p = static_cast<size_t>(y) * W + x;
            // Flag 1 marks a pixel too far from the centre mean.
            if (std::fabs(static_cast<float>(pusImage[p]) - m) > fTf) pucFlag[p] = 1;
        }
    }
    for (int y = rs.sYT; y <= rs.sYB; ++y) {
        for (int x = rs.sXL; x <= rs.sXR; ++x) {
            const size_t p = static_cast<size_t>(y) * W + x;
            if (pucFlag[p] == 1) continue;
            const int iV = pusImage[p];
            int c = 0, k = 0;
            // The 7 x 7 neighbourhood, cut at the region, includes the pixel itself and
            // already-flagged pixels. Flag 2 needs more than 70% of them to differ by over fTn,
            // which is 35 of 49 for a full window.
            for (int j = std::max<int>(rs.sYT, y - 3); j <= std::min<int>(rs.sYB, y + 3); ++j) {
                for (int i = std::max<int>(rs.sXL, x - 3); i <= std::min<int>(rs.sXR, x + 3); ++i) {
                    ++c;
                    if (static_cast<float>(std::abs(pusImage[static_cast<size_t>(j) * W + i] - iV)) > fTn) ++k;
                }
            }
            if (static_cast<double>(k) > 0.7 * static_cast<double>(c)) pucFlag[p] = 2;
        }
    }
    // Repair runs in raster order, and a repaired pixel clears its flag and feeds later windows. A
    // 5 x 5 window is tried first, then 7 x 7. Pixels still lacking neighbours stay flagged and
    // keep their value.
    for (int y = rs.sYT; y <= rs.sYB; ++y) {
        for (int x = rs.sXL; x <= rs.sXR; ++x) {
            const size_t p = static_cast<size_t>(y) * W + x;
            if (pucFlag[p] == 0) continue;
            uint16_t usNew = 0;
            if (FillFromWindow(pusImage, pucFlag, W, rs, x, y, 2, &usNew) ||
                FillFromWindow(pusImage, pucFlag, W, rs, x, y, 3, &usNew)) {
                pusImage[p] = usNew;
                pucFlag[p] = 0;
            }
        }
    }
}

uint32_t WB_CorrectWBAbnormalPnts(uint16_t *pusImage, WB_INPARAS *pstIn, WB_OUTPARAS *pstOut)
{
    if (pstIn == nullptr) return WB_FAIL_INVALID_INPARA;
    if (pusImage == nullptr) return WB_FAIL_INVALID_INIMG;
    auto *pst = static_cast<WB_GLB_BUFFERS *>(pstIn->pThisGlbBuffer);
    WB_GLBVAR *v = WB_Vars(pst);
    // With the module off, the image is left unchanged and success is returned.
    if (v == nullptr || v->bEnableCorrect != 1) return WB_SUCCESS;
    // The buffers are sized for the output size when detection was switched
    // on; a frame of another size is not touched.
    if (pstIn->usWidth != pst->iWidth || pstIn->usHeight != pst->iHeight || pst->pusFilteredImage == nullptr)
        return WB_FAIL_INVALID_INIMG;
    // The once-only step runs before the temporal filter, so a fresh switch-on restarts the ring's
    // counting.
    WB_InitOnce(v);
    const int W = pstIn->usWidth, H = pstIn->usHeight, n = W * H;
    // The temporal median rewrites pusImage in place, and the repair below works on this result.
    uint32_t uiWord = TemporalFilterByMedian(pusImage, pst, v, n);
    if (uiWord != WB_SUCCESS) return uiWord;

    // Detection uses a 7 x 3 median-filtered copy, while any repair changes only the temporally
    // filtered image.
    std::memcpy(pst->pusFilteredImage, pusImage, static_cast<size_t>(n) * sizeof(uint16_t));
    NAMESPACE_COMMON::IF_ImageMedianFilter_PP(pst->pusFilteredImage, &pst->stMedianWork, W, H, Rect(0, 0, W - 1, H - 1),
                                              kMedianWinW, kMedianWinH);
    RECT16S rsRegion = Rect(0, 0, W - 1, H - 1);
    // uiWord is WB_SUCCESS at this point, so the OR yields exactly the detection word.
    uiWord |= DetectWBRegion(pst, v, &rsRegion);
    // The region is reported even on failure, as either the full image or the current candidate.
    if (pstOut != nullptr) pstOut->rsWBRegion = rsRegion;
    if (uiWord != WB_SUCCESS) return uiWord;
    // The repair needs a successful detection and the correction switch at 1.
    if (v->bEnableFixAbormalPnts == 1)
        WB_FixAbnormalPnts(pusImage, pst->pucAbnormalPntFlagImg, W, H, rsRegion, v->fCenterMean);
    return WB_SUCCESS;
}

void CRR_SetCorrectInParasWB(GLB_BUFFERS *pstGlb, WB_INPARAS *pstIn)
{
    if (pstGlb == nullptr || pstIn == nullptr) return;
    // The size given here must match the size the buffers were allocated for, or
    // WB_CorrectWBAbnormalPnts returns WB_FAIL_INVALID_INIMG.
    pstIn->pThisGlbBuffer = pstGlb->pGlbBuffer_WB;
    pstIn->usWidth = pstGlb->pstGlbFixVars->usOutWidth;
    pstIn->usHeight = pstGlb->pstGlbFixVars->usOutHeight;
}

}  // namespace NAMESPACE_CORR
