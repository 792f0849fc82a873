// Post-processing point cloud: ray map, low-confidence points, the
// millimetre depth it leaves, and map rebuilds.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "Common/image_filter.h"
#include "PointCloud/pp_pointcloud.h"
#include "kernel/dispatch.h"
#include "pp_test_util.h"

namespace {

using namespace NAMESPACE_PP;
using NAMESPACE_CORR::DEPTH_VALUE_XYR;
using NAMESPACE_CORR::DEPTH_VALUE_XYZ;
using NAMESPACE_CORR::PC_TYPE_DEPTH_POINT_CLOUD;
using NAMESPACE_CORR::PC_TYPE_PC32F;

// Owns one point cloud buffer block. The fixed buffers are allocated as the member is initialised,
// then the variables are set and the dynamic buffers are sized for w x h. The destructor releases
// the block through its address.
struct Module {
    void* p = CPC_AllocateFixGlbBuffers();
    Module(int w, int h) {
        CPC_InitGlbVars(p);
        EXPECT_TRUE(CPC_AllocateDynGlbBuffers(p, w, h));
    }
    ~Module() { CPC_ReleaseGlbBuffers(&p); }
};

// One input frame with every depth set to d and every confidence at 255, above the repair
// threshold of 51. The lens has focal lengths of 100, centre (2, 1) and zoom 1, and depth is
// radial (XYR). The output holds 4 floats per pixel, filled with -1.
struct Case {
    int w, h;
    std::vector<uint16_t> depth;
    std::vector<uint8_t> conf;
    std::vector<float> pts;
    CPC_INPARAS in{};
    CPC_OUTPARAS out{};
    Case(void* blk, int ww, int hh, uint16_t d, POINTCLOUD_DATA_TYPE e = PC_TYPE_PC32F)
        : w(ww), h(hh), depth(ww * hh, d), conf(ww * hh, 255), pts(ww * hh * 4, -1.0f) {
        in.pThisGlbBuffer = blk;
        in.pusDepth = depth.data();
        in.pucConfidence = conf.data();
        in.iWidth = w;
        in.iHeight = h;
        in.eInDepthValueType = DEPTH_VALUE_XYR;
        in.fUnitOfDepthMM = 1.0f;
        in.fFocusX = in.fFocusY = 100.0f;
        in.fCenterX = 2.0f;
        in.fCenterY = 1.0f;
        in.fZoomCoef = 1.0f;
        in.ucThRepairLowConfidence = 51;
        in.eOutPCDataType = e;
        out.pcOutPointCloudBuffer = reinterpret_cast<char*>(pts.data());
    }
    // The stride is 4 floats for the depth point cloud type, whose fourth float carries confidence
    // / 255, and 3 floats otherwise.
    const float* pt(int i) const { return pts.data() + i * (in.eOutPCDataType == PC_TYPE_DEPTH_POINT_CLOUD ? 4 : 3); }
};

TEST(PpPointCloud, RaysThresholdAndMillimetreDepth) {
    Module m(5, 3);
    // A raw depth of 2000 at 0.5 mm per unit is r = 1000 mm.
    Case c(m.p, 5, 3, 2000, PC_TYPE_DEPTH_POINT_CLOUD);
    c.in.fUnitOfDepthMM = 0.5f;
    c.conf[0] = 50;  // below 51: zero point, depth 0
    c.conf[1] = 51;
    ASSERT_EQ(CPC_CalculatePointCloud(&c.in, &c.out, 0), 0u);
    EXPECT_EQ(c.out.bIsOutPointCloudValid, 1);
    // The output unit is 1, so the points are in millimetres.
    EXPECT_FLOAT_EQ(c.out.fUnitOfPointCloud, 1.0f);
    EXPECT_EQ(c.out.eOutPointCloudDataType, NAMESPACE_CORR::OIMG_DTYPE_DEPTH_POINT_CLOUD);
    for (int k = 0; k < 4; ++k) EXPECT_EQ(c.pt(0)[k], 0.0f);
    EXPECT_EQ(c.depth[0], 0);
    EXPECT_NEAR(c.pt(1)[3], 51.0f / 255.0f, 1e-6f);
    // The centre pixel (2, 1) lies on the axis at r = 1000 mm.
    const float* ctr = c.pt(1 * 5 + 2);
    EXPECT_EQ(ctr[0], 0.0f);
    EXPECT_EQ(ctr[1], 0.0f);
    EXPECT_FLOAT_EQ(ctr[2], 1000.0f);
    // Every point is at distance r along its ray; the depth reads 1000 mm.
    for (int i = 1; i < 15; ++i) {
        const float* q = c.pt(i);
        EXPECT_NEAR(std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2]), 1000.0f, 0.01f) << i;
        EXPECT_EQ(c.depth[i], 1000) << i;
    }
}

// The map is rebuilt when the focal lengths, the centre or the input value
// type change, not only the zoom.
TEST(PpPointCloud, MapFollowsLensAndValueType) {
    Module m(5, 3);
    // Each call builds a new Case on the same module, so the cached map carries over between
    // calls. The only differences are the parameter the lambda edits and the return of pixel 4's
    // x, y and z.
    const auto run = [&](auto edit) {
        Case c(m.p, 5, 3, 1000);
        edit(c.in);
        EXPECT_EQ(CPC_CalculatePointCloud(&c.in, &c.out, 0), 0u);
        return std::vector<float>(c.pt(4), c.pt(4) + 3);  // pixel (4, 0)
    };
    // With radial depth the ray is normalised, so an off-axis pixel has z below r.
    const std::vector<float> base = run([](CPC_INPARAS&) {});
    // Axial input: the ray is (dx, dy, 1), so z = r.
    const std::vector<float> axial = run([](CPC_INPARAS& in) { in.eInDepthValueType = DEPTH_VALUE_XYZ; });
    EXPECT_FLOAT_EQ(axial[2], 1000.0f);
    // Pixel (4, 0) has dx = (4 - 2) / 100 = 0.02, so x = 1000 x 0.02 = 20.
    EXPECT_FLOAT_EQ(axial[0], 1000.0f * 2.0f / 100.0f);
    EXPECT_LT(base[2], 1000.0f);
    const std::vector<float> fx = run([](CPC_INPARAS& in) { in.fFocusX = 50.0f; });
    // With fx = 50, x / z = (4 - 2) / 50 = 0.04.
    EXPECT_FLOAT_EQ(fx[0] / fx[2], 2.0f / 50.0f);
    // A centre of 4 puts column 4 on the axis, so dx is 0.
    const std::vector<float> cx = run([](CPC_INPARAS& in) { in.fCenterX = 4.0f; });
    EXPECT_EQ(cx[0], 0.0f);
    const std::vector<float> fy = run([](CPC_INPARAS& in) { in.fFocusY = 10.0f; });
    // With fy = 10, y / z = (0 - 1) / 10 = -0.1.
    EXPECT_FLOAT_EQ(fy[1] / fy[2], -1.0f / 10.0f);
    // Restoring the defaults must rebuild the map to values that equal base exactly.
    EXPECT_EQ(run([](CPC_INPARAS&) {}), base);
}

TEST(PpPointCloud, FastPathEqualsReference) {
    // The widths around 16 and 32 leave partial vector tails, and 640 x 480 is a full frame.
    for (auto wh : {std::pair<int, int>{1, 1}, {7, 3}, {16, 2}, {17, 9}, {33, 1}, {640, 480}}) {
        const int w = wh.first, h = wh.second, n = w * h;
        Module m(w, h);
        for (POINTCLOUD_DATA_TYPE e : {PC_TYPE_PC32F, PC_TYPE_DEPTH_POINT_CLOUD}) {
            Case c(m.p, w, h, 0, e);
            c.in.fCenterX = static_cast<float>(w) / 2.0f;
            c.in.fUnitOfDepthMM = 1.37f;  // large depths saturate at 65535 mm
            std::mt19937 rng(11);
            for (int i = 0; i < n; ++i) {
                c.depth[i] = static_cast<uint16_t>(rng());
                // Every fifth pixel gets 50, 51 or 52, one below, at and above the threshold.
                c.conf[i] = static_cast<uint8_t>(i % 5 == 0 ? 50 + i % 3 : rng());  // around the threshold 51
            }
            ASSERT_EQ(CPC_CalculatePointCloud(&c.in, &c.out, 0), 0u);  // builds the map
            // Both paths are given the map built by the first call, so only the per-pixel
            // arithmetic is compared.
            const auto* map = static_cast<CPC_GLB_BUFFERS*>(m.p)->pcoor3fPointCloudMap;
            const std::vector<uint16_t> depth0 = c.depth;
            std::vector<uint16_t> dRef = depth0;
            // Both outputs are prefilled with 5, so a slot written by one path and not the other
            // breaks the memcmp.
            std::vector<float> pRef(n * 4, 5.0f);
            CPC_INPARAS in = c.in;
            in.pusDepth = dRef.data();
            CPC_CalcPointCloud_Ref(&in, map, reinterpret_cast<char*>(pRef.data()));
            // Each available instruction set is run on 1 and 2 row-band threads, from the same
            // starting depth.
            for (OrynKernel::Isa eIsa : OrynKernel::availableIsas()) {
                OrynKernel::ScopedIsa isa(eIsa);
                for (int t : {1, 2}) {
                    std::vector<uint16_t> dFast = depth0;
                    std::vector<float> pFast(n * 4, 5.0f);
                    in.pusDepth = dFast.data();
                    NAMESPACE_COMMON::IF_SetRowBandThreads(t);
                    CPC_CalcPointCloud_Fast(&in, map, reinterpret_cast<char*>(pFast.data()));
                    NAMESPACE_COMMON::IF_SetRowBandThreads(0);
                    EXPECT_EQ(dFast, dRef) << w << "x" << h << " " << OrynKernel::isaName(eIsa) << " threads " << t;
                    // bit for bit: a zeroed point is +0, never -0
                    EXPECT_EQ(0, std::memcmp(pFast.data(), pRef.data(), pRef.size() * sizeof(float)))
                        << w << "x" << h << " " << OrynKernel::isaName(eIsa) << " threads " << t;
                }
            }
        }
    }
}

// Through the pipeline: after the point cloud the depth is in millimetres
// and the record says so, so a DEPTH16 encoding that follows encodes
// millimetres (not millimetres times the old unit).
TEST(PpPointCloud, PipelineRecordsMillimetreUnit) {
    pptest::Handle h(4, 2);
    pptest::Configure(h.p, pptest::AllOff(4, 2), 4, 2);
    // A raw depth of 4000 at 0.25 mm per unit is 1000 mm.
    pptest::Frame f(4, 2, 4000, 0.25f);  // 1000 mm
    float lens[5] = {100.0f, 100.0f, 1.5f, 0.5f, 1.0f};
    // Every frame in this test gets the same five lens parameters, so each run projects the same
    // rays.
    std::copy(lens, lens + 5, f.stDepth.stInfo.stDepthInfo.fLensParas);
    std::vector<float> pc(8 * 3);
    // The point cloud record copies the depth record, then points at its own 8 x 3 float buffer as
    // PC32F.
    PP_IMG stPc = f.stDepth;
    stPc.pcBuffer = reinterpret_cast<char*>(pc.data());
    stPc.eOutDataType = NAMESPACE_CORR::OIMG_DTYPE_PC32F;
    f.stDatas.pstPointCloud = &stPc;
    unsigned s = 0, a = 0;
    f.Run(h.p, &s, &a);
    EXPECT_EQ(s, 0u);
    EXPECT_EQ(f.depth, std::vector<uint16_t>(8, 1000));
    EXPECT_FLOAT_EQ(f.stDepth.stInfo.stDepthInfo.fUnitOfDepthMM, 1.0f);
    // DEPTH16 requested with a point cloud.
    pptest::Frame g(4, 2, 4000, 0.25f);
    std::copy(lens, lens + 5, g.stDepth.stInfo.stDepthInfo.fLensParas);
    g.stDepth.eOutDataType = NAMESPACE_CORR::OIMG_DTYPE_DEPTH16;
    g.stDatas.pstPointCloud = &stPc;
    g.Run(h.p, &s, &a);
    EXPECT_EQ(s, 0u);
    // Only the low 13 bits are checked. These hold the millimetre value, and 1000 fits in them.
    for (uint16_t v : g.depth) EXPECT_EQ(v & 0x1FFF, 1000);
    // Axial depth requested: z of each point in millimetres.
    pptest::Frame z(4, 2, 4000, 0.25f);
    std::copy(lens, lens + 5, z.stDepth.stInfo.stDepthInfo.fLensParas);
    z.stDepth.stInfo.stDepthInfo.eOutDepthValueType = DEPTH_VALUE_XYZ;
    z.stDatas.pstPointCloud = &stPc;
    z.Run(h.p, &s, &a);
    EXPECT_EQ(z.stDepth.stInfo.stDepthInfo.eOutDepthValueType, DEPTH_VALUE_XYZ);
    // Each depth must equal its point's z truncated to an integer. Corner pixel 0 is off-axis, so
    // its z is below the 1000 mm range.
    for (int i = 0; i < 8; ++i) EXPECT_EQ(z.depth[i], static_cast<uint16_t>(pc[i * 3 + 2])) << i;
    EXPECT_LT(z.depth[0], 1000);
}

}  // namespace
