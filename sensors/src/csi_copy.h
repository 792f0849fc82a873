#pragma once
// Board-specific copies of one captured V4L2 buffer into the camera's
// staging buffer, and the sample conversion of a whole capture. Every copy is
// bounded by both sides: it never reads past the bytes the driver delivered
// nor writes past the room left in the staging buffer.

#include <cstddef>
#include <cstdint>

#include "VeltorTypes.h"

namespace Veltor {
namespace csi {

enum class CopyKind {
    Plain,             // buffer as is
    JetsonNanoPadded,  // rows of 2w bytes, each padded to a multiple of 64
    JetsonBlocks,      // the Xavier capture engine's block order for widths not a multiple of 32
    OrinShift,         // left-aligned 12-bit samples, shifted right by 4
    Pi5Unpack,         // packed 12-bit (Y12P), rows padded to a multiple of 16 bytes
};

/// The copy a board needs for a buffer of bufferLength bytes holding one
/// sub-frame of width x height samples of bpp bytes.
CopyKind chooseCopy(PlatformKind platform, size_t bufferLength, uint32_t width, uint32_t height, uint32_t bpp);

/// Copies src (len bytes delivered) into dst (room bytes); returns the bytes
/// written, at most room.
size_t copyBuffer(CopyKind kind, uint8_t* dst, size_t room, const uint8_t* src, size_t len, uint32_t width);

/// Bytes of one Y12P row of width samples: 1.5 bytes per sample, padded to
/// a multiple of 16.
size_t packedRowBytes(uint32_t width);

/// Embedded-data layouts of the processing library's camera file (ebdType):
/// 2 reads the add-info area as a plain 116-byte record, 4 reads the low byte
/// of each of its first 116 16-bit words.
constexpr uint32_t kEbdAfterImage = 2;
constexpr uint32_t kAddInfoAfterImage = 4;
/// Values of the sensor's register snapshot carried by each add-info area.
constexpr size_t kAddInfoValues = 116;

/// How the CSI back-end turns a capture into what the processing library
/// reads with byte swapping and shifting off: phases phase images per
/// capture, each ending in addInfoLines add-info lines, decoded as ebdType.
struct RawLayout {
    uint32_t phases = 0;        // phase images per capture; 0 = no conversion
    uint32_t addInfoLines = 1;  // add-info lines at the end of each phase image
    uint32_t ebdType = kAddInfoAfterImage;
};

/// In place over width x height 16-bit words (height counts every phase
/// image with its add-info lines): when swapBytes, each word's bytes are
/// exchanged and the result shifted right by 4 (the sensor sends big-endian
/// 12-bit samples aligned to the top of 16 bits); then, for ebdType 2, the
/// first 116 values of each add-info area are packed one per byte at the
/// area's start. Nothing outside bytes is touched.
void convertCapture(uint8_t* data, size_t bytes, uint32_t width, uint32_t height, const RawLayout& layout,
                    bool swapBytes);

}  // namespace csi
}  // namespace Veltor
