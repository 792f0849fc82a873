// Post-processing confidence: scene parameters, tables, history, flags and
// the per-pixel fast path.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "Common/image_filter.h"
#include "Confidence/pp_confidence.h"
#include "kernel/dispatch.h"
#include "pp_test_util.h"

namespace {

using namespace NAMESPACE_PP;

// The module on its own, with the library's lifecycle calls.
struct Module {
    void* p = CC_AllocateFixGlbBuffers();
    Module() {
        CC_InitGlbVars(p);
        EXPECT_TRUE(CC_AllocateDynGlbBuffers(p));
    }
    ~Module() { CC_ReleaseGlbBuffers(&p); }
    CC_GLB_BUFFERS* buf() const { return static_cast<CC_GLB_BUFFERS*>(p); }
    CC_GLBVAR& vars() const { return *buf()->pstGlbVars; }
    unsigned Run(std::vector<uint16_t>& depth, std::vector<uint16_t>* amp, std::vector<FLAG_PIXEL>& flag,
                 std::vector<uint8_t>& conf, int w, int h, BBOOL bStyle = 1) {
        CC_INPARAS in{};
        CC_OUTPARAS out{};
        in.pThisGlbBuffer = p;
        in.pusDepth = depth.data();
        in.pusAmp = amp != nullptr ? amp->data() : nullptr;
        in.pucFlag = flag.data();
        in.iWidth = w;
        in.iHeight = h;
        in.fUnitOfDepthMM = 1.0f;
        in.bEnableDeFlyPixelStyle = bStyle;
        out.pucConfidence = conf.data();
        return CC_CalculateConfidence(&in, &out, 0);
    }
};

TEST(PpConfidence, TablesAtTheSceneParameters) {
    std::vector<uint16_t> cA(CC_AMP_BINS), cD(CC_DEPTH_BINS);
    CC_CalcCoefLUT(cA.data(), cD.data(), 200.0f, 1000.0f);
    EXPECT_EQ(cA[200], 125);
    EXPECT_EQ(cD[1000], 102);
    EXPECT_EQ(cD[0], 128);
    EXPECT_EQ(cD[65535], 20);  // far beyond D: the floor
    // A pixel at (D, A): N = 12750, round(12750 * 255 / 16384) = 198.
    const uint16_t d = 1000, a = 200;
    uint8_t c = 0;
    CC_CalcCoefByDepthAmp_Ref(&d, &a, cA.data(), cD.data(), &c, 1);
    EXPECT_EQ(c, 198);
    // The brightest amplitude at the floor depth: at most 40.
    const uint16_t dFar = 65535, aMax = 499;
    CC_CalcCoefByDepthAmp_Ref(&dFar, &aMax, cA.data(), cD.data(), &c, 1);
    EXPECT_EQ(c, 40);
}

// An all-dark amplitude or all-zero depth history gives parameters of 0;
// the divisors are taken as 1, so the tables hold the values of A = D = 1.
TEST(PpConfidence, ZeroSceneParametersClampDivisorsToOne) {
    std::vector<uint16_t> cA(CC_AMP_BINS), cD(CC_DEPTH_BINS), cA1(CC_AMP_BINS), cD1(CC_DEPTH_BINS);
    CC_CalcCoefLUT(cA.data(), cD.data(), 0.0f, 0.0f);
    CC_CalcCoefLUT(cA1.data(), cD1.data(), 1.0f, 1.0f);
    EXPECT_EQ(cA, cA1);
    EXPECT_EQ(cD, cD1);
    EXPECT_EQ(cA[0], 0);
    EXPECT_EQ(cA[1], 125);
    EXPECT_EQ(cA[499], 128);
    EXPECT_EQ(cD[0], 128);
    EXPECT_EQ(cD[1], 102);
    EXPECT_EQ(cD[2], 26);
    EXPECT_EQ(cD[3], 20);
    // Through the module: an all-zero frame gives defined confidences.
    Module m;
    const int w = 16, h = 8;
    std::vector<uint16_t> depth(w * h, 0), amp(w * h, 0);
    std::vector<FLAG_PIXEL> flag(w * h);
    std::vector<uint8_t> conf(w * h, 7);
    EXPECT_EQ(m.Run(depth, &amp, flag, conf, w, h), 0u);
    EXPECT_EQ(conf, std::vector<uint8_t>(w * h, 0));  // amplitude coefficient 0
    EXPECT_EQ(m.Run(depth, nullptr, flag, conf, w, h), 0u);
    EXPECT_EQ(conf, std::vector<uint8_t>(w * h, 255));  // depth coefficient 128
}

// With threshold 0 A is the median from the top of the sampled amplitudes
// and D the 51.2 % depth quantile; the parameters follow a new scene fully
// after ten frames.
TEST(PpConfidence, SceneParametersAndHistory) {
    Module m;
    m.vars().ucThRepairLowConfidence = 0;
    const int w = 40, h = 10, L = w * h;
    std::vector<uint16_t> depth(L), amp(L);
    for (int i = 0; i < L; ++i) {
        depth[i] = static_cast<uint16_t>(1000 + (i / 4));  // sampled values 1000 ... 1099
        amp[i] = static_cast<uint16_t>(100 + (i / 4) * 3);
    }
    CC_INPARAS in{};
    in.pusDepth = depth.data();
    in.pusAmp = amp.data();
    in.iWidth = w;
    in.iHeight = h;
    float fA = 0, fD = 0;
    CC_CalcHistParas(&in, m.buf(), 0, &fA, &fD);
    // 100 samples: the count from the top first exceeds 50 at the 51st largest
    // amplitude; the count from the bottom first exceeds 51.2 at the 52nd depth.
    EXPECT_FLOAT_EQ(fA, 100.0f + 49 * 3);
    EXPECT_FLOAT_EQ(fD, 1051.0f);
    CC_GLBVAR& v = m.vars();
    for (int k = 0; k < 3; ++k) CC_UpdateConfBuffers(&v, 10.0f, 100.0f);
    for (int k = 0; k < 9; ++k) {
        CC_UpdateConfBuffers(&v, 50.0f, 500.0f);
        CC_GetFilterConfs(&v, &fA, &fD);
        EXPECT_LT(fD, 500.0f) << k;
    }
    CC_UpdateConfBuffers(&v, 50.0f, 500.0f);
    CC_GetFilterConfs(&v, &fA, &fD);
    EXPECT_FLOAT_EQ(fA, 50.0f);
    EXPECT_FLOAT_EQ(fD, 500.0f);
}

TEST(PpConfidence, FlagsZeroConfidence) {
    const int w = 8, h = 1;
    std::vector<uint16_t> depth(w, 1000);
    std::vector<FLAG_PIXEL> flag(w);
    flag[1].stFlag.ucIsMask = 1;
    flag[2].stFlag.ucIsFusionFail = 1;
    flag[3].stFlag.ucIsFlyPixel = 1;
    flag[4].stFlag.ucIsFusionExpand = 1;
    for (BBOOL bStyle : {0, 1}) {
        Module m;
        std::vector<uint8_t> conf(w, 7);
        ASSERT_EQ(m.Run(depth, nullptr, flag, conf, w, h, bStyle), 0u);
        EXPECT_EQ(conf, (std::vector<uint8_t>{255, 0, 0, 0, static_cast<uint8_t>(bStyle ? 0 : 255), 255, 255, 255}));
    }
}

TEST(PpConfidence, MissingBlockOrVariablesReportBits) {
    std::vector<uint16_t> depth(4, 1);
    std::vector<FLAG_PIXEL> flag(4);
    std::vector<uint8_t> conf(4, 7);
    CC_INPARAS in{};
    CC_OUTPARAS out{};
    in.pusDepth = depth.data();
    in.pucFlag = flag.data();
    in.iWidth = 4;
    in.iHeight = 1;
    out.pucConfidence = conf.data();
    EXPECT_EQ(CC_CalculateConfidence(&in, &out, 0), static_cast<unsigned>(CC_FAIL_INVALID_OUTCONFIDENCE_POINTER));
    CC_GLB_BUFFERS blk{};
    in.pThisGlbBuffer = &blk;
    EXPECT_EQ(CC_CalculateConfidence(&in, &out, 0), static_cast<unsigned>(CC_FAIL_INVALID_GLB_VARS_POINTER));
    EXPECT_EQ(conf, std::vector<uint8_t>(4, 7));
}

// The banded per-pixel step equals the reference on every instruction set
// and thread count, through the per-depth table and without it.
TEST(PpConfidence, FastPathEqualsReference) {
    std::vector<uint16_t> cA(CC_AMP_BINS), cD(CC_DEPTH_BINS);
    CC_CalcCoefLUT(cA.data(), cD.data(), 180.0f, 2500.0f);
    std::vector<uint8_t> byDepth(CC_DEPTH_BINS);
    CC_CalcConfByDepthLUT(cD.data(), byDepth.data());
    std::mt19937 rng(7);
    for (int iLen : {1, 3, 4, 5, 15, 16, 17, 33, 4095, 4096, 4097, 640 * 480}) {
        std::vector<uint16_t> depth(iLen), amp(iLen);
        for (int i = 0; i < iLen; ++i) {
            depth[i] = static_cast<uint16_t>(rng() % 2 ? rng() : rng() % 3000);
            amp[i] = static_cast<uint16_t>(rng() % 700);
        }
        depth[0] = 65535;
        amp[0] = 65535;
        for (std::vector<uint16_t>* pAmp : {&amp, static_cast<std::vector<uint16_t>*>(nullptr)}) {
            const uint16_t* pa = pAmp != nullptr ? pAmp->data() : nullptr;
            std::vector<uint8_t> ref(iLen), fast(iLen);
            CC_CalcCoefByDepthAmp_Ref(depth.data(), pa, cA.data(), cD.data(), ref.data(), iLen);
            for (OrynKernel::Isa eIsa : OrynKernel::availableIsas()) {
                OrynKernel::ScopedIsa isa(eIsa);
                for (int iThreads : {1, 2}) {
                    NAMESPACE_COMMON::IF_SetRowBandThreads(iThreads);
                    for (const uint8_t* pTable :
                         {static_cast<const uint8_t*>(nullptr), static_cast<const uint8_t*>(byDepth.data())}) {
                        std::fill(fast.begin(), fast.end(), 7);
                        CC_CalcCoefByDepthAmp(depth.data(), pa, cA.data(), cD.data(), pTable, fast.data(), iLen);
                        EXPECT_EQ(fast, ref) << iLen << " threads " << iThreads << " isa " << OrynKernel::isaName(eIsa)
                                             << " table " << (pTable != nullptr);
                    }
                }
            }
            NAMESPACE_COMMON::IF_SetRowBandThreads(0);
        }
    }
}

// Flagged pixels lose their confidence the same way on every path.
TEST(PpConfidence, ZeroFlaggedEqualsReference) {
    std::mt19937 rng(9);
    for (int iLen : {1, 15, 16, 17, 63, 64, 65, 4097, 640 * 480}) {
        std::vector<FLAG_PIXEL> flag(iLen);
        std::vector<uint8_t> conf(iLen);
        for (int i = 0; i < iLen; ++i) {
            flag[i].ucFlagValue = static_cast<uint8_t>(rng() % 3 == 0 ? rng() : 0);
            conf[i] = static_cast<uint8_t>(rng() | 1);
        }
        for (bool bExpand : {false, true}) {
            std::vector<uint8_t> ref = conf;
            CC_ZeroFlaggedConfidence_Ref(flag.data(), ref.data(), iLen, bExpand);
            for (OrynKernel::Isa eIsa : OrynKernel::availableIsas()) {
                OrynKernel::ScopedIsa isa(eIsa);
                for (int iThreads : {1, 2}) {
                    NAMESPACE_COMMON::IF_SetRowBandThreads(iThreads);
                    std::vector<uint8_t> fast = conf;
                    CC_ZeroFlaggedConfidence(flag.data(), fast.data(), iLen, bExpand);
                    EXPECT_EQ(fast, ref) << iLen << " expand " << bExpand << " threads " << iThreads;
                }
            }
            NAMESPACE_COMMON::IF_SetRowBandThreads(0);
        }
    }
}

// The tables are kept while the averaged scene parameters stay and rebuilt
// when they change: a sequence of scenes gives, frame by frame, what a
// module that rebuilds them every frame gives.
TEST(PpConfidence, TablesFollowTheSceneParameters) {
    Module kept, rebuilt;
    const int w = 32, h = 16;
    std::mt19937 rng(5);
    for (int iFrame = 0; iFrame < 14; ++iFrame) {
        // a steady scene, then a nearer and brighter one, then back
        const int iBase = iFrame < 5 ? 3000 : (iFrame < 10 ? 900 : 3000);
        std::vector<uint16_t> depth(w * h), amp(w * h);
        for (int i = 0; i < w * h; ++i) {
            depth[i] = static_cast<uint16_t>(iBase + (i % w) * 7);
            amp[i] = static_cast<uint16_t>(iBase == 900 ? 300 + i % 50 : 120 + i % 30);
        }
        if (iFrame % 4 == 3) depth[rng() % depth.size()] = 60000;  // a frame whose parameters move a little
        std::vector<FLAG_PIXEL> flag(w * h);
        std::vector<uint8_t> c1(w * h), c2(w * h);
        for (std::vector<uint16_t>* pAmp : {&amp, static_cast<std::vector<uint16_t>*>(nullptr)}) {
            rebuilt.buf()->bLUTValid = 0;
            ASSERT_EQ(kept.Run(depth, pAmp, flag, c1, w, h), 0u);
            ASSERT_EQ(rebuilt.Run(depth, pAmp, flag, c2, w, h), 0u);
            EXPECT_EQ(c1, c2) << "frame " << iFrame << " amplitude " << (pAmp != nullptr);
        }
    }
}

}  // namespace
