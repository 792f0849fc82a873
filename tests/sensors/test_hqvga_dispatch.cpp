// Which path the dispatcher chooses on the architecture this test was built
// for (NEON on 64-bit Arm, the widest of SSE2 / AVX2 / AVX-512 the processor
// has on x86-64), and that the four-phase depth then computes its rows in
// that vector entry, leaving to the scalar reference only row tails
// narrower than two vector groups. The cross tree runs it under qemu-user.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "hqvga_depth.h"
#include "kernel/dispatch.h"
#include "kernel/kernel_harness.h"

using namespace Veltor::hqvga;
using namespace OrynKernel;

namespace {

// 64-bit lanes of one vector group of the entry for isa.
size_t lanesOf(Isa isa) {
    switch (isa) {
    case Isa::Avx2:
        return 4;
    case Isa::Avx512:
        return 8;
    default:
        return 2;  // the 128-bit baseline: SSE2, NEON, generic
    }
}

// Four phase planes of width x height with varied samples.
struct Frame {
    Frame(size_t w, size_t h) : width(w), height(h) {
        uint32_t state = 12345;
        for (auto& plane : bytes) {
            plane.resize(2 * w * h);
            for (size_t k = 0; k < w * h; ++k) {
                state = state * 1664525u + 1013904223u;
                const uint16_t s = static_cast<uint16_t>(state >> 20);  // 12 bits
                std::memcpy(&plane[2 * k], &s, 2);
            }
        }
        for (unsigned p = 0; p < 4; ++p)
            phase[p] = PhasePlane(reinterpret_cast<const Sample16*>(bytes[p].data()), w, h);
    }
    size_t width, height;
    std::vector<uint8_t> bytes[4];
    PhasePlane phase[4];
};

struct Outputs {
    Outputs(size_t w, size_t h) : size{w, h, w}, depth(size), amplitude(size), confidence(size) {}
    DepthPlanes planes() { return {depth.view(), amplitude.view(), confidence.view()}; }
    KernelTest::ImageSize size;
    KernelTest::TestImage<float> depth, amplitude, confidence;
};

}  // namespace

TEST(DispatchPerArchitecture, ChoosesTheVectorSetOfTheBuildsArchitecture) {
    const Isa chosen = detectedIsa();
    RecordProperty("isa", isaName(chosen));
    EXPECT_EQ(activeIsa(), chosen);
    EXPECT_EQ(chosen, availableIsas().back()) << "the widest available set";
#if defined(__aarch64__)
#if !defined(__ARM_NEON)
#error "64-bit Arm builds are expected to have NEON"
#endif
    EXPECT_EQ(baselineIsa(), Isa::Neon);
    EXPECT_EQ(chosen, Isa::Neon) << isaName(chosen);
    EXPECT_EQ(availableIsas(), std::vector<Isa>{Isa::Neon}) << "no x86 entry may be offered on Arm";
    EXPECT_FALSE(isaAvailable(Isa::Avx2));
    EXPECT_FALSE(isaAvailable(Isa::Sse2));
#elif defined(__x86_64__)
    EXPECT_EQ(baselineIsa(), Isa::Sse2);
    EXPECT_TRUE(chosen == Isa::Sse2 || chosen == Isa::Avx2 || chosen == Isa::Avx512) << isaName(chosen);
    EXPECT_FALSE(isaAvailable(Isa::Neon));
#else
    EXPECT_EQ(chosen, Isa::Generic) << isaName(chosen);
#endif
}

TEST(DispatchPerArchitecture, HqvgaDepthRunsItsRowsInTheChosenVectorEntry) {
    // A full frame with the process's own decision: every pixel in the
    // vector entry (240 is a multiple of every group width).
    {
        Frame frame(kWidth, kHeight);
        Outputs fast(kWidth, kHeight), ref(kWidth, kHeight);
        const uint64_t tailBefore = lastFastPath().tailPixels;
        depthFast(frame.phase, 0, 75e6f, fast.planes());
        const FastPathTrace trace = lastFastPath();
        ASSERT_TRUE(trace.ran);
        EXPECT_EQ(trace.entry, detectedIsa()) << isaName(trace.entry);
#if defined(__aarch64__)
        EXPECT_EQ(trace.entry, Isa::Neon) << isaName(trace.entry);
#endif
        EXPECT_EQ(trace.tailPixels - tailBefore, 0u) << "pixels of a full frame left to the reference";
        depthReference(frame.phase, 0, 75e6f, ref.planes());
        EXPECT_TRUE(KernelTest::bitEqual(ref.depth.cview(), fast.depth.cview()));
        EXPECT_TRUE(KernelTest::bitEqual(ref.amplitude.cview(), fast.amplitude.cview()));
    }
    // Forced onto each set the machine has, on rows whose width leaves a
    // tail: the forced entry runs and the reference gets only the tails.
    for (Isa isa : availableIsas()) {
        SCOPED_TRACE(isaName(isa));
        ScopedIsa forced(isa);
        for (size_t width : {size_t{1}, size_t{3}, size_t{17}, size_t{243}}) {
            SCOPED_TRACE(width);
            Frame frame(width, 3);
            Outputs fast(width, 3);
            const uint64_t tailBefore = lastFastPath().tailPixels;
            depthFast(frame.phase, 0, 37.5e6f, fast.planes());
            const FastPathTrace trace = lastFastPath();
            EXPECT_EQ(trace.entry, isa) << isaName(trace.entry);
            EXPECT_EQ(trace.tailPixels - tailBefore, 3 * (width % (2 * lanesOf(isa))));
        }
    }
}
