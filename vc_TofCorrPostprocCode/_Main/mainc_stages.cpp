// Stages of the work-mode runners: single-frequency pipeline, fusion,
// de-aliasing, confidence, point cloud and the output depth record.
#include "_Main/mainc_stages.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "AutoExposure/ae_exposure.h"
#include "Calculate/cc_confidence.h"
#include "Calculate/cpc_pointcloud.h"
#include "Calculate/dmb_motionblur.h"
#include "Calculate/pdp_phasediff.h"
#include "Calculate/sp_pipeline.h"
#include "Common/glb_freqs.h"
#include "Common/glb_log.h"
#include "Correct/crr_pixel.h"
#include "DeepFusion/mff_fusion.h"
#include "DeepFusion/sda_dealias.h"
#include "oryn_lens.h"

namespace NAMESPACE_CORR {

namespace {
// Passed as the %s argument of the phase-difference failure log line written by
// MAINC_SetInOutParasPDP.
constexpr const char *kPhaseDiffFailCn =
    "\xe7\x9b\xb8\xe4\xbd\x8d\xe5\xb7\xae\xe5\x9b\xbe\xe8\xae\xa1\xe7\xae\x97\xe5\xa4\xb1\xe8\xb4\xa5";
// Passed as the %s argument of the point-cloud failure log line written by
// MAINC_RunCalculatePointCloud.
constexpr const char *kPointCloudFailCn = "\xe7\x82\xb9\xe4\xba\x91\xe8\xae\xa1\xe7\xae\x97\xe5\xa4\xb1\xe8\xb4\xa5";

// Motion-blur removal inputs of slot f; a missing phase sub-frame adds
// CORR_ARITH_FAIL_INVALID_PHASE_POINTER.
void MAINC_SetInOutParasDMB(DMB_INOUTPARAS *p, GLB_BUFFERS *pst, FLAG_PIXEL *pcFlag, uint8_t f, unsigned int *puiSucc)
{
    const GLB_FIXVAR *pstFix = pst->pstGlbFixVars;
    *p = DMB_INOUTPARAS{};
    p->pThisGlbBuffer = static_cast<DMB_GLB_BUFFERS *>(pst->pGlbBuffer_DMB);
    // The clamp keeps the loop within pusPhases[0..3] whatever phase count the fixed variables
    // hold.
    p->ucDepthPhaseNum = pstFix->ucDepthPhaseNum > 4 ? 4 : pstFix->ucDepthPhaseNum;
    for (int j = 0; j < p->ucDepthPhaseNum; ++j) {
        // Phases of a frequency are consecutive sub-frames from its first id, e.g.
        // cIn1stPhaseId[f] = 4 with four phases reads sub-frames 4, 5, 6 and 7.
        const int k = pstFix->cIn1stPhaseId[f] + j;
        // A negative first id, an index past CORR_MAX_SUBFRAMES or a null image each OR the same
        // bit; continue keeps checking the remaining slots, so the bit is set once however many
        // slots fail.
        if (pstFix->cIn1stPhaseId[f] < 0 || k >= CORR_MAX_SUBFRAMES || pstFix->pusInImgs[k] == nullptr) {
            *puiSucc |= CORR_ARITH_FAIL_INVALID_PHASE_POINTER;
            continue;
        }
        p->pusPhases[j] = pstFix->pusInImgs[k];
    }
    // The background always comes from the first background id, whatever f is; an id outside [0,
    // CORR_MAX_SUBFRAMES) leaves pusBg null instead of indexing out of range.
    const int iBg = pstFix->cInBgId[0];
    p->pusBg = iBg >= 0 && iBg < CORR_MAX_SUBFRAMES ? pstFix->pusInImgs[iBg] : nullptr;
    p->pstFlag = pcFlag;
    // The flag length uses the output size while usWidth/usHeight below use the input size; the
    // cast makes the product be computed in long.
    p->lFlagLen = static_cast<long>(pstFix->usOutWidth) * pstFix->usOutHeight;
    p->usWidth = pstFix->usInWidth;
    p->usHeight = pstFix->usInHeight;
    p->ucFreqID = f;
    p->ucModFreqsNum = pstFix->ucModFreqsNum;
    p->bThisWorkStatusChanged = pstFix->bThisWorkStatusChanged;
}

void MAINC_SetInOutParasPDP(PDP_INOUTPARAS *p, GLB_BUFFERS *pst, uint8_t f, unsigned int *puiSucc, unsigned char ucLog)
{
    const GLB_FIXVAR *pstFix = pst->pstGlbFixVars;
    *p = PDP_INOUTPARAS{};
    p->pThisGlbBuffer = pst->pGlbBuffer_PDP;
    p->pGlbBuffer_PhaseFPPN = pst->pGlbBuffer_PhaseFPPN;
    p->ucDepthPhaseNum = pstFix->ucDepthPhaseNum > 4 ? 4 : pstFix->ucDepthPhaseNum;
    bool bFail = false;
    for (int j = 0; j < p->ucDepthPhaseNum; ++j) {
        const int k = pstFix->cIn1stPhaseId[f] + j;
        if (pstFix->cIn1stPhaseId[f] < 0 || k >= CORR_MAX_SUBFRAMES || pstFix->pusInImgs[k] == nullptr) {
            *puiSucc |= CORR_ARITH_FAIL_INVALID_PHASE_POINTER;
            bFail = true;
            continue;
        }
        p->pusPhases[j] = pstFix->pusInImgs[k];
    }
    // Each frequency slot owns two consecutive phase-difference buffers, e.g. f = 1 uses
    // psPhaseDiff[2] and psPhaseDiff[3].
    p->psPhaseDiff[0] = pst->psPhaseDiff[2 * f];
    p->psPhaseDiff[1] = pst->psPhaseDiff[2 * f + 1];
    if (p->psPhaseDiff[0] == nullptr || p->psPhaseDiff[1] == nullptr) bFail = true;
    p->usWidth = pstFix->usInWidth;
    p->usHeight = pstFix->usInHeight;
    p->ucFreqID = f;
    p->ucModFreqsNum = pstFix->ucModFreqsNum;
    p->bThisWorkStatusChanged = pstFix->bThisWorkStatusChanged;
    p->ePixelPhaseMode = pstFix->stWorkSensorStatus.ePixelPhaseMode;
    p->eCaliBinningMode = pstFix->stCaliSensorStatus.eCaliBinningMode;
    // bFail covers both missing phases and missing difference buffers, so a missing phase
    // sub-frame ends up setting both INVALID_PHASE_POINTER and INVALID_PHASE_DIFF.
    if (bFail || p->usWidth == 0 || p->usHeight == 0 || p->ucModFreqsNum == 0) {
        *puiSucc |= CORR_ARITH_FAIL_INVALID_PHASE_DIFF;
        // The log object is only built on this failure path.
        const GLB_LogFile log(CORR_LOG_RUN, ucLog);
        log.Write("\n    CORR_ARITH_FAIL_INVALID_PHASE_DIFF (of frequency %dth): %s\n", f, kPhaseDiffFailCn);
        log.Write("    ------ set input or output parameters failure!\n");
    }
}
}  // namespace

void MAINC_RunSFPipeline(GLB_BUFFERS *pst, int32_t *piDepth, uint16_t *pusAmp, FLAG_PIXEL *pcFlag, uint8_t f,
                         unsigned int *puiSucc, unsigned int *puiAbn, unsigned char ucLog, CORR_RUN_COSTTIME *pstCost)
{
    const GLB_LogFile log(CORR_LOG_RUN, ucLog);
    // Only slots 0..3 exist; a higher f marks a depth failure before any setup touches the
    // buffers.
    if (f >= 4) {
        *puiSucc |= CORR_ARITH_FAIL_CALC_DEPTH;
        return;
    }
    // 1. Motion-blur removal: checked and prepared here, its pixels worked
    // on in the row pass of the phase differences (each input row right
    // before its differences), or on their own when that pass does not run.
    DMB_INOUTPARAS stDMB;
    // *puiSucc accumulates over the steps below, so any bit set here, by the caller or by an
    // earlier stage, makes every later step skip its work.
    MAINC_SetInOutParasDMB(&stDMB, pst, pcFlag, f, puiSucc);
    DMB_PIXELS stBlur{};
    // Begin is only tried on a clean status; it decides how many pixels (stBlur.n) the blur step
    // will work on.
    if (*puiSucc == 0 && DMB_BeginPixels(&stDMB, &stBlur) != 0) {
        *puiSucc |= CORR_ARITH_FAIL_INVALID_DEMOTION_BLUR;
        log.Write("\nFail to run demotion blur process!\n");
    }
    // Bundles the pixel routine with its state so the phase-difference pass can call it per row
    // before computing that row's differences.
    const PDP_PIXEL_HOOK stBlurHook{DMB_RunPixels, &stBlur};
    // 2.
    PDP_INOUTPARAS stPDP;
    MAINC_SetInOutParasPDP(&stPDP, pst, f, puiSucc, ucLog);
    if (*puiSucc == 0) {
        // The hook is attached only when there are pending blur pixels, so a zero count costs the
        // row pass nothing.
        if (stBlur.n > 0) stPDP.pstPreHook = &stBlurHook;
        if (PDP_PhaseDiffProcess(&stPDP, ucLog) != 0) *puiSucc |= CORR_ARITH_FAIL_INVALID_PHASE_DIFF;
    } else if (stBlur.n > 0) {
        DMB_RunPixels(&stBlur, 0, stBlur.n);
    }
    // 3.
    SP_INPARAS stIn;
    SP_OUTPARAS stOut;
    // The setup may add its own failure bits, which is why the status is tested again before the
    // pipeline runs.
    MAINC_SetInOutParasSP(&stIn, &stOut, pst, piDepth, pusAmp, pcFlag, f, pstCost, puiSucc, ucLog);
    if (*puiSucc == 0) SP_RunThisFreqPipeline(&stIn, &stOut, puiSucc, puiAbn, ucLog);
}

void MAINC_RunMutliFreqsFusion(GLB_BUFFERS *pst, int iFreqs, int32_t *piDepthFusion, uint16_t *pusAmp,
                               FLAG_PIXEL *pcFlag, float *pfUnit, BBOOL *pbSucc, unsigned int *puiSucc,
                               unsigned int *puiAbn, unsigned char ucLog)
{
    (void)puiAbn;
    *pbSucc = 0;
    *pfUnit = 0.0f;
    // *pbSucc and *pfUnit are cleared above so a skipped or failed fusion reports 0 for both.
    const GLB_FIXVAR *pstFix = pst->pstGlbFixVars;
    const GLB_DYN_BUFFERS *pstDyn = pst->pstGlbDynBuffers;
    const GLB_LogFile log(CORR_LOG_RUN, ucLog);
    MFF_INPARAS stIn{};
    MFF_OUTPARAS stOut{};
    stIn.pThisGlbBuffer = pst->pGlbBuffer_MFF;
    stIn.iWidth = pstFix->usOutWidth;
    stIn.iHeight = pstFix->usOutHeight;
    // The frequency count is narrowed to uint8_t; the loop below also caps the slots copied at 4.
    stIn.ucWorkFreqsNum = static_cast<uint8_t>(iFreqs);
    // The master frequency every modulation frequency divides: the frame's,
    // else the calibration's, else the sensor default.
    stIn.iMaxFreqMHz = pstFix->iMaxFreqFromEBD > 0 ? pstFix->iMaxFreqFromEBD
                                                   : (pstFix->iMaxFreqFromCali > 0 ? pstFix->iMaxFreqFromCali : 960);
    bool bUnits = true;
    for (int f = 0; f < iFreqs && f < 4; ++f) {
        stIn.piDepth[f] = pstDyn->piDepths[f];
        stIn.pusAmp[f] = pstDyn->pusAmps[f];
        stIn.pucFlag[f] = pstDyn->pucFlags[f];
        stIn.fFreqsMHZ[f] = pstFix->fModFreqsRealMHZ[f];
        stIn.fUnitOfDepthMM[f] = pstFix->fThisUnitOfDepthMM[f];
        // Any frequency whose depth unit has magnitude at most 1e-6 clears bUnits and prevents
        // fusion from running at all.
        bUnits = bUnits && std::fabs(stIn.fUnitOfDepthMM[f]) > 1e-6f;
    }
    stIn.ePixelMirrorMode = pstFix->stWorkSensorStatus.ePixelMirrorMode;
    stIn.pfSortedModFreqsRealMHz = pstFix->fSortedModFreqsRealMHz;
    stIn.piSortedModFreqsIDArray = pstFix->iSortedModFreqsIDArray;
    stIn.ucFusionBaseFreqID = pstFix->ucFusionBaseFreqID;
    stIn.fFusionErrorExpandMinTsh = pst->stDynParas.fFusionErrorExpandMinTsh;
    stOut.piDepth = piDepthFusion;
    stOut.pusAmp = pusAmp;
    stOut.pucFlag = pcFlag;
    // When fusion is skipped, stOut keeps its zero-initialised flags, so the check below always
    // records a fusion failure and the reported unit stays 0.
    if (bUnits && pst->pGlbBuffer_MFF != nullptr) MFF_MultiFreqsFusion(&stIn, &stOut, nullptr);
    *pfUnit = stOut.fFusionDepthUnitMM;
    *pbSucc = stOut.bIsMultiDepthFusionSucc;
    // Every one of the four output flags must be exactly 1; any other value counts as failure.
    if (stOut.bIsMultiDepthFusionSucc != 1 || stOut.bIsDepthValid != 1 || stOut.bIsAmpValid != 1 ||
        stOut.bIsFlagValid != 1) {
        *puiSucc |= CORR_ARITH_FAIL_MULTI_FREQ_FUSION;
        log.Write("\n    CORR_ARITH_FAIL_MULTI_FREQ_FUSION: fusion of %d frequencies failed\n", iFreqs);
    }
}

void MAINC_RunSFDepthDeAliasing(GLB_BUFFERS *pst, uint16_t *pusDepth, const uint16_t *pusAmp, unsigned int *puiSucc,
                                unsigned char ucLog)
{
    (void)ucLog;
    auto *pstSDA = static_cast<SDA_GLB_BUFFERS *>(pst->pGlbBuffer_SDA);
    // De-aliasing is optional: with no SDA buffer, no global variables, the enable flag not
    // exactly 1, or an earlier failure, the call returns without touching the depth or the status.
    if (pstSDA == nullptr || pstSDA->pstGlbVars == nullptr || pstSDA->pstGlbVars->bEnableCorrSingleDepth != 1 ||
        *puiSucc != 0) {
        return;
    }
    const GLB_FIXVAR *pstFix = pst->pstGlbFixVars;
    SDA_INPARAS stIn{};
    SDA_OUTPARAS stOut{};
    stIn.pThisGlbBuffer = pstSDA;
    stIn.pusDepth = pusDepth;
    stIn.pusAmp = pusAmp;
    stIn.iWidth = pstFix->usOutWidth;
    stIn.iHeight = pstFix->usOutHeight;
    // Uses the depth unit of slot 0 only; pusDepth is corrected in place through stIn.
    stIn.fUnitOfDepthMM = pstFix->fThisUnitOfDepthMM[0];
    stIn.iMaxDistLSB = 30000;
    SDA_SFDepthDeAliasing(&stIn, &stOut, nullptr);
}

BBOOL MAIC_RunCalculateConfidence(GLB_BUFFERS *pst, const uint16_t *pusDepth, const uint16_t *pusAmp,
                                  const FLAG_PIXEL *pcFlag, uint8_t *pucConfidence, uint8_t ucHasDeAliasing,
                                  uint8_t ucHasRepairOutliers, unsigned int *puiSucc, unsigned char ucLog)
{
    // An earlier failure returns 0 without adding a bit or logging, so the status holds only the
    // first stage's reasons.
    if (*puiSucc != 0) return 0;
    const GLB_FIXVAR *pstFix = pst->pstGlbFixVars;
    const GLB_LogFile log(CORR_LOG_RUN, ucLog);
    // A depth unit with magnitude at most 1e-6 is treated like a missing buffer.
    if (pusDepth == nullptr || pusAmp == nullptr || pcFlag == nullptr || pucConfidence == nullptr ||
        pst->pGlbBuffer_CC == nullptr || std::fabs(pstFix->fUnitOfOutDepth) <= 1e-6f) {
        *puiSucc |= CORR_ARITH_FAIL_CALC_CONFIDENCE;
        log.Write("\n    CORR_ARITH_FAIL_CALC_CONFIDENCE: invalid confidence inputs\n");
        return 0;
    }
    CC_INPARAS stIn{};
    CC_OUTPARAS stOut{};
    stIn.pThisGlbBuffer = pst->pGlbBuffer_CC;
    stIn.pusDepth = pusDepth;
    stIn.pusAmp = pusAmp;
    stIn.pucFlag = pcFlag;
    stIn.iWidth = pstFix->usOutWidth;
    stIn.iHeight = pstFix->usOutHeight;
    stIn.ucModFreqsNum = pstFix->ucModFreqsNum;
    stIn.ucHasDeAliasing = ucHasDeAliasing;
    stIn.ucHasRepairOutliers = ucHasRepairOutliers;
    stIn.fUnitOfDepthMM = pstFix->fUnitOfOutDepth;
    stOut.pucConfidence = pucConfidence;
    // Any nonzero return from the module counts as failure; the function returns 1 only on this
    // clean path.
    if (CC_CalculateConfidence(&stIn, &stOut, nullptr) != 0) {
        *puiSucc |= CORR_ARITH_FAIL_CALC_CONFIDENCE;
        log.Write("\n    CORR_ARITH_FAIL_CALC_CONFIDENCE: confidence failed\n");
        return 0;
    }
    return 1;
}

namespace {
// Lens parameters of the output depth without lens correction:
// ORYN_DEFAULT_FOCAL_PX (528 pixels) of focal length scaled by the read-out steps and binning, centre in the
// middle of the image.
void DefaultLensParas(const GLB_FIXVAR *pstFix, float *pf)
{
    const GLB_WORK_SENSOR_STATUS &w = pstFix->stWorkSensorStatus;
    auto fx = static_cast<float>(ORYN_DEFAULT_FOCAL_PX);
    auto fy = static_cast<float>(ORYN_DEFAULT_FOCAL_PX);
    // A zero step in either axis skips the division for both axes, so the focal length is never
    // divided by zero.
    if (w.ucPixelLowResoStepX != 0 && w.ucPixelLowResoStepY != 0) {
        fx /= static_cast<float>(w.ucPixelLowResoStepX);
        fy /= static_cast<float>(w.ucPixelLowResoStepY);
    }
    // 2x1 and 2x2 halve the vertical focal length, 1x2 and 2x2 the horizontal one; e.g. step 2 on
    // both axes plus 2x2 binning gives 528 / 2 * 0.5 = 132 pixels for each.
    if (w.ePixelBinningMode == CORR_PIXEL_BINNING_2x1 || w.ePixelBinningMode == CORR_PIXEL_BINNING_2x2) fy *= 0.5f;
    if (w.ePixelBinningMode == CORR_PIXEL_BINNING_1x2 || w.ePixelBinningMode == CORR_PIXEL_BINNING_2x2) fx *= 0.5f;
    if (w.ePixelBinningMode == CORR_PIXEL_BINNING_4x4) {
        fx *= 0.25f;
        fy *= 0.25f;
    }
    pf[0] = fx;
    pf[1] = fy;
    // The principal point is the exact middle of the output, e.g. 320x240 gives (160, 120).
    pf[2] = static_cast<float>(pstFix->usOutWidth) * 0.5f;
    pf[3] = static_cast<float>(pstFix->usOutHeight) * 0.5f;
    // The zoom coefficient is fixed at 1 for the default lens.
    pf[4] = 1.0f;
}
}  // namespace

BBOOL MAINC_RunCalculatePointCloud(GLB_BUFFERS *pst, const uint16_t *pusDepth, const uint8_t *pucConfidence,
                                   char *pcPointCloud, unsigned int *puiSucc, unsigned int *puiAbn, unsigned char ucLog)
{
    const GLB_FIXVAR *pstFix = pst->pstGlbFixVars;
    const GLB_LogFile log(CORR_LOG_RUN, ucLog);
    auto *pstCPC = static_cast<CPC_GLB_BUFFERS *>(pst->pGlbBuffer_CPC);
    const GLB_WORK_SENSOR_STATUS &w = pstFix->stWorkSensorStatus;
    CPC_INPARAS stIn{};
    CPC_OUTPARAS stOut{};
    stIn.pThisGlbBuffer = pstCPC;
    // The ray scratch is split into four tables laid out back to back: two of CORR_MAX_IMG_WIDTH
    // floats, then two of CORR_MAX_IMG_HEIGHT floats, so it must hold at least 2*width + 2*height
    // floats; without scratch the pointers stay null.
    if (pstCPC != nullptr && pstCPC->pfRayScratch != nullptr) {
        stIn.pfDX_Div_FX_OfWidth = pstCPC->pfRayScratch;
        stIn.pfDX2_Div_FX2_OfWidth = pstCPC->pfRayScratch + CORR_MAX_IMG_WIDTH;
        stIn.pfDY_Div_FY_OfHeight = pstCPC->pfRayScratch + 2 * CORR_MAX_IMG_WIDTH;
        stIn.pfDY2_Div_FY2_OfHeight = pstCPC->pfRayScratch + 2 * CORR_MAX_IMG_WIDTH + CORR_MAX_IMG_HEIGHT;
    }
    stIn.pusDepth = pusDepth;
    stIn.pucConfidence = pucConfidence;
    stIn.iWidth = pstFix->usOutWidth;
    stIn.iHeight = pstFix->usOutHeight;
    stIn.fUnitOfDepthMM = pstFix->fUnitOfOutDepth;
    // The calibrated lens of the lens correction when it is active, else
    // the default lens and the abnormal bit that says so.
    float fLens[5];
    // Falling back to the default lens only sets an abnormal bit; the point cloud is still
    // computed.
    if (LEN_GetOutLensParas(pst, fLens) != 1) {
        DefaultLensParas(pstFix, fLens);
        *puiAbn |= CORR_ARITH_ABNORMAL_CALC_POINTCLOUD;
    }
    stIn.fFocusX = fLens[0];
    stIn.fFocusY = fLens[1];
    stIn.fCenterX = fLens[2];
    stIn.fCenterY = fLens[3];
    stIn.fZoomCoef = fLens[4];
    // The calibration binning is always given as off, while the work binning below comes from the
    // sensor status.
    stIn.eCaliPixelBinningMode = CORR_PIXEL_BINNING_OFF;
    stIn.ePixelBinningMode = w.ePixelBinningMode;
    stIn.usPixelRoiStartX = w.usPixelRoiStartX;
    stIn.usPixelRoiStartY = w.usPixelRoiStartY;
    // A zero read-out step is passed as 1.
    stIn.ucPixelLowResoStepX = w.ucPixelLowResoStepX == 0 ? 1 : w.ucPixelLowResoStepX;
    stIn.ucPixelLowResoStepY = w.ucPixelLowResoStepY == 0 ? 1 : w.ucPixelLowResoStepY;
    stIn.bThisWorkStatusChanged = pstFix->bThisWorkStatusChanged;
    stIn.eOutPCDataType = pstFix->eOutPointCloudType;
    stOut.pcOutPointCloudBuffer = pcPointCloud;
    // Judged on the caller's pointers, before a null confidence is swapped for the temp buffer; a
    // null confidence is rejected only for the depth point-cloud type.
    const bool bReject = pusDepth == nullptr ||
                         (pucConfidence == nullptr && stIn.eOutPCDataType == PC_TYPE_DEPTH_POINT_CLOUD) ||
                         stIn.iWidth < 1 || stIn.iHeight < 1 || static_cast<int>(stIn.ePixelBinningMode) > 4 ||
                         std::fabs(stIn.fUnitOfDepthMM) <= 1e-6f || stIn.usPixelRoiStartX >= 640 ||
                         stIn.usPixelRoiStartY >= 480 || pcPointCloud == nullptr ||
                         static_cast<int>(stIn.eOutPCDataType) > 1 || static_cast<int>(stIn.eOutPCDataType) < 0;
    // The point step reads a confidence per pixel; PC32F ignores its value.
    if (stIn.pucConfidence == nullptr) stIn.pucConfidence = pst->pstGlbDynBuffers->pucConfidenceTemp;
    // Short-circuit order means the module is not called when the inputs were rejected; a zero
    // return still fails unless the output validity flag is exactly 1.
    if (bReject || CPC_CalculatePointCloud(&stIn, &stOut, nullptr) != 0 || stOut.bIsOutPointCloudValid != 1) {
        *puiSucc |= CORR_ARITH_FAIL_CALC_POINTCLOUD;
        log.Write("\n    CORR_ARITH_FAIL_CALC_POINTCLOUD: %s\n", kPointCloudFailCn);
        return 0;
    }
    return 1;
}

void MAINC_UpdateOutDepthLensParas(CORR_OIMG *pstOutDepth, GLB_BUFFERS *pst)
{
    if (pstOutDepth == nullptr || pst == nullptr) return;
    float *pf = pstOutDepth->stInfo.stDepthInfo.fLensParas;
    float fLens[5];
    // Only the zoom value is taken from fLens on this path; the other four come straight from the
    // calibration.
    if (LEN_GetOutLensParas(pst, fLens) == 1) {
        // Reported as the calibration stores them (principal point counted
        // from 1, except where the read-out derived them).
        const auto *pstLen = static_cast<const LEN_GLB_BUFFERS *>(pst->pGlbBuffer_LEN);
        // Relies on the LEN buffer and its calibration parameters being present whenever
        // LEN_GetOutLensParas returns 1.
        for (int i = 0; i < 4; ++i) pf[i] = pstLen->pstCaliParas->fLenParasOut[i];
        pf[4] = fLens[4];
        return;
    }
    // The default lens is written straight into the record's five values.
    DefaultLensParas(pst->pstGlbFixVars, pf);
}

BBOOL MAINC_Depth_XYR_To_XYZ(uint16_t *pusImage, const char *pcPointCloud, POINTCLOUD_DATA_TYPE eType, int iLen,
                             float fUnitOfDepthMM)
{
    // The return value is passed through; MAINC_UpdateOutDepth switches the record to XYZ only
    // when it is exactly 1.
    return CPC_DepthXYR2XYZFast(pusImage, pcPointCloud, eType, iLen, fUnitOfDepthMM);
}

void MAINC_Depth_US16_To_DEPTH16(uint16_t *pus, const uint8_t *pucConf, float fUnit, int iLen, BBOOL bConfSucc)
{
    // Packs the depth and confidence in place in pus; bConfSucc is forwarded unchanged.
    CPC_DepthUS16ToDEPTH16Fast(pus, pucConf, fUnit, iLen, bConfSucc);
}

void MAINC_Depth_US16_To_MM(const uint16_t *pusIn, uint16_t *pusOut, int iLen, float fUnitOfDepthMM)
{
    // Used by MAINC_GetOutDepthMMBuffer for UINT16 records, which need the stored unit.
    CPC_DepthUS16ToMMFast(pusIn, pusOut, iLen, fUnitOfDepthMM);
}

void MAINC_Depth_DEPTH16_To_MM(const uint16_t *pusIn, uint16_t *pusOut, int iLen)
{
    // Used for DEPTH16 records, which need no unit.
    CPC_DepthDEPTH16ToMM(pusIn, pusOut, iLen);
}

uint16_t *MAINC_GetOutDepthMMBuffer(const CORR_OIMG *pstOutDepth, uint8_t *pbMallocOutDepth)
{
    // Cleared first so every null return leaves the flag 0; the caller frees the buffer only when
    // it reads 1.
    if (pbMallocOutDepth != nullptr) *pbMallocOutDepth = 0;
    if (pstOutDepth == nullptr || pstOutDepth->pcBuffer == nullptr || pbMallocOutDepth == nullptr) return nullptr;
    const long n = static_cast<long>(pstOutDepth->usWidth) * pstOutDepth->usHeight;
    // An empty or oversized image is refused, e.g. 320x240 = 76800 pixels must not exceed
    // CORR_MAX_IMG_PIXELS.
    if (n < 1 || n > CORR_MAX_IMG_PIXELS) return nullptr;
    if (pstOutDepth->eDataType != OIMG_DTYPE_UINT16 && pstOutDepth->eDataType != OIMG_DTYPE_DEPTH16) return nullptr;
    auto *pus = static_cast<uint16_t *>(std::malloc(static_cast<size_t>(n) * sizeof(uint16_t)));
    if (pus == nullptr) return nullptr;
    const auto *pusIn = reinterpret_cast<const uint16_t *>(pstOutDepth->pcBuffer);
    // A UINT16 record is scaled by its own stored unit; the DEPTH16 path is chosen when the type
    // is DEPTH16, the only other type accepted above.
    if (pstOutDepth->eDataType == OIMG_DTYPE_UINT16) {
        MAINC_Depth_US16_To_MM(pusIn, pus, static_cast<int>(n), pstOutDepth->stInfo.stDepthInfo.fUnitOfDepth);
    } else {
        MAINC_Depth_DEPTH16_To_MM(pusIn, pus, static_cast<int>(n));
    }
    *pbMallocOutDepth = 1;
    return pus;
}

void MAINC_UpdateOutDepth(CORR_OIMG *pstOutDepth, GLB_BUFFERS *pst, const char *pcOutPointCloud,
                          BBOOL bCalcPointCloudSucc, const uint8_t *pucOutConfidence, BBOOL bCalcConfidenceSucc)
{
    if (pstOutDepth == nullptr || pst == nullptr) return;
    const GLB_FIXVAR *pstFix = pst->pstGlbFixVars;
    CORR_DEPTH_INFO &st = pstOutDepth->stInfo.stDepthInfo;
    // The pixel count comes from the fixed output size, not from the record's own width and
    // height.
    const int iLen = pstFix->usOutWidth * pstFix->usOutHeight;
    auto *pusDepth = reinterpret_cast<uint16_t *>(pstOutDepth->pcBuffer);
    // XYR is the default; XYZ is reported only when it was requested, the point cloud succeeded
    // and the in-place conversion returned 1.
    st.eOutDepthValueType = DEPTH_VALUE_XYR;
    if (pstFix->eOutDepthValueType == DEPTH_VALUE_XYZ && bCalcPointCloudSucc == 1 &&
        MAINC_Depth_XYR_To_XYZ(pusDepth, pcOutPointCloud, pstFix->eOutPointCloudType, iLen, pstFix->fUnitOfOutDepth) ==
            1) {
        st.eOutDepthValueType = DEPTH_VALUE_XYZ;
    }
    st.fUnitOfDepth = pstFix->fUnitOfOutDepth;
    // Slots beyond the frequency count are zeroed, e.g. two frequencies give {f0, f1, 0, 0}.
    for (int i = 0; i < 4; ++i) st.fModFreqMHZ[i] = i < pstFix->ucModFreqsNum ? pstFix->fModFreqsRealMHZ[i] : 0.0f;
    MAINC_UpdateOutDepthLensParas(pstOutDepth, pst);
    // Packing runs last because it rewrites the buffer the XYZ conversion above works on; with a
    // null confidence the buffer stays unpacked and keeps the real unit.
    if (pstOutDepth->eDataType == OIMG_DTYPE_DEPTH16 && pusDepth != nullptr && pucOutConfidence != nullptr) {
        MAINC_Depth_US16_To_DEPTH16(pusDepth, pucOutConfidence, pstFix->fUnitOfOutDepth, iLen, bCalcConfidenceSucc);
        // Once the buffer holds DEPTH16 values, the record reports a unit of 1 instead of
        // fUnitOfOutDepth.
        st.fUnitOfDepth = 1.0f;
    }
}

void MAINC_RunAEOfDepthAmp(GLB_BUFFERS *pst, const uint16_t *pusAmp, const FLAG_PIXEL *pcFlag, CORR_OUTDATAS *pstOut,
                           unsigned char ucLog)
{
    const GLB_FIXVAR *pstFix = pst->pstGlbFixVars;
    // At most four frequencies get a proposal; with none the stage does nothing.
    const int F = pstFix->ucModFreqsNum > 4 ? 4 : pstFix->ucModFreqsNum;
    if (F < 1) return;
    AE_INPARAS_PHASE stIn{};
    stIn.pThisGlbBuffer = pst->pGlbBuffer_AE;
    stIn.pGlbBuffer_BP = pst->pGlbBuffer_BP;
    int iSlot = 0;
    // Picks the slot with the highest modulation frequency, ties keeping the lower index, e.g.
    // {60, 100, 80} selects slot 1.
    for (int f = 1; f < F; ++f) {
        if (pstFix->fModFreqsMHZ[f] > pstFix->fModFreqsMHZ[iSlot]) iSlot = f;
    }
    // The phase images are read on the output grid: with a binned or
    // mirrored read-out they are not, and the module reports missing phases.
    const int k0 = pstFix->cIn1stPhaseId[iSlot];
    const bool bSameGrid = pstFix->usInWidth == pstFix->usOutWidth && pstFix->usInHeight == pstFix->usOutHeight &&
                           pstFix->stWorkSensorStatus.ePixelMirrorMode == CORR_PIXEL_MIRROR_OFF;
    // Phases are only handed over for four-phase frames on an unmirrored grid that matches the
    // output, with all four sub-frames in range; otherwise they stay null.
    if (k0 >= 0 && bSameGrid && pstFix->ucDepthPhaseNum == 4 && k0 + 3 < CORR_MAX_SUBFRAMES) {
        for (int j = 0; j < 4; ++j) stIn.pusPhases[j] = pstFix->pusInImgs[k0 + j];
    }
    stIn.pusAmp = pusAmp;
    stIn.pstFlag = pcFlag;
    stIn.usWidth = pstFix->usOutWidth;
    stIn.usHeight = pstFix->usOutHeight;
    stIn.stSensorStatus = pstFix->stWorkSensorStatus;
    stIn.bThisWorkStatusChanged = pstFix->bThisWorkStatusChanged;
    // The current exposure is always read from slot 0, whichever slot supplied the phases.
    stIn.usCurrExposureTimeUS_Phase = pstFix->usPhIntTimeUS[0];
    uint8_t bUpdate = 0;
    uint16_t usNext = 0;
    const unsigned int uiAE = AE_AutoExposureTimeOfPhase(&stIn, &bUpdate, &usNext);
    // A nonzero return is only logged; pstOut is left untouched.
    if (uiAE != 0) {
        const GLB_LogFile log(CORR_LOG_RUN, ucLog);
        log.Write("\n    auto exposure of the phases: no proposal (flag %u)\n", uiAE);
        return;
    }
    // A proposal sets bit 0 of the flag and gives the same time to every frequency slot used.
    if (bUpdate == 1) {
        pstOut->ucSetAEIntTimeFlag |= 1;
        for (int f = 0; f < F; ++f) pstOut->usAEIntTimeUS[f] = usNext;
    }
}

void MAINC_RunAEOfGray(GLB_BUFFERS *pst, const uint16_t *pusGray, const uint16_t *pusAmp, FLAG_PIXEL *pcFlag,
                       CORR_OUTDATAS *pstOut, unsigned char ucLog)
{
    const GLB_FIXVAR *pstFix = pst->pstGlbFixVars;
    AE_INPARAS_GRAY stIn{};
    stIn.pThisGlbBuffer = pst->pGlbBuffer_AE;
    stIn.pusGray = pusGray;
    stIn.pusAmp = pusAmp;
    stIn.pstFlag = pcFlag;
    stIn.usWidth = pstFix->usOutWidth;
    stIn.usHeight = pstFix->usOutHeight;
    stIn.stSensorStatus = pstFix->stWorkSensorStatus;
    stIn.eGrayValueMode = pstFix->eOutGrayValueMode;
    stIn.usCurrExposureTimeUS_Gray = pstFix->usGrayIntTimeUS;
    uint8_t bUpdate = 0;
    uint16_t usNext = 0;
    const unsigned int uiAE = AE_AutoExposureTimeOfGray(&stIn, &bUpdate, &usNext);
    if (uiAE != 0) {
        const GLB_LogFile log(CORR_LOG_RUN, ucLog);
        log.Write("\n    auto exposure of the gray image: no proposal (flag %u)\n", uiAE);
        return;
    }
    // The gray proposal goes to slot 4, and to slot 5 as well when background frames are captured.
    if (bUpdate == 1) {
        pstOut->ucSetAEIntTimeFlag |= 1;
        pstOut->usAEIntTimeUS[4] = usNext;
        if (pstFix->ucBgNum > 0) pstOut->usAEIntTimeUS[5] = usNext;
    }
}

BBOOL MAINC_IsAEEnabled(const GLB_BUFFERS *pst)
{
    const auto *p = static_cast<const AE_GLB_BUFFERS *>(pst->pGlbBuffer_AE);
    // Only an enable value of exactly 1 counts; a missing buffer or missing global variables read
    // as disabled.
    return (p != nullptr && p->pstGlbVars != nullptr && p->pstGlbVars->bEnableCorrect == 1) ? 1 : 0;
}

void MAINC_UpdataOutConfidence(CORR_OIMG *pstOutConfidence)
{
    // A fixed scale, so a stored confidence byte of 255 times this factor gives 1.0.
    if (pstOutConfidence != nullptr) pstOutConfidence->stInfo.fConfidenceInt2Float = 1.0f / 255.0f;
}

}  // namespace NAMESPACE_CORR
