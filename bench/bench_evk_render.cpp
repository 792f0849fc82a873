// Rendering cost of the simulated kit: a whole 640 x 480 capture (dual: ten
// sub-frames, single: five) with and without noise, the 240 x 180 phase
// sub-frame, and one normal draw of the kit's two generators. A real-time
// stream keeps up while a capture renders in less than its period (50 ms
// dual, 25 ms single) on one core.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "evk_normal.h"
#include "evk_sim.h"

using namespace veltor_evk;

namespace {

SimConfig vgaScene(bool dual, double noise) {
    SimConfig cfg;
    cfg.family = "vga";
    cfg.dualFrequency = dual;
    cfg.exposureUs = 1000;
    cfg.type = SceneType::Boxes;
    cfg.noise = noise;
    return cfg;
}

void BM_VgaCapture(benchmark::State& state) {
    const bool dual = state.range(0) != 0;
    SimCamera cam(vgaScene(dual, double(state.range(1))));
    std::string error;
    cam.init(error);
    std::vector<uint16_t> out(size_t{kVgaWidth} * size_t(vgaRawHeight(dual)));
    uint64_t seq = 0;
    cam.renderCapture(seq++, reinterpret_cast<uint8_t*>(out.data()));  // scene set-up outside the loop
    for (auto _ : state) {
        cam.renderCapture(seq++, reinterpret_cast<uint8_t*>(out.data()));
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["captures_per_s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["ns_per_sample"] = benchmark::Counter(double(state.iterations()) * double(out.size()),
                                                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_VgaCapture)
    ->ArgNames({"dual", "noise"})
    ->Args({1, 1})
    ->Args({0, 1})
    ->Args({1, 0})
    ->Unit(benchmark::kMillisecond);

void BM_HqvgaSubFrame(benchmark::State& state) {
    SimConfig cfg;
    cfg.type = SceneType::Boxes;
    SimCamera cam(cfg);
    std::string error;
    cam.init(error);
    std::vector<uint8_t> out(size_t{kWidth} * kHeight * 2);
    uint64_t seq = 0;
    for (auto _ : state) {
        cam.renderSubFrame(0, seq++, out.data());
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["ns_per_sample"] = benchmark::Counter(double(state.iterations()) * kWidth * kHeight,
                                                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_HqvgaSubFrame)->Unit(benchmark::kMillisecond);

void BM_NormalZiggurat(benchmark::State& state) {
    FastNormal rng(1);
    double sum = 0;
    for (auto _ : state) sum += rng();
    benchmark::DoNotOptimize(sum);
}
BENCHMARK(BM_NormalZiggurat);

void BM_NormalBoxMuller(benchmark::State& state) {
    NoiseSource rng(1);
    double sum = 0;
    for (auto _ : state) sum += rng.gaussian();
    benchmark::DoNotOptimize(sum);
}
BENCHMARK(BM_NormalBoxMuller);

}  // namespace

BENCHMARK_MAIN();
