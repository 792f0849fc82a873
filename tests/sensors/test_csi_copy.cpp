// Board copies of one captured buffer and the capture's sample conversion:
// each layout on a small hand-made buffer, the choice per board, and the
// bounds (never past the bytes delivered, never past the room left).
#include <gtest/gtest.h>

#include <cstring>
#include <numeric>
#include <vector>

#include "csi_copy.h"

using namespace Veltor;
using namespace Veltor::csi;

namespace {

std::vector<uint8_t> iota(size_t n) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(i);
    return v;
}

uint16_t word(const std::vector<uint8_t>& b, size_t i) {
    uint16_t v;
    std::memcpy(&v, b.data() + 2 * i, 2);
    return v;
}

}  // namespace

TEST(CsiCopy, ChoosesTheCopyOfEachBoard) {
    const struct {
        PlatformKind board;
        size_t length;
        uint32_t width;
        CopyKind kind;
    } rows[] = {
        {PLATFORM_JETSON_NANO, 640 * 480 * 2 + 64, 640, CopyKind::JetsonNanoPadded},
        {PLATFORM_JETSON_NANO, 640 * 480 * 2, 640, CopyKind::Plain},
        {PLATFORM_JETSON_NANO, 240 * 480 * 2, 240, CopyKind::JetsonBlocks},
        {PLATFORM_JETSON, 240 * 480 * 2, 240, CopyKind::JetsonBlocks},
        {PLATFORM_JETSON, 640 * 480 * 2, 640, CopyKind::Plain},
        {PLATFORM_JETSON, 8 * 480 * 2, 8, CopyKind::Plain},
        {PLATFORM_JETSON_ORIN, 240 * 480 * 2, 240, CopyKind::OrinShift},
        {PLATFORM_RASPBERRY_PI_5, 368 * 480, 240, CopyKind::Pi5Unpack},
        {PLATFORM_RASPBERRY_PI, 240 * 480 * 2, 240, CopyKind::Plain},
        {PLATFORM_ROCKCHIP, 240 * 480 * 2, 240, CopyKind::Plain},
        {PLATFORM_UNKNOWN, 240 * 480 * 2, 240, CopyKind::Plain},
    };
    for (const auto& r : rows)
        EXPECT_EQ(chooseCopy(r.board, r.length, r.width, 480, 2), r.kind) << r.board << " w=" << r.width;
}

TEST(CsiCopy, Pi5UnpacksTwelveBitPairsAndSkipsRowPadding) {
    // Width 2: a row is 3 bytes padded to 16.
    std::vector<uint8_t> src(48, 0x99);
    const uint8_t rows[3][3] = {{0xAB, 0xCD, 0xEF}, {0x12, 0x34, 0x56}, {0x00, 0xFF, 0x0F}};
    for (int r = 0; r < 3; ++r) std::memcpy(&src[16 * r], rows[r], 3);
    std::vector<uint8_t> dst(12, 0);
    EXPECT_EQ(copyBuffer(CopyKind::Pi5Unpack, dst.data(), dst.size(), src.data(), src.size(), 2), 12u);
    EXPECT_EQ(word(dst, 0), 0xABF);
    EXPECT_EQ(word(dst, 1), 0xCDE);
    EXPECT_EQ(word(dst, 2), 0x126);
    EXPECT_EQ(word(dst, 3), 0x345);
    EXPECT_EQ(word(dst, 4), 0x00F);
    EXPECT_EQ(word(dst, 5), 0xFF0);
    EXPECT_EQ(packedRowBytes(240), 368u);
    EXPECT_EQ(packedRowBytes(640), 960u);
}

TEST(CsiCopy, OrinShiftsLeftAlignedSamplesDown) {
    const std::vector<uint8_t> src = {0x30, 0x12, 0xF0, 0xFF, 0x0F, 0x00};
    std::vector<uint8_t> dst(6, 0);
    EXPECT_EQ(copyBuffer(CopyKind::OrinShift, dst.data(), dst.size(), src.data(), src.size(), 3), 6u);
    EXPECT_EQ(word(dst, 0), 0x123);
    EXPECT_EQ(word(dst, 1), 0xFFF);
    EXPECT_EQ(word(dst, 2), 0x000);
}

TEST(CsiCopy, JetsonNanoDropsTheRowPaddingToSixtyFourBytes) {
    // Width 40: 80 bytes of samples per row, rows 128 bytes apart.
    const std::vector<uint8_t> src = iota(3 * 128);
    std::vector<uint8_t> dst(3 * 80, 0);
    EXPECT_EQ(copyBuffer(CopyKind::JetsonNanoPadded, dst.data(), dst.size(), src.data(), src.size(), 40), 240u);
    for (size_t r = 0; r < 3; ++r)
        for (size_t i = 0; i < 80; ++i) ASSERT_EQ(dst[80 * r + i], src[128 * r + i]) << r << "," << i;
}

TEST(CsiCopy, JetsonBlocksReorderEachPairOfRows) {
    // Width 24: 2w = 48, a block of two rows is 96 bytes.
    const std::vector<uint8_t> src = iota(192);
    std::vector<uint8_t> dst(192, 0);
    EXPECT_EQ(copyBuffer(CopyKind::JetsonBlocks, dst.data(), dst.size(), src.data(), src.size(), 24), 192u);
    for (size_t b = 0; b < 2; ++b) {
        const size_t o = 96 * b;
        for (size_t i = 0; i < 16; ++i) ASSERT_EQ(dst[o + i], o + i);            // [0, 2w-32) <- [0, 2w-32)
        for (size_t i = 0; i < 32; ++i) ASSERT_EQ(dst[o + 16 + i], o + 32 + i);  // [2w-32, 2w) <- [4w-64, 4w-32)
        for (size_t i = 0; i < 48; ++i) ASSERT_EQ(dst[o + 48 + i], o + 16 + i);  // [2w, 4w) <- [2w-32, 4w-32)
    }
}

// Every copy with a short source and with little room: the result never
// exceeds the room, nothing past it changes, and (under ASan) nothing past
// the source is read, since the source vectors have exactly len bytes.
TEST(CsiCopy, EveryCopyStaysInsideBothBuffers) {
    const CopyKind kinds[] = {CopyKind::Plain, CopyKind::JetsonNanoPadded, CopyKind::JetsonBlocks, CopyKind::OrinShift,
                              CopyKind::Pi5Unpack};
    const size_t lengths[] = {0, 1, 2, 3, 7, 8, 9, 63, 64, 65, 95, 96, 97, 383, 384, 385, 1000};
    const size_t rooms[] = {0, 1, 3, 4, 5, 47, 48, 95, 96, 97, 500, 4000};
    for (CopyKind kind : kinds)
        for (size_t len : lengths)
            for (size_t room : rooms)
                for (uint32_t width : {1u, 2u, 24u, 40u, 240u}) {
                    const std::vector<uint8_t> src = iota(len);
                    std::vector<uint8_t> dst(room + 16, 0xEE);
                    const size_t n = copyBuffer(kind, dst.data(), room, len ? src.data() : nullptr, len, width);
                    ASSERT_LE(n, room) << static_cast<int>(kind) << " len " << len << " room " << room;
                    for (size_t i = room; i < dst.size(); ++i)
                        ASSERT_EQ(dst[i], 0xEE) << static_cast<int>(kind) << " len " << len << " room " << room;
                }
}

TEST(CsiCopy, ConversionSwapsShiftsAndPacksOnlyInsideTheCapture) {
    // Two phases of width 4, two image rows and 29 add-info lines each (the
    // 116 values then fill the add-info area exactly).
    constexpr uint32_t W = 4, phaseH = 31, phases = 2, H = phaseH * phases;
    std::vector<uint8_t> data(size_t{W} * H * 2);
    for (size_t i = 0; i < data.size() / 2; ++i) {
        const uint16_t sample = static_cast<uint16_t>((i * 37) & 0xFFF), top = static_cast<uint16_t>(sample << 4);
        data[2 * i] = static_cast<uint8_t>(top >> 8);
        data[2 * i + 1] = static_cast<uint8_t>(top);
    }
    const std::vector<uint8_t> wire = data;

    RawLayout layout;
    layout.phases = phases;
    layout.addInfoLines = 29;
    layout.ebdType = kAddInfoAfterImage;
    std::vector<uint8_t> type4 = wire;
    convertCapture(type4.data(), type4.size(), W, H, layout, true);
    for (size_t i = 0; i < type4.size() / 2; ++i) ASSERT_EQ(word(type4, i), (i * 37) & 0xFFF) << i;

    layout.ebdType = kEbdAfterImage;
    std::vector<uint8_t> type2 = wire;
    convertCapture(type2.data(), type2.size(), W, H, layout, true);
    for (uint32_t p = 0; p < phases; ++p) {
        const size_t s = size_t{W} * (phaseH - 29) + size_t{p} * W * phaseH;
        for (size_t j = 0; j < 116; ++j) ASSERT_EQ(type2[2 * s + j], static_cast<uint8_t>(word(type4, s + j))) << j;
        const size_t image = size_t{p} * W * phaseH;  // first word of the phase image
        for (size_t i = image; i < s; ++i) ASSERT_EQ(word(type2, i), word(type4, i)) << i;
    }

    // A capture shorter than its layout: only the bytes given are touched.
    std::vector<uint8_t> shortCapture = wire;
    shortCapture.resize(100);
    shortCapture.shrink_to_fit();
    convertCapture(shortCapture.data(), shortCapture.size(), W, H, layout, true);
    for (size_t i = 0; i < 50; ++i) ASSERT_EQ(word(shortCapture, i), (i * 37) & 0xFFF);

    // Phases 0: left as it is.
    std::vector<uint8_t> off = wire;
    convertCapture(off.data(), off.size(), W, H, RawLayout{}, true);
    EXPECT_EQ(off, wire);
}
