// Four-phase depth of one 240 x 180 frame: the fast path per instruction set
// and thread count (the device model runs it with one thread and the best
// instruction set), and the scalar double-precision reference. The
// time_per_pixel counter is the figure of merit.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "hqvga_depth.h"
#include "kernel_bench.h"

using namespace Veltor::hqvga;

namespace {

struct Frame {
    Frame() : raw(4 * kSubFrameBytes), depth(kPixels), amplitude(kPixels), confidence(kPixels) {
        std::mt19937 rng(7);
        for (size_t i = 0; i < raw.size(); i += 2) {
            const uint16_t s = uint16_t(rng() & 0x7FF);
            raw[i] = uint8_t(s);
            raw[i + 1] = uint8_t(s >> 8);
        }
        phaseOrder(raw.data(), 4000, phase);
    }
    DepthPlanes out() {
        return {FloatPlane(depth.data(), kWidth, kHeight), FloatPlane(amplitude.data(), kWidth, kHeight),
                FloatPlane(confidence.data(), kWidth, kHeight)};
    }
    std::vector<uint8_t> raw;
    PhasePlane phase[4];
    std::vector<float> depth, amplitude, confidence;
};

Frame& frame() {
    static Frame f;
    return f;
}

const bool registered = KernelBench::registerKernel("BM_HqvgaDepthFast", kPixels, [] {
    Frame& f = frame();
    depthFast(f.phase, 0, 37500000.0f, f.out());
});

void BM_HqvgaDepthReference(benchmark::State& state) {
    Frame& f = frame();
    for (auto _ : state) {
        depthReference(f.phase, 0, 37500000.0f, f.out());
        benchmark::ClobberMemory();
    }
    KernelBench::setPixelCounter(state, kPixels);
}
BENCHMARK(BM_HqvgaDepthReference);

}  // namespace

BENCHMARK_MAIN();
