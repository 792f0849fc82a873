// Single-frequency de-aliasing (SDA_): a depth/amplitude histogram decides
// whether near depths are aliased far ones and unwraps them by one range.
#ifndef CORR_DEEPFUSION_SDA_DEALIAS_H
#define CORR_DEEPFUSION_SDA_DEALIAS_H

#include <cstdint>
#include <cstdio>

#include "Common/glb_buffers.h"

namespace NAMESPACE_CORR {

constexpr int SDA_CURVE_LEN = 235;  // bins of 128 LSB up to 30079

typedef struct SFreqDeAliasing_Global_Variables {
    BBOOL bEnableCorrSingleDepth;
    BBOOL bEnableInitOnce;
    int8_t cDepthAliasingFrmCnt;
    int iDepthUnaliasContiFrmCnt;
    uint16_t usThAliasDepthMax_PreFrm;
    float fThAliasDepthMaxMM_PreFrm;
    int iDepthAliasCorrFrmCnt;
} SDA_GLBVAR;

typedef struct SFreqDeAliasing_Global_Buffer_Pointer {
    uint32_t uiFixBufferBytes;
    uint32_t uiDynBufferBytes;
    SDA_GLBVAR *pstGlbVars;
    uint16_t *pusDepthAmpCurve;
    int32_t *piDepthAmpCurveFilterSum;
    uint16_t *pusDepthAmpCurveFilter;
    int32_t *piDepthHist;
    int32_t *piDepthHistFilterSum;
    uint16_t *pusSecCorretXSort;
    int iSecCorretXSortLen;
} SDA_GLB_BUFFERS;

typedef struct SFreqDeAliasing_InputParas {
    void *pThisGlbBuffer;
    uint16_t *pusDepth;
    const uint16_t *pusAmp;
    int iWidth;
    int iHeight;
    float fUnitOfDepthMM;
    int iMaxDistLSB;
    BBOOL bEnableCalcCostTime;
} SDA_INPARAS;

typedef struct SFreqDeAliasing_OutputParas {
    float fCostTimeMS_Init;
    float fCostTimeMS_JudgeAliasing;
    float fCostTimeMS_AliasingCorr;
    float fCostTimeMS_AliasingCorrSecond;
} SDA_OUTPARAS;

SDA_GLB_BUFFERS *SDA_AllocateFixGlbBuffers();
BBOOL SDA_AllocateDynGlbBuffers(SDA_GLB_BUFFERS *pst, int iWidth);
void SDA_ReleaseDynBuffers(SDA_GLB_BUFFERS *pst);
void SDA_ReleaseGlbBuffers(void **pp);
void SDA_InitGlbVars(void *pThisGlbBuffer);
// Dynamic switch: on allocates the working buffers (re-arming the state
// when it was off), off frees them. Returns 0 when an allocation failed.
BBOOL SDA_SetEnable(SDA_GLB_BUFFERS *pst, BBOOL bEnable, int iWidth);

void SDA_SFDepthDeAliasing(SDA_INPARAS *pstIn, SDA_OUTPARAS *pstOut, FILE *fpLog);
// Exact quotient s / c for 0 <= s < 2^20 and c in 1 ... 9 (sums of at most
// nine 16-bit values by their count) without a division: M = 2^32 / c
// rounded up exceeds it by less than one, so s M / 2^32 exceeds s / c by
// less than s / 2^32, short of the 1 / c it would need to reach the next
// integer.
inline int SDA_DivSmall(int s, int c)
{
    static constexpr uint64_t kRecip[10] = {0,
                                            (1ull << 32),
                                            ((1ull << 32) + 1) / 2,
                                            ((1ull << 32) + 2) / 3,
                                            ((1ull << 32) + 3) / 4,
                                            ((1ull << 32) + 4) / 5,
                                            ((1ull << 32) + 5) / 6,
                                            ((1ull << 32) + 6) / 7,
                                            ((1ull << 32) + 7) / 8,
                                            ((1ull << 32) + 8) / 9};
    return static_cast<int>((static_cast<uint64_t>(s) * kRecip[c]) >> 32);
}

// Second pass: near pixels left below the threshold whose 3 x 3 neighbours
// were unwrapped, visited from the centre columns outwards, row by row, in
// place. Reference and the library's path (branch-free counting).
void SDA_IterCorrectAliasingPixels_Ref(uint16_t *pusDepth, const uint16_t *pusAmp, int iImgWidth, int iImgHeight,
                                       uint16_t usThAliasDepthMax, int iAliasAmpMean, float fUnitOfDepth,
                                       int iMaxDistLSB, int *piAliasPixelsCnt, SDA_GLB_BUFFERS *pst);
void SDA_IterCorrectAliasingPixels(uint16_t *pusDepth, const uint16_t *pusAmp, int iImgWidth, int iImgHeight,
                                   uint16_t usThAliasDepthMax, int iAliasAmpMean, float fUnitOfDepth, int iMaxDistLSB,
                                   int *piAliasPixelsCnt, SDA_GLB_BUFFERS *pst);
// Count and maximum amplitude per 128-LSB bin of depth (bins from B - 1 on
// folded into the last), added to piHist / pusCurve. Reference and the
// library's path.
void SDA_DepthAmpHist_Ref(const uint16_t *pusDepth, const uint16_t *pusAmp, long L, int B, int32_t *piHist,
                          uint16_t *pusCurve);
void SDA_DepthAmpHist(const uint16_t *pusDepth, const uint16_t *pusAmp, long L, int B, int32_t *piHist,
                      uint16_t *pusCurve);
// First pass: every depth below iThAlias gains one range (16-bit result);
// returns the count and sets the amplitude sum of those pixels. Reference
// and the library's path (vector lanes).
int SDA_UnwrapBelow_Ref(uint16_t *pusDepth, const uint16_t *pusAmp, long L, int iThAlias, int iMaxDistLSB,
                        long *plAmpSum);
int SDA_UnwrapBelow(uint16_t *pusDepth, const uint16_t *pusAmp, long L, int iThAlias, int iMaxDistLSB, long *plAmpSum);

}  // namespace NAMESPACE_CORR

#endif  // CORR_DEEPFUSION_SDA_DEALIAS_H
