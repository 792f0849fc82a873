// oryntcorrRunCorrection: checks, per-frame preparation, work-mode dispatch
// and the end-of-frame steps.
#include <chrono>
#include <cstring>

#include "Registration/reg_registration.h"
#include "Registration/wb_abnormal.h"
#include "_Main/mainc_internal.h"
#include "_Main/mainc_stages.h"

namespace NAMESPACE_CORR {

// Dispatches on the Init work mode. Gray, background, gray+background and single frequency go
// straight to their runners, with 0 meaning the outputs are not yet negotiated. The
// multi-frequency modes first check that the frame carries enough frequencies; for example triple
// frequency with ucModFreqsNum 2 sets the frequency-count fail bit and calls no runner.
void MAINC_RunWorkMode(GLB_BUFFERS *pst, CORR_OUTDATAS *pstOut, unsigned int *puiSucc, unsigned int *puiAbn,
                       unsigned char ucLog, CORR_RUN_COSTTIME *pstCost)
{
    const GLB_FIXVAR *pstFix = pst->pstGlbFixVars;
    const GLB_LogFile log(CORR_LOG_RUN, ucLog);
    int iNeeded = 0;
    switch (pstFix->eArithWorkMode) {
    case WORK_MODE_GRAY: MAINC_RunGrayWorkMode(pst, 0, pstOut, puiSucc, puiAbn, ucLog, pstCost); return;
    case WORK_MODE_BG: MAINC_RunBgWorkMode(pst, 0, pstOut, puiSucc, puiAbn, ucLog, pstCost); return;
    case WORK_MODE_GRAY_BG: MAINC_RunGrayBgWorkMode(pst, 0, pstOut, puiSucc, puiAbn, ucLog, pstCost); return;
    case WORK_MODE_SFREQ: MAINC_RunSingleFreqWorkMode(pst, pstOut, puiSucc, puiAbn, ucLog, pstCost); return;
    case WORK_MODE_DFREQ: iNeeded = 2; break;
    case WORK_MODE_TFREQ: iNeeded = 3; break;
    case WORK_MODE_FFREQ: iNeeded = 4; break;
    default: return;  // Init admits no other work mode
    }
    if (pstFix->ucModFreqsNum < iNeeded) {
        *puiSucc |= CORR_ARITH_FAIL_MULTI_FREQS_INVALID_INPUT_FREQS_NUM;
        log.Write(
            "\n    CORR_ARITH_FAIL_MULTI_FREQS_INVALID_INPUT_FREQS_NUM: work mode %d needs %d frequencies, the "
            "frame has %d\n",
            static_cast<int>(pstFix->eArithWorkMode), iNeeded, pstFix->ucModFreqsNum);
        return;
    }
    // iNeeded, not ucModFreqsNum, is passed on. A frame with more frequencies than the mode needs
    // runs only the per-frequency buffers 0 to iNeeded−1.
    MAINC_RunMultiFreqsWorkMode(pst, iNeeded, pstOut, puiSucc, puiAbn, ucLog, pstCost);
}

// End-of-frame steps that run after the work mode whatever its outcome: the abnormal-point region,
// registration into RGB, the parameter line, and last-frame bookkeeping. The steps that use depth
// protect themselves through bDepth.
void MAINC_FinishFrame(GLB_BUFFERS *pst, CORR_INDATAS *pstIn, CORR_OUTDATAS *pstOut, unsigned int *puiSucc,
                       unsigned int *puiAbn, const GLB_LogFile &log)
{
    (void)puiAbn;
    GLB_FIXVAR *pstFix = pst->pstGlbFixVars;
    CORR_OIMG *pstDepth = pstOut->pstOutDepth;
    // bDepth requires depth memory, at least one frequency, loaded calibration and a success word
    // still zero after the work mode. A frame whose work mode failed therefore never feeds its
    // depth to the region step or to registration.
    const bool bDepth = pstDepth != nullptr && pstDepth->pcBuffer != nullptr && pstFix->ucModFreqsNum > 0 &&
                        pstFix->bLoadCaliParasSuccFlag == 1 && *puiSucc == 0;

    // 7. The abnormal-point region, on the output depth in place.
    const WB_GLBVAR *pstWB = WB_Vars(pst->pGlbBuffer_WB);
    // The region step runs only when its module is enabled, and it corrects the output depth in
    // place. On failure the detect flag is cleared and the stored rectangle keeps its previous
    // value.
    if (pstWB != nullptr && pstWB->bEnableCorrect == 1 && bDepth) {
        WB_INPARAS stIn;
        CRR_SetCorrectInParasWB(pst, &stIn);
        WB_OUTPARAS stOutWB{};
        const uint32_t uiWB =
            WB_CorrectWBAbnormalPnts(reinterpret_cast<uint16_t *>(pstDepth->pcBuffer), &stIn, &stOutWB);
        pstFix->bWBDetectSuccFlag = uiWB == WB_SUCCESS ? 1 : 0;
        if (uiWB == WB_SUCCESS) pstFix->rsWBRegionRect = stOutWB.rsWBRegion;
        log.Write("\n    abnormal-point region: word %u\n", uiWB);
    }

    // 8. Registration into the caller's RGB image.
    pstOut->ucRegRgbSuccFlag = 0;
    // The success flag is cleared just before this test, so a frame without YUV input or without
    // an RGB record reports no registration.
    if (pstIn->pucInYuvImg != nullptr && pstOut->pstOutRegRgb != nullptr) {
        CORR_OIMG *pstRgb = pstOut->pstOutRegRgb;
        // An INNER RGB record is rebound to the library buffer on every frame; any other type
        // keeps whatever pointer the caller set.
        if (pstRgb->eBufferType == OIMG_BUFFER_INNER) {
            pstRgb->pcBuffer = reinterpret_cast<char *>(pst->pstGlbOutDatas->pucOutRegRgb);
        }
        pstRgb->eName = OIMG_NAME_REG_RGB;
        pstRgb->eDataType = OIMG_DTYPE_RGB;
        pstRgb->usWidth = pstFix->usOutWidth;
        pstRgb->usHeight = pstFix->usOutHeight;
        // The millimetre view goes into the module's own buffer (allocated
        // with the switch), so the frame allocates nothing.
        uint16_t *pusMM = nullptr;
        auto *pstREG = static_cast<REG_GLB_BUFFERS *>(pst->pGlbBuffer_REG);
        const long n = static_cast<long>(pstFix->usOutWidth) * pstFix->usOutHeight;
        // Millimetre depth is produced only when depth is usable, the module buffer holds at least
        // n values, and the depth record has the current output size. Otherwise pusMM stays null
        // and registration is called without depth.
        if (bDepth && pstREG != nullptr && pstREG->pusDepthMM != nullptr && pstREG->iDepthLen >= n &&
            pstDepth->usWidth == pstFix->usOutWidth && pstDepth->usHeight == pstFix->usOutHeight) {
            const auto *pusIn = reinterpret_cast<const uint16_t *>(pstDepth->pcBuffer);
            // Only UINT16 and DEPTH16 depth are converted. UINT16 uses the record's unit of depth,
            // while DEPTH16 needs no unit. Any other type leaves pusMM null.
            if (pstDepth->eDataType == OIMG_DTYPE_UINT16) {
                MAINC_Depth_US16_To_MM(pusIn, pstREG->pusDepthMM, static_cast<int>(n),
                                       pstDepth->stInfo.stDepthInfo.fUnitOfDepth);
                pusMM = pstREG->pusDepthMM;
            } else if (pstDepth->eDataType == OIMG_DTYPE_DEPTH16) {
                MAINC_Depth_DEPTH16_To_MM(pusIn, pstREG->pusDepthMM, static_cast<int>(n));
                pusMM = pstREG->pusDepthMM;
            }
        }
        REG_INPARAS stIn;
        CRR_SetRegistrationInParasREG(pst, pusMM, pstIn->pucInYuvImg, &stIn);
        // Registration writes straight into the buffer the RGB record holds after the rebinding
        // above.
        REG_OUTPARAS stOutREG{reinterpret_cast<uint8_t *>(pstRgb->pcBuffer)};
        const uint32_t uiREG = REG_RunRegistration(&stIn, &stOutREG);
        pstOut->ucRegRgbSuccFlag = uiREG == REG_SUCCESS ? 1 : 0;
        log.Write("\n    registration: word %u\n", uiREG);
    }

    // 9. The parameter line.
    GLB_OUTDATAS *pstInner = pst->pstGlbOutDatas;
    // The parameter line is lent out by pointer into the library's block with a fixed size. It is
    // null with size 0 when the block or the line is missing.
    if (pstInner != nullptr && pstInner->pcOutParasLn != nullptr) {
        pstOut->pcOutParasLn = pstInner->pcOutParasLn;
        pstOut->usOutParasLnBytes = CORR_PARALN_BYTES;
    } else {
        pstOut->pcOutParasLn = nullptr;
        pstOut->usOutParasLnBytes = 0;
    }

    // 10. What the next frame compares its read-out against.
    pstFix->usOutWidthLastFrame = pstFix->usOutWidth;
    // Reached even when the work mode failed, but not when an earlier check or the per-frame
    // preparation failed, since those paths return before this function runs.
    pstFix->usOutHeightLastFrame = pstFix->usOutHeight;
    pstFix->stWorkSensorStatusLastFrame = pstFix->stWorkSensorStatus;
}

}  // namespace NAMESPACE_CORR

using namespace NAMESPACE_CORR;

// Entry point for one frame. It checks the flag pointers, handle, Init state and both records,
// then resets the two words and runs per-frame preparation, the work mode and the end-of-frame
// steps. Each early exit logs the failure line. Each exit after the flag check also leaves a fail
// bit, while null flag pointers can only be reported in the log.
void NAMESPACE_CORR::oryntcorrRunCorrection(void *pGlbBuffer, CORR_INDATAS *pstInDatas, CORR_OUTDATAS *pstOutDatas,
                                            unsigned int *puiSuccFlag, unsigned int *puiAbnormalFlag,
                                            unsigned char ucEnableLogFile)
{
    const auto tStart = std::chrono::steady_clock::now();
    const GLB_LogFile log(CORR_LOG_RUN, ucEnableLogFile);
    log.Reset("\nTof correction algorithm is running ...\n\n");
    // With either flag pointer null there is nowhere to put a result, so the log is the only
    // report and neither word is written.
    if (puiSuccFlag == nullptr || puiAbnormalFlag == nullptr) {
        if (puiSuccFlag == nullptr) log.Write("\nError: the input 'unsigned int* puiSuccFlag' is NULL!\n");
        if (puiAbnormalFlag == nullptr) log.Write("\nError: the input 'unsigned int* puiAbnormalFlag' is NULL!\n");
        log.Write("\n\nTof correction algorithm run failure!\n");
        return;
    }
    *puiSuccFlag = CORR_ARITH_SUCCESS;
    *puiAbnormalFlag = CORR_ARITH_NORMAL;

    // 2. The handle.
    GLB_BUFFERS *pst = MAINC_CheckGlbBuffer(pGlbBuffer, puiSuccFlag, log);
    // The handle check sets its own fail bit through puiSuccFlag before returning null.
    if (pst == nullptr) {
        log.Write("\n\nTof correction algorithm run failure!\n");
        return;
    }
    GLB_FIXVAR *pstFix = pst->pstGlbFixVars;

    // 3. Initialised handle and the two records.
    if (pstFix->bInitSuccFlag != 1) {
        *puiSuccFlag |= CORR_ARITH_FAIL_NOT_INITIALIZED;
        log.Write("\n    CORR_ARITH_FAIL_NOT_INITIALIZED:\n");
        log.Write("    ------ has not been call oryntcorrInit()\n");
        log.Write("\n\nTof correction algorithm run failure!\n");
        return;
    }
    if (pstInDatas == nullptr) {
        *puiSuccFlag |= CORR_ARITH_FAIL_INVALID_INDATAS_POINTER;
        log.Write("\n    CORR_ARITH_FAIL_INVALID_INDATAS_POINTER:\n");
        log.Write("    ------ oryntcorrRunCorrection() -> CORR_INDATAS* pstInDatas: = NULL\n");
        log.Write("\n\nTof correction algorithm run failure!\n");
        return;
    }
    if (pstOutDatas == nullptr) {
        *puiSuccFlag |= CORR_ARITH_FAIL_INVALID_OUTDATAS_POINTER;
        log.Write("\n    CORR_ARITH_FAIL_INVALID_OUTDATAS_POINTER:\n");
        log.Write("    ------ Error: the inner output images buffer 'CORR_OUTDATAS* pstOutDatas' = NULL\n");
        log.Write("\n\nTof correction algorithm run failure!\n");
        return;
    }

    // 4. Cost times.
    auto *pstDbg = static_cast<DBG_GLB_BUFFERS *>(pst->pGlbBuffer_DBG);
    const DBG_GLB_VARS *pstDbgVars = DBG_Vars(pstDbg);
    CORR_RUN_COSTTIME *pstCost = nullptr;
    // The cost record is zeroed every frame, so a stage that does not run reports zero time. A
    // null pstCost disables timing in every stage it is passed to.
    if (pstDbgVars != nullptr && pstDbgVars->bEnableCostTime == 1 && pstDbg->pstRunCostTime != nullptr) {
        pstCost = pstDbg->pstRunCostTime;
        std::memset(pstCost, 0, sizeof(*pstCost));
    }
    // The cost log is enabled only when timing is, independent of ucEnableLogFile.
    const GLB_LogFile logCost(CORR_LOG_RUN_COSTTIME, pstCost != nullptr ? 1 : 0);

    // 5. Per-frame preparation.
    auto tStep = std::chrono::steady_clock::now();
    PRE_InitEachFrame(pst, pstFix, pstInDatas, pstOutDatas, puiSuccFlag, puiAbnormalFlag, ucEnableLogFile, pstCost);
    if (pstCost != nullptr) pstCost->fCostTimeMS_InitEachFrame = DBG_ElapsedMS(tStep);
    // A preparation failure ends the frame before the work mode and the end steps. The last-frame
    // size and sensor status are then not updated.
    if (*puiSuccFlag != 0) {
        log.Write("\nInitialization of each frame failure!\n");
        log.Write("\n\nTof correction algorithm run failure!\n");
        return;
    }

    // 6. The work mode.
    tStep = std::chrono::steady_clock::now();
    // The work mode's result is not checked here. The end steps always run and check the success
    // word themselves.
    MAINC_RunWorkMode(pst, pstOutDatas, puiSuccFlag, puiAbnormalFlag, ucEnableLogFile, pstCost);
    if (pstCost != nullptr) pstCost->fCostTimeMS_WorkMode = DBG_ElapsedMS(tStep);

    // 7-10.
    MAINC_FinishFrame(pst, pstInDatas, pstOutDatas, puiSuccFlag, puiAbnormalFlag, log);
    // Success means the success word is still zero; abnormal bits do not turn a frame into a
    // failure.
    log.Write(*puiSuccFlag == 0 ? "\n\nTof correction algorithm run successfully!\n"
                                : "\n\nTof correction algorithm run failure!\n");
    if (pstCost != nullptr) {
        // The total is measured from entry, so it includes the checks and logging as well as the
        // two timed stages.
        pstCost->fCostTimeMS_Total = DBG_ElapsedMS(tStart);
        logCost.Write("frame %u: init %.3f ms, work mode %.3f ms, total %.3f ms\n", pstFix->uiArithFrmCnt,
                      static_cast<double>(pstCost->fCostTimeMS_InitEachFrame),
                      static_cast<double>(pstCost->fCostTimeMS_WorkMode),
                      static_cast<double>(pstCost->fCostTimeMS_Total));
    }
}
