// Per-pixel conversions of the SDK layer: raw byte order, RAW10 unpacking,
// depth to millimetres, depth masking by confidence and the integer to
// float copies of the result planes.
//
// Each comes as a plain scalar reference (`...Reference`) written exactly as
// the behaviour is defined and a fast path (`...Fast`: vector lanes picked
// per instruction set, rows of kRowElems elements in OpenMP row bands) that
// gives identical results. Sizes are element counts; nothing is allocated.
#pragma once

#include <cstddef>
#include <cstdint>

namespace OrynSdk {
namespace Kernels {

/// Elements per row band unit of the fast paths.
constexpr size_t kRowElems = 4096;

/// Raw words in place: optionally swap the two bytes, then shift right by
/// `right`, then left by `left` (both 0 .. 15). Swap and right 4 turns
/// 12-bit samples stored big-endian and left-aligned into right-aligned
/// values; left 2 brings 10-bit samples to the 12-bit range.
inline uint16_t reorderWord(uint16_t v, bool swap, unsigned right, unsigned left) {
  if (swap) v = static_cast<uint16_t>((v >> 8) | (v << 8));
  return static_cast<uint16_t>(static_cast<uint16_t>(v >> right) << left);
}
void reorderWordsReference(uint16_t* data, size_t count, bool swap, unsigned right, unsigned left);
void reorderWordsFast(uint16_t* data, size_t count, bool swap, unsigned right, unsigned left,
                      int threads = 0);

/// CSI-2 RAW10: every 5 bytes b0..b4 give four values bi * 4 + two bits of
/// b4 (bits 2i, 2i+1). groups = number of 5-byte groups.
void unpackRaw10Reference(const uint8_t* src, size_t groups, uint16_t* dst);
void unpackRaw10Fast(const uint8_t* src, size_t groups, uint16_t* dst, int threads = 0);

/// Depth value times unit, truncated toward zero and saturated to
/// 0 .. 65535 (a NaN product gives 0).
inline uint16_t depthToMmPixel(uint16_t v, float unit) {
  const float mm = static_cast<float>(v) * unit;
  if (!(mm > 0.0f)) return 0;
  if (mm >= 65535.0f) return 65535;
  return static_cast<uint16_t>(mm);
}
void depthToMmReference(uint16_t* depth, size_t count, float unit);
void depthToMmFast(uint16_t* depth, size_t count, float unit, int threads = 0);

/// depth[i] = 0 where conf[i] < threshold.
void maskDepthReference(uint16_t* depth, const uint8_t* conf, size_t count, uint8_t threshold);
void maskDepthFast(uint16_t* depth, const uint8_t* conf, size_t count, uint8_t threshold, int threads = 0);

/// out[i] = in[i] as float, unchanged.
void u16ToFloatReference(const uint16_t* in, size_t count, float* out);
void u16ToFloatFast(const uint16_t* in, size_t count, float* out, int threads = 0);
void u8ToFloatReference(const uint8_t* in, size_t count, float* out);
void u8ToFloatFast(const uint8_t* in, size_t count, float* out, int threads = 0);

}  // namespace Kernels
}  // namespace OrynSdk
