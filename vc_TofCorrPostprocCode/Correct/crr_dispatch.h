// Correction dispatchers the work-mode runners call: depth value
// conversions and the calibrated image corrections of depth, amplitude,
// flags and gray images.
#ifndef CORR_CORRECT_CRR_DISPATCH_H
#define CORR_CORRECT_CRR_DISPATCH_H

#include <cstdint>

#include "Common/glb_buffers.h"

namespace NAMESPACE_CORR {

void CRR_ConvertFusionDepth_INT2US(uint16_t *pusDepth, const int32_t *piDepth, long iLen);
void CRR_ConvertFusionDepth_INT2US_Reference(uint16_t *pusDepth, const int32_t *piDepth, long iLen);
// Background subtraction clamped at 0: gray - bg, or bg - gray when bDown.
void CRR_SubtractBg(uint16_t *pusGray, const uint16_t *pusBg, long iLen, bool bDown);
void CRR_SubtractBg_Reference(uint16_t *pusGray, const uint16_t *pusBg, long iLen, bool bDown);
void CRR_LimitDepthValue_32I(int32_t *piDepth, long iLen, FLAG_PIXEL *pcFlag);
void CRR_CorrectDepthAfterFusion_BPLens(GLB_BUFFERS *pst, uint16_t *pusDepth, unsigned int *puiAbn,
                                        unsigned char ucLog);
void CRR_CorrectDepthAfterFusion_SecWig(GLB_BUFFERS *pst, int32_t *piDepthFusion, int iFusionBaseFreqIdx,
                                        BBOOL bIsMultiDepthFusionSucc, unsigned int *puiAbn);
// The second pass and the conversion to 16 bits in one: pusDepth[0, iLen)
// gets what CRR_CorrectDepthAfterFusion_SecWig followed by
// CRR_ConvertFusionDepth_INT2US gives; piDepthFusion is left as fused.
void CRR_CorrectDepthAfterFusion_SecWigToUS(GLB_BUFFERS *pst, int32_t *piDepthFusion, uint16_t *pusDepth, long iLen,
                                            int iFusionBaseFreqIdx, BBOOL bIsMultiDepthFusionSucc,
                                            unsigned int *puiAbn);
void CRR_CorrectAmplitude(GLB_BUFFERS *pst, uint16_t *pusAmp, unsigned int *puiAbn, unsigned char ucLog);
// CRR_CorrectDepthAfterFusion_BPLens, CRR_CorrectAmplitude and
// CRR_CorrectFlag in one: the same images and abnormal bits, the lens map
// read once for all three.
void CRR_CorrectDepthAmpFlag(GLB_BUFFERS *pst, uint16_t *pusDepth, uint16_t *pusAmp, FLAG_PIXEL *pcFlag,
                             unsigned int *puiAbn, unsigned char ucLog);
void CRR_CorrectFlag(GLB_BUFFERS *pst, FLAG_PIXEL *pcFlag, unsigned int *puiAbn, unsigned char ucLog);
// Image corrections (crr_dispatch_pixel.cpp): bad pixels and lens of one
// image with its abnormal bit and log line, and the background's lens.
void CRR_CorrectBg(GLB_BUFFERS *pst, uint16_t *pusBg, unsigned int *puiAbn, unsigned char ucLog);
void CRR_CorrectGray(GLB_BUFFERS *pst, uint16_t *pusGray, const uint16_t *pusBg, unsigned int *puiAbn,
                     unsigned char ucLog, BBOOL *pbCorrGraySucc);

}  // namespace NAMESPACE_CORR

#endif  // CORR_CORRECT_CRR_DISPATCH_H
