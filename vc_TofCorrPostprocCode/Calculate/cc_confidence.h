// Confidence (CC_): an 8-bit confidence per output pixel from the final
// depth, the amplitude and the pixel flags.
#ifndef CORR_CALCULATE_CC_CONFIDENCE_H
#define CORR_CALCULATE_CC_CONFIDENCE_H

#include <cstdint>
#include <cstdio>

#include "Common/glb_buffers.h"

namespace NAMESPACE_CORR {

constexpr int CC_COEF_FILTER_NUM = 60;
constexpr int CC_AMP_LUT_LEN = 500;
constexpr int CC_DEPTH_COEF_SHIFT = 8;  // Q8: 256 = 1.0
constexpr int CC_AMP_COEF_SHIFT = 12;   // Q12: 4096 = 1.0
constexpr int CC_TH_DEPTH_COEF_MAX = 512;
constexpr int CC_TH_AMP_COEF_MAX = 8192;

typedef enum {
    CC_SUCCESS = 0,
    CC_FAIL_INVALID_OUTCONFIDENCE_POINTER = 1,
    CC_FAIL_INVALID_GLB_VARS_POINTER = 2,
} CC_SUCCESS_FLAG;

typedef struct CalcConfidence_Global_Variables {
    BBOOL bEnableInitOnce;
    BBOOL bEnableConfiFilter_Temporal;
    BBOOL bEnableConfiFilter_Spatial;
    BBOOL bEnableRepairLowConfidence;
    uint8_t ucThRepairLowConfidence;
    int iCoefFilterNum;
    float fDepthCoefBuffer_K[CC_COEF_FILTER_NUM];
    float fDepthCoefBuffer_B[CC_COEF_FILTER_NUM];
    float fAmpCoefBuffer_K[CC_COEF_FILTER_NUM];
    float fAmpCoefBuffer_B[CC_COEF_FILTER_NUM];
    int iCoefBufferCnt;
    int iCoefBufferEndId;
} CC_GLBVAR;

typedef struct CalcConfidence_Global_Buffer_Pointer {
    uint32_t uiFixBufferBytes;
    uint32_t uiDynBufferBytes;
    CC_GLBVAR *pstGlbVars;
    int32_t *piAmpCoefLUT;  // CC_AMP_LUT_LEN entries, Q12
} CC_GLB_BUFFERS;

typedef struct CalcConfidenceInputParas {
    void *pThisGlbBuffer;
    const uint16_t *pusDepth;
    const uint16_t *pusAmp;
    const FLAG_PIXEL *pucFlag;
    int iWidth;
    int iHeight;
    uint8_t ucModFreqsNum;
    uint8_t ucHasDeAliasing;
    uint8_t ucHasRepairOutliers;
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
} CC_OUTPARAS;

// Per-frame constants of the per-pixel step. The depth coefficient is
// evaluated per pixel from the unscaled line (fDepthK, fDepthB): scaling the
// slope to Q8 first truncates it to 0 and leaves a constant coefficient.
typedef struct CC_PixelParas {
    float fDepthK;
    float fDepthB;
    const int32_t *piAmpLUT;  // table path when set
    int iAmpK;                // linear path, Q12
    int iAmpB;
    BBOOL bHasAmp;
    int iDecreaseLevelDepthAbnormal;  // 1 after outlier repair, else 3
    BBOOL bRepairLow;                 // zero values below ucThRepairLow
    uint8_t ucThRepairLow;
    BBOOL bZeroMaskFly;  // zero mask and fly pixels in the same pass
} CC_PIXELPARAS;

// Depth coefficient in Q8 of one depth value (rounded to nearest).
inline int CC_DepthCoefQ8(float fDepthK, float fDepthB, uint16_t usDepth)
{
    const float f = (fDepthK * static_cast<float>(usDepth) + fDepthB) * 256.0f + 0.5f;
    if (f >= 1048576.0f) return 1048576;
    if (f <= -1048576.0f) return -1048576;
    const int i = static_cast<int>(f);
    return (static_cast<float>(i) > f) ? i - 1 : i;  // floor
}

// Steps 7, 8 and the per-pixel clean-ups of one pixel.
inline uint8_t CC_ConfidencePixel(const CC_PIXELPARAS &p, uint16_t usDepth, uint16_t usAmp, uint8_t ucFlag)
{
    const int D = CC_DepthCoefQ8(p.fDepthK, p.fDepthB, usDepth);
    const int Dm = D < CC_TH_DEPTH_COEF_MAX ? D : CC_TH_DEPTH_COEF_MAX;
    int c;
    if (p.bHasAmp != 1) {
        c = D;
    } else if (p.piAmpLUT != nullptr) {
        c = (Dm * p.piAmpLUT[usAmp < CC_AMP_LUT_LEN - 1 ? usAmp : CC_AMP_LUT_LEN - 1]) >> CC_AMP_COEF_SHIFT;
    } else {
        int A = 0;
        if (usAmp != 0) {
            A = p.iAmpB + static_cast<int>(usAmp) * p.iAmpK;
            if (A > CC_TH_AMP_COEF_MAX) A = CC_TH_AMP_COEF_MAX;
        }
        c = (Dm * A) >> CC_AMP_COEF_SHIFT;
    }
    c = c <= 0 ? 0 : (c > 255 ? 255 : c);
    const int iAbn = (ucFlag >> 7) & 1;
    const int iInc = iAbn ? 0 : 2;
    // A depth-abnormal pixel loses iDecreaseLevelDepthAbnormal bits: / 8, or
    // / 2 after outlier repair.
    const int iDec = (ucFlag & 1) + 8 * ((ucFlag >> 5) & 1) + iAbn * p.iDecreaseLevelDepthAbnormal;
    c = (c << iInc) >> iDec;
    c = c <= 0 ? 0 : (c > 255 ? 255 : c);
    if (p.bRepairLow == 1 && c < p.ucThRepairLow) c = 0;
    if (p.bZeroMaskFly == 1 && (ucFlag & 0x44) != 0) c = 0;
    return static_cast<uint8_t>(c);
}

// Plain per-pixel reference of the per-pixel step over L pixels.
void CC_ConfidenceRef(const CC_PIXELPARAS *p, const uint16_t *pusDepth, const uint16_t *pusAmp,
                      const FLAG_PIXEL *pstFlag, uint8_t *pucConf, int iLen);
// Fast path of the same step: vector lanes in row bands of the given team
// size (0: the library default).
void CC_ConfidenceFast(const CC_PIXELPARAS *p, const uint16_t *pusDepth, const uint16_t *pusAmp,
                       const FLAG_PIXEL *pstFlag, uint8_t *pucConf, int iWidth, int iHeight, int iThreads = 0);

// Mean and largest value of an amplitude image.
void CC_AmpStats(const uint16_t *pusAmp, int iLen, float *pfMean, uint16_t *pusMax);
// Amplitude coefficient table of step 6.
void CC_BuildAmpCoefLUT(int32_t *piLUT, float fAmpGaussStd);

unsigned int CC_CalculateConfidence(CC_INPARAS *pstIn, CC_OUTPARAS *pstOut, FILE *fpLog);
void CC_InitEachFrame(CC_INPARAS *pstIn, CC_OUTPARAS *pstOut, unsigned int *puiSuccFlag, FILE *fpLog);
void CC_InitOnce(CC_INPARAS *pstIn, unsigned int *puiSuccFlag, FILE *fpLog);
void CC_CalcConfidence(CC_INPARAS *pstIn, CC_OUTPARAS *pstOut);
void CC_InitCoefBuffers(CC_GLBVAR *pst);
void CC_UpdateCoefBuffers(CC_GLBVAR *pst, float fDepthK, float fDepthB, float fAmpK, float fAmpB);
void CC_GetFilterCoefs(const CC_GLBVAR *pst, float *pfDepthK, float *pfDepthB, float *pfAmpK, float *pfAmpB,
                       int iFilterFrmNum);
void CC_InitGlbVars(void *pThisGlbBuffer);
CC_GLB_BUFFERS *CC_AllocateFixGlbBuffers();
BBOOL CC_AllocateDynGlbBuffers(void *pThisGlbBuffer);
void CC_ReleaseGlbBuffers(void **ppThisGlbBuffer);

}  // namespace NAMESPACE_CORR

#endif  // CORR_CALCULATE_CC_CONFIDENCE_H
