// Benchmark helper of the kernels: one call registers a kernel's fast path
// for every instruction set the machine has, with one thread and with the
// default team size, each reporting time_per_pixel.
//
//   static const bool registered = KernelBench::registerKernel(
//       "MyKernel", kPixels, [&] { myKernelFast(in, out); });
//   BENCHMARK_MAIN();
#ifndef BENCH_KERNEL_BENCH_H
#define BENCH_KERNEL_BENCH_H

#include <benchmark/benchmark.h>

#include <string>

#include "kernel/dispatch.h"
#include "kernel/parallel.h"

namespace KernelBench {

/// The time_per_pixel counter (seconds per pixel of one run).
inline void setPixelCounter(benchmark::State& state, size_t pixels) {
    state.counters["time_per_pixel"] = benchmark::Counter(
        static_cast<double>(pixels), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

/// Registers <name>/<isa>/threads:<n> for every available instruction set
/// and n = 1 and the default team size (once when they are equal; timed
/// in wall time when n > 1, else in CPU time like plain benchmarks); each
/// iteration calls run() under that instruction set and thread count.
/// Inputs are set up by the caller once, outside run().
template <typename Run>
bool registerKernel(const std::string& name, size_t pixels, Run run) {
    const int defaultThreads = OrynKernel::defaultThreadCount();
    for (OrynKernel::Isa isa : OrynKernel::availableIsas()) {
        for (int threads : {1, defaultThreads}) {
            const std::string full = name + "/" + OrynKernel::isaName(isa) + "/threads:" + std::to_string(threads);
            auto* bench = benchmark::RegisterBenchmark(full.c_str(), [=](benchmark::State& state) {
                OrynKernel::ScopedIsa forcedIsa(isa);
                OrynKernel::ScopedThreadCount forcedThreads(threads);
                for (auto _ : state) {
                    run();
                    benchmark::ClobberMemory();
                }
                setPixelCounter(state, pixels);
            });
            // A team's time is wall time; the CPU time of the caller's
            // thread alone would flatter it.
            if (threads > 1) bench->UseRealTime();
            if (defaultThreads == 1) break;
        }
    }
    return true;
}

}  // namespace KernelBench

#endif  // BENCH_KERNEL_BENCH_H
