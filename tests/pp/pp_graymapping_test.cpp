// 8-bit gray mapping: gamma window, over-exposure gap filling, the fast
// path and the runner's size check.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "Common/image_filter.h"
#include "GrayMapping/pp_graymapping.h"
#include "pp_test_util.h"

namespace {

using namespace NAMESPACE_PP;

struct Module {
    void* p = GM_AllocateFixGlbBuffers();
    Module(int w, int h) {
        GM_InitGlbVars(p);
        EXPECT_TRUE(GM_AllocateDynGlbBuffers(p, w, h, nullptr, nullptr));
    }
    ~Module() { GM_ReleaseGlbBuffers(&p); }
    GM_GLBVAR& vars() const { return *static_cast<GM_GLB_BUFFERS*>(p)->pstGlbVars; }
    // Maps a w x h image in place and returns the module's bits.
    unsigned Map(std::vector<uint16_t>& gray, int w, int h) {
        GM_INPARAS in{};
        GM_OUTPARAS out{};
        in.pThisGlbBuffer = p;
        in.pusInGray = gray.data();
        in.usWidth = static_cast<uint16_t>(w);
        in.usHeight = static_cast<uint16_t>(h);
        out.pucOutGray = reinterpret_cast<uint8_t*>(gray.data());
        return GM_GrayMapping(&in, &out, nullptr);
    }
};

std::vector<uint8_t> Bytes(const std::vector<uint16_t>& v, size_t n) {
    const auto* p = reinterpret_cast<const uint8_t*>(v.data());
    return std::vector<uint8_t>(p, p + n);
}

// Gray values and their 8-bit results with the default window 20 ... 800.
// Values of 32788 and above once went black through a 16-bit signed
// difference; they are white.
TEST(PpGrayMapping, GammaWindow) {
    const struct {
        uint16_t in;
        uint8_t out;
    } cases[] = {{0, 0},      {20, 0},      {410, 186},   {500, 205},   {800, 255},
                 {5000, 255}, {32787, 255}, {32788, 255}, {40000, 255}, {65535, 255}};
    const int n = static_cast<int>(sizeof(cases) / sizeof(cases[0]));
    Module m(n, 1);
    m.vars().bEnableGlassHoleFill = 0;
    std::vector<uint16_t> gray;
    for (const auto& c : cases) gray.push_back(c.in);
    ASSERT_EQ(m.Map(gray, n, 1), 0u);
    const std::vector<uint8_t> out = Bytes(gray, static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) EXPECT_EQ(out[i], cases[i].out) << "gray " << cases[i].in;
}

// Over-exposure gaps of one row, on 8-bit values after the transfer.
TEST(PpGrayMapping, OverExposureGapFilling) {
    const struct {
        std::vector<uint8_t> in, out;
    } cases[] = {
        {{255, 255, 30, 255}, {255, 255, 255, 255}},             // dark gap of 1
        {{255, 100, 100, 100, 255}, {255, 100, 100, 100, 255}},  // 3 wide, no dark pixel
        {{255, 100, 100, 255}, {255, 255, 255, 255}},            // at most 2 wide
        {{255, 100, 10, 100, 255, 7}, {255, 255, 255, 255, 255, 7}},
        {{30, 255, 30}, {30, 255, 30}},  // one over-exposed pixel
    };
    for (const auto& c : cases) {
        const int w = static_cast<int>(c.in.size());
        std::vector<uint8_t> img = c.in, lab(c.in.size());
        std::vector<uint16_t> idx(c.in.size());
        unsigned s = 0;
        GM_OverExposureAreaMarking(img.data(), lab.data(), 50, 240, w, &s);
        GM_OverExposureAreaFill(img.data(), lab.data(), idx.data(), 1, static_cast<uint16_t>(w), &s);
        EXPECT_EQ(s, 0u);
        EXPECT_EQ(img, c.out);
    }
    // Two over-exposed pixels 25 columns apart: left alone whatever lies between.
    std::vector<uint8_t> img(30, 10), lab(30);
    std::vector<uint16_t> idx(30);
    img[2] = img[27] = 255;
    const std::vector<uint8_t> before = img;
    unsigned s = 0;
    GM_OverExposureAreaMarking(img.data(), lab.data(), 50, 240, 30, &s);
    GM_OverExposureAreaFill(img.data(), lab.data(), idx.data(), 1, 30, &s);
    EXPECT_EQ(img, before);
}

TEST(PpGrayMapping, FastPathEqualsReference) {
    Module m(1, 1);
    std::vector<uint16_t> dummy(1, 0);
    ASSERT_EQ(m.Map(dummy, 1, 1), 0u);  // builds the table
    const uint32_t* lut = static_cast<GM_GLB_BUFFERS*>(m.p)->puiGammaLUT;
    std::vector<uint8_t> byteLut(65536);
    GM_CalcGammaByteLUT(lut, 20, 800, byteLut.data());
    std::mt19937 rng(3);
    for (int iLen : {1, 15, 16, 17, 4095, 4096, 4097, 640 * 480}) {
        std::vector<uint16_t> in(iLen);
        for (auto& v : in) v = static_cast<uint16_t>(rng() % 3 == 0 ? rng() : rng() % 900);
        in[0] = 65535;
        std::vector<uint8_t> ref(iLen), fast(iLen);
        GM_GammaTransfer_Ref(in.data(), ref.data(), iLen, lut, 20, 800);
        // Per pixel, and through the table of every gray value.
        for (const uint8_t* pByte :
             {static_cast<const uint8_t*>(nullptr), static_cast<const uint8_t*>(byteLut.data())}) {
            for (int t : {1, 2}) {
                NAMESPACE_COMMON::IF_SetRowBandThreads(t);
                std::fill(fast.begin(), fast.end(), 7);
                GM_GammaTransfer(in.data(), fast.data(), iLen, lut, 20, 800, pByte);
                EXPECT_EQ(fast, ref) << iLen << " threads " << t << " table " << (pByte != nullptr);
            }
        }
        NAMESPACE_COMMON::IF_SetRowBandThreads(0);
    }
}

// The mapping covers the handle's W x H: a gray image with fewer pixels is
// refused with the mapping's failure bit and left untouched.
TEST(PpGrayMapping, GrayImageSmallerThanHandleIsRefused) {
    pptest::Handle h(8, 6);
    pptest::Configure(h.p, pptest::AllOff(8, 6), 8, 6);
    pptest::Frame f(8, 6);
    std::vector<uint16_t> small(4 * 6, 410);
    f.stGray.pcBuffer = reinterpret_cast<char*>(small.data());
    f.stGray.usWidth = 4;
    f.stGray.eOutDataType = NAMESPACE_CORR::OIMG_DTYPE_UINT8;
    unsigned s = 0, a = 0;
    f.Run(h.p, &s, &a);
    EXPECT_EQ(s, static_cast<unsigned>(PP_ARITH_FAIL_INVALID_GRAY_MAPPING));
    EXPECT_EQ(small, std::vector<uint16_t>(4 * 6, 410));
    // The full-size image maps.
    f.stGray.pcBuffer = reinterpret_cast<char*>(f.gray.data());
    f.stGray.usWidth = 8;
    pptest::Fill(f.gray, std::vector<uint16_t>(48, 410));
    f.Run(h.p, &s, &a);
    EXPECT_EQ(s, 0u);
    EXPECT_EQ(Bytes(f.gray, 48), std::vector<uint8_t>(48, 186));
}

}  // namespace
