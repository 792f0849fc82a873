// 8-bit display mapping of the gray image.
#include "GrayMapping/pp_graymapping.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "Common/glb_buffers.h"
#include "Common/image_filter.h"
#include "Common/image_process.h"

namespace NAMESPACE_PP {

using namespace NAMESPACE_COMMON;
using NAMESPACE_CORR::GLB_AllocateModuleRecord;
using NAMESPACE_CORR::GLB_CallocArray;
using NAMESPACE_CORR::GLB_FreeArray;
using NAMESPACE_CORR::GLB_ReleaseModuleRecord;

void *GM_AllocateFixGlbBuffers() { return GLB_AllocateModuleRecord<GM_GLB_BUFFERS, GM_GLBVAR>(); }

// Sets the defaults. bEnableInitOnce = 1 together with bHasCreateGammaLUT = 0 makes the next
// GM_GrayMapping call build the gamma table, because GM_UpdateGammaLUT skips the build only when a
// table already exists. A null record or state pointer leaves everything untouched.
void GM_InitGlbVars(void *pGlbBuffer)
{
    auto *pst = static_cast<GM_GLB_BUFFERS *>(pGlbBuffer);
    if (pst == nullptr || pst->pstGlbVars == nullptr) return;
    GM_GLBVAR &v = *pst->pstGlbVars;
    v.bEnableInitOnce = 1;
    v.bHasCreateGammaLUT = 0;
    v.usMinRange = 20;
    v.usMaxRange = 800;
    v.usMinLabelThresh = 50;
    v.usMaxLabelThresh = 240;
    v.fGamma = 2.2f;
    v.fGamma_PreFrm = 2.2f;
    v.bEnableGrayMapping = 1;
    v.bEnableGlassHoleFill = 1;
}

// Buffers passed in by the caller are used as they are and flagged as not owned, so
// GM_ReleaseGlbBuffers will not free them. Missing ones are allocated with width x height bytes
// for the scratch image and width entries for the column index list. The two gamma tables are
// allocated only while null, so a repeated call keeps them. Returns false if any of the four
// buffers is still null; whatever did succeed stays attached.
bool GM_AllocateDynGlbBuffers(void *pGlbBuffer, int iWidth, int iHeight, uint8_t *pucTempGrayImg,
                              uint16_t *pusRowOverExposureIndex)
{
    auto *pst = static_cast<GM_GLB_BUFFERS *>(pGlbBuffer);
    if (pst == nullptr || iWidth < 1 || iHeight < 1) return false;
    const size_t len = static_cast<size_t>(iWidth) * static_cast<size_t>(iHeight);
    if (pst->puiGammaLUT == nullptr)
        pst->puiGammaLUT = GLB_CallocArray<uint32_t>(GM_GAMMA_LUT_LEN, &pst->uiDynBufferBytes);
    if (pucTempGrayImg != nullptr) {
        pst->pucTempGrayImg = pucTempGrayImg;
        pst->bAllocate_TempGrayImg = 0;
    } else {
        pst->pucTempGrayImg = GLB_CallocArray<uint8_t>(len, &pst->uiDynBufferBytes);
        pst->bAllocate_TempGrayImg = 1;
    }
    if (pusRowOverExposureIndex != nullptr) {
        pst->pusRowOverExposureIndex = pusRowOverExposureIndex;
        pst->bAllocate_RowOverExposureIndex = 0;
    } else {
        pst->pusRowOverExposureIndex = GLB_CallocArray<uint16_t>(static_cast<size_t>(iWidth), &pst->uiDynBufferBytes);
        pst->bAllocate_RowOverExposureIndex = 1;
    }
    pst->iImgLen = iWidth * iHeight;
    pst->iWidth = iWidth;
    if (pst->pucGammaByteLUT == nullptr) pst->pucGammaByteLUT = GLB_CallocArray<uint8_t>(65536, &pst->uiDynBufferBytes);
    // Marks the per-value table stale so GM_GrayMapping refills it before its first lookup.
    pst->bGammaByteLUTValid = 0;
    return pst->pucGammaByteLUT != nullptr && pst->puiGammaLUT != nullptr && pst->pucTempGrayImg != nullptr &&
           pst->pusRowOverExposureIndex != nullptr;
}

// Both gamma tables are always freed. The scratch buffers are freed only when the flags say this
// module allocated them, using the lengths recorded at allocation.
void GM_ReleaseGlbBuffers(void **ppGlbBuffer)
{
    if (ppGlbBuffer == nullptr || *ppGlbBuffer == nullptr) return;
    auto *pst = static_cast<GM_GLB_BUFFERS *>(*ppGlbBuffer);
    GLB_FreeArray(&pst->puiGammaLUT, GM_GAMMA_LUT_LEN, nullptr);
    GLB_FreeArray(&pst->pucGammaByteLUT, 65536, nullptr);
    if (pst->bAllocate_TempGrayImg == 1)
        GLB_FreeArray(&pst->pucTempGrayImg, static_cast<size_t>(pst->iImgLen), nullptr);
    if (pst->bAllocate_RowOverExposureIndex == 1)
        GLB_FreeArray(&pst->pusRowOverExposureIndex, static_cast<size_t>(pst->iWidth), nullptr);
    GLB_ReleaseModuleRecord<GM_GLB_BUFFERS, GM_GLBVAR>(ppGlbBuffer);
}

// Rebuilds only when no table exists or the gamma moved by more than 1e-6 from the last build.
// bGammaTableRebuilt then tells GM_GrayMapping to refill the per-value byte table.
void GM_UpdateGammaLUT(GM_GLBVAR *v, uint32_t *puiGammaLUT, float fGamma, int iGrayIntZoom, int iGammaIntZoom)
{
    if (v->bHasCreateGammaLUT == 1 && std::fabs(fGamma - v->fGamma_PreFrm) <= 1e-6f) return;
    IP_CalcGammaLUT16US(puiGammaLUT, GM_GAMMA_LUT_LEN, iGrayIntZoom, iGammaIntZoom, fGamma);
    v->bHasCreateGammaLUT = 1;
    v->bGammaTableRebuilt = 1;
    v->fGamma_PreFrm = fGamma;
}

namespace {

void Log(FILE *fp, const char *pc)
{
    if (fp != nullptr) std::fputs(pc, fp);
}

// Maps usMin to index 0 and usMax to index 1024, which is off the table and gives 255. Example
// with range 20 to 800: the scale is 1024 / 780 ≈ 1.313, and gray 410 becomes round(390 x 1.313) =
// 512, giving puiLUT[512] / 16 clamped to 255. Gray values below usMin clamp to index 0.
inline uint8_t GammaPixel(uint16_t usGray, const uint32_t *puiLUT, uint16_t usMin, float fScale)
{
    // In 32 bits: a 16-bit signed difference would turn bright values black.
    int v = static_cast<int>(usGray) - static_cast<int>(usMin);
    if (v < 0) v = 0;
    const float fi = std::round(static_cast<float>(v) * fScale);
    if (!(fi < 1024.0f)) return 255;
    const uint32_t out = (puiLUT[static_cast<int>(fi)] * 256u) >> 12;
    return static_cast<uint8_t>(out > 255u ? 255u : out);
}

// The difference is kept at 1 or more, so an empty or reversed range cannot divide by zero.
// Example with min = max = 100: the scale is 1024, so gray 101 already reaches index 1024 and
// gives 255.
float GammaScale(uint16_t usMin, uint16_t usMax)
{
    const int d = std::max(1, static_cast<int>(usMax) - static_cast<int>(usMin));
    return 1024.0f / static_cast<float>(d);
}

}  // namespace

// Evaluates the float mapping per pixel. Its output matches GM_GammaTransfer, since the byte table
// is filled by the same GammaPixel.
void GM_GammaTransfer_Ref(const uint16_t *pusIn, uint8_t *pucOut, int iLen, const uint32_t *puiGammaLUT,
                          uint16_t usMinRange, uint16_t usMaxRange)
{
    const float fScale = GammaScale(usMinRange, usMaxRange);
    for (int i = 0; i < iLen; ++i) pucOut[i] = GammaPixel(pusIn[i], puiGammaLUT, usMinRange, fScale);
}

// Evaluates GammaPixel once for every 16-bit gray value, so a transfer becomes one lookup per
// pixel. The table is only correct for the gamma table and range it was built from.
void GM_CalcGammaByteLUT(const uint32_t *puiGammaLUT, uint16_t usMinRange, uint16_t usMaxRange,
                         uint8_t *pucGammaByteLUT)
{
    const float fScale = GammaScale(usMinRange, usMaxRange);
    for (int g = 0; g < 65536; ++g)
        pucGammaByteLUT[g] = GammaPixel(static_cast<uint16_t>(g), puiGammaLUT, usMinRange, fScale);
}

// Splits the image into 4096-pixel chunks and hands the inclusive chunk range to IF_ForRowBands.
// Example: iLen 10000 gives 3 chunks, and the last one is cut to 8192 through 9999 by the min.
// Without a byte table it falls back to GammaPixel.
void GM_GammaTransfer(const uint16_t *pusIn, uint8_t *pucOut, int iLen, const uint32_t *puiGammaLUT,
                      uint16_t usMinRange, uint16_t usMaxRange, const uint8_t *pucGammaByteLUT)
{
    const float fScale = GammaScale(usMinRange, usMaxRange);
    constexpr int kChunk = 4096;
    const int nChunks = (iLen + kChunk - 1) / kChunk;
    IF_ForRowBands(0, nChunks - 1, [&](int c0, int c1) {
        const int i0 = c0 * kChunk, i1 = std::min(iLen, (c1 + 1) * kChunk);
        if (pucGammaByteLUT != nullptr) {
            for (int i = i0; i < i1; ++i) pucOut[i] = pucGammaByteLUT[pusIn[i]];
        } else {
            for (int i = i0; i < i1; ++i) pucOut[i] = GammaPixel(pusIn[i], puiGammaLUT, usMinRange, fScale);
        }
    });
}

// Writes label 1 for dark pixels (below lo), 2 for bright ones (above hi) and 0 otherwise. The
// thresholds are clamped to 0 through 255 first.
void GM_OverExposureAreaMarking(const uint8_t *pucGray, uint8_t *pucLabelImg, int iMinThresh, int iMaxThresh,
                                int iImgLen, unsigned *puiSuccFlag)
{
    if (pucGray == nullptr || pucLabelImg == nullptr) {
        *puiSuccFlag |= GM_FAIL_INVALID_INOUT_POINTER;
        return;
    }
    const int lo = std::min(255, std::max(0, iMinThresh)), hi = std::min(255, std::max(0, iMaxThresh));
    for (int i = 0; i < iImgLen; ++i) pucLabelImg[i] = pucGray[i] < lo ? 1 : (pucGray[i] > hi ? 2 : 0);
}

// For each row, lists the bright columns in pusIdx, which must hold a full row. It then checks the
// gap between each pair of consecutive bright pixels. Gaps of 20 pixels or more are left alone. A
// shorter gap turns white when it holds a dark pixel or is at most 2 wide. Example: bright pixels
// at 10 and 14 give a gap of 11 to 13, which is filled only if one of those is labelled 1.
void GM_OverExposureAreaFill(uint8_t *pucGray, const uint8_t *pucLabelImg, uint16_t *pusIdx, uint16_t usHeight,
                             uint16_t usWidth, unsigned *puiSuccFlag)
{
    if (pucGray == nullptr || pucLabelImg == nullptr || pusIdx == nullptr) {
        *puiSuccFlag |= GM_FAIL_INVALID_INOUT_POINTER;
        return;
    }
    const int W = usWidth;
    for (int y = 0; y < usHeight; ++y) {
        const uint8_t *lab = pucLabelImg + static_cast<size_t>(y) * W;
        uint8_t *row = pucGray + static_cast<size_t>(y) * W;
        int n = 0;
        for (int x = 0; x < W; ++x)
            if (lab[x] == 2) pusIdx[n++] = static_cast<uint16_t>(x);
        for (int k = 0; k + 1 < n; ++k) {
            const int s = pusIdx[k] + 1, e = std::min(pusIdx[k + 1] - 1, W - 1);
            if (e < s || e - s >= 20) continue;
            bool bDark = false;
            for (int x = s; x <= e; ++x) bDark = bDark || lab[x] == 1;
            if (bDark || e - s + 1 <= 2) std::memset(row + s, 255, static_cast<size_t>(e - s + 1));
        }
    }
}

// Runs three stages in order: gamma table, 8-bit transfer, gap filling. The result is a bitmask of
// failure flags. A failed transfer returns before filling, and a missing table returns before any
// image is touched.
unsigned GM_GrayMapping(GM_INPARAS *pstIn, GM_OUTPARAS *pstOut, FILE *fpLog)
{
    unsigned uiSucc = 0;
    auto *pst = pstIn != nullptr ? static_cast<GM_GLB_BUFFERS *>(pstIn->pThisGlbBuffer) : nullptr;
    // 1. Gamma table.
    if (pst == nullptr || pst->pstGlbVars == nullptr) {
        uiSucc |= GM_FAIL_INVALID_INOUT_POINTER;
        Log(fpLog, "\n    GM_FAIL_INVALID_INOUT_POINTER: 无效的模块全局buffer\n");
    } else if (pst->pstGlbVars->bEnableInitOnce == 1 && pst->puiGammaLUT != nullptr) {
        // bEnableInitOnce is cleared after this build, so on later calls this function does not
        // rebuild the table even if fGamma changes.
        GM_UpdateGammaLUT(pst->pstGlbVars, pst->puiGammaLUT, pst->pstGlbVars->fGamma, 1024, 4096);
        pst->pstGlbVars->bEnableInitOnce = 0;
    }
    const bool bTable = pst != nullptr && pst->pstGlbVars != nullptr && pst->pstGlbVars->bHasCreateGammaLUT == 1;
    if (uiSucc != 0 || !bTable) {
        if (!bTable) {
            uiSucc |= GM_FAIL_NO_CREATE_GAMMA_LUT;
            Log(fpLog, "\n    GM_FAIL_NO_CREATE_GAMMA_LUT: 未生成查询表\n");
        }
        return uiSucc;
    }
    GM_GLBVAR &v = *pst->pstGlbVars;
    // Widths and heights come from 16-bit fields. bFits rejects frames larger than the scratch
    // buffers were allocated for.
    const int W = pstIn->usWidth, H = pstIn->usHeight, iLen = W * H;
    // The scratch images hold the size they were allocated for.
    const bool bFits = iLen >= 1 && iLen <= pst->iImgLen && W <= pst->iWidth;
    // 3. Gamma transfer.
    if (v.bEnableGrayMapping == 1) {
        unsigned uiT = 0;
        if (pstOut == nullptr || pstIn->pusInGray == nullptr || pstOut->pucOutGray == nullptr ||
            pst->pucTempGrayImg == nullptr || !bFits) {
            uiT |= GM_FAIL_INVALID_INOUT_POINTER;
        } else {
            // The per-value table follows the gamma table and the range.
            if (pst->pucGammaByteLUT != nullptr &&
                (pst->bGammaByteLUTValid != 1 || v.bGammaTableRebuilt == 1 || pst->usByteLUTMinRange != v.usMinRange ||
                 pst->usByteLUTMaxRange != v.usMaxRange)) {
                GM_CalcGammaByteLUT(pst->puiGammaLUT, v.usMinRange, v.usMaxRange, pst->pucGammaByteLUT);
                pst->bGammaByteLUTValid = 1;
                pst->usByteLUTMinRange = v.usMinRange;
                pst->usByteLUTMaxRange = v.usMaxRange;
                v.bGammaTableRebuilt = 0;
            }
            GM_GammaTransfer(pstIn->pusInGray, pst->pucTempGrayImg, iLen, pst->puiGammaLUT, v.usMinRange, v.usMaxRange,
                             pst->pucGammaByteLUT);
            // The copy comes first because the scratch image is reused below as the label image.
            std::memcpy(pstOut->pucOutGray, pst->pucTempGrayImg, static_cast<size_t>(iLen));
        }
        if (uiT != 0) {
            Log(fpLog, "\n    GM_FAIL_GRAY_GAMMA_TRANSFER: Gamma映射失败\n");
            return uiSucc | uiT | GM_FAIL_GRAY_GAMMA_TRANSFER;
        }
    }
    // 5. Over-exposure gap filling.
    if (v.bEnableGlassHoleFill == 1) {
        if (pstOut == nullptr || pstOut->pucOutGray == nullptr || pst->pucTempGrayImg == nullptr || !bFits) {
            uiSucc |= GM_FAIL_INVALID_INOUT_POINTER;
        } else {
            // Labels are computed from the mapped output and written over the scratch image. The
            // fill then edits pucOutGray in place.
            GM_OverExposureAreaMarking(pstOut->pucOutGray, pst->pucTempGrayImg, v.usMinLabelThresh, v.usMaxLabelThresh,
                                       iLen, &uiSucc);
            GM_OverExposureAreaFill(pstOut->pucOutGray, pst->pucTempGrayImg, pst->pusRowOverExposureIndex,
                                    pstIn->usHeight, pstIn->usWidth, &uiSucc);
        }
    }
    return uiSucc;
}

}  // namespace NAMESPACE_PP
