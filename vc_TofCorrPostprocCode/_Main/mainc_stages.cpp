// Stages of the work-mode runners: single-frequency pipeline, fusion,
// de-aliasing, confidence, point cloud and the output depth record.
#include "_Main/mainc_stages.h"

#include <cmath>
#include <cstring>

#include "Calculate/pdp_phasediff.h"
#include "Calculate/sp_pipeline.h"
#include "Common/glb_freqs.h"
#include "Common/glb_log.h"
#include "DeepFusion/mff_fusion.h"
#include "DeepFusion/sda_dealias.h"

namespace NAMESPACE_CORR {

namespace {
constexpr const char *kPhaseDiffFailCn =
    "\xe7\x9b\xb8\xe4\xbd\x8d\xe5\xb7\xae\xe5\x9b\xbe\xe8\xae\xa1\xe7\xae\x97\xe5\xa4\xb1\xe8\xb4\xa5";
constexpr const char *kPointCloudFailCn = "\xe7\x82\xb9\xe4\xba\x91\xe8\xae\xa1\xe7\xae\x97\xe5\xa4\xb1\xe8\xb4\xa5";

// Motion-blur removal of the slot's phases. The stage is not part of this
// build: off (the default) it has nothing to do; switched on it fails the
// slot rather than pretend the phases were repaired.
unsigned int DMB_DeMotionBlurProcess(const GLB_BUFFERS *pst)
{
    return pst->stDynParas.ucEnableDeMotionBlur == 1 ? 2048u : 0u;
}

void MAINC_SetInOutParasPDP(PDP_INOUTPARAS *p, GLB_BUFFERS *pst, uint8_t f, unsigned int *puiSucc,
                            unsigned char ucLog)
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
    if (bFail || p->usWidth == 0 || p->usHeight == 0 || p->ucModFreqsNum == 0) {
        *puiSucc |= CORR_ARITH_FAIL_INVALID_PHASE_DIFF;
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
    if (f >= 4) {
        *puiSucc |= CORR_ARITH_FAIL_CALC_DEPTH;
        return;
    }
    // 1.
    if (*puiSucc == 0 && DMB_DeMotionBlurProcess(pst) != 0) {
        *puiSucc |= CORR_ARITH_FAIL_INVALID_DEMOTION_BLUR;
        log.Write("\nFail to run demotion blur process!\n");
    }
    // 2.
    PDP_INOUTPARAS stPDP;
    MAINC_SetInOutParasPDP(&stPDP, pst, f, puiSucc, ucLog);
    if (*puiSucc == 0 && PDP_PhaseDiffProcess(&stPDP, ucLog) != 0) *puiSucc |= CORR_ARITH_FAIL_INVALID_PHASE_DIFF;
    // 3.
    SP_INPARAS stIn;
    SP_OUTPARAS stOut;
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
    const GLB_FIXVAR *pstFix = pst->pstGlbFixVars;
    const GLB_DYN_BUFFERS *pstDyn = pst->pstGlbDynBuffers;
    const GLB_LogFile log(CORR_LOG_RUN, ucLog);
    MFF_INPARAS stIn{};
    MFF_OUTPARAS stOut{};
    stIn.pThisGlbBuffer = pst->pGlbBuffer_MFF;
    stIn.iWidth = pstFix->usOutWidth;
    stIn.iHeight = pstFix->usOutHeight;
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
    if (bUnits && pst->pGlbBuffer_MFF != nullptr) MFF_MultiFreqsFusion(&stIn, &stOut, nullptr);
    *pfUnit = stOut.fFusionDepthUnitMM;
    *pbSucc = stOut.bIsMultiDepthFusionSucc;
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
    stIn.fUnitOfDepthMM = pstFix->fThisUnitOfDepthMM[0];
    stIn.iMaxDistLSB = 30000;
    SDA_SFDepthDeAliasing(&stIn, &stOut, nullptr);
}

BBOOL MAIC_RunCalculateConfidence(GLB_BUFFERS *pst, const uint16_t *pusDepth, const uint16_t *pusAmp,
                                  const FLAG_PIXEL *pcFlag, uint8_t *pucConfidence, uint8_t ucHasDeAliasing,
                                  uint8_t ucHasRepairOutliers, unsigned int *puiSucc, unsigned char ucLog)
{
    (void)pst;
    (void)pusDepth;
    (void)pusAmp;
    (void)pcFlag;
    (void)pucConfidence;
    (void)ucHasDeAliasing;
    (void)ucHasRepairOutliers;
    if (*puiSucc != 0) return 0;
    // The confidence module is not part of this build: the frame reports the
    // failed confidence instead of handing out an empty image as computed.
    *puiSucc |= CORR_ARITH_FAIL_CALC_CONFIDENCE;
    const GLB_LogFile log(CORR_LOG_RUN, ucLog);
    log.Write("\n    CORR_ARITH_FAIL_CALC_CONFIDENCE: confidence is not part of this build\n");
    return 0;
}

BBOOL MAINC_RunCalculatePointCloud(GLB_BUFFERS *pst, const uint16_t *pusDepth, const uint8_t *pucConfidence,
                                   char *pcPointCloud, unsigned int *puiSucc, unsigned int *puiAbn,
                                   unsigned char ucLog)
{
    (void)pst;
    (void)pusDepth;
    (void)pucConfidence;
    (void)pcPointCloud;
    (void)puiAbn;
    // The point-cloud module is not part of this build.
    *puiSucc |= CORR_ARITH_FAIL_CALC_POINTCLOUD;
    const GLB_LogFile log(CORR_LOG_RUN, ucLog);
    log.Write("\n    CORR_ARITH_FAIL_CALC_POINTCLOUD: %s (not part of this build)\n", kPointCloudFailCn);
    return 0;
}

void MAINC_Depth_US16_To_DEPTH16(uint16_t *pus, const uint8_t *pucConf, float fUnit, int iLen, BBOOL bConfSucc)
{
    if (pus == nullptr) return;
    for (int i = 0; i < iLen; ++i) {
        const float mm = static_cast<float>(pus[i]) * fUnit;
        const unsigned uiDepth = mm > 8191.0f ? 8191u : (static_cast<unsigned>(mm) & 0x1FFFu);
        unsigned uiConf = 0;
        if (pucConf != nullptr && bConfSucc == 1) uiConf = ((pucConf[i] >> 5) + 1u) & 7u;
        pus[i] = static_cast<uint16_t>(uiDepth | (uiConf << 13));
    }
}

void MAINC_UpdateOutDepth(CORR_OIMG *pstOutDepth, GLB_BUFFERS *pst, const char *pcOutPointCloud,
                          BBOOL bCalcPointCloudSucc, const uint8_t *pucOutConfidence, BBOOL bCalcConfidenceSucc)
{
    if (pstOutDepth == nullptr || pst == nullptr) return;
    const GLB_FIXVAR *pstFix = pst->pstGlbFixVars;
    CORR_DEPTH_INFO &st = pstOutDepth->stInfo.stDepthInfo;
    // Axial depth needs the point cloud, which this build does not compute;
    // the depth stays radial and is marked so.
    (void)pcOutPointCloud;
    (void)bCalcPointCloudSucc;
    st.eOutDepthValueType = DEPTH_VALUE_XYR;
    st.fUnitOfDepth = pstFix->fUnitOfOutDepth;
    for (int i = 0; i < 4; ++i) st.fModFreqMHZ[i] = i < pstFix->ucModFreqsNum ? pstFix->fModFreqsRealMHZ[i] : 0.0f;
    // Lens parameters without lens correction.
    const GLB_WORK_SENSOR_STATUS &w = pstFix->stWorkSensorStatus;
    float fx = 528.0f;
    float fy = 528.0f;
    if (w.ucPixelLowResoStepX != 0 && w.ucPixelLowResoStepY != 0) {
        fx /= static_cast<float>(w.ucPixelLowResoStepX);
        fy /= static_cast<float>(w.ucPixelLowResoStepY);
    }
    if (w.ePixelBinningMode == CORR_PIXEL_BINNING_2x1 || w.ePixelBinningMode == CORR_PIXEL_BINNING_2x2) fy *= 0.5f;
    if (w.ePixelBinningMode == CORR_PIXEL_BINNING_1x2 || w.ePixelBinningMode == CORR_PIXEL_BINNING_2x2) fx *= 0.5f;
    if (w.ePixelBinningMode == CORR_PIXEL_BINNING_4x4) {
        fx *= 0.25f;
        fy *= 0.25f;
    }
    st.fLensParas[0] = fx;
    st.fLensParas[1] = fy;
    st.fLensParas[2] = static_cast<float>(pstFix->usOutWidth) * 0.5f;
    st.fLensParas[3] = static_cast<float>(pstFix->usOutHeight) * 0.5f;
    st.fLensParas[4] = 1.0f;
    if (pstOutDepth->eDataType == OIMG_DTYPE_DEPTH16 && pstOutDepth->pcBuffer != nullptr &&
        pucOutConfidence != nullptr) {
        MAINC_Depth_US16_To_DEPTH16(reinterpret_cast<uint16_t *>(pstOutDepth->pcBuffer), pucOutConfidence,
                                    pstFix->fUnitOfOutDepth, pstFix->usOutWidth * pstFix->usOutHeight,
                                    bCalcConfidenceSucc);
        st.fUnitOfDepth = 1.0f;
    }
}

void MAINC_UpdataOutConfidence(CORR_OIMG *pstOutConfidence)
{
    if (pstOutConfidence != nullptr) pstOutConfidence->stInfo.fConfidenceInt2Float = 1.0f / 255.0f;
}

}  // namespace NAMESPACE_CORR
