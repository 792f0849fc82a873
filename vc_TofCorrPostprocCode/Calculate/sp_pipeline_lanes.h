// Lane body of the per-pixel pass, written once over generic vectors and
// instantiated per instruction set with 2L 32-bit lanes (a full register of
// int32 / float). Same results as the reference pass, by integer-exact
// steps around cheap single-precision estimates:
// - amplitude: t = (int)(sqrtf(X^2 + Y^2) + 0.5) is within one of the
//   nearest integer to the exact root (the float error is below 0.01 for
//   every 16-bit X, Y, and the exact root is never a half integer); one
//   integer step on each side makes it exact (t^2 - t < s <= t^2 + t), and
//   (t + 1) >> 1 is the reference's (int)(sqrt(s) + 1.5) >> 1.
// - table index: the float quotient of 4095 a (< 2^27) by b (<= 2^17) is
//   within 0.001 of the exact one, so its truncation is off by at most one;
//   the remainder num - q den puts it right.
// - wiggling index: as the reference's fmaf, one rounding to float of the
//   exact unit * D + 0.5 (the product of a float and a 16-bit integer is
//   exact in double).
// - corrected depth in 32-bit lanes while every term stays below 2^29 in
//   magnitude (checked per step; a step with a larger term runs the
//   reference code), so no sum can overflow; a negative result (rare) gets
//   one range in the lanes when every negative lane lies within one range
//   (wrap count 1), else the exact wrap count lane by lane.
// A null FPPN image is a zero term; a wiggling table of zeros (bWigZero) is
// not read. With the joined table (piAtanWigLUT) one read per pixel gives
// both the depth and its wiggling error.
#ifndef CORR_CALCULATE_SP_PIPELINE_LANES_H
#define CORR_CALCULATE_SP_PIPELINE_LANES_H

#include <cmath>
#include <cstdint>
#include <cstring>

#include "Calculate/sp_pipeline.h"
#include "kernel/simd.h"

namespace NAMESPACE_CORR {
namespace sp_lanes {

// Where the differences of output pixel i are read.
enum PassSource { kSourcePlain = 0, kSourceMap = 1, kSourceBinned = 2 };

// Magnitude below which a term of the corrected depth keeps every 32-bit
// sum of four terms exact.
constexpr int32_t kTermLimit = 1 << 29;

// Runs pixel i of the pass exactly as the reference does.
typedef void (*PixelFn)(const int16_t *, const int16_t *, int32_t *, uint16_t *, FLAG_PIXEL *, long, const SP_TERMS &);

// 2L pixels per step; returns the pixels done (a multiple of 2L). Steps
// whose terms are too large for 32-bit sums are handed to pfPixel.
template <size_t L, int kSource = kSourcePlain>
__attribute__((always_inline)) inline long PassBody(const int16_t *psX, const int16_t *psY, int32_t *piDepth,
                                                    uint16_t *pusAmp, FLAG_PIXEL *pcFlag, long iBegin, long iEnd,
                                                    const SP_TERMS &t, bool bWigZero, PixelFn pfPixel)
{
    constexpr size_t N = 2 * L;
    typedef OrynKernel::Vec<int32_t, N> I;
    typedef OrynKernel::Vec<uint32_t, N> U;
    typedef OrynKernel::Vec<float, N> F;
    typedef OrynKernel::Vec<double, N> D;
    typedef OrynKernel::Vec<int16_t, N> S16;
    typedef OrynKernel::Vec<uint16_t, N> U16;
    typedef OrynKernel::Vec<uint8_t, N> U8;
    const long long llConst = static_cast<long long>(t.iTOffsetLSB) + t.iManualOffsetLSB;
    if (llConst <= -kTermLimit || llConst >= kTermLimit) return 0;
    const int32_t *lut = t.piAtan2LUT;
    const int32_t *wig = t.piLUTErrLSB;
    const int32_t *fppn = t.piFPPNErrImageLSB;
    const bool bCapture = t.piBaseFreqDepthLSBBeforeWigCorr != nullptr && t.piWigCorrErrImageLSB != nullptr;
    int32_t *const piPacked = t.piBaseWigPackedLSB;
    // The joined table only pays where the wiggling error is read.
    const int32_t *joined = !bWigZero || bCapture || piPacked != nullptr ? t.piAtanWigLUT : nullptr;
    const D dUnit = D{} + static_cast<double>(t.fUnitOfDepth);
    const I zero = I{};
    const I iStart = zero + t.iLUTDistLSB_Start;
    const I iWigLast = zero + (t.iLUTErrLSBLen - 1);
    const I iConst = zero + static_cast<int32_t>(llConst);
    const I iThLow = zero + t.iThPhSubLow31;
    long i = iBegin;
    for (; i + static_cast<long>(N) <= iEnd; i += static_cast<long>(N)) {
        S16 sx;
        S16 sy;
        if (kSource == kSourcePlain) {
            OrynKernel::loadLanes(sx, psX + i);
            OrynKernel::loadLanes(sy, psY + i);
        } else {
            for (size_t l = 0; l < N; ++l) {
                const long p = i + static_cast<long>(l);
                const long j = kSource == kSourceMap ? t.piOut2PhaseCoorMap[p] : 2 * p;
                sx[l] = psX[j];
                sy[l] = psY[j];
            }
        }
        const I X = __builtin_convertvector(sx, I);
        const I Y = __builtin_convertvector(sy, I);

        // Amplitude.
        const U s = (U)(X * X) + (U)(Y * Y);  // <= 2^31
        const F fx = __builtin_convertvector(X, F);
        const F fy = __builtin_convertvector(Y, F);
        F fr = fx * fx + fy * fy;
        for (size_t l = 0; l < N; ++l) fr[l] = __builtin_sqrtf(fr[l]);
        const I i0 = __builtin_convertvector(fr + 0.5f, I);
        const U r0 = (U)i0;
        const U rr = r0 * r0;
        // Unsigned comparisons as signed ones of the sign-flipped values.
        const U uSign = U{} + 0x80000000u;
        const I sB = (I)(s ^ uSign);
        const I up = sB > (I)((rr + r0) ^ uSign);
        // s + t <= t^2 for t >= 1, never for t = 0 (one comparison: GCC
        // splits the AND of two comparison masks into lanes).
        U one = r0;
        one = ORYN_SELECT(U, (I)(r0 < 1u), one, U{} + 1u);
        const I down = (I)((s + r0) ^ uSign) < (I)((rr + one) ^ uSign);
        const U r = r0 - (U)up + (U)down;
        OrynKernel::storeLanes(pusAmp + i, __builtin_convertvector((r + 1u) >> 1, U16));

        // Phase angle in depth LSB by octant reduction onto the table.
        const I yNeg = Y < zero;
        const I x1 = ORYN_SELECT(I, yNeg, -X, X);
        const I y1 = ORYN_SELECT(I, yNeg, -Y, Y);
        const I xPos = x1 > zero;
        const I a = ORYN_SELECT(I, xPos, y1, -x1);
        const I b = ORYN_SELECT(I, xPos, x1, y1);
        const I alt = a >= b;
        const I iNum = (ORYN_SELECT(I, alt, a - b, a)) * 4095;
        I iDen = ORYN_SELECT(I, alt, a + b, b);
        iDen = ORYN_SELECT(I, iDen > zero, iDen, zero + 1);
        I k = __builtin_convertvector(__builtin_convertvector(iNum, F) / __builtin_convertvector(iDen, F), I);
        const I rem = iNum - k * iDen;
        k = k - (I)(rem >= iDen) + (I)(rem < zero);
        k = ORYN_SELECT(I, k < 4095, k, zero + 4095);
        // Y = 0: 0 or half a turn by the sign of X (masks by shifts: some
        // compilers split a comparison used only as a mask into lanes).
        const I yZero = ~((Y | -Y) >> 31);
        I Dv;
        I w = zero;
        I packed = zero;
        if (joined != nullptr) {
            // Depth and wiggling error from one entry of the joined table.
            const I oct = (yNeg & 4) + (~xPos & 2) + (alt & 1);
            const I idx = ORYN_SELECT(I, yZero, zero + (8 * 4096) + ((X >> 31) & 1), (oct << 12) + k);
            I e;
            OrynKernel::gatherLanes(e, joined, idx);
            Dv = e & 0x7FFF;
            w = e >> 15;
            packed = e;
        } else {
            const I iBase = (yNeg & 15000) + (~xPos & 7500) + (alt & 3750);
            I iAngle;
            OrynKernel::gatherLanes(iAngle, lut, k);
            iAngle += iBase;
            const I iDepthY0 = (X >> 31) & 15000;
            Dv = ORYN_SELECT(I, yZero, iDepthY0, iAngle);
        }

        // Correction terms.
        if (joined == nullptr && (!bWigZero || bCapture || piPacked != nullptr)) {
            const D dW = dUnit * __builtin_convertvector(Dv, D) + 0.5;
            I kw = __builtin_convertvector(__builtin_convertvector(dW, F), I) - iStart;
            kw = ORYN_SELECT(I, kw < zero, zero, kw);
            kw = ORYN_SELECT(I, kw > iWigLast, iWigLast, kw);
            OrynKernel::gatherLanes(w, wig, kw);
        }
        I fp = zero;
        if (fppn != nullptr) OrynKernel::loadLanes(fp, fppn + i);
        // Non-zero in a lane whose term lies outside [-2^29, 2^29).
        const U uLimit = U{} + static_cast<uint32_t>(kTermLimit);
        const U big = (((U)w + uLimit) | ((U)fp + uLimit)) >> 30;
        // Unsigned so that a step with a too large term (redone below) does
        // not overflow.
        I S = (I)((U)Dv - (U)w - (U)fp - (U)iConst);
        const I neg = S < zero;
        const bool bRare = OrynKernel::anyLane(big | (U)neg);
        if (__builtin_expect(bRare && OrynKernel::anyLane(big), 0)) {
            for (long p = i; p < i + static_cast<long>(N); ++p) pfPixel(psX, psY, piDepth, pusAmp, pcFlag, p, t);
            continue;
        }
        if (bCapture) {
            OrynKernel::storeLanes(t.piBaseFreqDepthLSBBeforeWigCorr + i, Dv);
            OrynKernel::storeLanes(t.piWigCorrErrImageLSB + i, w);
        }
        if (piPacked != nullptr) {
            if (joined == nullptr) packed = (I)((U)Dv | ((U)w << 15));
            OrynKernel::storeLanes(piPacked + i, packed);
        }
        if (kSource != kSourcePlain) {
            // Low-signal bit from the difference 31 actually read.
            U8 f;
            OrynKernel::loadLanes(f, pcFlag + i);
            const I absX = ORYN_SELECT(I, X < zero, -X, X);
            const I low = (absX < iThLow) & 1;
            f = (f & 0xFE) | __builtin_convertvector(low, U8);
            OrynKernel::storeLanes(pcFlag + i, f);
        }
        if (__builtin_expect(bRare, 0) && !OrynKernel::anyLane(S < -30000)) {
            // Every negative depth within one range (the usual case near a
            // range's start, where the wiggling and FPPN errors take it
            // below 0): one range added and a wrap count of 1, in the lanes.
            S += neg & 30000;
            U8 f;
            OrynKernel::loadLanes(f, pcFlag + i);
            f |= __builtin_convertvector(neg & 8, U8);
            OrynKernel::storeLanes(pcFlag + i, f);
        } else if (__builtin_expect(bRare, 0)) {
            for (size_t l = 0; l < N; ++l) {
                if (S[l] >= 0) continue;
                const int32_t n = (-S[l] + 29999) / 30000;  // exact: the value lands in [0, 30000)
                S[l] += n * 30000;
                FLAG_PIXEL &fl = pcFlag[i + static_cast<long>(l)];
                fl.ucFlagValue = static_cast<uint8_t>(fl.ucFlagValue | ((n & 0xFF) << 3));
            }
        }
        OrynKernel::storeLanes(piDepth + i, S);
    }
    return i - iBegin;
}

}  // namespace sp_lanes
}  // namespace NAMESPACE_CORR

#endif  // CORR_CALCULATE_SP_PIPELINE_LANES_H
