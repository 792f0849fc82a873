// Statistical confidence of the post-processed depth: scene parameters from
// amplitude and depth histograms, averaged over the last frames, turned into
// two coefficient tables whose product is the confidence.
#ifndef PP_CONFIDENCE_PP_CONFIDENCE_H
#define PP_CONFIDENCE_PP_CONFIDENCE_H

#include <cstdint>

#include "_Main/mainp_internal.h"
#include "oryntpp.h"

namespace NAMESPACE_PP {

constexpr int CC_HIST_NUM = 10;
constexpr int CC_AMP_BINS = 500;
constexpr int CC_DEPTH_BINS = 65536;

typedef struct CalcConfidenceInputParas {
    void *pThisGlbBuffer;
    void *pGlbDynBuffers;
    uint16_t *pusDepth;
    uint16_t *pusAmp;  // may be null
    FLAG_PIXEL *pucFlag;
    int iWidth;
    int iHeight;
    uint8_t ucModFreqsNum;
    uint8_t ucHasDeAliasing;
    uint8_t ucHasRepairOutliers;
    uint8_t uceRDOLvl;
    BBOOL bEnableDeFlyPixelStyle;
    float fUnitOfDepthMM;
    BBOOL bEnableCalcCostTime;
} CC_INPARAS;

typedef struct CalcConfidenceOutputParas {
    uint8_t *pucConfidence;
    BBOOL bEnableCostTime_ConfidTF;
    BBOOL bEnableCostTime_ConfidSF;
    BBOOL bEnableCostTime_RepairLowConfidDepth;
    float fCostTimeMS_CalcParas;
    float fCostTimeMS_CalcConfid;
    float fCostTimeMS_ModifyAbnorDepthConfid;
    float fCostTimeMS_ConfidTF;
    float fCostTimeMS_ConfidSF;
    float fCostTimeMS_RepairLowConfidDepth;
    float fCostTimeMS_FlyPointProcess;
} CC_OUTPARAS;

typedef struct CalcConfidence_Global_Variables {
    BBOOL bEnableInitOnce;
    BBOOL bEnableConfiFilter_Temporal;
    BBOOL bEnableConfiFilter_Spatial;
    BBOOL bEnableRepairLowConfidence;
    uint8_t ucThRepairLowConfidence;
    int iCoefFilterNum;
    float fAmpHistParasBuffer[CC_HIST_NUM];
    float fDepthHistParasBuffer[CC_HIST_NUM];
    int iCoefBufferCnt;
    int iCoefBufferEndId;
} CC_GLBVAR;

typedef struct CalcConfidence_Global_Buffer_Pointer {
    uint32_t uiFixBufferBytes;
    uint32_t uiDynBufferBytes;
    CC_GLBVAR *pstGlbVars;
    uint16_t *pusAmpCoefLUT;     // CC_AMP_BINS
    uint16_t *pusDepthCoefLUT;   // CC_DEPTH_BINS
    int32_t *piAmpHist;          // CC_AMP_BINS
    int32_t *piDepthHist;        // CC_DEPTH_BINS
    uint8_t *pucConfByDepthLUT;  // CC_DEPTH_BINS: confidence without amplitude
    // Scene parameters the tables above were built for (rebuilt only when
    // they change).
    BBOOL bLUTValid;
    float fLUTAmpPara, fLUTDepthPara;
} CC_GLB_BUFFERS;

enum CC_SUCCESS_FLAG : unsigned {
    CC_SUCCESS = 0,
    CC_FAIL_INVALID_OUTCONFIDENCE_POINTER = 1,
    CC_FAIL_INVALID_GLB_VARS_POINTER = 2,
};

void *CC_AllocateFixGlbBuffers();
void CC_InitGlbVars(void *pGlbBuffer);
// Tables and histograms; false when an allocation fails.
bool CC_AllocateDynGlbBuffers(void *pGlbBuffer);
void CC_ReleaseGlbBuffers(void **ppGlbBuffer);

// Scene parameters of one frame (amplitude A, depth D) from the sampled
// histograms; t is the low-confidence threshold.
void CC_CalcHistParas(const CC_INPARAS *pstIn, CC_GLB_BUFFERS *pstBuf, uint8_t ucThRepairLowConfidence,
                      float *pfAmpPara, float *pfDepthPara);
// Stores this frame's parameters in the rings and replaces them by the
// mean of the newest entries.
void CC_UpdateConfBuffers(CC_GLBVAR *pstVars, float fAmpPara, float fDepthPara);
void CC_GetFilterConfs(const CC_GLBVAR *pstVars, float *pfAmpPara, float *pfDepthPara);
// Coefficient tables; a parameter below 1 (dark or empty scene) is taken
// as 1 so the tables stay finite.
void CC_CalcCoefLUT(uint16_t *pusAmpCoefLUT, uint16_t *pusDepthCoefLUT, float fAmpPara, float fDepthPara);

// Confidence of a pixel without amplitude for every depth (from the depth
// table), the look-up table of the fast path.
void CC_CalcConfByDepthLUT(const uint16_t *pusDepthCoefLUT, uint8_t *pucConfByDepthLUT);

// Per-pixel confidence from the tables (reference and fast path). The fast
// path reads pucConfByDepthLUT (CC_CalcConfByDepthLUT of the same depth
// table) when there is no amplitude; vector lanes with amplitude; contiguous
// pixel chunks on the row-band team.
void CC_CalcCoefByDepthAmp_Ref(const uint16_t *pusDepth, const uint16_t *pusAmp, const uint16_t *pusAmpCoefLUT,
                               const uint16_t *pusDepthCoefLUT, uint8_t *pucConfidence, int iLen);
void CC_CalcCoefByDepthAmp(const uint16_t *pusDepth, const uint16_t *pusAmp, const uint16_t *pusAmpCoefLUT,
                           const uint16_t *pusDepthCoefLUT, const uint8_t *pucConfByDepthLUT, uint8_t *pucConfidence,
                           int iLen);

// Confidence 0 where the flag has mask, fusion-fail or fly-pixel (and
// fusion-expand when bExpand); reference and vector fast path.
void CC_ZeroFlaggedConfidence_Ref(const FLAG_PIXEL *pucFlag, uint8_t *pucConfidence, int iLen, bool bExpand);
void CC_ZeroFlaggedConfidence(const FLAG_PIXEL *pucFlag, uint8_t *pucConfidence, int iLen, bool bExpand);

unsigned CC_CalculateConfidence(CC_INPARAS *pstIn, CC_OUTPARAS *pstOut, uint8_t ucEnableLogFile);

// Fills the module's records from the handle and the pipeline's working
// items; 0 (with the confidence abnormal bit) when an input is missing.
BBOOL MAINP_SetInOutParasCC(CC_INPARAS *pstInParas, CC_OUTPARAS *pstOutParas, GLB_BUFFERS *pstGlbBuffers,
                            uint16_t *pusDepth, uint16_t *pusAmp, FLAG_PIXEL *pucFlag, int iWidth, int iHeight,
                            uint8_t ucModFreqsNum, uint8_t ucHasDeAliasing, uint8_t uceRDOLvl,
                            BBOOL bEnableDeFlyPixelStyle, uint8_t ucHasRepairOutliers, float fUnitOfDepthMM,
                            BBOOL bEnableCalcCostTime, uint8_t *pucConfidence, unsigned *puiAbnormalFlag,
                            uint8_t ucEnableLogFile);

}  // namespace NAMESPACE_PP

#endif
