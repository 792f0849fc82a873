// Registration to the colour camera: the per-frame word, the projection of a
// known scene, the occlusion rule, the colour conversion, and the fast paths
// against their references.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <cstring>
#include <random>
#include <vector>

#include "Registration/reg_registration.h"
#include "Registration/wb_abnormal.h"
#include "_Main/mainc_internal.h"
#include "cali_writer.h"
#include "support/corr_synth.h"
#include "kernel/dispatch.h"
#include "kernel/parallel.h"

namespace {

using namespace NAMESPACE_CORR;

// NV12 size: a full luma plane of REG_RGB_PIXELS bytes followed by an interleaved chroma plane of
// half that size.
constexpr int kYuvBytes = REG_RGB_PIXELS * 3 / 2;

// A registration record switched on, with a calibration record of the given
// geometry (or none) and an identity coordinate map.
class RegModule {
  public:
    // Allocates and initialises a registration module and switches it on for iWidth * iHeight
    // depth pixels. The coordinate map is the identity, pixel mode is CALI_CORR_FULL_OFF, and the
    // sensor steps are 1. The colour image starts a uniform 128 and the output is filled with
    // 0xAB, so any pixel the run does not write keeps that value.
    RegModule(int iWidth, int iHeight) : m_w(iWidth), m_h(iHeight)
    {
        m_pst = REG_AllocateFixGlbBuffers();
        REG_InitGlbVars(m_pst);
        // Enabling with the pixel count allocates the module's buffers. The other tests read its
        // depth-to-colour map from pstDepthToRgbMap.
        EXPECT_EQ(REG_SetEnable(m_pst, 1, iWidth * iHeight), 1);
        std::memset(&m_map, 0, sizeof(m_map));
        // The identity map sends output pixel (x, y) to sensor pixel (x, y). Tests overwrite
        // entries to steer pixels elsewhere.
        for (int x = 0; x < CORR_MAX_IMG_WIDTH; ++x) m_map.iRoiXMapLUT[x] = x;
        for (int y = 0; y < CORR_MAX_IMG_HEIGHT; ++y) m_map.iRoiYMapLUT[y] = y;
        Vars()->pstCoorMap = &m_map;
        Vars()->eCaliCorrPixelMode = CALI_CORR_FULL_OFF;
        std::memset(&m_status, 0, sizeof(m_status));
        m_status.ucPixelLowResoStepX = 1;
        // Step 0 would collapse every sample onto the window start, so both steps start at 1.
        m_status.ucPixelLowResoStepY = 1;
        m_yuv.assign(kYuvBytes, 128);
        m_out.assign(static_cast<size_t>(iWidth) * iHeight * 3, 0xAB);
    }
    ~RegModule()
    {
        // The release function takes a void pointer's address, so a local copy is passed.
        void *p = m_pst;
        REG_ReleaseGlbBuffers(&p);
    }
    RegModule(const RegModule &) = delete;
    RegModule &operator=(const RegModule &) = delete;

    REG_GLBVAR *Vars() const { return REG_Vars(m_pst); }
    // Loads a calibration: ToF and colour intrinsics, rotation, translation.
    void Calibrate(const float *pfTofK, const float *pfRgbK, const float *pfR, const float *pfT, uint8_t ucLeft = 1)
    {
        uint32_t uiBytes = 0;
        // Allocates a single calibration record. The byte count it reports is not used.
        m_pst->pstREGCaliParas = GLB_CallocArray<CALIPARAS_REG>(1, &uiBytes);
        CALIPARAS_REG &c = *m_pst->pstREGCaliParas;
        std::memcpy(c.fTofIntrinsicMatrix, pfTofK, sizeof(c.fTofIntrinsicMatrix));
        std::memcpy(c.fRgbIntrinsicMatrix, pfRgbK, sizeof(c.fRgbIntrinsicMatrix));
        std::memcpy(c.fRotationMatrix, pfR, sizeof(c.fRotationMatrix));
        std::memcpy(c.fTranslationMatrix, pfT, sizeof(c.fTranslationMatrix));
        c.bIsRgbCameraLeft = ucLeft;
        // Marking the calibration as loaded turns projection on. Without it the run returns
        // REG_FAIL_CALIPARA_LOAD_FAIL and samples the colour image directly, as the no calibration
        // case below shows.
        Vars()->bCaliParaLoadSucc = 1;
        Vars()->bEnableInitOnce = 1;
    }
    uint32_t Run(uint16_t *pusDepth)
    {
        // The input record holds the module, colour image, depth, depth size, a 640 x 480 colour
        // size and the sensor status. It is rebuilt on each call, so edits to m_status apply to
        // the next run.
        REG_INPARAS in{m_pst, m_yuv.data(), pusDepth, static_cast<uint16_t>(m_w), static_cast<uint16_t>(m_h),
                       640,   480,          m_status};
        REG_OUTPARAS out{m_out.data()};
        return REG_RunRegistration(&in, &out);
    }
    // Each output pixel takes 3 bytes, so pixel i starts at i * 3.
    const uint8_t *Out(int i) const { return &m_out[static_cast<size_t>(i) * 3]; }
    // The colour the conversion gives for colour pixel k.
    std::vector<uint8_t> Rgb() const
    {
        // Converts the whole colour image with the reference and the module's own matrix. The
        // tests use this as the colour each colour pixel should give.
        std::vector<uint8_t> rgb(REG_RGB_PIXELS * 3u);
        REG_TransNV12ToRGB888_Reference(m_yuv.data(), rgb.data(), Vars()->fYuv2rgbTransMatrix);
        return rgb;
    }

    int m_w, m_h;
    REG_GLB_BUFFERS *m_pst = nullptr;
    COOR_MAP m_map;
    GLB_WORK_SENSOR_STATUS m_status;
    std::vector<uint8_t> m_yuv;
    std::vector<uint8_t> m_out;
};

// With identity rotation, zero translation and the same pinhole for both cameras, a depth pixel
// projects back onto its own position.
const float kIdentity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
const float kZero3[3] = {0, 0, 0};
// The focal length is 500 in both axes and the principal point is (320, 240).
const float kPinhole[9] = {500, 0, 320, 0, 500, 240, 0, 0, 1};

// A colour image whose luma tells the pixels apart locally.
void FillPattern(std::vector<uint8_t> &yuv, uint32_t uiSeed)
{
    std::mt19937 rng(uiSeed);
    for (int i = 0; i < REG_RGB_PIXELS; ++i) yuv[i] = static_cast<uint8_t>(rng());
    // Chroma is kept within 96 to 159, so luma carries most of the variation.
    for (int i = REG_RGB_PIXELS; i < kYuvBytes; ++i) yuv[i] = static_cast<uint8_t>(96 + rng() % 64);
}

// ---------------------------------------------------------------------------
// A plane and a box in front of it, seen from a ToF camera and a colour
// camera 40 mm to its right, turned by 2 degrees: every depth pixel lands on
// the colour pixel the geometry predicts, and the plane behind the box's
// silhouette in the colour view is black.

struct SceneGeometry {
    // These ToF intrinsics are laid out as fx, skew, cx / 0, fy, cy / 0, 0, 1. Predict reads
    // indices 0, 2, 4 and 5.
    float fTofK[9] = {520, 0, 318, 0, 515, 242, 0, 0, 1};
    float fRgbK[9] = {480, 0, 330, 0, 482, 236, 0, 0, 1};
    float fR[9];
    // This is the offset that Predict subtracts from the ToF point before rotating.
    float fT[3] = {40.0f, -3.0f, 5.0f};
    SceneGeometry()
    {
        // Builds a 2-degree rotation about the vertical axis, with cosines on the x and z
        // diagonal.
        const double a = 2.0 * M_PI / 180.0;
        const float c = static_cast<float>(std::cos(a)), s = static_cast<float>(std::sin(a));
        const float r[9] = {c, 0, s, 0, 1, 0, -s, 0, c};
        std::memcpy(fR, r, sizeof(fR));
    }
    // Axial depth of pixel (x, y): a plane tilted in x, a box face in front.
    static bool InBox(int x, int y) { return x >= 250 && x < 400 && y >= 180 && y < 300; }
    // The box returns 1000. The plane rises with x: 1800 at x = 0 and 1800 + 2 * 639 / 3 = 2226 at
    // x = 639, using integer division.
    static uint16_t Depth(int x, int y)
    {
        if (InBox(x, y)) return 1000;
        return static_cast<uint16_t>(1800 + 2 * x / 3);
    }
    // Colour pixel in double precision; false when within 1e-3 of a pixel
    // border (single-precision rounding may go either way there).
    bool Predict(int x, int y, int *pu, int *pw) const
    {
        // The prediction back-projects with the ToF intrinsics, subtracts the translation, rotates
        // by R and projects with the colour intrinsics. Adding 0.5 before the floor rounds to the
        // nearest pixel.
        const double d = Depth(x, y);
        const double X = (x - fTofK[2]) / fTofK[0] * d;
        const double Y = (y - fTofK[5]) / fTofK[4] * d;
        const double q[3] = {X - fT[0], Y - fT[1], d - fT[2]};
        double c[3];
        for (int r = 0; r < 3; ++r) c[r] = fR[3 * r] * q[0] + fR[3 * r + 1] * q[1] + fR[3 * r + 2] * q[2];
        const double u = fRgbK[0] * c[0] / c[2] + fRgbK[2] + 0.5;
        const double w = fRgbK[4] * c[1] / c[2] + fRgbK[5] + 0.5;
        *pu = static_cast<int>(std::floor(u));
        *pw = static_cast<int>(std::floor(w));
        const double fu = u - std::floor(u), fw = w - std::floor(w);
        // Pixels within 1e-3 of a rounding border are skipped, so float and double may disagree
        // there without failing the test.
        return fu > 1e-3 && fu < 1 - 1e-3 && fw > 1e-3 && fw < 1 - 1e-3;
    }
};

TEST(Registration, PlaneAndBoxLandWhereTheGeometryPredicts)
{
    const SceneGeometry g;
    std::vector<uint16_t> depth(640 * 480);
    for (int y = 0; y < 480; ++y) {
        for (int x = 0; x < 640; ++x) depth[y * 640 + x] = SceneGeometry::Depth(x, y);
    }
    // Colour pixels the box covers in the colour view (from the prediction).
    std::vector<uint8_t> boxCover(REG_RGB_PIXELS, 0);
    // The box's cover in the colour view is recorded whatever Predict returns, so borderline box
    // pixels still count as covering.
    for (int y = 0; y < 480; ++y) {
        for (int x = 0; x < 640; ++x) {
            int u = 0, w = 0;
            g.Predict(x, y, &u, &w);
            if (SceneGeometry::InBox(x, y) && u >= 0 && u < 640 && w >= 0 && w < 480) boxCover[w * 640 + u] = 1;
        }
    }
    // The fast-path switch is global, so each pass builds its own module after setting it.
    for (bool bFast : {false, true}) {
        SCOPED_TRACE(bFast ? "fast" : "reference");
        REG_SetFastPathEnabled(bFast);
        RegModule m(640, 480);
        FillPattern(m.m_yuv, 11);
        m.Calibrate(g.fTofK, g.fRgbK, g.fR, g.fT);
        ASSERT_EQ(m.Run(depth.data()), 0u);
        const std::vector<uint8_t> rgb = m.Rgb();
        int iChecked = 0, iBoxSeen = 0, iHidden = 0, iOutside = 0;
        for (int y = 0; y < 480; ++y) {
            for (int x = 0; x < 640; ++x) {
                int u = 0, w = 0;
                if (!g.Predict(x, y, &u, &w)) continue;
                const int i = y * 640 + x;
                const uint8_t *o = m.Out(i);
                // A projection outside the 640 x 480 colour image must leave the pixel black.
                if (u < 0 || u >= 640 || w < 0 || w >= 480) {
                    ASSERT_TRUE(o[0] == 0 && o[1] == 0 && o[2] == 0) << x << "," << y;
                    ++iOutside;
                    continue;
                }
                const int k = w * 640 + u;
                const REG_DEPTH_TO_RGB_MAP &e = m.m_pst->pstDepthToRgbMap[k];
                // A plane pixel landing where the box also lands is farther away than the box, so
                // it must be black.
                if (!SceneGeometry::InBox(x, y) && boxCover[k] == 1) {
                    // The plane behind the box is hidden from the colour camera.
                    ASSERT_TRUE(o[0] == 0 && o[1] == 0 && o[2] == 0) << x << "," << y;
                    ++iHidden;
                    continue;
                }
                // A visible pixel carries the colour of the pixel it lands on, and that colour
                // entry lists its depth index among the recorded ones.
                ASSERT_EQ(std::memcmp(o, &rgb[k * 3u], 3), 0) << x << "," << y;
                bool bRecorded = false;
                for (int j = 0; j < e.ucMapCnt; ++j) bRecorded = bRecorded || e.iHistoryDepthIndex[j] == i;
                ASSERT_TRUE(bRecorded) << x << "," << y;
                ++iChecked;
                if (SceneGeometry::InBox(x, y)) ++iBoxSeen;
            }
        }
        // The lower bounds keep the test from passing when almost every pixel falls into a skipped
        // or black category.
        EXPECT_GT(iChecked, 250000);
        EXPECT_GT(iBoxSeen, 15000);
        EXPECT_GT(iHidden, 500);  // the parallax strip at the box's side
        EXPECT_GT(iOutside, 1000);
    }
    // The fast path is switched back on so later tests start from it.
    REG_SetFastPathEnabled(true);
}

// Frame after frame (the fast path clears only the map entries its last
// projection used) both paths give the same picture and the same map.
TEST(Registration, FastPathEqualsReferenceOverFrames)
{
    const SceneGeometry g;
    // Both modules persist across frames, so any map state left by the previous frame affects the
    // next one on each path.
    RegModule ref(640, 480), fast(640, 480);
    for (RegModule *m : {&ref, &fast}) {
        FillPattern(m->m_yuv, 13);
        m->Calibrate(g.fTofK, g.fRgbK, g.fR, g.fT);
    }
    std::mt19937 rng(5);
    for (int f = 0; f < 4; ++f) {
        SCOPED_TRACE(f);
        std::vector<uint16_t> depth(640 * 480);
        // Shifting the scene 37 columns per frame moves the box, so the colour pixels used change
        // between frames.
        const int dx = f * 37;
        for (int y = 0; y < 480; ++y) {
            for (int x = 0; x < 640; ++x) {
                const uint16_t d = SceneGeometry::Depth((x + dx) % 640, y);
                // Holes and far points on some frames.
                depth[y * 640 + x] = (f == 2 && rng() % 5 == 0) ? 0 : (f == 3 && x % 9 == 0 ? 9000 : d);
            }
        }
        // Each path gets its own copy, since the depth is passed through a non-const pointer.
        std::vector<uint16_t> d2 = depth;
        REG_SetFastPathEnabled(false);
        ASSERT_EQ(ref.Run(depth.data()), 0u);
        REG_SetFastPathEnabled(true);
        ASSERT_EQ(fast.Run(d2.data()), 0u);
        ASSERT_EQ(fast.m_out, ref.m_out);
        for (int k = 0; k < REG_RGB_PIXELS; ++k) {
            const REG_DEPTH_TO_RGB_MAP &a = ref.m_pst->pstDepthToRgbMap[k], &b = fast.m_pst->pstDepthToRgbMap[k];
            ASSERT_EQ(a.ucMapCnt, b.ucMapCnt) << k;
            // Only the first ucMapCnt indices are compared, because entries beyond the count are
            // not part of the map.
            ASSERT_EQ(std::memcmp(a.iHistoryDepthIndex, b.iHistoryDepthIndex, sizeof(int32_t) * a.ucMapCnt), 0) << k;
        }
    }
}

// ---------------------------------------------------------------------------
// The occlusion rule, with every depth pixel landing on colour pixel (5, 7):
// identity extrinsics and a map that points every output pixel there.

TEST(Registration, OcclusionRuleKeepsTheNearerOfTwoDepthsApartByMoreThan200)
{
    struct Case {
        std::vector<uint16_t> depth;
        std::vector<bool> coloured;
        int iRecorded;
    };
    // Cases run in depth order. 1000 and 1150 lie 150 apart and both stay. 1000 and 1250 lie 250
    // apart, so the farther one is black whichever comes first. 1200 is exactly 200 from 1000 and
    // is kept, so only a gap above 200 hides a pixel. In the last case the near 1000 arrives after
    // two 1500s and blacks both, so occlusion reaches back to pixels already written.
    const Case cases[] = {
        {{1000, 1150}, {true, true}, 2},
        {{1000, 1250}, {true, false}, 1},
        {{1250, 1000}, {false, true}, 1},
        {{1000, 1100, 1200, 1050, 1150, 1120}, {true, true, true, true, true, true}, 5},
        // The sixth was never recorded: a far seventh only blacks the five.
        {{1000, 1100, 1200, 1050, 1150, 1120, 1500}, {true, true, true, true, true, true, false}, 5},
        {{1500, 1500, 1000}, {false, false, true}, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.depth.size());
        const int n = static_cast<int>(c.depth.size());
        // A single row of n depth pixels, all mapped to sensor pixel (5, 7) below.
        RegModule m(n, 1);
        FillPattern(m.m_yuv, 3);
        for (int x = 0; x < n; ++x) m.m_map.iRoiXMapLUT[x] = 5;
        m.m_map.iRoiYMapLUT[0] = 7;
        // Identical pinholes with no rotation or offset keep each depth pixel on its mapped
        // position at any depth.
        m.Calibrate(kPinhole, kPinhole, kIdentity, kZero3);
        std::vector<uint16_t> depth = c.depth;
        ASSERT_EQ(m.Run(depth.data()), 0u);
        const std::vector<uint8_t> rgb = m.Rgb();
        for (int i = 0; i < n; ++i) {
            const bool bColoured = std::memcmp(m.Out(i), &rgb[(7 * 640 + 5) * 3], 3) == 0;
            const bool bBlack = m.Out(i)[0] == 0 && m.Out(i)[1] == 0 && m.Out(i)[2] == 0;
            EXPECT_EQ(bColoured, c.coloured[static_cast<size_t>(i)]) << i;
            EXPECT_EQ(bBlack, !c.coloured[static_cast<size_t>(i)]) << i;
        }
        // The count is the number of depth indices the entry at (5, 7) holds. In the six-pixel
        // case it is 5 although six pixels are coloured.
        EXPECT_EQ(m.m_pst->pstDepthToRgbMap[7 * 640 + 5].ucMapCnt, c.iRecorded);
    }
}

// A depth of 0 is no measurement: black and never recorded, so it blacks
// out nobody (projected, it would land on one fixed pixel and hide real
// depths there). A projection far outside the image never wraps into it.
TEST(Registration, ZeroDepthAndFarProjectionsAreNotProjected)
{
    RegModule m(3, 1);
    FillPattern(m.m_yuv, 5);
    m.Calibrate(kPinhole, kPinhole, kIdentity, kZero3);
    for (int x = 0; x < 3; ++x) m.m_map.iRoiXMapLUT[x] = 9;
    m.m_map.iRoiYMapLUT[0] = 4;
    // 1500 and 1600 lie within 200 of each other, so both are coloured and recorded, and the zero
    // between them is neither.
    std::vector<uint16_t> depth = {1500, 0, 1600};
    ASSERT_EQ(m.Run(depth.data()), 0u);
    const std::vector<uint8_t> rgb = m.Rgb();
    EXPECT_EQ(std::memcmp(m.Out(0), &rgb[(4 * 640 + 9) * 3], 3), 0);
    EXPECT_EQ(m.Out(1)[0] | m.Out(1)[1] | m.Out(1)[2], 0);
    EXPECT_EQ(std::memcmp(m.Out(2), &rgb[(4 * 640 + 9) * 3], 3), 0);
    EXPECT_EQ(m.m_pst->pstDepthToRgbMap[4 * 640 + 9].ucMapCnt, 2);

    // With the colour camera 1 m behind, depth 0 would land on its centre.
    {
        RegModule z(1, 1);
        // The colour camera is offset by -1000 in z, so a zero-depth point sits 1000 mm in front
        // of it on the axis. There it would project to (320, 240).
        const float fBack[3] = {0, 0, -1000};
        z.Calibrate(kPinhole, kPinhole, kIdentity, fBack);
        uint16_t d = 0;
        ASSERT_EQ(z.Run(&d), 0u);
        EXPECT_EQ(z.Out(0)[0] | z.Out(0)[1] | z.Out(0)[2], 0);
        // The count at (320, 240) stays 0: the zero depth was not recorded there.
        EXPECT_EQ(z.m_pst->pstDepthToRgbMap[240 * 640 + 320].ucMapCnt, 0);
    }

    // u = 65536 + 9 would read as 9 in 16 bits; w behind the camera likewise.
    const float fShift[9] = {1, 0, 65536, 0, 1, 0, 0, 0, 1};
    const float fBehind[9] = {1, 0, 0, 0, 1, 0, 0, 0, -1};
    // ToF intrinsics are the identity, so the point at map position (9, 4) with depth 1000 is
    // (9000, 4000, 1000). With fShift, u = 9 + 65536.
    for (const float *pfK : {fShift, fBehind}) {
        RegModule f(1, 1);
        f.Calibrate(kIdentity, pfK, kIdentity, kZero3);
        f.m_map.iRoiXMapLUT[0] = 9;
        f.m_map.iRoiYMapLUT[0] = 4;
        uint16_t d = 1000;
        ASSERT_EQ(f.Run(&d), 0u);
        EXPECT_EQ(f.Out(0)[0] | f.Out(0)[1] | f.Out(0)[2], 0);
        EXPECT_EQ(f.m_pst->pstDepthToRgbMap[4 * 640 + 9].ucMapCnt, 0);
    }
}

// ---------------------------------------------------------------------------
// The per-frame word and what the output holds with it.

TEST(Registration, WordAndOutputOfEachFailure)
{
    // The 2 x 2 depth is only read by the cases that get past validation.
    uint16_t depth[4] = {1000, 1000, 1000, 1000};
    RegModule base(2, 2);
    FillPattern(base.m_yuv, 9);
    const std::vector<uint8_t> rgb = base.Rgb();
    // 12 bytes of 0xAB: the RegModule fill for a 2 x 2 output that nothing wrote.
    const std::vector<uint8_t> untouched(12, 0xAB);
    enum Out { kUntouched, kSampled };
    struct Case {
        const char *pcName;
        std::function<void(RegModule &, REG_INPARAS &, REG_OUTPARAS &)> change;
        uint32_t uiWord;
        Out eOut;
    };
    // Each case starts from a fresh 2 x 2 module and makes one change before the run. Only a
    // missing calibration or a missing depth still samples the colour image. Every other failure
    // leaves the output as filled.
    const Case cases[] = {
        {"no calibration", [](RegModule &, REG_INPARAS &, REG_OUTPARAS &) {}, REG_FAIL_CALIPARA_LOAD_FAIL, kSampled},
        {"no depth",
         [](RegModule &m, REG_INPARAS &in, REG_OUTPARAS &) {
             m.Calibrate(kPinhole, kPinhole, kIdentity, kZero3);
             in.pusDepth = nullptr;
         },
         REG_FAIL_INVALID_IN_DEPTH_IMG, kSampled},
        {"switched off", [](RegModule &m, REG_INPARAS &, REG_OUTPARAS &) { REG_SetEnable(m.m_pst, 0, 4); },
         REG_FAIL_INVALID_DEPTH_TO_RGB_MAP, kUntouched},
        {"no coordinate map",
         [](RegModule &m, REG_INPARAS &, REG_OUTPARAS &) {
             m.Calibrate(kPinhole, kPinhole, kIdentity, kZero3);
             m.Vars()->pstCoorMap = nullptr;
         },
         REG_FAIL_INVALID_CORR_MAP_POINTER, kUntouched},
        {"singular intrinsics",
         [](RegModule &m, REG_INPARAS &, REG_OUTPARAS &) {
             const float k0[9] = {0, 0, 0, 0, 0, 0, 0, 0, 1};
             m.Calibrate(k0, kPinhole, kIdentity, kZero3);
         },
         REG_FAIL_INVALID_TOF_INTRINSIC_PARAS, kUntouched},
        {"pixel mode",
         [](RegModule &m, REG_INPARAS &, REG_OUTPARAS &) {
             m.Calibrate(kPinhole, kPinhole, kIdentity, kZero3);
             m.Vars()->eCaliCorrPixelMode = CALI_CORR_DISMATCH;
         },
         REG_FAIL_INVALID_CALI_CORR_PIXEL_MODE, kUntouched},
        {"no module", [](RegModule &, REG_INPARAS &in, REG_OUTPARAS &) { in.pThisGlbBuffer = nullptr; },
         REG_FAIL_INVALID_GLB_BUFFER | REG_FAIL_INVALID_GLB_VARS_POINTER, kUntouched},
        {"no colour image", [](RegModule &, REG_INPARAS &in, REG_OUTPARAS &) { in.pucYuvImg = nullptr; },
         REG_FAIL_INVALID_IN_YUV_IMG, kUntouched},
        {"empty size", [](RegModule &, REG_INPARAS &in, REG_OUTPARAS &) { in.usHeight = 0; }, REG_FAIL_INVALID_INSIZE,
         kUntouched},
        {"no output image", [](RegModule &, REG_INPARAS &, REG_OUTPARAS &out) { out.pucRgbImg = nullptr; },
         REG_FAIL_INVALID_OUT_RGB_IMG, kUntouched},
        // A read-out window that starts outside the colour image has no
        // colour to sample: refused instead of indexing past the image.
        {"window outside",
         [](RegModule &, REG_INPARAS &in, REG_OUTPARAS &) { in.stSensorStatus.usPixelRoiStartX = 640; },
         REG_FAIL_CALIPARA_LOAD_FAIL | REG_FAIL_INVALID_INSIZE, kUntouched},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.pcName);
        RegModule m(2, 2);
        m.m_yuv = base.m_yuv;
        // Each case edits this record directly, so the changes reach the call unlike with Run,
        // which rebuilds its record.
        REG_INPARAS in{m.m_pst, m.m_yuv.data(), depth, 2, 2, 640, 480, m.m_status};
        REG_OUTPARAS out{m.m_out.data()};
        c.change(m, in, out);
        EXPECT_EQ(REG_RunRegistration(&in, &out), c.uiWord);
        if (c.eOut == kUntouched) {
            EXPECT_EQ(m.m_out, untouched);
        } else {
            // With the identity map and steps of 1, output pixel i samples colour pixel (i % 2, i
            // / 2).
            for (int i = 0; i < 4; ++i) EXPECT_EQ(std::memcmp(m.Out(i), &rgb[((i / 2) * 640 + i % 2) * 3u], 3), 0);
        }
    }
    // Null input and output records give REG_FAIL_INVALID_INPARA alone.
    EXPECT_EQ(REG_RunRegistration(nullptr, nullptr), static_cast<uint32_t>(REG_FAIL_INVALID_INPARA));
}

// Without projection the colour image is sampled at the read-out window and
// steps; a step that would leave the image shrinks to fit.
TEST(Registration, SampledColourFollowsWindowStepsAndBinning)
{
    RegModule base(1, 1);
    FillPattern(base.m_yuv, 21);
    const std::vector<uint8_t> rgb = base.Rgb();
    struct Case {
        int x0, y0, sx, sy;
        CORR_PIXEL_BINNING_MODE eBin;
        int w, h;
        int ex, ey;  // expected effective steps
    };
    // Binning multiplies the step: 2x2 gives 2 and 4x4 gives 4. From (600, 470) a step of 4 would
    // reach x = 600 + 19 * 4 = 676 and y = 486, so both shrink to 2 (638 and 478). From (639, 479)
    // no step fits, and all six pixels sample the window start.
    const Case cases[] = {
        {0, 0, 1, 1, CORR_PIXEL_BINNING_OFF, 640, 480, 1, 1},  {10, 20, 2, 3, CORR_PIXEL_BINNING_OFF, 50, 40, 2, 3},
        {0, 0, 1, 1, CORR_PIXEL_BINNING_2x2, 320, 240, 2, 2},  {0, 0, 1, 1, CORR_PIXEL_BINNING_4x4, 160, 120, 4, 4},
        {600, 470, 4, 4, CORR_PIXEL_BINNING_OFF, 20, 5, 2, 2}, {639, 479, 1, 1, CORR_PIXEL_BINNING_OFF, 3, 2, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.x0 * 1000 + c.w);
        RegModule m(c.w, c.h);
        m.m_yuv = base.m_yuv;
        m.m_status.usPixelRoiStartX = static_cast<uint16_t>(c.x0);
        m.m_status.usPixelRoiStartY = static_cast<uint16_t>(c.y0);
        m.m_status.ucPixelLowResoStepX = static_cast<uint8_t>(c.sx);
        m.m_status.ucPixelLowResoStepY = static_cast<uint8_t>(c.sy);
        m.m_status.ePixelBinningMode = c.eBin;
        std::vector<uint16_t> depth(static_cast<size_t>(c.w) * c.h, 1000);
        // No calibration is loaded, so the run takes the sampling path and reports only the
        // calibration bit.
        ASSERT_EQ(m.Run(depth.data()), static_cast<uint32_t>(REG_FAIL_CALIPARA_LOAD_FAIL));
        for (int y = 0; y < c.h; ++y) {
            for (int x = 0; x < c.w; ++x) {
                // Expected colour pixel: window start plus output position times the effective
                // step.
                const int k = (c.y0 + y * c.ey) * 640 + c.x0 + x * c.ex;
                ASSERT_EQ(std::memcmp(m.Out(y * c.w + x), &rgb[k * 3u], 3), 0) << x << "," << y;
            }
        }
    }
}

TEST(Registration, MirrorModesAdjustIntrinsicsRotationAndTranslation)
{
    const float kR[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    const float kT[3] = {10, 20, 30};
    const float kK[9] = {500, 0.5f, 300, 0, 490, 200, 0, 0, 1};
    struct Case {
        CORR_PIXEL_MIRROR_MODE e;
        float k1, k2, k5;
        float r[9];
        float t[3];
    };
    // A left-right flip negates the skew, moves cx to 640 - 300 = 340, negates the x translation
    // and negates the rotation entries that couple x with y or z (indices 1, 2, 3, 6). An up-down
    // flip does the same for y, with cy = 480 - 200 = 280. Doing both negates indices 1 and 3
    // twice, leaving 2, 5, 6 and 7 negated and the skew unchanged.
    const Case cases[] = {
        {CORR_PIXEL_MIRROR_OFF, 0.5f, 300, 200, {1, 2, 3, 4, 5, 6, 7, 8, 9}, {10, 20, 30}},
        {CORR_PIXEL_MIRROR_LR, -0.5f, 340, 200, {1, -2, -3, -4, 5, 6, -7, 8, 9}, {-10, 20, 30}},
        {CORR_PIXEL_MIRROR_UD, -0.5f, 300, 280, {1, -2, 3, -4, 5, -6, 7, -8, 9}, {10, -20, 30}},
        {CORR_PIXEL_MIRROR_UDLR, 0.5f, 340, 280, {1, 2, -3, 4, 5, -6, -7, -8, 9}, {-10, -20, 30}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(static_cast<int>(c.e));
        RegModule m(1, 1);
        REG_GLBVAR *v = m.Vars();
        std::memcpy(v->fTofIntrinsicMatrix, kK, sizeof(kK));
        std::memcpy(v->fRgbIntrinsicMatrix, kK, sizeof(kK));
        std::memcpy(v->fRotationMatrix, kR, sizeof(kR));
        std::memcpy(v->fTranslationMatrix, kT, sizeof(kT));
        // Both intrinsic matrices, the rotation and the translation are changed in place.
        REG_CalcMirrorModeParas(v, c.e);
        for (const float *K : {v->fTofIntrinsicMatrix, v->fRgbIntrinsicMatrix}) {
            EXPECT_FLOAT_EQ(K[1], c.k1);
            EXPECT_FLOAT_EQ(K[2], c.k2);
            EXPECT_FLOAT_EQ(K[5], c.k5);
        }
        for (int i = 0; i < 9; ++i) EXPECT_FLOAT_EQ(v->fRotationMatrix[i], c.r[i]) << i;
        for (int i = 0; i < 3; ++i) EXPECT_FLOAT_EQ(v->fTranslationMatrix[i], c.t[i]) << i;
    }
}

TEST(Registration, NV12ConversionUsesTheFirstMatrixTruncatesAndClamps)
{
    std::vector<uint8_t> yuv(kYuvBytes, 128);
    // In NV12 a chroma row serves two luma rows and a U, V pair serves two columns. Here that is
    // chroma row 1 with U at column 4 and V at column 5.
    const int k = 3 * 640 + 5;  // luma (5, 3); its chroma pair is the one of rows 2-3, columns 4-5
    struct Case {
        uint8_t y, u, v;
        uint8_t r, g, b;
    };
    // With U and V at 128 the chroma terms vanish, so R, G and B come from luma alone.
    const Case cases[] = {
        {100, 128, 128, 116, 116, 116},  // 116.4 each: luma is not offset by 16
        {255, 128, 128, 255, 255, 255},  // 296.8 clamps
        {0, 0, 0, 0, 154, 0},            // R -204.3 and B -258.2 clamp to 0; G 154.24
        {50, 200, 60, 0, 85, 203},       // U' 72, V' -68: R -50.3, G 85.26, B 203.4
    };
    // A bare module supplies the default conversion matrix.
    REG_GLB_BUFFERS *pst = REG_AllocateFixGlbBuffers();
    REG_InitGlbVars(pst);
    const float *m = REG_Vars(pst)->fYuv2rgbTransMatrix;
    for (const Case &c : cases) {
        SCOPED_TRACE(static_cast<int>(c.y));
        yuv[k] = c.y;
        yuv[REG_RGB_PIXELS + 640 * 1 + 4] = c.u;
        yuv[REG_RGB_PIXELS + 640 * 1 + 5] = c.v;
        std::vector<uint8_t> rgb(REG_RGB_PIXELS * 3u);
        REG_TransNV12ToRGB888_Reference(yuv.data(), rgb.data(), m);
        EXPECT_EQ(rgb[k * 3u], c.r);
        EXPECT_EQ(rgb[k * 3u + 1], c.g);
        EXPECT_EQ(rgb[k * 3u + 2], c.b);
    }
    void *p = pst;
    REG_ReleaseGlbBuffers(&p);
}

// ---------------------------------------------------------------------------
// Fast paths against their references: every instruction set, one and three
// row bands.

TEST(RegistrationKernels, ColourConversionEqualsReference)
{
    std::vector<uint8_t> yuv(kYuvBytes);
    FillPattern(yuv, 1);
    // Extremes in some rows: every luma and chroma limit.
    for (int j = 0; j < 640; ++j) {
        yuv[j] = j % 2 == 0 ? 0 : 255;
        yuv[640 + j] = 255;
        yuv[REG_RGB_PIXELS + j] = static_cast<uint8_t>(j % 4 < 2 ? 0 : 255);
    }
    REG_GLB_BUFFERS *pst = REG_AllocateFixGlbBuffers();
    REG_InitGlbVars(pst);
    const float *m = REG_Vars(pst)->fYuv2rgbTransMatrix;
    std::vector<uint8_t> ref(REG_RGB_PIXELS * 3u), fast(REG_RGB_PIXELS * 3u);
    REG_TransNV12ToRGB888_Reference(yuv.data(), ref.data(), m);
    for (OrynKernel::Isa isa : OrynKernel::availableIsas()) {
        OrynKernel::ScopedIsa scope(isa);
        // One thread and three threads cover both a single band and a split into row bands.
        for (int iThreads : {1, 3}) {
            SCOPED_TRACE(std::string(OrynKernel::isaName(isa)) + " x" + std::to_string(iThreads));
            // The 0xCD fill makes any byte a configuration leaves unwritten show as a mismatch.
            std::fill(fast.begin(), fast.end(), 0xCD);
            REG_TransNV12ToRGB888(yuv.data(), fast.data(), m, iThreads);
            EXPECT_EQ(fast, ref);
        }
    }
    void *p = pst;
    REG_ReleaseGlbBuffers(&p);
}

TEST(RegistrationKernels, ProjectionEqualsReference)
{
    const SceneGeometry g;
    // The variables are filled by hand rather than from a module. The projection needs the colour
    // intrinsics, rotation, translation, camera side and the inverse ToF intrinsics.
    REG_GLBVAR v;
    std::memset(&v, 0, sizeof(v));
    std::memcpy(v.fRgbIntrinsicMatrix, g.fRgbK, sizeof(g.fRgbK));
    std::memcpy(v.fRotationMatrix, g.fR, sizeof(g.fR));
    std::memcpy(v.fTranslationMatrix, g.fT, sizeof(g.fT));
    v.bIsRgbCameraLeft = 1;
    // The inverse is computed here from the ToF intrinsics, and the call returns 1 for this
    // matrix.
    ASSERT_EQ(REG_Calc3x3InverseMatrix(g.fTofK, v.fTofIntrinsicMatrixInv), 1);
    const REG_PROJECTION stP = REG_GetProjection(&v);
    COOR_MAP map;
    std::memset(&map, 0, sizeof(map));
    std::mt19937 rng(7);
    // Map entries with steps, repeats and both ends of the grid.
    for (int x = 0; x < 640; ++x) map.iRoiXMapLUT[x] = x % 7 == 0 ? 639 - x : (x * 3) % 640;
    for (int y = 0; y < 480; ++y) map.iRoiYMapLUT[y] = (y * 5) % 480;
    struct Size {
        int w, h;
    };
    // Sizes include 1 x 1, odd sizes, the full grid and 639 columns, so that tails not filling a
    // vector width are exercised.
    for (Size s : {Size{1, 1}, Size{3, 2}, Size{7, 5}, Size{17, 9}, Size{320, 240}, Size{640, 480}, Size{639, 3}}) {
        SCOPED_TRACE(std::to_string(s.w) + "x" + std::to_string(s.h));
        const size_t n = static_cast<size_t>(s.w) * s.h;
        std::vector<uint16_t> depth(n);
        // Zero, the smallest, the largest, near-camera and random depths.
        const uint16_t edge[] = {0, 1, 2, 5, 65535, 65534, 100, 4000};
        // Every third pixel cycles through the edge depths and the rest are random.
        for (size_t i = 0; i < n; ++i) depth[i] = i % 3 == 0 ? edge[(i / 3) % 8] : static_cast<uint16_t>(rng());
        std::vector<int32_t> ref(n), fast(n);
        REG_ProjectDepth_Reference(stP, &map, depth.data(), s.w, s.h, ref.data());
        for (OrynKernel::Isa isa : OrynKernel::availableIsas()) {
            OrynKernel::ScopedIsa scope(isa);
            for (int iThreads : {1, 3}) {
                // The -7 fill makes any index the fast path leaves unwritten differ from the
                // reference.
                std::fill(fast.begin(), fast.end(), -7);
                REG_ProjectDepth(stP, &map, depth.data(), s.w, s.h, fast.data(), iThreads);
                ASSERT_EQ(fast, ref) << OrynKernel::isaName(isa) << " x" << iThreads;
            }
        }
    }
}

// ---------------------------------------------------------------------------
// Through the API: the registration calibration of the blob stays in the
// handle, the switch of SetDynamicConfig allocates and frees the module's
// buffers, and RunCorrection registers the output depth at its end.

class ApiHandle {
  public:
    // Builds a handle from a neutral 640 x 480 calibration blob. The depth output uses the
    // handle's buffer and the registered colour uses a user buffer filled with 0xAB. It also
    // prepares a patterned colour image and a synthetic capture of a surface at 2000 mm.
    ApiHandle()
    {
        cali_writer::Contents c = cali_writer::neutralContents(cali_writer::Version::V3_1, {120, 20}, 640, 480);
        m_blob = cali_writer::buildBlob(c);
        CORR_FIXPARA st = corrsynth::FixParasFor(m_spec);
        st.pcInCaliParas = reinterpret_cast<char *>(m_blob.data());
        st.uiInCaliParasBytes = static_cast<uint32_t>(m_blob.size());
        unsigned int s = 0, a = 0;
        // The init status must be 0. The tests below check the handle pointer before use.
        m_p = oryntcorrInit(&st, &s, &a, 0, 0);
        EXPECT_EQ(s, 0u);
        for (CORR_OIMG *p : {&m_depth, &m_rgb}) std::memset(p, 0, sizeof(*p));
        m_depth.eBufferType = OIMG_BUFFER_INNER;
        m_rgb.eBufferType = OIMG_BUFFER_USER;
        m_rgbBuf.assign(640 * 480 * 3, 0xAB);
        m_rgb.pcBuffer = reinterpret_cast<char *>(m_rgbBuf.data());
        std::memset(&m_out, 0, sizeof(m_out));
        m_out.pstOutDepth = &m_depth;
        m_out.pstOutRegRgb = &m_rgb;
        m_yuv.assign(kYuvBytes, 0);
        FillPattern(m_yuv, 17);
        corrsynth::Scene scene;
        scene.dDistanceMM = 2000.0;
        m_capture = corrsynth::MakeCapture(m_spec, scene);
    }
    ~ApiHandle() { oryntcorrRelease(&m_p, 0); }
    ApiHandle(const ApiHandle &) = delete;
    ApiHandle &operator=(const ApiHandle &) = delete;
    GLB_BUFFERS *Glb() const { return static_cast<GLB_BUFFERS *>(m_p); }
    // Starts from the default dynamic parameters and changes only the registration switch.
    void Registration(uint8_t uc)
    {
        CORR_DYNPARA st = MAINC_DefaultDynParas();
        st.ucEnableRegistration = uc;
        unsigned int s = 0, a = 0;
        oryntcorrSetDynamicConfig(m_p, &st, &s, &a, 0);
        ASSERT_EQ(s, 0u);
    }
    void Run()
    {
        // Each run gets a fresh copy of the capture, since the buffer is passed as a non-const
        // pointer.
        std::vector<uint8_t> in = m_capture;
        CORR_INDATAS stIn;
        std::memset(&stIn, 0, sizeof(stIn));
        stIn.ucIsInDatasUsed = 1;
        stIn.pcInDepthMapBuffer = reinterpret_cast<char *>(in.data());
        stIn.pucInYuvImg = m_yuv.data();
        oryntcorrRunCorrection(m_p, &stIn, &m_out, &m_succ, &m_abn, 0);
    }

    corrsynth::CaptureSpec m_spec;
    std::vector<uint8_t> m_blob, m_capture, m_yuv, m_rgbBuf;
    void *m_p = nullptr;
    CORR_OIMG m_depth, m_rgb;
    CORR_OUTDATAS m_out;
    unsigned int m_succ = 0, m_abn = 0;
};

TEST(RegistrationApi, SwitchedOnItRegistersTheOutputDepth)
{
    ApiHandle h;
    ASSERT_NE(h.m_p, nullptr);
    const auto *pstREG = static_cast<REG_GLB_BUFFERS *>(h.Glb()->pGlbBuffer_REG);
    ASSERT_NE(pstREG, nullptr);
    ASSERT_NE(pstREG->pstREGCaliParas, nullptr);
    EXPECT_EQ(REG_Vars(h.Glb()->pGlbBuffer_REG)->bCaliParaLoadSucc, 1);
    // The neutral calibration's rotation has 1 on its diagonal, and entry 4 is the middle one.
    EXPECT_FLOAT_EQ(pstREG->pstREGCaliParas->fRotationMatrix[4], 1.0f);

    // Never switched on: the module reports the missing map, nothing written.
    h.Run();
    ASSERT_EQ(h.m_succ, 0u);
    EXPECT_EQ(h.m_out.ucRegRgbSuccFlag, 0);
    // The user buffer keeps its 0xAB fill, so nothing was written.
    EXPECT_EQ(h.m_rgbBuf, std::vector<uint8_t>(640 * 480 * 3, 0xAB));

    const uint32_t uiBytesOff = h.Glb()->uiDynBufferBytes;
    h.Registration(1);
    // Switching on must add at least one map entry and three colour bytes per pixel of the 640 x
    // 480 image.
    EXPECT_GE(h.Glb()->uiDynBufferBytes, uiBytesOff + 640u * 480u * (sizeof(REG_DEPTH_TO_RGB_MAP) + 3u));
    // The neutral calibration has one pinhole for both cameras and no
    // offset between them: every depth pixel sees the colour pixel at its
    // own place.
    h.Run();
    ASSERT_EQ(h.m_succ, 0u);
    EXPECT_EQ(h.m_out.ucRegRgbSuccFlag, 1);
    EXPECT_EQ(h.m_rgb.eDataType, OIMG_DTYPE_RGB);
    EXPECT_EQ(h.m_rgb.usWidth, 640);
    std::vector<uint8_t> rgb(REG_RGB_PIXELS * 3u);
    REG_TransNV12ToRGB888_Reference(h.m_yuv.data(), rgb.data(), REG_Vars(h.Glb()->pGlbBuffer_REG)->fYuv2rgbTransMatrix);
    // With the identity geometry the registered output equals the whole converted colour image.
    EXPECT_EQ(h.m_rgbBuf, rgb);

    h.Registration(0);
    // Switching off releases exactly what switching on added.
    EXPECT_EQ(h.Glb()->uiDynBufferBytes, uiBytesOff);
    h.Run();
    EXPECT_EQ(h.m_out.ucRegRgbSuccFlag, 0);
}

TEST(RegistrationApi, AbnormalPointRegionThroughTheDiagnosticsSetter)
{
    ApiHandle h;
    ASSERT_NE(h.m_p, nullptr);
    // Without a colour output only the depth is requested, so the diagnostics run without
    // registration output.
    h.m_out.pstOutRegRgb = nullptr;
    const uint32_t uiBytesOff = h.Glb()->uiDynBufferBytes;
    EXPECT_EQ(oryntcorrdSetWBDetectAndCorrect(h.m_p, 1, 1, 0), 0u);
    // Enabling detection allocates more than three bytes per 640 x 480 pixel.
    EXPECT_GT(h.Glb()->uiDynBufferBytes, uiBytesOff + 640u * 480u * 3u);
    unsigned char ucFlag = 9;
    RECT16S rs{};
    // A wall fills the image: the region is the whole image, confirmed from
    // the sixth frame.
    for (int f = 0; f < 6; ++f) {
        h.Run();
        ASSERT_EQ(h.m_succ, 0u);
        ASSERT_EQ(oryntcorrdGetWBRegion(h.m_p, &ucFlag, &rs), 0u);
        // The flag stays 0 for frames 0 to 4 and turns 1 on frame 5.
        EXPECT_EQ(ucFlag, f == 5 ? 1 : 0) << f;
    }
    EXPECT_EQ(rs.sXL, 0);
    EXPECT_EQ(rs.sYT, 0);
    EXPECT_EQ(rs.sXR, 639);
    EXPECT_EQ(rs.sYB, 479);
    EXPECT_EQ(oryntcorrdSetWBDetectAndCorrect(h.m_p, 0, 0, 0), 0u);
    // Disabling returns the dynamic bytes to their earlier total.
    EXPECT_EQ(h.Glb()->uiDynBufferBytes, uiBytesOff);
    void *pStale = reinterpret_cast<char *>(h.m_p) + 8;
    // A pointer 8 bytes past the handle, and a null handle, are both refused with a nonzero word.
    EXPECT_NE(oryntcorrdSetWBDetectAndCorrect(pStale, 1, 1, 3), 0u);
    EXPECT_NE(oryntcorrdGetWBRegion(nullptr, &ucFlag, &rs), 0u);
}

}  // namespace
