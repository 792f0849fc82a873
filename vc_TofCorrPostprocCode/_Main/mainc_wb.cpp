// Diagnostics entry points of the abnormal-point region: its switch and its
// last result.
#include "Registration/wb_abnormal.h"
#include "_Main/mainc_handle.h"
#include "_Main/mainc_internal.h"

using namespace NAMESPACE_CORR;

// Reconfigures the abnormal-point region module and keeps the handle's dynamic byte total in step
// with the module's own count. Returns 0 on success, else a single failure code.
unsigned int NAMESPACE_CORR::oryntcorrdSetWBDetectAndCorrect(void *pGlbBuffer, unsigned char ucEnableDetectWB,
                                                             unsigned char ucEnableCorrectWB, unsigned char ucCacheFrms)
{
    unsigned int uiSucc = 0;
    const GLB_LogFile log(CORR_LOG_DYNCONFIG, 0);
    GLB_BUFFERS *pst = MAINC_CheckGlbBuffer(pGlbBuffer, &uiSucc, log);
    if (pst == nullptr) return uiSucc;
    // This runs after the handle check, so an unusable handle reports the handle check's code
    // rather than this one.
    if (pst->pstGlbFixVars->bInitSuccFlag != 1) return CORR_ARITH_FAIL_NOT_INITIALIZED;
    auto *pstWB = static_cast<WB_GLB_BUFFERS *>(pst->pGlbBuffer_WB);
    if (pstWB == nullptr) return CORR_ARITH_FAIL_INVALID_OUTER_BUFFER;
    // The module's dynamic byte count before the change. Only the difference is applied to the
    // handle's total, so both growth and shrinkage are recorded.
    const uint32_t uiBefore = pstWB->stHead.uiDynBufferBytes;
    const BBOOL bOk = WB_SetDetectAndCorrect(pstWB, ucEnableDetectWB, ucEnableCorrectWB, ucCacheFrms,
                                             pst->pstGlbFixVars->usOutWidth, pst->pstGlbFixVars->usOutHeight);
    // Swaps the old module count for the new one. A total of 1000 with the module going from 200
    // to 350 becomes 1150. This happens even when the call failed, so the total follows whatever
    // the module now records.
    pst->uiDynBufferBytes = pst->uiDynBufferBytes - uiBefore + pstWB->stHead.uiDynBufferBytes;
    return bOk == 1 ? 0u : static_cast<unsigned int>(CORR_ARITH_FAIL_ALLOCATE);
}

// Reports the last detection result and region. Each output pointer may be null and is then
// skipped. Returns 0 once the handle passes its check.
unsigned int NAMESPACE_CORR::oryntcorrdGetWBRegion(void *pGlbBuffer, unsigned char *pbWBDetectSuccFlag,
                                                   RECT16S *prsWBRegion)
{
    unsigned int uiSucc = 0;
    const GLB_LogFile log(CORR_LOG_RUN, 0);
    GLB_BUFFERS *pst = MAINC_CheckGlbBuffer(pGlbBuffer, &uiSucc, log);
    if (pst == nullptr) return uiSucc;
    if (pbWBDetectSuccFlag != nullptr) *pbWBDetectSuccFlag = pst->pstGlbFixVars->bWBDetectSuccFlag;
    if (prsWBRegion != nullptr) *prsWBRegion = pst->pstGlbFixVars->rsWBRegionRect;
    return 0;
}
