#pragma once
/// @file VeltorAddInfo.h
/// The register snapshot (116 bytes) the 640 x 480 sensor sends with every
/// sub-frame, and the add-info line that carries it: one 16-bit word per
/// snapshot byte, the byte as the word's 12-bit sample value, the rest of the
/// line zero. The processing library reads the snapshot back from the low
/// byte of each word. Header only (needs <array>, <cmath>, <cstdint>,
/// <cstring>), so the evaluation kit and tests can share it.

#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace Veltor {

inline constexpr int kAddInfoRecordBytes = 116;
using AddInfoRecord = std::array<uint8_t, kAddInfoRecordBytes>;

/// What one sub-frame's snapshot says. The PLL gives the maximum frequency
/// F = ref / 10 / (prediv + 1) x fbdiv x 2 MHz (ref in 0.1 MHz); a phase
/// sub-frame's modulation frequency is F x 0.25 / modDivider (selector 3).
struct AddInfoFields {
    uint16_t pllRef = 240;       ///< PLL reference, 0.1 MHz units (24 MHz)
    uint8_t pllPrediv = 0;       ///< 2 bits
    uint8_t pllFbdiv = 20;       ///< 7 bits: 960 MHz with the defaults
    uint16_t depthMapCount = 0;  ///< capture counter
    uint16_t subFrameCount = 0;  ///< place of the sub-frame in its capture
    uint8_t phaseCount = 0;      ///< phase step within its frequency
    uint8_t seqWorkMode = 0;     ///< 4 bits; 0: phase data
    uint8_t modDivider = 0;      ///< 4 bits, frequency = F x 0.25 / this
    uint16_t intDuty = 0;        ///< integration duty count (see dutyForMicroseconds)
    uint16_t xStart = 0, yStart = 0;
    uint8_t xSize8 = 80;  ///< window width in units of 8 columns
    uint16_t ySize = 480;
    uint8_t xStep = 1, yStep = 1;
    bool vMirror = false, hMirror = false;
    uint16_t sensorTempCode = 0x200;  ///< 12-bit raw code of the sensor thermometer
    uint16_t driverTempCode = 0x179;  ///< 10-bit code of the laser driver (40 degrees)
    uint8_t outMode = 0;              ///< 3 bits
};

/// Maximum frequency (MHz) of a PLL setting, as the library rounds it.
inline int addInfoMaxFrequencyMHz(uint16_t ref, uint8_t prediv, uint8_t fbdiv) {
    const float f = static_cast<float>(ref) / 10.0f / static_cast<float>(prediv + 1) * static_cast<float>(fbdiv) * 2.0f;
    return static_cast<int>(std::round(f));
}

/// Divider that gives exactly freqMHz from the maximum frequency, or 0 when
/// none of 1..15 does.
inline uint8_t addInfoDividerFor(double freqMHz, int maxMHz) {
    for (int d = 1; d < 16; ++d)
        if (static_cast<float>(maxMHz) * 0.25f / static_cast<float>(d) == static_cast<float>(freqMHz))
            return static_cast<uint8_t>(d);
    return 0;
}

/// Duty count whose decoding (d x 40 / F + 0.5, truncated) gives us.
inline uint16_t addInfoDutyFor(int us, int maxMHz) {
    const long d = std::lround(static_cast<double>(us) * maxMHz / 40.0);
    return static_cast<uint16_t>(d < 0 ? 0 : (d > 65535 ? 65535 : d));
}

/// Laser-driver code of a temperature in degrees (0.1852 degrees per step
/// from -29.815).
inline uint16_t addInfoDriverCodeFor(double degrees) {
    const long v = std::lround((degrees + 29.815) / 0.1852);
    return static_cast<uint16_t>(v < 0 ? 0 : (v > 0x3FF ? 0x3FF : v));
}

inline AddInfoRecord encodeAddInfoRecord(const AddInfoFields& f) {
    AddInfoRecord r{};
    auto put16 = [&r](int at, uint16_t v) {
        r[static_cast<size_t>(at)] = static_cast<uint8_t>(v & 0xFF);
        r[static_cast<size_t>(at) + 1] = static_cast<uint8_t>(v >> 8);
    };
    // anaConfig: PLL and DLL locked, prediv at bit 13, fbdiv at bit 16.
    const uint32_t ana = (1u << 8) | (1u << 9) | (static_cast<uint32_t>(f.pllPrediv & 3) << 13) |
                         (static_cast<uint32_t>(f.pllFbdiv & 0x7F) << 16);
    for (int i = 0; i < 4; ++i) r[static_cast<size_t>(i)] = static_cast<uint8_t>(ana >> (8 * i));
    put16(4, f.depthMapCount);
    put16(6, f.subFrameCount);  // sequence counter
    put16(8, f.depthMapCount);  // frame counter
    put16(10, f.subFrameCount);
    r[12] = f.phaseCount;
    r[17] = static_cast<uint8_t>(f.seqWorkMode & 0x0F);
    put16(19, f.intDuty);
    r[21] = static_cast<uint8_t>((f.modDivider & 0x0F) | (3u << 4));  // selector 3: divider
    r[22] = static_cast<uint8_t>(f.phaseCount & 0x1F);
    put16(26, f.xStart);
    r[28] = f.xSize8;
    r[29] = f.xStep;
    put16(30, f.yStart);
    put16(32, f.ySize);
    r[34] = f.yStep;
    r[35] = static_cast<uint8_t>((f.vMirror ? 1 : 0) | (f.hMirror ? 2 : 0));
    put16(36, static_cast<uint16_t>((f.sensorTempCode & 0x0FFF) | 0x1000));  // sensor enabled
    r[40] = static_cast<uint8_t>((f.outMode & 7) << 5);
    uint8_t* spi = r.data() + 52;
    spi[32] = static_cast<uint8_t>((f.driverTempCode >> 8) & 0x03);
    spi[33] = static_cast<uint8_t>(f.driverTempCode & 0xFF);
    spi[34] = static_cast<uint8_t>((f.pllRef >> 7) & 0x0F);
    spi[35] = static_cast<uint8_t>((f.pllRef & 0x7F) << 1);
    return r;
}

/// Writes the add-info line (width words, host byte order) of a record: word
/// j is byte j as a sample value, shifted left by `shift` like the image
/// samples of the same line width; the rest of the line is zero.
inline void encodeAddInfoLine(const AddInfoRecord& rec, uint16_t* line, int width, int shift = 0) {
    std::memset(line, 0, static_cast<size_t>(width) * 2);
    for (int j = 0; j < kAddInfoRecordBytes && j < width; ++j)
        line[j] = static_cast<uint16_t>(rec[static_cast<size_t>(j)] << shift);
}

}  // namespace Veltor
