#include "hqvga_depth.h"

#include <atomic>

#include "kernel/dispatch.h"
#include "kernel/fallback_counter.h"
#include "kernel/parallel.h"
#include "kernel/simd.h"

namespace Veltor {
namespace hqvga {

namespace {

// Row y of the four planes as byte pointers (samples are read with memcpy).
void rowsOf(const PhasePlane phase[4], size_t y, const uint8_t* row[4]) {
    for (unsigned p = 0; p < 4; ++p) row[p] = reinterpret_cast<const uint8_t*>(phase[p].row(y));
}

// Pixels [from, count) of one row with the reference's per-pixel helper:
// the whole reference, and the tail of every fast row.
void referenceRow(const uint8_t* const row[4], size_t from, size_t count, unsigned shift, float scale, float* depth,
                  float* amplitude, float* confidence) {
    for (size_t i = from; i < count; ++i) {
        referencePixel(convertSample(loadSample(row[0], i), shift), convertSample(loadSample(row[1], i), shift),
                       convertSample(loadSample(row[2], i), shift), convertSample(loadSample(row[3], i), shift), scale,
                       depth + i, amplitude + i, confidence + i);
    }
}

}  // namespace

void depthReference(const PhasePlane phase[4], unsigned shift, float modulationHz, const DepthPlanes& out) {
    const float scale = depthScale(modulationHz);
    for (size_t y = 0; y < out.depth.height; ++y) {
        const uint8_t* row[4];
        rowsOf(phase, y, row);
        referenceRow(row, 0, out.depth.width, shift, scale, out.depth.row(y), out.amplitude.row(y),
                     out.confidence.row(y));
    }
}

namespace {

// The fast path works on groups of L pixels with the kernel base's lane
// types, branch-free. One template body is compiled for the baseline
// instruction set (2 lanes of double, the width of SSE2 and NEON registers)
// and, on x86-64, for AVX2 + FMA (4 lanes) and AVX-512 (8 lanes); the
// process-wide dispatch picks one.
using OrynKernel::Lanes;

constexpr double kTanPi8 = 0.41421356237309503;  // octant split; exactness not needed
constexpr double kPiOver4 = 0.78539816339744830962;
constexpr double kPiOver2 = 1.57079632679489661923;
constexpr double kPi = 3.14159265358979323846;

// atan(t) = t + t^3 P(t^2) on |t| <= 0.4143, relative error about 2e-16
// (interpolation at Chebyshev nodes).
constexpr double kP[10] = {-0.3333333333333325,  0.19999999999897783, -0.1428571426599024,  0.1111110962962793,
                           -0.09090852333943876, 0.07691051126761492, -0.06649571121455923, 0.05736071207214084,
                           -0.0448247513075513,  0.022738769533785612};

// No fallback to the reference is needed. Our arctangent is within a few
// 1e-16 (relative) of the true value, as is the library's. The inputs are
// 11-bit samples, so Q and I are multiples of 16 in -32752..32752 and every
// one of their 16,769,025 pairs can be tried: the one whose arctangent lies
// closest to a float rounding boundary (Q = -9728, I = 21856) is 2.04e-14
// (relative) away from it, a hundred times the error of either. So both
// round to the same float on every input, which the exhaustive test of the
// fast path checks pair by pair.

// One group of L pixels from base.
template <size_t L>
__attribute__((always_inline)) inline void fastGroup(const uint8_t* const phase[4], size_t base, unsigned shift,
                                                     float scale, float* depth, float* amplitude, float* confidence) {
    typedef typename Lanes<L>::D D;
    typedef typename Lanes<L>::M M;
    typedef typename Lanes<L>::F F;
    typedef typename Lanes<L>::I I;
    typedef typename Lanes<L>::U16 U16;

    I v[4];
    for (unsigned p = 0; p < 4; ++p) {
        U16 s;
        OrynKernel::loadLanes(s, phase[p] + 2 * base);
        I t = __builtin_convertvector(s, I);
        t = (t >> (int32_t)shift) & 0x7FF;
        t = (t ^ 0x400) - 0x400;  // signed 11-bit
        v[p] = t * 16;
    }
    // Q = b - d, I = c - a. The converted samples lie in -16384..16368, so
    // the differences always fit 16 bits and the truncation of the
    // definition changes nothing.
    const D y = __builtin_convertvector(v[1] - v[3], D);
    const D x = __builtin_convertvector(v[2] - v[0], D);
    const D zero = {};
    const D ay = ORYN_SELECT(D, y < zero, -y, y);
    const D ax = ORYN_SELECT(D, x < zero, -x, x);
    const M swap = ay > ax;
    const D num = ORYN_SELECT(D, swap, ax, ay);
    const D den = ORYN_SELECT(D, swap, ay, ax);
    // Above tan(pi/8): atan(num/den) = pi/4 + atan((num - den)/(num + den)).
    const M upper = num > kTanPi8 * den;
    const D n2 = ORYN_SELECT(D, upper, num - den, num);
    D d2 = ORYN_SELECT(D, upper, num + den, den);
    d2 = ORYN_SELECT(D, d2 == zero, zero + 1.0, d2);  // both zero: atan2(0, 0) = 0
    const D t = n2 / d2;
    const D z = t * t;
    D p = zero + kP[9];
    for (int j = 8; j >= 0; --j) p = p * z + kP[j];
    D r = ORYN_SELECT(D, upper, zero + kPiOver4, zero) + (t + t * z * p);
    r = ORYN_SELECT(D, swap, kPiOver2 - r, r);
    r = ORYN_SELECT(D, x < zero, kPi - r, r);
    r = ORYN_SELECT(D, y < zero, -r, r);

    F phi = __builtin_convertvector(r, F);
    const F zeroF = {};
    phi = ORYN_SELECT(F, phi < zeroF, phi + kTwoPi, phi);
    const F dep = (zeroF + scale) * phi * 1000.0f;

    // Amplitude: S = Q^2 + I^2 is exact in double, and also in float: Q and
    // I are multiples of 16 of magnitude below 2^15, so S is a multiple of
    // 2^8 below 2^31 with at most 23 significant bits. For an exact S,
    // float(sqrt(S)) equals sqrtf(S) (rounding the double root to float
    // cannot differ from the correctly rounded float root), and halving is
    // exact.
    const D sq = y * y + x * x;
    const F sqf = __builtin_convertvector(sq, F);
    float amp[L];
    for (size_t k = 0; k < L; ++k) amp[k] = std::sqrt(sqf[k]) * 0.5f;  // vector sqrt: -fno-math-errno
    std::memcpy(depth + base, &dep, sizeof dep);
    std::memcpy(amplitude + base, amp, sizeof amp);
    std::memcpy(confidence + base, amp, sizeof amp);
}

// Two groups per turn, so that the long dependency chains of one (division,
// polynomial) overlap with the other's. Returns the pixels done.
template <size_t L>
__attribute__((always_inline)) inline size_t fastBody(const uint8_t* const phase[4], size_t count, unsigned shift,
                                                      float scale, float* depth, float* amplitude, float* confidence) {
    size_t base = 0;
    for (; base + 2 * L <= count; base += 2 * L) {
        fastGroup<L>(phase, base, shift, scale, depth, amplitude, confidence);
        fastGroup<L>(phase, base + L, shift, scale, depth, amplitude, confidence);
    }
    return base;
}

// What depthFast ran: the entry of the last row (an Isa) and the pixels
// left to the reference's helper, read by lastFastPath().
std::atomic<int> gLastEntry{-1};
OrynKernel::FallbackCounter gTailPixels;

size_t fastBaseline(const uint8_t* const phase[4], size_t count, unsigned shift, float scale, float* depth,
                    float* amplitude, float* confidence) {
    gLastEntry.store(static_cast<int>(OrynKernel::baselineIsa()), std::memory_order_relaxed);
    return fastBody<OrynKernel::kBaselineLanes>(phase, count, shift, scale, depth, amplitude, confidence);
}

#if ORYN_KERNEL_X86
ORYN_TARGET_AVX2 size_t fastAvx2(const uint8_t* const phase[4], size_t count, unsigned shift, float scale, float* depth,
                                 float* amplitude, float* confidence) {
    gLastEntry.store(static_cast<int>(OrynKernel::Isa::Avx2), std::memory_order_relaxed);
    return fastBody<4>(phase, count, shift, scale, depth, amplitude, confidence);
}

ORYN_TARGET_AVX512 size_t fastAvx512(const uint8_t* const phase[4], size_t count, unsigned shift, float scale,
                                     float* depth, float* amplitude, float* confidence) {
    gLastEntry.store(static_cast<int>(OrynKernel::Isa::Avx512), std::memory_order_relaxed);
    return fastBody<8>(phase, count, shift, scale, depth, amplitude, confidence);
}
#endif

using FastFn = size_t (*)(const uint8_t* const*, size_t, unsigned, float, float*, float*, float*);

OrynKernel::IsaTable<FastFn> fastRows() {
    OrynKernel::IsaTable<FastFn> table;
    table.baseline = fastBaseline;
#if ORYN_KERNEL_X86
    table.avx2 = fastAvx2;
    table.avx512 = fastAvx512;
#endif
    return table;
}

}  // namespace

void depthFast(const PhasePlane phase[4], unsigned shift, float modulationHz, const DepthPlanes& out, int threads) {
    const float scale = depthScale(modulationHz);
    const FastFn fast = fastRows().pick();
    OrynKernel::forRowBands(
        out.depth.height,
        [&](size_t y0, size_t y1) {
            for (size_t y = y0; y < y1; ++y) {
                const uint8_t* row[4];
                rowsOf(phase, y, row);
                float* depth = out.depth.row(y);
                float* amplitude = out.amplitude.row(y);
                float* confidence = out.confidence.row(y);
                const size_t width = out.depth.width;
                const size_t done = fast(row, width, shift, scale, depth, amplitude, confidence);
                if (done < width) gTailPixels.add(width - done);
                referenceRow(row, done, width, shift, scale, depth, amplitude, confidence);
            }
        },
        threads);
}

FastPathTrace lastFastPath() {
    const int entry = gLastEntry.load(std::memory_order_relaxed);
    return {entry >= 0, static_cast<OrynKernel::Isa>(entry < 0 ? 0 : entry), gTailPixels.value()};
}

}  // namespace hqvga
}  // namespace Veltor
