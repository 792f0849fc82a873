// oryntcorrRunCorrection on a synthetic 640 x 480 capture of the default
// use case (dual frequency 120 / 20 MHz with gray and background, add-info
// lines of 12-bit big-endian samples) without calibration: milliseconds per
// frame. The capture is restored outside the timed region before every
// frame, since the library converts the samples in place.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "Calculate/cd_depth.h"
#include "Calculate/sp_pipeline.h"
#include "DeepFusion/mff_fusion.h"
#include "corr_synth.h"
#include <random>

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
        static const std::vector<uint8_t> once = [this] {
            corrsynth::Scene scene;
            scene.dDistanceMM = 2500.0;
            scene.dSlopeXMM = 2.0;
            return corrsynth::MakeCapture(spec, scene);
        }();
        capture = once;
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

// The per-pixel pass of one slot over a 640 x 480 frame: reference and the
// path the library runs.
template <bool kFast>
void BM_Pass(benchmark::State &state)
{
    const long n = 640 * 480;
    std::vector<int16_t> x(n), y(n);
    std::mt19937 rng(3);
    for (long i = 0; i < n; ++i) {
        x[i] = static_cast<int16_t>(static_cast<int>(rng() % 4001) - 2000);
        y[i] = static_cast<int16_t>(static_cast<int>(rng() % 4001) - 2000);
    }
    std::vector<int32_t> lut(CD_ATAN2_LUT_LEN), wig(10, 0), fppn(n, 0), d(n);
    CD_CalcAtan2LUT_DistLSB(lut.data());
    std::vector<uint16_t> a(n);
    std::vector<FLAG_PIXEL> f(n);
    SP_TERMS t{};
    t.piAtan2LUT = lut.data();
    t.iThPhSubLow31 = 10;
    t.piLUTErrLSB = wig.data();
    t.iLUTErrLSBLen = 10;
    t.piFPPNErrImageLSB = fppn.data();
    t.fUnitOfDepth = 0.04166667f;
    for (auto _ : state) {
        if (kFast) {
            SP_Pipeline(x.data(), y.data(), d.data(), a.data(), f.data(), n, t);
        } else {
            SP_Pipeline_Ref(x.data(), y.data(), d.data(), a.data(), f.data(), n, t);
        }
        benchmark::DoNotOptimize(d.data());
    }
}
BENCHMARK(BM_Pass<false>)->Name("BM_Pass640x480_Reference")->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Pass<true>)->Name("BM_Pass640x480_Fast")->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
