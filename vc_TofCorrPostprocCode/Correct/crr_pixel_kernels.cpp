// Per-image kernels of the pixel corrections: the plain references and
// their fast paths (lanes per instruction set, row bands).
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <initializer_list>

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
    // Every value rounded down below is finite and at least 0 (the position
    // lies in the image, the fractions in [0, 1)): truncation is the floor
    // there, without a library call per value (maps are built per read-out
    // for every output pixel).
    const int x0 = static_cast<int>(fX);
    const int y0 = static_cast<int>(fY);
    const float dx = fX - static_cast<float>(x0);
    const float dy = fY - static_cast<float>(y0);
    m.iMapNearId11 = x0 + iW * y0;
    m.iMapNearId21 = y0 < iH - 1 ? m.iMapNearId11 + iW : m.iMapNearId11;
    const bool bLastCol = x0 >= iW - 1;
    m.iMapNearId12 = bLastCol ? m.iMapNearId11 : m.iMapNearId11 + 1;
    m.iMapNearId22 = bLastCol ? m.iMapNearId21 : m.iMapNearId21 + 1;
    const int xn = std::min(static_cast<int>(fX + 0.5f), iW - 1);
    const int yn = std::min(static_cast<int>(fY + 0.5f), iH - 1);
    m.iMapNearestId = xn + iW * yn;
    const float fZ = static_cast<float>(Z);
    const int c11 = static_cast<int>((1.0f - dx) * (1.0f - dy) * fZ);
    const int c12 = static_cast<int>(dx * (1.0f - dy) * fZ);
    const int c21 = static_cast<int>(dy * (1.0f - dx) * fZ);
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

// The FPN difference of widened pixels and errors, clamped to 0 ... 65535
// (written into v: vectors stay out of the helpers' by-value arguments).
template <typename I>
__attribute__((always_inline)) inline void FpnLanes(I &v, const I &pi, const I &ei, bool bDown)
{
    const I zero = I{};
    const I top = zero + 65535;
    v = bDown ? ei - pi : pi - ei;
    v = ORYN_SELECT(I, v < zero, zero, v);
    v = ORYN_SELECT(I, v > top, top, v);
}

// The luminance clamp of a product: 0 for negative and not-a-number
// products, 65535 from 65535 on.
template <typename F>
__attribute__((always_inline)) inline void LumaLanes(F &f)
{
    const F fZero = F{};
    const F fTop = fZero + 65535.0f;
    f = ORYN_SELECT(F, f >= fZero, f, fZero);
    f = ORYN_SELECT(F, f >= fTop, fTop, f);
}

// Full registers of 16-bit pixels widened to 32 bits: the difference with
// the error, clamped to 0 ... 65535.
template <size_t L>
__attribute__((always_inline)) inline long FpnBody(uint16_t *pus, const int16_t *psErr, long n, bool bDown)
{
    typedef OrynKernel::Vec<int32_t, 2 * L> I;
    typedef OrynKernel::Vec<uint16_t, 2 * L> U;
    typedef OrynKernel::Vec<int16_t, 2 * L> S;
    long i = 0;
    for (; i + static_cast<long>(2 * L) <= n; i += static_cast<long>(2 * L)) {
        U p;
        S e;
        OrynKernel::loadLanes(p, pus + i);
        OrynKernel::loadLanes(e, psErr + i);
        I v;
        FpnLanes(v, __builtin_convertvector(p, I), __builtin_convertvector(e, I), bDown);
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
    long i = 0;
    for (; i + static_cast<long>(2 * L) <= n; i += static_cast<long>(2 * L)) {
        U p;
        F g;
        OrynKernel::loadLanes(p, pus + i);
        OrynKernel::loadLanes(g, pfGain + i);
        F f = __builtin_convertvector(p, F) * g;
        LumaLanes(f);
        OrynKernel::storeLanes(pus + i, __builtin_convertvector(__builtin_convertvector(f, I), U));
    }
    return i;
}

// Both in one pass: the FPN difference, clamped to 0 ... 65535, times the
// gain (the clamped difference is the pixel the luminance step would read).
template <size_t L>
__attribute__((always_inline)) inline long ErrGainBody(uint16_t *pus, const int16_t *psErr, const float *pfGain, long n,
                                                       bool bDown)
{
    typedef OrynKernel::Vec<float, 2 * L> F;
    typedef OrynKernel::Vec<int32_t, 2 * L> I;
    typedef OrynKernel::Vec<uint16_t, 2 * L> U;
    typedef OrynKernel::Vec<int16_t, 2 * L> S;
    long i = 0;
    for (; i + static_cast<long>(2 * L) <= n; i += static_cast<long>(2 * L)) {
        U p;
        S e;
        F g;
        OrynKernel::loadLanes(p, pus + i);
        OrynKernel::loadLanes(e, psErr + i);
        OrynKernel::loadLanes(g, pfGain + i);
        I v;
        FpnLanes(v, __builtin_convertvector(p, I), __builtin_convertvector(e, I), bDown);
        F f = __builtin_convertvector(v, F) * g;
        LumaLanes(f);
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
// 32 pixels a step in 16-bit saturating lanes, as in ErrGainAvx512.
ORYN_TARGET_AVX512 long FpnAvx512(uint16_t *pus, const int16_t *psErr, long n, bool bDown)
{
    const __m512i zero = _mm512_setzero_si512();
    long i = 0;
    for (; i + 32 <= n; i += 32) {
        const __m512i p = _mm512_loadu_si512(static_cast<const void *>(pus + i));
        const __m512i e = _mm512_loadu_si512(static_cast<const void *>(psErr + i));
        const __m512i ePos = _mm512_max_epi16(e, zero);
        const __m512i v =
            bDown ? _mm512_subs_epu16(ePos, p)
                  : _mm512_adds_epu16(_mm512_subs_epu16(p, ePos), _mm512_sub_epi16(zero, _mm512_min_epi16(e, zero)));
        _mm512_storeu_si512(static_cast<void *>(pus + i), v);
    }
    return i;
}
ORYN_TARGET_AVX2 long LumaAvx2(uint16_t *p, const float *g, long n) { return LumaBody<4>(p, g, n); }
ORYN_TARGET_AVX512 long LumaAvx512(uint16_t *p, const float *g, long n) { return LumaBody<8>(p, g, n); }
#endif
long ErrGainBaseline(uint16_t *p, const int16_t *e, const float *g, long n, bool b)
{
    return ErrGainBody<OrynKernel::kBaselineLanes>(p, e, g, n, b);
}
#if ORYN_KERNEL_X86
ORYN_TARGET_AVX2 long ErrGainAvx2(uint16_t *p, const int16_t *e, const float *g, long n, bool b)
{
    return ErrGainBody<4>(p, e, g, n, b);
}
// 16 pixels a step: FPN in 16-bit lanes by saturating arithmetic (the
// clamps come free: p - e is p minus the positive part of e, saturated at
// 0, plus the negated negative part, saturated at 65535; e - p is at most
// 32767, so only its lower clamp applies), the products in 16 floats;
// max(f, 0) gives 0 for a not-a-number product as the clamp does. (The
// masked forms with every lane set: GCC's plain ones start from an
// undefined register it then warns about.)
ORYN_TARGET_AVX512 long ErrGainAvx512(uint16_t *pus, const int16_t *psErr, const float *pfGain, long n, bool bDown)
{
    const __mmask16 k = static_cast<__mmask16>(0xFFFF);
    const __m256i zero = _mm256_setzero_si256();
    const __m512 fZero = _mm512_setzero_ps();
    const __m512 fTop = _mm512_set1_ps(65535.0f);
    long i = 0;
    for (; i + 16 <= n; i += 16) {
        const __m256i p = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(pus + i));
        const __m256i e = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(psErr + i));
        const __m256i ePos = _mm256_max_epi16(e, zero);
        __m256i v;
        if (bDown) {
            v = _mm256_subs_epu16(ePos, p);
        } else {
            // 0 - min(e, 0) as 16 bits: -32768 gives 32768.
            const __m256i eNeg = _mm256_sub_epi16(zero, _mm256_min_epi16(e, zero));
            v = _mm256_adds_epu16(_mm256_subs_epu16(p, ePos), eNeg);
        }
        const __m512 f =
            _mm512_mul_ps(_mm512_maskz_cvtepi32_ps(k, _mm512_maskz_cvtepu16_epi32(k, v)), _mm512_loadu_ps(pfGain + i));
        const __m512 c = _mm512_maskz_min_ps(k, _mm512_maskz_max_ps(k, f, fZero), fTop);
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(pus + i),
                            _mm512_maskz_cvtepi32_epi16(k, _mm512_maskz_cvttps_epi32(k, c)));
    }
    return i;
}
#endif

using FpnFn = long (*)(uint16_t *, const int16_t *, long, bool);
using ErrGainFn = long (*)(uint16_t *, const int16_t *, const float *, long, bool);
using LumaFn = long (*)(uint16_t *, const float *, long);

OrynKernel::IsaTable<FpnFn> FpnTable()
{
    return OrynKernel::makeIsaTable<FpnFn>(FpnBaseline, ORYN_X86_ONLY(FpnAvx2), ORYN_X86_ONLY(FpnAvx512));
}

OrynKernel::IsaTable<LumaFn> LumaTable()
{
    return OrynKernel::makeIsaTable<LumaFn>(LumaBaseline, ORYN_X86_ONLY(LumaAvx2), ORYN_X86_ONLY(LumaAvx512));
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

void FPN_ApplyErrAndGain_Reference(uint16_t *pusImg, const int16_t *psErr, long lErrRowStep, const float *pfGain, int W,
                                   int H, bool bDown)
{
    for (int y = 0; y < H; ++y) {
        uint16_t *row = pusImg + static_cast<long>(y) * W;
        FPN_ApplyErr_Reference(row, psErr + y * lErrRowStep, W, bDown);
        LUMA_ApplyGain_Reference(row, pfGain + static_cast<long>(y) * W, W);
    }
}

void FPN_ApplyErrAndGain(uint16_t *pusImg, const int16_t *psErr, long lErrRowStep, const float *pfGain, int W, int H,
                         bool bDown)
{
    if (pusImg == nullptr || psErr == nullptr || pfGain == nullptr || W < 1 || H < 1) return;
    static const OrynKernel::IsaTable<ErrGainFn> tab =
        OrynKernel::makeIsaTable<ErrGainFn>(ErrGainBaseline, ORYN_X86_ONLY(ErrGainAvx2), ORYN_X86_ONLY(ErrGainAvx512));
    const ErrGainFn pf = tab.pick();
    OrynKernel::forRowBands(static_cast<size_t>(H), [&](size_t y0, size_t y1) {
        for (long y = static_cast<long>(y0); y < static_cast<long>(y1); ++y) {
            uint16_t *row = pusImg + y * W;
            const int16_t *e = psErr + y * lErrRowStep;
            const float *g = pfGain + y * W;
            const long iDone = pf(row, e, g, W, bDown);
            FPN_ApplyErrAndGain_Reference(row + iDone, e + iDone, 0, g + iDone, static_cast<int>(W - iDone), 1, bDown);
        }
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

namespace {
// Packed entry: bits 0-31 the weights 11, 21, 12, 22 (a byte each); bits
// 32-55 the top-left neighbour plus one (0: outside the image); bit 56 set
// when neighbour 12 is the next column, bit 57 when 21 is the next row;
// bits 58-59 and 60-61 select neighbour 22 and the nearest pixel within
// the block those span (bit 0 the next column, bit 1 the next row). A
// neighbour that repeats the pixel before it (no next column) or above it
// (no next row) has weight 0, its weight joined to that pixel's: the sum
// is the same, and the lanes read 11 and 12 (21 and 22) as one pair with
// the weights in the same order.
constexpr long kPackedIdLimit = 1L << 24;
// Step record of 16 pixels (LEN_PackSteps), in 64-bit words: the head (bits
// 0-31 the window's first source pixel, 32-47 the lanes inside the image,
// 48-49 the window plan, 0 when the step decodes its entries), a byte per
// lane (bits 0-5 the pair's offset in the window, 6-7 the nearest pixel's
// selector), the entries' weights (32 bits per lane).
constexpr long kStepWords = 11;
// How a step reads its pairs: gathers; one 32-pixel window of the row and
// of the next; 32 pixels of three rows; 64 pixels of the row and the next.
enum class StepPlan { kGather, kShort, kRows, kWide };

// 0 ... 3 for an offset of d from the top-left neighbour, -1 otherwise.
inline int BlockSelector(long d, int iW)
{
    if (d == 0) return 0;
    if (iW == 1) return d == 1 ? 2 : -1;  // one column: only the next row
    if (d == 1) return 1;
    if (d == iW) return 2;
    if (d == static_cast<long>(iW) + 1) return 3;
    return -1;
}

inline uint16_t PackedPixel(const uint16_t *pusSrc, uint64_t e, long iW, int iShift)
{
    const long a = static_cast<long>((e >> 32) & 0xFFFFFFu) - 1;
    if (a < 0) return 0;
    const long a12 = a + static_cast<long>((e >> 56) & 1u);
    const long a21 = a + static_cast<long>((e >> 57) & 1u) * iW;
    const long s22 = static_cast<long>((e >> 58) & 3u);
    const long sN = static_cast<long>((e >> 60) & 3u);
    const long a22 = a + (s22 & 1) + (s22 >> 1) * iW;
    const long aN = a + (sN & 1) + (sN >> 1) * iW;
    const int iNear = pusSrc[aN];
    const uint32_t uiSum = static_cast<uint32_t>(pusSrc[a]) * static_cast<uint32_t>(e & 0xFFu) +
                           static_cast<uint32_t>(pusSrc[a21]) * static_cast<uint32_t>((e >> 8) & 0xFFu) +
                           static_cast<uint32_t>(pusSrc[a12]) * static_cast<uint32_t>((e >> 16) & 0xFFu) +
                           static_cast<uint32_t>(pusSrc[a22]) * static_cast<uint32_t>((e >> 24) & 0xFFu);
    const int iBil = static_cast<int>(uiSum >> iShift);
    return static_cast<uint16_t>(std::abs(iBil - iNear) <= 128 ? iBil : iNear);
}

// Nearest source pixel of an entry (0 outside the image), as the flag
// undistortion reads it.
template <typename T>
inline T PackedNearestPixel(const uint16_t *pusSrc, uint64_t e, long iW)
{
    const long id = LEN_PackedNearest(e, static_cast<int>(iW));
    return static_cast<T>(id < 0 ? 0 : pusSrc[id]);
}

// Undistorts pixels b ... e through the packed map; returns the pixels done
// from b (the rest, if any, by PackedPixel). AVX-512: 16 pixels per step,
// each row of their 2 x 2 blocks read as 32 bits at 16-bit steps (the pixel
// and the next column). When the step's top-left neighbours lie within 62
// pixels after the first one (a lens moves neighbours together), or within
// 30 columns in two neighbouring rows, both rows come from windows of
// source rows by word permutes; otherwise (and near the image's end, where
// a window would leave it) by hardware gathers, which are slow on some
// processors. A step that would read past the image's end runs
// PackedPixel. The nearest variant writes the nearest source pixel only, as
// bytes (flag images widened to 16 bits).
using PackedFn = long (*)(uint16_t *, const uint16_t *, const uint64_t *, long, long, long, int, int, const uint64_t *);
using NearestFn = long (*)(uint8_t *, const uint16_t *, const uint64_t *, long, long, long, int, int);
long PackedBaseline(uint16_t *, const uint16_t *, const uint64_t *, long, long, long, int, int, const uint64_t *)
{
    return 0;
}
long NearestBaseline(uint8_t *, const uint16_t *, const uint64_t *, long, long, long, int, int) { return 0; }
#if ORYN_KERNEL_X86
typedef OrynKernel::Vec<int32_t, 16> LaneI;
typedef OrynKernel::Vec<uint32_t, 16> LaneU;
// 32 source pixels as 16-bit words (flag bytes widened on the way).
ORYN_TARGET_AVX512 inline __m512i Row32(const uint16_t *p) { return _mm512_loadu_si512(static_cast<const void *>(p)); }
ORYN_TARGET_AVX512 inline __m512i Row32(const uint8_t *p)
{
    return _mm512_cvtepu8_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(p)));
}
// 16 pairs of source pixels: the pixel at each index and the next one, in
// the low and high 16 bits.
ORYN_TARGET_AVX512 inline LaneU GatherPairs(const uint16_t *pusSrc, const LaneI &idx)
{
    return (LaneU)_mm512_mask_i32gather_epi32(_mm512_setzero_si512(), static_cast<__mmask16>(0xFFFF), (__m512i)idx,
                                              pusSrc, 2);
}
ORYN_TARGET_AVX512 inline LaneU GatherPairs(const uint8_t *pucSrc, const LaneI &idx)
{
    // Four bytes from each index (the step stays 3 bytes before the end).
    const LaneU g = (LaneU)_mm512_mask_i32gather_epi32(_mm512_setzero_si512(), static_cast<__mmask16>(0xFFFF),
                                                       (__m512i)idx, pucSrc, 1);
    return (g & 0xFFu) | ((g & 0xFF00u) << 8);
}
constexpr uintptr_t kPrefetchAhead = 512;  // source pixels
// The pairs of the top-left neighbour's row (top) and of the next row
// (next) of one source for a step: windows start at iBase (pairIdx the
// 16-bit offsets of each pair in them), gathers read at a and a21.
template <typename S>
ORYN_TARGET_AVX512 inline void StepPairs(LaneU &top, LaneU &next, const S *pSrc, StepPlan ePlan, long iBase, long iW,
                                         const LaneU &pairIdx, const LaneI &a, const LaneI &a21)
{
    if (ePlan == StepPlan::kGather) {
        // Gathers do not wake the hardware prefetcher: ask for the source
        // rows a few steps ahead (a hint only; no access).
        const uintptr_t uAhead = reinterpret_cast<uintptr_t>(pSrc) + sizeof(S) * kPrefetchAhead;
        __builtin_prefetch(reinterpret_cast<const void *>(uAhead + sizeof(S) * static_cast<uintptr_t>(a[15])));
        __builtin_prefetch(reinterpret_cast<const void *>(uAhead + sizeof(S) * static_cast<uintptr_t>(a21[15])));
        top = GatherPairs(pSrc, a);
        next = GatherPairs(pSrc, a21);
        return;
    }
    // Source rows run ahead of the windows: ask for them a few steps early
    // (addresses only: a hint may point past the image).
    const S *pWin = pSrc + iBase;
    const uintptr_t uAhead = reinterpret_cast<uintptr_t>(pWin) + sizeof(S) * kPrefetchAhead;
    __builtin_prefetch(reinterpret_cast<const void *>(uAhead));
    __builtin_prefetch(reinterpret_cast<const void *>(uAhead + sizeof(S) * static_cast<uintptr_t>(iW)));
    const __m512i idx = (__m512i)pairIdx;
    if (ePlan == StepPlan::kShort) {
        // Offsets 0 ... 30: the next row's pairs 32 words on.
        const __m512i r0 = Row32(pWin);
        const __m512i r1 = Row32(pWin + iW);
        top = (LaneU)_mm512_permutex2var_epi16(r0, idx, r1);
        next = (LaneU)_mm512_permutex2var_epi16(r0, (__m512i)(pairIdx + 0x00200020u), r1);
    } else if (ePlan == StepPlan::kRows) {
        // Offsets 32 ... 62 lie in the second row.
        const __m512i r0 = Row32(pWin);
        const __m512i r1 = Row32(pWin + iW);
        const __m512i r2 = Row32(pWin + 2 * iW);
        top = (LaneU)_mm512_permutex2var_epi16(r0, idx, r1);
        next = (LaneU)_mm512_permutex2var_epi16(r1, idx, r2);
    } else {
        top = (LaneU)_mm512_permutex2var_epi16(Row32(pWin), idx, Row32(pWin + 32));
        next = (LaneU)_mm512_permutex2var_epi16(Row32(pWin + iW), idx, Row32(pWin + iW + 32));
    }
}
// kImgs images (1 or 2) through the same entries: the map is read and
// decoded once per step, each image gets its own window or gathers.
// pucFlagSrc: also the nearest pixel of these bytes (the flags' copy) into
// pucFlag.
// pSteps (b a multiple of 16): the map's step records (LEN_PackSteps);
// steps with a window plan read them instead of decoding the entries.
template <bool kNearest, int kImgs, typename T>
ORYN_TARGET_AVX512 long PackedBody(T *const *ppImg, const uint16_t *const *ppSrc, const uint64_t *pull, long b, long e,
                                   long n, int iW, int iShift, uint8_t *pucFlag = nullptr,
                                   const uint8_t *pucFlagSrc = nullptr, const uint64_t *pSteps = nullptr)
{
    typedef LaneI I;
    typedef LaneU U;
    typedef OrynKernel::Vec<uint64_t, 16> Q;
    // Steps that read a pair from the last pixel (or from the last three
    // bytes of the flags) run the per-pixel path: their reads would leave
    // the image.
    const I vEdge = I{} + static_cast<int32_t>(n - (pucFlagSrc != nullptr ? 3 : 1));
    long i = b;
    for (; i + 16 <= e; i += 16) {
        StepPlan ePlan = StepPlan::kGather;
        long iBase = 0;
        U pairIdx = U{};
        U lo = U{};
        U mNr = U{};
        U nShift = U{};
        I in = I{};
        I a = I{};
        I a21 = I{};
        const uint64_t *pStep = pSteps != nullptr ? pSteps + (i / 16) * kStepWords : nullptr;
        const uint64_t uHead = pStep != nullptr ? pStep[0] : 0;
        // The records stream beside the images: ask for them some steps
        // early (a hint; the address may lie past the records).
        if (pStep != nullptr) {
            const uintptr_t uRec = reinterpret_cast<uintptr_t>(pStep) + sizeof(uint64_t) * 12 * kStepWords;
            __builtin_prefetch(reinterpret_cast<const void *>(uRec));
        }
        if ((uHead >> 48) != 0) {
            // A step record: the window, the lanes inside the image, each
            // lane's pair offset and nearest pixel, the weights.
            ePlan = static_cast<StepPlan>(uHead >> 48);
            iBase = static_cast<long>(uHead & 0xFFFFFFFFu);
            in = (I)_mm512_maskz_mov_epi32(static_cast<__mmask16>(uHead >> 32), _mm512_set1_epi32(-1));
            // (The zero-masked form: the plain one trips a false
            // uninitialised warning in some compilers' headers.)
            const U c = (U)_mm512_maskz_cvtepu8_epi32(static_cast<__mmask16>(0xFFFF),
                                                      _mm_loadu_si128(reinterpret_cast<const __m128i *>(pStep + 1)));
            const U idx = c & 63u;
            pairIdx = idx | ((idx + 1u) << 16);
            mNr = 0u - (c >> 7);
            nShift = ((c >> 6) & 1u) << 4;
            lo = (U)_mm512_loadu_si512(static_cast<const void *>(pStep + 3));
        } else {
            Q q;
            OrynKernel::loadLanes(q, pull + i);
            lo = __builtin_convertvector(q, U);
            const U hi = __builtin_convertvector(q >> 32, U);
            const I a1 = (I)(hi & 0xFFFFFFu);
            // All ones inside the image (a1 > 0); outside lanes read pixel 0.
            in = (I)(0u - ((0u - (U)a1) >> 31));
            a = (a1 - 1) & in;
            // The block is the top-left pixel, the next column and the next
            // row (when bit 57 is set; else the same row, with weight 0): one
            // pair read per row.
            a21 = a + (((I)(hi >> 25) & 1 & in) * iW);
            if (_mm512_cmpge_epi32_mask((__m512i)a, (__m512i)vEdge) != 0 ||
                _mm512_cmpge_epi32_mask((__m512i)a21, (__m512i)vEdge) != 0) {
                for (int k = 0; k < kImgs; ++k) {
                    for (long p = i; p < i + 16; ++p) {
                        ppImg[k][p] = kNearest ? PackedNearestPixel<T>(ppSrc[k], pull[p], iW)
                                               : static_cast<T>(PackedPixel(ppSrc[k], pull[p], iW, iShift));
                    }
                }
                if (pucFlagSrc != nullptr) {
                    for (long p = i; p < i + 16; ++p) {
                        const long id = LEN_PackedNearest(pull[p], iW);
                        pucFlag[p] = id < 0 ? 0 : pucFlagSrc[id];
                    }
                }
                continue;
            }
            // Window of the step: from the first lane's top-left neighbour (a
            // lens keeps the others just after it; a lane outside the image in
            // the first lane sends the step to the gathers). Lanes outside the
            // image read offset 0. Offsets up to 30 need one 32-pixel load per
            // row, up to 62 two. A step whose neighbours cross into the row
            // above or below (a lens bends rows) reads 32 pixels of three rows
            // from the column of the first lane when every lane lies within 30
            // columns after it.
            const int32_t aMin = a[0];
            const I off = (a - aMin) & in;
            const bool bFirstIn = in[0] != 0;
            iBase = aMin;
            pairIdx = (U)off | (((U)off + 1u) << 16);
            if (bFirstIn && static_cast<long>(aMin) + iW + 64 <= n &&
                _mm512_cmpgt_epu32_mask((__m512i)off, _mm512_set1_epi32(62)) == 0) {
                ePlan = _mm512_cmpgt_epu32_mask((__m512i)off, _mm512_set1_epi32(30)) == 0 ? StepPlan::kShort
                                                                                          : StepPlan::kWide;
            } else if (bFirstIn && iW >= 64) {
                const __mmask16 kUp = _mm512_cmpgt_epi32_mask((__m512i)off, _mm512_set1_epi32(iW / 2));
                const __mmask16 kDn = _mm512_cmplt_epi32_mask((__m512i)off, _mm512_set1_epi32(-(iW / 2)));
                if (kUp == 0 || kDn == 0) {
                    // Rows of the window: the first lane's and the one after, or
                    // the one before and the first lane's.
                    const long iRow0 = static_cast<long>(aMin) - (kDn != 0 ? iW : 0);
                    const __mmask16 kLower = kDn != 0 ? static_cast<__mmask16>(~kDn) : kUp;
                    const __m512i rel = (__m512i)(off + (kDn != 0 ? iW : 0));
                    const __m512i col = _mm512_mask_sub_epi32(rel, kLower, rel, _mm512_set1_epi32(iW));
                    const __m512i idx = _mm512_mask_add_epi32(col, kLower, col, _mm512_set1_epi32(32));
                    if (iRow0 >= 0 && iRow0 + 2L * iW + 32 <= n &&
                        _mm512_cmpgt_epu32_mask(col, _mm512_set1_epi32(30)) == 0) {
                        ePlan = StepPlan::kRows;
                        iBase = iRow0;
                        pairIdx = (U)idx | (((U)idx + 1u) << 16);
                    }
                }
            }
            // The nearest pixel: the next row's pair when bit 61 is set, its
            // upper half (next column) when bit 60 is.
            mNr = 0u - ((hi >> 29) & 1u);
            nShift = ((hi >> 28) & 1u) << 4;
        }
        // Weights as 16-bit pairs for the pair reads of both rows (11 and 12,
        // 21 and 22). Products of pixels biased to signed 16 bits
        // (v - 32768) summed in pairs, plus 32768 x the weights' sum, are the
        // unsigned sums exactly (at most 65535 x 1020).
        const __m512i wTop = (__m512i)(lo & 0x00FF00FFu);
        const __m512i wBottom = (__m512i)((lo >> 8) & 0x00FF00FFu);
        const __m512i vBase =
            (__m512i)((U)_mm512_madd_epi16(_mm512_add_epi32(wTop, wBottom), _mm512_set1_epi32(0x00010001)) << 15);
        const __m512i vBias = _mm512_set1_epi32(static_cast<int32_t>(0x80008000u));
        const __m512i vIn = (__m512i)in;
        for (int k = 0; k < kImgs; ++k) {
            U top;
            U next;
            StepPairs(top, next, ppSrc[k], ePlan, iBase, iW, pairIdx, a, a21);
            const U nPair = (next & mNr) | (top & ~mNr);
            const __m512i gN = (__m512i)((nPair >> nShift) & 0xFFFFu);
            if (kNearest) {
                OrynKernel::storeLanes(ppImg[k] + i, __builtin_convertvector((I)gN & in, OrynKernel::Vec<T, 16>));
                continue;
            }
            const __m512i sum = _mm512_add_epi32(
                _mm512_add_epi32(vBase, _mm512_madd_epi16(_mm512_xor_si512((__m512i)top, vBias), wTop)),
                _mm512_madd_epi16(_mm512_xor_si512((__m512i)next, vBias), wBottom));
            const __m512i bil = (__m512i)((U)sum >> iShift);
            // The nearest pixel when the blend is more than 128 from it.
            const __m512i d = _mm512_sub_epi32(bil, gN);
            const __mmask16 kNear = _mm512_cmpgt_epi32_mask(d, _mm512_set1_epi32(128)) |
                                    _mm512_cmplt_epi32_mask(d, _mm512_set1_epi32(-128));
            const __m512i r = _mm512_and_si512(_mm512_mask_blend_epi32(kNear, bil, gN), vIn);
            OrynKernel::storeLanes(ppImg[k] + i, __builtin_convertvector((I)r, OrynKernel::Vec<T, 16>));
        }
        if (pucFlagSrc != nullptr) {
            U top;
            U next;
            StepPairs(top, next, pucFlagSrc, ePlan, iBase, iW, pairIdx, a, a21);
            const U nPair = (next & mNr) | (top & ~mNr);
            OrynKernel::storeLanes(pucFlag + i, __builtin_convertvector((I)((nPair >> nShift) & 0xFFu) & in,
                                                                        OrynKernel::Vec<uint8_t, 16>));
        }
    }
    return i - b;
}
ORYN_TARGET_AVX512 long PackedAvx512(uint16_t *pusImg, const uint16_t *pusSrc, const uint64_t *pull, long b, long e,
                                     long n, int iW, int iShift, const uint64_t *pSteps)
{
    return PackedBody<false, 1>(&pusImg, &pusSrc, pull, b, e, n, iW, iShift, nullptr, nullptr, pSteps);
}
ORYN_TARGET_AVX512 long NearestAvx512(uint8_t *pucImg, const uint16_t *pusSrc, const uint64_t *pull, long b, long e,
                                      long n, int iW, int iShift)
{
    return PackedBody<true, 1>(&pucImg, &pusSrc, pull, b, e, n, iW, iShift);
}
ORYN_TARGET_AVX512 long PairAvx512(uint16_t *const *ppImg, const uint16_t *const *ppSrc, const uint64_t *pull, long b,
                                   long e, long n, int iW, int iShift, uint8_t *pucFlag, const uint8_t *pucFlagSrc,
                                   const uint64_t *pSteps)
{
    return PackedBody<false, 2>(ppImg, ppSrc, pull, b, e, n, iW, iShift, pucFlag, pucFlagSrc, pSteps);
}
#endif
const OrynKernel::IsaTable<PackedFn> &PackedTable()
{
    static const OrynKernel::IsaTable<PackedFn> tab =
        OrynKernel::makeIsaTable<PackedFn>(PackedBaseline, nullptr, ORYN_X86_ONLY(PackedAvx512));
    return tab;
}
}  // namespace

const OrynKernel::IsaTable<NearestFn> &NearestTable()
{
    static const OrynKernel::IsaTable<NearestFn> tab =
        OrynKernel::makeIsaTable<NearestFn>(NearestBaseline, nullptr, ORYN_X86_ONLY(NearestAvx512));
    return tab;
}

namespace {
using PairFn = long (*)(uint16_t *const *, const uint16_t *const *, const uint64_t *, long, long, long, int, int,
                        uint8_t *, const uint8_t *, const uint64_t *);
long PairBaseline(uint16_t *const *, const uint16_t *const *, const uint64_t *, long, long, long, int, int, uint8_t *,
                  const uint8_t *, const uint64_t *)
{
    return 0;
}
const OrynKernel::IsaTable<PairFn> &PairTable()
{
    static const OrynKernel::IsaTable<PairFn> tab =
        OrynKernel::makeIsaTable<PairFn>(PairBaseline, nullptr, ORYN_X86_ONLY(PairAvx512));
    return tab;
}
}  // namespace

bool LEN_PackedMapHasLanes() { return PackedTable().pick() != PackedBaseline; }

namespace {
// With step records the lanes start on a step (a multiple of 16 pixels);
// the pixels before it run per pixel.
inline long StepStart(long b, long e, const uint64_t *pullSteps)
{
    return pullSteps == nullptr ? b : std::min(e, (b + 15) / 16 * 16);
}
}  // namespace

long LEN_PackedStepWords(long n) { return n > 0 ? n / 16 * kStepWords : 0; }

void LEN_PackSteps(uint64_t *pullSteps, const uint64_t *pullPacked, int iW, int iH)
{
    if (pullSteps == nullptr || pullPacked == nullptr || iW < 1 || iH < 1) return;
    const long n = static_cast<long>(iW) * iH;
    for (long s = 0; s < n / 16; ++s) {
        const uint64_t *pe = pullPacked + s * 16;
        uint64_t *pRec = pullSteps + s * kStepWords;
        // Top-left neighbours of the lanes inside the image, their first
        // and the smallest row and column among them.
        long a[16];
        uint64_t uIn = 0;
        long aMin = n;
        long rMin = n;
        long cMin = n;
        for (int j = 0; j < 16; ++j) {
            const long a1 = static_cast<long>((pe[j] >> 32) & 0xFFFFFFu);
            a[j] = a1 - 1;
            if (a1 == 0) continue;
            uIn |= 1ULL << j;
            aMin = std::min(aMin, a[j]);
            rMin = std::min(rMin, a[j] / iW);
            cMin = std::min(cMin, a[j] % iW);
        }
        // The window that holds every pair of both rows of each lane (the
        // pair's second pixel too), inside the image: offsets up to 30 from
        // the smallest neighbour (one 32-pixel load per row), up to 62
        // (two), or up to 30 columns in two neighbouring rows (three rows
        // of 32). A step with every lane outside reads nothing it keeps.
        auto fits = [&](long iMax, bool bRows) {
            for (int j = 0; j < 16; ++j) {
                if ((uIn >> j & 1u) == 0) continue;
                const long d = bRows ? a[j] % iW - cMin : a[j] - aMin;
                if (d > iMax || (bRows && a[j] / iW > rMin + 1)) return false;
            }
            return true;
        };
        StepPlan ePlan = StepPlan::kGather;
        long iBase = 0;
        if (uIn == 0) {
            if (iW + 32L <= n) ePlan = StepPlan::kShort;
        } else if (aMin + iW + 32 <= n && fits(30, false)) {
            ePlan = StepPlan::kShort;
            iBase = aMin;
        } else if (aMin + iW + 64 <= n && fits(62, false)) {
            ePlan = StepPlan::kWide;
            iBase = aMin;
        } else if (rMin * iW + cMin + 2L * iW + 32 <= n && fits(30, true)) {
            ePlan = StepPlan::kRows;
            iBase = rMin * iW + cMin;
        }
        if (ePlan == StepPlan::kGather) {
            std::fill(pRec, pRec + kStepWords, 0);
            continue;
        }
        pRec[0] = static_cast<uint64_t>(iBase) | uIn << 32 | static_cast<uint64_t>(ePlan) << 48;
        pRec[1] = pRec[2] = 0;
        for (int j = 0; j < 16; ++j) {
            if ((uIn >> j & 1u) == 0) continue;
            const long idx = ePlan == StepPlan::kRows ? a[j] % iW - cMin + 32 * (a[j] / iW - rMin) : a[j] - aMin;
            const uint64_t c = static_cast<uint64_t>(idx) | ((pe[j] >> 60) & 3u) << 6;
            pRec[1 + j / 8] |= c << (8 * (j % 8));
        }
        for (int j = 0; j < 8; ++j) pRec[3 + j] = (pe[2 * j] & 0xFFFFFFFFu) | (pe[2 * j + 1] & 0xFFFFFFFFu) << 32;
    }
}

bool LEN_PackMap(uint64_t *pullPacked, const LEN_INTERP_MAP *pstMap, int iW, int iH)
{
    if (pullPacked == nullptr || pstMap == nullptr || iW < 1 || iH < 1) return false;
    const long n = static_cast<long>(iW) * iH;
    if (n + 1 >= kPackedIdLimit) return false;
    for (long i = 0; i < n; ++i) {
        const LEN_INTERP_MAP &m = pstMap[i];
        if (m.iMapNearestId < 0) {
            pullPacked[i] = 0;
            continue;
        }
        const long a = m.iMapNearId11;
        if (a < 0 || a >= n || m.iMapNearestId >= n) return false;
        const int s12 = BlockSelector(static_cast<long>(m.iMapNearId12) - a, iW);
        const int s21 = BlockSelector(static_cast<long>(m.iMapNearId21) - a, iW);
        const int s22 = BlockSelector(static_cast<long>(m.iMapNearId22) - a, iW);
        const int sN = BlockSelector(static_cast<long>(m.iMapNearestId) - a, iW);
        if ((s12 != 0 && s12 != 1) || (s21 != 0 && s21 != 2) || s22 < 0 || sN < 0) return false;
        // Neighbour 22 and the nearest pixel lie in the block that 12 and 21
        // span.
        if (s22 != (s12 | s21) || (sN & ~(s12 | s21)) != 0) return false;
        // Every selected pixel must lie inside the image.
        for (int sel : {s12, s21, s22, sN}) {
            if (a + (sel & 1) + static_cast<long>(sel >> 1) * iW >= n) return false;
        }
        // A neighbour that repeats another passes its weight to it.
        int w11 = m.ucCoef11;
        int w12 = m.ucCoef12;
        int w21 = m.ucCoef21;
        int w22 = m.ucCoef22;
        if (s12 == 0) {
            w11 += w12;
            w21 += w22;
            w12 = w22 = 0;
        }
        if (s21 == 0) {
            w11 += w21;
            w12 += w22;
            w21 = w22 = 0;
        }
        if (w11 > 255 || w12 > 255 || w21 > 255) return false;
        pullPacked[i] =
            static_cast<uint64_t>(w11) | static_cast<uint64_t>(w21) << 8 | static_cast<uint64_t>(w12) << 16 |
            static_cast<uint64_t>(w22) << 24 | static_cast<uint64_t>(a + 1) << 32 | static_cast<uint64_t>(s12) << 56 |
            static_cast<uint64_t>(s21 >> 1) << 57 | static_cast<uint64_t>(s22) << 58 | static_cast<uint64_t>(sN) << 60;
    }
    return true;
}

void LEN_ApplyPackedMap(uint16_t *pusImg, const uint16_t *pusSrc, const uint64_t *pullPacked, int iW, int iH,
                        int iShift, const uint64_t *pullSteps)
{
    if (pusImg == nullptr || pusSrc == nullptr || pullPacked == nullptr || iW < 1 || iH < 1) return;
    const PackedFn pf = PackedTable().pick();
    const long n = static_cast<long>(iW) * iH;
    OrynKernel::forRowBands(static_cast<size_t>(iH), [&](size_t y0, size_t y1) {
        const long b = static_cast<long>(y0) * iW;
        const long e = static_cast<long>(y1) * iW;
        const long b16 = StepStart(b, e, pullSteps);
        for (long i = b; i < b16; ++i) pusImg[i] = PackedPixel(pusSrc, pullPacked[i], iW, iShift);
        for (long i = b16 + pf(pusImg, pusSrc, pullPacked, b16, e, n, iW, iShift, pullSteps); i < e; ++i)
            pusImg[i] = PackedPixel(pusSrc, pullPacked[i], iW, iShift);
    });
}

void LEN_ApplyPackedMapPair(uint16_t *pusImgA, const uint16_t *pusSrcA, uint16_t *pusImgB, const uint16_t *pusSrcB,
                            const uint64_t *pullPacked, int iW, int iH, int iShift, uint8_t *pucFlag,
                            const uint8_t *pucFlagSrc, const uint64_t *pullSteps)
{
    if (pucFlag == nullptr) pucFlagSrc = nullptr;
    if (pusImgA == nullptr || pusSrcA == nullptr || pusImgB == nullptr || pusSrcB == nullptr || pullPacked == nullptr ||
        iW < 1 || iH < 1) {
        return;
    }
    const PairFn pf = PairTable().pick();
    const long n = static_cast<long>(iW) * iH;
    uint16_t *const ppImg[2] = {pusImgA, pusImgB};
    const uint16_t *const ppSrc[2] = {pusSrcA, pusSrcB};
    OrynKernel::forRowBands(static_cast<size_t>(iH), [&](size_t y0, size_t y1) {
        const long b = static_cast<long>(y0) * iW;
        const long e = static_cast<long>(y1) * iW;
        auto pixel = [&](long i) {
            pusImgA[i] = PackedPixel(pusSrcA, pullPacked[i], iW, iShift);
            pusImgB[i] = PackedPixel(pusSrcB, pullPacked[i], iW, iShift);
            if (pucFlagSrc != nullptr) {
                const long id = LEN_PackedNearest(pullPacked[i], iW);
                pucFlag[i] = id < 0 ? 0 : pucFlagSrc[id];
            }
        };
        const long b16 = StepStart(b, e, pullSteps);
        for (long i = b; i < b16; ++i) pixel(i);
        for (long i = b16 + pf(ppImg, ppSrc, pullPacked, b16, e, n, iW, iShift, pucFlag, pucFlagSrc, pullSteps); i < e;
             ++i)
            pixel(i);
    });
}

namespace {
// Source rows the lanes may read for the pixels g ... gEnd - 1 of one step
// (bands and the per-pixel path read subsets of it); false when every entry
// lies outside the image (those lanes read the first rows and drop them).
// Every plan reads from the row of the first top-left neighbour to at most
// 63 pixels past the last one's next row (pairs, windows of up to 64
// pixels) or 31 pixels into its second row below (three rows).
bool StepReadRows(const uint64_t *pull, long g, long gEnd, long W, long H, long *pLo, long *pHi)
{
    long aLo = -1;
    long aHi = -1;
    for (long p = g; p < gEnd; ++p) {
        const long a1 = static_cast<long>((pull[p] >> 32) & 0xFFFFFFu);
        if (a1 == 0) continue;
        aLo = aLo < 0 ? a1 - 1 : std::min(aLo, a1 - 1);
        aHi = std::max(aHi, a1 - 1);
    }
    if (aHi < 0) return false;
    *pLo = aLo / W;
    *pHi = std::min(H - 1, std::max(aHi + W + 63, (aHi / W + 2) * W + 31) / W);
    return true;
}
}  // namespace

void LEN_PackedOrder(const uint64_t *pullPacked, int iW, int iH, LEN_PACKED_ORDER *pstOrder)
{
    if (pstOrder == nullptr) return;
    *pstOrder = LEN_PACKED_ORDER{0, iH, 0, iH, 0};
    if (pullPacked == nullptr || iW < 1 || iH < 1) return;
    const long W = iW;
    const long H = iH;
    const long n = W * H;
    // A step reads only rows above its own (1), only rows below (2), or
    // either (3); 0 when it reads nothing it keeps.
    auto kind = [&](long g, long *pLo) {
        const long gEnd = std::min(n, g + 16);
        long hi = 0;
        if (!StepReadRows(pullPacked, g, gEnd, W, H, pLo, &hi)) return 0;
        return (hi < g / W ? 1 : 0) | (*pLo > (gEnd - 1) / W ? 2 : 0) | (hi >= g / W && *pLo <= (gEnd - 1) / W ? 3 : 0);
    };
    long lo = 0;
    // The top part: rows of steps of the first step's kind.
    int iTop = 0;
    long top = H;
    for (long g = 0; g < n; g += 16) {
        const int k = kind(g, &lo);
        if (k == 0) continue;
        if (iTop == 0 && k != 3) iTop = k;
        if (k != iTop) {
            top = g / W;
            break;
        }
    }
    if (iTop == 0) iTop = 2;
    // The bottom part likewise from the last step, down to the step across
    // the top part's end (its pixels after that end run with the bottom
    // part); rows that read rows above them read none of the top part
    // (written before these run).
    int iBottom = 0;
    long bottom = top;
    for (long g = (n - 1) / 16 * 16; g >= top * W / 16 * 16; g -= 16) {
        const int k = kind(g, &lo);
        if (k == 0) continue;
        if (iBottom == 0 && k != 3) iBottom = k;
        if (k != iBottom || (k == 1 && lo < top)) {
            bottom = std::max(top, (std::min(n, g + 16) - 1) / W + 1);
            break;
        }
    }
    if (iBottom == 0) iBottom = 2;
    // The rows the middle reads.
    long first = H;
    long end = 0;
    long hi = 0;
    for (long g = top * W / 16 * 16; g < bottom * W; g += 16) {
        if (!StepReadRows(pullPacked, g, std::min(n, g + 16), W, H, &lo, &hi)) continue;
        first = std::min(first, lo);
        end = std::max(end, hi + 1);
    }
    *pstOrder = LEN_PACKED_ORDER{static_cast<int32_t>(top), static_cast<int32_t>(bottom),
                                 static_cast<int32_t>(std::min(first, end)), static_cast<int32_t>(end),
                                 (iTop == 1 ? 1 : 0) | (iBottom == 1 ? 2 : 0)};
}

namespace {
// In place through the order of the map (LEN_PackedOrder): the top rows,
// then the bottom rows, from the image itself (rows that read rows below
// them top down, the others bottom up); the rows between from the copy of
// the rows they read, taken first. Only those rows are copied. With more
// than one row band a band would overwrite rows its neighbour still reads:
// the full copy, then the bands.
template <int kImgs>
void PackedInPlace(uint16_t *const *ppImg, uint16_t *const *ppCopy, uint8_t *pucFlag, uint8_t *pucFlagCopy,
                   const uint64_t *pull, int iW, int iH, int iShift, const uint64_t *pullSteps,
                   const LEN_PACKED_ORDER &stOrder)
{
    const long W = iW;
    const long H = iH;
    const long n = W * H;
    auto copyRows = [&](long r0, long r1) {
        if (r1 <= r0) return;
        const size_t off = static_cast<size_t>(r0 * W);
        const size_t len = static_cast<size_t>((r1 - r0) * W);
        for (int k = 0; k < kImgs; ++k) std::memcpy(ppCopy[k] + off, ppImg[k] + off, sizeof(uint16_t) * len);
        if (pucFlag != nullptr) std::memcpy(pucFlagCopy + off, pucFlag + off, len);
    };
    const long top = std::min<long>(std::max(stOrder.iTopEnd, 0), H);
    const long bottom = std::min<long>(std::max<long>(stOrder.iBottomStart, top), H);
    const bool bOrdered = OrynKernel::resolveThreadCount(0) == 1 || H == 1;
    if (!bOrdered) {
        copyRows(0, H);
        if (kImgs == 1) {
            LEN_ApplyPackedMap(ppImg[0], ppCopy[0], pull, iW, iH, iShift, pullSteps);
        } else {
            LEN_ApplyPackedMapPair(ppImg[0], ppCopy[0], ppImg[kImgs - 1], ppCopy[kImgs - 1], pull, iW, iH, iShift,
                                   pucFlag, pucFlagCopy, pullSteps);
        }
        return;
    }
    if (top < bottom) {
        copyRows(std::min<long>(std::max(stOrder.iCopyFirst, 0), top),
                 std::max<long>(std::min<long>(stOrder.iCopyEnd, H), bottom));
    }
    const PackedFn pfOne = PackedTable().pick();
    const PairFn pfPair = PairTable().pick();
    // Pixels b ... e - 1 from the images (bCopy false) or the copies.
    auto run = [&](long b, long e, bool bCopy) {
        uint16_t *const *ppSrcK = bCopy ? ppCopy : ppImg;
        const uint16_t *const ppSrc[2] = {ppSrcK[0], ppSrcK[kImgs - 1]};
        const uint8_t *pucFlagSrc = bCopy ? pucFlagCopy : pucFlag;
        auto pixel = [&](long i) {
            for (int k = 0; k < kImgs; ++k) ppImg[k][i] = PackedPixel(ppSrc[k], pull[i], W, iShift);
            if (pucFlag != nullptr) {
                const long id = LEN_PackedNearest(pull[i], iW);
                pucFlag[i] = id < 0 ? 0 : pucFlagSrc[id];
            }
        };
        const long b16 = StepStart(b, e, pullSteps);
        for (long i = b; i < b16; ++i) pixel(i);
        const long iDone = kImgs == 1
                               ? pfOne(ppImg[0], ppSrc[0], pull, b16, e, n, iW, iShift, pullSteps)
                               : pfPair(ppImg, ppSrc, pull, b16, e, n, iW, iShift, pucFlag, pucFlagSrc, pullSteps);
        for (long i = b16 + iDone; i < e; ++i) pixel(i);
    };
    // Rows that read rows above them run bottom up, one row at a time.
    auto part = [&](long y0, long y1, bool bUp) {
        if (!bUp) {
            if (y0 < y1) run(y0 * W, y1 * W, false);
            return;
        }
        for (long y = y1 - 1; y >= y0; --y) run(y * W, (y + 1) * W, false);
    };
    part(0, top, (stOrder.iUpward & 1) != 0);
    part(bottom, H, (stOrder.iUpward & 2) != 0);
    if (top < bottom) run(top * W, bottom * W, true);
}
}  // namespace

void LEN_ApplyPackedMapInPlace(uint16_t *pusImg, uint16_t *pusCopy, const uint64_t *pullPacked, int iW, int iH,
                               int iShift, const uint64_t *pullSteps, const LEN_PACKED_ORDER &stOrder)
{
    if (pusImg == nullptr || pusCopy == nullptr || pullPacked == nullptr || iW < 1 || iH < 1) return;
    uint16_t *const ppImg[1] = {pusImg};
    uint16_t *const ppCopy[1] = {pusCopy};
    PackedInPlace<1>(ppImg, ppCopy, nullptr, nullptr, pullPacked, iW, iH, iShift, pullSteps, stOrder);
}

void LEN_ApplyPackedMapPairInPlace(uint16_t *pusImgA, uint16_t *pusCopyA, uint16_t *pusImgB, uint16_t *pusCopyB,
                                   const uint64_t *pullPacked, int iW, int iH, int iShift, uint8_t *pucFlag,
                                   uint8_t *pucFlagCopy, const uint64_t *pullSteps, const LEN_PACKED_ORDER &stOrder)
{
    if (pucFlagCopy == nullptr) pucFlag = nullptr;
    if (pusImgA == nullptr || pusCopyA == nullptr || pusImgB == nullptr || pusCopyB == nullptr ||
        pullPacked == nullptr || iW < 1 || iH < 1) {
        return;
    }
    uint16_t *const ppImg[2] = {pusImgA, pusImgB};
    uint16_t *const ppCopy[2] = {pusCopyA, pusCopyB};
    PackedInPlace<2>(ppImg, ppCopy, pucFlag, pucFlagCopy, pullPacked, iW, iH, iShift, pullSteps, stOrder);
}

void LEN_ApplyPackedNearest_Reference(uint8_t *pucImg, const uint8_t *pucSrc, const uint64_t *pullPacked, int iW,
                                      int iH)
{
    const long n = static_cast<long>(iW) * iH;
    for (long i = 0; i < n; ++i) {
        const long id = LEN_PackedNearest(pullPacked[i], iW);
        pucImg[i] = id < 0 ? 0 : pucSrc[id];
    }
}

void LEN_ApplyPackedNearest(uint8_t *pucImg, const uint16_t *pusSrc, const uint64_t *pullPacked, int iW, int iH)
{
    if (pucImg == nullptr || pusSrc == nullptr || pullPacked == nullptr || iW < 1 || iH < 1) return;
    const NearestFn pf = NearestTable().pick();
    const long n = static_cast<long>(iW) * iH;
    OrynKernel::forRowBands(static_cast<size_t>(iH), [&](size_t y0, size_t y1) {
        const long b = static_cast<long>(y0) * iW;
        const long e = static_cast<long>(y1) * iW;
        for (long i = b + pf(pucImg, pusSrc, pullPacked, b, e, n, iW, 0); i < e; ++i)
            pucImg[i] = PackedNearestPixel<uint8_t>(pusSrc, pullPacked[i], iW);
    });
}

void LEN_WidenBytes(uint16_t *pusDst, const uint8_t *pucSrc, long iLen)
{
    typedef OrynKernel::Vec<uint8_t, 16> B;
    long i = 0;
    for (; i + 16 <= iLen; i += 16) {
        B b;
        OrynKernel::loadLanes(b, pucSrc + i);
        OrynKernel::storeLanes(pusDst + i, __builtin_convertvector(b, OrynKernel::Vec<uint16_t, 16>));
    }
    for (; i < iLen; ++i) pusDst[i] = pucSrc[i];
}

void MASK_Apply_Reference(uint8_t *pucFlag, const uint8_t *pucMask, long iLen)
{
    for (long i = 0; i < iLen; ++i) {
        pucFlag[i] = static_cast<uint8_t>((pucFlag[i] & 0xFBu) | (pucMask[i] == 128 ? 0x04u : 0u));
    }
}

namespace {
// N bytes per step (one register: 16 on the baseline, 32 with AVX2, 64 with
// AVX-512; wider generic comparisons would be split into bytes without the
// instruction set). Returns the bytes done.
template <size_t N>
__attribute__((always_inline)) inline long MaskBody(uint8_t *pucFlag, const uint8_t *pucMask, long iLen)
{
    typedef OrynKernel::Vec<uint8_t, N> B;
    long i = 0;
    for (; i + static_cast<long>(N) <= iLen; i += static_cast<long>(N)) {
        B f;
        B m;
        OrynKernel::loadLanes(f, pucFlag + i);
        OrynKernel::loadLanes(m, pucMask + i);
        const B bit = (B)(m == 128) & 0x04;
        OrynKernel::storeLanes(pucFlag + i, (B)((f & 0xFB) | bit));
    }
    return i;
}
long MaskBaseline(uint8_t *f, const uint8_t *m, long n) { return MaskBody<16>(f, m, n); }
#if ORYN_KERNEL_X86
ORYN_TARGET_AVX2 long MaskAvx2(uint8_t *f, const uint8_t *m, long n) { return MaskBody<32>(f, m, n); }
ORYN_TARGET_AVX512 long MaskAvx512(uint8_t *f, const uint8_t *m, long n) { return MaskBody<64>(f, m, n); }
#endif
using MaskFn = long (*)(uint8_t *, const uint8_t *, long);
}  // namespace

// Lanes of the instruction set; the tail by the reference.
void MASK_Apply(uint8_t *pucFlag, const uint8_t *pucMask, long iLen)
{
    if (pucFlag == nullptr || pucMask == nullptr) return;
    static const OrynKernel::IsaTable<MaskFn> tab =
        OrynKernel::makeIsaTable<MaskFn>(MaskBaseline, ORYN_X86_ONLY(MaskAvx2), ORYN_X86_ONLY(MaskAvx512));
    const long i = tab.pick()(pucFlag, pucMask, iLen);
    MASK_Apply_Reference(pucFlag + i, pucMask + i, iLen - i);
}

}  // namespace NAMESPACE_CORR
