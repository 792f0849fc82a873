// Correction dispatchers called by the work-mode runners: the depth value
// conversions and the depth passes. The image corrections (bad pixels,
// lens, mask, gray FPN, luminance) are dispatched in crr_dispatch_pixel.cpp.
#include <algorithm>
#include <cstring>

#include "Common/glb_log.h"
#include "Correct/crr_depthcorr.h"
#include "Correct/crr_dispatch.h"
#include "kernel/dispatch.h"
#include "kernel/parallel.h"
#include "kernel/simd.h"

namespace NAMESPACE_CORR {

// Keeps only the low 16 bits of each 32-bit depth, so values outside 0 ... 65535 wrap: 65537 gives
// 1 and -1 gives 65535. The vector path uses this loop to finish the pixels its whole registers
// leave over.
void CRR_ConvertFusionDepth_INT2US_Reference(uint16_t *pusDepth, const int32_t *piDepth, long iLen)
{
    for (long i = 0; i < iLen; ++i) pusDepth[i] = static_cast<uint16_t>(piDepth[i] & 0xFFFF);
}

// Subtracts with a clamp at 0: with bDown it computes background minus gray, otherwise gray minus
// background. For gray 100 and background 120 the result is 0 without bDown and 20 with it. The
// vector path also uses this loop for its leftover pixels.
void CRR_SubtractBg_Reference(uint16_t *pusGray, const uint16_t *pusBg, long iLen, bool bDown)
{
    for (long i = 0; i < iLen; ++i) {
        const int v = bDown ? static_cast<int>(pusBg[i]) - pusGray[i] : static_cast<int>(pusGray[i]) - pusBg[i];
        pusGray[i] = static_cast<uint16_t>(v < 0 ? 0 : v);
    }
}

namespace {

// Full registers of 32-bit depths narrowed to their low 16 bits.
template <size_t L>
__attribute__((always_inline)) inline long Int2UsBody(uint16_t *pusDepth, const int32_t *piDepth, long iLen)
{
    typedef OrynKernel::Vec<int32_t, 2 * L> I;
    typedef OrynKernel::Vec<uint16_t, 2 * L> U;
    long i = 0;
    // Only whole registers of 2L pixels are handled. The returned count is a multiple of 2L, and
    // the caller converts the remaining 0 ... 2L-1 pixels with the scalar reference.
    for (; i + static_cast<long>(2 * L) <= iLen; i += static_cast<long>(2 * L)) {
        I d;
        OrynKernel::loadLanes(d, piDepth + i);
        // Masking to 0xFFFF before narrowing gives the same result as the scalar cast, negative
        // depths included.
        const U u = __builtin_convertvector(d & 0xFFFF, U);
        OrynKernel::storeLanes(pusDepth + i, u);
    }
    return i;
}

// Full registers of 16-bit samples: a - b where a > b, else 0.
template <size_t L>
__attribute__((always_inline)) inline long SubBgBody(uint16_t *pusGray, const uint16_t *pusBg, long iLen, bool bDown)
{
    typedef OrynKernel::Vec<uint16_t, 4 * L> U;
    const U zero = U{};
    long i = 0;
    for (; i + static_cast<long>(4 * L) <= iLen; i += static_cast<long>(4 * L)) {
        U g;
        U b;
        OrynKernel::loadLanes(g, pusGray + i);
        OrynKernel::loadLanes(b, pusBg + i);
        // bDown only chooses which operand is subtracted from the other, and it stays fixed for
        // the whole call.
        const U a = bDown ? b : g;
        const U c = bDown ? g : b;
        // Unsigned lanes would wrap when a < c. The a > c mask replaces those lanes, and equal
        // ones, by 0, which matches the scalar clamp.
        const U r = ORYN_SELECT(U, a > c, a - c, zero);
        OrynKernel::storeLanes(pusGray + i, r);
    }
    return i;
}

long Int2UsBaseline(uint16_t *d, const int32_t *s, long n) { return Int2UsBody<OrynKernel::kBaselineLanes>(d, s, n); }
long SubBgBaseline(uint16_t *g, const uint16_t *b, long n, bool bDown)
{
    return SubBgBody<OrynKernel::kBaselineLanes>(g, b, n, bDown);
}
#if ORYN_KERNEL_X86
// These AVX2 and AVX-512 variants, with 4 and 8 as L, are compiled for their targets only on x86
// builds.
ORYN_TARGET_AVX2 long Int2UsAvx2(uint16_t *d, const int32_t *s, long n) { return Int2UsBody<4>(d, s, n); }
ORYN_TARGET_AVX512 long Int2UsAvx512(uint16_t *d, const int32_t *s, long n) { return Int2UsBody<8>(d, s, n); }
ORYN_TARGET_AVX2 long SubBgAvx2(uint16_t *g, const uint16_t *b, long n, bool bDown)
{
    return SubBgBody<4>(g, b, n, bDown);
}
ORYN_TARGET_AVX512 long SubBgAvx512(uint16_t *g, const uint16_t *b, long n, bool bDown)
{
    return SubBgBody<8>(g, b, n, bDown);
}
#endif

using Int2UsFn = long (*)(uint16_t *, const int32_t *, long);
using SubBgFn = long (*)(uint16_t *, const uint16_t *, long, bool);

OrynKernel::IsaTable<Int2UsFn> Int2UsTable()
{
    return OrynKernel::makeIsaTable<Int2UsFn>(Int2UsBaseline, ORYN_X86_ONLY(Int2UsAvx2), ORYN_X86_ONLY(Int2UsAvx512));
}

OrynKernel::IsaTable<SubBgFn> SubBgTable()
{
    return OrynKernel::makeIsaTable<SubBgFn>(SubBgBaseline, ORYN_X86_ONLY(SubBgAvx2), ORYN_X86_ONLY(SubBgAvx512));
}

// Bands of 640 pixels; the split never changes a result.
template <typename Body>
void ForPixelBands(long iLen, Body &&body)
{
    // For iLen 1500 there are 3 bands of band indices; band 2 becomes pixels 1280 ... 1500,
    // because the end is clamped to iLen. An iLen of 0 or less gives no band and writes nothing.
    const long iBand = 640;
    OrynKernel::forRowBands(static_cast<size_t>(iLen > 0 ? (iLen + iBand - 1) / iBand : 0), [&](size_t y0, size_t y1) {
        const long b = static_cast<long>(y0) * iBand;
        body(b, std::min(static_cast<long>(y1) * iBand, iLen));
    });
}

}  // namespace

void CRR_ConvertFusionDepth_INT2US(uint16_t *pusDepth, const int32_t *piDepth, long iLen)
{
    if (pusDepth == nullptr || piDepth == nullptr) return;
    // As a function-local static, the table is built once, on the first call.
    static const OrynKernel::IsaTable<Int2UsFn> tab = Int2UsTable();
    const Int2UsFn pf = tab.pick();
    ForPixelBands(iLen, [&](long b, long e) {
        // Each band runs the vector body and then the scalar tail from where it stopped, so every
        // pixel in [b, e) is written exactly once.
        const long iDone = pf(pusDepth + b, piDepth + b, e - b);
        CRR_ConvertFusionDepth_INT2US_Reference(pusDepth + b + iDone, piDepth + b + iDone, e - b - iDone);
    });
}

void CRR_SubtractBg(uint16_t *pusGray, const uint16_t *pusBg, long iLen, bool bDown)
{
    if (pusGray == nullptr || pusBg == nullptr) return;
    static const OrynKernel::IsaTable<SubBgFn> tab = SubBgTable();
    const SubBgFn pf = tab.pick();
    ForPixelBands(iLen, [&](long b, long e) {
        const long iDone = pf(pusGray + b, pusBg + b, e - b, bDown);
        CRR_SubtractBg_Reference(pusGray + b + iDone, pusBg + b + iDone, e - b - iDone, bDown);
    });
}

// Lifts each negative depth by whole multiples of 30000 into [0, 30000) and ORs the multiple,
// shifted left by 3, into the pixel's flag through the uint8_t cast. For -45000, n = 74999 / 30000
// = 2, so the depth becomes 15000 and the flag gains 16. For -30000, n is 1 and the depth becomes
// 0. Non-negative depths and their flags are left alone. The long long type keeps -d from
// overflowing.
void CRR_LimitDepthValue_32I(int32_t *piDepth, long iLen, FLAG_PIXEL *pcFlag)
{
    if (piDepth == nullptr || pcFlag == nullptr) return;
    for (long i = 0; i < iLen; ++i) {
        const long long d = piDepth[i];
        if (d >= 0) continue;
        const long long n = (-d + 29999) / 30000;  // exact: lands in [0, 30000)
        pcFlag[i].ucFlagValue = static_cast<uint8_t>(pcFlag[i].ucFlagValue | ((n & 0xFF) << 3));
        piDepth[i] = static_cast<int32_t>(d + n * 30000);
    }
}

void CRR_CorrectDepthAfterFusion_SecWig(GLB_BUFFERS *pst, int32_t *piDepthFusion, int iFusionBaseFreqIdx,
                                        BBOOL bIsMultiDepthFusionSucc, unsigned int *puiAbn)
{
    // The wiggling terms report no failure of their own.
    (void)puiAbn;
    // The pass corrects piDepthFusion in place, and whether it ran is not reported to the caller.
    CRR_RunSecondWiggling(pst, piDepthFusion, iFusionBaseFreqIdx, bIsMultiDepthFusionSucc);
}

void CRR_CorrectDepthAfterFusion_SecWigToUS(GLB_BUFFERS *pst, int32_t *piDepthFusion, uint16_t *pusDepth, long iLen,
                                            int iFusionBaseFreqIdx, BBOOL bIsMultiDepthFusionSucc, unsigned int *puiAbn)
{
    (void)puiAbn;
    if (pusDepth == nullptr) return;
    // A result of 1 means the pass already wrote pusDepth. Any other result means nothing was
    // written, so the plain conversion of the fused depth fills pusDepth.
    if (CRR_RunSecondWiggling(pst, piDepthFusion, iFusionBaseFreqIdx, bIsMultiDepthFusionSucc, pusDepth, iLen) != 1)
        CRR_ConvertFusionDepth_INT2US(pusDepth, piDepthFusion, iLen);
}

}  // namespace NAMESPACE_CORR
