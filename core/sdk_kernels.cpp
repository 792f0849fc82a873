/*
 * Implements the SDK's per-pixel conversions, each as a scalar reference and a fast path. Each
 * fast function builds a static table of row functions once, on its first call: a baseline, plus
 * AVX2 and AVX-512 variants on x86. The count is split into kRowElems-sized chunks spread over row
 * bands by forChunks. In each chunk the chosen vector body handles the whole multiples of its lane
 * width, and the reference finishes the remaining elements. The vector bodies follow the same
 * per-element rules as the references, so the tail and the bulk agree.
 */
#include "sdk_kernels.h"

#include <cstring>

#include "kernel/dispatch.h"
#include "kernel/parallel.h"
#include "kernel/simd.h"

namespace OrynSdk {
namespace Kernels {

using namespace OrynKernel;

// ---------------------------------------------------------------- references

void reorderWordsReference(uint16_t* data, size_t count, bool swap, unsigned right, unsigned left) {
  for (size_t i = 0; i < count; ++i) data[i] = reorderWord(data[i], swap, right, left);
}

// Each group of 5 bytes becomes 4 values. For example, b0 = 200 with the low two bits of b4 equal
// to 3 gives 200 * 4 + 3 = 803.
void unpackRaw10Reference(const uint8_t* src, size_t groups, uint16_t* dst) {
  for (size_t g = 0; g < groups; ++g) {
    const uint8_t* b = src + 5 * g;
    uint16_t* o = dst + 4 * g;
    o[0] = static_cast<uint16_t>(b[0] * 4 + (b[4] & 3));
    o[1] = static_cast<uint16_t>(b[1] * 4 + ((b[4] >> 2) & 3));
    o[2] = static_cast<uint16_t>(b[2] * 4 + ((b[4] >> 4) & 3));
    o[3] = static_cast<uint16_t>(b[3] * 4 + (b[4] >> 6));
  }
}

void depthToMmReference(uint16_t* depth, size_t count, float unit) {
  for (size_t i = 0; i < count; ++i) depth[i] = depthToMmPixel(depth[i], unit);
}

void maskDepthReference(uint16_t* depth, const uint8_t* conf, size_t count, uint8_t threshold) {
  for (size_t i = 0; i < count; ++i) {
    // The test is strict, so a confidence equal to the threshold keeps its depth.
    if (conf[i] < threshold) depth[i] = 0;
  }
}

void u16ToFloatReference(const uint16_t* in, size_t count, float* out) {
  // Every uint16 value is exactly representable as a float, so the copy loses nothing.
  for (size_t i = 0; i < count; ++i) out[i] = static_cast<float>(in[i]);
}

void u8ToFloatReference(const uint8_t* in, size_t count, float* out) {
  for (size_t i = 0; i < count; ++i) out[i] = static_cast<float>(in[i]);
}

// ------------------------------------------------------------ vector bodies
// Each body handles the whole multiples of its vector width in [0, count)
// and returns how many elements it did; the caller finishes the tail with
// the reference.

namespace {

template <size_t N>
__attribute__((always_inline)) inline size_t reorderBody(uint16_t* data, size_t count, bool swap,
                                                         unsigned right, unsigned left) {
  typedef Vec<uint16_t, N> V;
  // Adding the scalar to a zero vector broadcasts the shift count to every lane, as the per-lane
  // shift operators need. Like reorderWord, bits shifted out are lost: 4095 with right 0 and left
  // 2 gives 16380.
  const V r = V{} + static_cast<uint16_t>(right);
  const V l = V{} + static_cast<uint16_t>(left);
  size_t i = 0;
  for (; i + N <= count; i += N) {
    V v;
    loadLanes(v, data + i);
    if (swap) v = (v >> 8) | (v << 8);
    storeLanes(data + i, V((v >> r) << l));
  }
  return i;
}

template <size_t N>
__attribute__((always_inline)) inline size_t depthToMmBody(uint16_t* depth, size_t count, float unit) {
  typedef Vec<uint16_t, N> V16;
  typedef Vec<float, N> VF;
  typedef Vec<int32_t, N> VI;
  size_t i = 0;
  const VF zero = VF{} + 0.0f;
  const VF top = zero + 65535.0f;
  for (; i + N <= count; i += N) {
    V16 v;
    loadLanes(v, depth + i);
    // Each lane is converted to float and multiplied by the unit, matching depthToMmPixel; 1000
    // with unit 0.25 gives 250.
    const VF mm = __builtin_convertvector(v, VF) * unit;
    // !(mm > 0) (NaN included) -> 0; mm >= 65535 -> 65535.
    const VF lo = ORYN_SELECT(VF, mm > zero, mm, zero);
    const VF clamped = ORYN_SELECT(VF, lo >= top, top, lo);
    // After clamping every lane is between 0 and 65535, so the conversion to int32 truncates
    // toward zero like the scalar cast, and narrowing to 16 bits keeps the exact value.
    const VI t = __builtin_convertvector(clamped, VI);
    storeLanes(depth + i, __builtin_convertvector(t, V16));
  }
  return i;
}

template <size_t N>
__attribute__((always_inline)) inline size_t maskDepthBody(uint16_t* depth, const uint8_t* conf, size_t count,
                                                           uint8_t threshold) {
  typedef Vec<uint16_t, N> V16;
  typedef Vec<uint8_t, N> V8;
  typedef Vec<int16_t, N> M16;
  size_t i = 0;
  for (; i + N <= count; i += N) {
    V16 d;
    V8 c;
    loadLanes(d, depth + i);
    loadLanes(c, conf + i);
    const V16 c16 = __builtin_convertvector(c, V16);
    // The confidence is widened to 16 bits so the mask lines up with the depth lanes. Each lane of
    // the comparison is all ones or zero, so the AND either keeps the depth or clears it, the
    // opposite of the reference's conf < threshold test.
    const M16 keep = (M16)(c16 >= threshold);
    storeLanes(depth + i, V16(d & (V16)keep));
  }
  return i;
}

template <size_t N, typename T>
__attribute__((always_inline)) inline size_t toFloatBody(const T* in, size_t count, float* out) {
  typedef Vec<T, N> VT;
  typedef Vec<float, N> VF;
  size_t i = 0;
  for (; i + N <= count; i += N) {
    VT v;
    loadLanes(v, in + i);
    // Converts lane by lane, with the same result as the reference's static_cast.
    storeLanes(out + i, __builtin_convertvector(v, VF));
  }
  return i;
}

// RAW10: four groups (20 bytes) per step give 16 values.
template <size_t G>
__attribute__((always_inline)) inline size_t unpackRaw10Body(const uint8_t* src, size_t groups,
                                                             uint16_t* dst) {
  typedef Vec<uint16_t, 4> V4;
  size_t g = 0;
  for (; g + G <= groups; g += G) {
    for (size_t k = 0; k < G; ++k) {
      const uint8_t* b = src + 5 * (g + k);
      const V4 hi = {b[0], b[1], b[2], b[3]};
      // b4 is broadcast and shifted by 0, 2, 4 and 6, then masked with 3, to give each of the four
      // values its two low bits as in the reference. Each group writes 4 lanes, and G groups make
      // one outer step.
      const V4 lo = (V4{b[4], b[4], b[4], b[4]} >> V4{0, 2, 4, 6}) & 3;
      storeLanes(dst + 4 * (g + k), V4((hi << 2) + lo));
    }
  }
  return g;
}

// Row-function signatures shared by the baseline, AVX2 and AVX-512 variants. Each returns how many
// elements it converted.
typedef size_t (*SwapRow)(uint16_t*, size_t, bool, unsigned, unsigned);
typedef size_t (*MmRow)(uint16_t*, size_t, float);
typedef size_t (*MaskRow)(uint16_t*, const uint8_t*, size_t, uint8_t);
typedef size_t (*U16Row)(const uint16_t*, size_t, float*);
typedef size_t (*U8Row)(const uint8_t*, size_t, float*);
typedef size_t (*Raw10Row)(const uint8_t*, size_t, uint16_t*);

// The baseline variants use 16-byte vectors: 8 lanes of 16 bits or 4 floats. maskDepth uses 8
// lanes because its 16-bit depth lanes set the width.
size_t swapShiftBase(uint16_t* d, size_t n, bool s, unsigned r, unsigned l) {
  return reorderBody<8>(d, n, s, r, l);
}
size_t depthToMmBase(uint16_t* d, size_t n, float u) { return depthToMmBody<4>(d, n, u); }
size_t maskDepthBase(uint16_t* d, const uint8_t* c, size_t n, uint8_t t) {
  return maskDepthBody<8>(d, c, n, t);
}
size_t u16ToFloatBase(const uint16_t* in, size_t n, float* o) { return toFloatBody<4>(in, n, o); }
size_t u8ToFloatBase(const uint8_t* in, size_t n, float* o) { return toFloatBody<4>(in, n, o); }
size_t unpackRaw10Base(const uint8_t* s, size_t g, uint16_t* d) { return unpackRaw10Body<4>(s, g, d); }

#if ORYN_KERNEL_X86
// The AVX2 variants double the baseline lane counts and the AVX-512 ones quadruple them.
ORYN_TARGET_AVX2 size_t swapShiftAvx2(uint16_t* d, size_t n, bool s, unsigned r, unsigned l) {
  return reorderBody<16>(d, n, s, r, l);
}
ORYN_TARGET_AVX2 size_t depthToMmAvx2(uint16_t* d, size_t n, float u) { return depthToMmBody<8>(d, n, u); }
ORYN_TARGET_AVX2 size_t maskDepthAvx2(uint16_t* d, const uint8_t* c, size_t n, uint8_t t) {
  return maskDepthBody<16>(d, c, n, t);
}
ORYN_TARGET_AVX2 size_t u16ToFloatAvx2(const uint16_t* in, size_t n, float* o) {
  return toFloatBody<8>(in, n, o);
}
ORYN_TARGET_AVX2 size_t u8ToFloatAvx2(const uint8_t* in, size_t n, float* o) {
  return toFloatBody<8>(in, n, o);
}
// RAW10 has only an AVX2 variant; its table gets nullptr for AVX-512.
ORYN_TARGET_AVX2 size_t unpackRaw10Avx2(const uint8_t* s, size_t g, uint16_t* d) {
  return unpackRaw10Body<8>(s, g, d);
}
ORYN_TARGET_AVX512 size_t swapShiftAvx512(uint16_t* d, size_t n, bool s, unsigned r, unsigned l) {
  return reorderBody<32>(d, n, s, r, l);
}
ORYN_TARGET_AVX512 size_t depthToMmAvx512(uint16_t* d, size_t n, float u) {
  return depthToMmBody<16>(d, n, u);
}
ORYN_TARGET_AVX512 size_t maskDepthAvx512(uint16_t* d, const uint8_t* c, size_t n, uint8_t t) {
  return maskDepthBody<32>(d, c, n, t);
}
ORYN_TARGET_AVX512 size_t u16ToFloatAvx512(const uint16_t* in, size_t n, float* o) {
  return toFloatBody<16>(in, n, o);
}
ORYN_TARGET_AVX512 size_t u8ToFloatAvx512(const uint8_t* in, size_t n, float* o) {
  return toFloatBody<16>(in, n, o);
}
#endif

// The baseline is always filled in. The AVX fields are filled only on x86 builds, and elsewhere
// the arguments are just discarded.
template <typename Fn>
IsaTable<Fn> makeTable(Fn base, Fn avx2, Fn avx512) {
  IsaTable<Fn> t;
  t.baseline = base;
#if ORYN_KERNEL_X86
  t.avx2 = avx2;
  t.avx512 = avx512;
#else
  (void)avx2;
  (void)avx512;
#endif
  return t;
}

#if !ORYN_KERNEL_X86
// These macros let the same makeTable calls compile on non-x86 targets.
#define swapShiftAvx2 nullptr
#define swapShiftAvx512 nullptr
#define depthToMmAvx2 nullptr
#define depthToMmAvx512 nullptr
#define maskDepthAvx2 nullptr
#define maskDepthAvx512 nullptr
#define u16ToFloatAvx2 nullptr
#define u16ToFloatAvx512 nullptr
#define u8ToFloatAvx2 nullptr
#define u8ToFloatAvx512 nullptr
#define unpackRaw10Avx2 nullptr
#endif

// Runs body(begin, end) over [0, count) in units of kRowElems, in row bands.
template <typename Body>
void forChunks(size_t count, int threads, Body&& body) {
  // Rows are the count rounded up to whole kRowElems units, and the last band is clipped to count.
  // For example, count 10000 gives 3 rows, and the last range ends at 10000 rather than 12288. A
  // count of 0 gives no rows.
  const size_t rows = (count + kRowElems - 1) / kRowElems;
  forRowBands(
      rows,
      [&](size_t y0, size_t y1) {
        const size_t b = y0 * kRowElems;
        const size_t e = y1 * kRowElems < count ? y1 * kRowElems : count;
        body(b, e);
      },
      threads);
}

}  // namespace

void reorderWordsFast(uint16_t* data, size_t count, bool swap, unsigned right, unsigned left, int threads) {
  // The table is built once, on the first call, thread-safely. The row function is picked again on
  // each call.
  static const IsaTable<SwapRow> table = makeTable<SwapRow>(swapShiftBase, swapShiftAvx2, swapShiftAvx512);
  const SwapRow row = table.pick();
  // The chunks are disjoint, so threads write distinct elements. 4096 is a multiple of every lane
  // width up to 32, so only the last chunk can have a tail: count 10001 with 8 lanes leaves 1
  // element for the reference.
  forChunks(count, threads, [&](size_t b, size_t e) {
    const size_t done = row(data + b, e - b, swap, right, left);
    reorderWordsReference(data + b + done, e - b - done, swap, right, left);
  });
}

// Counts here are in 5-byte groups, so chunk offsets scale by 5 on input and by 4 on output: a
// chunk of 4096 groups reads 20480 bytes and writes 16384 values.
void unpackRaw10Fast(const uint8_t* src, size_t groups, uint16_t* dst, int threads) {
  static const IsaTable<Raw10Row> table = makeTable<Raw10Row>(unpackRaw10Base, unpackRaw10Avx2, nullptr);
  const Raw10Row row = table.pick();
  forChunks(groups, threads, [&](size_t b, size_t e) {
    const size_t done = row(src + 5 * b, e - b, dst + 4 * b);
    unpackRaw10Reference(src + 5 * (b + done), e - b - done, dst + 4 * (b + done));
  });
}

// Converts in place. Called by the post-processing stage with threads = 1.
void depthToMmFast(uint16_t* depth, size_t count, float unit, int threads) {
  static const IsaTable<MmRow> table = makeTable<MmRow>(depthToMmBase, depthToMmAvx2, depthToMmAvx512);
  const MmRow row = table.pick();
  forChunks(count, threads, [&](size_t b, size_t e) {
    const size_t done = row(depth + b, e - b, unit);
    depthToMmReference(depth + b + done, e - b - done, unit);
  });
}

// The depth and confidence pointers advance together, one confidence byte per depth value.
void maskDepthFast(uint16_t* depth, const uint8_t* conf, size_t count, uint8_t threshold, int threads) {
  static const IsaTable<MaskRow> table = makeTable<MaskRow>(maskDepthBase, maskDepthAvx2, maskDepthAvx512);
  const MaskRow row = table.pick();
  forChunks(count, threads, [&](size_t b, size_t e) {
    const size_t done = row(depth + b, conf + b, e - b, threshold);
    maskDepthReference(depth + b + done, conf + b + done, e - b - done, threshold);
  });
}

void u16ToFloatFast(const uint16_t* in, size_t count, float* out, int threads) {
  static const IsaTable<U16Row> table = makeTable<U16Row>(u16ToFloatBase, u16ToFloatAvx2, u16ToFloatAvx512);
  const U16Row row = table.pick();
  forChunks(count, threads, [&](size_t b, size_t e) {
    const size_t done = row(in + b, e - b, out + b);
    // The tail starts where the vector body stopped, in both the input and the output.
    u16ToFloatReference(in + b + done, e - b - done, out + b + done);
  });
}

void u8ToFloatFast(const uint8_t* in, size_t count, float* out, int threads) {
  static const IsaTable<U8Row> table = makeTable<U8Row>(u8ToFloatBase, u8ToFloatAvx2, u8ToFloatAvx512);
  const U8Row row = table.pick();
  forChunks(count, threads, [&](size_t b, size_t e) {
    const size_t done = row(in + b, e - b, out + b);
    // The same as u16ToFloatFast except that the input is one byte per element.
    u8ToFloatReference(in + b + done, e - b - done, out + b + done);
  });
}

}  // namespace Kernels
}  // namespace OrynSdk
