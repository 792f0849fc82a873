// Stages the work-mode runners call: the single-frequency pipeline, fusion,
// de-aliasing, confidence, point cloud, output depth record, and the
// correction dispatchers. Stages whose processing is not part of this build
// skip with their failure or abnormal bit (see the README's state of the
// library).
#ifndef CORR_MAIN_MAINC_STAGES_H
#define CORR_MAIN_MAINC_STAGES_H

#include "Common/glb_buffers.h"
#include "Common/glb_debug.h"
#include "Correct/crr_dispatch.h"

namespace NAMESPACE_CORR {

// Phase sub-frames of slot f into depth (LSB), amplitude and flags.
void MAINC_RunSFPipeline(GLB_BUFFERS *pst, int32_t *piDepth, uint16_t *pusAmp, FLAG_PIXEL *pcFlag, uint8_t ucFreqID,
                         unsigned int *puiSucc, unsigned int *puiAbn, unsigned char ucLog, CORR_RUN_COSTTIME *pstCost);
// Fusion of F slots; writes the fused depth unit and whether depth fusion
// succeeded; ORs CORR_ARITH_FAIL_MULTI_FREQ_FUSION on failure.
void MAINC_RunMutliFreqsFusion(GLB_BUFFERS *pst, int iFreqs, int32_t *piDepthFusion, uint16_t *pusAmp,
                               FLAG_PIXEL *pcFlag, float *pfFusionDepthUnitMM, BBOOL *pbIsMultiDepthFusionSucc,
                               unsigned int *puiSucc, unsigned int *puiAbn, unsigned char ucLog);
// Single-frequency de-aliasing of the 16-bit depth in place.
void MAINC_RunSFDepthDeAliasing(GLB_BUFFERS *pst, uint16_t *pusDepth, const uint16_t *pusAmp, unsigned int *puiSucc,
                                unsigned char ucLog);
// Confidence; 1 when it was computed.
BBOOL MAIC_RunCalculateConfidence(GLB_BUFFERS *pst, const uint16_t *pusDepth, const uint16_t *pusAmp,
                                  const FLAG_PIXEL *pcFlag, uint8_t *pucConfidence, uint8_t ucHasDeAliasing,
                                  uint8_t ucHasRepairOutliers, unsigned int *puiSucc, unsigned char ucLog);
// Point cloud; 1 when it was computed.
BBOOL MAINC_RunCalculatePointCloud(GLB_BUFFERS *pst, const uint16_t *pusDepth, const uint8_t *pucConfidence,
                                   char *pcPointCloud, unsigned int *puiSucc, unsigned int *puiAbn,
                                   unsigned char ucLog);
// Lens parameters of the depth image: the calibrated lens while the lens
// correction is active, else the default lens.
void MAINC_UpdateOutDepthLensParas(CORR_OIMG *pstOutDepth, GLB_BUFFERS *pst);
void MAINC_UpdateOutDepth(CORR_OIMG *pstOutDepth, GLB_BUFFERS *pst, const char *pcOutPointCloud,
                          BBOOL bCalcPointCloudSucc, const uint8_t *pucOutConfidence, BBOOL bCalcConfidenceSucc);
void MAINC_UpdataOutConfidence(CORR_OIMG *pstOutConfidence);
// Exposure proposals into usAEIntTimeUS / ucSetAEIntTimeFlag; nothing when
// the exposure module is off or reports a failure.
BBOOL MAINC_IsAEEnabled(const GLB_BUFFERS *pst);
void MAINC_RunAEOfDepthAmp(GLB_BUFFERS *pst, const uint16_t *pusAmp, const FLAG_PIXEL *pcFlag, CORR_OUTDATAS *pstOut,
                           unsigned char ucLog);
void MAINC_RunAEOfGray(GLB_BUFFERS *pst, const uint16_t *pusGray, const uint16_t *pusAmp, FLAG_PIXEL *pcFlag,
                       CORR_OUTDATAS *pstOut, unsigned char ucLog);
// Radial depth to axial from the point cloud's z; 1 when converted.
BBOOL MAINC_Depth_XYR_To_XYZ(uint16_t *pusImage, const char *pcPointCloud, POINTCLOUD_DATA_TYPE eType, int iLen,
                             float fUnitOfDepthMM);
// Millimetre views of an output depth image.
void MAINC_Depth_US16_To_MM(const uint16_t *pusIn, uint16_t *pusOut, int iLen, float fUnitOfDepthMM);
void MAINC_Depth_DEPTH16_To_MM(const uint16_t *pusIn, uint16_t *pusOut, int iLen);
// A new millimetre buffer of a UINT16 or DEPTH16 depth image of at most
// 640 x 480 pixels (*pbMallocOutDepth = 1; the caller frees it with free),
// else null.
uint16_t *MAINC_GetOutDepthMMBuffer(const CORR_OIMG *pstOutDepth, uint8_t *pbMallocOutDepth);
void MAINC_Depth_US16_To_DEPTH16(uint16_t *pusImage, const uint8_t *pucConfidence, float fUnitOfDepthMM, int iLen,
                                 BBOOL bCalcConfidenceSucc);

}  // namespace NAMESPACE_CORR

#endif  // CORR_MAIN_MAINC_STAGES_H
