// Lifecycle, tables and filters of the four denoising modules.
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "Common/glb_buffers.h"
#include "DeNoise/den_denoise.h"

namespace NAMESPACE_PP {

using NAMESPACE_CORR::GLB_CallocArray;
using NAMESPACE_CORR::GLB_FreeArray;
using namespace NAMESPACE_COMMON;

namespace {

// Block and zeroed variables; the block's fixed bytes count both.
template <typename Block, typename Vars>
void *AllocateBlock()
{
    // One counter tallies both allocations, so uiFixBufferBytes covers the block and its
    // variables.
    uint32_t uiBytes = 0;
    Block *pst = GLB_CallocArray<Block>(1, &uiBytes);
    if (pst == nullptr) return nullptr;
    pst->pstGlbVars = GLB_CallocArray<Vars>(1, &uiBytes);
    if (pst->pstGlbVars == nullptr) {
        // If the variable struct cannot be allocated, the block is freed too and the caller gets
        // null.
        GLB_FreeArray(&pst, 1, nullptr);
        return nullptr;
    }
    pst->uiFixBufferBytes = uiBytes;
    return pst;
}

template <typename Block, typename Vars>
void ReleaseBlock(void **ppBlock)
{
    // The caller must pass a non-null *ppBlock. Every shown caller checks this before calling.
    Block *pst = static_cast<Block *>(*ppBlock);
    Vars *pstVars = pst->pstGlbVars;
    GLB_FreeArray(&pstVars, 1, nullptr);
    GLB_FreeArray(&pst, 1, nullptr);
    *ppBlock = nullptr;
}

// The product is taken in size_t so that frame sizes are not computed in int.
inline size_t Px(int w, int h) { return static_cast<size_t>(w) * static_cast<size_t>(h); }

// Level index into the 15-entry tables; levels above 5 use level 5.
inline int LvlIdx(int iLevel, int iSlot)
{
    // Level 7 on slot 2 gives (5 − 1) × 3 + 2 = 14. Levels below 1 would give a negative index,
    // and every filter rejects them first.
    const int l = iLevel > 5 ? 5 : iLevel;
    return (l - 1) * 3 + iSlot;
}

inline bool SlotOk(int s) { return s >= 0 && s < PP_SLOT_NUM; }

}  // namespace

// ------------------------------------------------------------ weight tables

void DEN_CalcIntensityGWT32(uint32_t *puiTable, int iLen, float fSigma)
{
    // table[d] = round(4096 · exp(−d² / (2σ²))). With σ = 10, d = 0 gives 4096 and d = 10 gives
    // 2484. The 1e-6 term keeps σ = 0 from dividing by zero; then d = 0 gives 4096 and every
    // larger d gives 0.
    const double dDen = 2.0 * static_cast<double>(fSigma) * static_cast<double>(fSigma) + 1e-6;
    for (int d = 0; d < iLen; ++d) {
        puiTable[d] = static_cast<uint32_t>(4096.0 * std::exp(-static_cast<double>(d) * d / dDen) + 0.5);
    }
}

void DEN_CalcDistGWT32(uint32_t *puiTable, int iWinW, int iWinH, float fSigma)
{
    const double dDen = 2.0 * static_cast<double>(fSigma) * static_cast<double>(fSigma) + 1e-6;
    int k = 0;
    // Offsets start at −W/2, so even sides are lopsided: W = 4 covers x from −2 to 1. For 3 × 3
    // with σ = 1.5, a corner has d² = 2 and gets weight 2626.
    for (int y = -iWinH / 2; y < -iWinH / 2 + iWinH; ++y) {
        for (int x = -iWinW / 2; x < -iWinW / 2 + iWinW; ++x) {
            puiTable[k++] = static_cast<uint32_t>(4096.0 * std::exp(-static_cast<double>(x * x + y * y) / dDen) + 0.5);
        }
    }
}

void DEN_CalcFIRWeightTable(uint16_t *pusTable, int iLen, float fSigma, int iPowerOrder, float fWeightHistory)
{
    const double dDen = 2.0 * static_cast<double>(fSigma) * static_cast<double>(fSigma) + 1e-6;
    // The cap bounds the history weight. At d = 0 the reshaped weight is 4096, which history 0.5
    // caps to 2048.
    const int iCap = static_cast<int>(4096.0f * fWeightHistory);
    for (int d = 0; d < iLen; ++d) {
        const double g = std::exp(-static_cast<double>(d) * d / dDen);
        // Example with σ = 2: d = 2 gives g = 0.6065 and w = 3093, which is capped to 2048. d = 4
        // gives g = 0.1353 and w = 977. A larger difference therefore leans toward the current
        // frame.
        const int w = static_cast<int>(4096.0 * std::pow(2.0 * g / (g + 1.0), iPowerOrder) + 0.5);
        const int v = w < iCap ? w : iCap;
        pusTable[d] = static_cast<uint16_t>(v < 0 ? 0 : v);
    }
}

// ====================================================================== FIR

void *FIR_AllocateFixGlbBuffers() { return AllocateBlock<FIR_GLB_BUFFERS, FIR_GLBVAR>(); }

void FIR_InitGlbVars(void *pBlock)
{
    auto *pst = static_cast<FIR_GLB_BUFFERS *>(pBlock);
    if (pst == nullptr || pst->pstGlbVars == nullptr) return;
    FIR_GLBVAR &v = *pst->pstGlbVars;
    // All flags are cleared as well, so the next call rebuilds the tables and restarts the
    // history.
    std::memset(&v, 0, sizeof(v));
    // Entries are read through LvlIdx: each group of three is one level, in slot order.
    static const uint16_t kSigma[PP_LVL_TABLE_LEN] = {200, 1, 1, 400, 2, 2, 600, 3, 3, 800, 8, 8, 1000, 20, 20};
    static const uint16_t kLen[PP_LVL_TABLE_LEN] = {800, 5, 5, 600, 8, 8, 500, 12, 12, 500, 30, 30, 500, 70, 70};
    v.ucFIRWeightMethod = 1;
    v.fFIRWeightHistory = 0.5f;
    v.bEnableFIRMotionWeight = 1;
    v.bEnableFIRDistWeight = 1;
    v.usFIRThMotionMin[0] = 800;
    v.usFIRThMotionMin[1] = 8;
    v.usFIRThMotionMin[2] = 24;
    for (int i = 0; i < PP_LVL_TABLE_LEN; ++i) {
        v.usSigmaIntensity[i] = kSigma[i];
        v.usIntensityGWTLen[i] = kLen[i];
        v.ucGaussWeightPowerOrder[i] = 1;
    }
}

// Each failed allocation leaves a null that FIR_HasDynBuffers reports. Buffers that did succeed
// stay in the block until release.
bool FIR_AllocateDynGlbBuffers(void *pBlock, int iWidth, int iHeight)
{
    auto *pst = static_cast<FIR_GLB_BUFFERS *>(pBlock);
    if (pst == nullptr) return false;
    uint32_t &b = pst->uiDynBufferBytes;
    pst->iWidth = iWidth;
    pst->iHeight = iHeight;
    pst->pusHistoryImage = GLB_CallocArray<uint16_t>(3 * Px(iWidth, iHeight), &b);
    pst->pusDiffImgSub = GLB_CallocArray<uint16_t>(Px(iWidth, iHeight), &b);
    pst->pusIntensityGWT = GLB_CallocArray<uint16_t>(3 * FIR_MAX_INTENSITY_LEN, &b);
    pst->pusRowCache = GLB_CallocArray<uint16_t *>(3, &b);
    pst->puiEachColSum = GLB_CallocArray<uint32_t>(static_cast<size_t>(iWidth) + 2, &b);
    return FIR_HasDynBuffers(pst);
}

bool FIR_HasDynBuffers(const void *pBlock)
{
    auto *pst = static_cast<const FIR_GLB_BUFFERS *>(pBlock);
    return pst != nullptr && pst->pusHistoryImage != nullptr && pst->pusDiffImgSub != nullptr &&
           pst->pusIntensityGWT != nullptr && pst->pusRowCache != nullptr && pst->puiEachColSum != nullptr;
}

void FIR_ReleaseDynBuffers(void **ppBlock)
{
    if (ppBlock == nullptr || *ppBlock == nullptr) return;
    auto *pst = static_cast<FIR_GLB_BUFFERS *>(*ppBlock);
    // Sizes are taken from the recorded width and height, so the counts match the allocation.
    const int w = pst->iWidth, h = pst->iHeight;
    uint32_t &b = pst->uiDynBufferBytes;
    GLB_FreeArray(&pst->pusHistoryImage, 3 * Px(w, h), &b);
    GLB_FreeArray(&pst->pusDiffImgSub, Px(w, h), &b);
    GLB_FreeArray(&pst->pusIntensityGWT, 3 * FIR_MAX_INTENSITY_LEN, &b);
    GLB_FreeArray(&pst->pusRowCache, 3, &b);
    GLB_FreeArray(&pst->puiEachColSum, static_cast<size_t>(w) + 2, &b);
    pst->uiDynBufferBytes = 0;
}

// Forces a history restart and a table rebuild on the next call without touching any buffer.
void FIR_ResetState(void *pBlock)
{
    auto *pst = static_cast<FIR_GLB_BUFFERS *>(pBlock);
    if (pst == nullptr || pst->pstGlbVars == nullptr) return;
    for (int s = 0; s < 3; ++s) {
        pst->pstGlbVars->bHasInitOnce[s] = 0;
        pst->pstGlbVars->bHasCreateIntensityGWT[s] = 0;
    }
}

void FIR_ReleaseGlbBuffers(void **ppBlock)
{
    if (ppBlock == nullptr || *ppBlock == nullptr) return;
    // Dynamic buffers are freed first, because their pointers live in the block that ReleaseBlock
    // frees.
    FIR_ReleaseDynBuffers(ppBlock);
    ReleaseBlock<FIR_GLB_BUFFERS, FIR_GLBVAR>(ppBlock);
}

void FIR_ImageFiniteImpulseReponseFilter_Gauss(uint16_t *pusImage, FIR_INPARAS *pstInParas, int iWidth, int iHeight,
                                               RECT16S rsROIRect, int iImgIndex, int iDenoiseLevel, int iSkipValueMin)
{
    (void)iSkipValueMin;  // the dispatchers never skip values
    if (pusImage == nullptr || pstInParas == nullptr || iWidth < 1 || iHeight < 1 || iDenoiseLevel < 1) return;
    if (!SlotOk(iImgIndex) || pstInParas->pGlbDynBuffers == nullptr) return;
    auto *pst = static_cast<FIR_GLB_BUFFERS *>(pstInParas->pThisGlbBuffer);
    // Any failed check returns with the frame and the history unchanged.
    if (!FIR_HasDynBuffers(pst) || pst->pstGlbVars == nullptr) return;
    // A smaller frame is accepted. The history stride still uses the allocated size.
    if (iWidth > pst->iWidth || iHeight > pst->iHeight) return;
    FIR_GLBVAR &v = *pst->pstGlbVars;
    const int s = iImgIndex, li = LvlIdx(iDenoiseLevel, s);
    const int n = v.usIntensityGWTLen[li] > FIR_MAX_INTENSITY_LEN ? FIR_MAX_INTENSITY_LEN : v.usIntensityGWTLen[li];
    uint16_t *pusTable = pst->pusIntensityGWT + static_cast<size_t>(s) * FIR_MAX_INTENSITY_LEN;
    // The table is rebuilt only when this slot's level settings differ from those it was last
    // built with.
    if (v.bHasCreateIntensityGWT[s] != 1 || v.usSigmaIntensity_PreFrm[s] != v.usSigmaIntensity[li] ||
        v.usIntensityGWTLen_PreFrm[s] != n || v.ucGaussWeightPowerOrder_PreFrm[s] != v.ucGaussWeightPowerOrder[li]) {
        DEN_CalcFIRWeightTable(pusTable, n, v.usSigmaIntensity[li], v.ucGaussWeightPowerOrder[li], v.fFIRWeightHistory);
        v.usSigmaIntensity_PreFrm[s] = v.usSigmaIntensity[li];
        v.usIntensityGWTLen_PreFrm[s] = static_cast<uint16_t>(n);
        v.ucGaussWeightPowerOrder_PreFrm[s] = v.ucGaussWeightPowerOrder[li];
        v.bHasCreateIntensityGWT[s] = 1;
    }
    const size_t uiLen = Px(iWidth, iHeight);
    uint16_t *pusHist = pst->pusHistoryImage + static_cast<size_t>(s) * Px(pst->iWidth, pst->iHeight);
    // On the first call after a reset, the history becomes the current frame, so the differences
    // are all zero and nothing is blended.
    if (v.bHasInitOnce[s] != 1) {
        std::memcpy(pusHist, pusImage, uiLen * sizeof(uint16_t));
        v.bHasInitOnce[s] = 1;
    }
    const RECT16S rs = IF_NormalizeRect(rsROIRect, iWidth, iHeight);
    // The ROI must be at least 3 × 3. Otherwise no blending happens, but the history is still
    // updated below.
    if (rs.sXR - rs.sXL + 1 >= 3 && rs.sYB - rs.sYT + 1 >= 3) {
        uint16_t *pusD = pst->pusDiffImgSub;
        // Differences are computed over the whole frame and then mean-filtered inside the ROI, so
        // a pixel's motion measure reflects its neighbours.
        for (size_t i = 0; i < uiLen; ++i) {
            pusD[i] = static_cast<uint16_t>(std::abs(static_cast<int>(pusImage[i]) - pusHist[i]));
        }
        unsigned uiOk = 0;
        IF_SubImgMeanFilter(pusD, pstInParas->pGlbDynBuffers->pusExpandImgTemp, pst->pusRowCache, pst->puiEachColSum,
                            iWidth, iHeight, rs, &uiOk);
        if (uiOk == 1) {
            for (int y = rs.sYT; y <= rs.sYB; ++y) {
                for (int x = rs.sXL; x <= rs.sXR; ++x) {
                    const size_t i = static_cast<size_t>(y) * iWidth + x;
                    const int d = pusD[i];
                    // Smoothed differences of 0, or at or beyond the table length, keep the
                    // current value.
                    if (d == 0 || d >= n) continue;
                    const uint32_t w = pusTable[d];
                    // Example: w = 977, history 1000, current 1100 gives (977·1000 + 3119·1100) >>
                    // 12 = 1076.
                    pusImage[i] = static_cast<uint16_t>((w * pusHist[i] + (4096u - w) * pusImage[i]) >> 12);
                }
            }
        }
    }
    // The output, not the raw input, becomes the next history, which makes the filter recursive.
    std::memcpy(pusHist, pusImage, uiLen * sizeof(uint16_t));
}

// ======================================================================= MF

void *MF_AllocateFixGlbBuffers() { return AllocateBlock<MF_GLB_BUFFERS, MF_GLBVAR>(); }

void MF_InitGlbVars(void *pBlock)
{
    auto *pst = static_cast<MF_GLB_BUFFERS *>(pBlock);
    if (pst == nullptr || pst->pstGlbVars == nullptr) return;
    MF_GLBVAR &v = *pst->pstGlbVars;
    // The flags are cleared too, so the next call zeroes the ring and starts counting again.
    std::memset(&v, 0, sizeof(v));
    // Depth-slot entries are in millimetres and are divided by the depth unit at filter time.
    static const uint16_t kTh[PP_LVL_TABLE_LEN] = {20, 8, 24, 50, 8, 24, 100, 8, 24, 200, 8, 48, 10000, 8, 64};
    static const uint8_t kFrms[PP_LVL_TABLE_LEN] = {3, 3, 3, 5, 5, 5, 7, 7, 7, 9, 9, 9, 10, 10, 10};
    for (int i = 0; i < PP_LVL_TABLE_LEN; ++i) {
        v.usMFThMotionMin[i] = kTh[i];
        v.ucSetCacheImgFrms[i] = kFrms[i];
    }
}

bool MF_AllocateDynGlbBuffers(void *pBlock, int iWidth, int iHeight)
{
    auto *pst = static_cast<MF_GLB_BUFFERS *>(pBlock);
    if (pst == nullptr) return false;
    uint32_t &b = pst->uiDynBufferBytes;
    pst->iWidth = iWidth;
    pst->iHeight = iHeight;
    pst->pusCacheImage = GLB_CallocArray<uint16_t>(3 * MF_MAX_CACHE_FRMS * Px(iWidth, iHeight), &b);
    pst->pusMedianImage = GLB_CallocArray<uint16_t>(Px(iWidth, iHeight), &b);
    pst->pusDiffImgSub = GLB_CallocArray<uint16_t>(Px(iWidth, iHeight), &b);
    // Sized with the thread count at allocation time. The release below uses the count at release
    // time.
    pst->pusNearData = GLB_CallocArray<uint16_t>(MF_MAX_CACHE_FRMS * static_cast<size_t>(GLB_GetThreadCount()), &b);
    pst->pusRowCache = GLB_CallocArray<uint16_t *>(3, &b);
    pst->puiEachColSum = GLB_CallocArray<uint32_t>(static_cast<size_t>(iWidth) + 2, &b);
    return MF_HasDynBuffers(pst);
}

bool MF_HasDynBuffers(const void *pBlock)
{
    auto *pst = static_cast<const MF_GLB_BUFFERS *>(pBlock);
    return pst != nullptr && pst->pusCacheImage != nullptr && pst->pusMedianImage != nullptr &&
           pst->pusDiffImgSub != nullptr && pst->pusNearData != nullptr && pst->pusRowCache != nullptr &&
           pst->puiEachColSum != nullptr;
}

void MF_ReleaseDynBuffers(void **ppBlock)
{
    if (ppBlock == nullptr || *ppBlock == nullptr) return;
    auto *pst = static_cast<MF_GLB_BUFFERS *>(*ppBlock);
    const int w = pst->iWidth, h = pst->iHeight;
    uint32_t &b = pst->uiDynBufferBytes;
    GLB_FreeArray(&pst->pusCacheImage, 3 * MF_MAX_CACHE_FRMS * Px(w, h), &b);
    GLB_FreeArray(&pst->pusMedianImage, Px(w, h), &b);
    GLB_FreeArray(&pst->pusDiffImgSub, Px(w, h), &b);
    GLB_FreeArray(&pst->pusNearData, MF_MAX_CACHE_FRMS * static_cast<size_t>(GLB_GetThreadCount()), &b);
    GLB_FreeArray(&pst->pusRowCache, 3, &b);
    GLB_FreeArray(&pst->puiEachColSum, static_cast<size_t>(w) + 2, &b);
    // These addresses pointed into the ring that was just freed.
    for (auto &p : pst->pusCacheImageAddress) p = nullptr;
    pst->uiDynBufferBytes = 0;
}

// Only the init flags are cleared. The next call zeroes the ring's first N frames and resets the
// index and count.
void MF_ResetState(void *pBlock)
{
    auto *pst = static_cast<MF_GLB_BUFFERS *>(pBlock);
    if (pst == nullptr || pst->pstGlbVars == nullptr) return;
    for (int s = 0; s < 3; ++s) pst->pstGlbVars->bHasInitOnce[s] = 0;
}

void MF_ReleaseGlbBuffers(void **ppBlock)
{
    if (ppBlock == nullptr || *ppBlock == nullptr) return;
    MF_ReleaseDynBuffers(ppBlock);
    ReleaseBlock<MF_GLB_BUFFERS, MF_GLBVAR>(ppBlock);
}

unsigned MF_ImageMedianFilter(uint16_t *pusImage, MF_INPARAS *pstInParas, int iWidth, int iHeight, RECT16S rsROIRect,
                              int iImgIndex, int iDenoiseLevel, int iSkipValueMin)
{
    (void)iSkipValueMin;
    if (pusImage == nullptr || iWidth < 1 || iHeight < 1) return MF_FAIL_INVALID_INIMG;
    if (pstInParas == nullptr || !SlotOk(iImgIndex) || iDenoiseLevel < 1 || pstInParas->pGlbDynBuffers == nullptr)
        return MF_FAIL_INVALID_INPARA;
    auto *pst = static_cast<MF_GLB_BUFFERS *>(pstInParas->pThisGlbBuffer);
    if (pst == nullptr || pst->pstGlbVars == nullptr) return MF_FAIL_INVALID_GLBVARS_POINTER;
    if (!MF_HasDynBuffers(pst) || iWidth > pst->iWidth || iHeight > pst->iHeight)
        return MF_FAIL_INVALID_CACHE_IMGAE_POINTER;
    // A depth unit of 0 would divide by zero in the threshold.
    const float fUnit = pstInParas->fUnitOfDepthMM;
    // This check applies to every slot, so gray callers must also pass a valid unit.
    if (!(fUnit > 1e-6f) || !std::isfinite(fUnit)) return MF_FAIL_INVALID_INPARA;
    MF_GLBVAR &v = *pst->pstGlbVars;
    const int s = iImgIndex, li = LvlIdx(iDenoiseLevel, s);
    double dT = v.usMFThMotionMin[li];
    // Depth slot: T = floor(entry / unit). An entry of 50 with a unit of 0.25 mm gives 200.
    if (s == PP_SLOT_DEPTH) dT = static_cast<double>(static_cast<long long>(dT / static_cast<double>(fUnit)));
    const int T = dT > 65535.0 ? 65535 : static_cast<int>(dT);
    // N is clamped to 10. It is below 1 only when the table entry is 0.
    const int N = v.ucSetCacheImgFrms[li] > MF_MAX_CACHE_FRMS ? MF_MAX_CACHE_FRMS : v.ucSetCacheImgFrms[li];
    if (N < 1) return MF_FAIL_INVALID_SET_CACHE_FRMS;
    const size_t uiFrm = Px(pst->iWidth, pst->iHeight);
    uint16_t *pusSlot = pst->pusCacheImage + static_cast<size_t>(s) * MF_MAX_CACHE_FRMS * uiFrm;
    for (int f = 0; f < MF_MAX_CACHE_FRMS; ++f) pst->pusCacheImageAddress[f] = pusSlot + f * uiFrm;
    // MF_InitOnce
    if (v.bHasInitOnce[s] != 1) {
        // Only the first N frames are zeroed, which are the only frames the median reads.
        std::memset(pusSlot, 0, static_cast<size_t>(N) * uiFrm * sizeof(uint16_t));
        v.ucCurrCacheFrmIndex[s] = 0;
        v.iHasCachedFrms[s] = 0;
        v.bHasInitOnce[s] = 1;
    }
    // If a lower level shrinks N, an index left past the end restarts at 0.
    if (v.ucCurrCacheFrmIndex[s] >= N) v.ucCurrCacheFrmIndex[s] = 0;
    // MF_TemporalFilterByMedian
    const size_t uiLen = Px(iWidth, iHeight);
    // The current frame is stored and the index then advances, so the median includes this frame.
    std::memcpy(pst->pusCacheImageAddress[v.ucCurrCacheFrmIndex[s]], pusImage, uiLen * sizeof(uint16_t));
    v.ucCurrCacheFrmIndex[s] = static_cast<uint8_t>((v.ucCurrCacheFrmIndex[s] + 1) % N);
    if (v.iHasCachedFrms[s] < 1000000) ++v.iHasCachedFrms[s];
    // k is the smaller of frames written and N. With N = 5, the third call uses frames 0 to 2.
    const int k = v.iHasCachedFrms[s] < N ? v.iHasCachedFrms[s] : N;
    // The first frame after init returns here with the image unchanged.
    if (k < 2) return MF_FAIL_NOT_ENOUGH_CACHE_FRMS;
    const RECT16S rs = IF_NormalizeRect(rsROIRect, iWidth, iHeight);
    uint16_t *pusMed = pst->pusMedianImage;
    // Pixels outside the ROI keep the current value in the median image.
    std::memcpy(pusMed, pusImage, uiLen * sizeof(uint16_t));
    uint16_t aus[MF_MAX_CACHE_FRMS];
    for (int y = rs.sYT; y <= rs.sYB; ++y) {
        for (int x = rs.sXL; x <= rs.sXR; ++x) {
            const size_t i = static_cast<size_t>(y) * iWidth + x;
            for (int f = 0; f < k; ++f) aus[f] = pst->pusCacheImageAddress[f][i];
            pusMed[i] = IP_FindMedianOfN(aus, k);
        }
    }
    // For a ROI smaller than 3 × 3, the median is computed but the image stays unchanged.
    if (rs.sXR - rs.sXL + 1 < 3 || rs.sYB - rs.sYT + 1 < 3) return MF_FAIL_INVALID_INPARA;
    uint16_t *pusD = pst->pusDiffImgSub;
    for (size_t i = 0; i < uiLen; ++i)
        pusD[i] = static_cast<uint16_t>(std::abs(static_cast<int>(pusImage[i]) - pusMed[i]));
    unsigned uiOk = 0;
    IF_SubImgMeanFilter(pusD, pstInParas->pGlbDynBuffers->pusExpandImgTemp, pst->pusRowCache, pst->puiEachColSum,
                        iWidth, iHeight, rs, &uiOk);
    if (uiOk != 1) return MF_FAIL_INVALID_INPARA;
    for (int y = rs.sYT; y <= rs.sYB; ++y) {
        for (int x = rs.sXL; x <= rs.sXR; ++x) {
            const size_t i = static_cast<size_t>(y) * iWidth + x;
            // Only pixels whose smoothed difference lies in (0, T] take the median. Larger
            // differences count as motion and are kept.
            if (pusD[i] > 0 && pusD[i] <= T) pusImage[i] = pusMed[i];
        }
    }
    return MF_SUCCESS;
}

// ======================================================================= BF

void *BF_AllocateFixGlbBuffers() { return AllocateBlock<BF_GLB_BUFFERS, BF_GLBVAR>(); }

void BF_InitGlbVars(void *pBlock)
{
    auto *pst = static_cast<BF_GLB_BUFFERS *>(pBlock);
    if (pst == nullptr || pst->pstGlbVars == nullptr) return;
    BF_GLBVAR &v = *pst->pstGlbVars;
    std::memset(&v, 0, sizeof(v));
    // Window sides per level. The side-4 levels get the lopsided window described at
    // DEN_CalcDistGWT32.
    static const uint8_t kWin[5] = {3, 3, 4, 4, 5};
    static const float kSigmaDist[5] = {1.5f, 2.0f, 4.0f, 6.0f, 7.0f};
    static const uint16_t kSigma[PP_LVL_TABLE_LEN] = {400, 10,   50, 800, 20,   100, 1200, 30,
                                                      150, 1600, 40, 200, 2000, 50,  250};
    static const uint16_t kLen[PP_LVL_TABLE_LEN] = {1000, 30,   150, 2000, 60,   300, 3000, 100,
                                                    450,  4000, 120, 600,  5000, 150, 750};
    for (int i = 0; i < 5; ++i) {
        v.ucFilterWinW[i] = kWin[i];
        v.ucFilterWinH[i] = kWin[i];
        v.fSigmaDistWeight[i] = kSigmaDist[i];
    }
    for (int i = 0; i < PP_LVL_TABLE_LEN; ++i) {
        v.usSigmaIntensity[i] = kSigma[i];
        v.usIntensityGWTLen[i] = kLen[i];
    }
}

bool BF_AllocateDynGlbBuffers(void *pBlock, int iWidth, int iHeight)
{
    auto *pst = static_cast<BF_GLB_BUFFERS *>(pBlock);
    if (pst == nullptr) return false;
    uint32_t &b = pst->uiDynBufferBytes;
    pst->iWidth = iWidth;
    pst->iHeight = iHeight;
    // One distance table of IF_MAX_FILTER_WIN_SIZE entries per slot.
    pst->puiDistGWT = GLB_CallocArray<uint32_t>(3 * IF_MAX_FILTER_WIN_SIZE, &b);
    pst->puiIntensityGWT = GLB_CallocArray<uint32_t>(3 * BF_MAX_INTENSITY_LEN, &b);
    pst->piFilterWinNearCoorShift = GLB_CallocArray<int>(IF_MAX_FILTER_WIN_SIZE, &b);
    pst->pusLowImg = GLB_CallocArray<uint16_t>(Px(iWidth, iHeight), &b);
    pst->pusWeightImg = GLB_CallocArray<uint16_t>(Px(iWidth, iHeight), &b);
    return BF_HasDynBuffers(pst);
}

bool BF_HasDynBuffers(const void *pBlock)
{
    auto *pst = static_cast<const BF_GLB_BUFFERS *>(pBlock);
    return pst != nullptr && pst->puiDistGWT != nullptr && pst->puiIntensityGWT != nullptr &&
           pst->piFilterWinNearCoorShift != nullptr && pst->pusLowImg != nullptr && pst->pusWeightImg != nullptr;
}

void BF_ReleaseDynBuffers(void **ppBlock)
{
    if (ppBlock == nullptr || *ppBlock == nullptr) return;
    auto *pst = static_cast<BF_GLB_BUFFERS *>(*ppBlock);
    const int w = pst->iWidth, h = pst->iHeight;
    uint32_t &b = pst->uiDynBufferBytes;
    GLB_FreeArray(&pst->puiDistGWT, 3 * IF_MAX_FILTER_WIN_SIZE, &b);
    GLB_FreeArray(&pst->puiIntensityGWT, 3 * BF_MAX_INTENSITY_LEN, &b);
    GLB_FreeArray(&pst->piFilterWinNearCoorShift, IF_MAX_FILTER_WIN_SIZE, &b);
    GLB_FreeArray(&pst->pusLowImg, Px(w, h), &b);
    GLB_FreeArray(&pst->pusWeightImg, Px(w, h), &b);
    pst->uiDynBufferBytes = 0;
}

// Both table flags are cleared, so each slot's tables are rebuilt on next use.
void BF_ResetState(void *pBlock)
{
    auto *pst = static_cast<BF_GLB_BUFFERS *>(pBlock);
    if (pst == nullptr || pst->pstGlbVars == nullptr) return;
    for (int s = 0; s < 3; ++s) {
        pst->pstGlbVars->bHasCreateDistGWT[s] = 0;
        pst->pstGlbVars->bHasCreateIntensityGWT[s] = 0;
    }
}

void BF_ReleaseGlbBuffers(void **ppBlock)
{
    if (ppBlock == nullptr || *ppBlock == nullptr) return;
    BF_ReleaseDynBuffers(ppBlock);
    ReleaseBlock<BF_GLB_BUFFERS, BF_GLBVAR>(ppBlock);
}

namespace {

// Common checks and table updates of the bilateral and range denoising;
// the block, or null when the filter must not run.
BF_GLB_BUFFERS *BF_Prepare(BF_INPARAS *pstInParas, int iWidth, int iHeight, RECT16S rsROIRect, int *piWinW, int *piWinH,
                           int iImgIndex, int *piJoint, int iDenoiseLevel, bool bDistTable, RECT16S *prs)
{
    // Returns null for every rejected case. On success it writes back the clamped window, the
    // joint slot and the normalized ROI.
    if (pstInParas == nullptr || pstInParas->pGlbDynBuffers == nullptr || iWidth < 1 || iHeight < 1) return nullptr;
    if (iDenoiseLevel <= 0 || !SlotOk(iImgIndex)) return nullptr;
    auto *pst = static_cast<BF_GLB_BUFFERS *>(pstInParas->pThisGlbBuffer);
    if (!BF_HasDynBuffers(pst) || pst->pstGlbVars == nullptr) return nullptr;
    if (iWidth > pst->iWidth || iHeight > pst->iHeight) return nullptr;
    int w = *piWinW > BF_MAX_WIN_SIDE ? BF_MAX_WIN_SIDE : *piWinW;
    int h = *piWinH > BF_MAX_WIN_SIDE ? BF_MAX_WIN_SIDE : *piWinH;
    // A 1 × 1 window is rejected because it would have no neighbours.
    if (w < 1 || h < 1 || w * h <= 1) return nullptr;
    const RECT16S rs = IF_NormalizeRect(rsROIRect, iWidth, iHeight);
    // The normalized ROI must be at least as large as the window in both directions.
    if (rs.sXR - rs.sXL + 1 < w || rs.sYB - rs.sYT + 1 < h) return nullptr;
    // An invalid joint slot falls back to slot 0. The intensity table is chosen by joint slot and
    // level.
    const int g = SlotOk(*piJoint) ? *piJoint : 0;
    BF_GLBVAR &v = *pst->pstGlbVars;
    const int lg = LvlIdx(iDenoiseLevel, g);
    const int n = v.usIntensityGWTLen[lg] > BF_MAX_INTENSITY_LEN ? BF_MAX_INTENSITY_LEN : v.usIntensityGWTLen[lg];
    if (v.bHasCreateIntensityGWT[g] != 1 || v.usSigmaIntensity_PreFrm[g] != v.usSigmaIntensity[lg] ||
        v.usIntensityGWTLen_PreFrm[g] != n) {
        DEN_CalcIntensityGWT32(pst->puiIntensityGWT + static_cast<size_t>(g) * BF_MAX_INTENSITY_LEN, n,
                               v.usSigmaIntensity[lg]);
        v.usSigmaIntensity_PreFrm[g] = v.usSigmaIntensity[lg];
        v.usIntensityGWTLen_PreFrm[g] = static_cast<uint16_t>(n);
        v.bHasCreateIntensityGWT[g] = 1;
    }
    // Only the bilateral filter needs the distance table. That table is keyed by the image slot,
    // the window and the level's sigma.
    if (bDistTable) {
        const int l = iDenoiseLevel > 5 ? 5 : iDenoiseLevel;
        const float fSigma = v.fSigmaDistWeight[l - 1];
        const int s = iImgIndex;
        if (v.bHasCreateDistGWT[s] != 1 || std::fabs(v.fSigmaDistWeight_PreFrm[s] - fSigma) > 1e-6f ||
            v.ucFilterWinW_PreFrm[s] != w || v.ucFilterWinH_PreFrm[s] != h) {
            DEN_CalcDistGWT32(pst->puiDistGWT + static_cast<size_t>(s) * IF_MAX_FILTER_WIN_SIZE, w, h, fSigma);
            v.fSigmaDistWeight_PreFrm[s] = fSigma;
            v.ucFilterWinW_PreFrm[s] = static_cast<uint8_t>(w);
            v.ucFilterWinH_PreFrm[s] = static_cast<uint8_t>(h);
            v.bHasCreateDistGWT[s] = 1;
        }
    }
    *piWinW = w;
    *piWinH = h;
    *piJoint = g;
    *prs = rs;
    return pst;
}

// Enhancement or a copy of the low image over the image.
void LowToImage(uint16_t *pusImage, uint16_t *pusLow, uint16_t *pusWeight, int iWidth, int iHeight, RECT16S rs,
                BBOOL bEnhaceDetail, float fDetailWeight)
{
    // Shift 12 matches the 4096 weight scale. Otherwise the whole frame is copied, so pusLow must
    // hold valid values outside the ROI.
    if (bEnhaceDetail == 1) {
        IF_ImageEnhance(pusImage, pusLow, pusWeight, 12, iWidth, iHeight, rs, fDetailWeight);
    } else {
        std::memcpy(pusImage, pusLow, Px(iWidth, iHeight) * sizeof(uint16_t));
    }
}

}  // namespace

void BF_ImageBilteralFilterDenoise(uint16_t *pusImage, uint16_t *pusJointImage, FLAG_PIXEL *pucFlag,
                                   BF_INPARAS *pstInParas, int iWidth, int iHeight, RECT16S rsROIRect,
                                   uint8_t ucFilterWinW, uint8_t ucFilterWinH, BBOOL bEnhaceDetail, float fDetailWeight,
                                   int iImgIndex, int iJointImgIndex, int iDenoiseLevel)
{
    (void)pusJointImage;
    if (pusImage == nullptr) return;
    int w = ucFilterWinW, h = ucFilterWinH, g = iJointImgIndex;
    RECT16S rs;
    BF_GLB_BUFFERS *pst =
        BF_Prepare(pstInParas, iWidth, iHeight, rsROIRect, &w, &h, iImgIndex, &g, iDenoiseLevel, true, &rs);
    if (pst == nullptr) return;
    const BF_GLBVAR &v = *pst->pstGlbVars;
    // The length the table was just built or checked with, which is also the bound on intensity
    // differences.
    const int n = v.usIntensityGWTLen_PreFrm[g];
    GLB_DYN_BUFFERS *pstDyn = pstInParas->pGlbDynBuffers;
    // If the filter fails, the image is left as it was.
    if (!IF_ImageBilteralFilter(pusImage, pstDyn->pusExpandImgTemp, pucFlag, pstDyn->pucExpandFlagTemp, iWidth, iHeight,
                                rs, w, h, pst->piFilterWinNearCoorShift,
                                pst->puiDistGWT + static_cast<size_t>(iImgIndex) * IF_MAX_FILTER_WIN_SIZE,
                                pst->puiIntensityGWT + static_cast<size_t>(g) * BF_MAX_INTENSITY_LEN, n, 12,
                                pst->pusLowImg, pst->pusWeightImg))
        return;
    LowToImage(pusImage, pst->pusLowImg, pst->pusWeightImg, iWidth, iHeight, rs, bEnhaceDetail, fDetailWeight);
}

void BF_ImageUnilateralFilterDenoise(uint16_t *pusImage, uint16_t *pusJointImage, BF_INPARAS *pstInParas, int iWidth,
                                     int iHeight, RECT16S rsROIRect, uint8_t ucFilterWinW, uint8_t ucFilterWinH,
                                     BBOOL bEnhaceDetail, float fDetailWeight, int iImgIndex, int iJointImgIndex,
                                     int iDenoiseLevel)
{
    if (pusImage == nullptr) return;
    int w = ucFilterWinW, h = ucFilterWinH, g = iJointImgIndex;
    RECT16S rs;
    BF_GLB_BUFFERS *pst =
        BF_Prepare(pstInParas, iWidth, iHeight, rsROIRect, &w, &h, iImgIndex, &g, iDenoiseLevel, false, &rs);
    if (pst == nullptr) return;
    // Same length rule as the bilateral filter. No distance table is built or passed.
    const int n = pst->pstGlbVars->usIntensityGWTLen_PreFrm[g];
    if (!IF_ImageUnilateralFilter(pusImage, pusJointImage, pstInParas->pGlbDynBuffers->pusExpandImgTemp, iWidth,
                                  iHeight, rs, w, h, pst->piFilterWinNearCoorShift,
                                  pst->puiIntensityGWT + static_cast<size_t>(g) * BF_MAX_INTENSITY_LEN, n,
                                  pst->pusLowImg, pst->pusWeightImg))
        return;
    LowToImage(pusImage, pst->pusLowImg, pst->pusWeightImg, iWidth, iHeight, rs, bEnhaceDetail, fDetailWeight);
}

// ====================================================================== NLM

void *NLM_AllocateFixGlbBuffers() { return AllocateBlock<NLM_GLB_BUFFERS, NLM_GLBVAR>(); }

void NLM_InitGlbVars(void *pBlock)
{
    auto *pst = static_cast<NLM_GLB_BUFFERS *>(pBlock);
    if (pst == nullptr || pst->pstGlbVars == nullptr) return;
    NLM_GLBVAR &v = *pst->pstGlbVars;
    std::memset(&v, 0, sizeof(v));
    // Search radius per level, with a step of 2 in both directions.
    static const uint8_t kRadius[5] = {1, 2, 2, 3, 3};
    static const uint16_t kSigma[PP_LVL_TABLE_LEN] = {1000, 5,    50, 2000, 15,   150, 3000, 15,
                                                      150,  4000, 20, 200,  6000, 30,  250};
    static const uint16_t kLen[PP_LVL_TABLE_LEN] = {3000, 50,   150, 4000, 150,  450, 5000, 150,
                                                    450,  6000, 200, 450,  6000, 200, 600};
    for (int i = 0; i < 5; ++i) {
        v.ucSearchWinRadius[i] = kRadius[i];
        v.ucSearchStepH[i] = 2;
        v.ucSearchStepW[i] = 2;
    }
    for (int i = 0; i < PP_LVL_TABLE_LEN; ++i) {
        v.usSigmaIntensity[i] = kSigma[i];
        v.usIntensityGWTLen[i] = kLen[i];
    }
    v.ucBlockRadius = 1;
}

bool NLM_AllocateDynGlbBuffers(void *pBlock, int iWidth, int iHeight)
{
    auto *pst = static_cast<NLM_GLB_BUFFERS *>(pBlock);
    if (pst == nullptr) return false;
    uint32_t &b = pst->uiDynBufferBytes;
    pst->iWidth = iWidth;
    pst->iHeight = iHeight;
    pst->puiIntensityGWT = GLB_CallocArray<uint32_t>(3 * NLM_MAX_INTENSITY_LEN, &b);
    pst->pusLowImg = GLB_CallocArray<uint16_t>(Px(iWidth, iHeight), &b);
    pst->pusWeightImg = GLB_CallocArray<uint16_t>(Px(iWidth, iHeight), &b);
    // 13 × 13 offsets, enough for the largest clamped search window.
    pst->piSearchIndexShift = GLB_CallocArray<int>(169, &b);
    pst->piSimBlkIndexShift = GLB_CallocArray<int>(9, &b);
    return NLM_HasDynBuffers(pst);
}

bool NLM_HasDynBuffers(const void *pBlock)
{
    auto *pst = static_cast<const NLM_GLB_BUFFERS *>(pBlock);
    return pst != nullptr && pst->puiIntensityGWT != nullptr && pst->pusLowImg != nullptr &&
           pst->pusWeightImg != nullptr && pst->piSearchIndexShift != nullptr && pst->piSimBlkIndexShift != nullptr;
}

void NLM_ReleaseDynBuffers(void **ppBlock)
{
    if (ppBlock == nullptr || *ppBlock == nullptr) return;
    auto *pst = static_cast<NLM_GLB_BUFFERS *>(*ppBlock);
    const int w = pst->iWidth, h = pst->iHeight;
    uint32_t &b = pst->uiDynBufferBytes;
    GLB_FreeArray(&pst->puiIntensityGWT, 3 * NLM_MAX_INTENSITY_LEN, &b);
    GLB_FreeArray(&pst->pusLowImg, Px(w, h), &b);
    GLB_FreeArray(&pst->pusWeightImg, Px(w, h), &b);
    GLB_FreeArray(&pst->piSearchIndexShift, 169, &b);
    GLB_FreeArray(&pst->piSimBlkIndexShift, 9, &b);
    pst->uiDynBufferBytes = 0;
}

void NLM_ResetState(void *pBlock)
{
    auto *pst = static_cast<NLM_GLB_BUFFERS *>(pBlock);
    if (pst == nullptr || pst->pstGlbVars == nullptr) return;
    for (int s = 0; s < 3; ++s) pst->pstGlbVars->bHasCreateIntensityGWT[s] = 0;
}

void NLM_ReleaseGlbBuffers(void **ppBlock)
{
    if (ppBlock == nullptr || *ppBlock == nullptr) return;
    NLM_ReleaseDynBuffers(ppBlock);
    ReleaseBlock<NLM_GLB_BUFFERS, NLM_GLBVAR>(ppBlock);
}

void NLM_ImageNonLocalMeansDenoise(uint16_t *pusImage, uint16_t *pusJointImage, FLAG_PIXEL *pstFlag,
                                   NLM_INPARAS *pstInParas, int iWidth, int iHeight, RECT16S rsROIRect,
                                   int iSearchRadius, BBOOL bEnhaceDetail, float fDetailWeight, int iImgIndex,
                                   int iJointImgIndex, int iDenoiseLevel)
{
    (void)pusJointImage;
    if (pusImage == nullptr || pstInParas == nullptr || pstInParas->pGlbDynBuffers == nullptr) return;
    if (iWidth < 1 || iHeight < 1 || iSearchRadius <= 0 || iDenoiseLevel <= 0 || !SlotOk(iImgIndex)) return;
    auto *pst = static_cast<NLM_GLB_BUFFERS *>(pstInParas->pThisGlbBuffer);
    if (!NLM_HasDynBuffers(pst) || pst->pstGlbVars == nullptr) return;
    if (iWidth > pst->iWidth || iHeight > pst->iHeight) return;
    // The radius is clamped to 6.
    const int r = iSearchRadius > NLM_MAX_SEARCH_RADIUS ? NLM_MAX_SEARCH_RADIUS : iSearchRadius;
    const int g = SlotOk(iJointImgIndex) ? iJointImgIndex : 0;
    NLM_GLBVAR &v = *pst->pstGlbVars;
    const int lg = LvlIdx(iDenoiseLevel, g);
    const int n = v.usIntensityGWTLen[lg] > NLM_MAX_INTENSITY_LEN ? NLM_MAX_INTENSITY_LEN : v.usIntensityGWTLen[lg];
    uint32_t *puiTable = pst->puiIntensityGWT + static_cast<size_t>(g) * NLM_MAX_INTENSITY_LEN;
    if (v.bHasCreateIntensityGWT[g] != 1 || v.usSigmaIntensity_PreFrm[g] != v.usSigmaIntensity[lg] ||
        v.usIntensityGWTLen_PreFrm[g] != n) {
        DEN_CalcIntensityGWT32(puiTable, n, v.usSigmaIntensity[lg]);
        v.usSigmaIntensity_PreFrm[g] = v.usSigmaIntensity[lg];
        v.usIntensityGWTLen_PreFrm[g] = static_cast<uint16_t>(n);
        v.bHasCreateIntensityGWT[g] = 1;
    }
    // Q = min(n, 3σ). Block differences of Q or more are skipped. For example, σ = 50 and n = 150
    // give Q = 150.
    const int Q = n < 3 * v.usSigmaIntensity[lg] ? n : 3 * v.usSigmaIntensity[lg];
    const RECT16S rs = IF_NormalizeRect(rsROIRect, iWidth, iHeight);
    // Snapshot of image and flags with a border of radius + 1.
    const int m = r + 1, iEW = iWidth + 2 * m, iEH = iHeight + 2 * m;
    GLB_DYN_BUFFERS *pstDyn = pstInParas->pGlbDynBuffers;
    // If the shared scratch is too small, the call returns with the image unchanged.
    if (static_cast<size_t>(iEW) * iEH > pstDyn->uiExpandImgCap) return;
    uint16_t *pusE = pstDyn->pusExpandImgTemp;
    FLAG_PIXEL *pstE = pstDyn->pucExpandFlagTemp;
    IP_ExpandImageIn2Out(pusImage, iWidth, iHeight, pusE, iEW, iEH);
    if (pstFlag != nullptr) IP_ExpandImageIn2Out(pstFlag, iWidth, iHeight, pstE, iEW, iEH);
    int nSearch = 0, nBlk = 0;
    // Offsets use the expanded width iEW as the row stride.
    IF_CalcCoorShiftInFilterWin_Ellipse(pst->piSearchIndexShift, &nSearch, iEW, 2 * r + 1, 2 * r + 1);
    IF_CalcCoorShiftInFilterWin(pst->piSimBlkIndexShift, &nBlk, iEW, 3, 3);
    // Neighbours carrying either bit get weight 0. A centre pixel carrying either bit keeps its
    // value.
    const uint8_t ucNoWeight = FLAG_BIT_FUSION_EXPAND | FLAG_BIT_FLY_PIXEL;
    uint16_t *pusLow = pst->pusLowImg, *pusWeight = pst->pusWeightImg;
    const bool bWhole = rs.sXL == 0 && rs.sYT == 0 && rs.sXR == iWidth - 1 && rs.sYB == iHeight - 1;
    // For a partial ROI, the smoothed frame starts as a copy of the image and the weight image
    // starts at 0, so pixels outside the ROI come back unchanged.
    if (!bWhole) std::memcpy(pusLow, pusImage, Px(iWidth, iHeight) * sizeof(uint16_t));
    if (!bWhole) std::memset(pusWeight, 0, Px(iWidth, iHeight) * sizeof(uint16_t));
    for (int y = rs.sYT; y <= rs.sYB; ++y) {
        const size_t uiE = static_cast<size_t>(y + m) * iEW + m;
        for (int x = rs.sXL; x <= rs.sXR; ++x) {
            const size_t i = static_cast<size_t>(y) * iWidth + x;
            const size_t p = uiE + x;
            const int c = pusE[p];
            uint64_t ullW = 0, ullS = 0;
            uint32_t uiWMax = 0;
            for (int o = 0; o < nSearch; ++o) {
                const size_t q = p + pst->piSearchIndexShift[o];
                int B = 0;
                // Sum of absolute differences over the 3 × 3 blocks centred at p and q.
                for (int k = 0; k < nBlk; ++k) {
                    B += std::abs(static_cast<int>(pusE[p + pst->piSimBlkIndexShift[k]]) -
                                  pusE[q + pst->piSimBlkIndexShift[k]]);
                }
                if (B >= Q) continue;
                uint32_t w = puiTable[B];
                if (pstFlag != nullptr && (pstE[q].ucFlagValue & ucNoWeight)) w = 0;
                ullW += w;
                ullS += static_cast<uint64_t>(w) * pusE[q];
                uiWMax = w > uiWMax ? w : uiWMax;
            }
            const bool bKeep = pstFlag != nullptr && (pstFlag[i].ucFlagValue & ucNoWeight);
            if (bKeep || ullW < 1) {
                pusLow[i] = static_cast<uint16_t>(c);
            } else {
                // The centre is added with the largest neighbour weight. Example: c = 110 with
                // neighbours 100 (weight 4096) and 130 (weight 2048) gives (110·4096 + 675840) /
                // 10240 = 110.
                pusLow[i] = static_cast<uint16_t>((static_cast<uint64_t>(c) * uiWMax + ullS) / (uiWMax + ullW));
            }
            // The total weight divided by 9 and saturated to 16 bits is what enhancement receives
            // as the pixel's weight.
            const uint64_t ullMean = ullW / 9u;
            pusWeight[i] = static_cast<uint16_t>(ullMean > 65535u ? 65535u : ullMean);
        }
    }
    // The smoothed frame replaces the image, or is blended in when enhancement is on.
    LowToImage(pusImage, pusLow, pusWeight, iWidth, iHeight, rs, bEnhaceDetail, fDetailWeight);
}

}  // namespace NAMESPACE_PP
