// Lane types for kernels written once over the compilers' generic vector
// types (GCC and Clang lower them to SSE2, AVX2, AVX-512 or NEON). A kernel
// body is a template on the lane count L, always_inline, instantiated in
// one function per instruction set:
//
//   size_t rowBaseline(...)            { return body<kBaselineLanes>(...); }
//   ORYN_TARGET_AVX2 size_t rowAvx2(...)   { return body<4>(...); }
//   ORYN_TARGET_AVX512 size_t rowAvx512(...) { return body<8>(...); }
//
// and the three are put in an IsaTable (dispatch.h). L counts 64-bit lanes
// of a full register (2 for 128 bits, 4 for AVX2, 8 for AVX-512); Lanes<L>
// also offers float and narrower integer vectors of the same lane count.
#ifndef ORYN_KERNEL_SIMD_H
#define ORYN_KERNEL_SIMD_H

#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace OrynKernel {

// T x N as a generic vector. Use through Vec<T, N>.
template <typename T, size_t N>
struct VecOf {
    typedef T type __attribute__((vector_size(sizeof(T) * N)));
};
template <typename T, size_t N>
using Vec = typename VecOf<T, N>::type;

/// L lanes of each element type. D/M fill a whole register (M is the mask
/// a comparison of D gives); F/I are L floats / int32 and their mask; U16
/// is L 16-bit samples.
template <size_t L>
struct Lanes {
    static_assert(L == 2 || L == 4 || L == 8, "lane counts: 2 (128-bit), 4 (AVX2), 8 (AVX-512)");
    static constexpr size_t kCount = L;
    typedef Vec<double, L> D;
    typedef Vec<int64_t, L> M;
    typedef Vec<float, L> F;
    typedef Vec<int32_t, L> I;
    typedef Vec<uint16_t, L> U16;
    typedef Vec<int16_t, L> S16;
    typedef Vec<uint8_t, L> U8;
};

/// Lane count of the baseline instantiation (SSE2 / NEON registers).
constexpr size_t kBaselineLanes = 2;

/// A vector's worth of elements from any address (unaligned, native
/// endian). By reference: a wide vector returned by value from a function
/// without its target attribute changes the ABI.
template <typename V, typename T>
__attribute__((always_inline)) inline void loadLanes(V& v, const T* p) {
    std::memcpy(&v, p, sizeof v);
}
template <typename V, typename T>
__attribute__((always_inline)) inline void storeLanes(T* p, const V& v) {
    std::memcpy(p, &v, sizeof v);
}

/// Table lookup per lane: out[l] = table[idx[l]]. The indices go through an
/// array and the results are inserted lane by lane, so that the compiler
/// keeps the lanes' other work in vector registers.
template <typename V, typename T>
__attribute__((always_inline)) inline void gatherLanes(V& out, const T* table, const V& idx) {
    constexpr size_t n = sizeof(V) / sizeof(idx[0]);
    int32_t k[n];
    std::memcpy(k, &idx, sizeof idx);
    for (size_t l = 0; l < n; ++l) out[l] = table[k[l]];
}

/// True when any bit of v is set (e.g. any lane of a comparison mask): the
/// halves are ORed down to one 64-bit word.
template <typename V>
__attribute__((always_inline)) inline bool anyLane(const V& v) {
    static_assert(sizeof(V) % sizeof(uint64_t) == 0, "whole 64-bit words");
    if constexpr (sizeof(V) == sizeof(uint64_t)) {
        uint64_t w;
        std::memcpy(&w, &v, sizeof w);
        return w != 0;
    } else {
        typedef Vec<uint64_t, sizeof(V) / 2 / sizeof(uint64_t)> H;
        H a;
        H b;
        std::memcpy(&a, &v, sizeof a);
        std::memcpy(&b, reinterpret_cast<const char*>(&v) + sizeof a, sizeof b);
        return anyLane(a | b);
    }
}

/// Table look-up per lane: out[j] = table[idx[j]] (every index inside the
/// table). The plain form loads lane by lane (NEON, SSE2 and any width);
/// x86-64 has hardware gathers for 8 and 16 lanes, declared after the
/// target macros below: use those widths only in kernels instantiated in
/// ORYN_TARGET_AVX2 and ORYN_TARGET_AVX512 functions. They are inline but
/// not always_inline: a kernel body without target attribute keeps the call
/// until it is itself inlined into its target function, where the compiler
/// then inlines the gather.
template <typename V>
__attribute__((always_inline)) inline void gatherLanes(V& out, const int32_t* table, const V& idx) {
    for (size_t j = 0; j < sizeof(V) / sizeof(int32_t); ++j) out[j] = table[idx[j]];
}

/// N unsigned 16-bit or 8-bit samples widened to N 32-bit lanes. The
/// x86-64 overloads for 8 and 16 lanes (same rules as gatherLanes) load and
/// zero-extend in one instruction, where the compilers otherwise widen in
/// halves.
template <typename V, typename T>
__attribute__((always_inline)) inline void widenLanes(V& out, const T* p) {
    static_assert(sizeof(T) <= 2, "8- or 16-bit samples");
    typedef Vec<T, sizeof(V) / sizeof(int32_t)> Narrow;
    Narrow n;
    std::memcpy(&n, p, sizeof n);
    out = __builtin_convertvector(n, V);
}

/// A table of 32-bit entries looked up per lane, whose first
/// kSmallTableLen entries may be kept in registers: load() once per row,
/// then lookup(out, idx) with every index below the length given to load().
/// The plain form gathers; the x86-64 AVX-512 form (16 lanes) answers a
/// vector whose indices are all small with register permutes, which cost a
/// fraction of a hardware gather, and gathers the others.
constexpr int kSmallTableLen = 128;
template <typename V>
struct TableLanes {
    const int32_t* table = nullptr;
    __attribute__((always_inline)) inline void load(const int32_t* t, int /*len*/) { table = t; }
    __attribute__((always_inline)) inline void lookup(V& out, const V& idx) const { gatherLanes(out, table, idx); }
};

}  // namespace OrynKernel

/// Lane-wise mask ? a : b, with mask the result of a comparison (all bits
/// set or clear per lane) of the same lane width as T. A macro rather than a
/// function: wide vectors must not cross a call boundary of a function
/// built for a narrower instruction set.
#define ORYN_SELECT(T, mask, a, b) ((T)(((decltype(mask))(a) & (mask)) | ((decltype(mask))(b) & ~(mask))))

/// Target attributes of the wider instantiations (x86-64 only).
#if defined(__x86_64__)
#define ORYN_KERNEL_X86 1
#define ORYN_TARGET_AVX2 __attribute__((target("avx2,fma")))
#define ORYN_TARGET_AVX512 __attribute__((target("avx512f,avx512dq,avx512vl,avx512bw,avx2,fma")))
#else
#define ORYN_KERNEL_X86 0
#endif

/// A dispatch-table entry that exists on x86-64 only (null elsewhere).
#if ORYN_KERNEL_X86
#define ORYN_X86_ONLY(fn) fn
#else
#define ORYN_X86_ONLY(fn) nullptr
#endif

#if ORYN_KERNEL_X86
namespace OrynKernel {
ORYN_TARGET_AVX2 inline void gatherLanes(Vec<int32_t, 8>& out, const int32_t* table, const Vec<int32_t, 8>& idx) {
    out = (Vec<int32_t, 8>)_mm256_i32gather_epi32(table, (__m256i)idx, 4);
}
ORYN_TARGET_AVX512 inline void gatherLanes(Vec<int32_t, 16>& out, const int32_t* table, const Vec<int32_t, 16>& idx) {
    out = (Vec<int32_t, 16>)_mm512_mask_i32gather_epi32(_mm512_setzero_si512(), static_cast<__mmask16>(0xFFFF),
                                                        (__m512i)idx, table, 4);
}
ORYN_TARGET_AVX2 inline void widenLanes(Vec<int32_t, 8>& out, const uint16_t* p) {
    out = (Vec<int32_t, 8>)_mm256_cvtepu16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
}
ORYN_TARGET_AVX2 inline void widenLanes(Vec<int32_t, 8>& out, const uint8_t* p) {
    out = (Vec<int32_t, 8>)_mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)));
}
ORYN_TARGET_AVX512 inline void widenLanes(Vec<int32_t, 16>& out, const uint16_t* p) {
    out = (Vec<int32_t, 16>)_mm512_maskz_cvtepu16_epi32(static_cast<__mmask16>(0xFFFF),
                                                        _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)));
}
ORYN_TARGET_AVX512 inline void widenLanes(Vec<int32_t, 16>& out, const uint8_t* p) {
    out = (Vec<int32_t, 16>)_mm512_maskz_cvtepu8_epi32(static_cast<__mmask16>(0xFFFF),
                                                       _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
}

template <>
struct TableLanes<Vec<int32_t, 16>> {
    typedef Vec<int32_t, 16> V;
    const int32_t* table = nullptr;
    V small[kSmallTableLen / 16];
    ORYN_TARGET_AVX512 inline void load(const int32_t* t, int len) {
        table = t;
        const int n = len < kSmallTableLen ? (len > 0 ? len : 0) : kSmallTableLen;
        std::memset(small, 0, sizeof small);
        std::memcpy(small, t, sizeof(int32_t) * static_cast<size_t>(n));
    }
    ORYN_TARGET_AVX512 inline void lookup(V& out, const V& idx) const {
        const __m512i i = (__m512i)idx;
        if (_mm512_cmpge_epi32_mask(i, _mm512_set1_epi32(kSmallTableLen)) != 0) {
            gatherLanes(out, table, idx);
            return;
        }
        // Bits 0-4 pick within a register pair, bits 5 and 6 the pair.
        const __m512i a = _mm512_permutex2var_epi32((__m512i)small[0], i, (__m512i)small[1]);
        const __m512i b = _mm512_permutex2var_epi32((__m512i)small[2], i, (__m512i)small[3]);
        const __m512i c = _mm512_permutex2var_epi32((__m512i)small[4], i, (__m512i)small[5]);
        const __m512i d = _mm512_permutex2var_epi32((__m512i)small[6], i, (__m512i)small[7]);
        const __mmask16 b5 = _mm512_test_epi32_mask(i, _mm512_set1_epi32(32));
        const __mmask16 b6 = _mm512_test_epi32_mask(i, _mm512_set1_epi32(64));
        const __m512i ab = _mm512_mask_blend_epi32(b5, a, b);
        const __m512i cd = _mm512_mask_blend_epi32(b5, c, d);
        out = (V)_mm512_mask_blend_epi32(b6, ab, cd);
    }
};
}  // namespace OrynKernel
#endif

#endif  // ORYN_KERNEL_SIMD_H
