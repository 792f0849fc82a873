// Multi-frequency fusion (MFF_): two to four per-frequency depth images
// into one unambiguous 16-bit-range depth, with fused amplitude and flags.
#ifndef CORR_DEEPFUSION_MFF_FUSION_H
#define CORR_DEEPFUSION_MFF_FUSION_H

#include <cstdint>
#include <cstdio>

#include "Common/glb_buffers.h"

namespace NAMESPACE_CORR {

constexpr int MFF_DEPTH_NORM_LUT_LEN = 60000;

typedef struct MultiFreqsFusion_Global_Variables {
    BBOOL bEnableInitOnce;
    uint16_t usPresetMaxDist;
    BBOOL bHasLutCreated;
    float freqsMHZ_PreFrm[4];
    float fFusionMaxDistMM;
    float fFusionErrorExpandMinTsh;
} MFF_GLBVAR;

typedef struct MultiFreqsFusion_Global_Buffer_Pointer {
    uint32_t uiFixBufferBytes;
    uint32_t uiDynBufferBytes;
    MFF_GLBVAR *pstGlbVars;
    float *pfDepthNormLUT;
    int32_t *piBaseFreqExpandTimesImg;
    int iImgLen;
} MFF_GLB_BUFFERS;

typedef struct MultiFreqsFusion_InputParas {
    void *pThisGlbBuffer;
    const int32_t *piDepth[4];
    const uint16_t *pusAmp[4];
    const FLAG_PIXEL *pucFlag[4];
    int iWidth;
    int iHeight;
    uint8_t ucWorkFreqsNum;
    int iMaxFreqMHz;
    float fFreqsMHZ[4];
    float fUnitOfDepthMM[4];
    CORR_PIXEL_MIRROR_MODE ePixelMirrorMode;
    const float *pfSortedModFreqsRealMHz;
    const int *piSortedModFreqsIDArray;
    uint8_t ucFusionBaseFreqID;
    float fFusionErrorExpandMinTsh;
    BBOOL bEnableCalcCostTime;
} MFF_INPARAS;

typedef struct MultiFreqsFusion_OutputParas {
    int32_t *piDepth;
    BBOOL bIsDepthValid;
    float fFusionDepthUnitMM;
    BBOOL bIsMultiDepthFusionSucc;
    uint16_t *pusAmp;
    BBOOL bIsAmpValid;
    FLAG_PIXEL *pucFlag;
    BBOOL bIsFlagValid;
    float fCostTimeMS_FusionAmp;
    float fCostTimeMS_FusionFlag;
    float fCostTimeMS_FusionDepth;
} MFF_OUTPARAS;

MFF_GLB_BUFFERS *MFF_AllocateFixGlbBuffers();
BBOOL MFF_AllocateDynGlbBuffers(MFF_GLB_BUFFERS *pst, int iImgLen);
void MFF_InitGlbVars(void *pThisGlbBuffer);
void MFF_ReleaseGlbBuffers(void **pp);
void MFF_SetPresetMaxDist(void *pThisGlbBuffer, uint16_t usPresetMaxDist);
void MFF_SetFusionErrorExpandMinTsh(void *pThisGlbBuffer, float fTsh);
const int32_t *MFF_GetBaseFreqExpandTimesImg(const void *pThisGlbBuffer);

void MFF_CalcDepthNormLUT(float *pfLUT);
int MFF_CalcGcdOf2Int(int a, int b);
// 0 when a divisor round(M / f) would be below 1 (no common frequency).
float MFF_CalcDualFusionModFreqMHz(float fModFreqMHzL, float fModFreqMHzH, int iMaxFreqMHz);
float MFF_CalcFusionDistMaxMM(const MFF_INPARAS *pstIn);
BBOOL MFF_IsInputFreqsChanged(const float *pfThisFreqsMHz, const float *pfPreFreqsMHz, int iFreqsNum);
void MFF_InitOnce_Depth(MFF_INPARAS *pstIn);

void MFF_MultiFreqsFusion(MFF_INPARAS *pstIn, MFF_OUTPARAS *pstOut, FILE *fpLog);
void MFF_MultiFreqsFusion_AmpFlag(const MFF_INPARAS *pstIn, MFF_OUTPARAS *pstOut, int iWidth, int iHeight);
BBOOL MFF_FastMultiFreqsFusion_Depth(MFF_INPARAS *pstIn, int32_t *piDepth, FLAG_PIXEL *pucFlag, const uint16_t *pusAmp,
                                     float *pfFusionDepthUnitMM, BBOOL *pbIsMultiDepthFusionSucc);

// One further frequency into the fused amplitude and flags over L pixels:
// amplitude (src + amp) / 2, saturating the sum to 16 bits in the blocks of
// eight pixels and not in the remainder (a null amp copies src), flags
// src | flag. The output may be the source. Reference and the library's
// path (vector lanes where available).
void MFF_CombineAmpFlag_Ref(const uint16_t *pusSrc, const uint16_t *pusAmp, const FLAG_PIXEL *pucSrc,
                            const FLAG_PIXEL *pucFlag, uint16_t *pusOut, FLAG_PIXEL *pucOut, long L);
void MFF_CombineAmpFlag(const uint16_t *pusSrc, const uint16_t *pusAmp, const FLAG_PIXEL *pucSrc,
                        const FLAG_PIXEL *pucFlag, uint16_t *pusOut, FLAG_PIXEL *pucOut, long L);

// Per-pixel constants of depth fusion, shared by the reference and the fast
// path.
typedef struct MFF_PixelConsts {
    int iFreqs;
    const int32_t *piDepthSorted[4];
    const FLAG_PIXEL *pucFlagF1;
    const float *pfNormLUT;
    float fLowestFreqExpandTimes;
    float fFreqRatio[3];
    float fDepthTemp;
    float fMaxDistLSBRation;
    float fErrTsh;
} MFF_PIXEL_CONSTS;
// Scalar reference of the per-pixel unwrapping over pixels [iBegin, iEnd).
void MFF_FusionDepth_Ref(const MFF_PIXEL_CONSTS &k, const uint16_t *pusAmp, int32_t *piDepth, FLAG_PIXEL *pucFlag,
                         int32_t *piExpandTimes, long iBegin, long iEnd);
// The same as the library runs it (vector lanes where available).
void MFF_FusionDepth(const MFF_PIXEL_CONSTS &k, const uint16_t *pusAmp, int32_t *piDepth, FLAG_PIXEL *pucFlag,
                     int32_t *piExpandTimes, long iBegin, long iEnd);

}  // namespace NAMESPACE_CORR

#endif  // CORR_DEEPFUSION_MFF_FUSION_H
