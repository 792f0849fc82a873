// Dispatchers of the image corrections: which of bad pixels, mask, gray
// FPN, luminance and lens run on which image, in which order, and how a
// failure is reported.
#include "Common/glb_debug.h"
#include "Common/glb_log.h"
#include "Correct/crr_dispatch.h"
#include "Correct/crr_pixel.h"

namespace NAMESPACE_CORR {

namespace {

// These byte strings are appended after the English abnormal tag in the failure log lines: the
// first in bad-pixel lines, the second in lens lines, the third in FPN and LUMA lines.
constexpr const char *kBPFailCn = "\xe5\x9d\x8f\xe7\x82\xb9\xe6\xa0\xa1\xe6\xad\xa3\xe5\xa4\xb1\xe8\xb4\xa5";
constexpr const char *kLenFailCn = "\xe9\x95\x9c\xe5\xa4\xb4\xe6\xa0\xa1\xe6\xad\xa3\xe5\xa4\xb1\xe8\xb4\xa5";
constexpr const char *kCorrFailCn = "\xe6\xa0\xa1\xe6\xad\xa3\xe5\xa4\xb1\xe8\xb4\xa5";

// A module counts as enabled when its record and variables exist and its
// bEnableCorrect is 1.
template <typename Vars>
bool Enabled(void *pRecord)
{
    // The record is read through GLB_MODULE_BUFFERS_HEAD, so any buffer passed here must have that
    // head layout. A missing record, missing variables or a bEnableCorrect other than 1 all count
    // as disabled, and the step is then skipped without any abnormal bit.
    if (pRecord == nullptr) return false;
    const auto *v = static_cast<const Vars *>(static_cast<GLB_MODULE_BUFFERS_HEAD *>(pRecord)->pstGlbVars);
    return v != nullptr && v->bEnableCorrect == 1;
}

const char *TypeSuffix(IMAGE_TYPE e)
{
    // This suffix is placed after the abnormal tag in a log line; other image types add nothing.
    switch (e) {
    case IMAGE_TYPE_DEPTH: return " (DEPTH)";
    case IMAGE_TYPE_AMP: return " (AMP)";
    case IMAGE_TYPE_GRAY: return " (GRAY)";
    case IMAGE_TYPE_BG: return " (BG)";
    default: return "";
    }
}

int ClassMask(IMAGE_TYPE e)
{
    // Depth and amplitude share class 1, and gray and background share class 2. The value becomes
    // BP_INPARAS::iImageType, and 0 makes CRR_RunCorrectBP skip the image.
    if (e == IMAGE_TYPE_DEPTH || e == IMAGE_TYPE_AMP) return 1;
    if (e == IMAGE_TYPE_GRAY || e == IMAGE_TYPE_BG) return 2;
    return 0;
}

// The modules time their steps when Init switched the cost-time log on.
BBOOL CostOn(const GLB_BUFFERS *pst)
{
    // The debug buffer and its variables may be missing, and either case gives 0, so the module
    // steps are not timed.
    const auto *pstDbg = static_cast<const DBG_GLB_BUFFERS *>(pst->pGlbBuffer_DBG);
    const auto *v = pstDbg != nullptr ? static_cast<const DBG_GLB_VARS *>(pstDbg->stHead.pstGlbVars) : nullptr;
    return v != nullptr && v->bEnableCostTime == 1 ? 1 : 0;
}

}  // namespace

void CRR_SetCorrectInParasBP(GLB_BUFFERS *pst, BP_INPARAS *pstIn, int iClassMask)
{
    // The record is value-initialised first, so any field not set below is zero or null. Sizes are
    // the output width and height, and pst with its fixed variables must exist.
    const GLB_FIXVAR *f = pst->pstGlbFixVars;
    *pstIn = BP_INPARAS{};
    pstIn->pThisGlbBuffer = pst->pGlbBuffer_BP;
    pstIn->usWidth = f->usOutWidth;
    pstIn->usHeight = f->usOutHeight;
    // This field receives the class mask (1 or 2), not the IMAGE_TYPE value.
    pstIn->iImageType = iClassMask;
    pstIn->stSensorStatus = f->stWorkSensorStatus;
    pstIn->bThisWorkStatusChanged = f->bThisWorkStatusChanged;
    pstIn->bEnableCalcCostTime = CostOn(pst);
}

void CRR_SetCorrectInParasMASK(GLB_BUFFERS *pst, MASK_INPARAS *pstIn)
{
    const GLB_FIXVAR *f = pst->pstGlbFixVars;
    *pstIn = MASK_INPARAS{};
    pstIn->pThisGlbBuffer = pst->pGlbBuffer_MASK;
    pstIn->iWidth = f->usOutWidth;
    pstIn->iHeight = f->usOutHeight;
    pstIn->bThisWorkStatusChanged = f->bThisWorkStatusChanged;
}

void CRR_SetCorrectInParasLen(GLB_BUFFERS *pst, LEN_INPARAS *pstIn)
{
    const GLB_FIXVAR *f = pst->pstGlbFixVars;
    *pstIn = LEN_INPARAS{};
    pstIn->pThisGlbBuffer = pst->pGlbBuffer_LEN;
    // The lens keeps its own copy image: the handle's shared working images
    // may be the very image being undistorted.
    auto *pstLen = static_cast<LEN_GLB_BUFFERS *>(pst->pGlbBuffer_LEN);
    pstIn->pusLENTempImg = pstLen != nullptr ? pstLen->pusCopyImg : nullptr;
    // Without dynamic buffers, both pairs of calibration-size work arrays stay null from the value
    // initialisation.
    if (const GLB_DYN_BUFFERS *d = pst->pstGlbDynBuffers; d != nullptr) {
        for (int i = 0; i < 2; ++i) {
            pstIn->pfLENTempArrayOfCaliWidth[i] = d->pfLENTempArrayOfCaliWidth[i];
            pstIn->pfLENTempArrayOfCaliHeight[i] = d->pfLENTempArrayOfCaliHeight[i];
        }
    }
    pstIn->usWidth = f->usOutWidth;
    pstIn->usHeight = f->usOutHeight;
    pstIn->stSensorStatus = f->stWorkSensorStatus;
    pstIn->bThisWorkStatusChanged = f->bThisWorkStatusChanged;
    pstIn->bEnableCalcCostTime = CostOn(pst);
}

void CRR_SetCorrectInParasFPN(GLB_BUFFERS *pst, FPN_INPARAS *pstIn)
{
    const GLB_FIXVAR *f = pst->pstGlbFixVars;
    *pstIn = FPN_INPARAS{};
    pstIn->pThisGlbBuffer = pst->pGlbBuffer_FPN;
    pstIn->usWidth = f->usOutWidth;
    pstIn->usHeight = f->usOutHeight;
    pstIn->bThisWorkStatusChanged = f->bThisWorkStatusChanged;
    // Unlike the bad-pixel and lens records, the FPN and LUMA records also carry the pixel
    // gray/background mode.
    pstIn->ePixelGrayBgMode = f->ePixelGrayBgMode;
    pstIn->bEnableCalcCostTime = CostOn(pst);
}

void CRR_SetCorrectInParasLUMA(GLB_BUFFERS *pst, LUMA_INPARAS *pstIn)
{
    const GLB_FIXVAR *f = pst->pstGlbFixVars;
    *pstIn = LUMA_INPARAS{};
    pstIn->pThisGlbBuffer = pst->pGlbBuffer_LUMA;
    pstIn->usWidth = f->usOutWidth;
    pstIn->usHeight = f->usOutHeight;
    pstIn->bThisWorkStatusChanged = f->bThisWorkStatusChanged;
    pstIn->ePixelGrayBgMode = f->ePixelGrayBgMode;
    pstIn->bEnableCalcCostTime = CostOn(pst);
}

void CRR_RunCorrectBP(GLB_BUFFERS *pst, uint16_t *pusImg, IMAGE_TYPE eType, unsigned int *puiAbn, unsigned char ucLog)
{
    // The step runs only with a handle, an image and an enabled bad-pixel module. On a nonzero
    // result it sets the abnormal bit through puiAbn, which must then be non-null, and logs the
    // image type.
    if (pst == nullptr || pusImg == nullptr || !Enabled<BP_GLBVAR>(pst->pGlbBuffer_BP)) return;
    const int iMask = ClassMask(eType);
    if (iMask == 0) return;  // phase and unknown images have no bad-pixel class
    BP_INPARAS stIn;
    CRR_SetCorrectInParasBP(pst, &stIn, iMask);
    if (BP_CorrectBadPoints(pusImg, &stIn, nullptr) != 0) {
        *puiAbn |= CORR_ARITH_ABNORMAL_CORRECT_BP_FAIL;
        const GLB_LogFile log(CORR_LOG_RUN, ucLog);
        log.Write("\n    CORR_ARITH_ABNORMAL_CORRECT_BP_FAIL%s: %s\n", TypeSuffix(eType), kBPFailCn);
    }
}

void CRR_RunCorrectLens(GLB_BUFFERS *pst, uint16_t *pusImg, IMAGE_TYPE eType, unsigned int *puiAbn, unsigned char ucLog)
{
    // Unlike bad pixels, the lens step runs for every image type, background included.
    if (pst == nullptr || pusImg == nullptr || !Enabled<LEN_GLBVAR>(pst->pGlbBuffer_LEN)) return;
    LEN_INPARAS stIn;
    CRR_SetCorrectInParasLen(pst, &stIn);
    if (LEN_CorrectLenDistort(pusImg, &stIn, nullptr) != 0) {
        *puiAbn |= CORR_ARITH_ABNORMAL_CORRECT_LEN_FAIL;
        const GLB_LogFile log(CORR_LOG_RUN, ucLog);
        log.Write("\n    CORR_ARITH_ABNORMAL_CORRECT_LEN_FAIL%s: %s\n", TypeSuffix(eType), kLenFailCn);
    }
}

void CRR_CorrectDepthAfterFusion_BPLens(GLB_BUFFERS *pst, uint16_t *pusDepth, unsigned int *puiAbn, unsigned char ucLog)
{
    if (pst == nullptr || pusDepth == nullptr) return;
    // On the same depth image, the bad-pixel step comes before the lens step.
    CRR_RunCorrectBP(pst, pusDepth, IMAGE_TYPE_DEPTH, puiAbn, ucLog);
    CRR_RunCorrectLens(pst, pusDepth, IMAGE_TYPE_DEPTH, puiAbn, ucLog);
}

void CRR_CorrectDepthAmpFlag(GLB_BUFFERS *pst, uint16_t *pusDepth, uint16_t *pusAmp, FLAG_PIXEL *pcFlag,
                             unsigned int *puiAbn, unsigned char ucLog)
{
    // Without a handle, depth or amplitude, this falls back to the three separate dispatchers, and
    // each one skips its own missing image. Otherwise the bad-pixel steps run on depth and then
    // amplitude, the mask runs on the flags, and one paired lens call handles all three images.
    if (pst == nullptr || pusDepth == nullptr || pusAmp == nullptr) {
        CRR_CorrectDepthAfterFusion_BPLens(pst, pusDepth, puiAbn, ucLog);
        CRR_CorrectAmplitude(pst, pusAmp, puiAbn, ucLog);
        CRR_CorrectFlag(pst, pcFlag, puiAbn, ucLog);
        return;
    }
    CRR_RunCorrectBP(pst, pusDepth, IMAGE_TYPE_DEPTH, puiAbn, ucLog);
    CRR_RunCorrectBP(pst, pusAmp, IMAGE_TYPE_AMP, puiAbn, ucLog);
    if (pcFlag != nullptr && Enabled<MASK_GLBVAR>(pst->pGlbBuffer_MASK)) {
        MASK_INPARAS stMask;
        CRR_SetCorrectInParasMASK(pst, &stMask);
        MASK_CorrectMaskInvalidPixels(pcFlag, &stMask);
    }
    // With the lens disabled, flags get only the mask, the same as in CRR_CorrectFlag.
    if (!Enabled<LEN_GLBVAR>(pst->pGlbBuffer_LEN)) return;
    LEN_INPARAS stIn;
    CRR_SetCorrectInParasLen(pst, &stIn);
    unsigned int uiSucc[2] = {0, 0};
    LEN_CorrectLenDistortPair(pusDepth, pusAmp, pcFlag, &stIn, &uiSucc[0], &uiSucc[1]);
    const IMAGE_TYPE eTypes[2] = {IMAGE_TYPE_DEPTH, IMAGE_TYPE_AMP};
    for (int k = 0; k < 2; ++k) {
        // A nonzero word marks a lens failure for that image, so both depth and amplitude can set
        // the same bit and each writes its own log line.
        if (uiSucc[k] == 0) continue;
        *puiAbn |= CORR_ARITH_ABNORMAL_CORRECT_LEN_FAIL;
        const GLB_LogFile log(CORR_LOG_RUN, ucLog);
        log.Write("\n    CORR_ARITH_ABNORMAL_CORRECT_LEN_FAIL%s: %s\n", TypeSuffix(eTypes[k]), kLenFailCn);
    }
}

void CRR_CorrectAmplitude(GLB_BUFFERS *pst, uint16_t *pusAmp, unsigned int *puiAbn, unsigned char ucLog)
{
    if (pst == nullptr || pusAmp == nullptr) return;
    CRR_RunCorrectBP(pst, pusAmp, IMAGE_TYPE_AMP, puiAbn, ucLog);
    CRR_RunCorrectLens(pst, pusAmp, IMAGE_TYPE_AMP, puiAbn, ucLog);
}

void CRR_CorrectBg(GLB_BUFFERS *pst, uint16_t *pusBg, unsigned int *puiAbn, unsigned char ucLog)
{
    // A missing handle or background is only logged, and puiAbn is not touched. A background gets
    // the lens step alone, with no bad-pixel step.
    if (pst == nullptr || pusBg == nullptr) {
        const GLB_LogFile log(CORR_LOG_RUN, ucLog);
        log.Write("\n    CRR_CorrectBg: no handle or background image\n");
        return;
    }
    CRR_RunCorrectLens(pst, pusBg, IMAGE_TYPE_BG, puiAbn, ucLog);
}

void CRR_CorrectFlag(GLB_BUFFERS *pst, FLAG_PIXEL *pcFlag, unsigned int *puiAbn, unsigned char ucLog)
{
    (void)puiAbn;
    (void)ucLog;
    if (pst == nullptr || pcFlag == nullptr) return;
    // The mask keeps no result word; the flag undistortion reports nothing
    // either (the lens images report the lens bit).
    if (Enabled<MASK_GLBVAR>(pst->pGlbBuffer_MASK)) {
        MASK_INPARAS stIn;
        CRR_SetCorrectInParasMASK(pst, &stIn);
        MASK_CorrectMaskInvalidPixels(pcFlag, &stIn);
    }
    if (Enabled<LEN_GLBVAR>(pst->pGlbBuffer_LEN)) {
        LEN_INPARAS stIn;
        CRR_SetCorrectInParasLen(pst, &stIn);
        LEN_CorrectLenDistort_Flag(pcFlag, &stIn);
    }
}

void CRR_CorrectGray(GLB_BUFFERS *pst, uint16_t *pusGray, const uint16_t *pusBg, unsigned int *puiAbn,
                     unsigned char ucLog, BBOOL *pbCorrGraySucc)
{
    const GLB_LogFile log(CORR_LOG_RUN, ucLog);
    if (pst == nullptr || pusGray == nullptr || pbCorrGraySucc == nullptr) {
        log.Write("\n    CRR_CorrectGray: no handle or gray image\n");
        return;
    }
    *pbCorrGraySucc = 0;
    GLB_FIXVAR *pstFix = pst->pstGlbFixVars;
    const bool bLuma = Enabled<LUMA_GLBVAR>(pst->pGlbBuffer_LUMA);
    LUMA_INPARAS stLuma;
    if (bLuma) CRR_SetCorrectInParasLUMA(pst, &stLuma);
    // After a successful FPN the luminance step follows at once: both go
    // through the image in one pass then.
    bool bLumaDone = false;
    unsigned int uiLuma = 0;
    if (Enabled<FPN_GLBVAR>(pst->pGlbBuffer_FPN)) {
        FPN_INPARAS stIn;
        CRR_SetCorrectInParasFPN(pst, &stIn);
        const unsigned int uiFpn =
            bLuma ? FPN_CorrectWithLuma(pusGray, &stIn, &stLuma, &pstFix->eOutGrayValueMode, &uiLuma)
                  : FPN_CorrectFixedPatternNoise(pusGray, &stIn, &pstFix->eOutGrayValueMode, nullptr);
        // Luminance counts as done only when the joined FPN step succeeded. After an FPN failure,
        // any luminance word from the joined call is discarded, and LUMA runs alone further down.
        bLumaDone = bLuma && uiFpn == 0;
        if (uiFpn != 0) {
            *puiAbn |= CORR_ARITH_ABNORMAL_CORRECT_FPN_FAIL;
            log.Write("\n    CORR_ARITH_ABNORMAL_CORRECT_FPN_FAIL (GRAY): FPN%s\n", kCorrFailCn);
        } else {
            *pbCorrGraySucc = 1;
        }
    }
    // The pixel count is computed in long, for example 640 x 480 = 307200.
    const long n = static_cast<long>(pstFix->usOutWidth) * pstFix->usOutHeight;
    // Background subtraction is a fallback, run when FPN is disabled or failed. An all-zero
    // background counts as no background, and the scan stops at the first nonzero pixel. The
    // 2048DOWN mode chooses background minus gray, and afterwards the mode is set to NORMAL, so
    // the following LUMA step receives NORMAL.
    if (*pbCorrGraySucc != 1 && pusBg != nullptr) {
        bool bAllZero = true;
        for (long i = 0; i < n && bAllZero; ++i) bAllZero = pusBg[i] == 0;
        if (!bAllZero) {
            CRR_SubtractBg(pusGray, pusBg, n, pstFix->eOutGrayValueMode == CORR_PIXEL_GRAYBG_MODE_2048DOWN);
            *pbCorrGraySucc = 1;
            pstFix->eOutGrayValueMode = CORR_PIXEL_GRAYBG_MODE_NORMAL;
        }
    }
    if (bLuma) {
        // If the joined call already ran luminance, its word is reused; otherwise LUMA runs alone
        // on the gray image.
        if (!bLumaDone) uiLuma = LUMA_CorrectLensShadingNoise(pusGray, &stLuma, &pstFix->eOutGrayValueMode, nullptr);
        if (uiLuma != 0) {
            *puiAbn |= CORR_ARITH_ABNORMAL_CORRECT_LUMA_FAIL;
            log.Write("\n    CORR_ARITH_ABNORMAL_CORRECT_LUMA_FAIL (GRAY): LUMA%s\n", kCorrFailCn);
        } else {
            *pbCorrGraySucc = 1;
        }
    }
    // Bad pixels and then the lens run last, on the gray image as FPN, background and LUMA left
    // it.
    CRR_RunCorrectBP(pst, pusGray, IMAGE_TYPE_GRAY, puiAbn, ucLog);
    CRR_RunCorrectLens(pst, pusGray, IMAGE_TYPE_GRAY, puiAbn, ucLog);
}

}  // namespace NAMESPACE_CORR
