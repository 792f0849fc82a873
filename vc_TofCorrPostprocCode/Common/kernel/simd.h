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

#endif  // ORYN_KERNEL_SIMD_H
