// One OrynSDKGetPhaseImage round trip (copy in, correction thread,
// post-processing thread, copy out) on a synthetic 640 x 480 dual-frequency
// capture with the default settings, in milliseconds per frame, with the
// per-step split the stage drivers measure, the three queue hand-offs
// between the threads (push to pop of each queue) and the rest of the round
// trip (bookkeeping outside the measured windows). A second benchmark passes
// an empty record through the same three queues and threads with no work in
// between: the cost of the hand-offs alone.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "camera_config_files.h"
#include "corr_synth.h"
#include "image_buffer.h"
#include "oryn4c.h"
#include "stage_cost.h"

namespace {

using OrynSdk::StageCost;

struct Sdk {
    OrynSDKWrapper* handle = nullptr;
    std::vector<uint8_t> raw;
    Sdk() {
        char dir[] = "/tmp/bench_sdk_XXXXXX";
        if (mkdtemp(dir) == nullptr || chdir(dir) != 0 || Veltor::writeDefaultConfigFiles("") != 0) {
            std::fprintf(stderr, "no working directory for the configuration files\n");
            return;
        }
        corrsynth::CaptureSpec spec;  // use case 18, 640 x 480, one add-info line per image
        spec.bSwap = false;           // samples as the camera hands them over
        spec.ucRightShift = 0;
        corrsynth::Scene scene;
        scene.dDistanceMM = 2500.0;
        scene.dSlopeXMM = 2.0;
        raw = corrsynth::MakeCapture(spec, scene);
        if (OrynSDKCreate(&handle) != 1 || OrynSDKInit(handle, 640, 480) != 1 || OrynSDKStart(handle) != 1) {
            std::fprintf(stderr, "the SDK did not start\n");
            OrynSDKDestroy(&handle);
        }
    }
};

Sdk& sdk() {
    static Sdk* s = new Sdk();  // the pipeline runs once per process
    return *s;
}

void BM_GetPhaseImageRoundTrip(benchmark::State& state) {
    Sdk& s = sdk();
    if (s.handle == nullptr) {
        state.SkipWithError("SDK not started");
        return;
    }
    std::vector<float> depth(640 * 480), amplitude(640 * 480), confidence(640 * 480);
    double sums[StageCost::kStepCount] = {};
    double total = 0.0;
    double results = 0.0;
    timespec cpu0{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &cpu0);
    for (auto _ : state) {
        // A step of a failed frame that never ran would keep the previous value.
        StageCost::Get().Clear();
        const auto t0 = std::chrono::steady_clock::now();
        const int r = OrynSDKGetPhaseImage(s.handle, s.raw.data(), depth.data(), amplitude.data(), confidence.data());
        const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
        state.SetIterationTime(ms / 1000.0);
        total += ms;
        results += r;
        for (int i = 0; i < StageCost::kStepCount; ++i) {
            sums[i] += static_cast<double>(StageCost::Get().Nanos(static_cast<StageCost::Step>(i))) / 1e6;
        }
    }
    timespec cpu1{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &cpu1);
    const double n = static_cast<double>(state.iterations());
    // Processor time of all threads of the process per frame: the work a
    // frame costs, whatever the machine's load does to the wall time.
    state.counters["cpu_ms"] = ((static_cast<double>(cpu1.tv_sec - cpu0.tv_sec) * 1e3 +
                                 static_cast<double>(cpu1.tv_nsec - cpu0.tv_nsec) / 1e6)) /
                               n;
    static const char* const kNames[StageCost::kStepCount] = {
        "raw_copy_ms", "raw_handoff_ms", "corr_input_ms",  "corr_run_ms",    "cali_handoff_ms", "pp_input_ms",
        "pp_run_ms",   "pp_output_ms",   "out_handoff_ms", "result_copy_ms", "float_out_ms"};
    double stepSum = 0.0;
    double handoffSum = 0.0;
    for (int i = 0; i < StageCost::kStepCount; ++i) {
        state.counters[kNames[i]] = sums[i] / n;
        (StageCost::IsHandoff(static_cast<StageCost::Step>(i)) ? handoffSum : stepSum) += sums[i];
    }
    // The three queue hand-offs, each from its push to its pop.
    state.counters["handoff_ms"] = handoffSum / n;
    // Round trip minus the disjoint windows above: the drivers' bookkeeping
    // outside their measured steps (never negative, the windows do not overlap).
    state.counters["other_ms"] = (total - stepSum - handoffSum) / n;
    state.counters["frames_with_result"] = results / n;
}
BENCHMARK(BM_GetPhaseImageRoundTrip)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(3.0);

// Caller -> correction thread -> post-processing thread -> caller through
// three queues like the pipeline's, each thread blocking in Pop; per round
// trip: three wake-ups and hand-offs and nothing else.
void BM_ThreeQueueHandoffs(benchmark::State& state) {
    using Queue = OrynSdk::BlockingQueue<OrynSdk::ImageBuffer>;
    Queue raw(10), cali(10), out(10);
    constexpr uint32_t kStop = 0xFFFFFFFFu;
    auto relay = [](Queue& from, Queue& to) {
        for (;;) {
            auto rec = from.Pop();
            to.Push(*rec);
            if (rec->seqId == kStop) return;
        }
    };
    std::thread correction(relay, std::ref(raw), std::ref(cali));
    std::thread postProcessing(relay, std::ref(cali), std::ref(out));
    OrynSdk::ImageBuffer rec{};
    double queued = 0.0;
    for (auto _ : state) {
        ++rec.seqId;
        raw.Push(rec);
        Queue::Clock::duration last{};
        benchmark::DoNotOptimize(out.Pop(&last));
        queued += std::chrono::duration<double, std::milli>(last).count();
    }
    rec.seqId = kStop;
    raw.Push(rec);
    out.Pop();
    correction.join();
    postProcessing.join();
    state.counters["out_handoff_ms"] = queued / static_cast<double>(state.iterations());
}
BENCHMARK(BM_ThreeQueueHandoffs)->Unit(benchmark::kMicrosecond)->UseRealTime()->MinTime(1.0);

}  // namespace

BENCHMARK_MAIN();
