// oryntcorrRunCorrection on a synthetic 640 x 480 capture of the default
// use case (dual frequency 120 / 20 MHz with gray and background, add-info
// lines of 12-bit big-endian samples) without calibration: milliseconds per
// frame. The capture is restored outside the timed region before every
// frame, since the library converts the samples in place.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "corr_synth.h"

namespace {

using namespace NAMESPACE_CORR;

struct Setup {
    corrsynth::CaptureSpec spec;
    std::vector<uint8_t> capture;
    std::vector<uint8_t> work;
    void *handle = nullptr;
    CORR_OIMG depth{}, amp{}, gray{}, bg{}, conf{}, flag{};
    CORR_OUTDATAS out{};
    Setup()
    {
        corrsynth::Scene scene;
        scene.dDistanceMM = 2500.0;
        scene.dSlopeXMM = 2.0;
        capture = corrsynth::MakeCapture(spec, scene);
        work = capture;
        CORR_FIXPARA fix = corrsynth::FixParasFor(spec);
        unsigned int s = 0;
        unsigned int a = 0;
        handle = oryntcorrInit(&fix, &s, &a, 0, 0);
        for (CORR_OIMG *p : {&depth, &amp, &gray, &bg, &conf, &flag}) p->eBufferType = OIMG_BUFFER_INNER;
        out.pstOutDepth = &depth;
        out.pstOutAmp = &amp;
        out.pstOutGray = &gray;
        out.pstOutBg[0] = &bg;
        out.pstOutConfidence = &conf;
        out.pstOutFlag = &flag;
    }
    ~Setup() { oryntcorrRelease(&handle, 0); }
    unsigned int Run()
    {
        CORR_INDATAS in{};
        in.ucIsInDatasUsed = 1;
        in.pcInDepthMapBuffer = reinterpret_cast<char *>(work.data());
        unsigned int s = 0;
        unsigned int a = 0;
        oryntcorrRunCorrection(handle, &in, &out, &s, &a, 0);
        return s;
    }
};

void BM_RunCorrection_DualFreq640x480(benchmark::State &state)
{
    Setup setup;
    if (setup.handle == nullptr) {
        state.SkipWithError("oryntcorrInit failed");
        return;
    }
    // The only failure expected is the confidence stage this build lacks.
    for (auto _ : state) {
        state.PauseTiming();
        std::memcpy(setup.work.data(), setup.capture.data(), setup.capture.size());
        state.ResumeTiming();
        const unsigned int s = setup.Run();
        if ((s & ~static_cast<unsigned int>(CORR_ARITH_FAIL_CALC_CONFIDENCE)) != 0) {
            state.SkipWithError("frame failed");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RunCorrection_DualFreq640x480)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
