// Phase-difference processing: differences of the phase sub-frames, the
// column-edge flags, and the smoothing stage switch.
#include "Calculate/pdp_phasediff.h"

#include <algorithm>
#include <cstring>

#include "Correct/cali_modules.h"
#include "kernel/dispatch.h"
#include "kernel/parallel.h"
#include "kernel/simd.h"

namespace NAMESPACE_CORR {

namespace {
inline uint16_t LoadU16(const uint16_t *p, long i)
{
    uint16_t v;
    std::memcpy(&v, reinterpret_cast<const uint8_t *>(p) + 2 * i, sizeof(v));  // sub-frames may be unaligned
    return v;
}
// Clamps to the int16_t range, since the difference of two uint16_t values spans -65535..65535.
// For example, 0 - 40000 = -40000 becomes -32768, and 50000 - 100 = 49900 becomes 32767.
inline int16_t Sat16(int v) { return static_cast<int16_t>(std::clamp(v, -32768, 32767)); }
// Maps a record to its variables, or to null when the record is null, so the setters that use it
// do nothing on a null record.
PDP_GLBVAR *Vars(void *pRecord)
{
    return pRecord == nullptr ? nullptr : static_cast<PDP_GLB_BUFFERS *>(pRecord)->pstGlbVars;
}
}  // namespace

// The same byte counter is passed to each of the three allocations and then stored as the
// fixed-buffer size. If any allocation fails, the release path frees whatever was obtained and the
// caller gets null.
PDP_GLB_BUFFERS *PDP_AllocateFixGlbBuffers()
{
    uint32_t uiBytes = 0;
    PDP_GLB_BUFFERS *pst = GLB_CallocArray<PDP_GLB_BUFFERS>(1, &uiBytes);
    if (pst == nullptr) return nullptr;
    pst->pstGlbVars = GLB_CallocArray<PDP_GLBVAR>(1, &uiBytes);
    pst->piPhaseEdgeFlag = GLB_CallocArray<int16_t>(CORR_MAX_IMG_WIDTH, &uiBytes);
    pst->uiFixBufferBytes = uiBytes;
    if (pst->pstGlbVars == nullptr || pst->piPhaseEdgeFlag == nullptr) {
        void *p = pst;
        PDP_ReleaseGlbBuffers(&p);
        return nullptr;
    }
    return pst;
}

// Zeroing also clears bHasPhaseEdgeCreated and the coordinate map. The first frame's PDP_InitOnce
// will therefore try to build the edge flags.
void PDP_InitGlbVars(PDP_GLB_BUFFERS *pst)
{
    if (pst == nullptr || pst->pstGlbVars == nullptr) return;
    std::memset(pst->pstGlbVars, 0, sizeof(*pst->pstGlbVars));
    pst->pstGlbVars->bEnableInitOnce = 1;
    pst->pstGlbVars->bEnablePhaseProcess = 0;  // follows the dynamic switch (off by default)
}

// Frees the fixed arrays, then the dynamic buffers, then the record itself. It nulls the caller's
// pointer, so a second call returns early.
void PDP_ReleaseGlbBuffers(void **pp)
{
    if (pp == nullptr || *pp == nullptr) return;
    auto *pst = static_cast<PDP_GLB_BUFFERS *>(*pp);
    GLB_FreeArray(&pst->pstGlbVars, 1, nullptr);
    GLB_FreeArray(&pst->piPhaseEdgeFlag, CORR_MAX_IMG_WIDTH, nullptr);
    PDP_ReleaseDynBuffers(pst);
    GLB_FreeArray(&pst, 1, nullptr);
    *pp = nullptr;
}

void PDP_SetEnablePhaseProcess(void *pRecord, BBOOL bEnable)
{
    PDP_GLBVAR *pstVars = Vars(pRecord);
    // Any value other than 1 switches the smoothing off.
    if (pstVars != nullptr) pstVars->bEnablePhaseProcess = bEnable == 1 ? 1 : 0;
}

// Each input column gets a flag from its own 40-column calibration group and those of its two
// neighbours. 0 means all three groups match, 1 means only the right neighbour differs, 2 means
// only the left differs, and 3 means both differ. With an identity map and k = 1, column 39 gets 1
// and column 40 gets 2.
BBOOL PDP_CreatePhaseEdgeFlag(PDP_GLB_BUFFERS *pst, CORR_PIXEL_PHASE_MODE ePhaseMode,
                              CORR_PIXEL_BINNING_MODE eCaliBinning, int iInWidth)
{
    (void)ePhaseMode;  // all phase modes use groups of 40 calibration columns
    if (pst == nullptr || pst->pstGlbVars == nullptr || pst->piPhaseEdgeFlag == nullptr) return 0;
    const COOR_MAP *pstMap = pst->pstGlbVars->pstCoorMap;
    // Every failing check returns before the memset, so a failed rebuild leaves the previous flags
    // and bHasPhaseEdgeCreated as they were.
    if (pstMap == nullptr || iInWidth < 1 || iInWidth > CORR_MAX_IMG_WIDTH) return 0;
    // Under 2x2 calibration binning the mapped column is doubled before the division: a map value
    // of 25 gives 50 / 40 = group 1.
    const int k = eCaliBinning == CORR_PIXEL_BINNING_2x2 ? 2 : 1;
    // The map covers the output columns; input columns beyond it (digital
    // binning) take the last mapped column.
    const int iMapLen = pstMap->iRoiXMapUnitLen;
    if (iMapLen < 1) return 0;
    auto group = [&](int x) { return pstMap->iRoiXMapLUT[std::min(x, iMapLen - 1)] * k / 40; };
    int16_t *ps = pst->piPhaseEdgeFlag;
    std::memset(ps, 0, sizeof(int16_t) * CORR_MAX_IMG_WIDTH);
    // Columns 0 and W - 1 have only one neighbour and keep the 0 written by the memset.
    for (int x = 1; x + 1 < iInWidth; ++x) {
        const int gl = group(x - 1);
        const int g = group(x);
        const int gr = group(x + 1);
        if (gl == g && g == gr) {
            ps[x] = 0;
        } else if (g == gl) {
            ps[x] = 1;
        } else if (g == gr) {
            ps[x] = 2;
        } else {
            ps[x] = 3;
        }
    }
    pst->pstGlbVars->bHasPhaseEdgeCreated = 1;
    return 1;
}

// Stores the map and modes, then rebuilds the flags at once. Without this rebuild, flags made from
// an earlier map would stay in use.
void PDP_SetCoorMap(void *pRecord, COOR_MAP *pstMap, CORR_PIXEL_PHASE_MODE ePhaseMode,
                    CORR_PIXEL_BINNING_MODE eCaliBinning, uint16_t usInWidth)
{
    PDP_GLBVAR *pstVars = Vars(pRecord);
    if (pstVars == nullptr) return;
    pstVars->pstCoorMap = pstMap;
    pstVars->ePhaseMode = ePhaseMode;
    pstVars->eCaliBinningMode = eCaliBinning;
    pstVars->usInWidth = usInWidth;
    PDP_CreatePhaseEdgeFlag(static_cast<PDP_GLB_BUFFERS *>(pRecord), ePhaseMode, eCaliBinning, usInWidth);
}

// Reads pThisGlbBuffer and its variables without checks; PDP_PhaseDiffProcess checks them before
// calling. The step stays armed, and is retried each frame, until edge flags exist.
void PDP_InitOnce(PDP_INOUTPARAS *pstPara, unsigned int *puiSucc, unsigned int *puiAbn)
{
    (void)puiSucc;
    auto *pst = static_cast<PDP_GLB_BUFFERS *>(pstPara->pThisGlbBuffer);
    PDP_GLBVAR *pstVars = pst->pstGlbVars;
    if (pstVars->bEnableInitOnce != 1) return;
    if (pstVars->bHasPhaseEdgeCreated == 1 ||
        PDP_CreatePhaseEdgeFlag(pst, pstPara->ePixelPhaseMode, pstPara->eCaliBinningMode, pstPara->usWidth) == 1) {
        pstVars->bEnableInitOnce = 0;
    } else {
        // Without a coordinate map (no calibration) the flags cannot be built
        // yet: noted, retried next frame, not a failure of the frame.
        *puiAbn |= PDP_ABNORMALS_INVALID_PHASE_EDGE_FLAG;
    }
}

// Difference 31 is P0 - P2 and difference 42 is P3 - P1, each saturated to int16_t.
void PDP_CalcPhaseDiff4_Ref(const uint16_t *pusP0, const uint16_t *pusP1, const uint16_t *pusP2, const uint16_t *pusP3,
                            int16_t *psDiff31, int16_t *psDiff42, long n)
{
    for (long i = 0; i < n; ++i) {
        psDiff31[i] = Sat16(static_cast<int>(LoadU16(pusP0, i)) - static_cast<int>(LoadU16(pusP2, i)));
        psDiff42[i] = Sat16(static_cast<int>(LoadU16(pusP3, i)) - static_cast<int>(LoadU16(pusP1, i)));
    }
}

namespace {
// Lane body of the four-phase differences; returns the pixels done.
template <size_t L>
__attribute__((always_inline)) inline long Diff4Body(const uint16_t *p0, const uint16_t *p1, const uint16_t *p2,
                                                     const uint16_t *p3, int16_t *d31, int16_t *d42, long b, long e)
{
    typedef OrynKernel::Vec<uint16_t, L> U16;
    typedef OrynKernel::Vec<int32_t, L> I;
    typedef OrynKernel::Vec<int16_t, L> S16;
    const I lo = I{} - 32768;
    const I hi = I{} + 32767;
    long i = b;
    for (; i + static_cast<long>(L) <= e; i += static_cast<long>(L)) {
        U16 a0, a1, a2, a3;
        OrynKernel::loadLanes(a0, p0 + i);
        OrynKernel::loadLanes(a1, p1 + i);
        OrynKernel::loadLanes(a2, p2 + i);
        OrynKernel::loadLanes(a3, p3 + i);
        // The values are widened to int32_t before subtracting so the difference cannot wrap. They
        // are clamped to int16_t and then narrowed, matching Sat16.
        I x = __builtin_convertvector(a0, I) - __builtin_convertvector(a2, I);
        I y = __builtin_convertvector(a3, I) - __builtin_convertvector(a1, I);
        x = ORYN_SELECT(I, x < lo, lo, x);
        x = ORYN_SELECT(I, x > hi, hi, x);
        y = ORYN_SELECT(I, y < lo, lo, y);
        y = ORYN_SELECT(I, y > hi, hi, y);
        const S16 sx = __builtin_convertvector(x, S16);
        const S16 sy = __builtin_convertvector(y, S16);
        OrynKernel::storeLanes(d31 + i, sx);
        OrynKernel::storeLanes(d42 + i, sy);
    }
    return i - b;
}
using Diff4Fn = long (*)(const uint16_t *, const uint16_t *, const uint16_t *, const uint16_t *, int16_t *, int16_t *,
                         long, long);
long Diff4Baseline(const uint16_t *p0, const uint16_t *p1, const uint16_t *p2, const uint16_t *p3, int16_t *d31,
                   int16_t *d42, long b, long e)
{
    return Diff4Body<OrynKernel::kBaselineLanes * 4>(p0, p1, p2, p3, d31, d42, b, e);
}
#if ORYN_KERNEL_X86
ORYN_TARGET_AVX2 long Diff4Avx2(const uint16_t *p0, const uint16_t *p1, const uint16_t *p2, const uint16_t *p3,
                                int16_t *d31, int16_t *d42, long b, long e)
{
    return Diff4Body<8>(p0, p1, p2, p3, d31, d42, b, e);
}
ORYN_TARGET_AVX512 long Diff4Avx512(const uint16_t *p0, const uint16_t *p1, const uint16_t *p2, const uint16_t *p3,
                                    int16_t *d31, int16_t *d42, long b, long e)
{
    return Diff4Body<16>(p0, p1, p2, p3, d31, d42, b, e);
}
#endif
// Holds one entry per instruction-set variant; the AVX2 and AVX-512 entries exist only in x86
// builds.
OrynKernel::IsaTable<Diff4Fn> Diff4Table()
{
    return OrynKernel::makeIsaTable<Diff4Fn>(Diff4Baseline, ORYN_X86_ONLY(Diff4Avx2), ORYN_X86_ONLY(Diff4Avx512));
}
}  // namespace

void PDP_CalcPhaseDiff4(const uint16_t *pusP0, const uint16_t *pusP1, const uint16_t *pusP2, const uint16_t *pusP3,
                        int16_t *psDiff31, int16_t *psDiff42, long n, const PDP_PIXEL_HOOK *pstHook)
{
    // As a function-local static, the table is built once on the first call.
    static const OrynKernel::IsaTable<Diff4Fn> tab = Diff4Table();
    const Diff4Fn pf = tab.pick();
    const long iRowLen = CORR_MAX_IMG_WIDTH;
    // Splits the n pixels into rows of CORR_MAX_IMG_WIDTH pixels, whatever the image width. For a
    // row length R, n = 2R + 5 gives 3 rows, the last holding 5 pixels.
    const long iRows = (n + iRowLen - 1) / iRowLen;
    OrynKernel::forRowBands(static_cast<size_t>(iRows), [&](size_t y0, size_t y1) {
        // Row by row: the hook's writes are still in cache when read.
        for (long b = static_cast<long>(y0) * iRowLen; b < std::min(static_cast<long>(y1) * iRowLen, n); b += iRowLen) {
            const long e = std::min(b + iRowLen, n);
            // The hook (the motion-blur repair that rewrites P0 and P1 in place) runs on a row
            // before that row's phases are read. This ordering is why the hook and the differences
            // share one row loop.
            if (pstHook != nullptr) pstHook->pfRun(pstHook->pCtx, b, e);
            const long iDone = pf(pusP0, pusP1, pusP2, pusP3, psDiff31, psDiff42, b, e);
            // Finishes the pixels the vector body left over, using the same formula as
            // PDP_CalcPhaseDiff4_Ref.
            for (long i = b + iDone; i < e; ++i) {
                psDiff31[i] = Sat16(static_cast<int>(LoadU16(pusP0, i)) - static_cast<int>(LoadU16(pusP2, i)));
                psDiff42[i] = Sat16(static_cast<int>(LoadU16(pusP3, i)) - static_cast<int>(LoadU16(pusP1, i)));
            }
        }
    });
}

// Each check sets one failure bit and returns before PDP_CalcPhaseDiff4 is called. In that case
// the hook has not run, and HookRest in PDP_PhaseDiffProcess covers it.
void PDP_CalcPhaseDiffImg_4Phase(PDP_INOUTPARAS *p, unsigned int *puiSucc, unsigned char ucLog)
{
    (void)ucLog;
    for (int j = 0; j < 4; ++j) {
        if (p->pusPhases[j] == nullptr) {
            *puiSucc |= PDP_FAIL_INVALID_IN_PHASE_IMG;
            return;
        }
    }
    if (p->usWidth == 0 || p->usHeight == 0) {
        *puiSucc |= PDP_FAIL_INVALID_INSIZE;
        return;
    }
    if (p->psPhaseDiff[0] == nullptr || p->psPhaseDiff[1] == nullptr) {
        *puiSucc |= PDP_FAIL_INVALID_PHASE_DIFF_BUFFER;
        return;
    }
    const long n = static_cast<long>(p->usWidth) * p->usHeight;
    PDP_CalcPhaseDiff4(p->pusPhases[0], p->pusPhases[1], p->pusPhases[2], p->pusPhases[3], p->psPhaseDiff[0],
                       p->psPhaseDiff[1], n, p->pstPreHook);
}

// Fails unless the reference image has been created and holds at least n pixels.
void PDP_CalcPhaseDiffImg_2Phase(PDP_INOUTPARAS *p, unsigned int *puiSucc, unsigned char ucLog)
{
    (void)ucLog;
    // Two-phase data is referred to the phase-FPPN module's reference phase
    // image: difference 31 = P0 - R, difference 42 = R - P1.
    const auto *pstRef = static_cast<const PHASE_FPPN_GLB_BUFFERS *>(p->pGlbBuffer_PhaseFPPN);
    const long n = static_cast<long>(p->usWidth) * p->usHeight;
    const uint16_t *pusRef = pstRef != nullptr ? pstRef->usPhaseFPPN : nullptr;
    const auto *pstRefVars =
        pstRef != nullptr ? static_cast<const PHASE_FPPN_GLBVAR *>(pstRef->stHead.pstGlbVars) : nullptr;
    if (p->pusPhases[0] == nullptr || p->pusPhases[1] == nullptr || pusRef == nullptr || pstRefVars == nullptr ||
        pstRefVars->bHasPhaseFPPNCreated != 1 || static_cast<long>(pstRef->uiImgLen) < n) {
        *puiSucc |= PDP_FAIL_INVALID_IN_PHASE_IMG;
        return;
    }
    if (n == 0) {
        *puiSucc |= PDP_FAIL_INVALID_INSIZE;
        return;
    }
    if (p->psPhaseDiff[0] == nullptr || p->psPhaseDiff[1] == nullptr) {
        *puiSucc |= PDP_FAIL_INVALID_PHASE_DIFF_BUFFER;
        return;
    }
    // A plain scalar loop: the phases are read through LoadU16, and the reference is read
    // directly.
    for (long i = 0; i < n; ++i) {
        const int r = pusRef[i];
        p->psPhaseDiff[0][i] = Sat16(static_cast<int>(LoadU16(p->pusPhases[0], i)) - r);
        p->psPhaseDiff[1][i] = Sat16(r - static_cast<int>(LoadU16(p->pusPhases[1], i)));
    }
}

namespace {
// Runs the pre-read hook over the pixels it has not seen yet when the stage
// ends (a failing or skipped stage still leaves every pixel worked on).
struct HookRest {
    const PDP_PIXEL_HOOK *pstHook;
    long lDone;
    long lLen;
    ~HookRest()
    {
        if (pstHook != nullptr && lDone < lLen) pstHook->pfRun(pstHook->pCtx, lDone, lLen);
    }
};
}  // namespace

unsigned int PDP_PhaseDiffProcess(PDP_INOUTPARAS *p, unsigned char ucLog)
{
    // Built before the first early return, so a missing record still leaves the hook run over all
    // W x H pixels.
    HookRest stRest{p->pstPreHook, 0, static_cast<long>(p->usWidth) * p->usHeight};
    unsigned int uiWord = PDP_SUCCESS;
    auto *pst = static_cast<PDP_GLB_BUFFERS *>(p->pThisGlbBuffer);
    if (pst == nullptr || pst->pstGlbVars == nullptr) return PDP_FAIL_INVALID_GLB_VARS_POINTER;
    unsigned int uiAbn = 0;
    unsigned int uiInit = 0;
    PDP_InitOnce(p, &uiInit, &uiAbn);
    if (uiInit != 0) return uiInit | PDP_FAIL_INVALID_INIT_ONCE;
    // Smoothing needs both the switch to be on and the edge flags to be built. Until PDP_InitOnce
    // succeeds, frames go unsmoothed.
    const bool bSmooth = pst->pstGlbVars->bEnablePhaseProcess == 1 && pst->pstGlbVars->bHasPhaseEdgeCreated == 1;
    // This path is taken only when PDP_CanSmoothInRowPass accepts the slot; otherwise the two
    // separate passes below run and report whatever is missing.
    if (bSmooth && p->ucDepthPhaseNum == 4 && PDP_CanSmoothInRowPass(p)) {
        // Differences and smoothing in one row pass (the same results as
        // the two passes below).
        PDP_CalcPhaseDiff4Smoothed(p->pusPhases[0], p->pusPhases[1], p->pusPhases[2], p->pusPhases[3],
                                   p->psPhaseDiff[0], p->psPhaseDiff[1], pst->psBandRows, pst->piBandRings,
                                   PDP_MAX_BANDS, pst->piPhaseEdgeFlag, p->usWidth, p->usHeight, p->pstPreHook);
        // Marks the hook as having covered every pixel, so the destructor does not run it a second
        // time.
        stRest.lDone = stRest.lLen;
        PDP_NoteFilteredMonitor(p);
        return uiWord;
    }
    if (p->ucDepthPhaseNum == 4) {
        PDP_CalcPhaseDiffImg_4Phase(p, &uiWord, ucLog);
        // On failure, lDone stays 0 because the hook never ran, and the destructor covers all
        // pixels.
        if (uiWord == 0) stRest.lDone = stRest.lLen;
    } else {
        // The two-phase path has no row loop, so the hook runs over the whole image before the
        // differences are taken.
        if (p->pstPreHook != nullptr) {
            p->pstPreHook->pfRun(p->pstPreHook->pCtx, 0, stRest.lLen);
            stRest.lDone = stRest.lLen;
        }
        PDP_CalcPhaseDiffImg_2Phase(p, &uiWord, ucLog);
    }
    if (uiWord != 0) return uiWord | PDP_FAIL_INVALID_CALC_PHASE_DIFF;
    if (bSmooth) {
        // Half sizes of 1 and 1 give the 3 x 3 mean. A filter failure keeps its own bits and adds
        // PDP_FAIL_INVALID_PHASE_DIFF_FILTER.
        PDP_PhaseDiffImgMeanFilter(p, 1, 1, &uiWord, ucLog);
        if (uiWord != 0) uiWord |= PDP_FAIL_INVALID_PHASE_DIFF_FILTER;
    }
    return uiWord;
}

}  // namespace NAMESPACE_CORR
