// Value types and frame classes.
#include <gtest/gtest.h>

#include <cstring>

#include "VeltorFrame.h"
#include "VeltorTypes.h"

using namespace Veltor;

// Checks to_str for each defined code and for neighbours just outside them (-3, -1, 6, 239): any
// code without its own text falls back to "Unknown error".
TEST(TofErrorCodeText, EveryCodeHasItsText) {
    const struct {
        int code;
        const char* text;
    } cases[] = {
        {0, "Success"},         {1, "Invalid parameter"}, {2, "No cache"},        {3, "Unkown device"},
        {4, "Not implemented"}, {5, "Unknown error"},     {240, "Skip frame"},    {-2, "System error"},
        {-1, "Unknown error"},  {6, "Unknown error"},     {239, "Unknown error"}, {-3, "Unknown error"},
    };
    for (const auto& c : cases) {
        EXPECT_STREQ(to_str(c.code), c.text) << c.code;
    }
    // VeltorNoPermission is a named code, yet to_str still gives it the fallback text.
    EXPECT_STREQ(to_str(VeltorNoPermission), "Unknown error");
}

// Pins the enumerators' numeric values and the size of CameraInfo, so any renumbering or layout
// change fails here rather than in code that stores or exchanges these values.
TEST(ValueTypes, NumberingAndLayout) {
    EXPECT_EQ(int(CSI), 0);
    EXPECT_EQ(int(USB), 1);
    EXPECT_EQ(int(VGA), 0);
    EXPECT_EQ(int(HQVGA), 1);
    EXPECT_EQ(int(RAW), 0);
    EXPECT_EQ(int(CONFIDENCE), 1);
    EXPECT_EQ(int(DEPTH), 2);
    EXPECT_EQ(int(AMPLITUDE), 3);
    EXPECT_EQ(int(CACHE), 4);
    EXPECT_EQ(int(I2C_BUS_NUM), 260);
    EXPECT_EQ(int(VFLIP), 16);
    EXPECT_EQ(sizeof(CameraInfo), 32u);
}

// A RawData frame carries only the RAW image; getData on every other type gives nullptr.
TEST(RawDataFrame, OnlyTheRawImage) {
    RawData frame(240, 720);
    auto* data = static_cast<int16_t*>(frame.getData(RAW));
    ASSERT_NE(data, nullptr);
    data[240 * 720 - 1] = 7;  // the whole image is addressable (ASan checks)
    // The buffer starts zeroed: data[0] is read without ever being written.
    EXPECT_EQ(data[0], 0);
    for (FrameType t : {CONFIDENCE, DEPTH, AMPLITUDE, CACHE}) EXPECT_EQ(frame.getData(t), nullptr) << t;

    frame.setTimestamp(1234);
    FrameFormat f;
    ASSERT_EQ(frame.getFormat(RAW, f), 0);
    EXPECT_EQ(f.width, 240u);
    EXPECT_EQ(f.height, 720u);
    EXPECT_EQ(f.type, RAW);
    EXPECT_EQ(f.timestamp, 1234u);

    // The values 9 and AMPLITUDE are sentinels; a refused getFormat returns -1 and must leave
    // every field of the out-parameter as it was.
    FrameFormat untouched{9, 9, AMPLITUDE, 9};
    EXPECT_EQ(frame.getFormat(DEPTH, untouched), -1);
    EXPECT_EQ(untouched.width, 9u);
    EXPECT_EQ(untouched.type, AMPLITUDE);
}

// DepthData holds three separate images (depth, amplitude, confidence) at distinct addresses, and
// all three report the same size and the one timestamp.
TEST(DepthDataFrame, ThreeImagesAndTheirFormats) {
    DepthData frame(240, 180);
    void* depth = frame.getData(DEPTH);
    void* amplitude = frame.getData(AMPLITUDE);
    void* confidence = frame.getData(CONFIDENCE);
    ASSERT_NE(depth, nullptr);
    ASSERT_NE(amplitude, nullptr);
    ASSERT_NE(confidence, nullptr);
    EXPECT_NE(depth, amplitude);
    EXPECT_NE(depth, confidence);
    EXPECT_NE(amplitude, confidence);
    EXPECT_EQ(frame.getData(RAW), nullptr);
    EXPECT_EQ(frame.getData(CACHE), nullptr);

    // 987654321012 is larger than 2^32, so this shows the timestamp is kept at full 64-bit width
    // in every format.
    frame.setTimestamp(987654321012ULL);
    FrameFormat d, a, c;
    ASSERT_EQ(frame.getFormat(DEPTH, d), 0);
    ASSERT_EQ(frame.getFormat(AMPLITUDE, a), 0);
    ASSERT_EQ(frame.getFormat(CONFIDENCE, c), 0);
    EXPECT_EQ(d.type, DEPTH);
    EXPECT_EQ(a.type, AMPLITUDE);
    EXPECT_EQ(c.type, CONFIDENCE);
    for (const FrameFormat& f : {d, a, c}) {
        EXPECT_EQ(f.width, 240u);
        EXPECT_EQ(f.height, 180u);
        EXPECT_EQ(f.timestamp, 987654321012ULL);
    }

    // Both RAW and CACHE are refused without writing width, height or timestamp.
    FrameFormat untouched{5, 6, CACHE, 7};
    EXPECT_EQ(frame.getFormat(RAW, untouched), -1);
    EXPECT_EQ(frame.getFormat(CACHE, untouched), -1);
    EXPECT_EQ(untouched.width, 5u);
    EXPECT_EQ(untouched.height, 6u);
    EXPECT_EQ(untouched.timestamp, 7u);
}

// CacheData views the caller's array rather than owning it: getData(CACHE) returns that very
// address.
TEST(CacheDataFrame, ViewsBorrowedBytes) {
    uint8_t bytes[16] = {};
    {
        // The third argument, 2 * 2 = 4, comes back as the height in the format.
        CacheData frame(bytes, 4, 2 * 2);
        EXPECT_EQ(frame.getData(CACHE), bytes);
        EXPECT_EQ(frame.getData(RAW), nullptr);
        FrameFormat f;
        frame.setTimestamp(3);
        ASSERT_EQ(frame.getFormat(CACHE, f), 0);
        EXPECT_EQ(f.width, 4u);
        EXPECT_EQ(f.height, 4u);
        EXPECT_EQ(f.type, CACHE);
        EXPECT_EQ(f.timestamp, 3u);
        EXPECT_EQ(frame.getFormat(DEPTH, f), -1);
    }
    bytes[15] = 1;  // still ours after the view is gone
    EXPECT_EQ(bytes[15], 1);
}
