// Multi-frequency fusion.
#include "DeepFusion/mff_fusion.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>

#include "kernel/dispatch.h"
#include "kernel/parallel.h"
#include "kernel/simd.h"
#include "Common/glb_freqs.h"

namespace NAMESPACE_CORR {

namespace {
// Fuses the per-frequency amplitude, flag and depth images of a multi-frequency time-of-flight
// frame into one set of images. The amplitude and flag pass folds frequencies pairwise: amplitudes
// are halved sums and flags are OR-ed. The depth pass unwraps each pixel by searching the wrap
// count of the lowest frequency whose prediction best fits the next frequency, chains that through
// the higher ones and scales the result to 16-bit depth units. Both passes have a scalar reference
// and SIMD lane bodies chosen per instruction set, run in row bands, with the reference finishing
// every tail. State lives in an MFF_GLB_BUFFERS block that must be allocated (fixed, then
// dynamic), initialised, and then fed one frame at a time; MFF_InitOnce_Depth rebuilds the
// normalisation table and the fusion range whenever the input frequencies change.
MFF_GLBVAR *Vars(const void *p) { return p == nullptr ? nullptr : static_cast<const MFF_GLB_BUFFERS *>(p)->pstGlbVars; }
// Scale of the normalisation table: entry i is i/30000, so 30000 reads as 1.0 and the top index
// 59999 reads just under 2.0.
constexpr float kOneOver30000 = 1.0f / 30000.0f;
// Table index of a per-frequency depth: values outside 0 ... 59999 are
// clamped so they can never read outside the table.
inline int NormIndex(int32_t d)
{
    return d < 0 ? 0 : (d > MFF_DEPTH_NORM_LUT_LEN - 1 ? MFF_DEPTH_NORM_LUT_LEN - 1 : d);
}

// Round half away from zero and floor of a float whose magnitude stays far
// below 2^31, without library calls; the same values as roundf / floorf.
inline float RoundF(float x)
{
    // The cast truncates toward zero. For 2.5: t = 2, d = 0.5, result 3. For -2.5: t = -2, d =
    // -0.5, result -3.
    const int t = static_cast<int>(x);
    const float d = x - static_cast<float>(t);  // exact
    return static_cast<float>(d >= 0.5f ? t + 1 : (d <= -0.5f ? t - 1 : t));
}
inline int FloorI(float x)
{
    // Truncation overshoots only for negative non-integers. For -1.5: t = -1 > -1.5, so the result
    // is -2. For 1.5 the result is 1.
    const int t = static_cast<int>(x);
    return static_cast<float>(t) > x ? t - 1 : t;
}
// Guards RoundF and FloorI: 1e9 stays below 2^31 (about 2.15e9), so their int casts cannot
// overflow. Larger values go to the library functions.
inline bool Small(float x) { return std::fabs(x) < 1.0e9f; }
}  // namespace

MFF_GLB_BUFFERS *MFF_AllocateFixGlbBuffers()
{
    uint32_t uiBytes = 0;
    // Every allocation reports into the same uiBytes, and the value is stored as uiFixBufferBytes.
    // If this first allocation fails, nothing else has been allocated yet.
    MFF_GLB_BUFFERS *pst = GLB_CallocArray<MFF_GLB_BUFFERS>(1, &uiBytes);
    if (pst == nullptr) return nullptr;
    pst->pstGlbVars = GLB_CallocArray<MFF_GLBVAR>(1, &uiBytes);
    pst->pfDepthNormLUT = GLB_CallocArray<float>(MFF_DEPTH_NORM_LUT_LEN, &uiBytes);
    pst->uiFixBufferBytes = uiBytes;
    // On a partial failure the whole block is released through MFF_ReleaseGlbBuffers, so the
    // caller never receives a half-built block.
    if (pst->pstGlbVars == nullptr || pst->pfDepthNormLUT == nullptr) {
        void *p = pst;
        MFF_ReleaseGlbBuffers(&p);
        return nullptr;
    }
    return pst;
}

BBOOL MFF_AllocateDynGlbBuffers(MFF_GLB_BUFFERS *pst, int iImgLen)
{
    if (pst == nullptr) return 0;
    // A non-positive length, or an image buffer that already exists, reports success without
    // reallocating. A later frame with more pixels than iImgLen is then refused by
    // MFF_FastMultiFreqsFusion_Depth.
    if (iImgLen <= 0 || pst->piBaseFreqExpandTimesImg != nullptr) return 1;
    pst->piBaseFreqExpandTimesImg = GLB_CallocArray<int32_t>(static_cast<size_t>(iImgLen), &pst->uiDynBufferBytes);
    if (pst->piBaseFreqExpandTimesImg == nullptr) return 0;
    pst->iImgLen = iImgLen;
    return 1;
}

void MFF_InitGlbVars(void *p)
{
    MFF_GLBVAR *v = Vars(p);
    if (v == nullptr) return;
    // Zeroing also clears bHasLutCreated and the stored previous-frame frequencies. Setting
    // bEnableInitOnce forces the next MFF_InitOnce_Depth call to build the table whatever the
    // frequencies are.
    std::memset(v, 0, sizeof(*v));
    v->bEnableInitOnce = 1;
    v->usPresetMaxDist = 4000;
    v->fFusionErrorExpandMinTsh = 0.3f;
}

void MFF_ReleaseGlbBuffers(void **pp)
{
    if (pp == nullptr || *pp == nullptr) return;
    // Takes the address of the caller's pointer so that it can be nulled after the members and
    // then the block are freed.
    auto *pst = static_cast<MFF_GLB_BUFFERS *>(*pp);
    GLB_FreeArray(&pst->pstGlbVars, 1, nullptr);
    GLB_FreeArray(&pst->pfDepthNormLUT, MFF_DEPTH_NORM_LUT_LEN, nullptr);
    GLB_FreeArray(&pst->piBaseFreqExpandTimesImg, 0, nullptr);
    GLB_FreeArray(&pst, 1, nullptr);
    *pp = nullptr;
}

void MFF_SetPresetMaxDist(void *p, uint16_t us)
{
    // Read again on every depth fusion call, so a new value takes effect on the next frame. Does
    // nothing when the block or its variables are null.
    if (MFF_GLBVAR *v = Vars(p)) v->usPresetMaxDist = us;
}

void MFF_SetFusionErrorExpandMinTsh(void *p, float f)
{
    // Compared against each pixel's best candidate error, so a smaller value marks more pixels
    // with the failure bit 0x20.
    if (MFF_GLBVAR *v = Vars(p)) v->fFusionErrorExpandMinTsh = f;
}

const int32_t *MFF_GetBaseFreqExpandTimesImg(const void *p)
{
    // Holds one unwrap count per pixel from the last successful depth fusion. A failed call after
    // the frequency checks leaves it all zeros.
    return p == nullptr ? nullptr : static_cast<const MFF_GLB_BUFFERS *>(p)->piBaseFreqExpandTimesImg;
}

void MFF_CalcDepthNormLUT(float *pf)
{
    // Example: pf[15000] = 0.5 and pf[30000] = 1.0. The table depends on nothing but its index.
    for (int i = 0; i < MFF_DEPTH_NORM_LUT_LEN; ++i) pf[i] = static_cast<float>(i) * kOneOver30000;
}

int MFF_CalcGcdOf2Int(int a, int b)
{
    const int lo = std::min(a, b);
    const int hi = std::max(a, b);
    // Fast path when the smaller value divides the larger, e.g. (4, 12) returns 4 at once.
    if (lo > 0 && hi % lo == 0) return lo;
    // Euclid's loop. For a = 12, b = 18: (18, 12), then (12, 6), then (6, 0), returning 6. A zero
    // b returns a unchanged.
    while (b > 0) {
        const int r = a % b;
        a = b;
        b = r;
    }
    return a;
}

float MFF_CalcDualFusionModFreqMHz(float fL, float fH, int iMaxFreqMHz)
{
    if (std::fabs(fL - fH) < 1e-6f) return fL;
    if (!(fL > 1e-6f) || !(fH > 1e-6f)) return 0.0f;
    // Each frequency is expressed as a whole divisor of the master frequency. The common fusion
    // frequency is the one whose divisor is their least common multiple.
    const float fDivL = std::round(static_cast<float>(iMaxFreqMHz) / fL);
    const float fDivH = std::round(static_cast<float>(iMaxFreqMHz) / fH);
    // A frequency near or above the master frequency has no whole divisor.
    if (!(fDivL >= 1.0f) || !(fDivH >= 1.0f) || fDivL > 1e6f || fDivH > 1e6f) return 0.0f;
    const int iDivL = static_cast<int>(fDivL);
    const int iDivH = static_cast<int>(fDivH);
    const int g = MFF_CalcGcdOf2Int(iDivL, iDivH);
    if (g < 1) return 0.0f;
    // Example with master 600 MHz, fL = 60 and fH = 100: the divisors are 10 and 6, g = 2, and the
    // result is 60 / (6/2) = 20 MHz.
    return fL / static_cast<float>(iDivH / g);
}

float MFF_CalcFusionDistMaxMM(const MFF_INPARAS *p)
{
    const int n = p->ucWorkFreqsNum;
    if (n < 2 || p->pfSortedModFreqsRealMHz == nullptr) return 0.0f;
    const float *s = p->pfSortedModFreqsRealMHz;
    // Folds the lowest two sorted frequencies, then each further one (at most four in all), into a
    // single common frequency. A 0 from any fold stays 0, because the next fold rejects a
    // non-positive fL.
    float f = MFF_CalcDualFusionModFreqMHz(s[0], s[1], p->iMaxFreqMHz);
    for (int k = 2; k < n && k < 4; ++k) f = MFF_CalcDualFusionModFreqMHz(f, s[k], p->iMaxFreqMHz);
    return GLB_CalcThisFreqMaxDistMM(f);
}

BBOOL MFF_IsInputFreqsChanged(const float *pfThis, const float *pfPre, int n)
{
    for (int i = 0; i < n && i < 4; ++i) {
        // Written as a negated <= so that a NaN in either array counts as a change.
        if (!(std::fabs(pfThis[i] - pfPre[i]) <= 1e-6f)) return 1;
    }
    return 0;
}

void MFF_InitOnce_Depth(MFF_INPARAS *p)
{
    auto *pst = static_cast<MFF_GLB_BUFFERS *>(p->pThisGlbBuffer);
    if (pst == nullptr || pst->pstGlbVars == nullptr || pst->pfDepthNormLUT == nullptr) return;
    MFF_GLBVAR *v = pst->pstGlbVars;
    // After the first build, the table is rebuilt only when one of the first min(n, 4) frequencies
    // differs from the previous frame's by more than 1e-6.
    if (v->bEnableInitOnce != 1) {
        if (MFF_IsInputFreqsChanged(p->fFreqsMHZ, v->freqsMHZ_PreFrm, p->ucWorkFreqsNum) == 0) return;
        v->bEnableInitOnce = 1;
    }
    MFF_CalcDepthNormLUT(pst->pfDepthNormLUT);
    v->bEnableInitOnce = 0;
    v->bHasLutCreated = 1;
    // Stores the frequencies for the next frame's comparison. The fusion range is recomputed from
    // the sorted frequencies.
    for (int i = 0; i < p->ucWorkFreqsNum && i < 4; ++i) v->freqsMHZ_PreFrm[i] = p->fFreqsMHZ[i];
    v->fFusionMaxDistMM = MFF_CalcFusionDistMaxMM(p);
}

void MFF_MultiFreqsFusion_AmpFlag(const MFF_INPARAS *p, MFF_OUTPARAS *o, int iWidth, int iHeight)
{
    if (p == nullptr || o == nullptr || o->pusAmp == nullptr || o->pucFlag == nullptr) {
        if (o != nullptr) {
            o->bIsAmpValid = 0;
            o->bIsFlagValid = 0;
        }
        return;
    }
    const long L = static_cast<long>(iWidth) * iHeight;
    const int n = p->ucWorkFreqsNum;
    // A negative pixel count returns without touching the validity flags.
    if (L < 0) return;
    // A single frequency is copied as it is, byte for byte (two bytes per amplitude). The validity
    // flags are left as they were.
    if (n == 1) {
        if (p->pusAmp[0] != nullptr) std::memcpy(o->pusAmp, p->pusAmp[0], static_cast<size_t>(L) * 2);
        if (p->pucFlag[0] != nullptr) std::memcpy(o->pucFlag, p->pucFlag[0], static_cast<size_t>(L));
        return;
    }
    // Zero frequencies, or more than four, return without setting the validity flags.
    if (n < 2 || n > 4) return;
    for (int k = 0; k < n; ++k) {
        if (p->pucFlag[k] == nullptr) {
            o->bIsFlagValid = 0;
            return;
        }
    }
    // Each further frequency combines into the output; the first combine
    // reads frequency 0 directly instead of a copy of it.
    const uint16_t *pusSrc = p->pusAmp[0] != nullptr ? p->pusAmp[0] : o->pusAmp;
    const FLAG_PIXEL *pucSrc = p->pucFlag[0];
    for (int k = 1; k < n; ++k) {
        // Each pass averages the running result with the next frequency. With three frequencies,
        // the third weighs 1/2 and the first two 1/4 each. A null pusAmp[k] copies the running
        // amplitude through unchanged, while the flags are still OR-ed.
        MFF_CombineAmpFlag(pusSrc, p->pusAmp[k], pucSrc, p->pucFlag[k], o->pusAmp, o->pucFlag, L);
        pusSrc = o->pusAmp;
        pucSrc = o->pucFlag;
    }
    o->bIsAmpValid = 1;
    o->bIsFlagValid = 1;
}

void MFF_CombineAmpFlag_Ref(const uint16_t *pusSrc, const uint16_t *pusAmp, const FLAG_PIXEL *pucSrc,
                            const FLAG_PIXEL *pucFlag, uint16_t *pusOut, FLAG_PIXEL *pucOut, long L)
{
    const long L8 = L / 8 * 8;
    if (pusAmp == nullptr) {
        // memmove because pusOut is the same buffer as pusSrc from the second combine on.
        if (pusOut != pusSrc) std::memmove(pusOut, pusSrc, static_cast<size_t>(L) * sizeof(uint16_t));
    } else {
        // Eight-lane blocks add with 16-bit saturation before halving; the
        // remainder halves the exact sum.
        for (long i = 0; i < L8; ++i) pusOut[i] = static_cast<uint16_t>(std::min(pusSrc[i] + pusAmp[i], 65535) >> 1);
        for (long i = L8; i < L; ++i) pusOut[i] = static_cast<uint16_t>((pusSrc[i] + pusAmp[i]) >> 1);
    }
    for (long i = 0; i < L; ++i)
        pucOut[i].ucFlagValue = static_cast<uint8_t>(pucSrc[i].ucFlagValue | pucFlag[i].ucFlagValue);
}

namespace {
// Lane body of the combine: 2L pixels per step over 32-bit sums.
template <size_t L>
__attribute__((always_inline)) inline long CombineBody(const uint16_t *pusSrc, const uint16_t *pusAmp,
                                                       const FLAG_PIXEL *pucSrc, const FLAG_PIXEL *pucFlag,
                                                       uint16_t *pusOut, FLAG_PIXEL *pucOut, long iEnd)
{
    // Each step covers N = 2L pixels. The amplitudes are widened to 32-bit lanes so that the sum
    // of two 16-bit values cannot wrap before it is clamped.
    constexpr size_t N = 2 * L;
    typedef OrynKernel::Vec<int32_t, N> I;
    typedef OrynKernel::Vec<uint16_t, N> U16;
    typedef OrynKernel::Vec<uint8_t, N> U8;
    const I iMax = I{} + 65535;
    long i = 0;
    for (; i + static_cast<long>(N) <= iEnd; i += static_cast<long>(N)) {
        U16 a;
        U16 b;
        OrynKernel::loadLanes(a, pusSrc + i);
        OrynKernel::loadLanes(b, pusAmp + i);
        I sum = __builtin_convertvector(a, I) + __builtin_convertvector(b, I);
        sum = ORYN_SELECT(I, sum > iMax, iMax, sum);
        OrynKernel::storeLanes(pusOut + i, __builtin_convertvector(sum >> 1, U16));
        U8 f;
        U8 g;
        OrynKernel::loadLanes(f, pucSrc + i);
        OrynKernel::loadLanes(g, pucFlag + i);
        OrynKernel::storeLanes(pucOut + i, f | g);
    }
    // Returns the number of pixels done, a multiple of N. The caller handles the rest.
    return i;
}
long CombineBaseline(const uint16_t *s, const uint16_t *a, const FLAG_PIXEL *fs, const FLAG_PIXEL *f, uint16_t *o,
                     FLAG_PIXEL *fo, long n)
{
    return CombineBody<OrynKernel::kBaselineLanes>(s, a, fs, f, o, fo, n);
}
#if ORYN_KERNEL_X86
ORYN_TARGET_AVX2 long CombineAvx2(const uint16_t *s, const uint16_t *a, const FLAG_PIXEL *fs, const FLAG_PIXEL *f,
                                  uint16_t *o, FLAG_PIXEL *fo, long n)
{
    // Eight pixels per step.
    return CombineBody<4>(s, a, fs, f, o, fo, n);
}
ORYN_TARGET_AVX512 long CombineAvx512(const uint16_t *s, const uint16_t *a, const FLAG_PIXEL *fs, const FLAG_PIXEL *f,
                                      uint16_t *o, FLAG_PIXEL *fo, long n)
{
    // Sixteen pixels per step.
    return CombineBody<8>(s, a, fs, f, o, fo, n);
}
#endif
using CombineFn = long (*)(const uint16_t *, const uint16_t *, const FLAG_PIXEL *, const FLAG_PIXEL *, uint16_t *,
                           FLAG_PIXEL *, long);
}  // namespace

void MFF_CombineAmpFlag(const uint16_t *pusSrc, const uint16_t *pusAmp, const FLAG_PIXEL *pucSrc,
                        const FLAG_PIXEL *pucFlag, uint16_t *pusOut, FLAG_PIXEL *pucOut, long L)
{
    // With no second amplitude, or nothing to do, the reference copies or handles the pixels
    // directly.
    if (pusAmp == nullptr || L < 1) {
        MFF_CombineAmpFlag_Ref(pusSrc, pusAmp, pucSrc, pucFlag, pusOut, pucOut, L);
        return;
    }
    // Built once, on first use. pick() then returns the variant for the running processor.
    static const OrynKernel::IsaTable<CombineFn> tab =
        OrynKernel::makeIsaTable<CombineFn>(CombineBaseline, ORYN_X86_ONLY(CombineAvx2), ORYN_X86_ONLY(CombineAvx512));
    const CombineFn pf = tab.pick();
    // The lanes saturate like the eight-lane blocks: they stop where those
    // end (a multiple of eight pixels), and bands of 640 pixels keep that.
    const long L8 = L / 8 * 8;
    const long iRowLen = CORR_MAX_IMG_WIDTH;
    // Rounded up so that a partial last band is included. Example: L = 1000 gives L8 = 1000 and
    // two bands, of 640 and 360 pixels.
    const long iRows = (L8 + iRowLen - 1) / iRowLen;
    OrynKernel::forRowBands(static_cast<size_t>(iRows), [&](size_t y0, size_t y1) {
        const long b = static_cast<long>(y0) * iRowLen;
        const long e = std::min(static_cast<long>(y1) * iRowLen, L8);
        const long iDone = b + pf(pusSrc + b, pusAmp + b, pucSrc + b, pucFlag + b, pusOut + b, pucOut + b, e - b);
        // The leftover pixels of a band still lie below L8, so they use the saturating formula,
        // just as the lanes do.
        for (long i = iDone; i < e; ++i) {
            pusOut[i] = static_cast<uint16_t>(std::min(pusSrc[i] + pusAmp[i], 65535) >> 1);
            pucOut[i].ucFlagValue = static_cast<uint8_t>(pucSrc[i].ucFlagValue | pucFlag[i].ucFlagValue);
        }
    });
    // Beyond L8 the sum is not saturated, matching the reference tail.
    for (long i = L8; i < L; ++i) {
        pusOut[i] = static_cast<uint16_t>((pusSrc[i] + pusAmp[i]) >> 1);
        pucOut[i].ucFlagValue = static_cast<uint8_t>(pucSrc[i].ucFlagValue | pucFlag[i].ucFlagValue);
    }
}

// For each pixel, tries the wrap counts c of the lowest frequency. For each c it predicts the
// second frequency's position, rounds that to a wrap count, and keeps the c with the smallest
// residual. The higher frequencies are then chained from it, and the result is scaled to 16-bit
// depth.
void MFF_FusionDepth_Ref(const MFF_PIXEL_CONSTS &k, const uint16_t *pusAmp, int32_t *piDepth, FLAG_PIXEL *pucFlag,
                         int32_t *piExpandTimes, long iBegin, long iEnd)
{
    for (long i = iBegin; i < iEnd; ++i) {
        const int D0 = NormIndex(k.piDepthSorted[0][i]);
        const float N0 = k.pfNormLUT[D0];
        const float N1 = k.pfNormLUT[NormIndex(k.piDepthSorted[1][i])];
        // Only a pixel with an amplitude above 10 may also try the wrap count -1.
        const int kMin = pusAmp[i] > 10 ? -1 : 0;
        // The caller sets fMaxDistLSBRation to 1/30000. Example: fLowestFreqExpandTimes = 2.5 and
        // D0 = 15000 give 2.0, so the candidates run from 0 (or -1) up to 2.
        const float fKMax = k.fLowestFreqExpandTimes - k.fMaxDistLSBRation * static_cast<float>(D0);
        // Clamped at 0, so the candidate 0 is always tried.
        const int kMax = std::max(Small(fKMax) ? FloorI(fKMax) : static_cast<int>(std::floor(fKMax)), 0);
        int iBestN = 0;
        // Rounding leaves a residual of at most 0.5. A negative E clamped to 0 can leave 1 or
        // more, which never wins. If no candidate wins, the count stays 0 and the error stays 1.0,
        // above the default threshold of 0.3.
        float fBestErr = 1.0f;
        for (int c = kMin; c <= kMax; ++c) {
            // Example: ratio 2, c = 1, N0 = 0.3, N1 = 0.55 give E = 2.05, so the count is 2 and
            // the error is 0.05. A strict < keeps the first of equal errors.
            const float E = k.fFreqRatio[0] * (static_cast<float>(c) + N0) - N1;
            const float fN = std::max(Small(E) ? RoundF(E) : std::round(E), 0.0f);
            const float e = std::fabs(E - fN);
            if (e < fBestErr) {
                fBestErr = e;
                iBestN = static_cast<int>(fN);
            }
        }
        int iUnwrap = iBestN;
        float W = static_cast<float>(iUnwrap) + N1;
        for (int j = 2; j < k.iFreqs; ++j) {
            const float Nj = k.pfNormLUT[NormIndex(k.piDepthSorted[j][i])];
            // W (in cycles of the previous frequency) is rescaled by s[j]/s[j-1] into cycles of
            // frequency j. The rounded difference from Nj is that frequency's wrap count.
            const float fU = W * k.fFreqRatio[j - 1] - Nj;
            iUnwrap = static_cast<int>(Small(fU) ? RoundF(fU) : std::round(fU));
            W = static_cast<float>(iUnwrap) + Nj;
        }
        // fDepthTemp is (s0/s_last)/c*65535. W cycles of the last frequency are W*s0/s_last cycles
        // of s0, and dividing by c gives cycles of the fusion frequency s0/c, mapped to a full
        // scale of 65535.
        const float fW = W * k.fDepthTemp;
        const float fFused = Small(fW) ? RoundF(fW) : std::round(fW);
        uint8_t ucFlag = pucFlag[i].ucFlagValue;
        // Out-of-range depths saturate and always get the failure bit 0x20.
        if (fFused > 65535.0f) {
            piDepth[i] = 65535;
            ucFlag |= 0x20;
        } else if (fFused < 0.0f) {
            piDepth[i] = 0;
            ucFlag |= 0x20;
        } else {
            piDepth[i] = static_cast<int32_t>(fFused);
            // In range, the bit 0x20 reflects only the error test and clears any 0x20 carried in
            // from the combined flags.
            ucFlag = fBestErr > k.fErrTsh ? static_cast<uint8_t>(ucFlag | 0x20) : static_cast<uint8_t>(ucFlag & ~0x20);
        }
        pucFlag[i].ucFlagValue = ucFlag;
        // Bits 3 and 4 of the second sorted frequency's flag add 0 to 3 to the stored unwrap
        // count.
        piExpandTimes[i] = iUnwrap + ((k.pucFlagF1[i].ucFlagValue >> 3) & 3);
    }
}

namespace {
// Lane body of the per-pixel unwrapping over 2L float lanes (a full
// register): the same float arithmetic as the reference, lane by lane. The
// normalised depths are computed as the table defines them (float(d) times
// the float 1/30000, one rounding) rather than read from it. The candidate
// loop runs up to iCMax, the largest candidate any lane can have; a lane
// outside its own range takes an error of 2, never better than its best.
// Used only when every value stays far inside the int range (see
// MFF_FusionDepth).
template <size_t L>
__attribute__((always_inline)) inline long FusionBody(const MFF_PIXEL_CONSTS &k, const uint16_t *pusAmp,
                                                      int32_t *piDepth, FLAG_PIXEL *pucFlag, int32_t *piExpand,
                                                      long iBegin, long iEnd, int iCMax)
{
    constexpr size_t N = 2 * L;
    typedef OrynKernel::Vec<float, N> F;
    typedef OrynKernel::Vec<int32_t, N> I;
    typedef OrynKernel::Vec<uint16_t, N> U16;
    typedef OrynKernel::Vec<uint8_t, N> U8;
    const I zero = I{};
    const I iLast = zero + (MFF_DEPTH_NORM_LUT_LEN - 1);
    const F fNorm = F{} + kOneOver30000;
// Round half away from zero lane by lane (comparison masks are -1 where true).
#define MFF_ROUND_LANES(out, x)                            \
    do {                                                   \
        const I t_ = __builtin_convertvector((x), I);      \
        const F d_ = (x) - __builtin_convertvector(t_, F); \
        (out) = t_ - (I)(d_ >= 0.5f) + (I)(d_ <= -0.5f);   \
    } while (0)
// Table index (clamped to the table) and normalised depth of plane p.
#define MFF_NORM_LANES(idx, norm, p)                         \
    do {                                                     \
        OrynKernel::loadLanes((idx), (p) + i);               \
        (idx) = ORYN_SELECT(I, (idx) < zero, zero, (idx));   \
        (idx) = ORYN_SELECT(I, (idx) > iLast, iLast, (idx)); \
        (norm) = __builtin_convertvector((idx), F) * fNorm;  \
    } while (0)
    long i = iBegin;
    for (; i + static_cast<long>(N) <= iEnd; i += static_cast<long>(N)) {
        I d0;
        I d1;
        F N0;
        F N1;
        MFF_NORM_LANES(d0, N0, k.piDepthSorted[0]);
        MFF_NORM_LANES(d1, N1, k.piDepthSorted[1]);
        U16 usAmp;
        OrynKernel::loadLanes(usAmp, pusAmp + i);
        // A comparison mask is -1 where true, so kMin is -1 when the amplitude is above 10 and 0
        // otherwise, as in the reference.
        const I kMin = (I)(__builtin_convertvector(usAmp, I) > 10);  // -1 or 0
        const F fKMax = k.fLowestFreqExpandTimes - k.fMaxDistLSBRation * __builtin_convertvector(d0, F);
        I kMax = __builtin_convertvector(fKMax, I);
        // Truncation is corrected to a floor by adding the -1 mask where the truncated value lies
        // above fKMax. Example: -0.5 truncates to 0, becomes -1, and is then clamped to 0.
        kMax = kMax + (I)(__builtin_convertvector(kMax, F) > fKMax);
        kMax = ORYN_SELECT(I, kMax > zero, kMax, zero);
        I bestN = zero;
        F bestErr = F{} + 1.0f;
        for (int c = -1; c <= iCMax; ++c) {
            // Candidate -1 is a lane's when its amplitude allows it (kMax is
            // never below 0); candidates from 0 up to its kMax.
            const I active = c < 0 ? kMin : (I)((zero + c) <= kMax);
            const F E = k.fFreqRatio[0] * (static_cast<float>(c) + N0) - N1;
            I n;
            MFF_ROUND_LANES(n, E);
            // Clamped at 0, like the reference's max(..., 0.0f).
            n = ORYN_SELECT(I, n > zero, n, zero);
            F e = E - __builtin_convertvector(n, F);
            // Clearing the sign bit gives the absolute value.
            e = (F)((I)e & 0x7fffffff);
            e = ORYN_SELECT(F, active, e, F{} + 2.0f);
            // A strict < keeps the earliest of equal errors, the same tie rule as the reference.
            const I better = (I)(e < bestErr);
            bestErr = ORYN_SELECT(F, better, e, bestErr);
            bestN = ORYN_SELECT(I, better, n, bestN);
        }
        I iUnwrap = bestN;
        F W = __builtin_convertvector(iUnwrap, F) + N1;
        for (int j = 2; j < k.iFreqs; ++j) {
            I dj;
            F Nj;
            MFF_NORM_LANES(dj, Nj, k.piDepthSorted[j]);
            const F fU = W * k.fFreqRatio[j - 1] - Nj;
            MFF_ROUND_LANES(iUnwrap, fU);
            W = __builtin_convertvector(iUnwrap, F) + Nj;
        }
        // Rounded fused depth; outside 0 ... 65535 it saturates with the
        // failure bit (clamped to -1 ... 65536 first so that it converts).
        F fW = W * k.fDepthTemp;
        fW = ORYN_SELECT(F, (I)(fW < -1.0f), F{} - 1.0f, fW);
        fW = ORYN_SELECT(F, (I)(fW > 65536.0f), F{} + 65536.0f, fW);
        I fused;
        MFF_ROUND_LANES(fused, fW);
        // Example: 65536 >> 16 = 1, and -1 >> 16 = -1 by arithmetic shift. Every value from 0 to
        // 65535 gives 0.
        const I iOut = fused >> 16;               // 0 inside the range, else -1 or 1
        // iOut | -iOut has its sign bit set exactly when iOut is nonzero, so the shift by 31
        // yields a -1 mask there and 0 elsewhere.
        const I iOutMask = (iOut | -iOut) >> 31;  // masks by shifts: GCC splits an OR of comparisons
        fused = ORYN_SELECT(I, fused < zero, zero, fused);
        fused = ORYN_SELECT(I, fused > 65535, zero + 65535, fused);
        OrynKernel::storeLanes(piDepth + i, fused);
        // Failure bit: out of range, or the best error above the threshold.
        const I iFail = (iOutMask | (I)(bestErr > k.fErrTsh)) & 0x20;
        U8 ucFlag;
        OrynKernel::loadLanes(ucFlag, pucFlag + i);
        // Only bit 0x20 is replaced; all other flag bits pass through unchanged.
        ucFlag = (ucFlag & static_cast<uint8_t>(~0x20u)) | __builtin_convertvector(iFail, U8);
        OrynKernel::storeLanes(pucFlag + i, ucFlag);
        U8 ucF1;
        OrynKernel::loadLanes(ucF1, k.pucFlagF1 + i);
        const I iExpand = iUnwrap + ((__builtin_convertvector(ucF1, I) >> 3) & 3);
        OrynKernel::storeLanes(piExpand + i, iExpand);
    }
    // Counts from iBegin. The fewer than N pixels left over are done by the reference.
    return i - iBegin;
}
#undef MFF_NORM_LANES
#undef MFF_ROUND_LANES

long FusionBaseline(const MFF_PIXEL_CONSTS &k, const uint16_t *a, int32_t *d, FLAG_PIXEL *f, int32_t *e, long b,
                    long en, int c)
{
    return FusionBody<OrynKernel::kBaselineLanes>(k, a, d, f, e, b, en, c);
}
#if ORYN_KERNEL_X86
ORYN_TARGET_AVX2 long FusionAvx2(const MFF_PIXEL_CONSTS &k, const uint16_t *a, int32_t *d, FLAG_PIXEL *f, int32_t *e,
                                 long b, long en, int c)
{
    return FusionBody<4>(k, a, d, f, e, b, en, c);
}
ORYN_TARGET_AVX512 long FusionAvx512(const MFF_PIXEL_CONSTS &k, const uint16_t *a, int32_t *d, FLAG_PIXEL *f,
                                     int32_t *e, long b, long en, int c)
{
    return FusionBody<8>(k, a, d, f, e, b, en, c);
}
#endif
using FusionFn = long (*)(const MFF_PIXEL_CONSTS &, const uint16_t *, int32_t *, FLAG_PIXEL *, int32_t *, long, long,
                          int);
OrynKernel::IsaTable<FusionFn> FusionTable()
{
    // Wrapped in a function so that the static table in MFF_FusionDepth can be initialised from
    // one call.
    return OrynKernel::makeIsaTable<FusionFn>(FusionBaseline, ORYN_X86_ONLY(FusionAvx2), ORYN_X86_ONLY(FusionAvx512));
}
}  // namespace

void MFF_FusionDepth(const MFF_PIXEL_CONSTS &k, const uint16_t *pusAmp, int32_t *piDepth, FLAG_PIXEL *pucFlag,
                     int32_t *piExpandTimes, long iBegin, long iEnd)
{
    // The lanes convert to int without the reference's fallback for huge
    // values: they run only when every converted value stays below 2^30 in
    // magnitude (every real frequency set), bounded here in double.
    const double dLow = static_cast<double>(k.fLowestFreqExpandTimes);
    // The factor bounds the product of the ratio and any clamped table index d0, so it covers the
    // ratio times d0 for every pixel.
    const double dSlope = std::fabs(static_cast<double>(k.fMaxDistLSBRation)) * MFF_DEPTH_NORM_LUT_LEN;
    // Bounds the absolute value of every candidate c and of kMax, plus a margin for rounding.
    const double dCMax = std::fabs(dLow) + dSlope + 2.0;  // any candidate, any kMax
    // Bounds the absolute value of W after the first step: a rounded count of at most (|c| + 2)
    // times the ratio, plus a normalised depth below 2 and margin. Each further step below
    // multiplies by its ratio and adds 3.
    double dW = (dCMax + 2.0) * std::fabs(static_cast<double>(k.fFreqRatio[0])) + 3.0;
    bool bLanes = k.iFreqs >= 2 && k.iFreqs <= 4 && dCMax < 1.0e6 && dW < 1.0e9;
    for (int j = 2; bLanes && j < k.iFreqs; ++j) {
        dW = dW * std::fabs(static_cast<double>(k.fFreqRatio[j - 1])) + 3.0;
        bLanes = dW < 1.0e9;
    }
    // The last scaling must also stay far inside the float range before the lanes clamp it to -1
    // ... 65536.
    bLanes = bLanes && dW * std::fabs(static_cast<double>(k.fDepthTemp)) < 1.0e30;
    // Largest candidate of any lane: kMax = floor(fLow - r d0) is largest at
    // one end of the table (float operations are monotonic).
    int iCMax = 0;
    if (bLanes) {
        const float fEnd =
            k.fLowestFreqExpandTimes - k.fMaxDistLSBRation * static_cast<float>(MFF_DEPTH_NORM_LUT_LEN - 1);
        const float fTop = std::max(k.fLowestFreqExpandTimes, fEnd);
        // Example: fLowestFreqExpandTimes = 2.5 with a ratio of 1/30000 gives fEnd ≈ 0.50003, so
        // iCMax = 2.
        iCMax = std::max(static_cast<int>(std::floor(fTop)), 0);
    }
    static const OrynKernel::IsaTable<FusionFn> tab = FusionTable();
    const FusionFn pf = tab.pick();
    // Bands of 640 pixels (a full-resolution row); the split never changes
    // a result.
    const long iRowLen = CORR_MAX_IMG_WIDTH;
    // Example: 0 to 307200 (640 by 480) gives 480 bands.
    const long iRows = (iEnd - iBegin + iRowLen - 1) / iRowLen;
    OrynKernel::forRowBands(static_cast<size_t>(iRows > 0 ? iRows : 0), [&](size_t y0, size_t y1) {
        const long b = iBegin + static_cast<long>(y0) * iRowLen;
        const long e = std::min(iBegin + static_cast<long>(y1) * iRowLen, iEnd);
        // When the bounds fail, the whole band goes through the reference. Otherwise the lanes run
        // first and the reference finishes from b + iDone.
        const long iDone = bLanes ? pf(k, pusAmp, piDepth, pucFlag, piExpandTimes, b, e, iCMax) : 0;
        MFF_FusionDepth_Ref(k, pusAmp, piDepth, pucFlag, piExpandTimes, b + iDone, e);
    });
}

BBOOL MFF_FastMultiFreqsFusion_Depth(MFF_INPARAS *p, int32_t *piDepth, FLAG_PIXEL *pucFlag, const uint16_t *pusAmp,
                                     float *pfUnit, BBOOL *pbSucc)
{
    *pbSucc = 0;
    // These early returns leave the expansion image and *pfUnit untouched. Only fail() below
    // zeroes the image.
    if (p == nullptr || piDepth == nullptr || pucFlag == nullptr || pusAmp == nullptr) return 0;
    const int n = p->ucWorkFreqsNum;
    for (int f = 0; f < n && f < 4; ++f) {
        if (p->piDepth[f] == nullptr || p->pusAmp[f] == nullptr || p->pucFlag[f] == nullptr) return 0;
    }
    const long L = static_cast<long>(p->iWidth) * p->iHeight;
    auto *pst = static_cast<MFF_GLB_BUFFERS *>(p->pThisGlbBuffer);
    // The frame may not hold more pixels than the expansion image allocated by
    // MFF_AllocateDynGlbBuffers.
    if (n < 2 || n > 4 || L < 0 || pst == nullptr || pst->pstGlbVars == nullptr ||
        pst->piBaseFreqExpandTimesImg == nullptr || L > pst->iImgLen) {
        return 0;
    }
    // The expansion image is all zeros unless the fusion below runs, which
    // writes every entry of it.
    int32_t *piExpand = pst->piBaseFreqExpandTimesImg;
    auto fail = [piExpand, L]() -> BBOOL {
        std::memset(piExpand, 0, static_cast<size_t>(L) * sizeof(int32_t));
        return 0;
    };
    // IDs above 3 are refused. The sorted arrays must be present before they are indexed.
    if (p->ucFusionBaseFreqID > 3 || p->pfSortedModFreqsRealMHz == nullptr || p->piSortedModFreqsIDArray == nullptr) {
        return fail();
    }
    const float *s = p->pfSortedModFreqsRealMHz;
    for (int j = 0; j < n; ++j) {
        // Every sorted ID must name one of the n input planes, since they index piDepth and
        // pucFlag below.
        if (p->piSortedModFreqsIDArray[j] < 0 || p->piSortedModFreqsIDArray[j] >= n) return fail();
    }
    MFF_GLBVAR *v = pst->pstGlbVars;
    // fFusionMaxDistMM is read here, before MFF_InitOnce_Depth below updates it for this frame.
    const float fPresetMaxDistMM = v->usPresetMaxDist;
    const float fFusionDepthMax = v->fFusionMaxDistMM;
    const float R0 = GLB_CalcThisFreqMaxDistMM(s[0]);
    float fLowestFreqExpandTimes = 0.0f;
    int c = 1;
    if (std::fabs(s[0]) > 1e-6f && std::fabs(R0) > 1e-6f) {
        // Counts how many periods of the lowest frequency span the working range, with a 10%
        // margin. Example: a preset of 4000, a fusion maximum of 7500 and R0 = 1500 give 2.93, so
        // c = 3 and the fusion frequency is s0/3.
        fLowestFreqExpandTimes = std::min(fFusionDepthMax, fPresetMaxDistMM) * 1.1f / R0;
        // c is kept within 1 to 6, so the fusion frequency is s0 divided by at most 6.
        c = std::clamp(static_cast<int>(fLowestFreqExpandTimes), 0, 5) + 1;
    }
    const float fFusionFreq = s[0] / static_cast<float>(c);
    if (!(std::fabs(fFusionFreq) > 1e-6f)) return fail();
    const float fDepthUnit = GLB_CalcUnitOfDepth16S(GLB_CalcThisFreqMaxDistMM(fFusionFreq));
    if (!(std::fabs(fDepthUnit) > 1e-6f)) return fail();
    *pfUnit = fDepthUnit;
    if (pst->pfDepthNormLUT == nullptr) return fail();
    MFF_InitOnce_Depth(p);
    if (v->bHasLutCreated != 1) return fail();
    // Frequencies without a common divisor of the master frequency cannot
    // be unwrapped against each other.
    if (!(v->fFusionMaxDistMM > 0.0f)) return fail();

    MFF_PIXEL_CONSTS k{};
    k.iFreqs = n;
    // Plane j is the depth of the j-th sorted frequency, so index 0 is the one that
    // fLowestFreqExpandTimes was computed from.
    for (int j = 0; j < n; ++j) k.piDepthSorted[j] = p->piDepth[p->piSortedModFreqsIDArray[j]];
    k.pucFlagF1 = p->pucFlag[p->piSortedModFreqsIDArray[1]];
    k.pfNormLUT = pst->pfDepthNormLUT;
    k.fLowestFreqExpandTimes = fLowestFreqExpandTimes;
    // Example: sorted frequencies 20, 60 and 100 MHz give ratios 3 and about 1.667.
    for (int j = 0; j + 1 < n; ++j) k.fFreqRatio[j] = s[j + 1] / s[j];
    k.fDepthTemp = (s[0] / s[n - 1]) / static_cast<float>(c) * 65535.0f;
    // One candidate fewer for every 30000 of the lowest frequency's depth, which is one normalised
    // unit of the table.
    k.fMaxDistLSBRation = kOneOver30000;
    k.fErrTsh = v->fFusionErrorExpandMinTsh;
    MFF_FusionDepth(k, pusAmp, piDepth, pucFlag, piExpand, 0, L);
    *pbSucc = 1;
    return 1;
}

void MFF_MultiFreqsFusion(MFF_INPARAS *p, MFF_OUTPARAS *o, FILE *fpLog)
{
    using Clock = std::chrono::steady_clock;
    const auto t0 = Clock::now();
    // Runs first because the depth pass reads the combined amplitude in o->pusAmp and updates bit
    // 0x20 of the combined flags in o->pucFlag.
    MFF_MultiFreqsFusion_AmpFlag(p, o, p->iWidth, p->iHeight);
    const auto t1 = Clock::now();
    o->bIsDepthValid = MFF_FastMultiFreqsFusion_Depth(p, o->piDepth, o->pucFlag, o->pusAmp, &o->fFusionDepthUnitMM,
                                                      &o->bIsMultiDepthFusionSucc);
    // Both times are measured on every call but stored only when timing is enabled.
    if (p->bEnableCalcCostTime == 1) {
        o->fCostTimeMS_FusionAmp = std::chrono::duration<float, std::milli>(t1 - t0).count();
        o->fCostTimeMS_FusionDepth = std::chrono::duration<float, std::milli>(Clock::now() - t1).count();
    }
    const MFF_GLBVAR *v = Vars(p->pThisGlbBuffer);
    // A missing table is the one failure written to the log.
    if (fpLog != nullptr && v != nullptr && v->bHasLutCreated != 1) {
        std::fprintf(fpLog, "\n    MultiFreqsFusion failure: hasn't created LUT!\n");
    }
}

}  // namespace NAMESPACE_CORR
