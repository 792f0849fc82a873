// GoogleTest harness shared by every kernel test: the table of image sizes,
// edge-value generators, padded test images, a bit-exact comparison, every
// instruction set the machine has times one and several threads, and a
// probe for a kernel's fallback counter.
//
//   for (const ImageSize& size : kernelSizes()) {
//       TestImage<float> in(size), ref(size), out(size);
//       fillEdgeAndRandom(in.view(), 1);
//       myKernelReference(in.cview(), ref.view());
//       forEachRunConfig([&](const RunConfig&) {
//           myKernelFast(in.cview(), out.view());
//           EXPECT_TRUE(bitEqual(ref.cview(), out.cview()));
//           EXPECT_TRUE(out.paddingIntact());
//       });
//   }
#ifndef TESTS_KERNEL_KERNEL_HARNESS_H
#define TESTS_KERNEL_KERNEL_HARNESS_H

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <type_traits>
#include <vector>

#include "kernel/dispatch.h"
#include "kernel/fallback_counter.h"
#include "kernel/image_view.h"
#include "kernel/parallel.h"

namespace KernelTest {

using OrynKernel::ImageView;

struct ImageSize {
    size_t width;
    size_t height;
    size_t stride;
    std::string name() const {
        return std::to_string(width) + "x" + std::to_string(height) + " stride " + std::to_string(stride);
    }
};

/// Full frame of the VGA sensor.
constexpr size_t kFrameWidth = 640;
constexpr size_t kFrameHeight = 480;

/// 1 x 1, 2 x 2, 3 x 1; widths one below, at and one above every vector
/// width in elements (2 to 64: doubles of a 128-bit register up to bytes of
/// an AVX-512 one, and twice each for two-group loops), packed and with an
/// odd stride; a full frame packed and with an odd stride.
inline std::vector<ImageSize> kernelSizes() {
    std::vector<ImageSize> sizes{{1, 1, 1}, {2, 2, 2}, {3, 1, 3}, {1, 3, 5}};
    for (size_t lanes : {2u, 4u, 8u, 16u, 32u, 64u, 128u}) {
        for (size_t w : {lanes - 1, lanes, lanes + 1}) {
            sizes.push_back({w, 3, w});
            sizes.push_back({w, 2, w + 3});
        }
    }
    sizes.push_back({kFrameWidth, kFrameHeight, kFrameWidth});
    sizes.push_back({kFrameWidth - 1, kFrameHeight, kFrameWidth + 7});
    return sizes;
}

/// Values where arithmetic goes wrong: zero, one, the limits and their
/// neighbours, the middle of the range; for floats also -0, the smallest
/// normal and subnormal, infinities and NaN.
template <typename T>
std::vector<T> edgeValues() {
    using L = std::numeric_limits<T>;
    if constexpr (std::is_floating_point<T>::value) {
        return {T(0),           -T(0),           T(1),         -T(1),    T(0.5),      L::min(),
                -L::min(),      L::denorm_min(), L::epsilon(), L::max(), L::lowest(), L::infinity(),
                -L::infinity(), L::quiet_NaN()};
    } else {
        std::vector<T> v{T(0), T(1), L::max(), T(L::max() - 1), T(L::max() / 2), T(L::max() / 2 + 1)};
        if (L::is_signed) {
            for (T x : {T(-1), L::min(), T(L::min() + 1), T(L::min() / 2)}) v.push_back(x);
        }
        return v;
    }
}

/// Image with a stride padding filled with a marker, so a kernel that
/// writes past the width is caught.
template <typename T>
class TestImage {
  public:
    explicit TestImage(const ImageSize& size) : size_(size), pixels_(size.stride * size.height, marker()) {
        for (size_t y = 0; y < size.height; ++y)
            for (size_t x = 0; x < size.width; ++x) pixels_[y * size.stride + x] = T();
    }
    ImageView<T> view() { return ImageView<T>(pixels_.data(), size_.width, size_.height, size_.stride); }
    ImageView<const T> cview() const {
        return ImageView<const T>(pixels_.data(), size_.width, size_.height, size_.stride);
    }
    bool paddingIntact() const {
        const T m = marker();
        for (size_t y = 0; y < size_.height; ++y)
            for (size_t x = size_.width; x < size_.stride; ++x)
                if (std::memcmp(&pixels_[y * size_.stride + x], &m, sizeof m) != 0) return false;
        return true;
    }

  private:
    static T marker() {
        T m;
        std::memset(&m, 0x5A, sizeof m);
        return m;
    }
    ImageSize size_;
    std::vector<T> pixels_;
};

/// Which image of a pair fillEdgeAndRandom fills.
enum class EdgeRole { First, Second };

/// The edge values first, then random values over the whole range of T
/// (floats: -1e6..1e6). Edge values are cycled over the first n^2 pixels
/// (at most half the image), the Second image's cycle shifted by one every
/// n pixels, so a First and a Second image of a two-input kernel meet every
/// pair of edge values.
template <typename T>
void fillEdgeAndRandom(ImageView<T> image, uint32_t seed, EdgeRole role = EdgeRole::First,
                       const std::vector<T>& edges = edgeValues<T>()) {
    std::mt19937 rng(seed);
    const size_t n = edges.size();
    const size_t edgePixels = std::min(image.pixels() / 2 + 1, n * n);
    size_t k = 0;
    for (size_t y = 0; y < image.height; ++y) {
        T* row = image.row(y);
        for (size_t x = 0; x < image.width; ++x, ++k) {
            if (k < edgePixels) {
                row[x] = edges[(k % n + (role == EdgeRole::Second ? k / n : 0)) % n];
            } else if constexpr (std::is_floating_point<T>::value) {
                row[x] = std::uniform_real_distribution<T>(T(-1e6), T(1e6))(rng);
            } else {
                using Wide = std::conditional_t<std::is_signed<T>::value, int64_t, uint64_t>;
                row[x] = T(std::uniform_int_distribution<Wide>(std::numeric_limits<T>::lowest(),
                                                               std::numeric_limits<T>::max())(rng));
            }
        }
    }
}

/// Same size and the same bit pattern in every pixel (NaN equals NaN,
/// 0 differs from -0); the message names the first differing pixel.
template <typename T>
::testing::AssertionResult bitEqual(ImageView<const T> expected, ImageView<const T> actual) {
    if (!expected.sameSize(actual)) return ::testing::AssertionFailure() << "sizes differ";
    for (size_t y = 0; y < expected.height; ++y) {
        for (size_t x = 0; x < expected.width; ++x) {
            if (std::memcmp(&expected.at(x, y), &actual.at(x, y), sizeof(T)) != 0) {
                return ::testing::AssertionFailure() << "first difference at (" << x << ", " << y << "): expected "
                                                     << +expected.at(x, y) << ", got " << +actual.at(x, y);
            }
        }
    }
    return ::testing::AssertionSuccess();
}

/// Thread count of the several-threads runs: odd, so bands are uneven, and
/// more than this machine's default.
constexpr int kManyThreads = 3;

struct RunConfig {
    OrynKernel::Isa isa;
    int threads;
    std::string name() const {
        return std::string(OrynKernel::isaName(isa)) + ", " + std::to_string(threads) + " threads";
    }
};

/// Every available instruction set, each with one and several threads.
inline std::vector<RunConfig> runConfigs() {
    std::vector<RunConfig> configs;
    for (OrynKernel::Isa isa : OrynKernel::availableIsas()) {
        for (int threads : {1, kManyThreads}) configs.push_back({isa, threads});
    }
    return configs;
}

/// Runs fn(config) under each run configuration (instruction set and thread
/// count forced for every kernel), with the configuration in failure
/// messages.
template <typename Fn>
void forEachRunConfig(Fn&& fn) {
    for (const RunConfig& config : runConfigs()) {
        SCOPED_TRACE(config.name());
        OrynKernel::ScopedIsa isa(config.isa);
        OrynKernel::ScopedThreadCount threads(config.threads);
        fn(config);
    }
}

/// Lanes a fallback counter saw since the probe was made.
class FallbackProbe {
  public:
    explicit FallbackProbe(const OrynKernel::FallbackCounter& counter) : counter_(counter), start_(counter.value()) {}
    uint64_t hits() const { return counter_.value() - start_; }

  private:
    const OrynKernel::FallbackCounter& counter_;
    uint64_t start_;
};

}  // namespace KernelTest

#endif  // TESTS_KERNEL_KERNEL_HARNESS_H
