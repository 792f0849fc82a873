// The kernel base: image views, the instruction-set dispatch, the row-band
// loop, and a complete small kernel (a guarded ratio) written the way every
// kernel is, run through the harness.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "kernel/dispatch.h"
#include "kernel/fallback_counter.h"
#include "kernel/image_view.h"
#include "kernel/parallel.h"
#include "kernel/simd.h"
#include "kernel/kernel_harness.h"  // tests/kernel

using namespace OrynKernel;
using namespace KernelTest;

namespace {

// ---- The worked example: out = a / b, or 0 where b is 0. ----

inline float ratioPixel(float a, float b) { return b == 0.0f ? 0.0f : a / b; }

// Scalar reference: every pixel goes through ratioPixel, so the fast path must match it bit for
// bit, including the 0 written where b is 0.
void ratioReference(ImageView<const float> a, ImageView<const float> b, ImageView<float> out) {
    for (size_t y = 0; y < out.height; ++y)
        for (size_t x = 0; x < out.width; ++x) out.at(x, y) = ratioPixel(a.at(x, y), b.at(x, y));
}

// Counts the lanes the vector bodies redid with ratioPixel; the test's FallbackProbe reads it to
// prove the zero-divisor path was driven.
FallbackCounter gRatioFallback;    // lanes with a zero divisor
// Atomic because forRowBands may call the row entry from several threads at once; -1 means no
// entry has run since the test reset it.
std::atomic<int> gRatioEntry{-1};  // the Isa whose entry ran last

// Lanes with a zero divisor are redone by the per-pixel helper (the
// fallback); returns the pixels done.
template <size_t L>
__attribute__((always_inline)) inline size_t ratioBody(const float* a, const float* b, float* out, size_t count) {
    // Only whole groups of L pixels are processed, and the count returned is a multiple of L: with
    // count 13 and L 4 it returns 12 and the caller finishes pixel 12. Where a divisor lane is 0
    // the vector quotient is infinite or NaN, so that lane is overwritten afterwards with
    // ratioPixel's 0, which keeps the output bit-equal to the reference.
    typedef typename Lanes<L>::F F;
    typedef typename Lanes<L>::I I;
    size_t x = 0;
    for (; x + L <= count; x += L) {
        F va, vb;
        loadLanes(va, a + x);
        loadLanes(vb, b + x);
        storeLanes(out + x, va / vb);
        // Mask of lanes whose divisor is zero; it is checked after the store, so the bad quotients
        // are replaced rather than prevented.
        const I zero = vb == F{};
        for (size_t k = 0; k < L; ++k) {
            if (zero[k]) {
                out[x + k] = ratioPixel(a[x + k], b[x + k]);
                gRatioFallback.add(1);
            }
        }
    }
    return x;
}

size_t ratioBaseline(const float* a, const float* b, float* out, size_t count) {
    // Records which entry ran, so the test can check that the forced instruction set reached this
    // function.
    gRatioEntry = static_cast<int>(baselineIsa());
    return ratioBody<kBaselineLanes>(a, b, out, count);
}
#if ORYN_KERNEL_X86
ORYN_TARGET_AVX2 size_t ratioAvx2(const float* a, const float* b, float* out, size_t count) {
    gRatioEntry = static_cast<int>(Isa::Avx2);
    // Same body as the baseline with 4 as L; only the recorded Isa and the lane count differ.
    return ratioBody<4>(a, b, out, count);
}
ORYN_TARGET_AVX512 size_t ratioAvx512(const float* a, const float* b, float* out, size_t count) {
    gRatioEntry = static_cast<int>(Isa::Avx512);
    // Same body again with 8 as L.
    return ratioBody<8>(a, b, out, count);
}
#endif

using RatioRow = size_t (*)(const float*, const float*, float*, size_t);

void ratioFast(ImageView<const float> a, ImageView<const float> b, ImageView<float> out) {
    // Entries left unset fall back to a narrower one when pick runs, so builds without
    // ORYN_KERNEL_X86 fill only baseline.
    IsaTable<RatioRow> table;
    table.baseline = ratioBaseline;
#if ORYN_KERNEL_X86
    table.avx2 = ratioAvx2;
    table.avx512 = ratioAvx512;
#endif
    // The entry is chosen once per call, before any band starts, so every band and row uses the
    // same instruction set.
    const RatioRow row = table.pick();
    // Each band covers a contiguous y0..y1 range of rows; bands may run on different threads and
    // write disjoint rows of out.
    forRowBands(out.height, [&](size_t y0, size_t y1) {
        for (size_t y = y0; y < y1; ++y) {
            // Rows are fetched through the views, so a stride wider than the width is honoured;
            // the row entry sees only width pixels.
            const float* ra = a.row(y);
            const float* rb = b.row(y);
            float* ro = out.row(y);
            // The tail with the reference's helper.
            for (size_t x = row(ra, rb, ro, out.width); x < out.width; ++x) ro[x] = ratioPixel(ra[x], rb[x]);
        }
    });
}

}  // namespace

// Every image size is run under every configuration forEachRunConfig yields (a forced instruction
// set and a thread count); each run must be bit-equal to the reference and leave the padding
// untouched.
TEST(KernelBase, ExampleKernelMatchesItsReferenceOnEverySizeIsaAndThreadCount) {
    FallbackProbe fallback(gRatioFallback);
    for (const ImageSize& size : kernelSizes()) {
        SCOPED_TRACE(size.name());
        TestImage<float> a(size), b(size), ref(size), out(size);
        // The two images get different seeds and edge roles; the divisor image must contain zeros,
        // or the final fallback check fails.
        fillEdgeAndRandom(a.view(), 1, EdgeRole::First);
        fillEdgeAndRandom(b.view(), 2, EdgeRole::Second);
        ratioReference(a.cview(), b.cview(), ref.view());
        forEachRunConfig([&](const RunConfig& config) {
            // Reset so that a value left by the previous configuration cannot satisfy the entry
            // check.
            gRatioEntry = -1;
            ratioFast(a.cview(), b.cview(), out.view());
            EXPECT_TRUE(bitEqual(ref.cview(), out.cview()));
            EXPECT_TRUE(out.paddingIntact());
            // The entry of the forced instruction set ran (when a row was
            // wide enough to reach it at all).
            if (size.width >= 8) {
                EXPECT_EQ(gRatioEntry.load(), static_cast<int>(config.isa));
            }
        });
    }
    EXPECT_GT(fallback.hits(), 0u) << "the zero-divisor lanes were never driven";
}

// availableIsas runs from the baseline up to the detected instruction set; activeIsa defaults to
// the detected one, and ScopedIsa lowers it only for its own scope.
TEST(KernelBase, DispatchIsOneDecisionThatTestsCanLower) {
    const std::vector<Isa> isas = availableIsas();
    ASSERT_FALSE(isas.empty());
    EXPECT_EQ(isas.front(), baselineIsa());
    EXPECT_EQ(detectedIsa(), isas.back());
    EXPECT_EQ(activeIsa(), detectedIsa());
#if defined(__x86_64__)
    EXPECT_EQ(baselineIsa(), Isa::Sse2);
#elif defined(__aarch64__)
    EXPECT_EQ(baselineIsa(), Isa::Neon);
#endif
    for (Isa isa : isas) {
        EXPECT_TRUE(isaAvailable(isa));
        // Destroyed at the end of each iteration, which restores the previous decision before the
        // next isa is forced.
        ScopedIsa forced(isa);
        EXPECT_EQ(activeIsa(), isa) << isaName(isa);
    }
    EXPECT_EQ(activeIsa(), detectedIsa()) << "ScopedIsa restores the decision";
    std::set<std::string> names;
    // All five enumerators have distinct names, so log lines and test traces can tell them apart.
    for (Isa isa : {Isa::Generic, Isa::Sse2, Isa::Neon, Isa::Avx2, Isa::Avx512}) names.insert(isaName(isa));
    EXPECT_EQ(names.size(), 5u);
}

int entry1() { return 1; }
int entry2() { return 2; }
int entry3() { return 3; }

// pick(isa) returns the entry for isa if it is set, otherwise the next narrower entry that is set,
// down to baseline: with baseline and avx2 set, Avx512 gets entry2 and Sse2 gets entry1.
TEST(KernelBase, IsaTableFallsBackToANarrowerEntry) {
    IsaTable<int (*)()> table;
    table.baseline = entry1;
    EXPECT_EQ(table.pick(Isa::Avx512)(), 1);
    table.avx2 = entry2;
    EXPECT_EQ(table.pick(Isa::Avx512)(), 2);
    EXPECT_EQ(table.pick(Isa::Sse2)(), 1);
    table.avx512 = entry3;
    EXPECT_EQ(table.pick(Isa::Avx512)(), 3);
    EXPECT_EQ(table.pick(Isa::Avx2)(), 2);
    EXPECT_EQ(table.pick(Isa::Neon)(), 1);
}

TEST(KernelBase, RowBandsCoverEveryRowOnceInContiguousBands) {
    // The default is half the hardware threads, at least 1; resolveThreadCount maps 0 to that
    // default and passes a positive request through unchanged.
    EXPECT_EQ(defaultThreadCount(), std::max(1, static_cast<int>(std::thread::hardware_concurrency() / 2)));
    EXPECT_EQ(resolveThreadCount(0), defaultThreadCount());
    EXPECT_EQ(resolveThreadCount(5), 5);
    for (size_t height : {0u, 1u, 2u, 3u, 7u, 480u}) {
        for (int threads : {1, 2, 3, 8}) {
            SCOPED_TRACE(std::to_string(height) + " rows, " + std::to_string(threads) + " threads");
            std::vector<int> seen(height, 0);
            std::mutex m;
            std::vector<std::pair<size_t, size_t>> bands;
            // Bands are recorded under the mutex because they may run concurrently.
            forRowBands(
                height,
                [&](size_t y0, size_t y1) {
                    std::lock_guard<std::mutex> lock(m);
                    bands.emplace_back(y0, y1);
                    for (size_t y = y0; y < y1; ++y) ++seen[y];
                },
                threads);
            for (int s : seen) EXPECT_EQ(s, 1);
            // There is one band per thread but never more bands than rows: 3 rows with 8 threads
            // give 3 bands, and 0 rows give no call at all.
            EXPECT_EQ(bands.size(), std::min(height, static_cast<size_t>(threads)));
            for (const auto& band : bands) EXPECT_LT(band.first, band.second);
        }
    }
}

TEST(KernelBase, BandsRunConcurrentlyAndTheOverrideWins) {
    // A caller asks for one thread; the override makes it three, and the
    // three bands must all be running at once to pass the latch.
    ScopedThreadCount three(3);
    // The scoped override replaces the caller's request of 1 until three goes out of scope.
    EXPECT_EQ(resolveThreadCount(1), 3);
    std::mutex m;
    std::condition_variable cv;
    int arrived = 0;
    bool allMet = true;
    forRowBands(
        9,
        [&](size_t, size_t) {
            std::unique_lock<std::mutex> lock(m);
            ++arrived;
            cv.notify_all();
            // Each band waits until all three have arrived; if the bands ran one after another,
            // the first would time out after 20 seconds and clear allMet.
            if (!cv.wait_for(lock, std::chrono::seconds(20), [&] { return arrived == 3; })) allMet = false;
        },
        1);
    EXPECT_EQ(arrived, 3);
    EXPECT_TRUE(allMet);
}

TEST(KernelBase, ImageViewAddressesRowsByStride) {
    std::vector<int> pixels(4 * 3);
    for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<int>(i);
    // Width 3, height 3, stride 4 leave one padding int per row, so row y starts at element y * 4
    // and at(1, 2) is element 9.
    const ImageView<int> view(pixels.data(), 3, 3, 4);
    EXPECT_EQ(view.row(2), pixels.data() + 8);
    EXPECT_EQ(view.at(1, 2), 9);
    const ImageView<const int> readOnly = view;  // mutable converts to const
    EXPECT_EQ(readOnly.at(2, 1), 6);
    // rows(1, 3) views rows 1 and 2 with the same storage and stride, so its (0, 0) is element 4.
    const ImageView<int> band = view.rows(1, 3);
    EXPECT_EQ(band.height, 2u);
    EXPECT_EQ(band.at(0, 0), 4);
    // Without a stride argument the stride equals the width.
    EXPECT_EQ(ImageView<int>(pixels.data(), 4, 3).stride, 4u);
    // A zero width makes the view empty even though the height is 3.
    EXPECT_TRUE(ImageView<int>(pixels.data(), 0, 3).empty());
}
