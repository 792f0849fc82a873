/*
 * Splits image rows into contiguous bands, one per thread, and runs them on an OpenMP team. The
 * thread count comes from the override, the request or half the hardware threads.
 */
#include "parallel.h"

#include <algorithm>
#include <atomic>
#include <thread>

namespace OrynKernel {

namespace {
std::atomic<int> gThreadOverride{0};  // 0: none
}  // namespace

int defaultThreadCount() {
    static const int n = std::max(1, static_cast<int>(std::thread::hardware_concurrency() / 2));
    return n;
}

int resolveThreadCount(int requested) {
    const int forced = gThreadOverride.load(std::memory_order_relaxed);
    if (forced > 0) return forced;
    return requested > 0 ? requested : defaultThreadCount();
}

ScopedThreadCount::ScopedThreadCount(int n) : previous_(gThreadOverride.load()) {
    // Clamped to at least 1, because 0 means no override.
    gThreadOverride.store(std::max(1, n));
}

ScopedThreadCount::~ScopedThreadCount() { gThreadOverride.store(previous_); }

namespace detail {

void runRowBands(size_t height, int threads, BandFn fn, void* context) {
    if (height == 0) return;
    const size_t bands = std::min(height, static_cast<size_t>(std::max(1, threads)));
    if (bands == 1) {
        fn(context, 0, height);
        return;
    }
#pragma omp parallel for num_threads(static_cast <int>(bands)) schedule(static, 1)
    for (size_t b = 0; b < bands; ++b) {
        // Integer division spreads the remainder. For example, height 10 with 3 bands gives rows
        // [0,3), [3,6) and [6,10).
        fn(context, height * b / bands, height * (b + 1) / bands);
    }
}

}  // namespace detail

}  // namespace OrynKernel
