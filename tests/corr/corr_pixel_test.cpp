// Image corrections: bad pixels, mask, gray FPN, luminance and lens, alone on
// the module records of a calibrated handle and through whole frames with
// writer-made calibration blobs; their kernels against the references.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <random>
#include <vector>

#include "AutoExposure/ae_exposure.h"
#include "Common/glb_buffers.h"
#include "Correct/cali_modules.h"
#include "Correct/crr_pixel.h"
#include "_Main/mainc_internal.h"
#include "cali_writer.h"
#include "corr_synth.h"
#include "kernel/dispatch.h"
#include "kernel/kernel_harness.h"
#include "kernel/parallel.h"

namespace {

using namespace NAMESPACE_CORR;
using namespace corrsynth;
namespace cw = cali_writer;

constexpr uint16_t kW = 64;
constexpr uint16_t kH = 48;

CaptureSpec Small()
{
    CaptureSpec c;
    c.usWidth = kW;
    c.usHeight = kH;
    c.uiEbdBytes = static_cast<uint32_t>(std::max<int>(kW * 2, 2 * CORR_EBD_RECORD_BYTES));
    return c;
}

// Neutral calibration of the small frame (use case 18: 120 and 20 MHz).
cw::Contents Neutral() { return cw::neutralContents(cw::Version::V3_1, {120, 20}, kW, kH); }

// A calibrated handle with inner outputs, as the runners see it.
class Cali {
  public:
    // Without contents the handle runs uncalibrated.
    explicit Cali(const cw::Contents *pContents, const std::function<void(CORR_FIXPARA &)> &change = nullptr,
                  const CaptureSpec &capture = Small())
        : m_c(capture), m_blob(pContents != nullptr ? cw::buildBlob(*pContents) : std::vector<uint8_t>{})
    {
        CORR_FIXPARA st = FixParasFor(m_c);
        if (!m_blob.empty()) {
            st.pcInCaliParas = reinterpret_cast<char *>(m_blob.data());
            st.uiInCaliParasBytes = static_cast<uint32_t>(m_blob.size());
        }
        if (change) change(st);
        unsigned int s = 0;
        unsigned int a = 0;
        m_p = oryntcorrInit(&st, &s, &a, 0, 0);
        EXPECT_EQ(s, 0u);
        for (CORR_OIMG *p : {&m_depth, &m_amp, &m_gray, &m_bg, &m_conf, &m_flag}) {
            std::memset(p, 0, sizeof(*p));
            p->eBufferType = OIMG_BUFFER_INNER;
        }
        std::memset(&m_out, 0, sizeof(m_out));
        m_out.pstOutDepth = &m_depth;
        m_out.pstOutAmp = &m_amp;
        m_out.pstOutGray = &m_gray;
        m_out.pstOutBg[0] = &m_bg;
        m_out.pstOutConfidence = &m_conf;
        m_out.pstOutFlag = &m_flag;
    }
    ~Cali()
    {
        if (m_p != nullptr) oryntcorrRelease(&m_p, 0);
    }
    Cali(const Cali &) = delete;
    Cali &operator=(const Cali &) = delete;

    void Dyn(const std::function<void(CORR_DYNPARA &)> &change)
    {
        CORR_DYNPARA st = MAINC_DefaultDynParas();
        change(st);
        unsigned int s = 0;
        unsigned int a = 0;
        oryntcorrSetDynamicConfig(m_p, &st, &s, &a, 0);
        ASSERT_EQ(s, 0u);
    }
    void Run(const Scene &scene)
    {
        m_in = MakeCapture(m_c, scene);
        CORR_INDATAS stIn;
        std::memset(&stIn, 0, sizeof(stIn));
        stIn.ucIsInDatasUsed = 1;
        stIn.pcInDepthMapBuffer = reinterpret_cast<char *>(m_in.data());
        oryntcorrRunCorrection(m_p, &stIn, &m_out, &m_succ, &m_abn, 0);
    }
    GLB_BUFFERS *Glb() const { return static_cast<GLB_BUFFERS *>(m_p); }
    // The module records as after a first frame (pixel mode and maps set).
    GLB_BUFFERS *Ready()
    {
        Run(Scene{});
        EXPECT_EQ(m_succ, 0u);
        return Glb();
    }
    const uint16_t *U16(const CORR_OIMG &o) const { return reinterpret_cast<const uint16_t *>(o.pcBuffer); }
    double DepthMM(int x, int y) const
    {
        return U16(m_depth)[y * m_c.usWidth + x] * static_cast<double>(m_depth.stInfo.stDepthInfo.fUnitOfDepth);
    }
    uint16_t Gray(int x, int y) const { return U16(m_gray)[y * kW + x]; }
    uint8_t Flag(int x, int y) const { return reinterpret_cast<const uint8_t *>(m_flag.pcBuffer)[y * kW + x]; }

    CaptureSpec m_c;
    std::vector<uint8_t> m_blob;
    void *m_p = nullptr;
    CORR_OIMG m_depth, m_amp, m_gray, m_bg, m_conf, m_flag;
    CORR_OUTDATAS m_out;
    std::vector<uint8_t> m_in;
    unsigned int m_succ = 0;
    unsigned int m_abn = 0;
};

cw::BadPixelEntry Pixel(int x, int y, int cls)
{
    return {static_cast<int16_t>(x), static_cast<uint16_t>(cls * 1000 + y)};
}

// Bad-pixel run of one image on the handle's module (class mask 1 or 2).
unsigned int RunBP(Cali &h, std::vector<uint16_t> &img, int iMask)
{
    BP_INPARAS in;
    CRR_SetCorrectInParasBP(h.Ready(), &in, iMask);
    return BP_CorrectBadPoints(img.data(), &in, nullptr);
}

// ---------------------------------------------------------------------------
// Kernels.

// Pixels, errors and gains with the edge values at the start; the gains
// past them mostly in the useful range (NaN, infinities, negatives and huge
// ones only among the edge values).
struct FpnLumaInputs {
    KernelTest::TestImage<uint16_t> img;
    KernelTest::TestImage<int16_t> err;
    KernelTest::TestImage<float> gain;
    FpnLumaInputs(const KernelTest::ImageSize &size, uint32_t &seed, int iPeriod) : img(size), err(size), gain(size)
    {
        using namespace KernelTest;
        fillEdgeAndRandom(img.view(), seed++, EdgeRole::First);
        fillEdgeAndRandom(err.view(), seed++, EdgeRole::Second);
        fillEdgeAndRandom(gain.view(), seed++, EdgeRole::Second);
        float *pg = gain.view().data;
        const long n = static_cast<long>(size.width * size.height);
        for (long i = 16; i < n; ++i) pg[i] = 0.25f + static_cast<float>(i % iPeriod) / 32.0f;
    }
};

TEST(CorrPixelKernels, FpnAndLumaLanesEqualTheReferenceOnEverySize)
{
    using namespace KernelTest;
    uint32_t seed = 5;
    for (const ImageSize &packed : kernelSizes()) {
        const ImageSize size{packed.width, packed.height, packed.width};
        SCOPED_TRACE(size.name());
        const long n = static_cast<long>(size.width * size.height);
        const FpnLumaInputs in(size, seed, 97);
        const TestImage<uint16_t> &img = in.img;
        const TestImage<int16_t> &err = in.err;
        const float *pg = in.gain.cview().data;
        const uint16_t *pi = img.cview().data;
        std::vector<uint16_t> refUp(pi, pi + n), refDown(pi, pi + n), refLuma(pi, pi + n);
        FPN_ApplyErr_Reference(refUp.data(), err.cview().data, n, false);
        FPN_ApplyErr_Reference(refDown.data(), err.cview().data, n, true);
        LUMA_ApplyGain_Reference(refLuma.data(), pg, n);
        forEachRunConfig([&](const RunConfig &) {
            std::vector<uint16_t> up(pi, pi + n), down(pi, pi + n), luma(pi, pi + n);
            FPN_ApplyErr(up.data(), err.cview().data, n, false);
            FPN_ApplyErr(down.data(), err.cview().data, n, true);
            LUMA_ApplyGain(luma.data(), pg, n);
            EXPECT_EQ(refUp, up);
            EXPECT_EQ(refDown, down);
            EXPECT_EQ(refLuma, luma);
        });
    }
}

// The one-pass FPN and luminance against the two references one after the
// other, with an error image and with one error row for every row, in both
// value codings; the edge values of both inputs at the start.
TEST(CorrPixelKernels, FpnWithLumaInOnePassEqualsTheTwoReferences)
{
    using namespace KernelTest;
    uint32_t seed = 11;
    for (const ImageSize &packed : kernelSizes()) {
        const ImageSize size{packed.width, packed.height, packed.width};
        SCOPED_TRACE(size.name());
        const int W = static_cast<int>(size.width);
        const int H = static_cast<int>(size.height);
        const long n = static_cast<long>(W) * H;
        const FpnLumaInputs in(size, seed, 89);
        const float *pg = in.gain.cview().data;
        const uint16_t *pi = in.img.cview().data;
        const int16_t *pe = in.err.cview().data;
        for (const long lStep : {0L, static_cast<long>(W)}) {
            // The error image the two references read: the first row
            // repeated, or the image itself.
            std::vector<int16_t> full(static_cast<size_t>(n));
            for (long i = 0; i < n; ++i) full[static_cast<size_t>(i)] = lStep == 0 ? pe[i % W] : pe[i];
            for (const bool bDown : {false, true}) {
                SCOPED_TRACE(std::to_string(lStep) + (bDown ? " down" : " up"));
                std::vector<uint16_t> ref(pi, pi + n);
                FPN_ApplyErr_Reference(ref.data(), full.data(), n, bDown);
                LUMA_ApplyGain_Reference(ref.data(), pg, n);
                std::vector<uint16_t> one(pi, pi + n);
                FPN_ApplyErrAndGain_Reference(one.data(), pe, lStep, pg, W, H, bDown);
                ASSERT_EQ(ref, one);
                forEachRunConfig([&](const RunConfig &) {
                    std::vector<uint16_t> fast(pi, pi + n);
                    FPN_ApplyErrAndGain(fast.data(), pe, lStep, pg, W, H, bDown);
                    ASSERT_EQ(ref, fast);
                });
            }
        }
    }
}

TEST(CorrPixelKernels, FpnAndLumaResultsSaturateInsteadOfWrapping)
{
    struct Case {
        uint16_t pixel;
        int16_t err;
        bool down;
        uint16_t expected;
    } fpn[] = {
        {150, 100, true, 0},  // error below the pixel in the down mode
        {150, 100, false, 50},   {100, 150, false, 0}, {65535, -32768, false, 65535},  // would be 98303
        {0, 32767, true, 32767},
    };
    for (const Case &c : fpn) {
        uint16_t p = c.pixel;
        FPN_ApplyErr_Reference(&p, &c.err, 1, c.down);
        EXPECT_EQ(p, c.expected) << c.pixel << " " << c.err;
    }
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct LCase {
        uint16_t pixel;
        float gain;
        uint16_t expected;
    } luma[] = {{1000, 1.5f, 1500}, {1001, 0.5f, 500},  {60000, 2.0f, 65535}, {1000, -1.0f, 0},
                {1000, nan, 0},     {1000, inf, 65535}, {0, inf, 0}};
    for (const LCase &c : luma) {
        uint16_t p = c.pixel;
        LUMA_ApplyGain_Reference(&p, &c.gain, 1);
        EXPECT_EQ(p, c.expected) << c.pixel << " " << c.gain;
    }
}

TEST(CorrPixelKernels, LensInterpolationEntries)
{
    const int W = 10;
    const int H = 8;
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        float x, y;
        int nearest, id11, id12, id21, id22, c11, c12, c21, c22;
    } cases[] = {
        {3.0f, 2.0f, 23, 23, 24, 33, 34, 128, 0, 0, 0},     // on a pixel
        {3.5f, 2.25f, 24, 23, 24, 33, 34, 48, 48, 16, 16},  // between four
        {9.0f, 7.0f, 79, 79, 79, 79, 79, 128, 0, 0, 0},     // last column and row
        {8.75f, 7.0f, 79, 78, 79, 78, 79, 32, 96, 0, 0},    // last row
        {-0.01f, 3.0f, -1, 0, 0, 0, 0, 0, 0, 0, 0},         // outside
        {9.01f, 3.0f, -1, 0, 0, 0, 0, 0, 0, 0, 0},
        {nan, 3.0f, -1, 0, 0, 0, 0, 0, 0, 0, 0},  // not a number: outside
        {2.0f, nan, -1, 0, 0, 0, 0, 0, 0, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.x) + "," + std::to_string(c.y));
        const LEN_INTERP_MAP m = LEN_InterpEntry(c.x, c.y, W, H, 7);
        EXPECT_EQ(m.iMapNearestId, c.nearest);
        if (c.nearest < 0) {
            EXPECT_EQ(m.ucCoef11 + m.ucCoef12 + m.ucCoef21 + m.ucCoef22, 0);
            continue;
        }
        EXPECT_EQ(m.iMapNearId11, c.id11);
        EXPECT_EQ(m.iMapNearId12, c.id12);
        EXPECT_EQ(m.iMapNearId21, c.id21);
        EXPECT_EQ(m.iMapNearId22, c.id22);
        EXPECT_EQ(m.ucCoef11, c.c11);
        EXPECT_EQ(m.ucCoef12, c.c12);
        EXPECT_EQ(m.ucCoef21, c.c21);
        EXPECT_EQ(m.ucCoef22, c.c22);
    }
    // Every entry as the floor-based definition gives it: positions on and
    // just beside pixels, half-way, tiny and random, every weight shift.
    std::vector<float> xs = {0.0f, 1e-30f, 1e-7f, 0.5f, 1.0f, 4.5f, 8.999999f, 9.0f};
    std::mt19937 rng(5);
    for (int k = 0; k < 200; ++k) xs.push_back(std::uniform_real_distribution<float>(0.0f, 9.0f)(rng));
    for (int k = 1; k < W; ++k) {
        xs.push_back(std::nextafter(static_cast<float>(k), 0.0f));
        xs.push_back(std::nextafter(static_cast<float>(k) - 0.5f, 0.0f));
    }
    for (int iShift = 0; iShift <= 7; ++iShift) {
        const float fZ = static_cast<float>(1 << iShift);
        for (size_t i = 0; i < xs.size(); ++i) {
            const float x = xs[i];
            const float y = std::min(xs[(i * 7 + 3) % xs.size()], static_cast<float>(H - 1));
            const LEN_INTERP_MAP m = LEN_InterpEntry(x, y, W, H, iShift);
            const int x0 = static_cast<int>(std::floor(x));
            const int y0 = static_cast<int>(std::floor(y));
            const float dx = x - static_cast<float>(x0);
            const float dy = y - static_cast<float>(y0);
            ASSERT_EQ(m.iMapNearId11, x0 + W * y0) << x << "," << y;
            ASSERT_EQ(m.iMapNearestId, std::min(static_cast<int>(std::floor(x + 0.5f)), W - 1) +
                                           W * std::min(static_cast<int>(std::floor(y + 0.5f)), H - 1))
                << x << "," << y;
            ASSERT_EQ(m.ucCoef11, static_cast<int>(std::floor((1.0f - dx) * (1.0f - dy) * fZ))) << x << "," << y;
            ASSERT_EQ(m.ucCoef12, static_cast<int>(std::floor(dx * (1.0f - dy) * fZ))) << x << "," << y;
            ASSERT_EQ(m.ucCoef21, static_cast<int>(std::floor(dy * (1.0f - dx) * fZ))) << x << "," << y;
        }
    }
}

TEST(CorrPixelKernels, LensMapKeepsEdgesAndEqualsTheReferenceInRowBands)
{
    // Half-way between a 1000 and a 1400 pixel: the bilinear 1200 is 200
    // from either, so the nearest value is written; 1000 and 1100 blend.
    const int W = 4;
    const int H = 1;
    std::vector<uint16_t> src{1000, 1400, 1000, 1100};
    std::vector<LEN_INTERP_MAP> map(4);
    map[0] = LEN_InterpEntry(0.5f, 0.0f, W, H, 7);
    map[1] = LEN_InterpEntry(2.5f, 0.0f, W, H, 7);
    map[2] = LEN_InterpEntry(-3.0f, 0.0f, W, H, 7);
    map[3] = LEN_InterpEntry(3.0f, 0.0f, W, H, 7);
    std::vector<uint16_t> out(4, 7);
    LEN_ApplyMap_Reference(out.data(), src.data(), map.data(), W, H, 7);
    EXPECT_EQ(out, (std::vector<uint16_t>{1400, 1050, 0, 1100}));

    // A distorted map of a full frame of random values, every run set-up.
    using namespace KernelTest;
    const int FW = 640;
    const int FH = 480;
    std::vector<uint16_t> img(static_cast<size_t>(FW) * FH);
    std::mt19937 rng(3);
    for (auto &v : img) v = static_cast<uint16_t>(rng() & 0x0FFF);
    std::vector<LEN_INTERP_MAP> big(img.size());
    for (int y = 0; y < FH; ++y) {
        for (int x = 0; x < FW; ++x) {
            const float xn = (static_cast<float>(x) - 320.0f) / 500.0f;
            const float yn = (static_cast<float>(y) - 240.0f) / 500.0f;
            const float r = 1.0f + 0.3f * (xn * xn + yn * yn);
            big[static_cast<size_t>(y) * FW + x] =
                LEN_InterpEntry(xn * r * 500.0f + 320.0f, yn * r * 500.0f + 240.0f, FW, FH, 7);
        }
    }
    std::vector<uint16_t> ref(img.size());
    LEN_ApplyMap_Reference(ref.data(), img.data(), big.data(), FW, FH, 7);
    forEachRunConfig([&](const RunConfig &) {
        std::vector<uint16_t> fast(img.size(), 1);
        LEN_ApplyMap(fast.data(), img.data(), big.data(), FW, FH, 7);
        EXPECT_EQ(ref, fast);
    });
}

TEST(CorrPixelKernels, PackedLensMapEqualsTheReference)
{
    // Sizes with one row or column, strong barrel and pincushion
    // distortion (positions outside, on the last row and column), shifts.
    struct Case {
        int w, h;
        float k;
        int shift;
        float rot;  // radians: a tilted lens makes steps cross rows
    };
    // 640 x 480 at 0.08 reads its steps from windows of 32 and 64 source
    // pixels and from three rows where its rows bend; at 6 a step's
    // neighbours spread wider and come from gathers, and a window would
    // leave the image on the last rows. Tilts either way cross rows up and
    // down; the identity and odd widths put steps across row ends; 3 and 7
    // rows give bands of one to three rows.
    const Case cases[] = {{1, 1, 0.0f, 7, 0.0f},      {1, 9, 0.3f, 7, 0.0f},    {9, 1, -0.3f, 7, 0.0f},
                          {17, 13, 0.6f, 5, 0.0f},    {64, 48, -0.4f, 7, 0.0f}, {640, 480, 0.08f, 7, 0.0f},
                          {200, 90, 6.0f, 7, 0.0f},   {97, 41, 0.2f, 7, 0.05f}, {333, 7, 0.0f, 7, -0.03f},
                          {160, 120, -0.1f, 3, 0.3f}, {80, 3, 0.0f, 7, 0.0f},   {101, 64, 0.1f, 6, -0.02f}};
    std::mt19937 rng(11);
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " k " << c.k);
        const long n = static_cast<long>(c.w) * c.h;
        std::vector<uint16_t> img(static_cast<size_t>(n));
        for (auto &v : img) v = static_cast<uint16_t>(rng() % 3 == 0 ? rng() : rng() & 0x0FFF);
        for (size_t i = 0; i < img.size(); i += 11) img[i] = i % 2 == 0 ? 65535 : 0;
        std::vector<LEN_INTERP_MAP> map(img.size());
        const float cx = 0.5f * static_cast<float>(c.w - 1);
        const float cy = 0.5f * static_cast<float>(c.h - 1);
        const float f = 0.5f * static_cast<float>(std::max(c.w, c.h));
        for (int y = 0; y < c.h; ++y) {
            for (int x = 0; x < c.w; ++x) {
                const float xn = (static_cast<float>(x) - cx) / f;
                const float yn = (static_cast<float>(y) - cy) / f;
                const float r = 1.0f + c.k * (xn * xn + yn * yn);
                const float xt = xn * std::cos(c.rot) - yn * std::sin(c.rot);
                const float yt = xn * std::sin(c.rot) + yn * std::cos(c.rot);
                map[static_cast<size_t>(y) * c.w + x] =
                    LEN_InterpEntry(xt * r * f + cx, yt * r * f + cy, c.w, c.h, c.shift);
            }
        }
        // Weights that sum to more than a full weight (sums up to
        // 65535 x 1020, truncated to 16 bits after the shift) on inner
        // blocks.
        for (size_t i = 5; i < map.size(); i += 13) {
            LEN_INTERP_MAP &m = map[i];
            if (m.iMapNearestId >= 0 && m.iMapNearId12 != m.iMapNearId11 && m.iMapNearId21 != m.iMapNearId11)
                m.ucCoef11 = m.ucCoef12 = m.ucCoef21 = m.ucCoef22 = 255;
        }
        // Exact corners, the last row and column and a non-number.
        map[0] = LEN_InterpEntry(static_cast<float>(c.w - 1), static_cast<float>(c.h - 1), c.w, c.h, c.shift);
        map[static_cast<size_t>(n - 1)] =
            LEN_InterpEntry(static_cast<float>(c.w - 1) - 0.25f, static_cast<float>(c.h - 1), c.w, c.h, c.shift);
        if (n > 2) map[1] = LEN_InterpEntry(std::nanf(""), 0.0f, c.w, c.h, c.shift);
        std::vector<uint64_t> packed(img.size());
        ASSERT_TRUE(LEN_PackMap(packed.data(), map.data(), c.w, c.h));
        // Step records, filled with a stale pattern first: every record is
        // written by the packing.
        std::vector<uint64_t> steps(static_cast<size_t>(LEN_PackedStepWords(n)), ~0ULL);
        LEN_PackSteps(steps.data(), packed.data(), c.w, c.h);
        if (c.w == 640) {
            // The frame's steps read windows: their records carry a plan
            // (the head's top bits), so the lanes below read records.
            const long iRec = LEN_PackedStepWords(16);
            long iWindows = 0;
            for (long k = 0; k < n / 16; ++k) iWindows += (steps[static_cast<size_t>(k * iRec)] >> 48) != 0 ? 1 : 0;
            EXPECT_GT(iWindows, n / 16 * 9 / 10);
        }
        std::vector<uint16_t> ref(img.size());
        LEN_ApplyMap_Reference(ref.data(), img.data(), map.data(), c.w, c.h, c.shift);
        // Flags: the nearest byte, read from the copy widened to 16 bits.
        std::vector<uint8_t> flags(img.size());
        for (auto &v : flags) v = static_cast<uint8_t>(rng());
        std::vector<uint16_t> wide(img.size(), 7);
        LEN_WidenBytes(wide.data(), flags.data(), n);
        ASSERT_TRUE(std::equal(flags.begin(), flags.end(), wide.begin()));
        std::vector<uint8_t> refFlags(img.size());
        LEN_ApplyPackedNearest_Reference(refFlags.data(), flags.data(), packed.data(), c.w, c.h);
        // A second image for the pair pass: other values, full 16 bits.
        std::vector<uint16_t> img2(img.size());
        for (auto &v : img2) v = static_cast<uint16_t>(rng());
        std::vector<uint16_t> ref2(img.size());
        LEN_ApplyMap_Reference(ref2.data(), img2.data(), map.data(), c.w, c.h, c.shift);
        for (OrynKernel::Isa isa : OrynKernel::availableIsas()) {
            OrynKernel::ScopedIsa scope(isa);
            for (int th : {1, 3}) {
                OrynKernel::ScopedThreadCount s(th);
                // Without and with the step records (bands of 3 threads
                // start between steps).
                for (const uint64_t *pSteps :
                     {static_cast<const uint64_t *>(nullptr), static_cast<const uint64_t *>(steps.data())}) {
                    SCOPED_TRACE(testing::Message()
                                 << OrynKernel::isaName(isa) << " threads " << th << " steps " << (pSteps != nullptr));
                    std::vector<uint16_t> fast(img.size(), 1);
                    LEN_ApplyPackedMap(fast.data(), img.data(), packed.data(), c.w, c.h, c.shift, pSteps);
                    ASSERT_EQ(ref, fast);
                    std::vector<uint8_t> fastFlags(img.size(), 1);
                    LEN_ApplyPackedNearest(fastFlags.data(), wide.data(), packed.data(), c.w, c.h);
                    ASSERT_EQ(refFlags, fastFlags);
                    std::vector<uint16_t> pairA(img.size(), 1);
                    std::vector<uint16_t> pairB(img.size(), 2);
                    LEN_ApplyPackedMapPair(pairA.data(), img.data(), pairB.data(), img2.data(), packed.data(), c.w, c.h,
                                           c.shift, nullptr, nullptr, pSteps);
                    ASSERT_EQ(ref, pairA);
                    ASSERT_EQ(ref2, pairB);
                    // With the flags in the same pass.
                    std::fill(pairA.begin(), pairA.end(), 3);
                    std::fill(pairB.begin(), pairB.end(), 4);
                    std::fill(fastFlags.begin(), fastFlags.end(), 5);
                    LEN_ApplyPackedMapPair(pairA.data(), img.data(), pairB.data(), img2.data(), packed.data(), c.w, c.h,
                                           c.shift, fastFlags.data(), flags.data(), pSteps);
                    ASSERT_EQ(ref, pairA);
                    ASSERT_EQ(ref2, pairB);
                    ASSERT_EQ(refFlags, fastFlags);
                    // In place, in the map's order (copies filled with a
                    // stale pattern: only what is copied may be read).
                    LEN_PACKED_ORDER order{};
                    LEN_PackedOrder(packed.data(), c.w, c.h, &order);
                    pairA = img;
                    pairB = img2;
                    fastFlags = flags;
                    std::vector<uint16_t> copyA(img.size(), 9), copyB(img.size(), 9);
                    std::vector<uint8_t> copyF(img.size(), 9);
                    LEN_ApplyPackedMapPairInPlace(pairA.data(), copyA.data(), pairB.data(), copyB.data(), packed.data(),
                                                  c.w, c.h, c.shift, fastFlags.data(), copyF.data(), pSteps, order);
                    ASSERT_EQ(ref, pairA);
                    ASSERT_EQ(ref2, pairB);
                    ASSERT_EQ(refFlags, fastFlags);
                    pairA = img;
                    std::fill(copyA.begin(), copyA.end(), 9);
                    LEN_ApplyPackedMapInPlace(pairA.data(), copyA.data(), packed.data(), c.w, c.h, c.shift, pSteps,
                                              order);
                    ASSERT_EQ(ref, pairA);
                }
            }
        }
        for (long i = 0; i < n; ++i) ASSERT_EQ(LEN_PackedNearest(packed[i], c.w), map[i].iMapNearestId) << i;
    }
    // Entries whose neighbours are not one 2 x 2 block, or lie outside the
    // image, cannot be packed.
    std::vector<LEN_INTERP_MAP> odd(12, LEN_InterpEntry(1.5f, 1.0f, 4, 3, 7));
    std::vector<uint64_t> packed(odd.size());
    ASSERT_TRUE(LEN_PackMap(packed.data(), odd.data(), 4, 3));
    odd[5].iMapNearId22 = odd[5].iMapNearId11 + 2;
    EXPECT_FALSE(LEN_PackMap(packed.data(), odd.data(), 4, 3));
    odd[5] = LEN_InterpEntry(1.5f, 1.0f, 4, 3, 7);
    odd[7].iMapNearestId = 12;
    EXPECT_FALSE(LEN_PackMap(packed.data(), odd.data(), 4, 3));
    odd[7] = LEN_InterpEntry(1.5f, 1.0f, 4, 3, 7);
    odd[2].iMapNearId11 = 11;
    odd[2].iMapNearId12 = 12;
    EXPECT_FALSE(LEN_PackMap(packed.data(), odd.data(), 4, 3));
    // On the last column the block is one pixel wide: a neighbour 22 in the
    // next column does not fit.
    odd[2] = LEN_InterpEntry(3.0f, 1.0f, 4, 3, 7);
    ASSERT_TRUE(LEN_PackMap(packed.data(), odd.data(), 4, 3));
    odd[2].iMapNearId22 = odd[2].iMapNearId21 + 1;
    EXPECT_FALSE(LEN_PackMap(packed.data(), odd.data(), 4, 3));
    // There neighbour 12 repeats 11 and carries its weight to it: above a
    // byte the entry cannot be packed.
    odd[2] = LEN_InterpEntry(3.0f, 1.0f, 4, 3, 7);
    odd[2].ucCoef11 = 200;
    odd[2].ucCoef12 = 55;
    ASSERT_TRUE(LEN_PackMap(packed.data(), odd.data(), 4, 3));
    odd[2].ucCoef12 = 56;
    EXPECT_FALSE(LEN_PackMap(packed.data(), odd.data(), 4, 3));
}

TEST(CorrPixelKernels, InPlaceLensOrderCopiesOnlyWhatIsReadAfterItIsWritten)
{
    // Maps that read a fixed distance down (dy > 0) or up, or down at the
    // top and up at the bottom (and the reverse, and the bottom reading the
    // top's rows), in 1 to 3 row bands: the
    // image itself is the source, and the order must write no row before
    // every pixel that reads it has run. The images start with a stale copy
    // pattern, so a row read from a copy that was never taken shows.
    struct Case {
        int w, h;
        float dy;         // rows (fixed shift), or the strength of a vertical lens
        bool bLens;       // dy x (y - centre) / h: reads outward (> 0) or inward
        int top, bottom;  // the order expected: top and bottom part (-1: any)
    };
    const Case cases[] = {
        {640, 40, 6.5f, false, 40, 40},   // every row reads below: top down, nothing copied
        {640, 40, -6.5f, false, 40, 40},  // every row reads above: bottom up
        {640, 40, 0.0f, false, 0, 40},    // own rows: everything copied
        {64, 60, 1.0f, false, 60, 60},    // one row down
        {640, 60, 24.0f, true, -1, -1},   // outward: the top reads up, the bottom down
        {640, 60, -24.0f, true, -1, -1},  // inward: the top reads down, the bottom up
        {37, 23, -9.0f, true, -1, -1},    // odd width: steps across row ends
        {37, 23, 3.5f, false, 23, 23},
        {64, 60, 8.0f, false, -2, -2},    // split: the bottom half reads 16 rows up, into the top half
        {96, 50, -30.5f, false, 50, 50},  // far up: the first rows read outside
        // Up before pixel 448 and down from it: a step of 16 pixels across
        // the row end that reads up (rows 11 and 12 of 37 pixels), then
        // steps that read down.
        {37, 24, -4.5f, false, -3, -3},
    };
    std::mt19937 rng(21);
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " dy " << c.dy << " lens " << c.bLens);
        const long n = static_cast<long>(c.w) * c.h;
        std::vector<LEN_INTERP_MAP> map(static_cast<size_t>(n));
        for (int y = 0; y < c.h; ++y) {
            for (int x = 0; x < c.w; ++x) {
                const float fy = static_cast<float>(y);
                float sy = c.bLens ? fy + c.dy * (fy - 0.5f * static_cast<float>(c.h - 1)) / static_cast<float>(c.h)
                                   : fy + c.dy;
                if (c.top == -2 && 2 * y >= c.h) sy = fy - 2.0f * c.dy;
                if (c.top == -3 && y * c.w + x >= 448) sy = fy - c.dy;
                map[static_cast<size_t>(y) * c.w + x] =
                    LEN_InterpEntry(static_cast<float>(x) + 0.375f, sy, c.w, c.h, 7);
            }
        }
        std::vector<uint64_t> packed(map.size());
        ASSERT_TRUE(LEN_PackMap(packed.data(), map.data(), c.w, c.h));
        std::vector<uint64_t> steps(static_cast<size_t>(LEN_PackedStepWords(n)));
        LEN_PackSteps(steps.data(), packed.data(), c.w, c.h);
        LEN_PACKED_ORDER order{};
        LEN_PackedOrder(packed.data(), c.w, c.h, &order);
        if (c.top >= 0) {
            EXPECT_EQ(order.iTopEnd, c.top);
            EXPECT_EQ(order.iBottomStart, c.bottom);
        } else if (c.top == -2) {
            // The bottom rows that read the top part's rows run from the copy.
            EXPECT_EQ(order.iTopEnd, c.h / 2);
            EXPECT_GE(order.iBottomStart, c.h / 2 + 16);
        } else if (c.top == -3) {
            // The step across the row end reads up: that row is copied.
            EXPECT_EQ(order.iTopEnd, 12);
            EXPECT_EQ(order.iBottomStart, 13);
        } else {
            // The lenses leave a copied middle but run both ends in place.
            EXPECT_GT(order.iTopEnd, 0);
            EXPECT_LT(order.iBottomStart, c.h);
            EXPECT_LT(order.iTopEnd, order.iBottomStart);
        }
        if (c.top == c.h) {
            EXPECT_EQ(order.iUpward, c.dy < 0 ? 1 : 0);
        }
        if (c.bLens) {
            EXPECT_EQ(order.iUpward, c.dy > 0 ? 1 : 2);
        }
        std::vector<uint16_t> img(map.size()), img2(map.size());
        std::vector<uint8_t> flags(map.size());
        for (auto &v : img) v = static_cast<uint16_t>(rng());
        for (auto &v : img2) v = static_cast<uint16_t>(rng() & 0x0FFF);
        for (auto &v : flags) v = static_cast<uint8_t>(rng());
        std::vector<uint16_t> ref(map.size()), ref2(map.size());
        std::vector<uint8_t> refFlags(map.size());
        LEN_ApplyMap_Reference(ref.data(), img.data(), map.data(), c.w, c.h, 7);
        LEN_ApplyMap_Reference(ref2.data(), img2.data(), map.data(), c.w, c.h, 7);
        LEN_ApplyPackedNearest_Reference(refFlags.data(), flags.data(), packed.data(), c.w, c.h);
        for (OrynKernel::Isa isa : OrynKernel::availableIsas()) {
            OrynKernel::ScopedIsa scope(isa);
            for (int th : {1, 2, 3}) {
                OrynKernel::ScopedThreadCount s(th);
                for (const uint64_t *pSteps :
                     {static_cast<const uint64_t *>(nullptr), static_cast<const uint64_t *>(steps.data())}) {
                    SCOPED_TRACE(testing::Message()
                                 << OrynKernel::isaName(isa) << " threads " << th << " steps " << (pSteps != nullptr));
                    std::vector<uint16_t> a = img, b = img2;
                    std::vector<uint8_t> f = flags;
                    // The copies hold the other image: stale values that
                    // differ from the originals.
                    std::vector<uint16_t> copyA = img2, copyB = img;
                    std::vector<uint8_t> copyF(map.size(), 0xA5);
                    LEN_ApplyPackedMapPairInPlace(a.data(), copyA.data(), b.data(), copyB.data(), packed.data(), c.w,
                                                  c.h, 7, f.data(), copyF.data(), pSteps, order);
                    ASSERT_EQ(ref, a);
                    ASSERT_EQ(ref2, b);
                    ASSERT_EQ(refFlags, f);
                    a = img;
                    copyA = img2;
                    LEN_ApplyPackedMapInPlace(a.data(), copyA.data(), packed.data(), c.w, c.h, 7, pSteps, order);
                    ASSERT_EQ(ref, a);
                }
            }
        }
    }
}

TEST(CorrPixelKernels, MaskLanesEqualTheReference)
{
    // Lengths around the 16-, 32- and 64-byte steps; mask values next to 128.
    std::mt19937 rng(5);
    const uint8_t values[] = {0, 1, 127, 128, 129, 255};
    for (long n : {0L, 1L, 15L, 16L, 17L, 31L, 33L, 63L, 64L, 65L, 95L, 640L * 3 + 7}) {
        std::vector<uint8_t> mask(static_cast<size_t>(n));
        std::vector<uint8_t> flags(static_cast<size_t>(n));
        for (long i = 0; i < n; ++i) {
            mask[i] = values[rng() % 6];
            flags[i] = static_cast<uint8_t>(rng());
        }
        std::vector<uint8_t> ref = flags;
        MASK_Apply_Reference(ref.data(), mask.data(), n);
        for (const OrynKernel::Isa isa : OrynKernel::availableIsas()) {
            OrynKernel::ScopedIsa scope(isa);
            std::vector<uint8_t> fast = flags;
            MASK_Apply(fast.data(), mask.data(), n);
            ASSERT_EQ(ref, fast) << n << " " << OrynKernel::isaName(isa);
        }
        for (long i = 0; i < n; ++i) {
            ASSERT_EQ(ref[i] & 0xFB, flags[i] & 0xFB);
            ASSERT_EQ((ref[i] & 0x04) != 0, mask[i] == 128);
        }
    }
}

// Random flags (classes 1..3) and values crowded at 0 and 65535 (the fast
// path's stand-in for a flagged pixel), lists with the image corners and
// edges, a repeated pixel, and rows and columns whose own pixels do not all
// carry the class (their repaired pixels are read by later ones).
TEST(CorrPixelKernels, BadPixelRepairEqualsTheReference)
{
    struct Case {
        int w, h, mask, r;
        int flaggedPercent;
    };
    // Radius 1 takes the lanes along the wholly flagged middle row and
    // column (several vectors and a tail, columns in several strips at 300
    // rows); at 97 % flagged many windows have no good pixel.
    const Case cases[] = {{1, 1, 1, 1, 100},  {2, 2, 1, 1, 50},   {3, 3, 3, 1, 30},    {5, 4, 2, 1, 20},
                          {17, 9, 1, 1, 5},   {17, 9, 1, 1, 90},  {64, 48, 1, 1, 2},   {64, 48, 3, 0, 10},
                          {64, 48, 1, 2, 10}, {33, 21, 2, 8, 30}, {40, 30, 2, 1, 100}, {640, 4, 1, 1, 15},
                          {7, 300, 1, 1, 10}, {64, 48, 3, 1, 97}};
    std::mt19937 rng(11);
    long lChanged = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::Message() << c.w << "x" << c.h << " mask " << c.mask << " R " << c.r << " flagged "
                                          << c.flaggedPercent << "%");
        const long n = static_cast<long>(c.w) * c.h;
        std::vector<uint8_t> flag(static_cast<size_t>(n));
        std::vector<uint16_t> img(static_cast<size_t>(n));
        const uint16_t kEdge[] = {0, 1, 65534, 65535};
        for (long i = 0; i < n; ++i) {
            flag[i] = static_cast<int>(rng() % 100) < c.flaggedPercent ? static_cast<uint8_t>(1 + rng() % 3) : 0;
            img[i] = rng() % 3 == 0 ? kEdge[rng() % 4] : static_cast<uint16_t>(rng());
        }
        // More listed pixels than the fast path reads ahead at once; every
        // third random one keeps its random flag, so the list also holds
        // pixels without the class (skipped).
        std::vector<COOR2D16S> pts{{0, 0}, {static_cast<int16_t>(c.w - 1), static_cast<int16_t>(c.h - 1)}};
        for (const COOR2D16S &p : pts) flag[static_cast<size_t>(p.sY) * c.w + p.sX] |= static_cast<uint8_t>(c.mask);
        for (int i = 0; i < 40; ++i) {
            const COOR2D16S p{static_cast<int16_t>(rng() % c.w), static_cast<int16_t>(rng() % c.h)};
            if (i % 3 != 0) flag[static_cast<size_t>(p.sY) * c.w + p.sX] |= static_cast<uint8_t>(c.mask);
            pts.push_back(p);
        }
        pts.push_back(pts.back());
        const std::vector<int16_t> rows{0, static_cast<int16_t>(c.h - 1), static_cast<int16_t>(c.h / 2)};
        const std::vector<int16_t> cols{static_cast<int16_t>(c.w - 1), 0, static_cast<int16_t>(c.w / 3)};
        // The middle row and column are flagged whole; the others keep their
        // random flags.
        for (int x = 0; x < c.w; ++x) flag[static_cast<size_t>(c.h / 2) * c.w + x] |= static_cast<uint8_t>(c.mask);
        for (int y = 0; y < c.h; ++y) flag[static_cast<size_t>(y) * c.w + c.w / 3] |= static_cast<uint8_t>(c.mask);
        std::vector<uint16_t> ref = img;
        BP_CorrectImage_Reference(ref.data(), flag.data(), c.w, c.h, c.mask, c.r, pts.data(),
                                  static_cast<uint32_t>(pts.size()), rows.data(), 3, cols.data(), 3);
        KernelTest::forEachRunConfig([&](const KernelTest::RunConfig &) {
            std::vector<uint16_t> fast = img;
            BP_CorrectImage(fast.data(), flag.data(), c.w, c.h, c.mask, c.r, pts.data(),
                            static_cast<uint32_t>(pts.size()), rows.data(), 3, cols.data(), 3);
            EXPECT_EQ(ref, fast);
        });
        for (long i = 0; i < n; ++i) lChanged += ref[i] != img[i] ? 1 : 0;
    }
    EXPECT_GT(lChanged, 1000);  // the table really repairs pixels
}

// ---------------------------------------------------------------------------
// Modules on a calibrated handle.

TEST(CorrPixelBP, BadPixelsTakeTheUpperMedianOfTheirGoodNeighbours)
{
    cw::Contents c = Neutral();
    // (10, 10): four of its eight neighbours are bad too, five good values
    // remain in the 3 x 3 window (the centre is bad). (30, 30): everything up
    // to radius 2 is bad, so the ring of radius 3 decides.
    std::vector<cw::BadPixelEntry> bp{Pixel(10, 10, 1), Pixel(9, 9, 1), Pixel(10, 9, 1), Pixel(11, 9, 1)};
    for (int y = 28; y <= 32; ++y)
        for (int x = 28; x <= 32; ++x) bp.push_back(Pixel(x, y, 1));
    c.bp = bp;
    Cali h(&c);
    std::vector<uint16_t> img(kW * kH);
    for (int i = 0; i < kW * kH; ++i) img[i] = static_cast<uint16_t>(i % 1000);
    // Good neighbours of (10, 10) (the window row above is bad): 100, 700,
    // 500, 900, 300.
    img[10 * kW + 9] = 100;
    img[10 * kW + 11] = 700;
    img[11 * kW + 9] = 500;
    img[11 * kW + 10] = 900;
    img[11 * kW + 11] = 300;
    img[10 * kW + 10] = 9999;
    // Ring of radius 3 around (30, 30): 24 pixels, values 1 ... 24.
    std::vector<std::pair<int, int>> ring;
    for (int x = 27; x <= 33; ++x) ring.push_back({x, 27});
    for (int x = 27; x <= 33; ++x) ring.push_back({x, 33});
    for (int y = 28; y <= 32; ++y) ring.push_back({27, y});
    for (int y = 28; y <= 32; ++y) ring.push_back({33, y});
    for (size_t i = 0; i < ring.size(); ++i) img[ring[i].second * kW + ring[i].first] = static_cast<uint16_t>(24 - i);
    img[30 * kW + 30] = 9999;
    ASSERT_EQ(RunBP(h, img, 1), 0u);
    EXPECT_EQ(img[10 * kW + 10], 500);  // the third smallest of five
    EXPECT_EQ(img[30 * kW + 30], 13);   // 24 values 1 ... 24: index 12
}

TEST(CorrPixelBP, ClassesRowsAndColumnsReachOnlyTheirImages)
{
    cw::Contents c = Neutral();
    c.bp = std::vector<cw::BadPixelEntry>{Pixel(5, 5, 2), Pixel(6, 6, 1), Pixel(7, 7, 3), cw::badRow(20, 2),
                                          cw::badColumn(40, 1)};
    Cali h(&c);
    auto flat = [] {
        std::vector<uint16_t> img(kW * kH, 400);
        img[5 * kW + 5] = img[6 * kW + 6] = img[7 * kW + 7] = 4000;
        for (int x = 0; x < kW; ++x) img[20 * kW + x] = 4000;
        for (int y = 0; y < kH; ++y) img[y * kW + 40] = 4000;
        return img;
    };
    std::vector<uint16_t> depth = flat();
    std::vector<uint16_t> gray = flat();
    ASSERT_EQ(RunBP(h, depth, 1), 0u);
    ASSERT_EQ(RunBP(h, gray, 2), 0u);
    // Depth: class 1 and 3 pixels and the class-1 column.
    EXPECT_EQ(depth[5 * kW + 5], 4000);
    EXPECT_EQ(depth[6 * kW + 6], 400);
    EXPECT_EQ(depth[7 * kW + 7], 400);
    EXPECT_EQ(depth[20 * kW + 3], 4000);
    EXPECT_EQ(depth[3 * kW + 40], 400);
    // Gray: class 2 and 3 pixels and the class-2 row.
    EXPECT_EQ(gray[5 * kW + 5], 400);
    EXPECT_EQ(gray[6 * kW + 6], 4000);
    EXPECT_EQ(gray[7 * kW + 7], 400);
    EXPECT_EQ(gray[20 * kW + 3], 400);
    EXPECT_EQ(gray[3 * kW + 40], 4000);
}

TEST(CorrPixelBPMend, TheListsSurviveAReadOutThatDropsEntries)
{
    // A read-out with every second column drops the odd columns' entries;
    // the next full read-out must repair every listed pixel again.
    cw::Contents c = Neutral();
    c.bp = std::vector<cw::BadPixelEntry>{Pixel(3, 4, 1), Pixel(4, 4, 1), Pixel(5, 9, 1)};
    Cali h(&c);
    auto *pstBP = static_cast<BP_GLB_BUFFERS *>(h.Ready()->pGlbBuffer_BP);
    auto *v = static_cast<BP_GLBVAR *>(pstBP->stHead.pstGlbVars);
    BP_INPARAS in;
    CRR_SetCorrectInParasBP(h.Glb(), &in, 1);
    std::vector<uint16_t> img(kW * kH, 100);
    ASSERT_EQ(BP_CorrectBadPoints(img.data(), &in, nullptr), 0u);
    EXPECT_EQ(pstBP->uiWorkBPCnt, 3u);

    const CALI_CORR_PIXEL_MODE eMode = v->eCaliCorrPixelMode;
    v->eCaliCorrPixelMode = CALI_FULL_OFF_ONLY;
    v->bHasThisFrmInitOnce = 0;
    in.stSensorStatus.ucPixelLowResoStepX = 2;
    in.bThisWorkStatusChanged = 1;
    ASSERT_EQ(BP_CorrectBadPoints(img.data(), &in, nullptr), 0u);
    EXPECT_EQ(pstBP->uiWorkBPCnt, 1u);  // only column 4 lies on the grid (as column 2)

    v->eCaliCorrPixelMode = eMode;
    v->bHasThisFrmInitOnce = 0;
    in.stSensorStatus.ucPixelLowResoStepX = 1;
    ASSERT_EQ(BP_CorrectBadPoints(img.data(), &in, nullptr), 0u);
    EXPECT_EQ(pstBP->uiWorkBPCnt, 3u);
    EXPECT_EQ(pstBP->pstCaliParas->uiValidBPCnt, 3u);
    img.assign(kW * kH, 100);
    img[4 * kW + 3] = img[4 * kW + 4] = img[9 * kW + 5] = 3000;
    in.bThisWorkStatusChanged = 0;
    ASSERT_EQ(BP_CorrectBadPoints(img.data(), &in, nullptr), 0u);
    EXPECT_EQ(img[4 * kW + 3], 100);
    EXPECT_EQ(img[4 * kW + 4], 100);
    EXPECT_EQ(img[9 * kW + 5], 100);
}

TEST(CorrPixelModules, AnImageAbove307200PixelsFailsWithTheSizeBit)
{
    cw::Contents c = Neutral();
    cw::addGrayRecords(c);
    Cali h(&c);
    GLB_BUFFERS *g = h.Ready();
    std::vector<uint16_t> img(640 * 481, 100);
    BP_INPARAS bp;
    CRR_SetCorrectInParasBP(g, &bp, 1);
    FPN_INPARAS fpn;
    CRR_SetCorrectInParasFPN(g, &fpn);
    LUMA_INPARAS luma;
    CRR_SetCorrectInParasLUMA(g, &luma);
    LEN_INPARAS len;
    CRR_SetCorrectInParasLen(g, &len);
    bp.usWidth = fpn.usWidth = luma.usWidth = len.usWidth = 640;
    bp.usHeight = fpn.usHeight = luma.usHeight = len.usHeight = 481;
    EXPECT_EQ(BP_CorrectBadPoints(img.data(), &bp, nullptr), 16u);
    EXPECT_EQ(FPN_CorrectFixedPatternNoise(img.data(), &fpn, nullptr, nullptr), 16u);
    EXPECT_EQ(LUMA_CorrectLensShadingNoise(img.data(), &luma, nullptr, nullptr), 16u);
    EXPECT_EQ(LEN_CorrectLenDistort(img.data(), &len, nullptr), 16u);
    // The mask keeps no word: the flags stay.
    static_cast<MASK_GLBVAR *>(static_cast<MASK_GLB_BUFFERS *>(g->pGlbBuffer_MASK)->stHead.pstGlbVars)->bEnableCorrect =
        1;
    std::vector<FLAG_PIXEL> flags(640 * 481);
    for (auto &f : flags) f.ucFlagValue = 0x41;
    MASK_INPARAS mask;
    CRR_SetCorrectInParasMASK(g, &mask);
    mask.iWidth = 640;
    mask.iHeight = 481;
    MASK_CorrectMaskInvalidPixels(flags.data(), &mask);
    for (const auto &f : flags) ASSERT_EQ(f.ucFlagValue, 0x41);
    // Null records: 2.
    EXPECT_EQ(BP_CorrectBadPoints(img.data(), nullptr, nullptr), 2u);
    EXPECT_EQ(LEN_CorrectLenDistort(img.data(), nullptr, nullptr), 2u);
}

// FPN_CorrectWithLuma against FPN_CorrectFixedPatternNoise and then (when
// FPN succeeded) LUMA_CorrectLensShadingNoise, each on its own handle of the
// same calibration: image, success words and value coding alike, whether
// both passes run, one of them fails or is off.
TEST(CorrPixelModules, FpnWithLumaLeavesWhatTheTwoCallsLeave)
{
    struct Case {
        const char *name;
        uint8_t fpnType;  // 1 column errors, 2 pixel errors
        int lumaBlockX;   // 40: one block across the output, LUMA fails
        bool lumaOn;
        uint16_t fpnHeight;  // above kH: FPN fails (its size bit)
        CORR_PIXEL_GRAYBG_MODE mode;
        int errMean;  // from 1024 on FPN makes the output coding normal
    } cases[] = {
        {"columns", 1, 16, true, kH, CORR_PIXEL_GRAYBG_MODE_NORMAL, 0},
        {"pixels", 2, 16, true, kH, CORR_PIXEL_GRAYBG_MODE_NORMAL, 0},
        {"columns, down", 1, 16, true, kH, CORR_PIXEL_GRAYBG_MODE_2048DOWN, 2500},
        {"luminance fails", 1, 40, true, kH, CORR_PIXEL_GRAYBG_MODE_NORMAL, 2500},
        {"luminance off", 2, 16, false, kH, CORR_PIXEL_GRAYBG_MODE_NORMAL, 0},
        {"FPN fails", 1, 16, true, 7000, CORR_PIXEL_GRAYBG_MODE_NORMAL, 2500},
    };
    std::mt19937 rng(9);
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        cw::Contents c = Neutral();
        cw::addGrayRecords(c);
        c.fpn->type = k.fpnType;
        c.fpn->errors.resize(k.fpnType == 1 ? kW : kW * kH);
        for (auto &e : c.fpn->errors) e = static_cast<int16_t>(k.errMean + static_cast<int>(rng() % 4001) - 2000);
        c.luma->blockX = static_cast<uint8_t>(k.lumaBlockX);
        c.luma->blockY = 12;
        const size_t nGains = static_cast<size_t>(kW / k.lumaBlockX) * (kH / 12);
        c.luma->gains.resize(nGains);
        for (auto &g : c.luma->gains) g = 0.5f + static_cast<float>(rng() % 1000) / 500.0f;
        std::vector<uint16_t> img(kW * kH);
        for (auto &v : img) v = static_cast<uint16_t>(rng() % 4096);
        img[0] = 65535;
        img[1] = 0;
        auto prepare = [&](Cali &h, FPN_INPARAS *pF, LUMA_INPARAS *pL) {
            h.Dyn([&](CORR_DYNPARA &d) { d.ucEnableCorrLUMA = k.lumaOn ? 1 : 0; });
            GLB_BUFFERS *g = h.Ready();
            CRR_SetCorrectInParasFPN(g, pF);
            CRR_SetCorrectInParasLUMA(g, pL);
            pF->ePixelGrayBgMode = k.mode;
            pF->usHeight = k.fpnHeight;
        };
        Cali two(&c);
        FPN_INPARAS f2;
        LUMA_INPARAS l2;
        prepare(two, &f2, &l2);
        std::vector<uint16_t> imgTwo = img;
        CORR_PIXEL_GRAYBG_MODE eTwo = CORR_PIXEL_GRAYBG_MODE_2048DOWN;
        const unsigned int uiFpnTwo = FPN_CorrectFixedPatternNoise(imgTwo.data(), &f2, &eTwo, nullptr);
        unsigned int uiLumaTwo = 77;  // untouched when FPN fails
        if (uiFpnTwo == 0) uiLumaTwo = LUMA_CorrectLensShadingNoise(imgTwo.data(), &l2, &eTwo, nullptr);

        Cali one(&c);
        FPN_INPARAS f1;
        LUMA_INPARAS l1;
        prepare(one, &f1, &l1);
        std::vector<uint16_t> imgOne = img;
        CORR_PIXEL_GRAYBG_MODE eOne = CORR_PIXEL_GRAYBG_MODE_2048DOWN;
        unsigned int uiLumaOne = 77;
        EXPECT_EQ(FPN_CorrectWithLuma(imgOne.data(), &f1, &l1, &eOne, &uiLumaOne), uiFpnTwo);
        EXPECT_EQ(uiLumaOne, uiLumaTwo);
        EXPECT_EQ(eOne, eTwo);
        EXPECT_EQ(imgOne, imgTwo);
        // The cases do what their names say.
        EXPECT_EQ(uiFpnTwo != 0, k.fpnHeight != kH);
        EXPECT_EQ(uiLumaTwo != 0, k.lumaBlockX == 40 || k.fpnHeight != kH);
        EXPECT_EQ(imgTwo == img, k.fpnHeight != kH);
        EXPECT_EQ(eTwo == CORR_PIXEL_GRAYBG_MODE_NORMAL, k.errMean > 0 && k.fpnHeight == kH);
    }
}

TEST(CorrPixelLumaMend, AnOutputGridBelowTwoBlocksFailsAndSmallerGridsStayInsideTheGains)
{
    cw::Contents c = Neutral();
    cw::addGrayRecords(c);
    c.luma->blockX = 16;  // 4 x 4 gains of the 64 x 48 calibration
    c.luma->blockY = 12;
    c.luma->gains.assign(16, 2.0f);
    Cali h(&c);
    h.Dyn([](CORR_DYNPARA &d) { d.ucEnableCorrLUMA = 1; });
    LUMA_INPARAS in;
    CRR_SetCorrectInParasLUMA(h.Ready(), &in);
    std::vector<uint16_t> img(kW * kH, 100);
    in.usWidth = 24;  // one block across
    in.bThisWorkStatusChanged = 1;
    EXPECT_EQ(LUMA_CorrectLensShadingNoise(img.data(), &in, nullptr, nullptr),
              static_cast<unsigned int>(LUMA_FAIL_INVALID_CALI_BLOCK_X));
    in.usWidth = 40;  // two blocks of the four
    in.usHeight = 30;
    ASSERT_EQ(LUMA_CorrectLensShadingNoise(img.data(), &in, nullptr, nullptr), 0u);
    for (int i = 0; i < 40 * 30; ++i) ASSERT_NEAR(img[i], 200, 1) << i;  // products truncate
    EXPECT_EQ(img[40 * 30], 100);
}

// ---------------------------------------------------------------------------
// Whole frames with writer-made blobs.

TEST(CorrPixelFrame, TheNeutralBlobLeavesDepthAndAmplitudeUnchanged)
{
    const cw::Contents n = Neutral();
    Cali plain(nullptr);
    Cali cali(&n);
    for (double d : {700.0, 2600.0}) {
        Scene s;
        s.dDistanceMM = d;
        s.dSlopeXMM = 4.0;
        plain.Run(s);
        cali.Run(s);
        ASSERT_EQ(cali.m_succ, 0u);
        EXPECT_EQ(cali.m_abn & (CORR_ARITH_ABNORMAL_CORRECT_BP_FAIL | CORR_ARITH_ABNORMAL_CORRECT_LEN_FAIL), 0u);
        // No gray FPN record: the gray image is handled as without calibration.
        EXPECT_EQ(cali.m_abn & CORR_ARITH_ABNORMAL_CORRECT_FPN_FAIL,
                  plain.m_abn & CORR_ARITH_ABNORMAL_CORRECT_FPN_FAIL);
        // Without calibration the lens and bad-pixel corrections report their bits.
        EXPECT_NE(plain.m_abn & CORR_ARITH_ABNORMAL_CORRECT_BP_FAIL, 0u);
        EXPECT_NE(plain.m_abn & CORR_ARITH_ABNORMAL_CORRECT_LEN_FAIL, 0u);
        for (int i = 0; i < kW * kH; ++i) {
            ASSERT_EQ(cali.U16(cali.m_depth)[i], plain.U16(plain.m_depth)[i]) << i;
            ASSERT_EQ(cali.U16(cali.m_amp)[i], plain.U16(plain.m_amp)[i]) << i;
        }
    }
}

TEST(CorrPixelFrame, ALensWithoutDistortionKeepsEveryPixel)
{
    // Focal lengths and principal points (counted from 0) whose trip through
    // the normalised plane and back leaves single-precision residues just
    // below some pixel positions (with 58 / 30 a few columns).
    const struct {
        float fx, fy, cx, cy;
    } kLenses[] = {{58.0f, 58.0f, 30.0f, 25.5f}, {61.3f, 47.9f, 33.7f, 21.2f}, {528.0f, 528.0f, 32.0f, 24.0f}};
    Cali plain(nullptr);
    for (const auto &l : kLenses) {
        SCOPED_TRACE(l.fx);
        cw::Contents c = Neutral();
        c.len->paras = {l.fx, l.fy, l.cx + 1, l.cy + 1, 0, 0, 0, 0, 0};
        Cali cali(&c);
        Scene s;
        s.dDistanceMM = 1300.0;
        s.dSlopeXMM = 9.0;  // neighbours differ in every direction
        s.dSlopeYMM = 5.0;
        plain.Run(s);
        cali.Run(s);
        ASSERT_EQ(cali.m_succ, 0u);
        ASSERT_EQ(cali.m_abn & CORR_ARITH_ABNORMAL_CORRECT_LEN_FAIL, 0u);
        for (int i = 0; i < kW * kH; ++i) {
            ASSERT_EQ(cali.U16(cali.m_depth)[i], plain.U16(plain.m_depth)[i]) << i;
            ASSERT_EQ(cali.U16(cali.m_amp)[i], plain.U16(plain.m_amp)[i]) << i;
        }
    }
}

TEST(CorrPixelFrame, BadPixelsOfTheBlobAreRepaired)
{
    cw::Contents c = Neutral();
    c.bp = std::vector<cw::BadPixelEntry>{Pixel(12, 7, 3), Pixel(50, 40, 1)};
    Cali h(&c);
    Scene s;
    s.dDistanceMM = 1800.0;
    // The listed pixels see a wall 600 mm nearer.
    s.fnRadialMM = [](int x, int y) { return (x == 12 && y == 7) || (x == 50 && y == 40) ? 1200.0 : 1800.0; };
    h.Run(s);
    ASSERT_EQ(h.m_succ, 0u);
    EXPECT_NEAR(h.DepthMM(12, 7), 1800.0, 2.0);
    EXPECT_NEAR(h.DepthMM(50, 40), 1800.0, 2.0);
    EXPECT_NEAR(h.DepthMM(13, 7), 1800.0, 2.0);
}

TEST(CorrPixelFrame, TheMaskFlagsPixelsOutsideTheValidColumns)
{
    cw::Contents c = Neutral();
    c.mask->firstCol.assign(kH, 6);
    c.mask->lastCol.assign(kH, kW - 9);
    for (int y = 20; y < 30; ++y) c.mask->firstCol[y] = 10;
    Cali h(&c);
    h.Dyn([](CORR_DYNPARA &d) { d.ucEnableCorrMask = 1; });
    Scene s;
    h.Run(s);
    ASSERT_EQ(h.m_succ, 0u);
    const uint8_t kMask = 0x04;
    for (int y : {0, 20, 47}) {
        for (int x = 0; x < kW; ++x) {
            const int first = (y >= 20 && y < 30) ? 10 : 6;
            const bool masked = x < first || x > kW - 9;
            EXPECT_EQ((h.Flag(x, y) & kMask) != 0, masked) << x << "," << y;
        }
    }
}

TEST(CorrPixelFrame, FpnRemovesTheColumnErrorsOfTheGrayImage)
{
    cw::Contents c = Neutral();
    cw::addGrayRecords(c);
    for (int x = 0; x < kW; ++x) c.fpn->errors[x] = static_cast<int16_t>((x % 5) * 20 - 30);
    Cali h(&c);
    Scene s;  // gray 1500, background 300
    h.Run(s);
    ASSERT_EQ(h.m_succ, 0u);
    EXPECT_EQ(h.m_abn & CORR_ARITH_ABNORMAL_CORRECT_FPN_FAIL, 0u);
    // The calibrated error replaces the background subtraction.
    for (int y : {0, 33}) {
        for (int x = 0; x < kW; ++x) EXPECT_EQ(h.Gray(x, y), 1500 - ((x % 5) * 20 - 30)) << x;
    }
}

TEST(CorrPixelFrame, LuminanceGainsFollowTheBlockGrid)
{
    cw::Contents c = Neutral();
    cw::addGrayRecords(c);
    c.luma->blockX = 16;
    c.luma->blockY = 12;
    c.luma->gains.clear();
    for (int j = 0; j < 4; ++j)
        for (int i = 0; i < 4; ++i) c.luma->gains.push_back(1.0f + 0.1f * static_cast<float>(i));
    Cali h(&c);
    h.Dyn([](CORR_DYNPARA &d) { d.ucEnableCorrLUMA = 1; });
    Scene s;
    h.Run(s);
    ASSERT_EQ(h.m_succ, 0u);
    EXPECT_EQ(h.m_abn & CORR_ARITH_ABNORMAL_CORRECT_LUMA_FAIL, 0u);
    // A gain linear in the block index is linear in x, borders included:
    // centre of block i at 16 i + 7.5.
    for (int y : {0, 24, 47}) {
        for (int x = 0; x < kW; ++x) {
            const double g = 1.0 + 0.1 * (x - 7.5) / 16.0;
            EXPECT_NEAR(h.Gray(x, y), 1500.0 * g, 1.0) << x << "," << y;
        }
    }
}

// Source position of output pixel (x, y) through the lens of the blob
// (principal point counted from 0, zoom 1).
void Distort(double fx, double fy, double cx, double cy, double k1, int x, int y, double *pxs, double *pys)
{
    const double xn = (x - cx) / fx;
    const double yn = (y - cy) / fy;
    const double r = 1.0 + k1 * (xn * xn + yn * yn);
    *pxs = xn * r * fx + cx;
    *pys = yn * r * fy + cy;
}

TEST(CorrPixelFrame, LensDistortionMovesDepthAsTheLensSays)
{
    const double fx = 50.0, fy = 52.0, cx = 31.5, cy = 23.0, k1 = 0.25;
    cw::Contents c = Neutral();
    c.len->paras = {static_cast<float>(fx),
                    static_cast<float>(fy),
                    static_cast<float>(cx + 1),
                    static_cast<float>(cy + 1),
                    static_cast<float>(k1),
                    0,
                    0,
                    0,
                    0};
    Cali h(&c);
    Scene s;
    s.dDistanceMM = 1500.0;
    s.dSlopeXMM = 6.0;
    s.dSlopeYMM = 4.0;
    h.Run(s);
    ASSERT_EQ(h.m_succ, 0u);
    EXPECT_EQ(h.m_abn & CORR_ARITH_ABNORMAL_CORRECT_LEN_FAIL, 0u);
    int iMoved = 0;
    for (int y = 0; y < kH; y += 3) {
        for (int x = 0; x < kW; x += 3) {
            double xs = 0;
            double ys = 0;
            Distort(fx, fy, cx, cy, k1, x, y, &xs, &ys);
            if (xs < 0 || ys < 0 || xs > kW - 1 || ys > kH - 1) {
                EXPECT_EQ(h.U16(h.m_depth)[y * kW + x], 0) << x << "," << y;
                continue;
            }
            EXPECT_NEAR(h.DepthMM(x, y), 1500.0 + 6.0 * xs + 4.0 * ys, 2.0) << x << "," << y;
            if (std::hypot(xs - x, ys - y) > 1.0) ++iMoved;
        }
    }
    EXPECT_GT(iMoved, 20);  // the lens moves a good part of the image
    // The depth record reports the lens as stored.
    EXPECT_FLOAT_EQ(h.m_depth.stInfo.stDepthInfo.fLensParas[0], static_cast<float>(fx));
    EXPECT_FLOAT_EQ(h.m_depth.stInfo.stDepthInfo.fLensParas[2], static_cast<float>(cx + 1));
}

// Every image correction on with a distorted lens: the frame's outputs on
// every instruction set equal those of the baseline, which runs the lens of
// depth, amplitude and flags one image at a time through the full map (the
// others share one pass over the packed map where they have lanes).
TEST(CorrPixelFrame, EveryCorrectionOnGivesTheSameFrameOnEveryInstructionSet)
{
    cw::Contents c = Neutral();
    cw::addGrayRecords(c);
    c.bp = {Pixel(5, 7, 3), Pixel(40, 30, 1), Pixel(63, 47, 3), Pixel(0, 0, 2), {-2, 1020}, {-3, 1033}};
    for (int y = 0; y < kH; ++y) {
        c.mask->firstCol[y] = 2;
        c.mask->lastCol[y] = kW - 3;
    }
    for (int x = 0; x < kW; ++x) c.fpn->errors[x] = static_cast<int16_t>(x % 5 - 2);
    for (size_t i = 0; i < c.luma->gains.size(); ++i) c.luma->gains[i] = 1.0f + 0.02f * static_cast<float>(i % 7);
    c.len->paras = {50.0f, 52.0f, 32.5f, 24.0f, 0.25f, -0.05f, 0.002f, -0.001f, 0.0f};
    auto run = [&c](OrynKernel::Isa isa, std::vector<std::vector<uint8_t>> *pOut) {
        OrynKernel::ScopedIsa scope(isa);
        Cali h(&c);
        h.Dyn([](CORR_DYNPARA &d) {
            d.ucEnableCorrMask = 1;
            d.ucEnableCorrLUMA = 1;
        });
        Scene s;
        s.dDistanceMM = 1800.0;
        s.dSlopeXMM = 9.0;
        s.dSlopeYMM = -5.0;
        for (int k = 0; k < 2; ++k) {  // the first frame builds the tables
            h.Run(s);
            ASSERT_EQ(h.m_succ, 0u);
            ASSERT_EQ(h.m_abn & (CORR_ARITH_ABNORMAL_CORRECT_BP_FAIL | CORR_ARITH_ABNORMAL_CORRECT_LEN_FAIL |
                                 CORR_ARITH_ABNORMAL_CORRECT_FPN_FAIL | CORR_ARITH_ABNORMAL_CORRECT_LUMA_FAIL),
                      0u);
        }
        pOut->clear();
        for (const CORR_OIMG *o : {&h.m_depth, &h.m_amp, &h.m_gray, &h.m_bg, &h.m_conf, &h.m_flag}) {
            const size_t bytes = static_cast<size_t>(kW) * kH * (o == &h.m_conf || o == &h.m_flag ? 1 : 2);
            const auto *p = reinterpret_cast<const uint8_t *>(o->pcBuffer);
            ASSERT_NE(p, nullptr);
            pOut->emplace_back(p, p + bytes);
        }
    };
    std::vector<std::vector<uint8_t>> ref;
    run(OrynKernel::baselineIsa(), &ref);
    for (OrynKernel::Isa isa : OrynKernel::availableIsas()) {
        std::vector<std::vector<uint8_t>> out;
        run(isa, &out);
        ASSERT_EQ(out.size(), ref.size());
        for (size_t k = 0; k < ref.size(); ++k) EXPECT_EQ(out[k], ref[k]) << OrynKernel::isaName(isa) << " image " << k;
    }
}

TEST(CorrPixelFrame, PointCloudOfAFlatWallFollowsTheCalibratedLens)
{
    const double fx = 58.0, fy = 61.0, cx = 30.0, cy = 25.5;
    cw::Contents c = Neutral();
    c.len->paras = {static_cast<float>(fx),
                    static_cast<float>(fy),
                    static_cast<float>(cx + 1),
                    static_cast<float>(cy + 1),
                    0,
                    0,
                    0,
                    0,
                    0};
    Cali h(&c, [](CORR_FIXPARA &p) {
        p.eOutBufferType_PointCloud = OIMG_BUFFER_INNER;
        p.eOutPointCloudType = PC_TYPE_PC32F;
    });
    CORR_OIMG pc;
    std::memset(&pc, 0, sizeof(pc));
    pc.eBufferType = OIMG_BUFFER_INNER;
    h.m_out.pstOutPointCloud = &pc;
    for (double d : {900.0, 2400.0}) {
        SCOPED_TRACE(d);
        Scene s;
        s.dAmplitude = 3000.0;
        s.fnRadialMM = [=](int x, int y) { return WallRadialMM(d, fx, fy, cx, cy, x, y); };
        h.Run(s);
        ASSERT_EQ(h.m_succ, 0u);
        EXPECT_EQ(h.m_abn & CORR_ARITH_ABNORMAL_CALC_POINTCLOUD, 0u);  // no default lens
        ASSERT_NE(pc.pcBuffer, nullptr);
        for (int y : {0, 20, 47}) {
            for (int x : {0, 30, 63}) {
                float p[3];
                std::memcpy(p, pc.pcBuffer + (y * kW + x) * 12, sizeof p);
                EXPECT_NEAR(p[2], d, 1.0) << x << "," << y;
                EXPECT_NEAR(p[0] / p[2], (x - cx) / fx, 1e-5) << x << "," << y;
                EXPECT_NEAR(p[1] / p[2], (y - cy) / fy, 1e-5) << x << "," << y;
            }
        }
    }
}

TEST(CorrPixelExposure, ThePhaseMeanHasItsBadPixelsRepairedBeforeTheBlocksAreMeasured)
{
    cw::Contents c = Neutral();
    c.bp = std::vector<cw::BadPixelEntry>{Pixel(20, 20, 1), Pixel(21, 20, 2)};
    Cali h(&c);
    h.Dyn([](CORR_DYNPARA &d) { d.ucEnableAE = 1; });
    GLB_BUFFERS *g = h.Ready();
    std::vector<uint16_t> phase(kW * kH, 2000);
    phase[20 * kW + 20] = phase[20 * kW + 21] = 4000;  // both stuck bright
    std::vector<uint16_t> amp(kW * kH, 300);
    std::vector<FLAG_PIXEL> flags(kW * kH);
    AE_INPARAS_PHASE in{};
    in.pThisGlbBuffer = g->pGlbBuffer_AE;
    in.pGlbBuffer_BP = g->pGlbBuffer_BP;
    for (auto &p : in.pusPhases) p = phase.data();
    in.pusAmp = amp.data();
    in.pstFlag = flags.data();
    in.usWidth = kW;
    in.usHeight = kH;
    in.stSensorStatus = g->pstGlbFixVars->stWorkSensorStatus;
    in.usCurrExposureTimeUS_Phase = 200;
    uint8_t b = 0;
    uint16_t n = 0;
    ASSERT_EQ(AE_AutoExposureTimeOfPhase(&in, &b, &n), 0u);
    const uint16_t *pusMean = static_cast<AE_GLB_BUFFERS *>(g->pGlbBuffer_AE)->pusPhaseMeanImg;
    EXPECT_EQ(pusMean[20 * kW + 20], 2000);  // depth and amplitude class: repaired
    EXPECT_EQ(pusMean[20 * kW + 21], 4000);  // gray class only: kept
    // Without the bad-pixel module the mean keeps the defect.
    in.pGlbBuffer_BP = nullptr;
    ASSERT_EQ(AE_AutoExposureTimeOfPhase(&in, &b, &n), 0u);
    EXPECT_EQ(pusMean[20 * kW + 20], 4000);
}

TEST(CorrPixelFrame, AWindowedReadOutMapsTheCalibrationThroughTheCoordinateMap)
{
    // Every second column and row of the 64 x 48 calibration: 32 x 24 output
    // pixels, calibration pixel mode 4.
    CaptureSpec windowed = Small();
    windowed.usWidth = 32;
    windowed.usHeight = 24;
    windowed.stSensor.ucXStep = 2;
    windowed.stSensor.ucYStep = 2;
    cw::Contents c = Neutral();
    c.len->paras = {50.0f, 52.0f, 32.5f, 24.0f, 0, 0, 0, 0, 0};
    // (8, 6) lies on the output grid at (4, 3); (9, 6) does not.
    c.bp = std::vector<cw::BadPixelEntry>{Pixel(8, 6, 1), Pixel(9, 6, 1)};
    Cali h(&c, nullptr, windowed);
    Scene s;
    s.dDistanceMM = 1600.0;
    s.fnRadialMM = [](int x, int y) { return x == 4 && y == 3 ? 900.0 : 1600.0; };
    h.Run(s);
    ASSERT_EQ(h.m_succ, 0u);
    EXPECT_EQ(h.Glb()->pstGlbFixVars->eCaliCorrPixelMode, CALI_FULL_OFF_ONLY);
    EXPECT_EQ(h.m_abn & (CORR_ARITH_ABNORMAL_CORRECT_BP_FAIL | CORR_ARITH_ABNORMAL_CORRECT_LEN_FAIL), 0u);
    EXPECT_EQ(static_cast<BP_GLB_BUFFERS *>(h.Glb()->pGlbBuffer_BP)->uiWorkBPCnt, 1u);
    EXPECT_NEAR(h.DepthMM(4, 3), 1600.0, 2.0);
    EXPECT_NEAR(h.DepthMM(20, 13), 1600.0, 2.0);  // the lens without distortion keeps the image
    // Lens of the output grid: focal lengths and principal point halved.
    const float *pf = h.m_depth.stInfo.stDepthInfo.fLensParas;
    EXPECT_FLOAT_EQ(pf[0], 25.0f);
    EXPECT_FLOAT_EQ(pf[1], 26.0f);
    EXPECT_FLOAT_EQ(pf[2], 31.5f / 2.0f);
    EXPECT_FLOAT_EQ(pf[3], 23.0f / 2.0f);
}

}  // namespace

TEST(CorrPixelFrame, TheNeutralBlobGivesTheUncalibratedFrameAtFullSize)
{
    // The camera's frame: 640 x 480, use case 18 (gray and background), gray
    // and background coded from 2048 up, depth along the optical axis.
    const auto camera = [](CORR_FIXPARA &p) {
        p.ePixelGrayBgMode = CORR_PIXEL_GRAYBG_MODE_2048UP;
        p.usPixelGrayBgZeroValue = 2048;
        p.eOutDepthValueType = DEPTH_VALUE_XYZ;
    };
    const cw::Contents n = cw::neutralContents(cw::Version::V3_1, {120, 20}, 640, 480);
    Cali plain(nullptr, camera, CaptureSpec{});
    Cali cali(&n, camera, CaptureSpec{});
    // Every correction on. (Not the phase-difference smoothing: it needs the
    // coordinate map of a calibration and so only runs with one.)
    for (Cali *h : {&plain, &cali}) {
        h->Dyn([](CORR_DYNPARA &d) {
            d.ucEnableCorrSingleDepth = 0;
            d.ucEnableCorrLUMA = 1;
            d.ucEnableCorrMask = 1;
        });
    }
    const int iLen = 640 * 480;
    const auto u8 = [](const CORR_OIMG &o, int i) { return reinterpret_cast<const uint8_t *>(o.pcBuffer)[i]; };
    for (double d : {300.0, 1500.0, 4400.0}) {
        SCOPED_TRACE(d);
        Scene s;
        s.dDistanceMM = d;
        s.dSlopeXMM = 1.5;  // every pixel differs from its neighbours
        s.dSlopeYMM = 0.75;
        s.usGray = 2048 + 700;
        s.usBg = 2048 + 100;
        plain.Run(s);
        cali.Run(s);
        ASSERT_EQ(plain.m_succ, 0u);
        ASSERT_EQ(cali.m_succ, 0u);
        int iDepth = 0, iAmp = 0, iGray = 0, iConf = 0, iFlag = 0;
        for (int i = 0; i < iLen; ++i) {
            iDepth += cali.U16(cali.m_depth)[i] != plain.U16(plain.m_depth)[i];
            iAmp += cali.U16(cali.m_amp)[i] != plain.U16(plain.m_amp)[i];
            iGray += cali.U16(cali.m_gray)[i] != plain.U16(plain.m_gray)[i];
            iConf += u8(cali.m_conf, i) != u8(plain.m_conf, i);
            iFlag += u8(cali.m_flag, i) != u8(plain.m_flag, i);
        }
        EXPECT_EQ(iDepth, 0);
        EXPECT_EQ(iAmp, 0);
        EXPECT_EQ(iGray, 0);
        EXPECT_EQ(iConf, 0);
        EXPECT_EQ(iFlag, 0);
        EXPECT_EQ(plain.U16(plain.m_gray)[iLen / 2], 600);  // background subtracted, coding removed
        // The same lens, reported as the record stores it (principal point
        // counted from 1).
        const float *pfPlain = plain.m_depth.stInfo.stDepthInfo.fLensParas;
        const float *pfCali = cali.m_depth.stInfo.stDepthInfo.fLensParas;
        EXPECT_EQ(std::vector<float>(pfCali, pfCali + 5),
                  (std::vector<float>{pfPlain[0], pfPlain[1], pfPlain[2] + 1, pfPlain[3] + 1, pfPlain[4]}));
    }
}
