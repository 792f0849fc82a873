// Correction dispatchers called by the work-mode runners. The depth value
// conversions are complete; the calibrated image corrections (bad pixels,
// lens, mask, gray FPN, luminance, second wiggling pass) are not part of
// this build: each enabled one is skipped with its abnormal bit.
#include <cstring>

#include "Common/glb_log.h"
#include "Correct/crr_dispatch.h"

namespace NAMESPACE_CORR {

namespace {
void Skip(unsigned int *puiAbn, unsigned int uiBit, const char *pcWhat, unsigned char ucLog)
{
    *puiAbn |= uiBit;
    const GLB_LogFile log(CORR_LOG_RUN, ucLog);
    log.Write("\n    %s: correction not part of this build, skipped\n", pcWhat);
}
}  // namespace

void CRR_ConvertFusionDepth_INT2US(uint16_t *pusDepth, const int32_t *piDepth, long iLen)
{
    if (pusDepth == nullptr || piDepth == nullptr) return;
    for (long i = 0; i < iLen; ++i) pusDepth[i] = static_cast<uint16_t>(piDepth[i] & 0xFFFF);
}

void CRR_LimitDepthValue_32I(int32_t *piDepth, long iLen, FLAG_PIXEL *pcFlag)
{
    if (piDepth == nullptr || pcFlag == nullptr) return;
    for (long i = 0; i < iLen; ++i) {
        const long long d = piDepth[i];
        if (d >= 0) continue;
        const long long n = (-d + 29999) / 30000;  // exact: lands in [0, 30000)
        pcFlag[i].ucFlagValue = static_cast<uint8_t>(pcFlag[i].ucFlagValue | ((n & 0xFF) << 3));
        piDepth[i] = static_cast<int32_t>(d + n * 30000);
    }
}

void CRR_CorrectDepthAfterFusion_BPLens(GLB_BUFFERS *pst, uint16_t *pusDepth, unsigned int *puiAbn,
                                        unsigned char ucLog)
{
    if (pst == nullptr || pusDepth == nullptr) return;
    if (pst->pGlbBuffer_BP != nullptr && pst->stDynParas.ucEnableCorrBP == 1) {
        Skip(puiAbn, CORR_ARITH_ABNORMAL_CORRECT_BP_FAIL, "CORR_ARITH_ABNORMAL_CORRECT_BP_FAIL (DEPTH)", ucLog);
    }
    if (pst->pGlbBuffer_LEN != nullptr && pst->stDynParas.ucEnableCorrLen == 1) {
        Skip(puiAbn, CORR_ARITH_ABNORMAL_CORRECT_LEN_FAIL, "CORR_ARITH_ABNORMAL_CORRECT_LEN_FAIL (DEPTH)", ucLog);
    }
}

void CRR_CorrectDepthAfterFusion_SecWig(GLB_BUFFERS *pst, int32_t *piDepthFusion, int iFusionBaseFreqIdx,
                                        BBOOL bIsMultiDepthFusionSucc, unsigned int *puiAbn)
{
    (void)iFusionBaseFreqIdx;
    if (pst == nullptr || piDepthFusion == nullptr || bIsMultiDepthFusionSucc != 1) return;
    if (pst->pGlbBuffer_WIG != nullptr && pst->stDynParas.ucEnableCorrWig == 1) {
        *puiAbn |= CORR_ARITH_ABNORMAL_CORRECT_WIG_FAIL;
    }
}

void CRR_CorrectAmplitude(GLB_BUFFERS *pst, uint16_t *pusAmp, unsigned int *puiAbn, unsigned char ucLog)
{
    if (pst == nullptr || pusAmp == nullptr) return;
    if (pst->pGlbBuffer_BP != nullptr && pst->stDynParas.ucEnableCorrBP == 1) {
        Skip(puiAbn, CORR_ARITH_ABNORMAL_CORRECT_BP_FAIL, "CORR_ARITH_ABNORMAL_CORRECT_BP_FAIL (AMP)", ucLog);
    }
    if (pst->pGlbBuffer_LEN != nullptr && pst->stDynParas.ucEnableCorrLen == 1) {
        Skip(puiAbn, CORR_ARITH_ABNORMAL_CORRECT_LEN_FAIL, "CORR_ARITH_ABNORMAL_CORRECT_LEN_FAIL (AMP)", ucLog);
    }
}

void CRR_CorrectFlag(GLB_BUFFERS *pst, FLAG_PIXEL *pcFlag, unsigned int *puiAbn, unsigned char ucLog)
{
    if (pst == nullptr || pcFlag == nullptr) return;
    // The mask keeps no result word; the lens flag undistortion reports
    // through the lens bit.
    if (pst->pGlbBuffer_LEN != nullptr && pst->stDynParas.ucEnableCorrLen == 1) {
        Skip(puiAbn, CORR_ARITH_ABNORMAL_CORRECT_LEN_FAIL, "CORR_ARITH_ABNORMAL_CORRECT_LEN_FAIL", ucLog);
    }
}

void CRR_CorrectGray(GLB_BUFFERS *pst, uint16_t *pusGray, const uint16_t *pusBg, unsigned int *puiAbn,
                     unsigned char ucLog, BBOOL *pbCorrGraySucc)
{
    if (pst == nullptr || pusGray == nullptr || pbCorrGraySucc == nullptr) return;
    *pbCorrGraySucc = 0;
    GLB_FIXVAR *pstFix = pst->pstGlbFixVars;
    const CORR_DYNPARA &stDyn = pst->stDynParas;
    if (pst->pGlbBuffer_FPN != nullptr && stDyn.ucEnableCorrFPN == 1) {
        Skip(puiAbn, CORR_ARITH_ABNORMAL_CORRECT_FPN_FAIL, "CORR_ARITH_ABNORMAL_CORRECT_FPN_FAIL (GRAY)", ucLog);
    }
    const long n = static_cast<long>(pstFix->usOutWidth) * pstFix->usOutHeight;
    if (pusBg != nullptr) {
        bool bAllZero = true;
        for (long i = 0; i < n && bAllZero; ++i) bAllZero = pusBg[i] == 0;
        if (!bAllZero) {
            const bool bDown = pstFix->eOutGrayValueMode == CORR_PIXEL_GRAYBG_MODE_2048DOWN;
            for (long i = 0; i < n; ++i) {
                const int v = bDown ? static_cast<int>(pusBg[i]) - pusGray[i] : static_cast<int>(pusGray[i]) - pusBg[i];
                pusGray[i] = static_cast<uint16_t>(v < 0 ? 0 : v);
            }
            *pbCorrGraySucc = 1;
            pstFix->eOutGrayValueMode = CORR_PIXEL_GRAYBG_MODE_NORMAL;
        }
    }
    if (pst->pGlbBuffer_LUMA != nullptr && stDyn.ucEnableCorrLUMA == 1) {
        Skip(puiAbn, CORR_ARITH_ABNORMAL_CORRECT_LUMA_FAIL, "CORR_ARITH_ABNORMAL_CORRECT_LUMA_FAIL (GRAY)", ucLog);
    }
    if (pst->pGlbBuffer_BP != nullptr && stDyn.ucEnableCorrBP == 1) {
        Skip(puiAbn, CORR_ARITH_ABNORMAL_CORRECT_BP_FAIL, "CORR_ARITH_ABNORMAL_CORRECT_BP_FAIL (GRAY)", ucLog);
    }
    if (pst->pGlbBuffer_LEN != nullptr && stDyn.ucEnableCorrLen == 1) {
        Skip(puiAbn, CORR_ARITH_ABNORMAL_CORRECT_LEN_FAIL, "CORR_ARITH_ABNORMAL_CORRECT_LEN_FAIL (GRAY)", ucLog);
    }
}

}  // namespace NAMESPACE_CORR
