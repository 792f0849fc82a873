// Calibration writer: directory indices, header layout and the EEPROM image.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>

#include "cali_writer.h"

namespace {

namespace cw = cali_writer;

uint32_t u32At(const std::vector<uint8_t> &b, size_t at)
{
    // Little-endian read. The top byte is widened to uint32_t before the shift by 24. A promoted
    // uint8_t is an int, so a byte of 0x80 or more shifted that far would overflow it.
    return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<uint32_t>(b[at + 3]) << 24);
}
uint16_t u16At(const std::vector<uint8_t> &b, size_t at) { return static_cast<uint16_t>(b[at] | (b[at + 1] << 8)); }

TEST(CaliWriter, ModuleIndicesFollowTheDirectoryLayout)
{
    // Indices depend on the version and on the count passed second. With V3_1 and 4, moduleCount
    // is 20, so PHASE_FPPN at 19 is the last entry. V3 with 1 has no MASK slot at all, which is
    // reported as -1.
    EXPECT_EQ(cw::moduleIndex(cw::Version::V3_1, 2, cw::Module::WIG, 1), 10);
    EXPECT_EQ(cw::moduleIndex(cw::Version::V3, 2, cw::Module::FPN), 9);
    EXPECT_EQ(cw::moduleIndex(cw::Version::V3_1, 4, cw::Module::PHASE_FPPN), 19);
    EXPECT_EQ(cw::moduleCount(cw::Version::V3_1, 4), 20);
    EXPECT_EQ(cw::moduleIndex(cw::Version::V3, 1, cw::Module::AE), 7);
    EXPECT_EQ(cw::moduleIndex(cw::Version::V3, 1, cw::Module::MASK), -1);
}

TEST(CaliWriter, HeaderFieldsSitAtTheirOffsets)
{
    cw::Contents c = cw::neutralContents(cw::Version::V3_1, {100, 80}, 16, 12);
    const std::vector<uint8_t> b = cw::buildBlob(c);
    const int m = cw::moduleCount(cw::Version::V3_1, 2);
    EXPECT_EQ(u32At(b, 0), b.size());
    EXPECT_EQ(std::memcmp(&b[4], "CALI0301", 8), 0);
    EXPECT_EQ(b[53], 2);
    EXPECT_EQ(b[54], m);
    // The directory starts at byte 55 with m four-byte offsets, then m one-byte valid flags. So
    // the {100, 80} pair begins at 55 + 5m, and the 16/12 pair sits 8 bytes further on.
    const size_t p = 55 + 5 * m + 8;
    EXPECT_EQ(u16At(b, 55 + 5 * m), 100);
    EXPECT_EQ(u16At(b, 55 + 5 * m + 2), 80);
    EXPECT_EQ(u16At(b, p), 16);
    EXPECT_EQ(u16At(b, p + 2), 12);
    // headerBytes must agree with the built blob: the header ends 28 bytes after p.
    EXPECT_EQ(cw::headerBytes(c.header, m), p + 28);
    EXPECT_EQ(u32At(b, 55), p + 28);  // module 0 right after the header
    EXPECT_EQ(b[55 + 4 * m], 1);

    cw::Contents v3 = cw::neutralContents(cw::Version::V3, {100}, 16, 12);
    const std::vector<uint8_t> b3 = cw::buildBlob(v3);
    const int m3 = cw::moduleCount(cw::Version::V3, 1);
    EXPECT_EQ(b3[37], 1);
    EXPECT_EQ(b3[38], m3);
    EXPECT_EQ(u16At(b3, 42 + 5 * m3), 100);
    // V3 puts the count at 38 and the directory at 39. The value 100 therefore sits three bytes
    // past the end of the flags, at 42 + 5 * m3, and module 0 follows 4 + 14 bytes later.
    EXPECT_EQ(u32At(b3, 39), 42 + 5 * m3 + 4 + 14);
    // The AE entry is absent: offset 0, valid flag 0.
    const int ae = cw::moduleIndex(cw::Version::V3, 1, cw::Module::AE);
    EXPECT_EQ(u32At(b3, 39 + 4 * ae), 0u);
    EXPECT_EQ(b3[39 + 4 * m3 + ae], 0);
}

TEST(CaliWriter, EepromImageCarriesHeaderAndCrc)
{
    const std::vector<uint8_t> data = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    cw::EepromHeader h;
    h.dataOffset = 128;
    h.waferId = 0x11223344;
    const std::vector<uint8_t> img = cw::writeEeprom(h, data);
    ASSERT_EQ(img.size(), 128u + data.size());
    EXPECT_EQ(std::memcmp(&img[16], "KRX5830", 7), 0);
    EXPECT_EQ(u32At(img, 24), 0x11223344u);
    // The reference value comes from zlib: crc32(0, Z_NULL, 0) yields the initial CRC, and then
    // the nine data bytes are folded in.
    const uint32_t crc = static_cast<uint32_t>(crc32(crc32(0, Z_NULL, 0), data.data(), data.size()));
    EXPECT_EQ(u32At(img, 32), crc);
    EXPECT_EQ(crc, cw::crc32Of(data));
    EXPECT_EQ(u16At(img, 36), 128);
    EXPECT_EQ(u32At(img, 38), data.size());
    EXPECT_EQ(img[42], 1);
    EXPECT_EQ(img[43], 11);
    EXPECT_EQ(u32At(img, 45), img.size());
    EXPECT_EQ(img[49], 64);
    EXPECT_EQ(std::memcmp(&img[128], data.data(), data.size()), 0);
    // The standard check value of CRC-32 ("123456789").
    const std::vector<uint8_t> check = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
    EXPECT_EQ(cw::crc32Of(check), 0xCBF43926u);
    h.dataOffset = 40;
    // An offset of 40 falls inside the header fields checked above, which reach byte 49, and is
    // refused.
    EXPECT_THROW(cw::writeEeprom(h, data), std::invalid_argument);
}

TEST(CaliWriter, BadPixelEntriesCarryTheirClassInTheThousands)
{
    // The value is class * 1000 plus a coordinate. badPixel(3, 4, 1) keeps x 3 and gives 1004,
    // while rows and columns put the negated class in x, so badRow(7, 2) is x -2 with value 2007.
    struct Case {
        cw::BadPixelEntry e;
        int16_t x;
        uint16_t value;
    } cases[] = {{cw::badPixel(3, 4, 1), 3, 1004},
                 {cw::badPixel(639, 479, 3), 639, 3479},
                 {cw::badRow(7, 2), -2, 2007},
                 {cw::badColumn(9, 3), -3, 3009}};
    for (const Case &c : cases) {
        EXPECT_EQ(c.e.x, c.x);
        EXPECT_EQ(c.e.value, c.value);
    }
    // The encoder writes them as they are: length, then x and value.
    const std::vector<uint8_t> b = cw::encode(std::vector<cw::BadPixelEntry>{cw::badRow(7, 2)});
    // Worked bytes, all little-endian: count 1 as 01 00, x -2 as FE FF, and value 2007 = 0x07D7 as
    // D7 07.
    EXPECT_EQ(b, (std::vector<uint8_t>{1, 0, 0xFE, 0xFF, 0xD7, 0x07}));
}

}  // namespace
