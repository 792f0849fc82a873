// oryntcorrSetDynamicConfig: validation and application of the dynamic
// parameters.
#include <chrono>
#include <cstring>

#include "AutoExposure/ae_exposure.h"
#include "Calculate/pdp_phasediff.h"
#include "DeepFusion/mff_fusion.h"
#include "DeepFusion/sda_dealias.h"
#include "Registration/reg_registration.h"
#include "_Main/mainc_internal.h"

namespace NAMESPACE_CORR {
namespace {
constexpr const char *kDynExceptionCn =
    "\xe5\x8a\xa8\xe6\x80\x81\xe5\x8f\x82\xe6\x95\xb0\xe8\xae\xbe\xe7\xbd\xae"
    "\xe5\xbc\x82\xe5\xb8\xb8";  // dynamic parameters set exception

// Applies validated values to the handle. The module switches (motion blur,
// phase-difference processing, the corrections' bEnableCorrect, de-aliasing,
// exposure, registration, fusion thresholds) are applied by each module to
// its own record, which reads them from stDynParas; the fixed variables
// carry the ones the frame stages read directly.
BBOOL ApplyDynParas(GLB_BUFFERS *pst, const CORR_DYNPARA &stDyn)
{
    // pst and its fixed variables are dereferenced without tests; the caller has already passed
    // the handle through MAINC_CheckGlbBuffer. The whole record is stored before any module
    // resize, so it stays in effect even when a resize fails.
    GLB_FIXVAR *pstFix = pst->pstGlbFixVars;
    pst->stDynParas = stDyn;
    pst->bHasSetDynParas = 1;
    pstFix->bEnableManualOffsetCorr = stDyn.ucEnableCorrOffset == 1 ? 1 : 0;
    std::memcpy(pstFix->sManualOffsetCorretionMM, stDyn.sOffsetCorretion, sizeof(pstFix->sManualOffsetCorretionMM));
    // One switch drives both the fixed variable that frame stages read and the phase-difference
    // module.
    pstFix->ucEnableSubBgPhase = stDyn.ucEnableDeALI;
    PDP_SetEnablePhaseProcess(pst->pGlbBuffer_PDP, stDyn.ucEnableDeALI);
    MFF_SetPresetMaxDist(pst->pGlbBuffer_MFF, stDyn.usPresetMaxDist);
    MFF_SetFusionErrorExpandMinTsh(pst->pGlbBuffer_MFF, stDyn.fFusionErrorExpandMinTsh);
    AE_SetDynParas(pst->pGlbBuffer_AE, &stDyn);
    BBOOL bOk = 1;
    // Registration may allocate or free working buffers. The handle total moves by the module's
    // change: for example, 1000 total, 200 before and 500 after gives 1300.
    if (auto *pstREG = static_cast<REG_GLB_BUFFERS *>(pst->pGlbBuffer_REG); pstREG != nullptr) {
        const uint32_t uiBefore = pstREG->stHead.uiDynBufferBytes;
        bOk = REG_SetEnable(pstREG, stDyn.ucEnableRegistration,
                            static_cast<int>(pstFix->usOutWidth) * pstFix->usOutHeight);
        pst->uiDynBufferBytes = pst->uiDynBufferBytes - uiBefore + pstREG->stHead.uiDynBufferBytes;
    }
    if (auto *pstSDA = static_cast<SDA_GLB_BUFFERS *>(pst->pGlbBuffer_SDA); pstSDA != nullptr) {
        const uint32_t uiBefore = pstSDA->uiDynBufferBytes;
        // De-aliasing buffers are sized by the output width. A failure clears bOk but leaves the
        // other settings applied.
        const BBOOL bSDA = SDA_SetEnable(pstSDA, stDyn.ucEnableCorrSingleDepth, pstFix->usOutWidth);
        pst->uiDynBufferBytes = pst->uiDynBufferBytes - uiBefore + pstSDA->uiDynBufferBytes;
        if (bSDA == 0) bOk = 0;
    }
    return bOk;
}
}  // namespace
}  // namespace NAMESPACE_CORR

using namespace NAMESPACE_CORR;

// Resets the flag words, checks the handle and that Init succeeded, then validates a copy of the
// record and applies it. A null record is not a failure: defaults are applied and an abnormal bit
// is set. Only an invalid handle, a failed Init or a failed resize sets the success word.
void NAMESPACE_CORR::oryntcorrSetDynamicConfig(void *pGlbBuffer, CORR_DYNPARA *pstDynParas, unsigned int *puiSuccFlag,
                                               unsigned int *puiAbnormalFlag, unsigned char ucEnableLogFile)
{
    const auto tStart = std::chrono::steady_clock::now();
    const GLB_LogFile log(CORR_LOG_DYNCONFIG, ucEnableLogFile);
    log.Reset("\nTof correction algorithm is setting dynamic parameters ...\n\n");
    // Without both flag words no result can be reported, so it returns before touching the handle.
    if (puiSuccFlag == nullptr || puiAbnormalFlag == nullptr) {
        if (puiSuccFlag == nullptr) log.Write("\nError: the input 'unsigned int* puiSuccFlag' is NULL!\n");
        if (puiAbnormalFlag == nullptr) log.Write("\nError: the input 'unsigned int* puiAbnormalFlag' is NULL!\n");
        log.Write("\n\nDynamic parameters set failure!\n");
        return;
    }
    *puiSuccFlag = CORR_ARITH_SUCCESS;
    *puiAbnormalFlag = CORR_ARITH_NORMAL;

    GLB_BUFFERS *pst = MAINC_CheckGlbBuffer(pGlbBuffer, puiSuccFlag, log);
    if (pst == nullptr) {
        log.Write("\n\nDynamic parameters set failure!\n");
        return;
    }
    // Init clears this flag when its buffers are incomplete, so such a handle is refused here.
    if (pst->pstGlbFixVars->bInitSuccFlag != 1) {
        *puiSuccFlag |= CORR_ARITH_FAIL_NOT_INITIALIZED;
        log.Write("\n    CORR_ARITH_FAIL_NOT_INITIALIZED:\n");
        log.Write("    ------ has not been call oryntcorrInit()\n");
        log.Write("           or oryntcorrInit() run failed\n");
        log.Write("\n\nDynamic parameters set failure!\n");
        return;
    }
    DBG_GLB_VARS *pstDbgVars = DBG_Vars(pst->pGlbBuffer_DBG);
    // Timing is logged only when the diagnostics record exists and Init switched cost timing on.
    const unsigned char ucCostTime = (pstDbgVars != nullptr && pstDbgVars->bEnableCostTime == 1) ? 1 : 0;
    const GLB_LogFile logCost(CORR_LOG_DYNCONFIG_COSTTIME, ucCostTime);
    logCost.Reset("\nCalculating cost time of oryntcorrSetDynamicConfig() ...\n\n");

    CORR_DYNPARA stDyn;
    if (pstDynParas == nullptr) {
        stDyn = MAINC_DefaultDynParas();
        *puiAbnormalFlag |= CORR_ARITH_ABNORMAL_INVALID_DYNPARA_POINTER;
        log.Write("\n    CORR_ARITH_ABNORMAL_INVALID_DYNPARA_POINTER:\n");
        log.Write("    ------ oryntcorrSetDynamicConfig() -> CORR_DYNPARA* pstDynParas: = NULL\n");
        log.Write("\n\nDynamic parameters has set to default value!\n");
    } else {
        stDyn = *pstDynParas;  // the caller's record is never written
        // The copy is what gets checked and repaired, and abnormal bits report each replacement.
        MAINC_CheckDynParas(&stDyn, puiAbnormalFlag, log);
        // The abnormal word was cleared above, so any bit here comes from a replaced field.
        if (*puiAbnormalFlag != 0) log.Write("\n\nDynamic parameters set exception! (%s)\n", kDynExceptionCn);
    }

    // An allocation failure is reported in the success word, but the new values are already stored
    // in the handle.
    if (ApplyDynParas(pst, stDyn) == 0) {
        *puiSuccFlag |= CORR_ARITH_FAIL_ALLOCATE;
        log.Write("\n    CORR_ARITH_FAIL_ALLOCATE: de-aliasing or registration working buffers allocate failed\n");
    }

    log.Write("\nGlobal buffers has already allocated successfully! \n");
    log.Write("------ Fixed GlbBufferBytes:    %d Bytes (%.4f MB)\n", static_cast<int>(pst->uiFixBufferBytes),
              pst->uiFixBufferBytes / 1024.0 / 1024.0);
    log.Write("------ Dynamic GlbBufferBytes:  %d Bytes (%.4f MB)\n", static_cast<int>(pst->uiDynBufferBytes),
              pst->uiDynBufferBytes / 1024.0 / 1024.0);
    log.Write(*puiSuccFlag == 0 ? "\n\nDynamic parameters set successfully!\n"
                                : "\n\nDynamic parameters set failure!\n");
    logCost.Write("oryntcorrSetDynamicConfig: %.3f ms\n", static_cast<double>(DBG_ElapsedMS(tStart)));
}
