// Point cloud and depth encodings: the ray map, the module's failure bits,
// the encodings' edge cases, and the fast paths against the references.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "Calculate/cpc_pointcloud.h"
#include "kernel/kernel_harness.h"

namespace {

using namespace NAMESPACE_CORR;

// A point-cloud module for a W x H output with the default lens.
class PointCloud {
  public:
    // The constructor allocates the fixed buffers, initialises the module's variables, then sizes
    // the dynamic buffers for W * H pixels. It points the input record's four ray tables into the
    // module's scratch and sets a 0.5 mm depth unit, focal lengths of 528 and 500, and the
    // principal point at the image centre. For example, with 64 x 48 the principal point is (32,
    // 24).
    PointCloud(int W, int H) : m_W(W), m_H(H)
    {
        m_p = CPC_AllocateFixGlbBuffers();
        CPC_InitGlbVars(m_p);
        CPC_AllocateDynGlbBuffers(m_p, W * H);
        m_in.pThisGlbBuffer = m_p;
        m_in.pfDX_Div_FX_OfWidth = m_p->pfRayScratch;
        // The two width tables sit 640 floats apart. The height tables start at 1280 and 1760, so
        // each height table has room for 480 entries.
        m_in.pfDX2_Div_FX2_OfWidth = m_p->pfRayScratch + 640;
        m_in.pfDY_Div_FY_OfHeight = m_p->pfRayScratch + 1280;
        m_in.pfDY2_Div_FY2_OfHeight = m_p->pfRayScratch + 1760;
        m_in.iWidth = W;
        m_in.iHeight = H;
        m_in.fUnitOfDepthMM = 0.5f;
        m_in.fFocusX = 528.0f;
        m_in.fFocusY = 500.0f;
        m_in.fCenterX = W * 0.5f;
        m_in.fCenterY = H * 0.5f;
        m_in.fZoomCoef = 1.0f;
    }
    ~PointCloud()
    {
        // The release function takes the address of a void pointer, so a local copy is passed.
        void *p = m_p;
        CPC_ReleaseGlbBuffers(&p);
    }
    PointCloud(const PointCloud &) = delete;
    PointCloud &operator=(const PointCloud &) = delete;

    // Points the input at the caller's vectors, sizes the output and clears the previous output
    // record. It returns the module's failure word, where 0 means success. The vectors must
    // outlive the call, because only their data pointers are stored.
    unsigned int Run(const std::vector<uint16_t> &depth, const std::vector<uint8_t> &conf, std::vector<char> &out,
                     POINTCLOUD_DATA_TYPE e)
    {
        m_in.pusDepth = depth.data();
        m_in.pucConfidence = conf.data();
        m_in.eOutPCDataType = e;
        // PC_TYPE_PC32F packs three floats (12 bytes) per point. The other type read here,
        // DEPTH_POINT_CLOUD, also carries a confidence float (16 bytes).
        out.assign(depth.size() * (e == PC_TYPE_PC32F ? 12 : 16), 0);
        // Resetting the record keeps a validity flag or type left by an earlier Run from passing a
        // later check.
        m_out = CPC_OUTPARAS{};
        m_out.pcOutPointCloudBuffer = out.data();
        return CPC_CalculatePointCloud(&m_in, &m_out, nullptr);
    }
    int m_W, m_H;
    CPC_GLB_BUFFERS *m_p = nullptr;
    CPC_INPARAS m_in{};
    CPC_OUTPARAS m_out{};
};

TEST(CorrPointCloud, PointsLieOnTheLensRaysAtTheRadialDistance)
{
    PointCloud pc(64, 48);
    // 3000 LSB times 0.5 mm gives 1500 mm, which is the distance along each ray, not the z.
    std::vector<uint16_t> depth(64 * 48, 3000);  // 1500 mm
    std::vector<uint8_t> conf(64 * 48, 255);
    std::vector<char> out;
    ASSERT_EQ(pc.Run(depth, conf, out, PC_TYPE_DEPTH_POINT_CLOUD), 0u);
    EXPECT_EQ(pc.m_out.bIsOutPointCloudValid, 1);
    EXPECT_EQ(pc.m_out.eOutPointCloudDataType, OIMG_DTYPE_DEPTH_POINT_CLOUD);
    EXPECT_FLOAT_EQ(pc.m_out.fUnitOfPointCloud, 1.0f);
    for (int y : {0, 24, 47}) {
        for (int x : {0, 32, 63}) {
            DEPTH_POINT_CLOUD p;
            std::memcpy(&p, out.data() + (y * 64 + x) * 16, 16);
            SCOPED_TRACE(std::to_string(x) + "," + std::to_string(y));
            // The depth is radial: the length of (x, y, z) is the measured 1500 mm at every
            // sampled pixel, corners included.
            EXPECT_NEAR(std::sqrt(p.fX * p.fX + p.fY * p.fY + p.fZ * p.fZ), 1500.0, 1e-3);
            // The slope is (x - cx) / fx. At x = 0 it is -32 / 528, about -0.0606. At x = 63 it is
            // 31 / 528.
            EXPECT_NEAR(p.fX / p.fZ, (x - 32) / 528.0, 1e-6);
            EXPECT_NEAR(p.fY / p.fZ, (y - 24) / 500.0, 1e-6);
            // Confidence 255 maps to 1.0.
            EXPECT_FLOAT_EQ(p.fConfidence, 1.0f);
            if (x == 32 && y == 24) {  // the principal point: straight ahead
                EXPECT_EQ(p.fX, 0.0f);
                EXPECT_EQ(p.fY, 0.0f);
                EXPECT_EQ(p.fZ, 1500.0f);
            }
        }
    }
    // The zoom scales the rays' slopes; the map follows it.
    pc.m_in.fZoomCoef = 2.0f;
    // The module is reused with a doubled zoom. The corner slope becoming 2 * -32 / 528 shows the
    // map is rebuilt for the new zoom rather than kept from the first run.
    ASSERT_EQ(pc.Run(depth, conf, out, PC_TYPE_PC32F), 0u);
    PC32F p;
    std::memcpy(&p, out.data(), 12);
    EXPECT_NEAR(p.fX / p.fZ, 2.0 * (0 - 32) / 528.0, 1e-6);
}

TEST(CorrPointCloud, MissingRecordOrMapReportsItsBit)
{
    PointCloud pc(8, 8);
    // The depth and confidence values are irrelevant here: both runs fail before any pixel is
    // read.
    std::vector<uint16_t> depth(64, 1);
    std::vector<uint8_t> conf(64, 1);
    std::vector<char> out;
    // Clearing one ray table pointer is enough to stop the map from being built.
    pc.m_in.pfDX_Div_FX_OfWidth = nullptr;  // the map cannot be built
    EXPECT_EQ(pc.Run(depth, conf, out, PC_TYPE_PC32F), static_cast<unsigned>(CPC_FAIL_NO_COORDINATE_MAP));
    EXPECT_EQ(pc.m_out.bIsOutPointCloudValid, 0);
    CPC_GLBVAR *v = pc.m_p->pstGlbVars;
    // With the module's variables gone, the word carries only the buffer bit, even though the ray
    // table is still null.
    pc.m_p->pstGlbVars = nullptr;
    EXPECT_EQ(pc.Run(depth, conf, out, PC_TYPE_PC32F), static_cast<unsigned>(CPC_FAIL_INVALID_GLB_BUFFER));
    // The variables are put back so the destructor releases the module's own variables.
    pc.m_p->pstGlbVars = v;
}

TEST(CorrDepthFormats, EncodingsFollowTheirDefinitions)
{
    struct Case {
        const char *name;
        uint16_t usDepth;  // LSB of 0.5 mm
        uint8_t ucConf;
        uint16_t usExpected;  // DEPTH16
    };
    // DEPTH16 keeps millimetres in the low 13 bits and a confidence code in the top 3 bits. For
    // example, 3 LSB times 0.5 = 1.5 mm truncates to 1, and confidence 31 gives code 1, so the
    // result is 1 | 1 << 13.
    const Case cases[] = {
        {"0 mm, confidence 0 -> bits 1 (0 %)", 0, 0, 1u << 13},
        {"4000 mm, confidence 255 -> bits 0 (100 %)", 8000, 255, 4000},
        {"8191 mm stays", 16382, 224, 8191},
        {"8191.5 mm saturates", 16383, 223, static_cast<uint16_t>(8191 | (7u << 13))},
        {"9000 mm saturates at 8191", 18000, 32, static_cast<uint16_t>(8191 | (2u << 13))},
        {"truncated, not rounded", 3, 31, static_cast<uint16_t>(1 | (1u << 13))},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        uint16_t v = k.usDepth;
        // The arguments are: one element, a 0.5 mm unit, and the confidence flag set. The
        // conversion overwrites its depth argument in place.
        CPC_DepthUS16ToDEPTH16Ref(&v, &k.ucConf, 0.5f, 1, 1);
        EXPECT_EQ(v, k.usExpected);
        UNION_DEPTH_DATA_TYPE u;
        u.usDepth = v;
        // The union's 13-bit depth field reads the millimetre part without the confidence code.
        EXPECT_EQ(u.stDepth16.usDepth, k.usExpected & 0x1FFF);
        // Without a successful confidence the confidence bits are 0.
        v = k.usDepth;
        // With the flag at 0, the same depth comes back with bits 13 to 15 clear.
        CPC_DepthUS16ToDEPTH16Ref(&v, &k.ucConf, 0.5f, 1, 0);
        EXPECT_EQ(v, k.usExpected & 0x1FFF);
    }
    // Axial depth from z: truncated, 65535 above; other types do nothing.
    const PC32F pts[3] = {{1, 2, 100.75f}, {0, 0, 40000.0f}, {0, 0, 0.2f}};
    // Each entry starts at 9, so an entry the function leaves unwritten would show.
    uint16_t d[3] = {9, 9, 9};
    EXPECT_EQ(CPC_DepthXYR2XYZRef(d, reinterpret_cast<const char *>(pts), PC_TYPE_PC32F, 3, 0.5f), 1);
    // 100.75 / 0.5 = 201.5, truncated to 201. 40000 / 0.5 = 80000 exceeds 16 bits and becomes
    // 65535. 0.2 / 0.5 = 0.4 becomes 0.
    EXPECT_EQ(d[0], 201);
    EXPECT_EQ(d[1], 65535);
    EXPECT_EQ(d[2], 0);
    // The value 2 is not PC_TYPE_PC32F, and this call returns 0. A null point buffer also returns
    // 0.
    EXPECT_EQ(
        CPC_DepthXYR2XYZRef(d, reinterpret_cast<const char *>(pts), static_cast<POINTCLOUD_DATA_TYPE>(2), 3, 0.5f), 0);
    EXPECT_EQ(CPC_DepthXYR2XYZRef(d, nullptr, PC_TYPE_PC32F, 3, 0.5f), 0);
}

TEST(CorrDepthFormats, MillimetreViews)
{
    // Rounded to the nearest millimetre, saturating instead of wrapping.
    const std::vector<uint16_t> in{0, 1, 3, 8191, 65535};
    std::vector<uint16_t> out(in.size());
    CPC_DepthUS16ToMMRef(in.data(), out.data(), 5, 0.5f);
    // The values round half up: 1 * 0.5 = 0.5 gives 1, 3 * 0.5 = 1.5 gives 2, 8191 * 0.5 = 4095.5
    // gives 4096, and 65535 * 0.5 = 32767.5 gives 32768.
    EXPECT_EQ(out, (std::vector<uint16_t>{0, 1, 2, 4096, 32768}));
    // 65535 * 2.0 = 131070 does not fit in 16 bits and clamps to 65535.
    CPC_DepthUS16ToMMRef(in.data(), out.data(), 5, 2.0f);
    EXPECT_EQ(out[4], 65535);
    // A negative unit gives 0 for every input.
    CPC_DepthUS16ToMMRef(in.data(), out.data(), 5, -1.0f);
    EXPECT_EQ(out, (std::vector<uint16_t>{0, 0, 0, 0, 0}));
    // The top three bits hold confidence codes 1 and 7. Dropping them leaves 100 and 8191, and a
    // value without a code passes through unchanged.
    const std::vector<uint16_t> d16{0x2000 | 100, 0xE000 | 8191, 5};
    std::vector<uint16_t> mm(3);
    CPC_DepthDEPTH16ToMM(d16.data(), mm.data(), 3);
    EXPECT_EQ(mm, (std::vector<uint16_t>{100, 8191, 5}));
}

// Fast paths against the references on every size, with edge depths and
// confidences, each instruction set and thread count.
TEST(CorrPointCloudFast, EqualsTheReference)
{
    // These edges straddle the DEPTH16 saturation at 16382 / 16383 (in 0.5 mm) and both ends of
    // the 16-bit range.
    const std::vector<uint16_t> depthEdges{0, 1, 16382, 16383, 18000, 65534, 65535};
    for (const KernelTest::ImageSize &s : KernelTest::kernelSizes()) {
        // The vectors here are packed with no row padding, so strided sizes are skipped.
        if (s.stride != s.width) continue;
        SCOPED_TRACE(s.name());
        const int W = static_cast<int>(s.width);
        const int H = static_cast<int>(s.height);
        const int n = W * H;
        PointCloud pc(W, H);
        std::vector<uint16_t> depth(static_cast<size_t>(n));
        std::vector<uint8_t> conf(static_cast<size_t>(n));
        KernelTest::fillEdgeAndRandom(OrynKernel::ImageView<uint16_t>(depth.data(), s.width, s.height, s.width), 5,
                                      KernelTest::EdgeRole::First, depthEdges);
        KernelTest::fillEdgeAndRandom(OrynKernel::ImageView<uint8_t>(conf.data(), s.width, s.height, s.width), 6);
        std::vector<char> scratch;
        // This first run makes the module build its ray map. The map is then handed directly to
        // both the reference and the fast functions.
        ASSERT_EQ(pc.Run(depth, conf, scratch, PC_TYPE_PC32F), 0u);  // builds the map
        const COOR3D32F *map = pc.m_p->pcoor3fPointCloudMap;
        for (POINTCLOUD_DATA_TYPE e : {PC_TYPE_PC32F, PC_TYPE_DEPTH_POINT_CLOUD}) {
            SCOPED_TRACE(static_cast<int>(e));
            const size_t bytes = static_cast<size_t>(n) * (e == PC_TYPE_PC32F ? 12 : 16);
            std::vector<char> ref(bytes), fast(bytes);
            // The unit of 0.3 differs from the module's 0.5, so the kernels are compared with a
            // unit the module run did not use.
            CPC_PointsRef(map, depth.data(), conf.data(), 0.3f, e, ref.data(), n);
            std::vector<uint16_t> zRef(depth), zFast(depth);
            // The points the reference produced feed both axial conversions, so a difference can
            // come only from the conversion itself.
            CPC_DepthXYR2XYZRef(zRef.data(), ref.data(), e, n, 0.3f);
            KernelTest::forEachRunConfig([&](const KernelTest::RunConfig &) {
                // Filling with 0x5A before each configuration makes any byte the fast path skips
                // differ from the reference.
                std::fill(fast.begin(), fast.end(), 0x5A);
                CPC_PointsFast(map, depth.data(), conf.data(), 0.3f, e, fast.data(), W, H);
                ASSERT_EQ(std::memcmp(ref.data(), fast.data(), bytes), 0);
                zFast = depth;
                CPC_DepthXYR2XYZFast(zFast.data(), ref.data(), e, n, 0.3f);
                ASSERT_EQ(zRef, zFast);
            });
        }
        // The units include a non-representable fraction, a value above 1 that saturates large
        // depths, a negative one and NaN, so the fast paths must match the reference's
        // out-of-range handling too.
        for (float fUnit : {0.5f, 0.114f, 3.0f, -1.0f, NAN}) {
            std::vector<uint16_t> mmRef(depth.size()), mmFast(depth.size());
            CPC_DepthUS16ToMMRef(depth.data(), mmRef.data(), n, fUnit);
            KernelTest::forEachRunConfig([&](const KernelTest::RunConfig &) {
                // The 0x5A5A fill lets a skipped element surface as a mismatch.
                std::fill(mmFast.begin(), mmFast.end(), 0x5A5A);
                CPC_DepthUS16ToMMFast(depth.data(), mmFast.data(), n, fUnit);
                ASSERT_EQ(mmRef, mmFast);
            });
            // Both settings of the confidence flag are compared, with the input copied fresh for
            // each configuration because the conversion works in place.
            for (BBOOL bConf : {BBOOL(0), BBOOL(1)}) {
                std::vector<uint16_t> ref(depth), fast(depth);
                CPC_DepthUS16ToDEPTH16Ref(ref.data(), conf.data(), fUnit, n, bConf);
                KernelTest::forEachRunConfig([&](const KernelTest::RunConfig &) {
                    fast = depth;
                    CPC_DepthUS16ToDEPTH16Fast(fast.data(), conf.data(), fUnit, n, bConf);
                    ASSERT_EQ(ref, fast);
                });
            }
        }
    }
}

}  // namespace
