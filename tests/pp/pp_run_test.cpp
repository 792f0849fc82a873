// Post-processing frames: stage order, bits of the stages this build does
// not have, image checks, conversions and the faults mended on the way.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "_Main/mainp_internal.h"
#include "kernel/dispatch.h"
#include "pp_test_util.h"

namespace {

using namespace pptest;
using NAMESPACE_CORR::DEPTH_VALUE_XYR;
using NAMESPACE_CORR::DEPTH_VALUE_XYZ;
using NAMESPACE_CORR::OIMG_DTYPE_DEPTH16;
using NAMESPACE_CORR::OIMG_DTYPE_UINT8;

constexpr unsigned kConf = PP_ARITH_ABNORMAL_CALC_CONFIDENCE;

// A frame passes through with no bit; a flat scene is fully confident
// where the depth lies in the valid range.
TEST(PpRun, AllOffPassesDepthAndComputesConfidence) {
    Handle h(8, 6);
    Configure(h.p, AllOff(8, 6), 8, 6);
    Frame f(8, 6, 1000);
    f.depth[3] = 20000;  // 20 m: beyond the valid range
    unsigned s = 99, a = 99;
    f.Run(h.p, &s, &a);
    EXPECT_EQ(s, 0u);
    EXPECT_EQ(a, 0u);
    EXPECT_EQ(f.depth[0], 1000);
    EXPECT_EQ(f.conf[0], 255);
    EXPECT_EQ(f.conf[3], 0);
    EXPECT_FLOAT_EQ(f.stConf.stInfo.stConfidInfo.fConfidenceInt2Float, 0.003921569f);
}

// A handle that never got SetDynamicConfig runs with the documented
// defaults (valid range 0 ... 10000 mm), exactly like one configured with them.
TEST(PpRun, InitInstallsTheDefaults) {
    Handle fresh(32, 24), configured(32, 24);
    unsigned s = 0, a = 0;
    oryntppSetDynamicConfig(configured.p, nullptr, 32, 24, &s, &a, 0);
    for (int frame = 0; frame < 3; ++frame) {
        Frame f1(32, 24), f2(32, 24);
        Fill(f1.depth, NoisyPlane(32, 24, 1000, 30, 5u + frame));
        Fill(f2.depth, f1.depth);
        Fill(f1.gray, NoisyPlane(32, 24, 800, 40, 9u + frame));
        Fill(f2.gray, f1.gray);
        f1.Run(fresh.p, &s, &a);
        EXPECT_EQ(a, 0u);
        f2.Run(configured.p, &s, &a);
        EXPECT_EQ(f1.depth, f2.depth);
        EXPECT_EQ(f1.gray, f2.gray);
        EXPECT_EQ(f1.conf, f2.conf);
        EXPECT_EQ(std::count(f1.conf.begin(), f1.conf.end(), 255), 32 * 24);
    }
}

// A frame larger than Init's size skips the depth pipeline with the size bit;
// the gray stages still run.
TEST(PpRun, FrameLargerThanInitSkipsDepthWithSizeBit) {
    Handle h(8, 8);
    PP_DYNPARA st = AllOff(8, 8);
    st.eSDenoiseLvl_Gray = PP_DENOISE_LEVEL_3;
    st.eSDenoiseMethod_Gray = PP_SDENOISE_METHOD_MF;
    Configure(h.p, st, 8, 8);
    Frame f(16, 8, 1000);
    f.stGray.usWidth = 8;
    f.gray[9] = 60000;  // a spike the gray median removes
    unsigned s = 99, a = 99;
    f.Run(h.p, &s, &a);
    EXPECT_EQ(s, 0u);
    EXPECT_EQ(a, static_cast<unsigned>(PP_ARITH_ABNORMAL_INOUTDATAS_WIDTH_HEIGHT));
    EXPECT_EQ(f.conf, std::vector<uint8_t>(f.conf.size(), 7));  // depth pipeline skipped
    EXPECT_EQ(f.gray[9], 500);
    // Taller gray than Init: skipped too.
    Frame g(8, 8);
    g.stGray.usHeight = 9;
    g.stGray.pcBuffer = reinterpret_cast<char*>(f.gray.data());
    g.Run(h.p, &s, &a);
    EXPECT_EQ(a, static_cast<unsigned>(PP_ARITH_ABNORMAL_INOUTDATAS_WIDTH_HEIGHT));
}

TEST(PpRun, InvalidDepthSkipsDepthOnlyAndOtherImagesMustCoverIt) {
    Handle h(8, 8);
    PP_DYNPARA st = AllOff(8, 8);
    st.eSDenoiseLvl_Gray = PP_DENOISE_LEVEL_1;
    st.eSDenoiseMethod_Gray = PP_SDENOISE_METHOD_MF;
    Configure(h.p, st, 8, 8);
    Frame f(8, 8);
    f.stDepth.usWidth = 0;
    f.gray[20] = 9000;
    unsigned s = 99, a = 99;
    f.Run(h.p, &s, &a);
    EXPECT_EQ(a, static_cast<unsigned>(PP_ARITH_ABNORMAL_INVALID_INOUTDATAS_DEPTH));
    EXPECT_EQ(f.gray[20], 500);
    // An amplitude with fewer pixels is not used; the rest goes on.
    Frame g(8, 8);
    std::vector<uint16_t> amp(10, 1);
    PP_IMG stAmp = g.stDepth;
    stAmp.pcBuffer = reinterpret_cast<char*>(amp.data());
    stAmp.usWidth = 5;
    stAmp.usHeight = 2;
    g.stDatas.pstAmp = &stAmp;
    g.Run(h.p, &s, &a);
    EXPECT_EQ(a, static_cast<unsigned>(PP_ARITH_ABNORMAL_INOUTDATAS_WIDTH_HEIGHT));
    EXPECT_EQ(g.conf[0], 255);
}

TEST(PpRun, ValidDistanceLimitIsInclusive) {
    Handle h(4, 1);
    Configure(h.p, AllOff(4, 1), 4, 1);
    Frame f(4, 1, 0, 0.25f);
    Fill(f.depth, std::vector<uint16_t>{39999, 40000, 40001, 0});
    unsigned s, a;
    f.Run(h.p, &s, &a);
    EXPECT_EQ(f.conf, (std::vector<uint8_t>{255, 255, 0, 255}));
}

TEST(PpRun, Depth16OutputAndInput) {
    Handle h(3, 1);
    Configure(h.p, AllOff(3, 1), 3, 1);
    Frame f(3, 1, 0, 1.0f);
    Fill(f.depth, std::vector<uint16_t>{9000, 100, 8191});
    f.stDepth.eOutDataType = OIMG_DTYPE_DEPTH16;
    unsigned s, a;
    f.Run(h.p, &s, &a);
    // Every pixel is fully confident here: confidence bits 0.
    EXPECT_EQ(f.depth, (std::vector<uint16_t>{8191, 100, 8191}));
    EXPECT_FLOAT_EQ(f.stDepth.stInfo.stDepthInfo.fUnitOfDepthMM, 1.0f);
    // DEPTH16 input: the confidence bits are dropped and the unit 0 reads as 1.
    Frame g(3, 1, 0, 0.0f);
    Fill(g.depth, std::vector<uint16_t>{static_cast<uint16_t>(0xE000 | 700), 20, 30});
    g.stDepth.eInDataType = OIMG_DTYPE_DEPTH16;
    g.Run(h.p, &s, &a);
    EXPECT_EQ(a, 0u);
    EXPECT_EQ(g.depth[0], 700);
    EXPECT_FLOAT_EQ(g.stDepth.stInfo.stDepthInfo.fUnitOfDepthMM, 1.0f);
}

TEST(PpRun, StagesOfLaterBuildsReportTheirBits) {
    Handle h(4, 4);
    Configure(h.p, AllOff(4, 4), 4, 4);
    // Axial depth requested, radial input, no point cloud: stays radial.
    Frame f(4, 4);
    f.stDepth.stInfo.stDepthInfo.eOutDepthValueType = DEPTH_VALUE_XYZ;
    unsigned s, a;
    f.Run(h.p, &s, &a);
    EXPECT_EQ(s, 0u);
    EXPECT_EQ(f.stDepth.stInfo.stDepthInfo.eOutDepthValueType, DEPTH_VALUE_XYR);
    // A point-cloud image: the point cloud fails, and then no gray mapping.
    std::vector<float> pc(16 * 3);
    PP_IMG stPc = f.stDepth;
    stPc.pcBuffer = reinterpret_cast<char*>(pc.data());
    f.stDatas.pstPointCloud = &stPc;
    f.stGray.eOutDataType = OIMG_DTYPE_UINT8;
    f.Run(h.p, &s, &a);
    EXPECT_EQ(s, static_cast<unsigned>(PP_ARITH_FAIL_CALC_POINTCLOUD));
    // Without it the 8-bit gray mapping runs: gray 500 maps to 205 over the
    // start of the buffer.
    f.stDatas.pstPointCloud = nullptr;
    f.Run(h.p, &s, &a);
    EXPECT_EQ(s, 0u);
    const auto* pucGray = reinterpret_cast<const uint8_t*>(f.gray.data());
    EXPECT_EQ(std::vector<uint8_t>(pucGray, pucGray + 16), std::vector<uint8_t>(16, 205));
    Fill(f.gray, std::vector<uint16_t>(16, 500));
    // A 16-bit gray request needs no mapping.
    f.stGray.eOutDataType = NAMESPACE_CORR::OIMG_DTYPE_UINT16;
    f.Run(h.p, &s, &a);
    EXPECT_EQ(s, 0u);
    // The parameter line is cleared.
    std::vector<char> line(116, 'x');
    f.stDatas.pcParasLn = line.data();
    f.stDatas.usParasLnBytes = 116;
    f.Run(h.p, &s, &a);
    EXPECT_EQ(line, std::vector<char>(116, 0));
}

// A depth unit of 0 would divide by zero in outlier removal, the temporal
// median threshold and the distance limit: those stages are skipped with the
// depth bit; the frame goes on.
TEST(PpRun, ZeroDepthUnitSkipsUnitStagesWithBit) {
    Handle h(16, 16);
    PP_DYNPARA st = AllOff(16, 16);
    st.eRDOLvl = PP_DENOISE_LEVEL_3;
    st.eTDenoiseLvl_Depth = PP_DENOISE_LEVEL_1;
    st.eTDenoiseMethod_Depth = PP_TDENOISE_METHOD_MF;
    st.ucEnableDeFlyPixelStyle = 1;
    Configure(h.p, st, 16, 16);
    for (float fUnit : {0.0f, -1.0f, NAN}) {
        Frame f(16, 16, 1000, fUnit);
        f.depth[8 * 16 + 8] = 5000;
        const std::vector<uint16_t> in = f.depth;
        unsigned s = 99, a = 99;
        f.Run(h.p, &s, &a);
        f.Run(h.p, &s, &a);
        EXPECT_EQ(s, 0u);
        // The confidence needs a unit of non-zero size (a negative one is only
        // carried, not used).
        const unsigned uiConf = std::fabs(fUnit) >= 1e-6f ? 0u : kConf;
        EXPECT_EQ(a, uiConf | PP_ARITH_ABNORMAL_INVALID_INOUTDATAS_DEPTH);
        EXPECT_EQ(f.depth, in);
    }
}

// Without a flag image the library's own flags start clear on every frame:
// the outcome of a frame does not depend on what earlier frames flagged.
TEST(PpRun, OwnFlagBufferClearedEachFrame) {
    const int W = 24, H = 16;
    PP_DYNPARA stRdo = AllOff(W, H);
    stRdo.eRDOLvl = PP_DENOISE_LEVEL_5;
    stRdo.ucEnableDeFlyPixelStyle = 1;
    PP_DYNPARA stBf = AllOff(W, H);
    stBf.eSDenoiseLvl_Depth = PP_DENOISE_LEVEL_3;
    Handle used(W, H), fresh(W, H);
    Configure(used.p, stRdo, W, H);
    Configure(fresh.p, stBf, W, H);
    unsigned s, a;
    {
        Frame f(W, H);
        Fill(f.depth, NoisyPlane(W, H, 1000, 900, 3));  // many flying pixels
        f.stDatas.pstFlag = nullptr;
        f.Run(used.p, &s, &a);
    }
    Configure(used.p, stBf, W, H);
    Frame f1(W, H), f2(W, H);
    Fill(f1.depth, NoisyPlane(W, H, 1000, 20, 4));
    Fill(f2.depth, f1.depth);
    f1.stDatas.pstFlag = f2.stDatas.pstFlag = nullptr;
    f1.Run(used.p, &s, &a);
    f2.Run(fresh.p, &s, &a);
    EXPECT_EQ(f1.depth, f2.depth);
}

// Switching the spatial method BF -> NLM -> BF frees and reallocates by what
// each module holds, so the bilateral filter has its buffers again.
TEST(PpRun, SwitchingBilateralNonLocalBilateralKeepsBuffers) {
    const int W = 20, H = 12;
    PP_DYNPARA stBf = AllOff(W, H);
    stBf.eSDenoiseLvl_Depth = PP_DENOISE_LEVEL_2;
    PP_DYNPARA stNlm = stBf;
    stNlm.eSDenoiseMethod_Depth = PP_SDENOISE_METHOD_NLM;
    Handle h(W, H), ref(W, H);
    Configure(ref.p, stBf, W, H);
    unsigned s, a;
    Configure(h.p, stBf, W, H);
    Configure(h.p, stNlm, W, H);  // no frame in between
    {
        Frame f(W, H);
        Fill(f.depth, NoisyPlane(W, H, 2000, 50, 1));
        f.Run(h.p, &s, &a);
    }
    Configure(h.p, stBf, W, H);
    Frame f1(W, H), f2(W, H);
    Fill(f1.depth, NoisyPlane(W, H, 2000, 50, 2));
    Fill(f2.depth, f1.depth);
    const std::vector<uint16_t> in = f1.depth;
    f1.Run(h.p, &s, &a);
    f2.Run(ref.p, &s, &a);
    EXPECT_NE(f1.depth, in);  // the bilateral filter ran
    EXPECT_EQ(f1.depth, f2.depth);
}

// Gray bilateral denoising without a depth guide, and gray non-local means,
// have no flag image: leftover flags of the depth stages do not matter.
TEST(PpRun, GrayWithoutFlagsIgnoresLeftoverFlags) {
    const int W = 24, H = 16;
    for (PP_SDENOISE_METHOD eMethod : {PP_SDENOISE_METHOD_BF, PP_SDENOISE_METHOD_NLM}) {
        PP_DYNPARA st = AllOff(W, H);
        st.eRDOLvl = PP_DENOISE_LEVEL_5;
        st.ucEnableDeFlyPixelStyle = 1;
        st.eSDenoiseLvl_Gray = PP_DENOISE_LEVEL_2;
        st.eSDenoiseMethod_Gray = eMethod;
        Handle used(W, H), fresh(W, H);
        Configure(used.p, st, W, H);
        Configure(fresh.p, st, W, H);
        unsigned s, a;
        {
            Frame f(W, H);
            Fill(f.depth, NoisyPlane(W, H, 1000, 900, 3));
            f.Run(used.p, &s, &a);
        }
        Frame f1(W, H), f2(W, H);
        f1.stDatas.pstDepth = f2.stDatas.pstDepth = nullptr;
        Fill(f1.gray, NoisyPlane(W, H, 700, 60, 8));
        Fill(f2.gray, f1.gray);
        const std::vector<uint16_t> in = f1.gray;
        f1.Run(used.p, &s, &a);
        f2.Run(fresh.p, &s, &a);
        EXPECT_NE(f1.gray, in);
        EXPECT_EQ(f1.gray, f2.gray);
    }
}

}  // namespace

namespace {

// Edge cases of one frame through the depth, gray and mapping stages.
struct EdgeCase {
    const char* name;
    void (*setup)(pptest::Frame& f, PP_DYNPARA& st, std::vector<float>& pc, PP_IMG& stPc, std::vector<uint16_t>& aux,
                  PP_IMG& stAux);
    void (*check)(const pptest::Frame& f, unsigned s, unsigned a, const std::vector<float>& pc);
};

void Lens(pptest::Frame& f) {
    const float lens[5] = {100.0f, 100.0f, 1.5f, 1.5f, 1.0f};
    std::copy(lens, lens + 5, f.stDepth.stInfo.stDepthInfo.fLensParas);
}

void WithPointCloud(pptest::Frame& f, std::vector<float>& pc, PP_IMG& stPc, NAMESPACE_CORR::OUT_IMAGE_DATA_TYPE e) {
    pc.assign(16 * 4, -1.0f);
    stPc = f.stDepth;
    stPc.pcBuffer = reinterpret_cast<char*>(pc.data());
    stPc.eOutDataType = e;
    f.stDatas.pstPointCloud = &stPc;
}

const EdgeCase kEdgeCases[] = {
    {"zero-width depth record",
     [](pptest::Frame& f, PP_DYNPARA&, std::vector<float>&, PP_IMG&, std::vector<uint16_t>&, PP_IMG&) {
         f.stDepth.usWidth = 0;
         f.stGray.eOutDataType = OIMG_DTYPE_UINT8;
     },
     [](const pptest::Frame& f, unsigned s, unsigned a, const std::vector<float>&) {
         EXPECT_EQ(a, static_cast<unsigned>(PP_ARITH_ABNORMAL_INVALID_INOUTDATAS_DEPTH));
         EXPECT_EQ(s, 0u);
         EXPECT_EQ(f.depth, std::vector<uint16_t>(16, 1000));
         EXPECT_EQ(reinterpret_cast<const uint8_t*>(f.gray.data())[0], 205);  // the gray stages ran
     }},
    {"no confidence record",
     [](pptest::Frame& f, PP_DYNPARA& st, std::vector<float>& pc, PP_IMG& stPc, std::vector<uint16_t>&, PP_IMG&) {
         f.stDatas.pstConfidence = nullptr;
         st.ucThRepairLowConfidence = 51;
         f.depth[5] = 20000;  // beyond the valid range: confidence 0 in the library's image
         Lens(f);
         WithPointCloud(f, pc, stPc, NAMESPACE_CORR::OIMG_DTYPE_DEPTH_POINT_CLOUD);
     },
     [](const pptest::Frame& f, unsigned s, unsigned a, const std::vector<float>& pc) {
         EXPECT_EQ(s, 0u);
         EXPECT_EQ(a, 0u);
         EXPECT_EQ(f.conf, std::vector<uint8_t>(16, 7));  // not returned
         EXPECT_EQ(f.depth[5], 0);
         for (int k = 0; k < 4; ++k) EXPECT_EQ(pc[5 * 4 + k], 0.0f);
         EXPECT_GT(pc[0 * 4 + 2], 0.0f);
         EXPECT_FLOAT_EQ(pc[0 * 4 + 3], 1.0f);
     }},
    {"valid-distance boundary at unit 0.25 mm",
     [](pptest::Frame& f, PP_DYNPARA&, std::vector<float>&, PP_IMG&, std::vector<uint16_t>&, PP_IMG&) {
         f.stDepth.stInfo.stDepthInfo.fUnitOfDepthMM = 0.25f;
         std::fill(f.depth.begin(), f.depth.end(), 40000);
         f.depth[1] = 40001;
     },
     [](const pptest::Frame& f, unsigned, unsigned, const std::vector<float>&) {
         EXPECT_EQ(f.conf[0], 255);
         EXPECT_EQ(f.conf[1], 0);
     }},
    {"axial requested without point cloud",
     [](pptest::Frame& f, PP_DYNPARA&, std::vector<float>&, PP_IMG&, std::vector<uint16_t>&, PP_IMG&) {
         f.stDepth.stInfo.stDepthInfo.eOutDepthValueType = DEPTH_VALUE_XYZ;
     },
     [](const pptest::Frame& f, unsigned s, unsigned, const std::vector<float>&) {
         EXPECT_EQ(s, 0u);
         EXPECT_EQ(f.stDepth.stInfo.stDepthInfo.eOutDepthValueType, DEPTH_VALUE_XYR);
         EXPECT_EQ(f.depth, std::vector<uint16_t>(16, 1000));
     }},
    {"DEPTH16 requested",
     [](pptest::Frame& f, PP_DYNPARA&, std::vector<float>&, PP_IMG&, std::vector<uint16_t>&, PP_IMG&) {
         f.stDepth.eOutDataType = OIMG_DTYPE_DEPTH16;
         f.depth[2] = 9000;
     },
     [](const pptest::Frame& f, unsigned, unsigned, const std::vector<float>&) {
         EXPECT_FLOAT_EQ(f.stDepth.stInfo.stDepthInfo.fUnitOfDepthMM, 1.0f);
         EXPECT_EQ(f.depth[2] & 0x1FFF, 8191);
     }},
    {"gray UINT16: no mapping",
     [](pptest::Frame&, PP_DYNPARA&, std::vector<float>&, PP_IMG&, std::vector<uint16_t>&, PP_IMG&) {},
     [](const pptest::Frame& f, unsigned s, unsigned, const std::vector<float>&) {
         EXPECT_EQ(s, 0u);
         EXPECT_EQ(f.gray, std::vector<uint16_t>(16, 500));
     }},
    {"gray UINT8 after a point-cloud failure: no mapping",
     [](pptest::Frame& f, PP_DYNPARA&, std::vector<float>& pc, PP_IMG& stPc, std::vector<uint16_t>&, PP_IMG&) {
         WithPointCloud(f, pc, stPc, NAMESPACE_CORR::OIMG_DTYPE_PC32F);  // no lens parameters: fails
         f.stGray.eOutDataType = OIMG_DTYPE_UINT8;
     },
     [](const pptest::Frame& f, unsigned s, unsigned, const std::vector<float>&) {
         EXPECT_EQ(s, static_cast<unsigned>(PP_ARITH_FAIL_CALC_POINTCLOUD));
         EXPECT_EQ(f.gray, std::vector<uint16_t>(16, 500));
     }},
    {"smaller amplitude image",
     [](pptest::Frame& f, PP_DYNPARA&, std::vector<float>&, PP_IMG&, std::vector<uint16_t>& aux, PP_IMG& stAux) {
         aux.assign(15, 0);  // all dark: would zero every confidence if used
         stAux = f.stDepth;
         stAux.pcBuffer = reinterpret_cast<char*>(aux.data());
         stAux.usWidth = 5;
         stAux.usHeight = 3;
         f.stDatas.pstAmp = &stAux;
     },
     [](const pptest::Frame& f, unsigned s, unsigned a, const std::vector<float>&) {
         EXPECT_EQ(s, 0u);
         EXPECT_EQ(a, static_cast<unsigned>(PP_ARITH_ABNORMAL_INOUTDATAS_WIDTH_HEIGHT));
         EXPECT_EQ(f.conf, std::vector<uint8_t>(16, 255));
     }},
};

TEST(PpRun, PipelineEdgeCases) {
    for (const EdgeCase& c : kEdgeCases) {
        SCOPED_TRACE(c.name);
        Handle h(4, 4);
        PP_DYNPARA st = AllOff(4, 4);
        Frame f(4, 4);
        std::vector<float> pc;
        std::vector<uint16_t> aux;
        PP_IMG stPc{}, stAux{};
        c.setup(f, st, pc, stPc, aux, stAux);
        Configure(h.p, st, 4, 4);
        unsigned s = 99, a = 99;
        f.Run(h.p, &s, &a);
        c.check(f, s, a, pc);
    }
    // A point whose z is 70000 mm at unit 1.0 saturates the axial depth.
    uint16_t d[2] = {7, 7};
    const float pts[6] = {0.0f, 0.0f, 70000.0f, 0.0f, 0.0f, 65535.5f};
    EXPECT_EQ(NAMESPACE_PP::MAINP_Depth_XYR_To_XYZ(d, reinterpret_cast<char*>(const_cast<float*>(pts)),
                                                   NAMESPACE_CORR::PC_TYPE_PC32F, 2, 1.0f),
              1);
    EXPECT_EQ(d[0], 65535);
    EXPECT_EQ(d[1], 65535);
}

}  // namespace

// ---------------------------------------------------------------------------
// Per-pixel steps of the depth pipeline: the vector fast paths equal their
// scalar references on every instruction set, with one and two threads, on
// lengths around every vector width and on edge values.

namespace {

struct IsaAndThreads {
    explicit IsaAndThreads(OrynKernel::Isa eIsa, int iThreads) : isa(eIsa) {
        NAMESPACE_COMMON::IF_SetRowBandThreads(iThreads);
    }
    ~IsaAndThreads() { NAMESPACE_COMMON::IF_SetRowBandThreads(0); }
    OrynKernel::ScopedIsa isa;
};

template <typename Fn>
void ForEachIsaAndThreads(Fn fn) {
    for (OrynKernel::Isa eIsa : OrynKernel::availableIsas()) {
        for (int t : {1, 2}) {
            const IsaAndThreads use(eIsa, t);
            fn(std::string(OrynKernel::isaName(eIsa)) + " threads " + std::to_string(t));
        }
    }
}

const int kStepLengths[] = {1, 7, 8, 15, 16, 17, 31, 32, 33, 4095, 4096, 4097, 640 * 480};

TEST(PpRunSteps, DistanceLimitEqualsReference) {
    std::mt19937 rng(21);
    for (int iLen : kStepLengths) {
        std::vector<uint16_t> depth(iLen);
        std::vector<uint8_t> conf(iLen);
        for (int i = 0; i < iLen; ++i) {
            // around both limits of 100 ... 10000 mm at unit 0.25 (400 ... 40000)
            const uint16_t edges[] = {0, 399, 400, 401, 39999, 40000, 40001, 65535};
            depth[i] = rng() % 2 ? edges[rng() % 8] : static_cast<uint16_t>(rng());
            conf[i] = static_cast<uint8_t>(rng());
        }
        PP_DYNPARA p = AllOff(8, 8);
        p.usValidDistMinMM = 100;
        p.usValidDistMaxMM = 10000;
        for (float fUnit : {0.25f, 1.0f, 3.7f}) {
            std::vector<uint8_t> ref = conf;
            NAMESPACE_PP::MAINP_ValidDepthLimit_Ref(depth.data(), ref.data(), p, fUnit, iLen);
            ForEachIsaAndThreads([&](const std::string& what) {
                std::vector<uint8_t> fast = conf;
                NAMESPACE_PP::MAINP_ValidDepthLimit(depth.data(), fast.data(), p, fUnit, iLen);
                ASSERT_EQ(fast, ref) << iLen << " unit " << fUnit << " " << what;
            });
        }
    }
}

TEST(PpRunSteps, AxialConversionEqualsReference) {
    std::mt19937 rng(22);
    const float edges[] = {0.0f, -1.0f, 65535.0f, 65535.5f, 65536.0f, 70000.0f, 1e30f, NAN, INFINITY, -INFINITY};
    for (int iLen : kStepLengths) {
        for (NAMESPACE_CORR::POINTCLOUD_DATA_TYPE e :
             {NAMESPACE_CORR::PC_TYPE_PC32F, NAMESPACE_CORR::PC_TYPE_DEPTH_POINT_CLOUD}) {
            const int iStride = e == NAMESPACE_CORR::PC_TYPE_PC32F ? 3 : 4;
            std::vector<float> pc(static_cast<size_t>(iLen) * iStride);
            for (float& v : pc) v = rng() % 3 == 0 ? edges[rng() % 10] : static_cast<float>(rng() % 80000) * 0.37f;
            for (float fUnit : {0.25f, 1.0f}) {
                std::vector<uint16_t> ref(iLen, 7);
                ASSERT_EQ(NAMESPACE_PP::MAINP_Depth_XYR_To_XYZ_Ref(ref.data(), reinterpret_cast<char*>(pc.data()), e,
                                                                   iLen, fUnit),
                          1);
                ForEachIsaAndThreads([&](const std::string& what) {
                    std::vector<uint16_t> fast(iLen, 7);
                    ASSERT_EQ(NAMESPACE_PP::MAINP_Depth_XYR_To_XYZ(fast.data(), reinterpret_cast<char*>(pc.data()), e,
                                                                   iLen, fUnit),
                              1);
                    ASSERT_EQ(fast, ref) << iLen << " stride " << iStride << " unit " << fUnit << " " << what;
                });
            }
        }
    }
}

TEST(PpRunSteps, Depth16EncodingEqualsReference) {
    std::mt19937 rng(23);
    for (int iLen : kStepLengths) {
        std::vector<uint16_t> depth(iLen);
        std::vector<uint8_t> conf(iLen);
        const uint16_t edges[] = {0, 1, 8190, 8191, 8192, 16383, 32767, 65535};
        for (int i = 0; i < iLen; ++i) {
            depth[i] = rng() % 2 ? edges[rng() % 8] : static_cast<uint16_t>(rng());
            conf[i] = static_cast<uint8_t>(rng());
        }
        for (float fUnit : {0.25f, 1.0f, 3.7f, NAN}) {
            for (BBOOL bConf : {BBOOL(0), BBOOL(1)}) {
                std::vector<uint16_t> ref = depth;
                NAMESPACE_PP::MAINP_Depth_US16_To_DEPTH16_Ref(ref.data(), conf.data(), fUnit, iLen, bConf);
                ForEachIsaAndThreads([&](const std::string& what) {
                    std::vector<uint16_t> fast = depth;
                    NAMESPACE_PP::MAINP_Depth_US16_To_DEPTH16(fast.data(), conf.data(), fUnit, iLen, bConf);
                    ASSERT_EQ(fast, ref) << iLen << " unit " << fUnit << " conf " << int(bConf) << " " << what;
                });
            }
        }
    }
}

}  // namespace
