/*
 * Selects and runs the per-board copy of one captured buffer, then converts a whole capture in
 * place. chooseCopy maps the platform, and for the Nano the buffer length against width x height x
 * bpp, to a CopyKind. copyBuffer hands that kind to one of the file-local copy routines, each
 * returning the bytes it wrote. convertCapture runs afterwards over the assembled capture,
 * swapping and shifting samples and packing each phase's add-info values. packedRowBytes gives the
 * Y12P row stride used by the Pi 5 unpacking.
 */
#include "csi_copy.h"

#include <algorithm>
#include <cstring>

namespace Veltor {
namespace csi {

namespace {

constexpr size_t kNanoRowAlign = 64;
constexpr size_t kPackedRowAlign = 16;
// The packed source is not read within its last 8 bytes.
constexpr size_t kPackedTail = 8;

uint16_t load16(const uint8_t* p) {
    uint16_t v;
    std::memcpy(&v, p, 2);
    return v;
}

void store16(uint8_t* p, uint16_t v) { std::memcpy(p, &v, 2); }

// Copies the smaller of room and len, so excess source bytes are silently dropped.
size_t copyPlain(uint8_t* dst, size_t room, const uint8_t* src, size_t len) {
    const size_t n = std::min(room, len);
    std::memcpy(dst, src, n);
    return n;
}

size_t copyNanoPadded(uint8_t* dst, size_t room, const uint8_t* src, size_t len, uint32_t width) {
    const size_t rowBytes = size_t{2} * width;
    // Width 240 gives rowBytes 480 and a stride of 512.
    const size_t stride = (rowBytes + kNanoRowAlign - 1) / kNanoRowAlign * kNanoRowAlign;
    if (rowBytes == 0) return 0;
    size_t in = 0;
    size_t out = 0;
    // Each turn copies one row and skips its padding: in advances by the full stride but out only
    // by the bytes copied, so rows land back to back in dst; a last short row is copied as far as
    // either side allows.
    while (in < len && out < room) {
        const size_t n = std::min({rowBytes, len - in, room - out});
        std::memcpy(dst + out, src + in, n);
        out += n;
        in += stride;
    }
    return out;
}

// Works on pairs of rows, with block being two rows of 2 x width bytes. Only whole blocks that fit
// both len and room are copied, so a trailing partial block is dropped and the result is a
// multiple of block. Width 16 gives w2 = 32, which makes the first memcpy empty.
size_t copyJetsonBlocks(uint8_t* dst, size_t room, const uint8_t* src, size_t len, uint32_t width) {
    // Rows shorter than the 32-byte tail the block order moves are copied as they are.
    if (width < 16) return copyPlain(dst, room, src, len);
    const size_t w2 = size_t{2} * width;
    const size_t block = 2 * w2;
    size_t done = 0;
    while (done + block <= len && done + block <= room) {
        const uint8_t* s = src + done;
        uint8_t* d = dst + done;
        std::memcpy(d, s, w2 - 32);
        std::memcpy(d + w2 - 32, s + block - 64, 32);
        std::memcpy(d + w2, s + w2 - 32, w2);
        done += block;
    }
    return done;
}

size_t copyOrinShift(uint8_t* dst, size_t room, const uint8_t* src, size_t len) {
    // An odd trailing byte is dropped: len 5 and room 8 give 2 samples and 4 bytes written.
    const size_t samples = std::min(len, room) / 2;
    for (size_t i = 0; i < samples; ++i) store16(dst + 2 * i, static_cast<uint16_t>(load16(src + 2 * i) >> 4));
    return 2 * samples;
}

size_t copyPi5Unpack(uint8_t* dst, size_t room, const uint8_t* src, size_t len, uint32_t width) {
    if (width == 0 || len < kPackedTail) return 0;
    const size_t stride = packedRowBytes(width);
    const size_t stop = len - kPackedTail;
    size_t in = 0;
    size_t rowStart = 0;
    size_t inRow = 0;
    size_t out = 0;
    // Every three source bytes yield two 16-bit samples. The first two bytes give each sample its
    // upper 8 bits, and the third byte's low and high nibbles give their lower 4 bits.
    while (in < stop && in + 3 <= len && out + 4 <= room) {
        const uint8_t b0 = src[in], b1 = src[in + 1], b2 = src[in + 2];
        store16(dst + out, static_cast<uint16_t>((b0 << 4) | (b2 & 0x0F)));
        store16(dst + out + 2, static_cast<uint16_t>((b1 << 4) | (b2 >> 4)));
        out += 4;
        in += 3;
        inRow += 2;
        // Once a row's width samples are out, reading restarts at the next padded row start,
        // skipping the padding.
        if (inRow >= width) {
            rowStart += stride;
            in = rowStart;
            inRow = 0;
        }
    }
    return out;
}

}  // namespace

size_t packedRowBytes(uint32_t width) {
    // Width 240 gives (720 + 1) / 2 = 360 bytes, which rounds up to 368.
    const size_t bytes = (size_t{width} * 3 + 1) / 2;
    return (bytes + kPackedRowAlign - 1) / kPackedRowAlign * kPackedRowAlign;
}

CopyKind chooseCopy(PlatformKind platform, size_t bufferLength, uint32_t width, uint32_t height, uint32_t bpp) {
    switch (platform) {
    case PLATFORM_JETSON_NANO:
        // A Nano buffer of exactly width x height x bpp bytes has no row padding and is handled
        // like other Jetsons. For example, 240 x 180 x 2 = 86,400 falls through, and any other
        // length selects the padded copy.
        if (bufferLength != size_t{width} * height * bpp) return CopyKind::JetsonNanoPadded;
        [[fallthrough]];
    case PLATFORM_JETSON:
        // Widths below 16 cannot hold the 32-byte tail the block order moves.
        return (width % 32 == 0 || width < 16) ? CopyKind::Plain : CopyKind::JetsonBlocks;
    case PLATFORM_JETSON_ORIN:
        return CopyKind::OrinShift;
    case PLATFORM_RASPBERRY_PI_5:
        return CopyKind::Pi5Unpack;
    default:
        return CopyKind::Plain;
    }
}

size_t copyBuffer(CopyKind kind, uint8_t* dst, size_t room, const uint8_t* src, size_t len, uint32_t width) {
    if (dst == nullptr || src == nullptr) return 0;
    switch (kind) {
    case CopyKind::JetsonNanoPadded:
        return copyNanoPadded(dst, room, src, len, width);
    case CopyKind::JetsonBlocks:
        return copyJetsonBlocks(dst, room, src, len, width);
    case CopyKind::OrinShift:
        return copyOrinShift(dst, room, src, len);
    case CopyKind::Pi5Unpack:
        return copyPi5Unpack(dst, room, src, len, width);
    case CopyKind::Plain:
    default:
        return copyPlain(dst, room, src, len);
    }
}

void convertCapture(uint8_t* data, size_t bytes, uint32_t width, uint32_t height, const RawLayout& layout,
                    bool swapBytes) {
    if (data == nullptr || layout.phases == 0) return;
    // Bounded by both the frame size and the buffer, so a short buffer converts only the words it
    // holds.
    const size_t words = std::min(size_t{width} * height, bytes / 2);
    if (swapBytes) {
        for (size_t i = 0; i < words; ++i) {
            const uint16_t w = load16(data + 2 * i);
            // A word of value 0xAB12 becomes 0x12AB, then 0x012A.
            store16(data + 2 * i, static_cast<uint16_t>(static_cast<uint16_t>((w >> 8) | (w << 8)) >> 4));
        }
    }
    if (layout.ebdType != kEbdAfterImage) return;
    const size_t phaseH = height / layout.phases;
    if (phaseH < layout.addInfoLines) return;
    for (size_t p = 0; p < layout.phases; ++p) {
        // s is the word index of phase p's first add-info line. With width 240, phaseH 181 and one
        // add-info line, phase 0 gives 43,200 and phase 1 gives 86,640.
        const size_t s = size_t{width} * (phaseH - layout.addInfoLines) + p * size_t{width} * phaseH;
        // Later phases start even further along, so the first area that overruns the buffer ends
        // the loop.
        if (s + kAddInfoValues > words) break;
        // Increasing j: byte 2s + j never overtakes word s + j.
        for (size_t j = 0; j < kAddInfoValues; ++j) data[2 * s + j] = static_cast<uint8_t>(load16(data + 2 * (s + j)));
    }
}

}  // namespace csi
}  // namespace Veltor
