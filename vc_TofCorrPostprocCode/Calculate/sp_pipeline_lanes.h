// Lane body of the plain per-pixel pass (no mirror, no digital binning, no
// capture images), written once over generic vectors of L lanes and
// instantiated per instruction set. Same results as the reference pass:
// the table index comes from an exact double division (4095 a < 2^28 and
// a + b <= 2^17, so the truncated quotient is the integer one), the square
// root is the same IEEE double root, the wiggling index rounds once to
// float like fmaf (the product of a float and a 16-bit integer is exact in
// double), and the wrap count is an exact double quotient as well.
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

// L pixels per step; returns the pixels done (a multiple of L).
template <size_t L, int kSource = kSourcePlain>
__attribute__((always_inline)) inline long PassBody(const int16_t *psX, const int16_t *psY, int32_t *piDepth,
                                                    uint16_t *pusAmp, FLAG_PIXEL *pcFlag, long iBegin, long iEnd,
                                                    const SP_TERMS &t)
{
    typedef typename OrynKernel::Lanes<L>::S16 S16;
    typedef typename OrynKernel::Lanes<L>::I I;
    typedef typename OrynKernel::Lanes<L>::M M;
    typedef typename OrynKernel::Lanes<L>::D D;
    typedef typename OrynKernel::Lanes<L>::F F;
    typedef typename OrynKernel::Lanes<L>::U16 U16;
    const int32_t *lut = t.piAtan2LUT;
    const int32_t *wig = t.piLUTErrLSB;
    const D dUnit = D{} + static_cast<double>(t.fUnitOfDepth);
    const I iStart = I{} + t.iLUTDistLSB_Start;
    const I iWigLast = I{} + (t.iLUTErrLSBLen - 1);
    const M llConst = M{} + (static_cast<int64_t>(t.iTOffsetLSB) + t.iManualOffsetLSB);
    long i = iBegin;
    for (; i + static_cast<long>(L) <= iEnd; i += static_cast<long>(L)) {
        S16 sx;
        S16 sy;
        if (kSource == kSourcePlain) {
            OrynKernel::loadLanes(sx, psX + i);
            OrynKernel::loadLanes(sy, psY + i);
        } else {
            for (size_t l = 0; l < L; ++l) {
                const long p = i + static_cast<long>(l);
                const long j = kSource == kSourceMap ? t.piOut2PhaseCoorMap[p] : 2 * p;
                sx[l] = psX[j];
                sy[l] = psY[j];
            }
        }
        const I X = __builtin_convertvector(sx, I);
        const I Y = __builtin_convertvector(sy, I);
        const D dx = __builtin_convertvector(X, D);
        const D dy = __builtin_convertvector(Y, D);
        D dSq = dx * dx + dy * dy;
        for (size_t l = 0; l < L; ++l) dSq[l] = __builtin_sqrt(dSq[l]);
        const I iAmp = __builtin_convertvector(dSq + 1.5, I) >> 1;
        const U16 usAmp = __builtin_convertvector(iAmp, U16);
        OrynKernel::storeLanes(pusAmp + i, usAmp);

        const I zero = I{};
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
        I k = __builtin_convertvector(__builtin_convertvector(iNum, D) / __builtin_convertvector(iDen, D), I);
        k = ORYN_SELECT(I, k < 4095, k, zero + 4095);
        const I iBase = (yNeg & 15000) + (~xPos & 7500) + (alt & 3750);
        I iAngle;
        for (size_t l = 0; l < L; ++l) iAngle[l] = lut[k[l]];
        iAngle += iBase;
        const I yZero = Y == zero;
        const I iDepthY0 = ORYN_SELECT(I, X >= zero, zero, zero + 15000);
        const I Dv = ORYN_SELECT(I, yZero, iDepthY0, iAngle);

        const D dW = dUnit * __builtin_convertvector(Dv, D) + 0.5;
        I kw = __builtin_convertvector(__builtin_convertvector(dW, F), I) - iStart;
        kw = ORYN_SELECT(I, kw < zero, zero, kw);
        kw = ORYN_SELECT(I, kw > iWigLast, iWigLast, kw);
        I w;
        for (size_t l = 0; l < L; ++l) w[l] = wig[kw[l]];
        if (t.piBaseFreqDepthLSBBeforeWigCorr != nullptr && t.piWigCorrErrImageLSB != nullptr) {
            OrynKernel::storeLanes(t.piBaseFreqDepthLSBBeforeWigCorr + i, Dv);
            OrynKernel::storeLanes(t.piWigCorrErrImageLSB + i, w);
        }
        I fp;
        OrynKernel::loadLanes(fp, t.piFPPNErrImageLSB + i);
        M S = __builtin_convertvector(Dv, M) - __builtin_convertvector(w, M) - __builtin_convertvector(fp, M) - llConst;
        const M neg = S < M{};
        const D dN = (__builtin_convertvector(-S, D) + 29999.0) / 30000.0;
        const M n = __builtin_convertvector(dN, M) & neg;
        S += n * 30000;
        const M maxI = M{} + INT32_MAX;
        S = ORYN_SELECT(M, S < maxI, S, maxI);
        const I depth = __builtin_convertvector(S, I);
        OrynKernel::storeLanes(piDepth + i, depth);
        if (kSource != kSourcePlain) {
            // Low-signal bit from the difference 31 actually read.
            for (size_t l = 0; l < L; ++l) {
                const long p = i + static_cast<long>(l);
                const int iAbsX = X[l] < 0 ? -X[l] : X[l];
                pcFlag[p].ucFlagValue =
                    static_cast<uint8_t>((pcFlag[p].ucFlagValue & 0xFEu) | (iAbsX < t.iThPhSubLow31 ? 1u : 0u));
            }
        }
        bool bAnyNeg = false;
        for (size_t l = 0; l < L; ++l) bAnyNeg = bAnyNeg || neg[l] != 0;
        if (__builtin_expect(bAnyNeg, 0)) {
            for (size_t l = 0; l < L; ++l) {
                pcFlag[i + static_cast<long>(l)].ucFlagValue =
                    static_cast<uint8_t>(pcFlag[i + static_cast<long>(l)].ucFlagValue | ((n[l] & 0xFF) << 3));
            }
        }
    }
    return i - iBegin;
}

}  // namespace sp_lanes
}  // namespace NAMESPACE_CORR

#endif  // CORR_CALCULATE_SP_PIPELINE_LANES_H
