// Per-frame initialisation of RunCorrection: parse the input, refresh the
// frame-dependent fields and the set-up, re-initialise the modules when the
// read-out changed, pre-process the sub-frames.
#include <chrono>
#include <cstring>
#include <type_traits>

#include "Common/glb_freqs.h"
#include "Correct/cali_modules.h"
#include "PreProcess/pre_frame.h"
#include "_Main/mainc_internal.h"

namespace NAMESPACE_CORR {

namespace {
// Gives how many frequency slots the loops below may read: ucModFreqsNum capped at
// CORR_MAX_MOD_FREQS, so indexing fModFreqsMHZ and ucEBD2CaliFreqID stays within the arrays; a
// count of 0 stays 0.
int FreqSlots(const GLB_FIXVAR *pstFix)
{
    return pstFix->ucModFreqsNum > CORR_MAX_MOD_FREQS ? CORR_MAX_MOD_FREQS : pstFix->ucModFreqsNum;
}
}  // namespace

// Runs the frame set-up in a fixed order: reset the per-frame flags, parse, derive the output and
// read-out state, set the frequency model, refresh the set-up and modules, then pre-process. Bits
// are ORed into *puiSucc and *puiAbn rather than cleared.
void PRE_InitEachFrame(GLB_BUFFERS *pst, GLB_FIXVAR *pstFix, CORR_INDATAS *pstIn, CORR_OUTDATAS *pstOut,
                       unsigned int *puiSucc, unsigned int *puiAbn, unsigned char ucLog, CORR_RUN_COSTTIME *pstCost)
{
    const GLB_LogFile log(CORR_LOG_RUN, ucLog);
    // 1.
    auto clearFrameOnce = [](void *pRecord, auto *pstVarsTag) {
        // A null record is a module without buffers and is skipped.
        if (pRecord == nullptr) return;
        using Vars = std::remove_pointer_t<decltype(pstVarsTag)>;
        // The record begins with GLB_MODULE_BUFFERS_HEAD; the null tag pointer only supplies the
        // module's vars type for this cast.
        auto *pstVars = static_cast<Vars *>(static_cast<GLB_MODULE_BUFFERS_HEAD *>(pRecord)->pstGlbVars);
        // Clearing the flag lets the module run its once-per-frame initialisation again on this
        // frame.
        if (pstVars != nullptr) pstVars->bHasThisFrmInitOnce = 0;
    };
    clearFrameOnce(pst->pGlbBuffer_BP, static_cast<BP_GLBVAR *>(nullptr));
    clearFrameOnce(pst->pGlbBuffer_LEN, static_cast<LEN_GLBVAR *>(nullptr));
    // Counted before parsing, so the first frame sees 1 in bFirst below, and a frame that fails to
    // parse is still counted.
    pstFix->uiArithFrmCnt += 1;

    // 2-3.
    auto tStep = std::chrono::steady_clock::now();
    PRE_ParseInputData(pstIn, pstFix, puiSucc, puiAbn, ucLog);
    if (pstFix->ucBgNum > 1) GLB_GetBgId(pstFix);
    if (pstCost != nullptr) pstCost->fCostTimeMS_ParseInputData = DBG_ElapsedMS(tStep);
    // Any success bit already set, whether by the parse or earlier, stops the frame here, before
    // outputs and modules are touched.
    if (*puiSucc != 0) {
        log.Write("\nInitEachFrame: Parse input data failure!\n");
        return;
    }

    tStep = std::chrono::steady_clock::now();
    // 4.
    pstOut->ucSetAEIntTimeFlag = 0;
    // Slots 0 to 3 take the phase times, slot 4 the gray time, slots 5 and 6 the two background
    // times.
    for (int i = 0; i < 4; ++i) pstOut->usAEIntTimeUS[i] = pstFix->usPhIntTimeUS[i];
    pstOut->usAEIntTimeUS[4] = pstFix->usGrayIntTimeUS;
    pstOut->usAEIntTimeUS[5] = pstFix->usBgIntTimeUS[0];
    pstOut->usAEIntTimeUS[6] = pstFix->usBgIntTimeUS[1];
    // Value coding of this frame's gray and background images (the runners
    // mark an image NORMAL once its coding is removed).
    pstFix->eOutGrayValueMode = pstFix->ePixelGrayBgMode;
    pstFix->eOutBgValueMode = pstFix->ePixelGrayBgMode;

    // 5. Read-out change against the last frame.
    const GLB_WORK_SENSOR_STATUS &w = pstFix->stWorkSensorStatus;
    const GLB_WORK_SENSOR_STATUS &l = pstFix->stWorkSensorStatusLastFrame;
    const bool bSizeSame = pstFix->usOutWidth == pstFix->usOutWidthLastFrame &&
                           pstFix->usOutHeight == pstFix->usOutHeightLastFrame &&
                           w.ePixelBinningMode == l.ePixelBinningMode && w.ePixelMirrorMode == l.ePixelMirrorMode;
    const bool bRRSame = w.usPixelRoiStartX == l.usPixelRoiStartX && w.usPixelRoiStartY == l.usPixelRoiStartY &&
                         w.ucPixelLowResoStepX == l.ucPixelLowResoStepX &&
                         w.ucPixelLowResoStepY == l.ucPixelLowResoStepY;
    // Example: same size and binning but a moved ROI start gives Changed 1 and OnlyRRXY 1; a new
    // output width gives Changed 1 and OnlyRRXY 0.
    pstFix->bThisWorkStatusChanged = (bSizeSame && bRRSame) ? 0 : 1;
    pstFix->bThisWorkStatusChangedOnlyRRXY = (bSizeSame && !bRRSame) ? 1 : 0;

    // 6. Maximum frequency and the frequency model.
    if (pstFix->bMaxFreqLoadFromCaliParas == 1 && pstFix->iMaxFreqFromCali >= 1 && pstFix->iMaxFreqFromEBD >= 1 &&
        pstFix->iMaxFreqFromCali != pstFix->iMaxFreqFromEBD) {
        // A disagreement between calibration and embedded maximum frequency drops the calibration
        // source, which opens the embedded-data branch below.
        pstFix->bMaxFreqLoadFromCaliParas = 0;
        *puiAbn |= CORR_ARITH_ABNORMAL_DIFFERENT_EBD_AND_CALI_MAX_FREQ;
    }
    // The table follows the first frame whose frequencies are all usable (a
    // garbled first line must not fix wrong frequencies for the stream), and
    // again whenever the read-out or the maximum frequency changes.
    BBOOL bRebuild = 0;
    if (pstFix->bMaxFreqLoadFromCaliParas != 1 && pstFix->iMaxFreqFromEBD > 0) {
        // Zero slots makes the frame unusable for building the table.
        bool bValid = FreqSlots(pstFix) > 0;
        for (int i = 0; i < FreqSlots(pstFix); ++i) bValid = bValid && GLB_IsValidModFreqMHz(pstFix->fModFreqsMHZ[i]);
        if (bValid && (pstFix->bModFreqsBuiltFromEbd != 1 || pstFix->bThisWorkStatusChanged == 1 ||
                       pstFix->iMaxFreqOfModFreqsTable != pstFix->iMaxFreqFromEBD)) {
            bRebuild = 1;
            pstFix->bModFreqsBuiltFromEbd = 1;
            pstFix->iMaxFreqOfModFreqsTable = pstFix->iMaxFreqFromEBD;
        }
    }
    // Called every frame; bRebuild decides whether the table is built again or kept.
    GLB_InitGlbFixVars_ModFreqs(pstFix, pstFix->iMaxFreqFromEBD, bRebuild);
    GLB_CalcThisUnitOfDepthMM(pstFix);
    PRE_GetThisFreqsInCaliId(pstFix);
    for (int i = 0; i < FreqSlots(pstFix); ++i) {
        // 255 marks a frequency not matched in the calibration; falling back to the slot's own
        // index keeps the id usable as an index, and the failure is logged.
        if (pstFix->ucEBD2CaliFreqID[i] == 255) {
            pstFix->ucEBD2CaliFreqID[i] = static_cast<uint8_t>(i);
            log.Write("\nInitEachFrame: ucEBD2CaliFreqID calculate failure!Check iMaxFreqFromEBD!\n");
        }
    }

    // 7. Set-up refresh.
    const bool bFirst = pstFix->uiArithFrmCnt == 1;
    // The set-up is refreshed on the first frame unless Init already set it, and on any read-out
    // change.
    if ((pstFix->bHasSetFixParasAtInit == 0 && bFirst) || pstFix->bThisWorkStatusChangedOnlyRRXY == 1 ||
        pstFix->bThisWorkStatusChanged == 1) {
        PRE_RefreshSetUp(pst, pstFix, puiAbn, 0, log);
        // A failed module initialisation only ORs the failure bit; pre-processing still runs.
        if ((bRebuild == 1 || pstFix->bThisWorkStatusChangedOnlyRRXY == 1 || bFirst) &&
            MAINC_InitOnceAndPreCalcModules(pst, pstFix->iMaxFreqFromEBD) == 0) {
            *puiSucc |= CORR_ARITH_FAIL_MODULE_INIT_PRECALC;
        }
    } else if (bRebuild == 1 && MAINC_InitOnceAndPreCalcModules(pst, pstFix->iMaxFreqFromEBD) == 0) {
        *puiSucc |= CORR_ARITH_FAIL_MODULE_INIT_PRECALC;
    }
    if (pstCost != nullptr) pstCost->fCostTimeMS_PreCalculate = DBG_ElapsedMS(tStep);

    // 8.
    tStep = std::chrono::steady_clock::now();
    if (pstCost != nullptr) {
        PRE_PreprocessData(pstFix, 1, &pstCost->fCostTImeMS_DataSwapHighLowBits, &pstCost->fCostTimeMS_SubBgPhase,
                           &pstCost->bEnableCostTime_DataSwapHighLowBits, &pstCost->bEnableCostTime_SubBgPhase);
        pstCost->fCostTimeMS_PreprocessData = DBG_ElapsedMS(tStep);
    } else {
        // Without a cost record, locals absorb the timings, and passing 0 turns timing off.
        float f1 = 0.0f;
        float f2 = 0.0f;
        BBOOL b1 = 0;
        BBOOL b2 = 0;
        PRE_PreprocessData(pstFix, 0, &f1, &f2, &b1, &b2);
    }
    // 9.
    if (pst->pstGlbOutDatas != nullptr && pst->pstGlbOutDatas->pcOutParasLn != nullptr) {
        // The parameter line is zeroed every frame so a later stage starts from an empty line.
        std::memset(pst->pstGlbOutDatas->pcOutParasLn, 0, CORR_PARALN_BYTES);
    }
}

}  // namespace NAMESPACE_CORR
