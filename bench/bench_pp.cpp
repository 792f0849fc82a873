// oryntppRunPostProcess on a 640 x 480 frame at the default levels with
// temporal denoising off: spatial depth denoising level 3 (bilateral),
// flying-pixel removal level 3, fly-point repair, gray range filter level 1.
// Each iteration restores the input images first (two 600 KB copies).
// The _PointCloudGray8 variant adds a PC32F point cloud, axial depth output
// and the 8-bit gray mapping.
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <vector>

#include "oryntpp.h"

namespace {

using namespace NAMESPACE_PP;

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

void RunPostProcess(benchmark::State& state, bool bPointCloudGray8) {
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
    MakeScene(&depth0, &gray0);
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
BENCHMARK(BM_RunPostProcess_640x480)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RunPostProcess_640x480_PointCloudGray8)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
