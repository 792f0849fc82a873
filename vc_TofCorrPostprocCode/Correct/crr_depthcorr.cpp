// Depth corrections: wiggling, offset, FPPN, temperature and phase FPPN.
#include "Correct/crr_depthcorr.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "Correct/crr_dispatch.h"
#include "DeepFusion/mff_fusion.h"
#include "kernel/dispatch.h"
#include "kernel/parallel.h"
#include "kernel/simd.h"

namespace NAMESPACE_CORR {

namespace {

// Gives the module's variable block, which hangs off the buffer header, or null when the buffer is
// null. Callers treat a null result as an absent module: the switch setters skip it and the
// per-module steps report their INVALID_GLB_VARS_POINTER flag instead.
template <typename Vars, typename Buffers>
Vars *VarsOf(Buffers *pst)
{
    return pst != nullptr ? static_cast<Vars *>(pst->stHead.pstGlbVars) : nullptr;
}

// Maps a calibration frequency ID to one of the four per-slot entries. Any ID above 3 falls back
// to slot 0 (for example 7 gives 0), so the slot arrays indexed with it never go past four
// entries.
inline int CaliSlot(uint8_t uc) { return uc > 3 ? 0 : uc; }

// float -> int32 saturated; NaN gives 0.
inline int32_t SatI32(double v)
{
    // Only NaN compares unequal to itself. The range checks come before the cast because
    // converting an out-of-range double to int32 is undefined behaviour. In-range values truncate
    // toward zero: -1.7 gives -1, and 3e9 gives INT32_MAX.
    if (!(v == v)) return 0;
    if (v >= 2147483647.0) return std::numeric_limits<int32_t>::max();
    if (v <= -2147483648.0) return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(v);
}
inline int16_t SatI16(double v)
{
    // Same scheme as SatI32 with the int16 limits: 40000.0 gives 32767 and -2.9 gives -2.
    if (!(v == v)) return 0;
    if (v >= 32767.0) return 32767;
    if (v <= -32768.0) return -32768;
    return static_cast<int16_t>(v);
}
inline int32_t AddSat(int32_t a, int32_t b)
{
    // The sum is formed in 64 bits so it cannot overflow, then it is clamped back. INT32_MAX + 5
    // gives INT32_MAX and INT32_MIN + (-1) gives INT32_MIN.
    const int64_t s = static_cast<int64_t>(a) + b;
    return static_cast<int32_t>(std::clamp<int64_t>(s, INT32_MIN, INT32_MAX));
}

// Allocates only the slots that are still null, so a repeated call keeps existing arrays and their
// contents and only fills the gaps. Every call is passed the module's byte counter. The result is
// false if any of the first iCount slots is still null afterwards; slots from iCount up are
// neither touched nor checked.
template <typename T>
bool AllocArrays(T **pp, int iCount, size_t n, uint32_t *puiBytes)
{
    bool bOk = true;
    for (int i = 0; i < iCount; ++i) {
        if (pp[i] == nullptr) pp[i] = GLB_CallocArray<T>(n, puiBytes);
        bOk = bOk && pp[i] != nullptr;
    }
    return bOk;
}

}  // namespace

// ---------------------------------------------------------------------------
// Working buffers.

BBOOL WIG_AllocateDynGlbBuffers(WIG_GLB_BUFFERS *pst, int iFreqs, int iWidth, int iHeight)
{
    // Frequency counts outside 1..4 are refused because every per-frequency array in the buffers
    // has four entries, and the release functions walk all four.
    if (pst == nullptr || iFreqs < 1 || iFreqs > 4 || iWidth < 1 || iHeight < 1) return 0;
    // The pixel count is formed in size_t, so width times height cannot overflow int before it
    // sizes the arrays.
    const size_t n = static_cast<size_t>(iWidth) * static_cast<size_t>(iHeight);
    uint32_t *puiBytes = &pst->stHead.uiDynBufferBytes;
    bool bOk = AllocArrays(pst->piLUTErrLSB, iFreqs, WIG_LUT_LEN, puiBytes);
    // The joined tables only speed the pass up: without them it reads the
    // two tables.
    (void)AllocArrays(pst->piAtanWigLUT, iFreqs, WIG_ATAN_LUT_LEN, puiBytes);
    // All four slots are reset, not only the iFreqs in use. Every joined-table key becomes
    // invalid, and each slot's 1 mm table is described by the default start and length.
    for (int f = 0; f < 4; ++f) {
        pst->stAtanWigKey[f].bValid = 0;
        pst->iStep1mmLUTXStartMM[f] = WIG_LUT_START_MM;
        pst->iStep1mmLUTLen[f] = WIG_LUT_LEN;
    }
    // The per-pixel error images and the base-depth capture only exist with two or more
    // frequencies, which is the case the second wiggling pass after fusion reads them in. With one
    // frequency uiImgLen keeps whatever value it had.
    if (iFreqs >= 2) {
        bOk = AllocArrays(pst->piWigCorrErrImageLSB, iFreqs, n, puiBytes) && bOk;
        if (pst->piBaseFreqDepthLSBBeforeWigCorr == nullptr)
            pst->piBaseFreqDepthLSBBeforeWigCorr = GLB_CallocArray<int32_t>(n, puiBytes);
        bOk = bOk && pst->piBaseFreqDepthLSBBeforeWigCorr != nullptr;
        pst->uiImgLen = static_cast<uint32_t>(n);
    }
    return bOk ? 1 : 0;
}

BBOOL OFS_AllocateDynGlbBuffers(OFS_GLB_BUFFERS *pst, int iFreqs, int iWidth, int iHeight)
{
    if (pst == nullptr || iFreqs < 1 || iFreqs > 4 || iWidth < 1 || iHeight < 1) return 0;
    // uiRowLen is the length OFS_InitOnce clears and OFS_PreCalculate fills, so it must match the
    // width the rows were allocated with.
    pst->uiRowLen = static_cast<uint32_t>(iWidth);
    // The offset term is one row of iWidth values per frequency, not a full image;
    // FPPN_PreCalculate later repeats it down every row.
    return AllocArrays(pst->piOffsetErrLSB, iFreqs, static_cast<size_t>(iWidth), &pst->stHead.uiDynBufferBytes) ? 1 : 0;
}

BBOOL FPPN_AllocateDynGlbBuffers(FPPN_GLB_BUFFERS *pst, int iFreqs, int iWidth, int iHeight)
{
    if (pst == nullptr || iFreqs < 1 || iFreqs > 4 || iWidth < 1 || iHeight < 1) return 0;
    const size_t n = static_cast<size_t>(iWidth) * static_cast<size_t>(iHeight);
    // Each frequency gets two full images: the plain error image and the filtered one. The overall
    // result is false if either set is incomplete, but both allocations are attempted.
    pst->uiImgLen = static_cast<uint32_t>(n);
    bool bOk = AllocArrays(pst->piErrImageLSB32I, iFreqs, n, &pst->stHead.uiDynBufferBytes);
    bOk = AllocArrays(pst->piErrImageLSB32I_Filter, iFreqs, n, &pst->stHead.uiDynBufferBytes) && bOk;
    return bOk ? 1 : 0;
}

BBOOL PHASE_FPPN_AllocateDynGlbBuffers(PHASE_FPPN_GLB_BUFFERS *pst, int iWidth, int iHeight)
{
    if (pst == nullptr || iWidth < 1 || iHeight < 1) return 0;
    const size_t n = static_cast<size_t>(iWidth) * static_cast<size_t>(iHeight);
    // The phase reference is a single image shared by all frequencies, which is why this allocator
    // takes no frequency count.
    pst->uiImgLen = static_cast<uint32_t>(n);
    if (pst->usPhaseFPPN == nullptr) pst->usPhaseFPPN = GLB_CallocArray<uint16_t>(n, &pst->stHead.uiDynBufferBytes);
    return pst->usPhaseFPPN != nullptr ? 1 : 0;
}

void WIG_ReleaseDynBuffers(WIG_GLB_BUFFERS *pst)
{
    if (pst == nullptr) return;
    // Frees all four slots whatever number were allocated, and marks every joined-table key
    // invalid so nothing keyed to a freed table is reused.
    for (int f = 0; f < 4; ++f) {
        GLB_FreeArray(&pst->piLUTErrLSB[f], 0, nullptr);
        GLB_FreeArray(&pst->piWigCorrErrImageLSB[f], 0, nullptr);
        GLB_FreeArray(&pst->piAtanWigLUT[f], 0, nullptr);
        pst->stAtanWigKey[f].bValid = 0;
    }
    GLB_FreeArray(&pst->piBaseFreqDepthLSBBeforeWigCorr, 0, nullptr);
    // The module's byte count restarts at 0. CRR_AllocateDepthCorrDynBuffers measures growth from
    // this count, so a later allocation adds the full size again.
    pst->stHead.uiDynBufferBytes = 0;
}
void OFS_ReleaseDynBuffers(OFS_GLB_BUFFERS *pst)
{
    if (pst == nullptr) return;
    for (auto &p : pst->piOffsetErrLSB) GLB_FreeArray(&p, 0, nullptr);
    pst->stHead.uiDynBufferBytes = 0;
}
void FPPN_ReleaseDynBuffers(FPPN_GLB_BUFFERS *pst)
{
    if (pst == nullptr) return;
    for (int f = 0; f < 4; ++f) {
        GLB_FreeArray(&pst->piErrImageLSB32I[f], 0, nullptr);
        GLB_FreeArray(&pst->piErrImageLSB32I_Filter[f], 0, nullptr);
    }
    pst->stHead.uiDynBufferBytes = 0;
}
void PHASE_FPPN_ReleaseDynBuffers(PHASE_FPPN_GLB_BUFFERS *pst)
{
    if (pst == nullptr) return;
    GLB_FreeArray(&pst->usPhaseFPPN, 0, nullptr);
    pst->stHead.uiDynBufferBytes = 0;
}

BBOOL CRR_AllocateDepthCorrDynBuffers(GLB_BUFFERS *pst)
{
    // The frequency count and output size come from the fixed variables. A module whose buffer
    // pointer is null is skipped and does not count as a failure.
    if (pst == nullptr || pst->pstGlbFixVars == nullptr) return 0;
    const GLB_FIXVAR *pstFix = pst->pstGlbFixVars;
    const int iFreqs = pstFix->ucModFreqsNum;
    const int W = pstFix->usOutWidth;
    const int H = pstFix->usOutHeight;
    bool bOk = true;
    // Adds only each module's growth to the global byte total. A module whose count rose from 100
    // to 400 adds 300; a module with everything already allocated adds 0.
    auto grow = [pst](uint32_t uiBefore, uint32_t uiAfter) { pst->uiDynBufferBytes += uiAfter - uiBefore; };
    if (auto *p = static_cast<WIG_GLB_BUFFERS *>(pst->pGlbBuffer_WIG)) {
        const uint32_t b = p->stHead.uiDynBufferBytes;
        // The module's result is combined after the call, so a failure in one module never stops
        // the others from being allocated.
        bOk = WIG_AllocateDynGlbBuffers(p, iFreqs, W, H) == 1 && bOk;
        grow(b, p->stHead.uiDynBufferBytes);
    }
    if (auto *p = static_cast<OFS_GLB_BUFFERS *>(pst->pGlbBuffer_OFS)) {
        const uint32_t b = p->stHead.uiDynBufferBytes;
        bOk = OFS_AllocateDynGlbBuffers(p, iFreqs, W, H) == 1 && bOk;
        grow(b, p->stHead.uiDynBufferBytes);
    }
    if (auto *p = static_cast<FPPN_GLB_BUFFERS *>(pst->pGlbBuffer_FPPN)) {
        const uint32_t b = p->stHead.uiDynBufferBytes;
        bOk = FPPN_AllocateDynGlbBuffers(p, iFreqs, W, H) == 1 && bOk;
        grow(b, p->stHead.uiDynBufferBytes);
    }
    if (auto *p = static_cast<PHASE_FPPN_GLB_BUFFERS *>(pst->pGlbBuffer_PhaseFPPN)) {
        const uint32_t b = p->stHead.uiDynBufferBytes;
        bOk = PHASE_FPPN_AllocateDynGlbBuffers(p, W, H) == 1 && bOk;
        grow(b, p->stHead.uiDynBufferBytes);
    }
    return bOk ? 1 : 0;
}

void CRR_SetDepthCorrSwitches(GLB_BUFFERS *pst)
{
    // Each module is enabled only when its dynamic parameter is exactly 1; a value such as 2
    // disables it. The phase FPPN module gets no switch here.
    if (pst == nullptr) return;
    const CORR_DYNPARA &d = pst->stDynParas;
    if (auto *v = VarsOf<T_GLBVAR>(static_cast<T_GLB_BUFFERS *>(pst->pGlbBuffer_T)))
        v->bEnableCorrect = d.ucEnableCorrT == 1 ? 1 : 0;
    if (auto *v = VarsOf<WIG_GLBVAR>(static_cast<WIG_GLB_BUFFERS *>(pst->pGlbBuffer_WIG)))
        v->bEnableCorrect = d.ucEnableCorrWig == 1 ? 1 : 0;
    if (auto *v = VarsOf<OFS_GLBVAR>(static_cast<OFS_GLB_BUFFERS *>(pst->pGlbBuffer_OFS)))
        v->bEnableCorrect = d.ucEnableCorrOFS == 1 ? 1 : 0;
    if (auto *v = VarsOf<FPPN_GLBVAR>(static_cast<FPPN_GLB_BUFFERS *>(pst->pGlbBuffer_FPPN)))
        v->bEnableCorrect = d.ucEnableCorrFPPN == 1 ? 1 : 0;
}

// ---------------------------------------------------------------------------
// Input records.

void CRR_SetCorrectInParasWig(WIG_INPARAS *p, GLB_BUFFERS *pst, int f)
{
    *p = WIG_INPARAS{};
    // Frequency indices outside 0..3 fall back to 0, the same fallback CaliSlot uses. pst and its
    // fixed variables must be non-null, because they are read without a check.
    if (f < 0 || f > 3) f = 0;
    const GLB_FIXVAR *x = pst->pstGlbFixVars;
    p->pThisGlbBuffer = static_cast<WIG_GLB_BUFFERS *>(pst->pGlbBuffer_WIG);
    p->usWidth = x->usOutWidth;
    p->usHeight = x->usOutHeight;
    p->fUnitOfDepth = x->fThisUnitOfDepthMM[f];
    p->ucFreqID = static_cast<uint8_t>(f);
    p->ucEBD2CaliFreqID = x->ucEBD2CaliFreqID[f];
    // The frequency is clamped into the uint16 range before conversion, so 70000 MHz becomes 65535
    // and a negative value becomes 0.
    p->usModFreqMHZ = static_cast<uint16_t>(std::clamp(x->fModFreqsMHZ[f], 0.0f, 65535.0f));
    // Only the wiggling record carries the fusion base frequency.
    p->ucFusionBaseFreqID = x->ucFusionBaseFreqID;
}

void CRR_SetCorrectInParasOFS(OFS_INPARAS *p, GLB_BUFFERS *pst, int f)
{
    *p = OFS_INPARAS{};
    if (f < 0 || f > 3) f = 0;
    const GLB_FIXVAR *x = pst->pstGlbFixVars;
    p->pThisGlbBuffer = static_cast<OFS_GLB_BUFFERS *>(pst->pGlbBuffer_OFS);
    p->usWidth = x->usOutWidth;
    p->usHeight = x->usOutHeight;
    p->fUnitOfDepth = x->fThisUnitOfDepthMM[f];
    p->ucFreqID = static_cast<uint8_t>(f);
    p->usModFreqMHZ = static_cast<uint16_t>(std::clamp(x->fModFreqsMHZ[f], 0.0f, 65535.0f));
    p->ucEBD2CaliFreqID = x->ucEBD2CaliFreqID[f];
    p->bThisWorkStatusChanged = x->bThisWorkStatusChanged;
}

void CRR_SetCorrectInParasFPPN(FPPN_INPARAS *p, GLB_BUFFERS *pst, int f)
{
    *p = FPPN_INPARAS{};
    if (f < 0 || f > 3) f = 0;
    const GLB_FIXVAR *x = pst->pstGlbFixVars;
    p->pThisGlbBuffer = static_cast<FPPN_GLB_BUFFERS *>(pst->pGlbBuffer_FPPN);
    // FPPN also receives the offset buffers so that FPPN_PreCalculate can add the offset row into
    // its error images.
    p->pGlbBuffer_OFS = static_cast<OFS_GLB_BUFFERS *>(pst->pGlbBuffer_OFS);
    p->usWidth = x->usOutWidth;
    p->usHeight = x->usOutHeight;
    p->fUnitOfDepth = x->fThisUnitOfDepthMM[f];
    p->ucFreqID = static_cast<uint8_t>(f);
    p->usModFreqMHZ = static_cast<uint16_t>(std::clamp(x->fModFreqsMHZ[f], 0.0f, 65535.0f));
    p->ucEBD2CaliFreqID = x->ucEBD2CaliFreqID[f];
    p->bThisWorkStatusChanged = x->bThisWorkStatusChanged;
}

void CRR_SetCorrectInParasT(T_INPARAS *p, GLB_BUFFERS *pst, int f)
{
    *p = T_INPARAS{};
    if (f < 0 || f > 3) f = 0;
    const GLB_FIXVAR *x = pst->pstGlbFixVars;
    p->pThisGlbBuffer = static_cast<T_GLB_BUFFERS *>(pst->pGlbBuffer_T);
    p->usWidth = x->usOutWidth;
    p->usHeight = x->usOutHeight;
    p->fUnitOfDepth = x->fThisUnitOfDepthMM[f];
    p->ucFreqID = static_cast<uint8_t>(f);
    p->usModFreqMHZ = static_cast<uint16_t>(std::clamp(x->fModFreqsMHZ[f], 0.0f, 65535.0f));
    // Temperatures are per frequency. T_PreCalculate compares them with the calibration
    // temperatures.
    p->fTSensorDEG = x->fTSensorDEG[f];
    p->fTDriverDEG = x->fTDriverDEG[f];
}

void CRR_SetCorrectInParasPhaseFPPN(PHASE_FPPN_INPARAS *p, GLB_BUFFERS *pst)
{
    *p = PHASE_FPPN_INPARAS{};
    const GLB_FIXVAR *x = pst->pstGlbFixVars;
    p->pThisGlbBuffer = static_cast<PHASE_FPPN_GLB_BUFFERS *>(pst->pGlbBuffer_PhaseFPPN);
    p->usWidth = x->usOutWidth;
    p->usHeight = x->usOutHeight;
    p->bThisWorkStatusChanged = x->bThisWorkStatusChanged;
    // The phase count decides whether CRR_InitOnceAndPreCalcDepthCorr runs the phase step at all;
    // it runs only for 2.
    p->ucFreaPhaseNum = x->ucDepthPhaseNum;
}

// ---------------------------------------------------------------------------
// One-time steps: clear the slot's term once, then report the load result.

void WIG_InitOnce(WIG_INPARAS *p, unsigned int *puiSucc, unsigned int *puiAbn)
{
    (void)puiAbn;
    // When the slot is armed, its table is zeroed and its generation counter advanced. The created
    // flag is cleared so WIG_PreCalculate rebuilds the table, and the slot is then disarmed. When
    // not armed, the load flags are reported only if loading failed.
    // CRR_InitOnceAndPreCalcDepthCorr runs the precalculation only when the word it passes stays
    // 0.
    WIG_GLBVAR *v = VarsOf<WIG_GLBVAR>(p->pThisGlbBuffer);
    if (v == nullptr) {
        *puiSucc |= WIG_FAIL_INVALID_GLB_VARS_POINTER;
        return;
    }
    // The slot comes from the calibration frequency ID, not the frequency index, so two
    // frequencies mapped to the same calibration share one table.
    const int c = CaliSlot(p->ucEBD2CaliFreqID);
    if (v->bEnableInitOnce[c] == 1) {
        if (p->pThisGlbBuffer->piLUTErrLSB[c] != nullptr)
            std::memset(p->pThisGlbBuffer->piLUTErrLSB[c], 0, sizeof(int32_t) * WIG_LUT_LEN);
        ++p->pThisGlbBuffer->uiLUTGeneration[c];
        v->bHasLUTCreated[c] = 0;
        *puiSucc |= v->uiCaliParaLoadSuccFlag[c];
        v->bEnableInitOnce[c] = 0;
    } else if (v->bCaliParaLoadSucc[c] == 0) {
        *puiSucc |= v->uiCaliParaLoadSuccFlag[c];
    }
}

void OFS_InitOnce(OFS_INPARAS *p, unsigned int *puiSucc, unsigned int *puiAbn)
{
    (void)puiAbn;
    // Same arm-and-clear scheme as WIG_InitOnce, clearing the slot's offset row. The row length is
    // uiRowLen, the width it was allocated with.
    OFS_GLBVAR *v = VarsOf<OFS_GLBVAR>(p->pThisGlbBuffer);
    if (v == nullptr) {
        *puiSucc |= OFS_FAIL_INVALID_GLB_VARS_POINTER;
        return;
    }
    const int c = CaliSlot(p->ucEBD2CaliFreqID);
    if (v->bEnableInitOnce[c] == 1) {
        if (p->pThisGlbBuffer->piOffsetErrLSB[c] != nullptr)
            std::memset(p->pThisGlbBuffer->piOffsetErrLSB[c], 0, sizeof(int32_t) * p->pThisGlbBuffer->uiRowLen);
        v->bHasOffsetErrCreated[c] = 0;
        *puiSucc |= v->uiCaliParaLoadSuccFlag[c];
        v->bEnableInitOnce[c] = 0;
    } else if (v->bCaliParaLoadSucc[c] == 0) {
        *puiSucc |= v->uiCaliParaLoadSuccFlag[c];
    }
}

void FPPN_InitOnce(FPPN_INPARAS *p, unsigned int *puiSucc, unsigned int *puiAbn)
{
    (void)puiAbn;
    // Same scheme as WIG_InitOnce, clearing both the plain and the filtered error image of the
    // slot.
    FPPN_GLBVAR *v = VarsOf<FPPN_GLBVAR>(p->pThisGlbBuffer);
    if (v == nullptr) {
        *puiSucc |= FPPN_FAIL_INVALID_GLB_VARS_POINTER;
        return;
    }
    const int c = CaliSlot(p->ucEBD2CaliFreqID);
    if (v->bEnableInitOnce[c] == 1) {
        FPPN_GLB_BUFFERS *b = p->pThisGlbBuffer;
        for (int32_t *pi : {b->piErrImageLSB32I[c], b->piErrImageLSB32I_Filter[c]}) {
            if (pi != nullptr) std::memset(pi, 0, sizeof(int32_t) * b->uiImgLen);
        }
        v->bHasErrImgCreated[c] = 0;
        *puiSucc |= v->uiCaliParaLoadSuccFlag[c];
        v->bEnableInitOnce[c] = 0;
    } else if (v->bCaliParaLoadSucc[c] == 0) {
        *puiSucc |= v->uiCaliParaLoadSuccFlag[c];
    }
}

void PHASE_FPPN_InitOnce(PHASE_FPPN_INPARAS *p, unsigned int *puiSucc, unsigned int *puiAbn)
{
    (void)puiAbn;
    // Phase FPPN has a single reference image, so its arming, created and load flags are scalars
    // rather than per-slot arrays.
    PHASE_FPPN_GLBVAR *v = VarsOf<PHASE_FPPN_GLBVAR>(p->pThisGlbBuffer);
    if (v == nullptr) {
        *puiSucc |= PHASE_FPPN_FAIL_INVALID_GLB_VARS_POINTER;
        return;
    }
    if (v->bEnableInitOnce == 1) {
        v->bHasPhaseFPPNCreated = 0;
        *puiSucc |= v->uiCaliParaLoadSuccFlag;
        v->bEnableInitOnce = 0;
    } else if (v->bCaliParaLoadSucc == 0) {
        *puiSucc |= v->uiCaliParaLoadSuccFlag;
    }
}

// ---------------------------------------------------------------------------
// Wiggling table.

BBOOL WIG_CreateCorrLUTOfStep1MM(const CALIPARAS_WIG_V3 *pc, float u, int32_t *T)
{
    // Builds the slot's table of WIG_LUT_LEN entries, one per millimetre starting at
    // WIG_LUT_START_MM, holding the wiggling error in depth LSB. A depth unit near zero or not
    // finite is refused, because g and R below divide or multiply by it.
    if (pc == nullptr || T == nullptr || !(std::fabs(u) >= 1e-6f) || !std::isfinite(u)) return 0;
    const int n = pc->usLUTLen;
    if (n < 1 || pc->psLUT_ErrMM == nullptr || pc->ucDistIntZoomMultiple == 0 || pc->ucErrIntZoomMultiple == 0 ||
        pc->ucLUT_StepDistMM == 0) {
        return 0;
    }
    const int S = WIG_LUT_START_MM;
    const int L = WIG_LUT_LEN;
    const int16_t *e = pc->psLUT_ErrMM;
    // d0 is the first calibrated distance in mm; for example, 500 stored with a zoom of 10 gives
    // 50 mm.
    const float d0 = static_cast<float>(pc->usLUT_StartDistMM) / static_cast<float>(pc->ucDistIntZoomMultiple);
    const int s = pc->ucLUT_StepDistMM;
    // g converts a stored integer error to LSB: precision / zoom / unit. A precision of 0.1 mm, a
    // zoom of 10 and a unit of 0.25 mm give 0.04 LSB per stored unit.
    const float g = pc->fErrPrecisionMM / static_cast<float>(pc->ucErrIntZoomMultiple) / u;
    // R is the distance in mm covered by 30000 LSB, the period the second pass adds per wrap. A
    // unit of 0.05 mm gives R = 1500 mm.
    const double R = static_cast<double>(u * 30000.0f);
    const float dt = static_cast<float>(pc->ucDistIntZoomMultiple) / static_cast<float>(s);
    // j0 is the table entry of the first calibrated distance. d0 - S = 50 gives entry 50.
    const int j0 = static_cast<int>(d0 - static_cast<float>(S));
    auto clampIdx = [](double d) { return static_cast<int>(std::clamp(d, 0.0, static_cast<double>(WIG_LUT_LEN - 1))); };

    // Intervals between calibrated errors, linearly interpolated.
    int j = j0;
    bool bStopped = false;
    // Each pair of neighbouring calibrated errors fills s one-millimetre entries. The fill stops
    // once the next entry would pass the table's end, and bStopped then suppresses the periodic
    // tail below.
    for (int i = 0; i + 1 < n && !bStopped; ++i) {
        float t = 0.0f;
        for (int k = 0; k < s; ++k) {
            if (j + k >= L) {
                bStopped = true;
                break;
            }
            // Linear blend between the two calibrated errors. With s = 10, dt = 0.1, e[i] = 20 and
            // e[i+1] = 30, the entry with t = 0.3 holds 0.7*20 + 0.3*30 = 23 stored units before
            // scaling by g.
            const float v = ((1.0f - t) * static_cast<float>(e[i]) + t * static_cast<float>(e[i + 1])) * g;
            T[j + k] = SatI32(std::round(static_cast<double>(v)));
            t += dt;
        }
        j += s;
    }
    // Beyond the last calibrated distance: the table one range earlier.
    if (!bStopped && j < L) {
        // The entry just after the last interval holds the last calibrated error. Every later
        // entry copies an entry a whole number of periods R earlier, which is why this entry must
        // be written first.
        T[j] = SatI32(static_cast<double>(static_cast<float>(e[n - 1]) * g));
        for (int m = 1; j + m < L; ++m) {
            // ceil(m / R) periods are stepped back from entry j + m. With R = 1500 and m = 10, the
            // source is j + 10 - 1500; a negative source is clamped to entry 0.
            const double src = std::round(j + m - std::ceil(m / R) * R);
            T[j + m] = T[clampIdx(src)];
        }
    }
    // Before the first calibrated distance: the table one range later.
    const int iFirst = std::min(j0, L);
    for (int k = 0; k < iFirst; ++k) {
        const double dk = static_cast<double>(S + k);
        // Moves the head distance forward by the fewest whole periods that reach d0 or beyond,
        // then converts back to an entry. With R = 1500, d0 = S + 50 and dk = S + 10,
        // ceil(40/1500) = 1 gives source entry 1510.
        const double src = std::round(dk + std::ceil((static_cast<double>(d0) - dk) / R) * R) - S;
        T[k] = T[clampIdx(src)];
    }
    return 1;
}

BBOOL WIG_CalcLUT_Fit(const CALIPARAS_WIG_V3 *pc, float u, int32_t *T)
{
    if (pc == nullptr || T == nullptr || !(std::fabs(u) >= 1e-6f)) return 0;
    // Only fit mode 2 with at least 8 parameters is accepted.
    if (pc->ucFitMode != 2 || pc->ucFitParasLen < 8) return 0;
    double q[8];
    for (int i = 0; i < 8; ++i) q[i] = static_cast<double>(pc->fWigFitParas[i]);
    // q[0] is the angular frequency per mm. q[1] is a constant, q[2..5] are the first and second
    // harmonic terms, and q[6], q[7] are linear and quadratic in the distance.
    const double w = q[0];
    // The table is cut into 1024-entry bands that may run in parallel; each band writes only its
    // own entries. The band count rounds up, so a table of 5000 entries gives 5 bands with the
    // last ending at WIG_LUT_LEN.
    OrynKernel::forRowBands(static_cast<size_t>((WIG_LUT_LEN + 1023) / 1024), [&](size_t b0, size_t b1) {
        const int k1 = std::min<int>(static_cast<int>(b1) * 1024, WIG_LUT_LEN);
        for (int k = static_cast<int>(b0) * 1024; k < k1; ++k) {
            const double d = WIG_LUT_START_MM + k;
            const double v = q[1] + q[2] * std::cos(w * d) + q[3] * std::sin(w * d) + q[4] * std::cos(2.0 * w * d) +
                             q[5] * std::sin(2.0 * w * d) + q[6] * d + q[7] * d * d;
            // The fit value at each millimetre goes into the table through SatI32, truncated,
            // without further scaling.
            T[k] = SatI32(v);
        }
    });
    return 0;
}

void WIG_PreCalculate(WIG_INPARAS *p, unsigned int *puiSucc)
{
    WIG_GLB_BUFFERS *b = p->pThisGlbBuffer;
    WIG_GLBVAR *v = VarsOf<WIG_GLBVAR>(b);
    if (v == nullptr) {
        *puiSucc |= WIG_FAIL_INVALID_GLB_VARS_POINTER;
        return;
    }
    const int c = CaliSlot(p->ucEBD2CaliFreqID);
    // A table that is already built is kept. Only WIG_InitOnce clears the created flag, so a
    // change of work status does not rebuild it.
    if (v->bHasLUTCreated[c] == 1) return;
    const CALIPARAS_WIG_V3 *pc = b->pstCaliParas[c];
    if (pc == nullptr) {
        *puiSucc |= WIG_FAIL_INVALID_CALIPARA_POINTER;
        return;
    }
    if (b->piLUTErrLSB[c] == nullptr) {
        *puiSucc |= WIG_FAIL_INVALID_LUT_ERR_POINTER;
        return;
    }
    BBOOL bMade = 0;
    if (pc->ucCaliFileType == 1) {
        // A missing calibrated error list is reported, but the builder is still called; it returns
        // 0 for a null list, so the table is not marked as created.
        if (pc->psLUT_ErrMM == nullptr) *puiSucc |= WIG_FAIL_INVALID_CALI_LUT_ERR_POINTER;
        bMade = WIG_CreateCorrLUTOfStep1MM(pc, p->fUnitOfDepth, b->piLUTErrLSB[c]);
    } else if (pc->ucCaliFileType == 2) {
        bMade = WIG_CalcLUT_Fit(pc, p->fUnitOfDepth, b->piLUTErrLSB[c]);
    }
    // The generation is advanced on every build attempt, including a failed one or one with an
    // unknown file type, which leaves bMade at 0.
    ++b->uiLUTGeneration[c];
    v->bHasLUTCreated[c] = bMade;
}

// ---------------------------------------------------------------------------
// Offset row.

void OFS_PreCalculate(OFS_INPARAS *p, unsigned int *puiSucc)
{
    OFS_GLB_BUFFERS *b = p->pThisGlbBuffer;
    OFS_GLBVAR *v = VarsOf<OFS_GLBVAR>(b);
    if (v == nullptr) {
        *puiSucc |= OFS_FAIL_INVALID_GLB_VARS_POINTER;
        return;
    }
    const int c = CaliSlot(p->ucEBD2CaliFreqID);
    // Rebuilt when not yet created or when the work status changed, because the coordinate map
    // from output to calibration columns may differ after such a change.
    if (v->bHasOffsetErrCreated[c] == 1 && p->bThisWorkStatusChanged != 1) return;
    const CALIPARAS_OFS *pc = b->pstCaliParas[c];
    unsigned int uiWord = 0;
    if (pc == nullptr || pc->pstCaliSensorStatus == nullptr) uiWord |= OFS_FAIL_INVALID_CALIPARA_POINTER;
    if (v->pstCoorMap == nullptr) uiWord |= OFS_FAIL_INVALID_CORR_MAP_POINTER;
    if (b->piOffsetErrLSB[c] == nullptr) uiWord |= OFS_FAIL_INVALID_OFFSET_ERR_POINTER;
    // All missing pointers are collected into one word before reporting, so a single call reports
    // every one of them. The row is then marked as not created.
    if (uiWord != 0) {
        *puiSucc |= uiWord;
        v->bHasOffsetErrCreated[c] = 0;
        return;
    }
    const COOR_MAP &m = *v->pstCoorMap;
    const int iCaliW = pc->pstCaliSensorStatus->usCaliWidth;
    // The block count is clamped into 1..CALI_MAX_OFS_BLOCKS, so it never indexes past the
    // calibrated block array. With a calibration width of 640 and 8 blocks, each block is 80
    // columns wide.
    const int B = std::clamp<int>(pc->ucBlockOffsetLen, 1, CALI_MAX_OFS_BLOCKS);
    const int iBlockW = iCaliW / B;
    // Offset of a calibration column; columns past the last whole block take
    // the last block.
    auto offset = [&](int x) {
        // Out-of-range columns are clamped into the calibration width first. With a width of 640,
        // column 650 reads column 639, which is block 7.
        x = std::clamp(x, 0, std::max(iCaliW - 1, 0));
        const int i = iBlockW > 0 ? std::min(x / iBlockW, B - 1) : 0;
        return pc->fOffsetBlocksMM[i] + pc->fOffsetGlobalMM;
    };
    // With a unit near zero the inverse is 0, so every entry becomes 0 instead of infinite.
    const float fInvU = std::fabs(p->fUnitOfDepth) > 1e-6f ? 1.0f / p->fUnitOfDepth : 0.0f;
    const int W = std::min<int>(p->usWidth, static_cast<int>(b->uiRowLen));
    int32_t *row = b->piOffsetErrLSB[c];
    // In full-off-only mode an output column stands for several calibration columns, iRoiXMapTimes
    // copies spaced by iRoiXMapUnitLen, and their offsets are averaged. With 2 copies and a
    // spacing of 320, column 5 averages the map entries 5 and 325.
    const bool bMean = v->eCaliCorrPixelMode == CALI_FULL_OFF_ONLY;
    for (int x = 0; x < W; ++x) {
        float o = 0.0f;
        if (bMean) {
            const int iTimes = std::max(m.iRoiXMapTimes, 1);
            float fSum = 0.0f;
            int iCnt = 0;
            for (int t = 0; t < iTimes; ++t) {
                const long idx = x + static_cast<long>(t) * m.iRoiXMapUnitLen;
                // Indices outside the map are skipped and not counted, so the average covers only
                // the copies read; none read gives 0.
                if (idx < 0 || idx >= CORR_MAX_IMG_WIDTH) continue;
                fSum += offset(m.iRoiXMapLUT[idx]);
                ++iCnt;
            }
            o = iCnt > 0 ? fSum / static_cast<float>(iCnt) : 0.0f;
        } else {
            o = offset(x < CORR_MAX_IMG_WIDTH ? m.iRoiXMapLUT[x] : 0);
        }
        // Adding 1/2 before truncation rounds positive values half up: 2.5 LSB becomes 3. Negative
        // values move toward zero: -2.3 + 0.5 = -1.8 becomes -1.
        row[x] = SatI32(static_cast<double>(o * fInvU + 0.5f));
    }
    v->bHasOffsetErrCreated[c] = 1;
}

// ---------------------------------------------------------------------------
// FPPN error images.

namespace {

float ReadCali(const void *pImg, FPPN_CALI_ERR_IMG_TYPE eType, long i)
{
    // Calibration error images are stored as int8, int16 or float. Any other type value is read as
    // float.
    switch (eType) {
    case FPPN_CALI_ERR_IMG_TYPE_CHAR: return static_cast<float>(static_cast<const int8_t *>(pImg)[i]);
    case FPPN_CALI_ERR_IMG_TYPE_SHORT: return static_cast<float>(static_cast<const int16_t *>(pImg)[i]);
    default: return static_cast<const float *>(pImg)[i];
    }
}

float Poly(const float *q, int iOrder, float X, float Y)
{
    // Order 2 uses six coefficients in increasing degree. Order 3 adds the four cubic terms, so
    // the array must hold ten.
    float v = q[0] + q[1] * X + q[2] * Y + q[3] * X * X + q[4] * X * Y + q[5] * Y * Y;
    if (iOrder == 3) v += q[6] * X * X * X + q[7] * X * X * Y + q[8] * X * Y * Y + q[9] * Y * Y * Y;
    return v;
}

}  // namespace

void FPPN_PreCalculate(FPPN_INPARAS *p, unsigned int *puiSucc)
{
    FPPN_GLB_BUFFERS *b = p->pThisGlbBuffer;
    FPPN_GLBVAR *v = VarsOf<FPPN_GLBVAR>(b);
    if (v == nullptr) {
        *puiSucc |= FPPN_FAIL_INVALID_GLB_VARS_POINTER;
        return;
    }
    const int c = CaliSlot(p->ucEBD2CaliFreqID);
    // Rebuilt when not yet created or when the work status changed, the same rule as the offset
    // row.
    if (v->bHasErrImgCreated[c] == 1 && p->bThisWorkStatusChanged != 1) return;
    int32_t *E0 = b->piErrImageLSB32I[c];
    int32_t *E1 = b->piErrImageLSB32I_Filter[c];
    const CALIPARAS_FPPN_V3 *pc = b->pstCaliParas[c];
    if (E0 == nullptr || E1 == nullptr) {
        *puiSucc |= FPPN_FAIL_INVALID_CALI_ERRIMG_POINTER_16S;
        v->bHasErrImgCreated[c] = 0;
        return;
    }
    const int W = p->usWidth;
    const int H = p->usHeight;
    const long n = std::min(static_cast<long>(W) * H, static_cast<long>(b->uiImgLen));
    // Both images are zeroed before anything is built, so a failed or skipped build leaves zero
    // error, plus the offset row if it is combined below.
    std::memset(E0, 0, sizeof(int32_t) * static_cast<size_t>(n));
    std::memset(E1, 0, sizeof(int32_t) * static_cast<size_t>(n));
    BBOOL bMade = 0;
    const int iType = pc != nullptr ? pc->ucCaliFileType : 0;
    // File type 1 is image only, 2 is fit only and 3 is both. When pc is null the type is 0, so
    // both are false and the pc dereferences below are not reached.
    const bool bImg = iType == 1 || iType == 3;
    const bool bFit = iType == 2 || iType == 3;
    const bool bMean = v->eCaliCorrPixelMode == CALI_FULL_OFF_ONLY;
    unsigned int uiWord = 0;
    if (pc == nullptr) uiWord |= FPPN_FAIL_INVALID_CALI_ERRIMG_POINTER_8C;
    if (bImg && (pc->pFPPNErrImgMM == nullptr || pc->pstCaliSensorStatus == nullptr))
        uiWord |= FPPN_FAIL_INVALID_CALI_ERRIMG_POINTER_8C;
    // The map is needed only in full-off-only mode; elsewhere the output pixel index reads the
    // calibration image directly.
    if (bMean && v->pstCoorMap == nullptr) uiWord |= FPPN_FAIL_INVALID_CORR_MAP_POINTER;
    // Without a usable depth unit every value would be infinite.
    const float u = p->fUnitOfDepth;
    const bool bUnit = std::isfinite(u) && std::fabs(u) > 1e-6f;
    if (uiWord == 0 && bUnit && (bImg || bFit)) {
        const float fP = pc->fErrPrecisionMM;
        const int z = pc->ucIntZoomMultiple;
        // Stored image values are scaled by precision / (zoom * unit). A precision of 0.1 mm, a
        // zoom of 10 and a unit of 0.25 mm give 0.04 LSB per stored unit. A zero zoom drops the
        // image term to 0. The fit value is in precision units and is scaled by precision / unit.
        const float fImgScale = z > 0 ? fP / (static_cast<float>(z) * u) : 0.0f;
        const float fFitScale = fP / u;
        const int iOrder = pc->ucFitMode == 3 ? 3 : 2;
        const int iCaliW = pc->pstCaliSensorStatus != nullptr ? pc->pstCaliSensorStatus->usCaliWidth : 0;
        const int iCaliH = pc->pstCaliSensorStatus != nullptr ? pc->pstCaliSensorStatus->usCaliHeight : 0;
        const long nCali = static_cast<long>(iCaliW) * iCaliH;
        const void *pC0 = pc->pFPPNErrImgMM;
        // The V3 layout has no filtered image: its second image is a copy.
        const void *pC1 = iType == 3 && pc->pFPPNErrImgMMFilter != nullptr ? pc->pFPPNErrImgMMFilter : pC0;
        const COOR_MAP *m = v->pstCoorMap;
        // Outside full-off-only mode there is one sample per pixel, so the averaging loop reduces
        // to a single read.
        const int iTx = bMean ? std::max(m->iRoiXMapTimes, 1) : 1;
        const int iTy = bMean ? std::max(m->iRoiYMapTimes, 1) : 1;
        // Adds the fit term and the image term. A calibration index outside the calibration image
        // leaves only the fit term.
        auto value = [&](const void *pC, float X, float Y, long iCali) {
            float r = 0.0f;
            if (bFit) r += fFitScale * Poly(pc->fFPPNFitParas, iOrder, X, Y);
            if (bImg && pC != nullptr && iCali >= 0 && iCali < nCali)
                r += fImgScale * ReadCali(pC, pc->eFPPNErrImgType, iCali);
            return r;
        };
        // Rows are split into bands that may run in parallel. Each pixel is written by exactly one
        // band.
        OrynKernel::forRowBands(static_cast<size_t>(H), [&](size_t y0, size_t y1) {
            for (int y = static_cast<int>(y0); y < static_cast<int>(y1); ++y) {
                for (int x = 0; x < W; ++x) {
                    const long i = static_cast<long>(y) * W + x;
                    // Once one index reaches n, every later pixel of the band does too, so the
                    // lambda ends the band there.
                    if (i >= n) return;
                    float v0 = 0.0f;
                    float v1 = 0.0f;
                    if (!bMean) {
                        // Fit coordinates are 1-based: pixel (0, 0) is evaluated at X = 1, Y = 1.
                        const float X = static_cast<float>(x + 1);
                        const float Y = static_cast<float>(y + 1);
                        v0 = value(pC0, X, Y, i);
                        // Type 1 has no separate filtered source, so the filtered value is the
                        // plain one.
                        v1 = iType == 1 ? v0 : value(pC1, X, Y, i);
                    } else {
                        int iCnt = 0;
                        // In full-off-only mode the pixel averages iTx by iTy calibration samples
                        // whose coordinates come from the X and Y maps. Samples off either map are
                        // skipped and left out of the count.
                        for (int ty = 0; ty < iTy; ++ty) {
                            const long iy = y + static_cast<long>(ty) * m->iRoiYMapUnitLen;
                            if (iy < 0 || iy >= CORR_MAX_IMG_HEIGHT) continue;
                            for (int tx = 0; tx < iTx; ++tx) {
                                const long ix = x + static_cast<long>(tx) * m->iRoiXMapUnitLen;
                                if (ix < 0 || ix >= CORR_MAX_IMG_WIDTH) continue;
                                const int cx = m->iRoiXMapLUT[ix];
                                const int cy = m->iRoiYMapLUT[iy];
                                const long iCali = static_cast<long>(cy) * iCaliW + cx;
                                const float X = static_cast<float>(cx + 1);
                                const float Y = static_cast<float>(cy + 1);
                                v0 += value(pC0, X, Y, iCali);
                                v1 += iType == 1 ? value(pC0, X, Y, iCali) : value(pC1, X, Y, iCali);
                                ++iCnt;
                            }
                        }
                        if (iCnt > 0) {
                            v0 /= static_cast<float>(iCnt);
                            v1 /= static_cast<float>(iCnt);
                        }
                    }
                    // Rounded as the offset row is: 1/2 is added, then the value is truncated and
                    // saturated.
                    E0[i] = SatI32(static_cast<double>(v0 + 0.5f));
                    E1[i] = SatI32(static_cast<double>(v1 + 0.5f));
                }
            }
        });
        bMade = 1;
    }
    *puiSucc |= uiWord;
    // The offsets travel inside the error images.
    const OFS_GLB_BUFFERS *o = p->pGlbBuffer_OFS;
    const OFS_GLBVAR *vo = o != nullptr ? static_cast<const OFS_GLBVAR *>(o->stHead.pstGlbVars) : nullptr;
    // The offset row of the same calibration slot is added only when combining is enabled and the
    // row exists. That row must already be built, which is why CRR_InitOnceAndPreCalcDepthCorr
    // runs OFS before FPPN.
    if (vo != nullptr && vo->bEnableCombineCorrectOfsFppn == 1 && o->piOffsetErrLSB[c] != nullptr) {
        const int32_t *row = o->piOffsetErrLSB[c];
        const int iRow = std::min<int>(W, static_cast<int>(o->uiRowLen));
        for (long i = 0; i < n; ++i) {
            // The row is repeated down every row of the image, by column. Columns beyond the row's
            // length get no offset.
            const int x = static_cast<int>(i % W);
            if (x >= iRow) continue;
            // Saturating addition, so a large error plus a large offset cannot wrap.
            E0[i] = AddSat(E0[i], row[x]);
            E1[i] = AddSat(E1[i], row[x]);
        }
    }
    // The offsets may have been added even when bMade is 0. Only the created flag records whether
    // the images were built from calibration.
    v->bHasErrImgCreated[c] = bMade;
}

// ---------------------------------------------------------------------------
// Temperature.

float T_CalcPolynomialUnary(float x, const float *r, int iOrder)
{
    // Coefficients run from the highest power down. Orders other than 1 to 3 give 0, so no offset.
    switch (iOrder) {
    case 1: return r[0] * x + r[1];
    case 2: return r[0] * x * x + r[1] * x + r[2];
    case 3: return r[0] * x * x * x + r[1] * x * x + r[2] * x + r[3];
    default: return 0.0f;
    }
}

float T_CalcPolynomialBinary(const float *r, int iOrder, float x, float y)
{
    // Unlike the unary form, coefficients run in increasing degree, using the same layout as the
    // FPPN fit.
    if (iOrder < 1 || iOrder > 3) return 0.0f;
    float v = r[0] + r[1] * x + r[2] * y;
    if (iOrder >= 2) v += r[3] * x * x + r[4] * x * y + r[5] * y * y;
    if (iOrder >= 3) v += r[6] * x * x * x + r[7] * x * x * y + r[8] * x * y * y + r[9] * y * y * y;
    return v;
}

int16_t T_CalcOffsetLSB(const CALIPARAS_T_V3 &t, float Ts, float Td, float u)
{
    // The fit is evaluated at the current temperatures minus the same fit at the calibration
    // temperatures, so the offset is 0 at the calibration point. Which inputs take part depends on
    // the sensor and driver types: both, one, or neither (giving 0).
    const int n = t.ucFitMode;
    const bool bSensor = t.eTSensorType == T_SENSOR_KRX5830;
    const bool bDriver = t.eTDriverType >= 1 && t.eTDriverType <= 3;
    float fOffset = 0.0f;
    if (bSensor && bDriver) {
        fOffset = T_CalcPolynomialBinary(t.fTempFitParas, n, Ts, Td) -
                  T_CalcPolynomialBinary(t.fTempFitParas, n, t.fTSensor, t.fTDriver);
    } else if (bSensor) {
        // Example with order 1 and r = {2, 0}: Ts = 45 and a calibration temperature of 40 give 90
        // - 80 = 10 precision units. With a precision of 0.1 mm and a unit of 0.25 mm that is 4
        // LSB.
        fOffset = T_CalcPolynomialUnary(Ts, t.fTempFitParas, n) - T_CalcPolynomialUnary(t.fTSensor, t.fTempFitParas, n);
    } else if (bDriver) {
        fOffset = T_CalcPolynomialUnary(Td, t.fTempFitParas, n) - T_CalcPolynomialUnary(t.fTDriver, t.fTempFitParas, n);
    }
    if (!(std::fabs(u) > 1e-6f)) return 0;
    // The offset is held as int16, so results beyond its range saturate.
    return SatI16(static_cast<double>(fOffset * t.fErrPrecisionMM / u));
}

void T_PreCalculate(T_INPARAS *p, unsigned int *puiSucc, void *pDebug)
{
    (void)pDebug;
    T_GLB_BUFFERS *b = p->pThisGlbBuffer;
    T_GLBVAR *v = VarsOf<T_GLBVAR>(b);
    if (v == nullptr) {
        *puiSucc |= T_FAIL_INVALID_GLB_VARS_POINTER;
        return;
    }
    // Temperature calibration is indexed by the frequency itself, not by the calibration slot the
    // other modules use.
    const int f = p->ucFreqID > 3 ? 0 : p->ucFreqID;
    // Cleared first, so every early return below leaves no temperature offset for this frequency.
    v->sThisTempOffsetLSB[f] = 0;
    const CALIPARAS_T_V3 *pc = b->pstCaliParas[f];
    if (pc == nullptr) {
        *puiSucc |= T_FAIL_INVALID_CALIPARA_POINTER;
        return;
    }
    // A record the loader refused is not used.
    if (v->bCaliParaLoadSucc[f] != 1) {
        *puiSucc |= v->uiCaliParaLoadSuccFlag[f] != 0 ? v->uiCaliParaLoadSuccFlag[f]
                                                      : static_cast<uint32_t>(T_FAIL_INVALID_CALIPARA_POINTER);
        return;
    }
    v->sThisTempOffsetLSB[f] = T_CalcOffsetLSB(*pc, p->fTSensorDEG, p->fTDriverDEG, p->fUnitOfDepth);
}

// ---------------------------------------------------------------------------
// Phase reference image.

void PHASE_FPPN_PreCalculate(PHASE_FPPN_INPARAS *p, unsigned int *puiSucc)
{
    PHASE_FPPN_GLB_BUFFERS *b = p->pThisGlbBuffer;
    PHASE_FPPN_GLBVAR *v = VarsOf<PHASE_FPPN_GLBVAR>(b);
    if (v == nullptr) {
        *puiSucc |= PHASE_FPPN_FAIL_INVALID_GLB_VARS_POINTER;
        return;
    }
    // Full-off-only mode uses no phase reference. The image is marked as not built and left
    // untouched.
    if (v->eCaliCorrPixelMode == CALI_FULL_OFF_ONLY) {
        v->bHasPhaseFPPNCreated = 0;
        return;
    }
    if (v->bHasPhaseFPPNCreated == 1 && p->bThisWorkStatusChanged != 1) return;
    if (b->usPhaseFPPN == nullptr) {
        v->bHasPhaseFPPNCreated = 0;
        return;
    }
    const long n = std::min(static_cast<long>(p->usWidth) * p->usHeight, static_cast<long>(b->uiImgLen));
    // A calibration record is used only when loading succeeded. Otherwise the image falls back to
    // a constant fill.
    const CALIPARAS_PHASE_FPPN *pc = v->bCaliParaLoadSucc == 1 ? b->pstCaliParas : nullptr;
    const GLB_CALI_SENSOR_STATUS *s = pc != nullptr ? pc->pstCaliSensorStatus : nullptr;
    const long nCali = s != nullptr ? static_cast<long>(s->usCaliWidth) * s->usCaliHeight : 0;
    // The calibrated image is copied only when it covers at least the n output pixels. A smaller
    // or missing one makes every pixel 2048.
    if (pc != nullptr && pc->usPhaseFPPNParas != nullptr && nCali >= n) {
        std::memcpy(b->usPhaseFPPN, pc->usPhaseFPPNParas, sizeof(uint16_t) * static_cast<size_t>(n));
    } else {
        std::fill(b->usPhaseFPPN, b->usPhaseFPPN + n, static_cast<uint16_t>(2048));
    }
    // Marked as built in both cases, so the fill counts as a valid reference until the work status
    // changes.
    v->bHasPhaseFPPNCreated = 1;
}

// ---------------------------------------------------------------------------
// Module initialisation.

void CRR_InitOnceAndPreCalcDepthCorr(GLB_BUFFERS *pst, int iMaxFreq)
{
    if (pst == nullptr || pst->pstGlbFixVars == nullptr) return;
    const GLB_FIXVAR *x = pst->pstGlbFixVars;
    // At most four frequencies are handled, matching the four slots per module.
    const int N = std::min<int>(x->ucModFreqsNum, 4);
    // Re-armed: the terms follow the new set-up.
    if (auto *v = VarsOf<WIG_GLBVAR>(static_cast<WIG_GLB_BUFFERS *>(pst->pGlbBuffer_WIG)))
        for (auto &bb : v->bEnableInitOnce) bb = 1;
    if (auto *v = VarsOf<OFS_GLBVAR>(static_cast<OFS_GLB_BUFFERS *>(pst->pGlbBuffer_OFS)))
        for (auto &bb : v->bEnableInitOnce) bb = 1;
    if (auto *v = VarsOf<FPPN_GLBVAR>(static_cast<FPPN_GLB_BUFFERS *>(pst->pGlbBuffer_FPPN)))
        for (auto &bb : v->bEnableInitOnce) bb = 1;
    // iMaxFreq is only tested for being positive. The count of frequencies comes from the fixed
    // variables.
    if (iMaxFreq > 0 && N > 0) {
        for (int f = 0; f < N; ++f) {
            WIG_INPARAS st;
            CRR_SetCorrectInParasWig(&st, pst, f);
            unsigned int s = 0;
            unsigned int a = 0;
            WIG_InitOnce(&st, &s, &a);
            // Each frequency starts with fresh flag words. The precalculation runs only when
            // InitOnce reported nothing, so a reported load flag keeps the table unbuilt.
            if (s == 0) WIG_PreCalculate(&st, &s);
        }
        // OFS runs for all frequencies before FPPN, because FPPN_PreCalculate adds the offset row
        // of the same slot when combining is enabled.
        for (int f = 0; f < N; ++f) {
            OFS_INPARAS st;
            CRR_SetCorrectInParasOFS(&st, pst, f);
            unsigned int s = 0;
            unsigned int a = 0;
            OFS_InitOnce(&st, &s, &a);
            if (s == 0) OFS_PreCalculate(&st, &s);
        }
        for (int f = 0; f < N; ++f) {
            FPPN_INPARAS st;
            CRR_SetCorrectInParasFPPN(&st, pst, f);
            unsigned int s = 0;
            unsigned int a = 0;
            FPPN_InitOnce(&st, &s, &a);
            if (s == 0) FPPN_PreCalculate(&st, &s);
        }
    }
    // The phase step runs only with two depth phases and a phase buffer present. Temperature is
    // not precalculated here.
    if (x->ucDepthPhaseNum == 2 && pst->pGlbBuffer_PhaseFPPN != nullptr) {
        if (auto *v = VarsOf<PHASE_FPPN_GLBVAR>(static_cast<PHASE_FPPN_GLB_BUFFERS *>(pst->pGlbBuffer_PhaseFPPN)))
            v->bEnableInitOnce = 1;
        PHASE_FPPN_INPARAS st;
        CRR_SetCorrectInParasPhaseFPPN(&st, pst);
        unsigned int s = 0;
        unsigned int a = 0;
        PHASE_FPPN_InitOnce(&st, &s, &a);
        // Without a calibrated image the reference is the mid level.
        unsigned int s2 = 0;
        // The phase precalculation runs whatever InitOnce reported, with its own flag word that is
        // not read.
        PHASE_FPPN_PreCalculate(&st, &s2);
    }
}

// ---------------------------------------------------------------------------
// Second wiggling pass.

namespace {
// Depth of pixel i after the second pass (its input depth when the pixel
// did not unwrap). piBase null: piWig holds depth and error packed (bits
// 0-14 and 15-31).
inline int32_t SecondValue(const int32_t *D, const int32_t *piWrap, const int32_t *piBase, const int32_t *piWig,
                           const int32_t *T, long i, float ub, float fRatio)
{
    // Only pixels whose wrap count is positive are corrected. A count of 0 or below returns the
    // fused depth unchanged.
    const int iN = piWrap[i];
    if (iN <= 0) return D[i];
    const int32_t iBase = piBase != nullptr ? piBase[i] : (piWig[i] & 0x7FFF);
    // In the packed form the arithmetic right shift keeps the error's sign.
    const int32_t iWig = piBase != nullptr ? piWig[i] : (piWig[i] >> 15);
    // Distance after unwrapping, in mm. A unit of 0.05, a base depth of 1000 and 2 wraps give 0.05
    // * 61000 = 3050 mm, which reads entry trunc(3050.5) - WIG_LUT_START_MM.
    const float fMM = ub * static_cast<float>(static_cast<int64_t>(iBase) + static_cast<int64_t>(iN) * 30000);
    int k = static_cast<int>(std::clamp(fMM + 0.5f, -1e9f, 1e9f)) - WIG_LUT_START_MM;
    k = std::clamp(k, 0, WIG_LUT_LEN - 1);
    // Difference between the stored error and the table's error at the unwrapped distance,
    // converted from base-frequency to output units by fRatio. A stored error of 40, an entry of
    // 25 and a ratio of 0.5 give 7.5, which rounds to 8.
    const float fDelta = fRatio * static_cast<float>(static_cast<int64_t>(iWig) - T[k]);
    // The sum is formed in 64 bits, so a depth near the int32 limit plus the delta cannot overflow
    // before the clamp.
    const int64_t d = static_cast<int64_t>(D[i]) + SatI32(static_cast<double>(fDelta) + 0.5);
    // The fused depth becomes 16 bits: a result below 0 would wrap.
    return static_cast<int32_t>(std::clamp<int64_t>(d, 0, 65535));
}
inline void SecondPixel(int32_t *D, const int32_t *piWrap, const int32_t *piBase, const int32_t *piWig,
                        const int32_t *T, long i, float ub, float fRatio)
{
    D[i] = SecondValue(D, piWrap, piBase, piWig, T, i, ub, fRatio);
}
// The same pixel written as the 16-bit output depth (low 16 bits, as the
// conversion of the fused depth takes them).
inline void SecondPixelUs(uint16_t *pusOut, const int32_t *D, const int32_t *piWrap, const int32_t *piBase,
                          const int32_t *piWig, const int32_t *T, long i, float ub, float fRatio)
{
    // The clamp in SecondValue already keeps the value in 0..65535, so the mask keeps it whole.
    pusOut[i] = static_cast<uint16_t>(SecondValue(D, piWrap, piBase, piWig, T, i, ub, fRatio) & 0xFFFF);
}
}  // namespace

void WIG_SecondCorrect_Ref(int32_t *D, const int32_t *piWrap, const int32_t *piBase, const int32_t *piWig,
                           const int32_t *T, long nPixels, float ub, float uo)
{
    // Units near zero would make the ratio infinite or zero, so the pass does nothing then.
    if (!(std::fabs(uo) > 1e-6f) || !(std::fabs(ub) > 1e-6f)) return;
    // The ratio turns an error in base-frequency LSB into output LSB. A base unit of 0.05 mm and
    // an output unit of 0.25 mm give 0.2.
    const float fRatio = ub / uo;
    for (long i = 0; i < nPixels; ++i) SecondPixel(D, piWrap, piBase, piWig, T, i, ub, fRatio);
}

namespace {
// Entries k of the 1 mm table for the lanes of a step (lanes outside use
// read entries too, every k lies in the table): a gather.
template <typename V>
__attribute__((always_inline)) inline void TableRead(V &out, const int32_t *T, const V &k)
{
    // Lanes outside the use mask still gather, which is valid only because TableIndex always
    // clamps k into the table.
    OrynKernel::gatherLanes(out, T, k);
}

// Table entries k of the distances fMM (mm + 1/2): clamped to +-1e9,
// truncated, then clamped into the table.
template <typename I, typename F>
__attribute__((always_inline)) inline void TableIndex(I &k, const F &fIn)
{
    // Per-lane form of the clamps in SecondValue. After truncation, k is clamped to
    // 0..WIG_LUT_LEN-1, so a gather never reads outside the table.
    F fMM = ORYN_SELECT(F, fIn < -1e9f, F{} - 1e9f, fIn);
    fMM = ORYN_SELECT(F, fMM > 1e9f, F{} + 1e9f, fMM);
    k = __builtin_convertvector(fMM, I) - WIG_LUT_START_MM;
    k = ORYN_SELECT(I, k < 0, I{}, k);
    k = ORYN_SELECT(I, k > WIG_LUT_LEN - 1, I{} + (WIG_LUT_LEN - 1), k);
}

// Lane body of the second pass, 2L 32-bit lanes (a full register). The
// reference's 64-bit sum and difference are exact 32-bit ones while the
// used lanes' base depth, error and table entry lie in [-2^30, 2^30) and
// the wrap count below 2^15, so converting them once to single precision
// gives the reference's values; the rounding of the delta (truncation of
// delta + 1/2) is made exactly from its integer and fraction parts. Steps
// without an unwrapped pixel are skipped. Returns the pixels done: it stops
// before a step with a value outside those ranges, or a delta or depth too
// large for exact 32-bit sums, which the caller runs by the reference code
// (so no call is made inside the loop, whose constants stay in registers).
// kToUs: the results go to pusOut as 16-bit depths (their low 16 bits) and D
// is only read; a step without an unwrapped pixel is converted. kPacked:
// piWig holds depth and error packed (bits 0-14 and 15-31), piBase is null.
template <size_t L, bool kToUs, bool kPacked>
__attribute__((always_inline)) inline long SecondBody(int32_t *D, uint16_t *pusOut, const int32_t *piWrap,
                                                      const int32_t *piBase, const int32_t *piWig, const int32_t *T,
                                                      long b, long e, float ub, float fRatio)
{
    // N lanes per step; only whole steps run here. The remainder, and any step that fails the
    // range test, is left to the caller.
    constexpr size_t N = 2 * L;
    typedef OrynKernel::Vec<int32_t, N> I;
    typedef OrynKernel::Vec<uint32_t, N> U;
    typedef OrynKernel::Vec<uint16_t, N> U16;
    typedef OrynKernel::Vec<float, N> F;
    long i = b;
    for (; i + static_cast<long>(N) <= e; i += static_cast<long>(N)) {
        I n;
        OrynKernel::loadLanes(n, piWrap + i);
        // All ones where n > 0 (n = INT32_MIN included as not positive).
        const I use = (I)((0u - (U)n) & ~(U)n) >> 31;
        I d;
        // With no unwrapped pixel in the step the depths stay as they are. The 16-bit form still
        // has to write them out, as SecondPixelUs would.
        if (!OrynKernel::anyLane(use)) {
            if (kToUs) {
                OrynKernel::loadLanes(d, D + i);
                OrynKernel::storeLanes(pusOut + i, __builtin_convertvector(d & 0xFFFF, U16));
            }
            continue;
        }
        I base, wig;
        OrynKernel::loadLanes(wig, piWig + i);
        if (kPacked) {
            base = wig & 0x7FFF;
            wig >>= 15;
        } else {
            OrynKernel::loadLanes(base, piBase + i);
        }
        OrynKernel::loadLanes(d, D + i);
        // Wrapping 32-bit arithmetic: lanes where it is not exact stop the
        // lanes below.
        const I sum = (I)((U)base + (U)n * 30000u);
        I k;
        TableIndex(k, F(ub * __builtin_convertvector(sum, F) + 0.5f));
        I t;
        TableRead(t, T, k);
        // Also computed unsigned. With both operands inside [-2^30, 2^30), as the range test
        // requires, the 32-bit difference is exact.
        const I diff = (I)((U)wig - (U)t);
        const F fDelta = fRatio * __builtin_convertvector(diff, F);
        // With |delta| and |depth| below 2^30 neither the 32-bit limit of
        // the delta nor a 32-bit sum is reached (comparisons stay on 32-bit
        // lanes, which the compilers keep in vector registers).
        // Bit 31 set: the depth lies outside [-2^30, 2^30), the magnitude's
        // bits of the delta reach those of 2^30 (0x4E800000), a used lane's
        // base, error or entry lies outside [-2^30, 2^30) or its wrap count
        // reaches 2^15.
        U uF;
        std::memcpy(&uF, &fDelta, sizeof uF);
        // Unpacked base depth and error always lie in range.
        U big = ((U)d + 0x40000000u) | ((uF & 0x7FFFFFFFu) + (0x80000000u - 0x4E800000u)) |
                ((U)(t & use) + 0x40000000u) | ((U)(n & use) + 0x7FFF8000u);
        if (!kPacked) big |= ((U)(base & use) + 0x40000000u) | ((U)(wig & use) + 0x40000000u);
        // The step is left undone and the count returned covers only the steps before it, so the
        // caller redoes this step with SecondValue.
        if (__builtin_expect(OrynKernel::anyLane(big >> 31), 0)) break;
        // trunc(x + 1/2) from q = trunc(x) and the exact fraction x - q:
        // x >= 0 adds 1 when the fraction is at least 1/2; x <= -1 adds 1
        // when it is above -1/2; -1 < x < 0 gives 0 = q. (Comparison masks
        // are -1 where true.)
        const I q = __builtin_convertvector(fDelta, I);
        const F fr = fDelta - __builtin_convertvector(q, F);
        // Worked cases: 2.7 gives q = 2, fr = 0.7, so 2 - (-1) = 3 = trunc(3.2). -2.3 gives q =
        // -2, fr = -0.3, so -2 - 0 + 1 = -1 = trunc(-1.8). -2.7 gives q = -2 unchanged =
        // trunc(-2.2).
        const I delta = q - (I)(fr >= 0.5f) - ((I)(fr > -0.5f) & (q >> 31));
        // Clamps and the final choice by sign masks (GCC splits selects by
        // comparisons at this point into lanes): r in [-2^31, 2^31) here.
        I r = d + delta;
        // A negative r becomes 0, because ~(r >> 31) is all zeros for it.
        r &= ~(r >> 31);
        // 65535 - r wraps to a value with bit 31 set only when r exceeds 65535. For example, 70000
        // makes hi all ones and r becomes 65535.
        const I hi = (I)(65535u - (U)r) >> 31;
        r = (r & ~hi) | (hi & 65535);
        // Lanes without a positive wrap count keep their input depth, matching SecondValue's early
        // return.
        const I out = (r & use) | (d & ~use);
        if (kToUs) {
            OrynKernel::storeLanes(pusOut + i, __builtin_convertvector(out & 0xFFFF, U16));
        } else {
            OrynKernel::storeLanes(D + i, out);
        }
    }
    return i - b;
}

#if ORYN_KERNEL_X86
// All lanes (the unmasked forms of some intrinsics read an undefined
// register, which GCC warns about).
constexpr __mmask16 kAll = 0xFFFF;

// The 1 mm table's entries at k for the lanes of mUse (every k lies in the
// table). When the used lanes' entries lie within 64 after lane 0's
// (neighbouring pixels see nearby distances; lane 0 need not be used, its
// k is only where the window starts), from four loaded registers by
// two-register permutes; hardware gathers are slow on some processors.
// Otherwise a gather.
ORYN_TARGET_AVX512 __attribute__((always_inline)) inline __m512i TableRead16(const int32_t *T, const __m512i &k,
                                                                             __mmask16 mUse, const __m512i &v63,
                                                                             const __m512i &v32)
{
    const int32_t k0 = _mm512_cvtsi512_si32(k);
    // A permute with an all-zero index vector copies lane 0's index to every lane.
    const __m512i vk0 = _mm512_maskz_permutexvar_epi32(kAll, _mm512_setzero_si512(), k);
    // Offsets from lane 0 are taken on used lanes only; unused lanes get 0, so they cannot force
    // the gather.
    const __m512i off = _mm512_maskz_sub_epi32(mUse, k, vk0);
    // The unsigned compare also catches negative offsets, which wrap to large values. The k0 + 64
    // test keeps the four loads inside the table.
    if (k0 + 64 <= WIG_LUT_LEN && _mm512_cmpgt_epu32_mask(off, v63) == 0) {
        const __m512i w0 = _mm512_loadu_si512(static_cast<const void *>(T + k0));
        const __m512i w1 = _mm512_loadu_si512(static_cast<const void *>(T + k0 + 16));
        const __m512i w2 = _mm512_loadu_si512(static_cast<const void *>(T + k0 + 32));
        const __m512i w3 = _mm512_loadu_si512(static_cast<const void *>(T + k0 + 48));
        // Each two-register permute picks by the low 5 bits of the offset from a 32-entry window.
        // Bit 5 chooses the upper window: offset 40 takes entry 8 of w2 and w3, which is T[k0 +
        // 40].
        const __m512i lo = _mm512_permutex2var_epi32(w0, off, w1);
        const __m512i hi = _mm512_permutex2var_epi32(w2, off, w3);
        return _mm512_mask_blend_epi32(_mm512_test_epi32_mask(off, v32), lo, hi);
    }
    // The fallback gathers only the used lanes; the others are 0 and are never stored.
    return _mm512_mask_i32gather_epi32(_mm512_setzero_si512(), mUse, k, static_cast<const void *>(T), 4);
}

// SecondBody on 16 lanes with mask registers, in fewer instructions:
// - the table index clamped in single precision: the truncation is
//   monotonic and the table's ends are integers, so clamping the distance
//   to [START, START + LEN - 1] before truncating gives the reference's
//   clamps after it (its +-1e9 clamp lies outside; a NaN distance becomes
//   the first entry as in the reference, whose truncation gives INT32_MIN).
// - trunc(x + 1/2) as the truncation of x + 1/2 added with rounding toward
//   zero: every integer up to 2^24 is a float, so the rounded sum never
//   passes the integer the exact one truncates to. Deltas of 2^24 and more
//   in magnitude stop the lanes.
// - the other ranges as in SecondBody, tested on the used lanes only.
template <bool kToUs, bool kPacked>
ORYN_TARGET_AVX512 __attribute__((always_inline)) inline long SecondBody16(int32_t *D, uint16_t *pusOut,
                                                                           const int32_t *piWrap, const int32_t *piBase,
                                                                           const int32_t *piWig, const int32_t *T,
                                                                           long b, long e, float ub, float fRatio)
{
    const __m512i vZero = _mm512_setzero_si512();
    __m512i v30000 = _mm512_set1_epi32(30000);
    __m512i vLow15 = _mm512_set1_epi32(0x7FFF);
    __m512i vStart = _mm512_set1_epi32(WIG_LUT_START_MM);
    __m512i vMax = _mm512_set1_epi32(65535);
    __m512i vAbs = _mm512_set1_epi32(0x7FFFFFFF);
    __m512i vSign = _mm512_set1_epi32(static_cast<int>(0x80000000u));
    // Added to a value, bit 31 set when it lies outside [-2^30, 2^30), a
    // wrap count from 2^15, a magnitude's bits from those of 2^24.
    __m512i vRange30 = _mm512_set1_epi32(0x40000000);
    __m512i vRangeN = _mm512_set1_epi32(0x7FFF8000);
    // The 2^24 threshold (0x4B800000 as a float) replaces SecondBody's 2^30 limit for the delta,
    // because the rounding method below is exact only below 2^24.
    __m512i vRangeF = _mm512_set1_epi32(static_cast<int>(0x80000000u - 0x4B800000u));
    const __m512 vUb = _mm512_set1_ps(ub);
    const __m512 vRatio = _mm512_set1_ps(fRatio);
    __m512 vHalf = _mm512_set1_ps(0.5f);
    __m512 vFirst = _mm512_set1_ps(static_cast<float>(WIG_LUT_START_MM));
    __m512 vLast = _mm512_set1_ps(static_cast<float>(WIG_LUT_START_MM + WIG_LUT_LEN - 1));
    __m512i v63 = _mm512_set1_epi32(63);
    __m512i v32 = _mm512_set1_epi32(32);
    // Held in registers through the loop (GCC would otherwise broadcast
    // some of them again in every step).
    __asm__("" : "+v"(vStart), "+v"(vMax), "+v"(vAbs), "+v"(vSign), "+v"(vRange30), "+v"(vRangeN), "+v"(vRangeF));
    __asm__("" : "+v"(vHalf), "+v"(vFirst), "+v"(vLast), "+v"(v63), "+v"(v32), "+v"(v30000), "+v"(vLow15));
    constexpr long N = 16;
    long i = b;
    for (; i + N <= e; i += N) {
        const __m512i n = _mm512_loadu_si512(static_cast<const void *>(piWrap + i));
        // A signed compare against 0, so zero, negative and INT32_MIN counts are all unused.
        const __mmask16 mUse = _mm512_cmpgt_epi32_mask(n, vZero);
        const __m512i d = _mm512_loadu_si512(static_cast<const void *>(D + i));
        if (mUse == 0) {
            if (kToUs)
                _mm256_storeu_si256(reinterpret_cast<__m256i *>(pusOut + i), _mm512_maskz_cvtepi32_epi16(kAll, d));
            continue;
        }
        __m512i wig = _mm512_loadu_si512(static_cast<const void *>(piWig + i));
        __m512i base;
        if (kPacked) {
            base = _mm512_and_si512(wig, vLow15);
            wig = _mm512_maskz_srai_epi32(kAll, wig, 15);
        } else {
            base = _mm512_loadu_si512(static_cast<const void *>(piBase + i));
        }
        const __m512i sum = _mm512_add_epi32(base, _mm512_mullo_epi32(n, v30000));
        __m512 fMM = _mm512_add_ps(_mm512_mul_ps(vUb, _mm512_maskz_cvtepi32_ps(kAll, sum)), vHalf);
        // Clamping in float before the truncation replaces SecondBody's integer clamps. For
        // example, 1e12 becomes the last table distance.
        fMM = _mm512_maskz_min_ps(kAll, _mm512_maskz_max_ps(kAll, fMM, vFirst), vLast);
        const __m512i k = _mm512_sub_epi32(_mm512_maskz_cvttps_epi32(kAll, fMM), vStart);
        const __m512i t = TableRead16(T, k, mUse, v63, v32);
        const __m512 fDelta = _mm512_mul_ps(vRatio, _mm512_maskz_cvtepi32_ps(kAll, _mm512_sub_epi32(wig, t)));
        // Immediate 0xFE is the three-way OR.
        __m512i big = _mm512_ternarylogic_epi32(_mm512_add_epi32(d, vRange30), _mm512_add_epi32(t, vRange30),
                                                _mm512_add_epi32(n, vRangeN), 0xFE);
        const __m512i fBig = _mm512_add_epi32(_mm512_and_si512(_mm512_castps_si512(fDelta), vAbs), vRangeF);
        if (kPacked) {
            big = _mm512_or_si512(big, fBig);
        } else {
            big = _mm512_ternarylogic_epi32(big, fBig, _mm512_add_epi32(base, vRange30), 0xFE);
            big = _mm512_or_si512(big, _mm512_add_epi32(wig, vRange30));
        }
        // Only used lanes are tested, so unused lanes with wild values never stop the step.
        if (__builtin_expect(_mm512_mask_test_epi32_mask(mUse, big, vSign) != 0, 0)) break;
        const __m512i delta = _mm512_maskz_cvttps_epi32(
            kAll, _mm512_maskz_add_round_ps(kAll, fDelta, vHalf, _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC));
        // Clamped to 0..65535, as in SecondValue.
        const __m512i r =
            _mm512_maskz_min_epi32(kAll, _mm512_maskz_max_epi32(kAll, _mm512_add_epi32(d, delta), vZero), vMax);
        if (kToUs) {
            _mm256_storeu_si256(reinterpret_cast<__m256i *>(pusOut + i),
                                _mm512_maskz_cvtepi32_epi16(kAll, _mm512_mask_blend_epi32(mUse, d, r)));
        } else {
            // The masked store leaves unused lanes of D as they were, so no blend is needed in the
            // in-place form.
            _mm512_mask_storeu_epi32(static_cast<void *>(D + i), mUse, r);
        }
    }
    return i - b;
}
#endif

// One entry per form (kToUs, kPacked as in SecondBody) and instruction set.
using SecondFn = long (*)(int32_t *, uint16_t *, const int32_t *, const int32_t *, const int32_t *, const int32_t *,
                          long, long, float, float);
template <bool kToUs, bool kPacked>
long SecondBaseline(int32_t *D, uint16_t *o, const int32_t *w, const int32_t *b, const int32_t *g, const int32_t *T,
                    long i0, long i1, float ub, float r)
{
    // The baseline form runs on any target with the kernel's default lane count.
    return SecondBody<OrynKernel::kBaselineLanes, kToUs, kPacked>(D, o, w, b, g, T, i0, i1, ub, r);
}
#if ORYN_KERNEL_X86
template <bool kToUs, bool kPacked>
ORYN_TARGET_AVX2 long SecondAvx2(int32_t *D, uint16_t *o, const int32_t *w, const int32_t *b, const int32_t *g,
                                 const int32_t *T, long i0, long i1, float ub, float r)
{
    // L = 4 gives 8 lanes of 32 bits, one 256-bit register.
    return SecondBody<4, kToUs, kPacked>(D, o, w, b, g, T, i0, i1, ub, r);
}
template <bool kToUs, bool kPacked>
ORYN_TARGET_AVX512 long SecondAvx512(int32_t *D, uint16_t *o, const int32_t *w, const int32_t *b, const int32_t *g,
                                     const int32_t *T, long i0, long i1, float ub, float r)
{
    // The AVX-512 form uses the mask-register body rather than the generic SecondBody.
    return SecondBody16<kToUs, kPacked>(D, o, w, b, g, T, i0, i1, ub, r);
}
#endif
template <bool kToUs, bool kPacked>
OrynKernel::IsaTable<SecondFn> SecondTable()
{
    // Each table holds the baseline, AVX2 and AVX-512 forms of one (kToUs, kPacked) pair. On
    // targets other than x86, only the baseline is given.
    return OrynKernel::makeIsaTable<SecondFn>(SecondBaseline<kToUs, kPacked>,
                                              ORYN_X86_ONLY((SecondAvx2<kToUs, kPacked>)),
                                              ORYN_X86_ONLY((SecondAvx512<kToUs, kPacked>)));
}
}  // namespace

namespace {
// Row bands of the pass; pusOut null: in place on D; piBase null: piWig
// packed.
void SecondBands(int32_t *D, uint16_t *pusOut, const int32_t *piWrap, const int32_t *piBase, const int32_t *piWig,
                 const int32_t *T, long nPixels, float ub, float uo)
{
    // A function-local static, so the four tables are built once, on the first call. Their order
    // matches the index below: bit 1 is the 16-bit output form and bit 0 the packed form.
    static const OrynKernel::IsaTable<SecondFn> tabs[4] = {SecondTable<false, false>(), SecondTable<false, true>(),
                                                           SecondTable<true, false>(), SecondTable<true, true>()};
    // For example, 16-bit output with packed error gives index 3, SecondTable<true, true>.
    const SecondFn pf = tabs[(pusOut != nullptr ? 2 : 0) + (piBase == nullptr ? 1 : 0)].pick();
    const float fRatio = ub / uo;
    // Bands are CORR_MAX_IMG_WIDTH pixels long whatever the real width, so rows may straddle
    // bands. This is harmless because each pixel is independent.
    const long iBand = CORR_MAX_IMG_WIDTH;
    OrynKernel::forRowBands(static_cast<size_t>((nPixels + iBand - 1) / iBand), [&](size_t b0, size_t b1) {
        const long b = static_cast<long>(b0) * iBand;
        const long e = std::min(static_cast<long>(b1) * iBand, nPixels);
        for (long i = b; i < e;) {
            // The vector body returns the pixels it finished. Scalar code then takes at most 16
            // pixels before the vector body resumes, so a single stopped step does not push the
            // rest of the band onto the slow path.
            i += pf(D, pusOut, piWrap, piBase, piWig, T, i, e, ub, fRatio);
            // The step the lanes stopped at (at most 16 pixels) or the tail.
            for (const long iStop = std::min(i + 16, e); i < iStop; ++i) {
                if (pusOut != nullptr) {
                    SecondPixelUs(pusOut, D, piWrap, piBase, piWig, T, i, ub, fRatio);
                } else {
                    SecondPixel(D, piWrap, piBase, piWig, T, i, ub, fRatio);
                }
            }
        }
    });
}
}  // namespace

void WIG_SecondCorrect(int32_t *D, const int32_t *piWrap, const int32_t *piBase, const int32_t *piWig, const int32_t *T,
                       long nPixels, float ub, float uo)
{
    // The in-place form does nothing on unusable units, leaving the fused depth as it is.
    if (!(std::fabs(uo) > 1e-6f) || !(std::fabs(ub) > 1e-6f) || nPixels <= 0) return;
    SecondBands(D, nullptr, piWrap, piBase, piWig, T, nPixels, ub, uo);
}

void WIG_SecondCorrectToUS(uint16_t *pusOut, const int32_t *D, const int32_t *piWrap, const int32_t *piBase,
                           const int32_t *piWig, const int32_t *T, long nPixels, float ub, float uo)
{
    // piBase must be given here; the packed layout has its own entry point.
    if (pusOut == nullptr || D == nullptr || piBase == nullptr || nPixels <= 0) return;
    if (!(std::fabs(uo) > 1e-6f) || !(std::fabs(ub) > 1e-6f)) {
        // With unusable units the output is still produced, by plain conversion without
        // correction.
        CRR_ConvertFusionDepth_INT2US(pusOut, D, nPixels);
        return;
    }
    // The lanes only read D in this form.
    SecondBands(const_cast<int32_t *>(D), pusOut, piWrap, piBase, piWig, T, nPixels, ub, uo);
}

void WIG_SecondCorrectPackedToUS(uint16_t *pusOut, const int32_t *D, const int32_t *piWrap, const int32_t *piPacked,
                                 const int32_t *T, long nPixels, float ub, float uo)
{
    if (pusOut == nullptr || D == nullptr || piPacked == nullptr || nPixels <= 0) return;
    if (!(std::fabs(uo) > 1e-6f) || !(std::fabs(ub) > 1e-6f)) {
        CRR_ConvertFusionDepth_INT2US(pusOut, D, nPixels);
        return;
    }
    // A null piBase is what selects the packed form inside SecondBands.
    SecondBands(const_cast<int32_t *>(D), pusOut, piWrap, nullptr, piPacked, T, nPixels, ub, uo);
}

BBOOL CRR_RunSecondWiggling(GLB_BUFFERS *pst, int32_t *piDepthFusion, int iFusionBaseFreqIdx,
                            BBOOL bIsMultiDepthFusionSucc, uint16_t *pusOut, long nOut)
{
    if (pst == nullptr || pst->pstGlbFixVars == nullptr || piDepthFusion == nullptr) return 0;
    auto *b = static_cast<WIG_GLB_BUFFERS *>(pst->pGlbBuffer_WIG);
    const WIG_GLBVAR *v = VarsOf<WIG_GLBVAR>(b);
    const auto *m = static_cast<const MFF_GLB_BUFFERS *>(pst->pGlbBuffer_MFF);
    // The pass needs wiggling enabled, a valid base frequency, a successful fusion and the
    // expand-times image of wrap counts. Otherwise it returns 0 without writing the depth or the
    // output, so the caller must still convert.
    if (v == nullptr || v->bEnableCorrect != 1 || iFusionBaseFreqIdx < 0 || iFusionBaseFreqIdx > 3 ||
        bIsMultiDepthFusionSucc != 1 || m == nullptr || m->piBaseFreqExpandTimesImg == nullptr) {
        return 0;
    }
    const GLB_FIXVAR *x = pst->pstGlbFixVars;
    const int ib = iFusionBaseFreqIdx;
    // The table and error image come from the base frequency's calibration slot, while the load
    // flag below is read by frequency index.
    const int cb = CaliSlot(x->ucEBD2CaliFreqID[ib]);
    // The pass left depth and error packed when it ran with its joined
    // table.
    const bool bPacked = b->bBaseCapturePacked == 1;
    if (v->bCaliParaLoadSucc[ib] != 1 || b->piBaseFreqDepthLSBBeforeWigCorr == nullptr ||
        b->piWigCorrErrImageLSB[cb] == nullptr || b->piLUTErrLSB[cb] == nullptr) {
        return 0;
    }
    const float ub = x->fThisUnitOfDepthMM[ib];
    const float uo = x->fUnitOfOutDepth;
    if (!(std::fabs(ub) > 1e-6f) || !(std::fabs(uo) > 1e-6f)) return 0;
    // Bounded by uiImgLen, the length of the capture and error images.
    const long n = std::min(static_cast<long>(x->usOutWidth) * x->usOutHeight, static_cast<long>(b->uiImgLen));
    // The in-place packed form goes straight to SecondBands, which already checked the units
    // above.
    if (pusOut == nullptr && bPacked) {
        SecondBands(piDepthFusion, nullptr, m->piBaseFreqExpandTimesImg, nullptr, b->piWigCorrErrImageLSB[cb],
                    b->piLUTErrLSB[cb], n, ub, uo);
        return 1;
    }
    if (pusOut == nullptr) {
        WIG_SecondCorrect(piDepthFusion, m->piBaseFreqExpandTimesImg, b->piBaseFreqDepthLSBBeforeWigCorr,
                          b->piWigCorrErrImageLSB[cb], b->piLUTErrLSB[cb], n, ub, uo);
        return 1;
    }
    // Only pixels covered by both the images and the output are corrected. With n = 76800 and nOut
    // = 80000, the last 3200 pixels are converted unchanged.
    const long nPass = std::min(n, nOut);
    if (bPacked) {
        WIG_SecondCorrectPackedToUS(pusOut, piDepthFusion, m->piBaseFreqExpandTimesImg, b->piWigCorrErrImageLSB[cb],
                                    b->piLUTErrLSB[cb], nPass, ub, uo);
    } else {
        WIG_SecondCorrectToUS(pusOut, piDepthFusion, m->piBaseFreqExpandTimesImg, b->piBaseFreqDepthLSBBeforeWigCorr,
                              b->piWigCorrErrImageLSB[cb], b->piLUTErrLSB[cb], nPass, ub, uo);
    }
    if (nOut > nPass) CRR_ConvertFusionDepth_INT2US(pusOut + nPass, piDepthFusion + nPass, nOut - nPass);
    return 1;
}

}  // namespace NAMESPACE_CORR
