// Raw-frame utilities of the algorithm wrapper and the byte-order function
// of the C interface: results, and sizes checked in 64 bits.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "algoWrapper.h"
#include "oryn4c.h"

using namespace OrynSdk;

namespace {

TEST(ConvertEndian, TwelveBitBigEndianWordsAndAddInfoPacking) {
    // Two phase images of 5 lines (4 image lines and one add-info line) of 116.
    const int width = 116, height = 10, phases = 2;
    // 116 x 10 words: two phase images of five lines each, four image lines and then one add-info
    // line.
    std::vector<unsigned short> words(static_cast<size_t>(width) * height);
    const unsigned char sample[2] = {0xAB, 0xC0};
    // Every word starts as the bytes AB C0, a big-endian 0xABC0.
    for (auto& w : words) std::memcpy(&w, sample, 2);
    for (int p = 0; p < phases; ++p) {
        for (int j = 0; j < 116; ++j) {
            // Value j + 10p, shifted left four bits like the image samples, then byte-swapped into
            // big-endian order.
            const unsigned short v = static_cast<unsigned short>((j + 10 * p) << 4);  // value j + 10p
            const unsigned short be = static_cast<unsigned short>((v >> 8) | (v << 8));
            words[static_cast<size_t>(width) * (4 + 5 * p) + j] = be;
        }
    }
    ASSERT_EQ(OrynSDKConvertEndian(words.data(), phases, width, height, 1), 1);
    // 0xABC0 read big-endian and shifted right four bits gives 0xABC.
    EXPECT_EQ(words[0], 0xABC);
    EXPECT_EQ(words[static_cast<size_t>(width) * 3 + 115], 0xABC);
    for (int p = 0; p < phases; ++p) {
        // After conversion, each of the 116 add-info values fills one byte, and byte j of the line
        // holds j + 10p.
        const auto* line = reinterpret_cast<const unsigned char*>(&words[static_cast<size_t>(width) * (4 + 5 * p)]);
        for (int j = 0; j < 116; ++j) ASSERT_EQ(line[j], (j + 10 * p) & 0xFF) << "phase " << p << " byte " << j;
    }
}

TEST(ConvertEndian, RejectsWhatDoesNotFit) {
    // 10000 words of 0x1234 plus a copy, to check that each rejected call leaves them untouched.
    std::vector<unsigned short> words(1000 * 10, 0x1234);
    const std::vector<unsigned short> before = words;
    struct Case {
        int phases, width, height, addInfo;
    };
    const Case bad[] = {
        {2, 115, 10, 1},  // a line cannot hold the 116 add-info values
        {2, 100, 10, 2},  // nor two lines of a narrow image
        {2, 116, 10, 6},  // more add-info lines than a phase image has
        {-1, 116, 10, 1}, {2, -116, 10, 1}, {2, 116, -10, 1}, {2, 116, 10, -1}, {70000, 116, 10, 1},
    };
    for (const Case& c : bad) {
        SCOPED_TRACE(::testing::Message() << c.phases << " " << c.width << "x" << c.height << " " << c.addInfo);
        EXPECT_EQ(OrynSDKConvertEndian(words.data(), c.phases, c.width, c.height, c.addInfo), 0);
        EXPECT_EQ(words, before);
    }
    EXPECT_EQ(OrynSDKConvertEndian(nullptr, 1, 116, 10, 1), 0);
    // No phases or no add-info lines: byte order only.
    EXPECT_EQ(OrynSDKConvertEndian(words.data(), 0, 100, 10, 0), 1);
    // 0x1234 byte-swapped is 0x3412, and shifted right four bits it is 0x341.
    EXPECT_EQ(words[0], 0x341);
}

class Wrapper : public ::testing::Test {
  protected:
    void SetUp() override {
        FrameProfile p{};
        p.roi = {640, 480, 0, 0, 1, 1};
        w.SetFrameProfile(&p);
    }
    algoWrapper w;
};

TEST_F(Wrapper, Raw10Sizes) {
    // Two 5-byte RAW10 groups: four high bytes, then one byte with the four low 2-bit pairs,
    // lowest first; 0xE4 is 11 10 01 00.
    const unsigned char group[10] = {0xFF, 0x00, 0x80, 0x01, 0xE4, 1, 2, 3, 4, 0};
    unsigned short out[8] = {};
    EXPECT_EQ(w.convert10BitCSI2To16Bit(const_cast<unsigned char*>(group), 10, out, 16), STATUS_OK);
    // 0xFF << 2 with low pair 00 gives 1020.
    EXPECT_EQ(out[0], 1020);
    // 0x01 << 2 with the top pair 11 gives 7.
    EXPECT_EQ(out[3], 7);
    // The first sample of the second group is 1 << 2 with low pair 00, which gives 4.
    EXPECT_EQ(out[4], 4);
    // Ten input bytes unpack to 8 samples, which is 16 bytes, so a 15-byte output is refused.
    EXPECT_EQ(w.convert10BitCSI2To16Bit(const_cast<unsigned char*>(group), 10, out, 15), STATUS_INVALID_ARGUMENT);
    EXPECT_EQ(w.convert10BitCSI2To16Bit(const_cast<unsigned char*>(group), 8, out, 12), STATUS_INVALID_ARGUMENT);
    // 5 x 2^28 bytes x 16 and 0 x 10 agree modulo 2^32: only a 64-bit check
    // stops the unpacking of a gigabyte from a ten-byte buffer.
    EXPECT_EQ(w.convert10BitCSI2To16Bit(const_cast<unsigned char*>(group), 5u << 28, out, 0), STATUS_INVALID_ARGUMENT);
    EXPECT_EQ(w.convert10BitCSI2To16Bit(nullptr, 10, out, 16), STATUS_INVALID_ARGUMENT);
}

TEST_F(Wrapper, DepthMaskedByConfidence) {
    // The depth image has one line more than the confidence image: 640 x 481 values.
    std::vector<unsigned short> depth(640 * 481, 1000);
    std::vector<unsigned char> conf(640 * 480);
    // Pixel i has confidence i mod 256, so every level from 0 to 255 appears.
    for (size_t i = 0; i < conf.size(); ++i) conf[i] = static_cast<unsigned char>(i);
    OutputImage d{depth.data(), static_cast<uint32_t>(depth.size() * 2)};
    OutputImage c{conf.data(), static_cast<uint32_t>(conf.size())};
    EXPECT_EQ(w.fmtDepthByConfid(&d, &c, 0), STATUS_OK);
    EXPECT_EQ(depth[0], 1000);
    EXPECT_EQ(w.fmtDepthByConfid(&d, &c, 255), STATUS_OK);
    // With threshold 255, only pixels of confidence 255 keep 1000 (pixel 255, for example), and
    // every other pixel becomes 0.
    for (size_t i = 0; i < conf.size(); ++i) ASSERT_EQ(depth[i], conf[i] == 255 ? 1000 : 0) << i;
    OutputImage small{conf.data(), static_cast<uint32_t>(conf.size() - 1)};
    // A confidence image one byte short of 640 x 480 is refused.
    EXPECT_EQ(w.fmtDepthByConfid(&d, &small, 1), STATUS_INVALID_ARGUMENT);
    EXPECT_EQ(w.fmtDepthByConfid(nullptr, &c, 1), STATUS_INVALID_ARGUMENT);
    OutputImage empty{nullptr, 100};
    EXPECT_EQ(w.fmtDepthByConfid(&empty, &c, 1), STATUS_INVALID_ARGUMENT);
}

TEST_F(Wrapper, ReducedResolutionTakesTopLeftSamplesAndAdjustsAddInfo) {
    w.setWorkMode({DOUBLE_FREQ, DOUBLE_FREQ_4PHASE_GRAY_4PHASE_BG});  // 5 phase images per frame
    const unsigned W = 640, H = 480, P = 5;
    // Each phase image has H image lines and one add-info line; sample (x, y) of phase p is x + y
    // + p.
    std::vector<unsigned short> src(static_cast<size_t>(W) * (H + 1) * P);
    for (unsigned p = 0; p < P; ++p) {
        for (unsigned y = 0; y < H; ++y)
            for (unsigned x = 0; x < W; ++x)
                src[(static_cast<size_t>(p) * (H + 1) + y) * W + x] = static_cast<unsigned short>(x + y + p);
        auto* line = reinterpret_cast<unsigned char*>(&src[(static_cast<size_t>(p) * (H + 1) + H) * W]);
        line[28] = 160;  // x_size / 4
        line[29] = 1;
        line[32] = 0xE0, line[33] = 0x01;  // y_size 480
        line[34] = 1;
    }
    // Half the width and half the height, plus the add-info line: 320 x 241 words per phase.
    const unsigned w2 = W / 2, h2 = H / 2 + 1;
    std::vector<unsigned short> dst(static_cast<size_t>(w2) * h2 * P);
    const unsigned srcBytes = static_cast<unsigned>(src.size() * 2);
    EXPECT_EQ(w.reduceResolution(src.data(), srcBytes, {W, H}, dst.data(), 5 * 2 * 320 * 241, BINNING_MODE_2X2),
              STATUS_OK);
    // Each output sample is the input at twice its coordinates, the top-left sample of its 2 x 2
    // block.
    EXPECT_EQ(dst[0], 0);
    EXPECT_EQ(dst[1], 2);                                 // input (2, 0)
    EXPECT_EQ(dst[static_cast<size_t>(w2) * 3 + 5], 16);  // input (10, 6)
    // The second sample of phase 1 reads input (2, 0) of that phase: 2 + 0 + 1 = 3.
    EXPECT_EQ(dst[static_cast<size_t>(w2) * h2 + 1], 3);  // phase 1
    // The reduced add-info line is the last of phase 0's 241 lines.
    const auto* line = reinterpret_cast<const unsigned char*>(&dst[static_cast<size_t>(w2) * (h2 - 1)]);
    // x_size / 4 halves from 160 to 80 along with the width.
    EXPECT_EQ(line[28], 80);
    EXPECT_EQ(line[29], 2);
    EXPECT_EQ(line[34], 2);
    EXPECT_EQ(line[32] | (line[33] << 8), 240);
    // An output one line per phase short, 240 lines instead of 241, is refused.
    EXPECT_EQ(w.reduceResolution(src.data(), srcBytes, {W, H}, dst.data(), 5 * 2 * 320 * 240, BINNING_MODE_2X2),
              STATUS_INVALID_ARGUMENT);
    EXPECT_EQ(w.reduceResolution(src.data(), srcBytes - 2, {W, H}, dst.data(), 5 * 2 * 320 * 241, BINNING_MODE_2X2),
              STATUS_INVALID_ARGUMENT);
}

TEST_F(Wrapper, FormatFrameDataScalesTenBitSamplesAndPacksAddInfo) {
    w.setWorkMode({SINGLE_FREQ, SINGLE_FREQ_4PHASE_GRAY});  // 5 phase images
    const unsigned W = 128, H = 4, P = 5;
    // Every word is 0x0100, which is the value 1 once its bytes are swapped.
    std::vector<unsigned short> data(static_cast<size_t>(W) * (H + 1) * P, 0x0100);  // swapped: 1
    for (unsigned p = 0; p < P; ++p)
        for (unsigned j = 0; j < 116; ++j) {
            const unsigned short v = static_cast<unsigned short>(j + p);  // a 10-bit value
            // Add-info value j + p, stored big-endian in the first 116 words of each phase's last
            // line.
            data[(static_cast<size_t>(p) * (H + 1) + H) * W + j] = static_cast<unsigned short>((v >> 8) | (v << 8));
        }
    const unsigned bytes = static_cast<unsigned>(data.size() * 2);
    EXPECT_EQ(w.formatFrameData(data.data(), bytes, {W, H}, true, PIXEL_FORMAT_RAW10), STATUS_OK);
    // The swapped value 1 comes out as 4 for RAW10, a shift of two bits.
    EXPECT_EQ(data[0], 4);
    for (unsigned p = 0; p < P; ++p) {
        // The add-info values are packed one per byte, and byte j holds j + p.
        const auto* line = reinterpret_cast<const unsigned char*>(&data[(static_cast<size_t>(p) * (H + 1) + H) * W]);
        for (unsigned j = 0; j < 116; ++j) ASSERT_EQ(line[j], (j + p) & 0xFF) << p << " " << j;
    }
    // A buffer two bytes short of the five phase images is refused.
    EXPECT_EQ(w.formatFrameData(data.data(), bytes - 2, {W, H}, true, PIXEL_FORMAT_RAW10), STATUS_INVALID_ARGUMENT);
    EXPECT_EQ(w.formatFrameData(nullptr, bytes, {W, H}, true, PIXEL_FORMAT_RAW10), STATUS_INVALID_ARGUMENT);
    // A line narrower than the 116 add-info values is refused untouched.
    std::vector<unsigned short> narrow(static_cast<size_t>(100) * (H + 1) * P, 0x0100);
    EXPECT_EQ(
        w.formatFrameData(narrow.data(), static_cast<unsigned>(narrow.size() * 2), {100, H}, true, PIXEL_FORMAT_RAW10),
        STATUS_INVALID_ARGUMENT);
    EXPECT_EQ(narrow[0], 0x0100);
}

}  // namespace
