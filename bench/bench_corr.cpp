// oryntcorrRunCorrection on a synthetic 640 x 480 capture of the default
// use case (dual frequency 120 / 20 MHz with gray and background, add-info
// lines of 12-bit big-endian samples) without calibration, and of a
// single-frequency use case: milliseconds per frame. The capture is
// restored outside the timed region before every frame, since the library
// converts the samples in place.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <ctime>
#include <vector>

#include "Calculate/cc_confidence.h"
#include "Calculate/cd_depth.h"
#include "Calculate/dmb_motionblur.h"
#include "Calculate/pdp_phasediff.h"
#include "Calculate/cpc_pointcloud.h"
#include "kernel/dispatch.h"
#include "kernel/parallel.h"
#include "Calculate/sp_pipeline.h"
#include "DeepFusion/mff_fusion.h"
#include "Registration/reg_registration.h"
#include "Correct/crr_depthcorr.h"
#include "Correct/crr_dispatch.h"
#include "Correct/crr_pixel.h"
#include "cali_writer.h"
#include "corr_synth.h"
#include "_Main/mainc_internal.h"
#include <random>

namespace {

using namespace NAMESPACE_CORR;

// The output images of a handle (the library's own buffers) and the
// frame call; the capture is restored into work before each frame, since
// frame preparation works in place.
struct FrameOutputs : corrsynth::InnerOutputs {
    // The frame's success word; its abnormal word (a correction that did
    // not run) in *puiAbn when given.
    unsigned int Run(void* handle, std::vector<uint8_t>& work, unsigned int* puiAbn = nullptr) {
        CORR_INDATAS in{};
        in.ucIsInDatasUsed = 1;
        in.pcInDepthMapBuffer = reinterpret_cast<char*>(work.data());
        unsigned int s = 0;
        unsigned int a = 0;
        oryntcorrRunCorrection(handle, &in, &out, &s, &a, 0);
        if (puiAbn != nullptr) *puiAbn = a;
        return s;
    }
};

struct Setup {
    corrsynth::CaptureSpec spec;
    std::vector<uint8_t> capture;
    std::vector<uint8_t> work;
    void* handle = nullptr;
    FrameOutputs frame;
    // blob: calibration of the handle (null: none); dyn: switches applied
    // after Init; eUsecase: the work mode of the capture.
    explicit Setup(const std::vector<uint8_t>* blob = nullptr, void (*dyn)(CORR_DYNPARA&) = nullptr,
                   CORR_USECASE_ID eUsecase = CORR_USECASE_ID_DF_GRAY_BG) {
        spec.eUsecase = eUsecase;
        corrsynth::Scene scene;
        scene.dDistanceMM = 2500.0;
        scene.dSlopeXMM = 2.0;
        capture = corrsynth::MakeCapture(spec, scene);
        work = capture;
        CORR_FIXPARA fix = corrsynth::FixParasFor(spec);
        if (blob != nullptr) {
            fix.pcInCaliParas = const_cast<char*>(reinterpret_cast<const char*>(blob->data()));
            fix.uiInCaliParasBytes = static_cast<uint32_t>(blob->size());
        }
        unsigned int s = 0;
        unsigned int a = 0;
        handle = oryntcorrInit(&fix, &s, &a, 0, 0);
        if (handle != nullptr && dyn != nullptr) {
            CORR_DYNPARA d = MAINC_DefaultDynParas();
            dyn(d);
            oryntcorrSetDynamicConfig(handle, &d, &s, &a, 0);
        }
        // One frame before timing: tables and maps built on the first frame
        // are a start-up cost, not a per-frame one.
        if (handle != nullptr) {
            Run();
            work = capture;
        }
    }
    ~Setup() { oryntcorrRelease(&handle, 0); }
    unsigned int Run(unsigned int* puiAbn = nullptr) { return frame.Run(handle, work, puiAbn); }
};

// Frames of a set-up (Setup or CaliSetup) timed one by one, the capture
// restored outside the timing. bAbnFails: an abnormal bit (a correction
// that did not run) ends the benchmark as a frame failure does.
template <typename S>
void TimeFrames(benchmark::State& state, S& setup, bool bAbnFails = false) {
    if (setup.handle == nullptr) {
        state.SkipWithError("oryntcorrInit failed");
        return;
    }
    for (auto _ : state) {
        state.PauseTiming();
        std::memcpy(setup.work.data(), setup.capture.data(), setup.capture.size());
        state.ResumeTiming();
        unsigned int a = 0;
        const unsigned int s = setup.Run(&a);
        if (s != 0 || (bAbnFails && a != 0)) {
            state.SkipWithError(s != 0 ? "frame failed" : "a correction reported an abnormal bit");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_RunCorrection_DualFreq640x480(benchmark::State& state) {
    Setup setup;
    TimeFrames(state, setup);
}
BENCHMARK(BM_RunCorrection_DualFreq640x480)->Unit(benchmark::kMillisecond)->UseRealTime();

// Records that prescribe every image correction: 256 bad pixels, a bad row
// and a bad column, a mask, gray column FPN, luminance gains and a lens with
// radial and tangential distortion (so the undistortion really moves pixels).
void AddPixelCorrections(cali_writer::Contents& c) {
    namespace cw = cali_writer;
    cw::addGrayRecords(c);
    std::vector<cw::BadPixelEntry> bp;
    for (int i = 0; i < 256; ++i) {
        bp.push_back({static_cast<int16_t>((i * 37) % 640), static_cast<uint16_t>(3000 + (i * 53) % 480)});
    }
    bp.push_back({-2, 3100});
    bp.push_back({-3, 3200});
    c.bp = bp;
    for (int y = 0; y < 480; ++y) {
        c.mask->firstCol[y] = 8;
        c.mask->lastCol[y] = 631;
    }
    for (int x = 0; x < 640; ++x) c.fpn->errors[x] = static_cast<int16_t>(x % 7 - 3);
    for (size_t i = 0; i < c.luma->gains.size(); ++i) c.luma->gains[i] = 1.0f + 0.01f * static_cast<float>(i % 9);
    c.len->paras[4] = 0.08f;  // k1
    c.len->paras[5] = -0.02f;
    c.len->paras[6] = 0.001f;  // p1
}

// The same capture through a fully calibrated handle: a writer-made blob
// with an offset, a wiggling table, an FPPN image and fit and a temperature
// slope on both frequencies, frame parameters given at Init so the records
// match; optionally phase-difference smoothing and motion-blur removal.
struct CaliSetup {
    corrsynth::CaptureSpec spec;
    std::vector<uint8_t> blob;
    std::vector<uint8_t> capture;
    std::vector<uint8_t> work;
    CORR_FRMPARA_FIX frm{};
    void* handle = nullptr;
    FrameOutputs frame;
    // iStages 0: the depth corrections; 1: with phase smoothing and
    // motion-blur removal; 2: also every image correction (the records of
    // AddPixelCorrections, lens distortion included).
    explicit CaliSetup(int iStages) {
        corrsynth::Scene scene;
        scene.dDistanceMM = 2500.0;
        scene.dSlopeXMM = 2.0;
        capture = corrsynth::MakeCapture(spec, scene);
        work = capture;
        cali_writer::Contents c = cali_writer::neutralContents(cali_writer::Version::V3_1, {120, 20}, 640, 480);
        cali_writer::DepthErrors e;
        e.offsetMM = 4.0f;
        e.wigglingUnits = 30;
        e.tempSlopeUnitsPerC = 0.5f;
        e.fppnUnits = 10.0f;
        cali_writer::prescribeDepthErrors(c, e);
        std::vector<int8_t> px(640 * 480);
        for (size_t i = 0; i < px.size(); ++i) px[i] = static_cast<int8_t>(i % 17) - 8;
        c.fppn->image = cali_writer::fppnImage(px);
        if (iStages == 2) AddPixelCorrections(c);
        blob = cali_writer::buildBlob(c);
        CORR_FIXPARA fix = corrsynth::FixParasFor(spec);
        for (int i = 0; i < 4; ++i) frm.fModFreqMHZ[i] = static_cast<float>(corrsynth::SlotFreqMHz(spec.stSensor, i));
        frm.ucPixelLowResoStepX = 1;
        frm.ucPixelLowResoStepY = 1;
        fix.ucEnableFixFrmPara = 1;
        fix.pstFixFrmPara = &frm;
        fix.pcInCaliParas = reinterpret_cast<char*>(blob.data());
        fix.uiInCaliParasBytes = static_cast<unsigned int>(blob.size());
        unsigned int s = 0;
        unsigned int a = 0;
        handle = oryntcorrInit(&fix, &s, &a, 0, 0);
        if (handle == nullptr || s != 0) {
            oryntcorrRelease(&handle, 0);
            return;
        }
        CORR_DYNPARA d = MAINC_DefaultDynParas();
        d.ucEnableDeALI = iStages >= 1 ? 1 : 0;
        d.ucEnableDeMotionBlur = iStages >= 1 ? 1 : 0;
        if (iStages == 2) {
            d.ucEnableCorrMask = 1;
            d.ucEnableCorrLUMA = 1;
        }
        oryntcorrSetDynamicConfig(handle, &d, &s, &a, 0);
        // The first frame builds the modules' tables and the lens map: run it
        // before timing, as Setup does.
        unsigned int uiAbn = 0;
        Run(&uiAbn);
        work = capture;
    }
    ~CaliSetup() { oryntcorrRelease(&handle, 0); }
    unsigned int Run(unsigned int* puiAbn = nullptr) { return frame.Run(handle, work, puiAbn); }
};

void BM_RunCorrection_DualFreq640x480_Calibrated(benchmark::State& state) {
    CaliSetup setup(static_cast<int>(state.range(0)));
    // With every correction on, every one must have run (the blobs of 0 and
    // 1 have no gray records: their gray FPN reports its bit).
    TimeFrames(state, setup, state.range(0) == 2);
}
// Argument 0: the depth corrections only; 1: with smoothing and motion blur;
// 2: every correction on (also the image corrections with a distorted lens).
BENCHMARK(BM_RunCorrection_DualFreq640x480_Calibrated)
    ->Arg(0)
    ->Arg(1)
    ->Arg(2)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// Cost of a calibrated frame relative to an uncalibrated one, measured on
// the same iterations: each iteration runs one uncalibrated frame and one
// calibrated frame (argument as above) back to back, so a busy neighbour on
// a shared host slows both alike. Counters: median milliseconds of each
// side and their ratio (calibrated / uncalibrated), by the steady clock and
// by this thread's processor time (the cpu_ counters: with one library
// thread all the frame's work, and untouched by the time the thread waits
// for a processor on a crowded host). The iteration time is the pair's;
// restoring the captures is not timed.
double ThreadCpuSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

void BM_RunCorrection_CalibratedOverUncalibrated(benchmark::State& state) {
    Setup plain;
    CaliSetup cali(static_cast<int>(state.range(0)));
    if (plain.handle == nullptr || cali.handle == nullptr) {
        state.SkipWithError("oryntcorrInit failed");
        return;
    }
    using Clock = std::chrono::steady_clock;
    std::vector<double> vPlainMs, vCaliMs, vPlainCpuMs, vCaliCpuMs;
    for (auto* v : {&vPlainMs, &vCaliMs, &vPlainCpuMs, &vCaliCpuMs})
        v->reserve(static_cast<size_t>(state.max_iterations));
    for (auto _ : state) {
        std::memcpy(plain.work.data(), plain.capture.data(), plain.capture.size());
        const double c0 = ThreadCpuSeconds();
        const Clock::time_point t0 = Clock::now();
        const unsigned int sPlain = plain.Run();
        const Clock::time_point t1 = Clock::now();
        const double c1 = ThreadCpuSeconds();
        std::memcpy(cali.work.data(), cali.capture.data(), cali.capture.size());
        unsigned int a = 0;
        const double c2 = ThreadCpuSeconds();
        const Clock::time_point t2 = Clock::now();
        const unsigned int sCali = cali.Run(&a);
        const Clock::time_point t3 = Clock::now();
        const double c3 = ThreadCpuSeconds();
        if (sPlain != 0 || sCali != 0 || (state.range(0) == 2 && a != 0)) {
            state.SkipWithError("a frame failed or a correction reported an abnormal bit");
            break;
        }
        const double dPlain = std::chrono::duration<double>(t1 - t0).count();
        const double dCali = std::chrono::duration<double>(t3 - t2).count();
        vPlainMs.push_back(dPlain * 1e3);
        vCaliMs.push_back(dCali * 1e3);
        vPlainCpuMs.push_back((c1 - c0) * 1e3);
        vCaliCpuMs.push_back((c3 - c2) * 1e3);
        state.SetIterationTime(dPlain + dCali);
    }
    if (vPlainMs.empty()) return;
    auto median = [](std::vector<double>& v) {
        std::nth_element(v.begin(), v.begin() + static_cast<long>(v.size() / 2), v.end());
        return v[v.size() / 2];
    };
    const double dPlain = median(vPlainMs);
    const double dCali = median(vCaliMs);
    state.counters["uncal_ms"] = dPlain;
    state.counters["cal_ms"] = dCali;
    state.counters["ratio"] = dCali / dPlain;
    const double dPlainCpu = median(vPlainCpuMs);
    const double dCaliCpu = median(vCaliCpuMs);
    state.counters["uncal_cpu_ms"] = dPlainCpu;
    state.counters["cal_cpu_ms"] = dCaliCpu;
    state.counters["cpu_ratio"] = dCaliCpu / dPlainCpu;
}
BENCHMARK(BM_RunCorrection_CalibratedOverUncalibrated)
    ->Arg(0)
    ->Arg(1)
    ->Arg(2)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime();

// Bad-pixel repair of one 640 x 480 image with lists like those of
// AddPixelCorrections (256 pixels, a row and a column), radius 1: the
// reference and the fast path. Repairs read only unflagged pixels, so
// repeating them on the same image repeats the same work.
// Cold: before every repair (untimed) a walk through 48 MB, more than the
// last-level cache, pushes the image and its flags out to memory, as the
// rest of a frame does to the windows of the listed pixels.
template <bool bFast, bool bCold = false>
void BM_BadPixels(benchmark::State& state) {
    const int W = 640;
    const int H = 480;
    std::vector<uint16_t> img(W * H);
    std::vector<uint8_t> flag(W * H);
    std::mt19937 rng(5);
    for (auto& v : img) v = static_cast<uint16_t>(1000 + rng() % 64);
    std::vector<COOR2D16S> pts;
    for (int i = 0; i < 256; ++i)
        pts.push_back({static_cast<int16_t>((i * 37) % W), static_cast<int16_t>((i * 53) % H)});
    const int16_t sRow = 100;
    const int16_t sCol = 200;
    for (const COOR2D16S& p : pts) flag[p.sY * W + p.sX] = 1;
    for (int x = 0; x < W; ++x) flag[sRow * W + x] = 1;
    for (int y = 0; y < H; ++y) flag[y * W + sCol] = 1;
    std::vector<uint8_t> evict(bCold ? 48u << 20 : 0u, 1);
    for (auto _ : state) {
        if (bCold) {
            state.PauseTiming();
            unsigned int uiSum = 0;
            for (size_t i = 0; i < evict.size(); i += 64) uiSum += evict[i]++;
            benchmark::DoNotOptimize(uiSum);
            state.ResumeTiming();
        }
        if (bFast) {
            BP_CorrectImage(img.data(), flag.data(), W, H, 1, 1, pts.data(), 256, &sRow, 1, &sCol, 1);
        } else {
            BP_CorrectImage_Reference(img.data(), flag.data(), W, H, 1, 1, pts.data(), 256, &sRow, 1, &sCol, 1);
        }
        benchmark::DoNotOptimize(img.data());
    }
}
BENCHMARK(BM_BadPixels<false>)->Name("BM_BadPixels640x480_Reference")->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BadPixels<true>)->Name("BM_BadPixels640x480_Fast")->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BadPixels<true, true>)->Name("BM_BadPixels640x480_FastCold")->Unit(benchmark::kMicrosecond);

// Gray FPN then luminance on one 640 x 480 image with column errors and a
// gain image, as the gray runner applies them: 0 the two references, 1 the
// two fast passes, 2 one pass over an error image, 3 one pass over the
// error row. The results feed the next iteration; every path is
// branch-free, so the cost does not depend on the values.
template <int kPath>
void BM_GrayFpnLuma(benchmark::State& state) {
    const int W = 640;
    const int H = 480;
    const long n = static_cast<long>(W) * H;
    std::vector<uint16_t> img(static_cast<size_t>(n));
    std::vector<int16_t> err(static_cast<size_t>(n));
    std::vector<float> gain(static_cast<size_t>(n));
    std::mt19937 rng(7);
    for (auto& v : img) v = static_cast<uint16_t>(1000 + rng() % 64);
    for (long i = 0; i < n; ++i) {
        err[static_cast<size_t>(i)] = static_cast<int16_t>(i % W % 7 - 3);
        gain[static_cast<size_t>(i)] = 0.99f + 0.01f * static_cast<float>(i % 5);
    }
    for (auto _ : state) {
        if (kPath == 0) {
            FPN_ApplyErr_Reference(img.data(), err.data(), n, false);
            LUMA_ApplyGain_Reference(img.data(), gain.data(), n);
        } else if (kPath == 1) {
            FPN_ApplyErr(img.data(), err.data(), n, false);
            LUMA_ApplyGain(img.data(), gain.data(), n);
        } else {
            FPN_ApplyErrAndGain(img.data(), err.data(), kPath == 2 ? W : 0, gain.data(), W, H, false);
        }
        benchmark::DoNotOptimize(img.data());
    }
}
BENCHMARK(BM_GrayFpnLuma<0>)->Name("BM_GrayFpnLuma640x480_Reference")->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_GrayFpnLuma<1>)->Name("BM_GrayFpnLuma640x480_TwoPasses")->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_GrayFpnLuma<2>)->Name("BM_GrayFpnLuma640x480_OnePassErrImage")->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_GrayFpnLuma<3>)->Name("BM_GrayFpnLuma640x480_OnePassErrRow")->Unit(benchmark::kMicrosecond);

// Gray FPN alone (luminance off, the default) over a 640 x 480 error image.
void BM_GrayFpn(benchmark::State& state) {
    const int W = 640;
    const long n = static_cast<long>(W) * 480;
    std::vector<uint16_t> img(static_cast<size_t>(n));
    std::vector<int16_t> err(static_cast<size_t>(n));
    std::mt19937 rng(7);
    for (auto& v : img) v = static_cast<uint16_t>(1000 + rng() % 64);
    for (long i = 0; i < n; ++i) err[static_cast<size_t>(i)] = static_cast<int16_t>(i % W % 7 - 3);
    for (auto _ : state) {
        FPN_ApplyErr(img.data(), err.data(), n, false);
        benchmark::DoNotOptimize(img.data());
    }
}
BENCHMARK(BM_GrayFpn)->Name("BM_GrayFpn640x480")->Unit(benchmark::kMicrosecond);

// The mask's bit in the 640 x 480 flags: the 16-byte lanes of the baseline
// and the lanes of the best instruction set.
template <bool bBaseline>
void BM_MaskApply(benchmark::State& state) {
    const long n = 640L * 480;
    std::vector<uint8_t> flags(static_cast<size_t>(n)), mask(static_cast<size_t>(n));
    for (long i = 0; i < n; ++i) {
        flags[static_cast<size_t>(i)] = static_cast<uint8_t>(i % 251);
        mask[static_cast<size_t>(i)] = i % 640 < 8 ? 128 : 0;
    }
    OrynKernel::ScopedIsa isa(bBaseline ? OrynKernel::baselineIsa() : OrynKernel::detectedIsa());
    for (auto _ : state) {
        MASK_Apply(flags.data(), mask.data(), n);
        benchmark::DoNotOptimize(flags.data());
    }
}
BENCHMARK(BM_MaskApply<true>)->Name("BM_MaskApply640x480_Baseline")->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_MaskApply<false>)->Name("BM_MaskApply640x480_Fast")->Unit(benchmark::kMicrosecond);

// The same for one frequency (120 MHz) with gray and background: the
// single-frequency runner with de-aliasing.
void BM_RunCorrection_SingleFreq640x480(benchmark::State& state) {
    Setup setup(nullptr, nullptr, CORR_USECASE_ID_SF_GRAY_BG);
    TimeFrames(state, setup);
}
BENCHMARK(BM_RunCorrection_SingleFreq640x480)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same frame with a (correction-neutral) calibration blob, registration
// off (argument 0) or on (1) with a 640 x 480 colour image: the difference is
// the registration's share of a frame.
void BM_RunCorrection_DualFreq640x480_Registration(benchmark::State& state) {
    const bool bReg = state.range(0) == 1;
    corrsynth::CaptureSpec spec;
    corrsynth::Scene scene;
    scene.dDistanceMM = 2500.0;
    scene.dSlopeXMM = 2.0;
    const std::vector<uint8_t> capture = corrsynth::MakeCapture(spec, scene);
    std::vector<uint8_t> work = capture;
    std::vector<uint8_t> blob =
        cali_writer::buildBlob(cali_writer::neutralContents(cali_writer::Version::V3_1, {120, 20}, 640, 480));
    CORR_FIXPARA fix = corrsynth::FixParasFor(spec);
    fix.pcInCaliParas = reinterpret_cast<char*>(blob.data());
    fix.uiInCaliParasBytes = static_cast<uint32_t>(blob.size());
    unsigned int s = 0, a = 0;
    void* handle = oryntcorrInit(&fix, &s, &a, 0, 0);
    if (handle == nullptr || s != 0) {
        state.SkipWithError("oryntcorrInit failed");
        oryntcorrRelease(&handle, 0);
        return;
    }
    CORR_DYNPARA dyn = MAINC_DefaultDynParas();
    dyn.ucEnableRegistration = bReg ? 1 : 0;
    oryntcorrSetDynamicConfig(handle, &dyn, &s, &a, 0);
    FrameOutputs frame;
    CORR_OIMG rgb{};
    std::vector<uint8_t> rgbBuf(640 * 480 * 3);
    rgb.eBufferType = OIMG_BUFFER_USER;
    rgb.pcBuffer = reinterpret_cast<char*>(rgbBuf.data());
    CORR_OUTDATAS& out = frame.out;
    out.pstOutRegRgb = bReg ? &rgb : nullptr;
    std::vector<uint8_t> yuv(640 * 480 * 3 / 2);
    std::mt19937 rng(3);
    for (auto& b : yuv) b = static_cast<uint8_t>(rng());
    for (auto _ : state) {
        state.PauseTiming();
        std::memcpy(work.data(), capture.data(), capture.size());
        state.ResumeTiming();
        CORR_INDATAS in{};
        in.ucIsInDatasUsed = 1;
        in.pcInDepthMapBuffer = reinterpret_cast<char*>(work.data());
        in.pucInYuvImg = yuv.data();
        oryntcorrRunCorrection(handle, &in, &out, &s, &a, 0);
        if (s != 0 || (bReg && out.ucRegRgbSuccFlag != 1)) {
            state.SkipWithError("frame failed");
            break;
        }
    }
    oryntcorrRelease(&handle, 0);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RunCorrection_DualFreq640x480_Registration)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same frame with a calibration that prescribes every image correction
// (AddPixelCorrections), all switched on.
std::vector<uint8_t> PixelCorrectionBlob() {
    namespace cw = cali_writer;
    cw::Contents c = cw::neutralContents(cw::Version::V3_1, {120, 20}, 640, 480);
    AddPixelCorrections(c);
    return cw::buildBlob(c);
}

void BM_RunCorrection_PixelCorrections640x480(benchmark::State& state) {
    static const std::vector<uint8_t> blob = PixelCorrectionBlob();
    Setup setup(&blob, [](CORR_DYNPARA& d) {
        d.ucEnableCorrMask = 1;
        d.ucEnableCorrLUMA = 1;
    });
    TimeFrames(state, setup);
}
BENCHMARK(BM_RunCorrection_PixelCorrections640x480)->Unit(benchmark::kMillisecond)->UseRealTime();

// 64 MB, more than the last-level cache: touching it evicts the lens data.
std::vector<uint8_t>& LensEvictBuffer() {
    static std::vector<uint8_t> v(64u << 20);
    return v;
}

// Lens undistortion of one 640 x 480 image through a distorted map: the
// reference, the row bands over the full map and over the packed map.
template <int kPath>
void BM_LensMap(benchmark::State& state) {
    const int W = 640;
    const int H = 480;
    std::vector<uint16_t> src(W * H), dst(W * H);
    std::mt19937 rng(3);
    for (auto& v : src) v = static_cast<uint16_t>(1000 + rng() % 64);
    std::vector<LEN_INTERP_MAP> map(W * H);
    for (int y = 0; y < H; ++y) {
        for (int x = 0; x < W; ++x) {
            const float xn = (static_cast<float>(x) - 320.0f) / 512.0f;
            const float yn = (static_cast<float>(y) - 240.0f) / 512.0f;
            const float r = 1.0f + 0.08f * (xn * xn + yn * yn);
            map[y * W + x] = LEN_InterpEntry(xn * r * 512.0f + 320.0f, yn * r * 512.0f + 240.0f, W, H, 7);
        }
    }
    std::vector<uint64_t> packed(W * H);
    if (!LEN_PackMap(packed.data(), map.data(), W, H)) {
        state.SkipWithError("map not packable");
        return;
    }
    // With its step records, as the library runs it.
    std::vector<uint64_t> steps(static_cast<size_t>(LEN_PackedStepWords(W * H)));
    LEN_PackSteps(steps.data(), packed.data(), W, H);
    const uint64_t* pSteps = steps.data();
    std::vector<uint16_t> src2(src.rbegin(), src.rend()), dst2(W * H), wideFlags(W * H);
    std::vector<uint8_t> flags(W * H);
    std::vector<uint8_t> flagSrc(W * H);
    for (size_t i = 0; i < flags.size(); ++i) flagSrc[i] = static_cast<uint8_t>(i % 7);
    LEN_WidenBytes(wideFlags.data(), flagSrc.data(), W * H);
    LEN_PACKED_ORDER order{};
    LEN_PackedOrder(packed.data(), W, H, &order);
    std::vector<uint16_t> copy(W * H), copy2(W * H);
    std::vector<uint8_t> flagCopy(W * H);
    for (auto _ : state) {
        if (kPath >= 10) {
            // Out of the caches first, as in a frame, where the map's
            // records come after the other stages' images.
            state.PauseTiming();
            std::vector<uint8_t>& evict = LensEvictBuffer();
            for (size_t k = 0; k < evict.size(); k += 64) evict[k] = static_cast<uint8_t>(evict[k] + 1);
            state.ResumeTiming();
        }
        if (kPath == 10) {
            LEN_ApplyPackedMapPair(dst.data(), src.data(), dst2.data(), src2.data(), packed.data(), W, H, 7,
                                   flags.data(), flagSrc.data(), pSteps);
        } else if (kPath == 11) {
            LEN_ApplyPackedMap(dst.data(), src.data(), packed.data(), W, H, 7, pSteps);
        } else if (kPath == 6) {
            // In place, as the frame runs it: the images are their own
            // sources, only the rows the map's order needs copied.
            LEN_ApplyPackedMapPairInPlace(dst.data(), copy.data(), dst2.data(), copy2.data(), packed.data(), W, H, 7,
                                          flags.data(), flagCopy.data(), pSteps, order);
            benchmark::DoNotOptimize(dst2.data());
            benchmark::DoNotOptimize(flags.data());
        } else if (kPath == 7) {
            // The same with full copies first.
            std::memcpy(copy.data(), dst.data(), sizeof(uint16_t) * dst.size());
            std::memcpy(copy2.data(), dst2.data(), sizeof(uint16_t) * dst2.size());
            std::memcpy(flagCopy.data(), flags.data(), flags.size());
            LEN_ApplyPackedMapPair(dst.data(), copy.data(), dst2.data(), copy2.data(), packed.data(), W, H, 7,
                                   flags.data(), flagCopy.data(), pSteps);
            benchmark::DoNotOptimize(dst2.data());
            benchmark::DoNotOptimize(flags.data());
        } else if (kPath == 8) {
            LEN_ApplyPackedMapInPlace(dst.data(), copy.data(), packed.data(), W, H, 7, pSteps, order);
        } else if (kPath == 9) {
            std::memcpy(copy.data(), dst.data(), sizeof(uint16_t) * dst.size());
            LEN_ApplyPackedMap(dst.data(), copy.data(), packed.data(), W, H, 7, pSteps);
        } else if (kPath == 5) {
            LEN_ApplyPackedMap(dst.data(), src.data(), packed.data(), W, H, 7, pSteps);
            LEN_ApplyPackedMap(dst2.data(), src2.data(), packed.data(), W, H, 7, pSteps);
            LEN_ApplyPackedNearest(flags.data(), wideFlags.data(), packed.data(), W, H);
            benchmark::DoNotOptimize(dst2.data());
            benchmark::DoNotOptimize(flags.data());
        } else if (kPath == 4) {
            LEN_ApplyPackedMapPair(dst.data(), src.data(), dst2.data(), src2.data(), packed.data(), W, H, 7,
                                   flags.data(), flagSrc.data(), pSteps);
            benchmark::DoNotOptimize(dst2.data());
            benchmark::DoNotOptimize(flags.data());
        } else if (kPath == 3) {
            LEN_ApplyPackedMapPair(dst.data(), src.data(), dst2.data(), src2.data(), packed.data(), W, H, 7, nullptr,
                                   nullptr, pSteps);
            benchmark::DoNotOptimize(dst2.data());
        } else if (kPath == 2) {
            LEN_ApplyPackedMap(dst.data(), src.data(), packed.data(), W, H, 7, pSteps);
        } else if (kPath == 1) {
            LEN_ApplyMap(dst.data(), src.data(), map.data(), W, H, 7);
        } else {
            LEN_ApplyMap_Reference(dst.data(), src.data(), map.data(), W, H, 7);
        }
        benchmark::DoNotOptimize(dst.data());
    }
}
BENCHMARK(BM_LensMap<0>)->Name("BM_LensMap640x480_Reference")->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LensMap<1>)->Name("BM_LensMap640x480_Fast")->Unit(benchmark::kMicrosecond);
// The packed map the library runs (8 instead of 24 bytes per pixel).
BENCHMARK(BM_LensMap<2>)->Name("BM_LensMap640x480_Packed")->Unit(benchmark::kMicrosecond);
// Two images through one pass over the packed map (depth and amplitude);
// with the flags' nearest pixels in the same pass (what the two-frequency
// runner does) and, for comparison, the three passes it replaces.
BENCHMARK(BM_LensMap<3>)->Name("BM_LensMap640x480_PackedPair")->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LensMap<4>)->Name("BM_LensMap640x480_PackedPairFlags")->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LensMap<5>)->Name("BM_LensMap640x480_PackedThreePasses")->Unit(benchmark::kMicrosecond);
// In place (the frame's images are their own sources): in the map's order
// with the rows it needs copied, and with full copies first.
BENCHMARK(BM_LensMap<6>)->Name("BM_LensMap640x480_PackedPairFlagsInPlace")->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LensMap<7>)->Name("BM_LensMap640x480_PackedPairFlagsCopied")->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LensMap<8>)->Name("BM_LensMap640x480_PackedInPlace")->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LensMap<9>)->Name("BM_LensMap640x480_PackedCopied")->Unit(benchmark::kMicrosecond);
// From cold caches (the map, records and images in memory).
BENCHMARK(BM_LensMap<10>)->Name("BM_LensMap640x480_PackedPairFlagsCold")->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LensMap<11>)->Name("BM_LensMap640x480_PackedCold")->Unit(benchmark::kMicrosecond);

// The per-pixel pass of one slot over a 640 x 480 frame: reference and the
// path the library runs; without correction terms (the zero tables of an
// uncalibrated camera) or with a wiggling table and an FPPN image, the
// latter also through the joined arctangent and wiggling table the library
// builds per slot (kJoined); kCapture: the base slot's capture for the
// second wiggling pass, 1 as two images, 2 packed in one.
template <bool kFast, bool kTerms = false, bool kJoined = false, int kCapture = 0>
void BM_Pass(benchmark::State& state) {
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
    std::vector<int32_t> wigTerms(1300);
    if (kTerms) {
        for (auto& w : wigTerms) w = static_cast<int32_t>(rng() % 61) - 30;
        for (auto& v : fppn) v = static_cast<int32_t>(rng() % 41) - 20;
        t.piLUTErrLSB = wigTerms.data();
        t.iLUTErrLSBLen = static_cast<int>(wigTerms.size());
    }
    std::vector<int32_t> joined(SP_ATAN_WIG_LUT_LEN);
    if (kJoined) {
        if (!SP_BuildAtanWigLUT(joined.data(), t)) {
            state.SkipWithError("table not joinable");
            return;
        }
        t.piAtanWigLUT = joined.data();
    }
    std::vector<int32_t> cap(kCapture == 1 ? n : 0), wcap(kCapture != 0 ? n : 0);
    if (kCapture == 1) {
        t.piBaseFreqDepthLSBBeforeWigCorr = cap.data();
        t.piWigCorrErrImageLSB = wcap.data();
    } else if (kCapture == 2) {
        t.piBaseWigPackedLSB = wcap.data();
    }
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
BENCHMARK(BM_Pass<false, true>)->Name("BM_Pass640x480_WithTerms_Reference")->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Pass<true, true>)->Name("BM_Pass640x480_WithTerms_Fast")->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Pass<true, true, true>)->Name("BM_Pass640x480_WithTerms_Joined")->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Pass<true, true, true, 1>)->Name("BM_Pass640x480_WithTerms_JoinedCapture")->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Pass<true, true, true, 2>)
    ->Name("BM_Pass640x480_WithTerms_JoinedCapturePacked")
    ->Unit(benchmark::kMicrosecond);

// The per-pixel unwrapping of fusion for the default use case (20 and 120
// MHz) over a 640 x 480 frame: reference and the path the library runs.
template <bool kFast>
void BM_Fusion(benchmark::State& state) {
    const long n = 640 * 480;
    std::mt19937 rng(5);
    std::vector<int32_t> d20(n), d120(n), out(n), expand(n);
    std::vector<uint16_t> amp(n);
    std::vector<FLAG_PIXEL> flag(n), flag1(n);
    for (long i = 0; i < n; ++i) {
        // A plane near 2.5 m with noise: both slots see the same distance.
        const double mm = 2500.0 + static_cast<double>(rng() % 200);
        d20[i] = static_cast<int32_t>(mm / 7494.8 * 30000.0) % 30000;
        d120[i] = static_cast<int32_t>(mm / 1249.1 * 30000.0) % 30000;
        amp[i] = static_cast<uint16_t>(rng() % 400);
    }
    std::vector<float> lut(MFF_DEPTH_NORM_LUT_LEN);
    MFF_CalcDepthNormLUT(lut.data());
    MFF_PIXEL_CONSTS k{};
    k.iFreqs = 2;
    k.piDepthSorted[0] = d20.data();
    k.piDepthSorted[1] = d120.data();
    k.pucFlagF1 = flag1.data();
    k.pfNormLUT = lut.data();
    k.fLowestFreqExpandTimes = 0.5866667f;
    k.fFreqRatio[0] = 6.0f;
    k.fDepthTemp = (20.0f / 120.0f) * 65535.0f;
    k.fMaxDistLSBRation = 1.0f / 30000.0f;
    k.fErrTsh = 0.3f;
    OrynKernel::ScopedThreadCount one(1);
    for (auto _ : state) {
        if (kFast) {
            MFF_FusionDepth(k, amp.data(), out.data(), flag.data(), expand.data(), 0, n);
        } else {
            MFF_FusionDepth_Ref(k, amp.data(), out.data(), flag.data(), expand.data(), 0, n);
        }
        benchmark::DoNotOptimize(out.data());
    }
}
BENCHMARK(BM_Fusion<false>)->Name("BM_Fusion640x480_Reference")->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Fusion<true>)->Name("BM_Fusion640x480_Fast")->Unit(benchmark::kMicrosecond);

// The second wiggling pass over a fused 640 x 480 frame whose pixels all
// unwrapped (two wraps of the base frequency): reference and fast path
// (in place), and the fast path followed by the conversion to 16 bits
// against the two joined (what the two-frequency frame runs). Smooth: the
// distances of a tilted plane with a few mm of noise (neighbouring pixels
// read nearby table entries, as in a frame) instead of random ones.
enum SecondMode { kSecondRef, kSecondFast, kSecondFastThenConvert, kSecondToUs, kSecondPackedToUs };
template <SecondMode kMode, bool kSmooth = false>
void BM_SecondWiggling(benchmark::State& state) {
    const long n = 640 * 480;
    std::mt19937 rng(5);
    std::vector<int32_t> T(WIG_LUT_LEN), wrap(n, 2), base(n), wig(n), d(n), work(n);
    std::vector<uint16_t> out(n);
    std::vector<int32_t> packed(n);
    for (auto& v : T) v = static_cast<int32_t>(rng() % 61) - 30;
    for (long i = 0; i < n; ++i) {
        base[i] = static_cast<int32_t>(rng() % 30000);
        if (kSmooth)
            base[i] = static_cast<int32_t>(5000 + (i % 640) * 20 + (i / 640) * 10 + static_cast<long>(rng() % 100));
        wig[i] = static_cast<int32_t>(rng() % 61) - 30;
        d[i] = static_cast<int32_t>(10000 + rng() % 10000);
        packed[i] = static_cast<int32_t>(static_cast<uint32_t>(base[i]) | (static_cast<uint32_t>(wig[i]) << 15));
    }
    for (auto _ : state) {
        state.PauseTiming();
        work = d;
        state.ResumeTiming();
        if (kMode == kSecondPackedToUs) {
            WIG_SecondCorrectPackedToUS(out.data(), work.data(), wrap.data(), packed.data(), T.data(), n, 0.0416667f,
                                        0.25f);
        } else if (kMode == kSecondToUs) {
            WIG_SecondCorrectToUS(out.data(), work.data(), wrap.data(), base.data(), wig.data(), T.data(), n,
                                  0.0416667f, 0.25f);
        } else if (kMode == kSecondRef) {
            WIG_SecondCorrect_Ref(work.data(), wrap.data(), base.data(), wig.data(), T.data(), n, 0.0416667f, 0.25f);
        } else {
            WIG_SecondCorrect(work.data(), wrap.data(), base.data(), wig.data(), T.data(), n, 0.0416667f, 0.25f);
            if (kMode == kSecondFastThenConvert) CRR_ConvertFusionDepth_INT2US(out.data(), work.data(), n);
        }
        benchmark::DoNotOptimize(work.data());
        benchmark::DoNotOptimize(out.data());
    }
}
BENCHMARK(BM_SecondWiggling<kSecondRef>)->Name("BM_SecondWiggling640x480_Reference")->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SecondWiggling<kSecondFast>)->Name("BM_SecondWiggling640x480_Fast")->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SecondWiggling<kSecondFastThenConvert>)
    ->Name("BM_SecondWiggling640x480_FastThenConvert")
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SecondWiggling<kSecondToUs>)->Name("BM_SecondWiggling640x480_ToUS")->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SecondWiggling<kSecondPackedToUs>)
    ->Name("BM_SecondWiggling640x480_PackedToUS")
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SecondWiggling<kSecondPackedToUs, true>)
    ->Name("BM_SecondWiggling640x480_PackedToUS_Smooth")
    ->Unit(benchmark::kMicrosecond);

// Smoothing of one 640 x 480 difference image with column groups of 40,
// and motion-blur marks and repair of one 640 x 480 slot: reference and
// the path the library runs.
template <bool kFast>
void BM_Smooth(benchmark::State& state) {
    const int W = 640, H = 480;
    std::vector<int16_t> img(W * H), work(W * H), expand((W + 2) * 2), edge(W, 0);
    std::vector<int32_t> cols(W + 2);
    std::mt19937 rng(9);
    for (auto& v : img) v = static_cast<int16_t>(static_cast<int>(rng() % 4001) - 2000);
    for (int x = 39; x + 1 < W; x += 40) {
        edge[x] = 1;
        edge[x + 1] = 2;
    }
    for (auto _ : state) {
        state.PauseTiming();
        work = img;
        state.ResumeTiming();
        if (kFast) {
            PDP_ImgMeanFilter(work.data(), expand.data(), cols.data(), edge.data(), W, H);
        } else {
            PDP_ImgMeanFilter_Ref(work.data(), edge.data(), W, H);
        }
        benchmark::DoNotOptimize(work.data());
    }
}
BENCHMARK(BM_Smooth<false>)->Name("BM_PhaseDiffSmooth640x480_Reference")->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Smooth<true>)->Name("BM_PhaseDiffSmooth640x480_Fast")->Unit(benchmark::kMicrosecond);

// Random phases blur most pixels; the static scene (equal opposite sums
// but for one pixel in 101) is the common case of a camera at rest.
template <bool kFast, bool kStatic = false>
void BM_MotionBlur(benchmark::State& state) {
    const long n = 640 * 480;
    std::vector<uint16_t> p[4];
    std::mt19937 rng(4);
    for (auto& v : p) {
        v.resize(n);
        for (auto& x : v) x = static_cast<uint16_t>(1800 + rng() % 500);
    }
    if (kStatic) {
        for (long i = 0; i < n; ++i) {
            if (i % 101 != 0) p[3][i] = static_cast<uint16_t>(p[0][i] + p[2][i] - p[1][i]);
        }
    }
    std::vector<int8_t> off(n, 0);
    std::vector<FLAG_PIXEL> flag(n);
    std::vector<uint16_t> w0 = p[0], w1 = p[1];
    for (auto _ : state) {
        state.PauseTiming();
        w0 = p[0];
        w1 = p[1];
        state.ResumeTiming();
        if (kFast) {
            DMB_MarksAndCorrect(w0.data(), w1.data(), p[2].data(), p[3].data(), off.data(), flag.data(), n, 0.008f,
                                true);
        } else {
            DMB_MarksAndCorrect_Ref(w0.data(), w1.data(), p[2].data(), p[3].data(), off.data(), flag.data(), n, 0.008f,
                                    true);
        }
        benchmark::DoNotOptimize(w0.data());
    }
}
BENCHMARK(BM_MotionBlur<false>)->Name("BM_MotionBlur640x480_Reference")->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_MotionBlur<true>)->Name("BM_MotionBlur640x480_Fast")->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_MotionBlur<false, true>)->Name("BM_MotionBlur640x480_StaticReference")->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_MotionBlur<true, true>)->Name("BM_MotionBlur640x480_StaticFast")->Unit(benchmark::kMicrosecond);

// One four-phase 640 x 480 slot through motion-blur removal, the phase
// differences and their smoothing: the three passes one after the other,
// and the one row pass the library runs.
template <bool kOnePass>
void BM_PhaseDiffSlot(benchmark::State& state) {
    const int W = 640, H = 480;
    const long n = static_cast<long>(W) * H;
    std::vector<uint16_t> p[4];
    std::mt19937 rng(6);
    for (auto& v : p) {
        v.resize(n);
        for (auto& x : v) x = static_cast<uint16_t>(1800 + rng() % 500);
    }
    std::vector<uint16_t> w0 = p[0], w1 = p[1];
    std::vector<int8_t> off(n, 0);
    std::vector<FLAG_PIXEL> flag(n);
    std::vector<int16_t> d31(n), d42(n), edge(W, 0), expand((W + 2) * 2), rows(2 * (W + 2));
    std::vector<int32_t> cols(W + 2), ring(6 * W);
    for (int x = 39; x + 1 < W; x += 40) {
        edge[x] = 1;
        edge[x + 1] = 2;
    }
    DMB_PIXELS job{w0.data(), w1.data(), p[2].data(), p[3].data(), off.data(), flag.data(), n, 0.008f, true};
    const PDP_PIXEL_HOOK hook{DMB_RunPixels, &job};
    for (auto _ : state) {
        state.PauseTiming();
        w0 = p[0];
        w1 = p[1];
        state.ResumeTiming();
        if (kOnePass) {
            PDP_CalcPhaseDiff4Smoothed(w0.data(), w1.data(), p[2].data(), p[3].data(), d31.data(), d42.data(),
                                       rows.data(), ring.data(), 1, edge.data(), W, H, &hook);
        } else {
            DMB_RunPixels(&job, 0, n);
            PDP_CalcPhaseDiff4(w0.data(), w1.data(), p[2].data(), p[3].data(), d31.data(), d42.data(), n);
            PDP_ImgMeanFilter(d31.data(), expand.data(), cols.data(), edge.data(), W, H);
            PDP_ImgMeanFilter(d42.data(), expand.data(), cols.data(), edge.data(), W, H);
        }
        benchmark::DoNotOptimize(d42.data());
    }
}
BENCHMARK(BM_PhaseDiffSlot<false>)->Name("BM_PhaseDiffSlot640x480_ThreePasses")->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PhaseDiffSlot<true>)->Name("BM_PhaseDiffSlot640x480_OnePass")->Unit(benchmark::kMicrosecond);

// Confidence, point cloud and the depth encodings on a 640 x 480 frame:
// the inputs of a flat scene with noise, set up once.
struct OutputStages {
    static constexpr int W = 640;
    static constexpr int H = 480;
    static constexpr int N = W * H;
    std::vector<uint16_t> depth, amp, work;
    std::vector<FLAG_PIXEL> flags;
    std::vector<uint8_t> conf;
    std::vector<char> points;
    CC_GLB_BUFFERS* cc = nullptr;
    CPC_GLB_BUFFERS* cpc = nullptr;
    CPC_INPARAS cpcIn{};
    CPC_OUTPARAS cpcOut{};
    CC_INPARAS ccIn{};
    CC_OUTPARAS ccOut{};
    OutputStages() : depth(N), amp(N), work(N), flags(N), conf(N), points(static_cast<size_t>(N) * 16) {
        std::mt19937 rng(11);
        for (int i = 0; i < N; ++i) {
            depth[i] = static_cast<uint16_t>(20000 + rng() % 8000);
            amp[i] = static_cast<uint16_t>(rng() % 900);
            flags[i].ucFlagValue = (rng() % 16 == 0) ? static_cast<uint8_t>(rng()) : 0;
        }
        cc = CC_AllocateFixGlbBuffers();
        CC_InitGlbVars(cc);
        CC_AllocateDynGlbBuffers(cc);
        ccIn.pThisGlbBuffer = cc;
        ccIn.pusDepth = depth.data();
        ccIn.pusAmp = amp.data();
        ccIn.pucFlag = flags.data();
        ccIn.iWidth = W;
        ccIn.iHeight = H;
        ccIn.ucModFreqsNum = 2;
        ccIn.ucHasDeAliasing = 1;
        ccIn.fUnitOfDepthMM = 0.1144f;
        ccOut.pucConfidence = conf.data();
        cpc = CPC_AllocateFixGlbBuffers();
        CPC_InitGlbVars(cpc);
        CPC_AllocateDynGlbBuffers(cpc, N);
        cpcIn.pThisGlbBuffer = cpc;
        cpcIn.pfDX_Div_FX_OfWidth = cpc->pfRayScratch;
        cpcIn.pfDX2_Div_FX2_OfWidth = cpc->pfRayScratch + 640;
        cpcIn.pfDY_Div_FY_OfHeight = cpc->pfRayScratch + 1280;
        cpcIn.pfDY2_Div_FY2_OfHeight = cpc->pfRayScratch + 1760;
        cpcIn.pusDepth = depth.data();
        cpcIn.pucConfidence = conf.data();
        cpcIn.iWidth = W;
        cpcIn.iHeight = H;
        cpcIn.fUnitOfDepthMM = 0.1144f;
        cpcIn.fFocusX = cpcIn.fFocusY = 528.0f;
        cpcIn.fCenterX = 320.0f;
        cpcIn.fCenterY = 240.0f;
        cpcIn.fZoomCoef = 1.0f;
        cpcIn.eOutPCDataType = PC_TYPE_DEPTH_POINT_CLOUD;
        cpcOut.pcOutPointCloudBuffer = points.data();
        CPC_CalculatePointCloud(&cpcIn, &cpcOut, nullptr);  // builds the ray map
    }
    ~OutputStages() {
        void* p = cc;
        CC_ReleaseGlbBuffers(&p);
        p = cpc;
        CPC_ReleaseGlbBuffers(&p);
    }
};

OutputStages& Stages() {
    static OutputStages s;
    return s;
}

template <bool kFast>
void BM_Confidence(benchmark::State& state) {
    OutputStages& s = Stages();
    CC_PIXELPARAS p{};
    p.fDepthK = -2.2889e-5f;
    p.fDepthB = 2.2f;
    p.piAmpLUT = s.cc->piAmpCoefLUT;
    CC_BuildAmpCoefLUT(s.cc->piAmpCoefLUT, 150.0f);
    p.bHasAmp = 1;
    p.iDecreaseLevelDepthAbnormal = 3;
    p.bZeroMaskFly = 1;
    for (auto _ : state) {
        if (kFast) {
            CC_ConfidenceFast(&p, s.depth.data(), s.amp.data(), s.flags.data(), s.conf.data(), s.W, s.H);
        } else {
            CC_ConfidenceRef(&p, s.depth.data(), s.amp.data(), s.flags.data(), s.conf.data(), s.N);
        }
        benchmark::DoNotOptimize(s.conf.data());
    }
}
BENCHMARK(BM_Confidence<false>)->Name("BM_ConfidencePixels640x480_Reference")->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Confidence<true>)->Name("BM_ConfidencePixels640x480_Fast")->Unit(benchmark::kMicrosecond);

template <bool kFast>
void BM_Points(benchmark::State& state) {
    OutputStages& s = Stages();
    const POINTCLOUD_DATA_TYPE e = static_cast<POINTCLOUD_DATA_TYPE>(state.range(0));
    for (auto _ : state) {
        if (kFast) {
            CPC_PointsFast(s.cpc->pcoor3fPointCloudMap, s.depth.data(), s.conf.data(), 0.1144f, e, s.points.data(), s.W,
                           s.H);
        } else {
            CPC_PointsRef(s.cpc->pcoor3fPointCloudMap, s.depth.data(), s.conf.data(), 0.1144f, e, s.points.data(), s.N);
        }
        benchmark::DoNotOptimize(s.points.data());
    }
}
BENCHMARK(BM_Points<false>)->Name("BM_PointCloud640x480_Reference")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Points<true>)->Name("BM_PointCloud640x480_Fast")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

template <bool kFast>
void BM_Axial(benchmark::State& state) {
    OutputStages& s = Stages();
    for (auto _ : state) {
        if (kFast) {
            CPC_DepthXYR2XYZFast(s.work.data(), s.points.data(), PC_TYPE_DEPTH_POINT_CLOUD, s.N, 0.1144f);
        } else {
            CPC_DepthXYR2XYZRef(s.work.data(), s.points.data(), PC_TYPE_DEPTH_POINT_CLOUD, s.N, 0.1144f);
        }
        benchmark::DoNotOptimize(s.work.data());
    }
}
BENCHMARK(BM_Axial<false>)->Name("BM_DepthXYZ640x480_Reference")->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Axial<true>)->Name("BM_DepthXYZ640x480_Fast")->Unit(benchmark::kMicrosecond);

template <bool kFast>
void BM_Depth16(benchmark::State& state) {
    OutputStages& s = Stages();
    for (auto _ : state) {
        state.PauseTiming();
        std::memcpy(s.work.data(), s.depth.data(), s.depth.size() * 2);
        state.ResumeTiming();
        if (kFast) {
            CPC_DepthUS16ToDEPTH16Fast(s.work.data(), s.conf.data(), 0.1144f, s.N, 1);
        } else {
            CPC_DepthUS16ToDEPTH16Ref(s.work.data(), s.conf.data(), 0.1144f, s.N, 1);
        }
        benchmark::DoNotOptimize(s.work.data());
    }
}
BENCHMARK(BM_Depth16<false>)->Name("BM_Depth16_640x480_Reference")->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Depth16<true>)->Name("BM_Depth16_640x480_Fast")->Unit(benchmark::kMicrosecond);

// What a frame pays for the three stages on one thread: the whole
// confidence module (statistics, table, pixels), the depth point cloud,
// axial depth and DEPTH16.
void BM_ConfidencePointCloudFormats640x480(benchmark::State& state) {
    OutputStages& s = Stages();
    OrynKernel::ScopedThreadCount one(1);
    for (auto _ : state) {
        std::memcpy(s.work.data(), s.depth.data(), s.depth.size() * 2);
        s.ccIn.pusDepth = s.work.data();
        CC_CalculateConfidence(&s.ccIn, &s.ccOut, nullptr);
        s.cpcIn.pusDepth = s.work.data();
        CPC_CalculatePointCloud(&s.cpcIn, &s.cpcOut, nullptr);
        CPC_DepthXYR2XYZFast(s.work.data(), s.points.data(), PC_TYPE_DEPTH_POINT_CLOUD, s.N, 0.1144f);
        CPC_DepthUS16ToDEPTH16Fast(s.work.data(), s.conf.data(), 0.1144f, s.N, 1);
        benchmark::DoNotOptimize(s.work.data());
    }
}
BENCHMARK(BM_ConfidencePointCloudFormats640x480)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
