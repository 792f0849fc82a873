// Per-image kernels of the pixel corrections: the plain references and
// their fast paths (lanes per instruction set, row bands).
#include <algorithm>
#include <cmath>

#include "Correct/crr_pixel.h"
#include "kernel/dispatch.h"
#include "kernel/parallel.h"
#include "kernel/simd.h"

namespace NAMESPACE_CORR {

void FPN_ApplyErr_Reference(uint16_t *pusImg, const int16_t *psErr, long iLen, bool bDown)
{
    for (long i = 0; i < iLen; ++i) {
        const int v = bDown ? static_cast<int>(psErr[i]) - pusImg[i] : static_cast<int>(pusImg[i]) - psErr[i];
        pusImg[i] = static_cast<uint16_t>(v < 0 ? 0 : (v > 65535 ? 65535 : v));
    }
}

void LUMA_ApplyGain_Reference(uint16_t *pusImg, const float *pfGain, long iLen)
{
    for (long i = 0; i < iLen; ++i) {
        const float f = static_cast<float>(pusImg[i]) * pfGain[i];
        // Not a number and negative products give 0.
        if (!(f >= 0.0f)) {
            pusImg[i] = 0;
        } else if (f >= 65535.0f) {
            pusImg[i] = 65535;
        } else {
            pusImg[i] = static_cast<uint16_t>(f);
        }
    }
}

LEN_INTERP_MAP LEN_InterpEntry(float fX, float fY, int iW, int iH, int iShift)
{
    LEN_INTERP_MAP m{};
    m.iMapNearestId = -1;
    // A position that is not a number is outside the image as well.
    if (!(fX >= 0.0f && fX <= static_cast<float>(iW - 1) && fY >= 0.0f && fY <= static_cast<float>(iH - 1))) return m;
    const int Z = 1 << iShift;
    const int x0 = static_cast<int>(std::floor(fX));
    const int y0 = static_cast<int>(std::floor(fY));
    const float dx = fX - static_cast<float>(x0);
    const float dy = fY - static_cast<float>(y0);
    m.iMapNearId11 = x0 + iW * y0;
    m.iMapNearId21 = y0 < iH - 1 ? m.iMapNearId11 + iW : m.iMapNearId11;
    const bool bLastCol = x0 >= iW - 1;
    m.iMapNearId12 = bLastCol ? m.iMapNearId11 : m.iMapNearId11 + 1;
    m.iMapNearId22 = bLastCol ? m.iMapNearId21 : m.iMapNearId21 + 1;
    const int xn = std::min(static_cast<int>(std::floor(fX + 0.5f)), iW - 1);
    const int yn = std::min(static_cast<int>(std::floor(fY + 0.5f)), iH - 1);
    m.iMapNearestId = xn + iW * yn;
    const float fZ = static_cast<float>(Z);
    const int c11 = static_cast<int>(std::floor((1.0f - dx) * (1.0f - dy) * fZ));
    const int c12 = static_cast<int>(std::floor(dx * (1.0f - dy) * fZ));
    const int c21 = static_cast<int>(std::floor(dy * (1.0f - dx) * fZ));
    m.ucCoef11 = static_cast<uint8_t>(c11);
    m.ucCoef12 = static_cast<uint8_t>(c12);
    m.ucCoef21 = static_cast<uint8_t>(c21);
    m.ucCoef22 = static_cast<uint8_t>(Z - c11 - c12 - c21);
    return m;
}

namespace {
inline uint16_t LenPixel(const uint16_t *pusSrc, const LEN_INTERP_MAP &m, int iShift)
{
    if (m.iMapNearestId < 0) return 0;
    const int iNear = pusSrc[m.iMapNearestId];
    const uint32_t uiSum = static_cast<uint32_t>(pusSrc[m.iMapNearId11]) * m.ucCoef11 +
                           static_cast<uint32_t>(pusSrc[m.iMapNearId12]) * m.ucCoef12 +
                           static_cast<uint32_t>(pusSrc[m.iMapNearId21]) * m.ucCoef21 +
                           static_cast<uint32_t>(pusSrc[m.iMapNearId22]) * m.ucCoef22;
    const int iBil = static_cast<int>(uiSum >> iShift);
    return static_cast<uint16_t>(std::abs(iBil - iNear) <= 128 ? iBil : iNear);
}
}  // namespace

void LEN_ApplyMap_Reference(uint16_t *pusImg, const uint16_t *pusSrc, const LEN_INTERP_MAP *pstMap, int iW, int iH,
                            int iShift)
{
    const long n = static_cast<long>(iW) * iH;
    for (long i = 0; i < n; ++i) {
        const LEN_INTERP_MAP &m = pstMap[i];
        if (m.iMapNearestId < 0) {
            pusImg[i] = 0;
            continue;
        }
        const int iNear = pusSrc[m.iMapNearestId];
        const int iBil = static_cast<int>((static_cast<uint32_t>(pusSrc[m.iMapNearId11]) * m.ucCoef11 +
                                           static_cast<uint32_t>(pusSrc[m.iMapNearId12]) * m.ucCoef12 +
                                           static_cast<uint32_t>(pusSrc[m.iMapNearId21]) * m.ucCoef21 +
                                           static_cast<uint32_t>(pusSrc[m.iMapNearId22]) * m.ucCoef22) >>
                                          iShift);
        pusImg[i] = static_cast<uint16_t>(std::abs(iBil - iNear) <= 128 ? iBil : iNear);
    }
}

namespace {

// Full registers of 16-bit pixels widened to 32 bits: the difference with
// the error, clamped to 0 ... 65535.
template <size_t L>
__attribute__((always_inline)) inline long FpnBody(uint16_t *pus, const int16_t *psErr, long n, bool bDown)
{
    typedef OrynKernel::Vec<int32_t, 2 * L> I;
    typedef OrynKernel::Vec<uint16_t, 2 * L> U;
    typedef OrynKernel::Vec<int16_t, 2 * L> S;
    const I zero = I{};
    const I top = zero + 65535;
    long i = 0;
    for (; i + static_cast<long>(2 * L) <= n; i += static_cast<long>(2 * L)) {
        U p;
        S e;
        OrynKernel::loadLanes(p, pus + i);
        OrynKernel::loadLanes(e, psErr + i);
        const I pi = __builtin_convertvector(p, I);
        const I ei = __builtin_convertvector(e, I);
        I v = bDown ? ei - pi : pi - ei;
        v = ORYN_SELECT(I, v < zero, zero, v);
        v = ORYN_SELECT(I, v > top, top, v);
        OrynKernel::storeLanes(pus + i, __builtin_convertvector(v, U));
    }
    return i;
}

// Full registers of floats: product with the gain, 0 for negative and
// not-a-number products, 65535 from 65535 on, truncated.
template <size_t L>
__attribute__((always_inline)) inline long LumaBody(uint16_t *pus, const float *pfGain, long n)
{
    typedef OrynKernel::Vec<float, 2 * L> F;
    typedef OrynKernel::Vec<int32_t, 2 * L> I;
    typedef OrynKernel::Vec<uint16_t, 2 * L> U;
    const F fZero = F{};
    const F fTop = fZero + 65535.0f;
    long i = 0;
    for (; i + static_cast<long>(2 * L) <= n; i += static_cast<long>(2 * L)) {
        U p;
        F g;
        OrynKernel::loadLanes(p, pus + i);
        OrynKernel::loadLanes(g, pfGain + i);
        F f = __builtin_convertvector(p, F) * g;
        f = ORYN_SELECT(F, f >= fZero, f, fZero);
        f = ORYN_SELECT(F, f >= fTop, fTop, f);
        OrynKernel::storeLanes(pus + i, __builtin_convertvector(__builtin_convertvector(f, I), U));
    }
    return i;
}

long FpnBaseline(uint16_t *p, const int16_t *e, long n, bool b)
{
    return FpnBody<OrynKernel::kBaselineLanes>(p, e, n, b);
}
long LumaBaseline(uint16_t *p, const float *g, long n) { return LumaBody<OrynKernel::kBaselineLanes>(p, g, n); }
#if ORYN_KERNEL_X86
ORYN_TARGET_AVX2 long FpnAvx2(uint16_t *p, const int16_t *e, long n, bool b) { return FpnBody<4>(p, e, n, b); }
ORYN_TARGET_AVX512 long FpnAvx512(uint16_t *p, const int16_t *e, long n, bool b) { return FpnBody<8>(p, e, n, b); }
ORYN_TARGET_AVX2 long LumaAvx2(uint16_t *p, const float *g, long n) { return LumaBody<4>(p, g, n); }
ORYN_TARGET_AVX512 long LumaAvx512(uint16_t *p, const float *g, long n) { return LumaBody<8>(p, g, n); }
#endif

using FpnFn = long (*)(uint16_t *, const int16_t *, long, bool);
using LumaFn = long (*)(uint16_t *, const float *, long);

OrynKernel::IsaTable<FpnFn> FpnTable()
{
    OrynKernel::IsaTable<FpnFn> tab;
    tab.baseline = FpnBaseline;
#if ORYN_KERNEL_X86
    tab.avx2 = FpnAvx2;
    tab.avx512 = FpnAvx512;
#endif
    return tab;
}

OrynKernel::IsaTable<LumaFn> LumaTable()
{
    OrynKernel::IsaTable<LumaFn> tab;
    tab.baseline = LumaBaseline;
#if ORYN_KERNEL_X86
    tab.avx2 = LumaAvx2;
    tab.avx512 = LumaAvx512;
#endif
    return tab;
}

// Bands of 640 pixels; the split never changes a result.
template <typename Body>
void ForPixelBands(long iLen, Body &&body)
{
    const long iBand = 640;
    OrynKernel::forRowBands(static_cast<size_t>(iLen > 0 ? (iLen + iBand - 1) / iBand : 0), [&](size_t y0, size_t y1) {
        body(static_cast<long>(y0) * iBand, std::min(static_cast<long>(y1) * iBand, iLen));
    });
}

}  // namespace

void FPN_ApplyErr(uint16_t *pusImg, const int16_t *psErr, long iLen, bool bDown)
{
    if (pusImg == nullptr || psErr == nullptr) return;
    static const OrynKernel::IsaTable<FpnFn> tab = FpnTable();
    const FpnFn pf = tab.pick();
    ForPixelBands(iLen, [&](long b, long e) {
        const long iDone = pf(pusImg + b, psErr + b, e - b, bDown);
        FPN_ApplyErr_Reference(pusImg + b + iDone, psErr + b + iDone, e - b - iDone, bDown);
    });
}

void LUMA_ApplyGain(uint16_t *pusImg, const float *pfGain, long iLen)
{
    if (pusImg == nullptr || pfGain == nullptr) return;
    static const OrynKernel::IsaTable<LumaFn> tab = LumaTable();
    const LumaFn pf = tab.pick();
    ForPixelBands(iLen, [&](long b, long e) {
        const long iDone = pf(pusImg + b, pfGain + b, e - b);
        LUMA_ApplyGain_Reference(pusImg + b + iDone, pfGain + b + iDone, e - b - iDone);
    });
}

// The bilinear read gathers four arbitrary source pixels per output pixel:
// row bands of the per-pixel read, which the compiler schedules well; the
// lanes would only add gathers.
void LEN_ApplyMap(uint16_t *pusImg, const uint16_t *pusSrc, const LEN_INTERP_MAP *pstMap, int iW, int iH, int iShift)
{
    if (pusImg == nullptr || pusSrc == nullptr || pstMap == nullptr || iW < 1 || iH < 1) return;
    OrynKernel::forRowBands(static_cast<size_t>(iH), [&](size_t y0, size_t y1) {
        const long b = static_cast<long>(y0) * iW;
        const long e = static_cast<long>(y1) * iW;
        for (long i = b; i < e; ++i) pusImg[i] = LenPixel(pusSrc, pstMap[i], iShift);
    });
}

}  // namespace NAMESPACE_CORR
