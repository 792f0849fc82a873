// Depth corrections: wiggling (1 mm error table and the second pass after
// fusion), column offsets, FPPN error images, temperature offset and the
// phase-FPPN reference image of two-phase data. The expensive terms are
// built by the module initialisation and reused by every frame; the depth
// pass of a slot subtracts them pixel by pixel.
#ifndef CORR_CORRECT_CRR_DEPTHCORR_H
#define CORR_CORRECT_CRR_DEPTHCORR_H

#include <cstdint>

#include "Correct/cali_modules.h"

namespace NAMESPACE_CORR {

// 1 mm wiggling table: distances -20000 ... +20000 mm.
constexpr int WIG_LUT_START_MM = -20000;
constexpr int WIG_LUT_LEN = 40001;
constexpr int WIG_ATAN_LUT_LEN = 8 * 4096 + 2;  // the pass's joined table (SP_ATAN_WIG_LUT_LEN)

typedef struct CorrectWIG_InputParas {
    WIG_GLB_BUFFERS *pThisGlbBuffer;
    uint16_t usWidth;
    uint16_t usHeight;
    float fUnitOfDepth;
    uint8_t ucFreqID;
    uint8_t ucEBD2CaliFreqID;
    uint16_t usModFreqMHZ;
    uint8_t ucFusionBaseFreqID;
} WIG_INPARAS;

typedef struct CorrectOffset_InputParas {
    OFS_GLB_BUFFERS *pThisGlbBuffer;
    uint16_t usWidth;
    uint16_t usHeight;
    float fUnitOfDepth;
    uint8_t ucFreqID;
    uint16_t usModFreqMHZ;
    uint8_t ucEBD2CaliFreqID;
    BBOOL bThisWorkStatusChanged;
} OFS_INPARAS;

typedef struct CorrectFPPN_InputParas {
    FPPN_GLB_BUFFERS *pThisGlbBuffer;
    OFS_GLB_BUFFERS *pGlbBuffer_OFS;
    uint16_t usWidth;
    uint16_t usHeight;
    float fUnitOfDepth;
    uint8_t ucFreqID;
    uint16_t usModFreqMHZ;
    uint8_t ucEBD2CaliFreqID;
    BBOOL bThisWorkStatusChanged;
} FPPN_INPARAS;

typedef struct TCorrect_InputParas {
    T_GLB_BUFFERS *pThisGlbBuffer;
    uint16_t usWidth;
    uint16_t usHeight;
    float fUnitOfDepth;
    uint8_t ucFreqID;
    uint16_t usModFreqMHZ;
    float fTSensorDEG;
    float fTDriverDEG;
} T_INPARAS;

typedef struct CorrectPhaseFPPN_InputParas {
    PHASE_FPPN_GLB_BUFFERS *pThisGlbBuffer;
    uint16_t usWidth;
    uint16_t usHeight;
    BBOOL bThisWorkStatusChanged;
    uint8_t ucFreaPhaseNum;
} PHASE_FPPN_INPARAS;

// Working buffers (iFreqs slots, output size W x H); 1 when all exist.
// The wiggling capture images exist only with two or more frequencies.
BBOOL WIG_AllocateDynGlbBuffers(WIG_GLB_BUFFERS *pst, int iFreqs, int iWidth, int iHeight);
BBOOL OFS_AllocateDynGlbBuffers(OFS_GLB_BUFFERS *pst, int iFreqs, int iWidth, int iHeight);
BBOOL FPPN_AllocateDynGlbBuffers(FPPN_GLB_BUFFERS *pst, int iFreqs, int iWidth, int iHeight);
BBOOL PHASE_FPPN_AllocateDynGlbBuffers(PHASE_FPPN_GLB_BUFFERS *pst, int iWidth, int iHeight);
void WIG_ReleaseDynBuffers(WIG_GLB_BUFFERS *pst);
void OFS_ReleaseDynBuffers(OFS_GLB_BUFFERS *pst);
void FPPN_ReleaseDynBuffers(FPPN_GLB_BUFFERS *pst);
void PHASE_FPPN_ReleaseDynBuffers(PHASE_FPPN_GLB_BUFFERS *pst);
// Working buffers of every depth-correction module the handle has, counted
// into its dynamic bytes; 1 when all exist.
BBOOL CRR_AllocateDepthCorrDynBuffers(GLB_BUFFERS *pstGlbBuffers);
// bEnableCorrect of the depth-correction modules from the dynamic switches.
void CRR_SetDepthCorrSwitches(GLB_BUFFERS *pstGlbBuffers);

// Input records of frame slot f (f above 3 counts as 0).
void CRR_SetCorrectInParasWig(WIG_INPARAS *p, GLB_BUFFERS *pst, int f);
void CRR_SetCorrectInParasOFS(OFS_INPARAS *p, GLB_BUFFERS *pst, int f);
void CRR_SetCorrectInParasFPPN(FPPN_INPARAS *p, GLB_BUFFERS *pst, int f);
void CRR_SetCorrectInParasT(T_INPARAS *p, GLB_BUFFERS *pst, int f);
void CRR_SetCorrectInParasPhaseFPPN(PHASE_FPPN_INPARAS *p, GLB_BUFFERS *pst);

void WIG_InitOnce(WIG_INPARAS *p, unsigned int *puiSucc, unsigned int *puiAbn);
void WIG_PreCalculate(WIG_INPARAS *p, unsigned int *puiSucc);
void OFS_InitOnce(OFS_INPARAS *p, unsigned int *puiSucc, unsigned int *puiAbn);
void OFS_PreCalculate(OFS_INPARAS *p, unsigned int *puiSucc);
void FPPN_InitOnce(FPPN_INPARAS *p, unsigned int *puiSucc, unsigned int *puiAbn);
void FPPN_PreCalculate(FPPN_INPARAS *p, unsigned int *puiSucc);
void T_PreCalculate(T_INPARAS *p, unsigned int *puiSucc, void *pDebug);
void PHASE_FPPN_InitOnce(PHASE_FPPN_INPARAS *p, unsigned int *puiSucc, unsigned int *puiAbn);
void PHASE_FPPN_PreCalculate(PHASE_FPPN_INPARAS *p, unsigned int *puiSucc);

// The 1 mm table T (WIG_LUT_LEN entries, entry k for distance
// WIG_LUT_START_MM + k mm) from a calibrated table; u = mm per depth LSB of
// the slot. Every write stays inside T, every source index is clamped.
// 1 when built.
BBOOL WIG_CreateCorrLUTOfStep1MM(const CALIPARAS_WIG_V3 *pstCali, float fUnitOfDepth, int32_t *piLUT);
// The table evaluated from the calibrated fit (fit mode 2); values saturate
// to int32, non-finite ones give 0. Returns 0 (the fit is evaluated again at
// every module initialisation).
BBOOL WIG_CalcLUT_Fit(const CALIPARAS_WIG_V3 *pstCali, float fUnitOfDepth, int32_t *piLUT);
// Temperature polynomials (order 1 to 3; other orders give 0).
float T_CalcPolynomialUnary(float x, const float *pfParas, int iOrder);
float T_CalcPolynomialBinary(const float *pfParas, int iOrder, float x, float y);
// Offset of a temperature record at the given temperatures, converted to
// depth LSB of unit u and saturated to int16 (0 when |u| <= 1e-6).
int16_t T_CalcOffsetLSB(const CALIPARAS_T_V3 &stCali, float fTSensor, float fTDriver, float fUnitOfDepth);

// Module initialisation of the depth corrections (wiggling, offset, FPPN
// per slot, phase FPPN for two-phase data); re-arms their one-time steps.
void CRR_InitOnceAndPreCalcDepthCorr(GLB_BUFFERS *pstGlbBuffers, int iMaxFreq);

// Second wiggling pass on the fused depth (results clamped to 0 ... 65535):
// scalar reference and the pass as the library runs it (lanes, row bands),
// equal to it.
void WIG_SecondCorrect_Ref(int32_t *piDepth, const int32_t *piWrap, const int32_t *piBaseDepth, const int32_t *piWigErr,
                           const int32_t *piLUT, long nPixels, float fUnitBase, float fUnitOut);
void WIG_SecondCorrect(int32_t *piDepth, const int32_t *piWrap, const int32_t *piBaseDepth, const int32_t *piWigErr,
                       const int32_t *piLUT, long nPixels, float fUnitBase, float fUnitOut);
// The pass joined with the conversion to the 16-bit output depth:
// pusOut[i] gets the low 16 bits of what WIG_SecondCorrect leaves in
// piDepth[i] (the plain conversion when the units are unusable); piDepth is
// not written.
void WIG_SecondCorrectToUS(uint16_t *pusOut, const int32_t *piDepth, const int32_t *piWrap, const int32_t *piBaseDepth,
                           const int32_t *piWigErr, const int32_t *piLUT, long nPixels, float fUnitBase,
                           float fUnitOut);
// The same with base depth and error packed in one image (bits 0-14 the
// depth, 15-31 the signed error, as the per-slot pass captures them with its
// joined table): equal to the reference on the unpacked images.
void WIG_SecondCorrectPackedToUS(uint16_t *pusOut, const int32_t *piDepth, const int32_t *piWrap,
                                 const int32_t *piPacked, const int32_t *piLUT, long nPixels, float fUnitBase,
                                 float fUnitOut);
// Runs the second pass when its conditions hold (see the README); 1 when
// the depth was corrected. With pusOut the corrected depth goes to
// pusOut[0, nOut) as 16-bit depths (pixels past the pass converted) and
// piDepthFusion keeps its values; on 0 nothing was written.
BBOOL CRR_RunSecondWiggling(GLB_BUFFERS *pstGlbBuffers, int32_t *piDepthFusion, int iFusionBaseFreqIdx,
                            BBOOL bIsMultiDepthFusionSucc, uint16_t *pusOut = nullptr, long nOut = 0);

}  // namespace NAMESPACE_CORR

#endif  // CORR_CORRECT_CRR_DEPTHCORR_H
