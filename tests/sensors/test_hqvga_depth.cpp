// The fast four-phase depth path against the scalar double-precision
// reference: bit-identical on every reachable (Q, I) pair, on the kernel
// harness's table of sizes and strides, on edge samples and at any
// alignment, for every instruction set the machine has and with one and
// several threads.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "hqvga_depth.h"
#include "kernel/kernel_harness.h"

using namespace Veltor::hqvga;
using namespace KernelTest;

namespace {

// Four phase planes of width x height samples with a row stride, optionally
// starting at an odd byte offset.
struct Planes {
    Planes(size_t w, size_t h, size_t s, size_t byteOffset = 0) : width(w), height(h), stride(s), offset(byteOffset) {
        for (auto& b : bytes) b.assign(offset + 2 * stride * height, 0);
    }
    // Sample k in row-major pixel order.
    void set(unsigned p, size_t k, uint16_t s) {
        std::memcpy(&bytes[p][offset + 2 * ((k / width) * stride + k % width)], &s, 2);
    }
    void views(PhasePlane out[4]) const {
        for (unsigned p = 0; p < 4; ++p)
            out[p] = PhasePlane(reinterpret_cast<const Sample16*>(bytes[p].data() + offset), width, height, stride);
    }
    size_t pixels() const { return width * height; }
    size_t width, height, stride, offset;
    std::vector<uint8_t> bytes[4];
};

struct Outputs {
    explicit Outputs(const ImageSize& size) : depth(size), amplitude(size), confidence(size) {}
    DepthPlanes planes() { return {depth.view(), amplitude.view(), confidence.view()}; }
    TestImage<float> depth, amplitude, confidence;
};

void expectIdentical(const Planes& planes, unsigned shift, float modulationHz, const std::string& what) {
    SCOPED_TRACE(what);
    PhasePlane phase[4];
    planes.views(phase);
    // Outputs with a stride of their own, wider than the inputs'.
    const ImageSize outSize{planes.width, planes.height, planes.width + 1};
    Outputs ref(outSize);
    depthReference(phase, shift, modulationHz, ref.planes());
    forEachRunConfig([&](const RunConfig&) {
        Outputs fast(outSize);
        depthFast(phase, shift, modulationHz, fast.planes());
        EXPECT_TRUE(bitEqual(ref.depth.cview(), fast.depth.cview())) << "depth";
        EXPECT_TRUE(bitEqual(ref.amplitude.cview(), fast.amplitude.cview())) << "amplitude";
        EXPECT_TRUE(bitEqual(ref.confidence.cview(), fast.confidence.cview())) << "confidence";
        EXPECT_TRUE(fast.depth.paddingIntact() && fast.amplitude.paddingIntact() && fast.confidence.paddingIntact());
    });
}

// Signed 11-bit value as a raw sample at the given shift.
uint16_t sampleOf(int32_t value, unsigned shift) { return uint16_t((uint32_t(value) & 0x7FF) << shift); }

}  // namespace

TEST(HqvgaDepthFast, ReferenceMatchesTheDefinitionOnWorkedValues) {
    // phi = pi at 37.5 MHz is 2000 mm; the reference applies the formula in
    // single precision in the stated order.
    Planes planes(1, 1, 1);
    planes.set(0, 0, sampleOf(1, 0));   // a = 16
    planes.set(2, 0, sampleOf(-1, 0));  // c = -16: I = -32, Q = 0
    PhasePlane phase[4];
    planes.views(phase);
    float depth, amplitude, confidence;
    depthReference(phase, 0, 37500000.0f,
                   {FloatPlane(&depth, 1, 1), FloatPlane(&amplitude, 1, 1), FloatPlane(&confidence, 1, 1)});
    const float scale = 300000000.0f / (37500000.0f * 12.566371f);
    EXPECT_EQ(depth, scale * float(3.14159265358979323846) * 1000.0f);
    EXPECT_NEAR(depth, 2000.0f, 0.01f);
    EXPECT_EQ(amplitude, 16.0f);
    EXPECT_EQ(confidence, 16.0f);
}

TEST(HqvgaDepthFast, IdenticalOnEveryQuadraturePair) {
    // Q = b - d and I = c - a take the values 16 * (-2047 .. 2047): one row
    // per Q, one column per I, in frames of 45 rows, so every pair is
    // covered once. This is what lets the fast path do without a fallback.
    constexpr int kMax = 2047;
    constexpr size_t kSide = 2 * kMax + 1;  // 4095 = 45 * 91
    constexpr size_t kRows = 45;
    auto split = [](int v, int32_t& hi, int32_t& lo) {  // v = hi - lo, both in 11 bits
        hi = v >= 0 ? std::min(v, 1023) : std::max(v, -1024);
        lo = hi - v;
    };
    Planes planes(kSide, kRows, kSide);
    size_t covered = 0;
    for (size_t frame = 0; frame < kSide / kRows; ++frame) {
        size_t k = 0;
        for (size_t row = 0; row < kRows; ++row) {
            const int q = int(frame * kRows + row) - kMax;
            for (int i = -kMax; i <= kMax; ++i, ++k) {
                int32_t b, d, c, a;
                split(q, b, d);
                split(i, c, a);
                planes.set(0, k, sampleOf(a, 0));
                planes.set(1, k, sampleOf(b, 0));
                planes.set(2, k, sampleOf(c, 0));
                planes.set(3, k, sampleOf(d, 0));
            }
        }
        expectIdentical(planes, 0, frame % 2 ? 75000000.0f : 37500000.0f, "frame " + std::to_string(frame));
        if (::testing::Test::HasFailure()) return;
        covered += k;
    }
    EXPECT_EQ(covered, kSide * kSide);
}

TEST(HqvgaDepthFast, IdenticalOnEverySizeAlignmentAndShift) {
    std::mt19937 rng(20240611);
    const float frequencies[] = {37500000.0f, 75000000.0f, 12345678.0f};
    size_t run = 0;
    for (const ImageSize& size : kernelSizes()) {
        for (size_t offset : {0u, 1u}) {
            for (unsigned shift : {0u, 4u}) {
                Planes planes(size.width, size.height, size.stride, offset);
                for (unsigned p = 0; p < 4; ++p)
                    for (size_t k = 0; k < planes.pixels(); ++k) planes.set(p, k, uint16_t(rng()));  // any bits
                const float f = frequencies[run++ % 3];
                expectIdentical(planes, shift, f,
                                size.name() + " offset=" + std::to_string(offset) + " shift=" + std::to_string(shift) +
                                    " f=" + std::to_string(f));
            }
        }
    }
}

TEST(HqvgaDepthFast, IdenticalOnEdgeSamples) {
    // Every combination of extreme and small values over the four phases:
    // zero, +-1, the 11-bit limits, with and without the Jetson shift.
    const int32_t values[] = {0, 1, -1, 2, 1023, -1024, 1022, -1023, 512, -512};
    constexpr size_t kValues = sizeof values / sizeof values[0];
    const size_t n = kValues * kValues * kValues * kValues;
    for (unsigned shift : {0u, 4u}) {
        Planes planes(kValues * kValues, n / (kValues * kValues), kValues * kValues + 3);
        size_t k = 0;
        for (int32_t a : values)
            for (int32_t b : values)
                for (int32_t c : values)
                    for (int32_t d : values) {
                        planes.set(0, k, sampleOf(a, shift));
                        planes.set(1, k, sampleOf(b, shift));
                        planes.set(2, k, sampleOf(c, shift));
                        planes.set(3, k, sampleOf(d, shift));
                        ++k;
                    }
        expectIdentical(planes, shift, 37500000.0f, "edges shift " + std::to_string(shift));
        expectIdentical(planes, shift, 75000000.0f, "edges shift " + std::to_string(shift));
    }
}
