// The SDK's per-pixel conversions: each fast path gives exactly the scalar
// reference on every instruction set and thread count, over element counts
// around every vector width and band boundary, with edge values.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "../kernel/kernel_harness.h"
#include "sdk_kernels.h"

using namespace OrynSdk::Kernels;
using KernelTest::forEachRunConfig;

namespace {

// The counts cluster around every vector width: for lanes 8 this adds 7, 8, 9 and 17, covering
// tails, exact fits and a second full vector. The kRowElems values straddle a band boundary, and
// 640*480 is a whole frame. Repeats, such as 3 from lanes 4, are harmless.
std::vector<size_t> counts() {
  std::vector<size_t> c{0, 1, 2, 3};
  for (size_t lanes : {4u, 8u, 16u, 32u, 64u}) {
    for (size_t n : {lanes - 1, lanes, lanes + 1, 2 * lanes + 1}) c.push_back(n);
  }
  for (size_t n : {kRowElems - 1, kRowElems, kRowElems + 1, 3 * kRowElems + 5}) c.push_back(n);
  c.push_back(640 * 480);
  return c;
}

template <typename T>
std::vector<T> edgeAndRandom(size_t n, unsigned seed) {
  const std::vector<T> edges = KernelTest::edgeValues<T>();
  std::mt19937 rng(seed);
  std::vector<T> v(n);
  for (size_t i = 0; i < n; ++i) {
    // The edge values repeat three times at the start, so they land at several lane offsets. The
    // rest are random, masked to T's range, and the fixed seed keeps every run the same.
    v[i] = i < edges.size() * 3 ? edges[i % edges.size()]
                                : static_cast<T>(rng() & std::numeric_limits<T>::max());
  }
  return v;
}

TEST(SdkKernels, ReorderWordsMatchesReference) {
  struct Case {
    bool swap;
    unsigned right, left;
  };
  // The cases are: a byte swap with a right shift of 4, shifts alone, a swap alone, no change at
  // all, and the largest shifts of 15.
  const Case cases[] = {{true, 4, 0}, {false, 0, 2}, {true, 0, 2},
                        {true, 0, 0}, {false, 0, 0}, {false, 15, 15}};
  for (size_t n : counts()) {
    // One element beyond n serves as a guard word.
    const std::vector<uint16_t> in = edgeAndRandom<uint16_t>(n + 1, 1);
    for (const Case& c : cases) {
      SCOPED_TRACE(::testing::Message()
                   << "n " << n << " swap " << c.swap << " >>" << c.right << " <<" << c.left);
      std::vector<uint16_t> ref(in.begin(), in.begin() + n);
      reorderWordsReference(ref.data(), n, c.swap, c.right, c.left);
      forEachRunConfig([&](const KernelTest::RunConfig&) {
        std::vector<uint16_t> fast = in;  // one guard word past the end
        reorderWordsFast(fast.data(), n, c.swap, c.right, c.left);
        ASSERT_TRUE(std::equal(ref.begin(), ref.end(), fast.begin()));
        // The guard must still equal its input, so no fast path may write past n.
        ASSERT_EQ(fast[n], in[n]);
      });
    }
  }
}

TEST(SdkKernels, ReorderWordTurnsBigEndianTwelveBitsIntoValues) {
  uint16_t w = 0;
  const unsigned char bytes[2] = {0xAB, 0xC0};
  std::memcpy(&w, bytes, 2);
  // The bytes 0xAB, 0xC0 read as a big-endian word are 0xABC0; shifting right by 4 leaves the
  // twelve-bit 0xABC.
  EXPECT_EQ(reorderWord(w, true, 4, 0), 0xABC);
  // Without a swap, 0x03FF << 2 = 0x0FFC.
  EXPECT_EQ(reorderWord(0x03FF, false, 0, 2), 0x0FFC);
}

TEST(SdkKernels, Raw10UnpackingMatchesReference) {
  const uint8_t group[5] = {0xFF, 0x00, 0x80, 0x01, 0xE4};
  uint16_t out[4] = {};
  // Each five-byte group yields four values. The first four bytes give the high eight bits, and
  // the fifth byte gives the low pairs, lowest pair first. For example, 0x80 << 2 = 512 plus bits
  // 4 and 5 of 0xE4 (2) gives 514, and 0x01 << 2 plus the top pair (3) gives 7.
  unpackRaw10Reference(group, 1, out);
  EXPECT_EQ(out[0], 1020);
  EXPECT_EQ(out[1], 1);
  EXPECT_EQ(out[2], 514);
  EXPECT_EQ(out[3], 7);
  for (size_t groups : counts()) {
    SCOPED_TRACE(groups);
    const std::vector<uint8_t> src = edgeAndRandom<uint8_t>(5 * groups, 2);
    std::vector<uint16_t> ref(4 * groups);
    unpackRaw10Reference(src.data(), groups, ref.data());
    forEachRunConfig([&](const KernelTest::RunConfig&) {
      // One slot beyond the output holds 0xBEEF to catch writes past 4*groups.
      std::vector<uint16_t> fast(4 * groups + 1, 0xBEEF);
      unpackRaw10Fast(src.data(), groups, fast.data());
      ASSERT_TRUE(std::equal(ref.begin(), ref.end(), fast.begin()));
      ASSERT_EQ(fast.back(), 0xBEEF);
    });
  }
}

TEST(SdkKernels, MillimetresSaturate) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  struct Case {
    uint16_t v;
    float unit;
    uint16_t mm;
  };
  // Products above 65535 clamp, as 40000 x 1.75 = 70000 does. Negative units and NaN give 0, and
  // so does 0 x inf, which is NaN. 3 x 0.5 = 1.5 gives 1, so halves are not rounded up.
  const Case cases[] = {
      {4000, 0.25f, 1000}, {65535, 2.0f, 65535}, {40000, 1.75f, 65535}, {65535, 1.0f, 65535},
      {3, 0.5f, 1},        {100, -1.0f, 0},      {0, 5.0f, 0},          {100, nan, 0},
      {100, inf, 65535},   {0, inf, 0},          {7, 1e-30f, 0},        {65534, 1.0f, 65534},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.v << " x " << c.unit);
    EXPECT_EQ(depthToMmPixel(c.v, c.unit), c.mm);
  }
  // The unit sweep includes zero, a negative value, NaN, infinity and a tiny value whose products
  // round to 0.
  for (float unit : {0.25f, 0.11444f, 1.0f, 1.75f, 300.0f, 0.0f, -0.5f, nan, inf, 1e-30f}) {
    for (size_t n : counts()) {
      SCOPED_TRACE(::testing::Message() << "unit " << unit << " n " << n);
      const std::vector<uint16_t> in = edgeAndRandom<uint16_t>(n + 1, 3);
      std::vector<uint16_t> ref(in.begin(), in.begin() + n);
      depthToMmReference(ref.data(), n, unit);
      forEachRunConfig([&](const KernelTest::RunConfig&) {
        std::vector<uint16_t> fast = in;
        depthToMmFast(fast.data(), n, unit);
        ASSERT_TRUE(std::equal(ref.begin(), ref.end(), fast.begin()));
        ASSERT_EQ(fast[n], in[n]);
      });
    }
  }
}

TEST(SdkKernels, MaskingMatchesReference) {
  for (uint8_t threshold : {0, 1, 128, 254, 255}) {
    for (size_t n : counts()) {
      SCOPED_TRACE(::testing::Message() << "threshold " << int(threshold) << " n " << n);
      const std::vector<uint16_t> depth = edgeAndRandom<uint16_t>(n + 1, 4);
      const std::vector<uint8_t> conf = edgeAndRandom<uint8_t>(n + 1, 5);
      std::vector<uint16_t> ref(depth.begin(), depth.begin() + n);
      maskDepthReference(ref.data(), conf.data(), n, threshold);
      // With threshold 0 the reference must leave every depth unchanged, which anchors the fast
      // results for that case too.
      if (threshold == 0) {
        ASSERT_TRUE(std::equal(ref.begin(), ref.end(), depth.begin()));
      }
      forEachRunConfig([&](const KernelTest::RunConfig&) {
        std::vector<uint16_t> fast = depth;
        maskDepthFast(fast.data(), conf.data(), n, threshold);
        ASSERT_TRUE(std::equal(ref.begin(), ref.end(), fast.begin()));
        ASSERT_EQ(fast[n], depth[n]);
      });
    }
  }
}

TEST(SdkKernels, FloatCopiesMatchReference) {
  for (size_t n : counts()) {
    SCOPED_TRACE(n);
    const std::vector<uint16_t> a = edgeAndRandom<uint16_t>(n, 6);
    const std::vector<uint8_t> b = edgeAndRandom<uint8_t>(n, 7);
    std::vector<float> refA(n), refB(n);
    u16ToFloatReference(a.data(), n, refA.data());
    u8ToFloatReference(b.data(), n, refB.data());
    forEachRunConfig([&](const KernelTest::RunConfig&) {
      // The outputs get one extra slot holding -1 as a guard.
      std::vector<float> fastA(n + 1, -1.0f), fastB(n + 1, -1.0f);
      u16ToFloatFast(a.data(), n, fastA.data());
      u8ToFloatFast(b.data(), n, fastB.data());
      ASSERT_TRUE(std::equal(refA.begin(), refA.end(), fastA.begin()));
      ASSERT_TRUE(std::equal(refB.begin(), refB.end(), fastB.begin()));
      ASSERT_EQ(fastA[n], -1.0f);
      ASSERT_EQ(fastB[n], -1.0f);
    });
  }
}

}  // namespace
