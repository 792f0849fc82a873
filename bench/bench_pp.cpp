// oryntppRunPostProcess on a 640 x 480 frame at the default levels with
// temporal denoising off: spatial depth denoising level 3 (bilateral),
// flying-pixel removal level 3, fly-point repair, gray range filter level 1.
// Each iteration restores the input images first (two 600 KB copies).
// The _PointCloudGray8 variant adds a PC32F point cloud, axial depth output
// and the 8-bit gray mapping.
//
// The _NoisyBoxes variant runs the same levels on the streaming example's
// scene as the simulated camera sees it: three boxes (840, 1200, 1560 mm)
// before a wall at 2000 mm, depth noise of 1 % of the distance, mixed
// depths on every box edge and 0.5 % random outliers, so that many pixels
// are flagged and repaired.
//
// The _SimulatedKit variant runs on a frame as the camera chain hands it to
// this library: one capture of the streaming example's scene
// (examples/scenes/boxes.ini) rendered by the simulated 640 x 480 kit, taken
// through the SDK's correction stage (no calibration, as the kit streams),
// with its depth in the correction's unit (7500 mm / 65535 per LSB, shown
// as the counter depth_unit_mm), its flag, confidence, amplitude, gray and
// background planes and the SDK's default post-processing configuration.
// The frame is made once; each iteration restores the planes outside the
// timed region.
//
// BM_PP_Stage_<stage>/<isa>/threads:<n>: each stage of that frame alone, on
// the same scene and with the same handle, per instruction set (the stage's
// input copy, where it needs one, is counted in); BM_PP_NoisyStage_<stage>
// the same on the noisy boxes scene; BM_PP_KitStage_DepthBilateral the depth
// bilateral on the _SimulatedKit frame.
#include <benchmark/benchmark.h>

#include <cstring>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <cstdlib>
#include <unistd.h>
#include <random>
#include <string>
#include <vector>

#include "Confidence/pp_confidence.h"
#include "algo_common.h"
#include "algo_share.h"
#include "cali_algo.h"
#include "camera_config_files.h"
#include "evk_config.h"
#include "evk_sim.h"
#include "image_buffer.h"
#include "oryn4c.h"
#include "pp_algo.h"
#include "DeNoise/den_denoise.h"
#include "GrayMapping/pp_graymapping.h"
#include "PointCloud/pp_pointcloud.h"
#include "Repair/rdo.h"
#include "_Main/mainp_internal.h"
#include "kernel_bench.h"
#include "oryntpp.h"

namespace {

using namespace NAMESPACE_PP;
using NAMESPACE_CORR::FLAG_PIXEL;
using NAMESPACE_CORR::RECT16S;

constexpr int kW = 640, kH = 480;

// A room: a back wall with a box in front of it, noise and a few flying pixels.
void MakeScene(std::vector<uint16_t>* pDepth, std::vector<uint16_t>* pGray) {
    std::mt19937 rng(42);
    std::normal_distribution<float> noise(0.0f, 8.0f);
    pDepth->resize(static_cast<size_t>(kW) * kH);
    pGray->resize(pDepth->size());
    for (int y = 0; y < kH; ++y) {
        for (int x = 0; x < kW; ++x) {
            const bool bBox = x > 200 && x < 420 && y > 150 && y < 330;
            const float d = (bBox ? 1500.0f : 3000.0f + x) + noise(rng);
            (*pDepth)[static_cast<size_t>(y) * kW + x] = static_cast<uint16_t>(d);
            (*pGray)[static_cast<size_t>(y) * kW + x] = static_cast<uint16_t>((bBox ? 900 : 300) + noise(rng) * 3);
        }
    }
    for (int i = 0; i < 2000; ++i) (*pDepth)[rng() % pDepth->size()] = static_cast<uint16_t>(rng() % 6000);
}

// The streaming example's boxes (fronts projected with fx = fy = 528 about
// the centre) before the wall, noise of 1 % of the depth, box edges one
// pixel wide mixing the box and the wall at a random ratio, and outliers.
void MakeNoisyBoxes(std::vector<uint16_t>* pDepth, std::vector<uint16_t>* pGray) {
    struct Box {
        int x0, y0, x1, y1;
        float d;
    };
    const Box boxes[] = {{56, 214, 241, 479, 1200.0f}, {279, 118, 401, 423, 1560.0f}, {508, 315, 639, 479, 840.0f}};
    std::mt19937 rng(7);
    std::normal_distribution<float> unit(0.0f, 1.0f);
    std::uniform_real_distribution<float> ratio(0.0f, 1.0f);
    pDepth->resize(static_cast<size_t>(kW) * kH);
    pGray->resize(pDepth->size());
    for (int y = 0; y < kH; ++y) {
        for (int x = 0; x < kW; ++x) {
            float d = 2000.0f;
            for (const Box& b : boxes) {
                if (x < b.x0 || x > b.x1 || y < b.y0 || y > b.y1 || b.d > d) continue;
                const bool bEdge = x == b.x0 || x == b.x1 || y == b.y0 || y == b.y1;
                d = bEdge ? d + (b.d - d) * ratio(rng) : b.d;
            }
            const float fGray = 2.0e8f / (d * d);  // brighter when nearer
            const size_t i = static_cast<size_t>(y) * kW + static_cast<size_t>(x);
            (*pDepth)[i] = static_cast<uint16_t>(d * (1.0f + 0.01f * unit(rng)));
            (*pGray)[i] = static_cast<uint16_t>(fGray * (1.0f + 0.03f * unit(rng)));
        }
    }
    const size_t nOutliers = pDepth->size() / 200;
    for (size_t i = 0; i < nOutliers; ++i) (*pDepth)[rng() % pDepth->size()] = static_cast<uint16_t>(rng() % 6000);
}

using SceneFn = void (*)(std::vector<uint16_t>*, std::vector<uint16_t>*);

void RunPostProcess(benchmark::State& state, bool bPointCloudGray8, SceneFn pfnScene = MakeScene) {
    unsigned s = 0, a = 0;
    void* p = oryntppInit(&s, kW, kH, 0, 0);
    PP_DYNPARA st;
    std::memset(&st, 0, sizeof(st));
    st.sXR = kW - 1;
    st.sYB = kH - 1;
    st.eSDenoiseLvl_Depth = PP_DENOISE_LEVEL_3;
    st.eSDenoiseMethod_Depth = PP_SDENOISE_METHOD_BF;
    st.eTDenoiseMethod_Depth = PP_TDENOISE_METHOD_FIR;
    st.eSDenoiseLvl_Gray = PP_DENOISE_LEVEL_1;
    st.eSDenoiseMethod_Gray = PP_SDENOISE_METHOD_BF;
    st.eTDenoiseMethod_Gray = PP_TDENOISE_METHOD_FIR;
    st.eRDOLvl = PP_DENOISE_LEVEL_3;
    st.usValidDistMaxMM = 10000;
    oryntppSetDynamicConfig(p, &st, kW, kH, &s, &a, 0);
    std::vector<uint16_t> depth0, gray0;
    pfnScene(&depth0, &gray0);
    std::vector<uint16_t> depth(depth0), gray(gray0);
    std::vector<uint8_t> conf(depth.size()), flag(depth.size());
    PP_IMG stDepth{}, stGray{}, stConf{}, stFlag{};
    stDepth.pcBuffer = reinterpret_cast<char*>(depth.data());
    stDepth.usWidth = kW;
    stDepth.usHeight = kH;
    stDepth.eInDataType = stDepth.eOutDataType = NAMESPACE_CORR::OIMG_DTYPE_UINT16;
    stDepth.stInfo.stDepthInfo.fUnitOfDepthMM = 1.0f;
    stGray = stDepth;
    stGray.pcBuffer = reinterpret_cast<char*>(gray.data());
    stConf = stDepth;
    stConf.pcBuffer = reinterpret_cast<char*>(conf.data());
    stFlag = stConf;
    stFlag.pcBuffer = reinterpret_cast<char*>(flag.data());
    PP_DATAS stDatas{};
    stDatas.pstDepth = &stDepth;
    stDatas.pstGray = &stGray;
    stDatas.pstConfidence = &stConf;
    stDatas.pstFlag = &stFlag;
    std::vector<float> pc(depth.size() * 3);
    PP_IMG stPc = stDepth;
    if (bPointCloudGray8) {
        const float lens[5] = {528.0f, 528.0f, kW * 0.5f, kH * 0.5f, 1.0f};
        std::memcpy(stDepth.stInfo.stDepthInfo.fLensParas, lens, sizeof(lens));
        stDepth.stInfo.stDepthInfo.eOutDepthValueType = NAMESPACE_CORR::DEPTH_VALUE_XYZ;
        stPc = stDepth;
        stPc.pcBuffer = reinterpret_cast<char*>(pc.data());
        stPc.eInDataType = stPc.eOutDataType = NAMESPACE_CORR::OIMG_DTYPE_PC32F;
        stDatas.pstPointCloud = &stPc;
        stGray.eOutDataType = NAMESPACE_CORR::OIMG_DTYPE_UINT8;
    }
    for (auto _ : state) {
        std::memcpy(depth.data(), depth0.data(), depth.size() * sizeof(uint16_t));
        std::memcpy(gray.data(), gray0.data(), gray.size() * sizeof(uint16_t));
        std::memset(flag.data(), 0, flag.size());
        stDepth.stInfo.stDepthInfo.fUnitOfDepthMM = 1.0f;
        oryntppRunPostProcess(p, &stDatas, &s, &a, 0);
        benchmark::DoNotOptimize(depth.data());
    }
    if (s != 0) state.SkipWithError("run failed");
    oryntppRelease(&p, 0);
}
void BM_RunPostProcess_640x480(benchmark::State& state) { RunPostProcess(state, false); }
void BM_RunPostProcess_640x480_PointCloudGray8(benchmark::State& state) { RunPostProcess(state, true); }
void BM_RunPostProcess_640x480_NoisyBoxes(benchmark::State& state) { RunPostProcess(state, false, MakeNoisyBoxes); }
BENCHMARK(BM_RunPostProcess_640x480)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RunPostProcess_640x480_PointCloudGray8)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RunPostProcess_640x480_NoisyBoxes)->Unit(benchmark::kMillisecond);

// ------------------------------------------------------- simulated kit

// The post-processing input of one capture of the simulated kit, as the
// SDK's correction stage leaves it, with the SDK's configuration of this
// library. The SDK runs with its own correction step and, in place of its
// post-processing step, one that keeps the planes it is given.
struct KitFrame {
    std::vector<uint16_t> depth, gray, bg, amp;
    std::vector<uint8_t> conf, flag;
    NAMESPACE_PP::PP_DEPTH_INFO info{};
    PP_DYNPARA dyn{};
    std::string sError;
    // Hand-over from the SDK's post-processing thread.
    std::mutex m;
    std::condition_variable cv;
    int iTaken = 0;
    bool bKeep = true;

    KitFrame() {
        veltor_evk::SimConfig cfg;
        std::string err;
        if (!veltor_evk::loadSceneFile(VELTOR_SOURCE_DIR "/examples/scenes/boxes.ini", cfg, err)) {
            sError = "scene: " + err;
            return;
        }
        veltor_evk::SimCamera cam(cfg);
        if (cam.init(err) != 0) {
            sError = "simulated kit: " + err;
            return;
        }
        const bool bDual = true;  // the kit streams both frequencies
        std::vector<uint8_t> raw(size_t{veltor_evk::kVgaWidth} * size_t(veltor_evk::vgaRawHeight(bDual)) * 2);
        char dir[] = "/tmp/bench_pp_kit_XXXXXX";
        if (mkdtemp(dir) == nullptr || chdir(dir) != 0 || Veltor::writeDefaultConfigFiles("") != 0) {
            sError = "no working directory for the configuration files";
            return;
        }
        OrynSDKWrapper* h = nullptr;
        if (OrynSDKCreate(&h) != 1 || OrynSDKInit(h, kW, kH) != 1) {
            sError = "the SDK did not initialise";
            OrynSDKDestroy(&h);
            return;
        }
        using namespace OrynSdk;
        const Status st = algoCommon::GetInstance()->SetStageSteps(
            [] { return CaliAlgo::GetInstance()->ProcCaliAlgo(); }, [this] { return TakeCorrected(); });
        if (st != STATUS_OK || OrynSDKStart(h) != 1) {
            sError = "the SDK did not start";
            OrynSDKDestroy(&h);
            return;
        }
        std::vector<float> d(static_cast<size_t>(kW) * kH), a(d.size()), c(d.size());
        // The frame kept is the last of a few captures, as in a stream.
        constexpr int kCaptures = 5;
        for (int i = 0; i < kCaptures && sError.empty(); ++i) {
            cam.renderCapture(static_cast<uint64_t>(26 + i), raw.data());
            // The SDK reports no result (the step above keeps the planes instead).
            (void)OrynSDKGetPhaseImage(h, raw.data(), d.data(), a.data(), c.data());
            std::unique_lock<std::mutex> lock(m);
            if (!cv.wait_for(lock, std::chrono::seconds(30), [&] { return iTaken > i; }))
                sError = "the correction stage gave no frame";
        }
        {
            // Records the pipeline passes on while it stops are not ours.
            std::lock_guard<std::mutex> lock(m);
            bKeep = false;
        }
        OrynSDKDestroy(&h);
    }

    // The SDK's post-processing step here: keeps the corrected planes and
    // tells the caller there is no result.
    int TakeCorrected() {
        using namespace OrynSdk;
        ImageBufferManager* mgr = ImageBufferManager::GetInstance();
        std::shared_ptr<ImageBuffer> in = mgr->WaitAndPop_cali();
        if (!in || in->planes[PLANE_DEPTH].data == nullptr) return 0;  // the pipeline's wake-up
        {
            std::lock_guard<std::mutex> lock(m);
            if (!bKeep) return 0;
            Keep(*in);
        }
        ImageBuffer none{};
        none.bufId = in->bufId;
        none.seqId = in->seqId;
        none.depthId = CaliAlgo::kNoDataDepthId;
        (void)mgr->WaitAndPush_ppOut(none);
        std::lock_guard<std::mutex> lock(m);
        ++iTaken;
        cv.notify_all();
        return 0;
    }

    void Keep(const OrynSdk::ImageBuffer& in) {
        using namespace OrynSdk;
        const size_t n = static_cast<size_t>(kW) * kH;
        auto take16 = [&](PlaneIndex p, std::vector<uint16_t>* v) {
            v->assign(n, 0);
            if (in.planes[p].data != nullptr && in.planes[p].size >= n * 2)
                std::memcpy(v->data(), in.planes[p].data, n * 2);
        };
        auto take8 = [&](PlaneIndex p, std::vector<uint8_t>* v) {
            v->assign(n, 0);
            if (in.planes[p].data != nullptr && in.planes[p].size >= n) std::memcpy(v->data(), in.planes[p].data, n);
        };
        take16(PLANE_DEPTH, &depth);
        take16(PLANE_GRAY, &gray);
        take16(PLANE_BG, &bg);
        take16(PLANE_AMPLITUDE, &amp);
        take8(PLANE_CONFIDENCE, &conf);
        take8(PLANE_FLAG, &flag);
        DepthParam published{};
        (void)AlgoShare::GetInstance()->GetDepthParam(published);
        info.eInDepthValueType = static_cast<NAMESPACE_CORR::DEPTH_VALUE_TYPE>(published.outDepthValueType);
        info.eOutDepthValueType = NAMESPACE_CORR::DEPTH_VALUE_XYZ;
        info.fUnitOfDepthMM = published.unitOfDepth;
        std::memcpy(info.fModFreqMHZ, published.modFreqMHZ, sizeof(info.fModFreqMHZ));
        std::memcpy(info.fLensParas, published.lensParas, sizeof(info.fLensParas));
        dyn = PpAlgo::GetInstance()->LastDynamicParams();
    }

    static const KitFrame& Get() {
        static const KitFrame* f = new KitFrame();  // the SDK's pipeline runs once per process
        return *f;
    }
};

void BM_RunPostProcess_640x480_SimulatedKit(benchmark::State& state) {
    const KitFrame& k = KitFrame::Get();
    if (!k.sError.empty()) {
        state.SkipWithError(k.sError.c_str());
        return;
    }
    unsigned s = 0, a = 0;
    void* p = oryntppInit(&s, kW, kH, 0, 0);
    PP_DYNPARA dyn = k.dyn;
    oryntppSetDynamicConfig(p, &dyn, kW, kH, &s, &a, 0);
    std::vector<uint16_t> depth(k.depth), gray(k.gray), bg(k.bg), amp(k.amp);
    std::vector<uint8_t> conf(k.conf), flag(k.flag);
    PP_IMG img[6];
    std::memset(img, 0, sizeof(img));
    PP_DATAS st;
    std::memset(&st, 0, sizeof(st));
    auto bind = [&](int i, void* pBuf, NAMESPACE_CORR::OUT_IMAGE_DATA_TYPE t, PP_IMG** ppSlot) {
        img[i].pcBuffer = static_cast<char*>(pBuf);
        img[i].usWidth = kW;
        img[i].usHeight = kH;
        img[i].eInDataType = img[i].eOutDataType = t;
        *ppSlot = &img[i];
    };
    bind(0, depth.data(), NAMESPACE_CORR::OIMG_DTYPE_UINT16, &st.pstDepth);
    bind(1, gray.data(), NAMESPACE_CORR::OIMG_DTYPE_UINT16, &st.pstGray);
    bind(2, bg.data(), NAMESPACE_CORR::OIMG_DTYPE_UINT16, &st.pstBg[0]);
    bind(3, amp.data(), NAMESPACE_CORR::OIMG_DTYPE_UINT16, &st.pstAmp);
    bind(4, conf.data(), NAMESPACE_CORR::OIMG_DTYPE_UINT8, &st.pstConfidence);
    bind(5, flag.data(), NAMESPACE_CORR::OIMG_DTYPE_UINT8, &st.pstFlag);
    for (auto _ : state) {
        state.PauseTiming();
        std::memcpy(depth.data(), k.depth.data(), depth.size() * 2);
        std::memcpy(gray.data(), k.gray.data(), gray.size() * 2);
        std::memcpy(bg.data(), k.bg.data(), bg.size() * 2);
        std::memcpy(amp.data(), k.amp.data(), amp.size() * 2);
        std::memcpy(conf.data(), k.conf.data(), conf.size());
        std::memcpy(flag.data(), k.flag.data(), flag.size());
        img[0].stInfo.stDepthInfo = k.info;
        state.ResumeTiming();
        oryntppRunPostProcess(p, &st, &s, &a, 0);
        benchmark::DoNotOptimize(depth.data());
    }
    if (s != 0) state.SkipWithError("run failed");
    state.counters["depth_unit_mm"] = k.info.fUnitOfDepthMM;
    oryntppRelease(&p, 0);
}
BENCHMARK(BM_RunPostProcess_640x480_SimulatedKit)->Unit(benchmark::kMillisecond);

// The outlier removal alone on the kit's frame, in its depth unit (many
// flagged and repaired pixels), at the SDK's level, with the default team
// (/0) and on one thread (/1: its CPU time is the whole work, less moved by
// other load on the host). The depth and flag planes are restored before
// each run (two copies, counted in).
void BM_PP_KitStage_OutlierRemoval(benchmark::State& state) {
    const KitFrame& k = KitFrame::Get();
    const int iThreads = static_cast<int>(state.range(0));
    const OrynKernel::ScopedThreadCount forcedThreads(iThreads > 0 ? iThreads : OrynKernel::defaultThreadCount());
    if (!k.sError.empty()) {
        state.SkipWithError(k.sError.c_str());
        return;
    }
    unsigned s = 0, a = 0;
    void* p = oryntppInit(&s, kW, kH, 0, 0);
    PP_DYNPARA dyn = k.dyn;
    oryntppSetDynamicConfig(p, &dyn, kW, kH, &s, &a, 0);
    GLB_BUFFERS* pst = static_cast<GLB_BUFFERS*>(p);
    const PP_DENOISE_LEVEL eLvl = dyn.eRDOLvl > 0 ? dyn.eRDOLvl : PP_DENOISE_LEVEL_3;
    std::vector<uint16_t> depth(k.depth);
    std::vector<FLAG_PIXEL> flag(k.flag.size());
    RDO_INPARAS in;
    RDO_OUTPARAS out;
    MAINP_SetInOutParasRDO(&in, pst, 0);
    bool bOk = true;
    for (auto _ : state) {
        std::memcpy(depth.data(), k.depth.data(), depth.size() * 2);
        std::memcpy(flag.data(), k.flag.data(), flag.size());
        bOk &= RDO_RemoveDepthOutliers(depth.data(), flag.data(), &in, kW, kH, RECT16S{0, 0, kW - 1, kH - 1},
                                       k.info.fUnitOfDepthMM, eLvl, eLvl, 0, &out, 0);
        benchmark::DoNotOptimize(depth.data());
    }
    if (!bOk) state.SkipWithError("outlier removal refused the frame");
    oryntppRelease(&p, 0);
}
BENCHMARK(BM_PP_KitStage_OutlierRemoval)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond)->UseRealTime();

// ---------------------------------------------------------------- stages

// The benchmark frame's handle and images after each stage, so every stage
// runs on what the one before it left.
struct StageFrame {
    void* pHandle = nullptr;
    GLB_BUFFERS* pst = nullptr;
    std::vector<uint16_t> depth0, gray0;  // the scene
    std::vector<uint16_t> afterRdo, afterDenoise, afterRepair, work, gray;
    std::vector<FLAG_PIXEL> flagRdo, flagDenoise, flagRepair, flag;
    std::vector<uint8_t> conf;
    std::vector<float> pc;
    RECT16S rs{0, 0, kW - 1, kH - 1};
    float fUnitMM = 1.0f;  // depth unit

    // pFlag0: the flags the frame arrives with (none when null).
    explicit StageFrame(SceneFn pfnScene, const std::vector<uint8_t>* pFlag0 = nullptr, float fDepthUnitMM = 1.0f)
        : fUnitMM(fDepthUnitMM) {
        unsigned s = 0, a = 0;
        pHandle = oryntppInit(&s, kW, kH, 0, 0);
        PP_DYNPARA st;
        std::memset(&st, 0, sizeof(st));
        st.sXR = kW - 1;
        st.sYB = kH - 1;
        st.eSDenoiseLvl_Depth = PP_DENOISE_LEVEL_3;
        st.eSDenoiseMethod_Depth = PP_SDENOISE_METHOD_BF;
        st.eTDenoiseMethod_Depth = PP_TDENOISE_METHOD_FIR;
        st.eSDenoiseLvl_Gray = PP_DENOISE_LEVEL_1;
        st.eSDenoiseMethod_Gray = PP_SDENOISE_METHOD_BF;
        st.eTDenoiseMethod_Gray = PP_TDENOISE_METHOD_FIR;
        st.eRDOLvl = PP_DENOISE_LEVEL_3;
        st.usValidDistMaxMM = 10000;
        oryntppSetDynamicConfig(pHandle, &st, kW, kH, &s, &a, 0);
        pst = static_cast<GLB_BUFFERS*>(pHandle);
        pfnScene(&depth0, &gray0);
        const size_t n = depth0.size();
        work = depth0;
        flag.assign(n, FLAG_PIXEL{});
        if (pFlag0 != nullptr && pFlag0->size() == n) std::memcpy(flag.data(), pFlag0->data(), n);
        conf.assign(n, 0);
        pc.assign(n * 3, 0.0f);
        Rdo();
        afterRdo = work;
        flagRdo = flag;
        Denoise();
        afterDenoise = work;
        flagDenoise = flag;
        Repair();
        afterRepair = work;
        flagRepair = flag;
        gray = gray0;
    }
    ~StageFrame() { oryntppRelease(&pHandle, 0); }

    void Rdo() {
        RDO_INPARAS in;
        RDO_OUTPARAS out;
        MAINP_SetInOutParasRDO(&in, pst, 0);
        RDO_RemoveDepthOutliers(work.data(), flag.data(), &in, kW, kH, rs, fUnitMM, PP_DENOISE_LEVEL_3,
                                PP_DENOISE_LEVEL_3, 0, &out, 0);
    }
    void Denoise() {
        DEN_CTRLPARA c;
        DEN_SetDefalutCtrlParas(&c);
        DEN_DeNoise_Depth(pst, work.data(), nullptr, flag.data(), kW, kH, rs, PP_DENOISE_LEVEL_0, PP_DENOISE_LEVEL_3,
                          PP_TDENOISE_METHOD_FIR, PP_SDENOISE_METHOD_BF, PP_DENOISE_LEVEL_0, PP_DENOISE_LEVEL_3,
                          PP_TDENOISE_METHOD_FIR, PP_SDENOISE_METHOD_BF, 1.0f, c);
    }
    void Repair() {
        GLB_DYN_BUFFERS* d = pst->pstGlbDynBuffers;
        NAMESPACE_COMMON::IF_ImageMaxFilter16US_RepairFlyPoint(
            work.data(), d->pusExpandImgTemp, flag.data(), d->pucExpandFlagTemp, d->piCoorShiftTemp, kW, kH, rs, 2, 2);
    }
    void Confidence() {
        CC_INPARAS in;
        CC_OUTPARAS out;
        unsigned a = 0;
        if (MAINP_SetInOutParasCC(&in, &out, pst, work.data(), nullptr, flag.data(), kW, kH, 0, 0, 3, 0, 0, 1.0f, 0,
                                  conf.data(), &a, 0) == 1)
            CC_CalculateConfidence(&in, &out, 0);
    }
    // A stage's input: the depth (and flags) the stages before it left.
    void Restore(const std::vector<uint16_t>& vDepth, const std::vector<FLAG_PIXEL>& vFlag) {
        work = vDepth;
        flag = vFlag;
    }
    static StageFrame& Get(bool bNoisy) {
        static StageFrame f(MakeScene);
        static StageFrame fNoisy(MakeNoisyBoxes);
        return bNoisy ? fNoisy : f;
    }
};

constexpr size_t kPixels = static_cast<size_t>(kW) * kH;

bool RegisterStages(const std::string& sPrefix, bool bNoisy) {
    const bool ok[] = {
        KernelBench::registerKernel(sPrefix + "OutlierRemoval", kPixels,
                                    [bNoisy] {
                                        StageFrame& f = StageFrame::Get(bNoisy);
                                        std::memcpy(f.work.data(), f.depth0.data(), kPixels * 2);
                                        f.Rdo();
                                    }),
        KernelBench::registerKernel(sPrefix + "DepthBilateral", kPixels,
                                    [bNoisy] {
                                        StageFrame& f = StageFrame::Get(bNoisy);
                                        f.Restore(f.afterRdo, f.flagRdo);
                                        f.Denoise();
                                    }),
        KernelBench::registerKernel(sPrefix + "FlyPointRepair", kPixels,
                                    [bNoisy] {
                                        StageFrame& f = StageFrame::Get(bNoisy);
                                        f.Restore(f.afterDenoise, f.flagDenoise);
                                        f.Repair();
                                    }),
        KernelBench::registerKernel(sPrefix + "Confidence", kPixels,
                                    [bNoisy] {
                                        StageFrame& f = StageFrame::Get(bNoisy);
                                        f.Restore(f.afterRepair, f.flagRepair);
                                        f.Confidence();
                                    }),
        KernelBench::registerKernel(sPrefix + "DistanceLimit", kPixels,
                                    [bNoisy] {
                                        StageFrame& f = StageFrame::Get(bNoisy);
                                        MAINP_ValidDepthLimit(f.afterRepair.data(), f.conf.data(),
                                                              f.pst->pstGlbFixVars->stDynParas, 1.0f,
                                                              static_cast<int>(kPixels));
                                    }),
        KernelBench::registerKernel(sPrefix + "GrayRangeFilter", kPixels,
                                    [bNoisy] {
                                        StageFrame& f = StageFrame::Get(bNoisy);
                                        std::memcpy(f.gray.data(), f.gray0.data(), kPixels * 2);
                                        DEN_CTRLPARA c;
                                        DEN_SetDefalutCtrlParas(&c);
                                        DEN_DeNoise_Gray(f.pst, f.gray.data(), f.afterRepair.data(), kW, kH,
                                                         PP_DENOISE_LEVEL_0, PP_DENOISE_LEVEL_1, PP_TDENOISE_METHOD_FIR,
                                                         PP_SDENOISE_METHOD_BF, PP_DENOISE_LEVEL_0, PP_DENOISE_LEVEL_1,
                                                         PP_TDENOISE_METHOD_FIR, PP_SDENOISE_METHOD_BF, c);
                                    }),
    };
    return ok[0];
}
const bool kStages = RegisterStages("BM_PP_Stage_", false);
const bool kNoisyStages = RegisterStages("BM_PP_NoisyStage_", true);

// The depth bilateral on the simulated kit's frame (its depth unit makes
// neighbour differences of a few hundred, its flags drop cells), after the
// outlier removal in that unit.
void KitScene(std::vector<uint16_t>* pDepth, std::vector<uint16_t>* pGray) {
    const KitFrame& k = KitFrame::Get();
    if (!k.sError.empty()) {
        std::fprintf(stderr, "%s\n", k.sError.c_str());
        std::abort();
    }
    *pDepth = k.depth;
    *pGray = k.gray;
}
const bool kKitBilateral = KernelBench::registerKernel("BM_PP_KitStage_DepthBilateral", kPixels, [] {
    static StageFrame f(KitScene, &KitFrame::Get().flag, KitFrame::Get().info.fUnitOfDepthMM);
    std::memcpy(f.work.data(), f.afterRdo.data(), kPixels * 2);
    std::memcpy(f.flag.data(), f.flagRdo.data(), kPixels);
    f.Denoise();
});

}  // namespace

BENCHMARK_MAIN();
