// Point cloud and output depth encodings.
#include "Calculate/cpc_pointcloud.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>

#include "kernel/dispatch.h"
#include "kernel/parallel.h"
#include "kernel/simd.h"

namespace NAMESPACE_CORR {

namespace {

using V4 = OrynKernel::Vec<float, 4>;
using I4 = OrynKernel::Vec<int32_t, 4>;
using U16x4 = OrynKernel::Vec<uint16_t, 4>;
using U8x4 = OrynKernel::Vec<uint8_t, 4>;

// Pixel ranges of whole 640-pixel bands, one team member each.
template <typename Body>
void ForBands(long n, Body &&body, int iThreads)
{
    // Splits the n pixels into bands of this many pixels and hands the band count to forRowBands
    // as if the bands were rows. Each band range [y0, y1) becomes the pixel range [y0*kBand,
    // min(y1*kBand, n)). For example, with 640-pixel bands, n = 1000 gives two bands, and the
    // second covers pixels 640 to 999.
    constexpr long kBand = CORR_MAX_IMG_WIDTH;
    // Ceiling division, so a final partial band is still covered.
    const long iBands = (n + kBand - 1) / kBand;
    OrynKernel::forRowBands(
        static_cast<size_t>(iBands),
        [&](size_t y0, size_t y1) { body(static_cast<long>(y0) * kBand, std::min(static_cast<long>(y1) * kBand, n)); },
        iThreads);
}

// ---- per-pixel helpers (the definitions) ----
inline void PointPixel(const COOR3D32F *pMap, const uint16_t *pusDepth, const uint8_t *pucConf, float fUnit,
                       POINTCLOUD_DATA_TYPE eType, char *pcOut, long i)
{
    // Each map entry is a unit ray, so scaling it by depth times fUnit gives the 3-D point. A
    // depth point cloud record is 16 bytes (x, y, z, confidence times CPC_CONFI_COEF), and a plain
    // record is 12 bytes. memcpy writes into the char buffer with no alignment assumption.
    const float r = static_cast<float>(pusDepth[i]) * fUnit;
    const COOR3D32F &m = pMap[i];
    if (eType == PC_TYPE_DEPTH_POINT_CLOUD) {
        DEPTH_POINT_CLOUD p{m.fX * r, m.fY * r, m.fZ * r, static_cast<float>(pucConf[i]) * CPC_CONFI_COEF};
        std::memcpy(pcOut + i * 16, &p, 16);
    } else {
        PC32F p{m.fX * r, m.fY * r, m.fZ * r};
        std::memcpy(pcOut + i * 12, &p, 12);
    }
}

inline uint16_t AxialPixel(float fZ, float fInvUnit)
{
    // The value is truncated toward zero and clamped to 65535. A NaN fails both comparisons and
    // yields 0.
    const float v = fZ * fInvUnit;
    if (v > 65535.0f) return 65535;
    return v > 0.0f ? static_cast<uint16_t>(static_cast<int>(v)) : 0;  // negative or NaN: 0
}

inline uint16_t Depth16Pixel(uint16_t usDepth, const uint8_t *pucConf, long i, float fUnit, bool bConf)
{
    // Packs depth in millimetres into the low 13 bits, clamped to 8191, and a 3-bit confidence
    // class into the top 3 bits. For example, confidence 100 gives (100 >> 5) + 1 = 4, and with
    // bConf false the top bits are 0.
    const float mm = static_cast<float>(usDepth) * fUnit;
    unsigned ud = 0;
    if (mm > 8191.0f) {
        ud = 8191u;
    } else if (mm > 0.0f) {
        ud = static_cast<unsigned>(static_cast<int>(mm)) & 0x1FFFu;
    }
    const unsigned uc = bConf ? ((static_cast<unsigned>(pucConf[i] >> 5) + 1u) & 7u) : 0u;
    return static_cast<uint16_t>(ud | (uc << 13));
}

inline uint16_t MMPixel(uint16_t usDepth, float fUnit)
{
    // The +0.5 rounds to nearest before truncation. For example, with fUnit 0.25, depth 1001 gives
    // 250.75 and becomes 250, while 1002 gives 251.0 and becomes 251.
    const float v = static_cast<float>(usDepth) * fUnit + 0.5f;
    if (v > 65535.0f) return 65535;
    return v > 0.0f ? static_cast<uint16_t>(static_cast<int>(v)) : 0;
}

template <size_t N>
__attribute__((always_inline)) inline long MMBody(const uint16_t *pusIn, uint16_t *pusOut, float fUnit, long b, long e)
{
    using F = OrynKernel::Vec<float, N>;
    using I = OrynKernel::Vec<int32_t, N>;
    using U16 = OrynKernel::Vec<uint16_t, N>;
    // Handles only whole groups of N lanes and returns how many pixels it did. The caller finishes
    // the rest with MMPixel.
    long i = b;
    for (; i + static_cast<long>(N) <= e; i += static_cast<long>(N)) {
        U16 d;
        OrynKernel::loadLanes(d, pusIn + i);
        F v = __builtin_convertvector(d, F) * fUnit + 0.5f;
        // The order matches MMPixel: lanes not above 0, including NaN, become 0 first, and then
        // lanes above 65535 are clamped. Subtracting the zero vector F{} broadcasts the scalar
        // into every lane.
        v = ORYN_SELECT(F, v > 0.0f, v, F{});
        v = ORYN_SELECT(F, v > 65535.0f, 65535.0f - F{}, v);
        // Float to int32 truncates. The int32 to uint16 step then keeps the value unchanged,
        // because every lane is already within 0 to 65535.
        OrynKernel::storeLanes(pusOut + i, __builtin_convertvector(__builtin_convertvector(v, I), U16));
    }
    return i - b;
}

// ---- lane bodies: four pixels at a time ----
__attribute__((always_inline)) inline long PointsBody(const COOR3D32F *pMap, const uint16_t *pusDepth,
                                                      const uint8_t *pucConf, float fUnit, POINTCLOUD_DATA_TYPE eType,
                                                      char *pcOut, long b, long e, long iLen)
{
    // Reads the map as a flat float array with three floats per pixel.
    const float *pm = &pMap[0].fX;
    long i = b;
    if (eType == PC_TYPE_DEPTH_POINT_CLOUD) {
        // Each pixel reads four map floats: stop before the last one.
        const long eSafe = std::min(e, iLen - 1);
        // An all-ones mask in lane 3 only, which selects the fourth float of each 16-byte record.
        I4 lane3 = I4{0, 0, 0, -1};
        for (; i + 4 <= eSafe; i += 4) {
            U16x4 d;
            U8x4 c;
            OrynKernel::loadLanes(d, pusDepth + i);
            OrynKernel::loadLanes(c, pucConf + i);
            const V4 r = __builtin_convertvector(d, V4) * fUnit;
            const V4 fc = __builtin_convertvector(c, V4);
            for (int j = 0; j < 4; ++j) {
                V4 m;
                OrynKernel::loadLanes(m, pm + (i + j) * 3);
                // Lanes 0 to 2 keep the ray and lane 3 takes CPC_CONFI_COEF. The weight vector
                // carries the distance in lanes 0 to 2 and the confidence in lane 3, so a single
                // multiply gives the same record as PointPixel.
                m = ORYN_SELECT(V4, lane3, CPC_CONFI_COEF - V4{}, m);
                const V4 w = ORYN_SELECT(V4, lane3, fc[j] - V4{}, r[j] - V4{});
                OrynKernel::storeLanes(pcOut + (i + j) * 16, V4(w * m));
            }
        }
        return i - b;
    }
    // Four 12-byte points make 12 floats, loaded as m0 = x0 y0 z0 x1, m1 = y1 z1 x2 y2 and m2 = z2
    // x3 y3 z3. The vectors r0 to r2 repeat each pixel's distance to line up with those lanes.
    for (; i + 4 <= e; i += 4) {
        U16x4 d;
        OrynKernel::loadLanes(d, pusDepth + i);
        const V4 r = __builtin_convertvector(d, V4) * fUnit;
        V4 m0, m1, m2;
        OrynKernel::loadLanes(m0, pm + i * 3);
        OrynKernel::loadLanes(m1, pm + i * 3 + 4);
        OrynKernel::loadLanes(m2, pm + i * 3 + 8);
        const V4 r0{r[0], r[0], r[0], r[1]};
        const V4 r1{r[1], r[1], r[2], r[2]};
        const V4 r2{r[2], r[3], r[3], r[3]};
        char *o = pcOut + i * 12;
        OrynKernel::storeLanes(o, V4(m0 * r0));
        OrynKernel::storeLanes(o + 16, V4(m1 * r1));
        OrynKernel::storeLanes(o + 32, V4(m2 * r2));
    }
    return i - b;
}

// The z values are strided, 3 floats apart for PC32F and 4 for depth point clouds, so each lane is
// gathered one by one. The clamping matches AxialPixel.
template <size_t N>
__attribute__((always_inline)) inline long AxialBody(uint16_t *pus, const float *pfZ, int iStride, float fInv, long b,
                                                     long e)
{
    using F = OrynKernel::Vec<float, N>;
    using I = OrynKernel::Vec<int32_t, N>;
    using U16 = OrynKernel::Vec<uint16_t, N>;
    long i = b;
    for (; i + static_cast<long>(N) <= e; i += static_cast<long>(N)) {
        F z;
        for (size_t j = 0; j < N; ++j) z[j] = pfZ[(i + static_cast<long>(j)) * iStride];
        F v = z * fInv;
        v = ORYN_SELECT(F, v > 0.0f, v, F{});
        v = ORYN_SELECT(F, v > 65535.0f, 65535.0f - F{}, v);
        const U16 out = __builtin_convertvector(__builtin_convertvector(v, I), U16);
        OrynKernel::storeLanes(pus + i, out);
    }
    return i - b;
}

// Converts in place, like Depth16Pixel. Lanes above 8191 are zeroed before conversion and then set
// to 8191, and lanes not above 0 become 0. Confidence is loaded only when bConf is set.
template <size_t N>
__attribute__((always_inline)) inline long Depth16Body(uint16_t *pus, const uint8_t *pucConf, float fUnit, bool bConf,
                                                       long b, long e)
{
    using F = OrynKernel::Vec<float, N>;
    using I = OrynKernel::Vec<int32_t, N>;
    using U16 = OrynKernel::Vec<uint16_t, N>;
    using U8 = OrynKernel::Vec<uint8_t, N>;
    long i = b;
    for (; i + static_cast<long>(N) <= e; i += static_cast<long>(N)) {
        U16 d;
        OrynKernel::loadLanes(d, pus + i);
        const F mm = __builtin_convertvector(d, F) * fUnit;
        const F mc = ORYN_SELECT(F, mm > 0.0f, mm, F{});
        I ud = __builtin_convertvector(ORYN_SELECT(F, mm > 8191.0f, F{}, mc), I) & 0x1FFF;
        ud = ORYN_SELECT(I, mm > 8191.0f, 8191 - I{}, ud);
        I uc = I{};
        if (bConf) {
            U8 c;
            OrynKernel::loadLanes(c, pucConf + i);
            uc = ((__builtin_convertvector(c, I) >> 5) + 1) & 7;
        }
        OrynKernel::storeLanes(pus + i, __builtin_convertvector(ud | (uc << 13), U16));
    }
    return i - b;
}

using PointsFn = long (*)(const COOR3D32F *, const uint16_t *, const uint8_t *, float, POINTCLOUD_DATA_TYPE, char *,
                          long, long, long);
using AxialFn = long (*)(uint16_t *, const float *, int, float, long, long);
using Depth16Fn = long (*)(uint16_t *, const uint8_t *, float, bool, long, long);
using MMFn = long (*)(const uint16_t *, uint16_t *, float, long, long);
// The baseline uses 4 lanes. The AVX2 variant, built only for x86, compiles the same body with 8
// lanes.
long MMBaseline(const uint16_t *a, uint16_t *o, float u, long b, long e) { return MMBody<4>(a, o, u, b, e); }
#if ORYN_KERNEL_X86
ORYN_TARGET_AVX2 long MMAvx2(const uint16_t *a, uint16_t *o, float u, long b, long e)
{
    return MMBody<8>(a, o, u, b, e);
}
#endif

// The points body always works in groups of four pixels. The AVX2 entry compiles the same code
// under that target.
long PointsBaseline(const COOR3D32F *m, const uint16_t *d, const uint8_t *c, float u, POINTCLOUD_DATA_TYPE t, char *o,
                    long b, long e, long n)
{
    return PointsBody(m, d, c, u, t, o, b, e, n);
}
long AxialBaseline(uint16_t *p, const float *z, int s, float f, long b, long e)
{
    return AxialBody<4>(p, z, s, f, b, e);
}
long Depth16Baseline(uint16_t *p, const uint8_t *c, float u, bool bc, long b, long e)
{
    return Depth16Body<4>(p, c, u, bc, b, e);
}
#if ORYN_KERNEL_X86
ORYN_TARGET_AVX2 long PointsAvx2(const COOR3D32F *m, const uint16_t *d, const uint8_t *c, float u,
                                 POINTCLOUD_DATA_TYPE t, char *o, long b, long e, long n)
{
    return PointsBody(m, d, c, u, t, o, b, e, n);
}
ORYN_TARGET_AVX2 long AxialAvx2(uint16_t *p, const float *z, int s, float f, long b, long e)
{
    return AxialBody<8>(p, z, s, f, b, e);
}
ORYN_TARGET_AVX2 long Depth16Avx2(uint16_t *p, const uint8_t *c, float u, bool bc, long b, long e)
{
    return Depth16Body<8>(p, c, u, bc, b, e);
}
#endif

using Clock = std::chrono::steady_clock;
// Elapsed wall time since t0, in milliseconds, from a steady clock.
float MsSince(Clock::time_point t0) { return std::chrono::duration<float, std::milli>(Clock::now() - t0).count(); }

}  // namespace

// ---------------------------------------------------------------------------

void CPC_PointsRef(const COOR3D32F *pMap, const uint16_t *pusDepth, const uint8_t *pucConf, float fUnit,
                   POINTCLOUD_DATA_TYPE eType, char *pcOut, int iLen)
{
    // A plain per-pixel loop that gives the same results as CPC_PointsFast.
    for (long i = 0; i < iLen; ++i) PointPixel(pMap, pusDepth, pucConf, fUnit, eType, pcOut, i);
}

void CPC_PointsFast(const COOR3D32F *pMap, const uint16_t *pusDepth, const uint8_t *pucConf, float fUnit,
                    POINTCLOUD_DATA_TYPE eType, char *pcOut, int iWidth, int iHeight, int iThreads)
{
    // The function-local static table is built once, on first use. pick() returns one of the
    // listed bodies.
    static const OrynKernel::IsaTable<PointsFn> tab =
        OrynKernel::makeIsaTable<PointsFn>(PointsBaseline, ORYN_X86_ONLY(PointsAvx2), nullptr);
    const PointsFn pf = tab.pick();
    const long n = static_cast<long>(iWidth) * iHeight;
    ForBands(
        n,
        [&](long b, long e) {
            // The lane body returns the count it processed, and the scalar loop completes the rest
            // of [b, e), so every pixel is written once.
            long i = b + pf(pMap, pusDepth, pucConf, fUnit, eType, pcOut, b, e, n);
            for (; i < e; ++i) PointPixel(pMap, pusDepth, pucConf, fUnit, eType, pcOut, i);
        },
        iThreads);
}

BBOOL CPC_DepthXYR2XYZRef(uint16_t *pusImage, const char *pcPointCloud, POINTCLOUD_DATA_TYPE eType, int iLen,
                          float fUnitOfDepthMM)
{
    // Returns 0, writing nothing, for null buffers, an empty image or another point-cloud type. It
    // returns 1 after converting.
    if (pusImage == nullptr || pcPointCloud == nullptr || iLen < 1) return 0;
    if (eType != PC_TYPE_PC32F && eType != PC_TYPE_DEPTH_POINT_CLOUD) return 0;
    const int iStride = eType == PC_TYPE_PC32F ? 3 : 4;
    // Offset 2 points at the first point's z. From there, the stride of 3 or 4 floats matches the
    // 12- or 16-byte record.
    const auto *pfZ = reinterpret_cast<const float *>(pcPointCloud) + 2;
    // One reciprocal per call, so each pixel needs a multiply rather than a divide.
    const float fInv = 1.0f / fUnitOfDepthMM;
    for (long i = 0; i < iLen; ++i) pusImage[i] = AxialPixel(pfZ[i * iStride], fInv);
    return 1;
}

BBOOL CPC_DepthXYR2XYZFast(uint16_t *pusImage, const char *pcPointCloud, POINTCLOUD_DATA_TYPE eType, int iLen,
                           float fUnitOfDepthMM, int iThreads)
{
    if (pusImage == nullptr || pcPointCloud == nullptr || iLen < 1) return 0;
    if (eType != PC_TYPE_PC32F && eType != PC_TYPE_DEPTH_POINT_CLOUD) return 0;
    static const OrynKernel::IsaTable<AxialFn> tab =
        OrynKernel::makeIsaTable<AxialFn>(AxialBaseline, ORYN_X86_ONLY(AxialAvx2), nullptr);
    const AxialFn pf = tab.pick();
    const int iStride = eType == PC_TYPE_PC32F ? 3 : 4;
    const auto *pfZ = reinterpret_cast<const float *>(pcPointCloud) + 2;
    const float fInv = 1.0f / fUnitOfDepthMM;
    ForBands(
        iLen,
        [&](long b, long e) {
            long i = b + pf(pusImage, pfZ, iStride, fInv, b, e);
            for (; i < e; ++i) pusImage[i] = AxialPixel(pfZ[i * iStride], fInv);
        },
        iThreads);
    return 1;
}

void CPC_DepthUS16ToDEPTH16Ref(uint16_t *pusImage, const uint8_t *pucConf, float fUnitOfDepthMM, int iLen,
                               BBOOL bCalcConfidenceSucc)
{
    if (pusImage == nullptr) return;
    // When confidence is absent or marked as failed, the top three bits come out 0.
    const bool bConf = pucConf != nullptr && bCalcConfidenceSucc == 1;
    for (long i = 0; i < iLen; ++i) pusImage[i] = Depth16Pixel(pusImage[i], pucConf, i, fUnitOfDepthMM, bConf);
}

void CPC_DepthUS16ToDEPTH16Fast(uint16_t *pusImage, const uint8_t *pucConf, float fUnitOfDepthMM, int iLen,
                                BBOOL bCalcConfidenceSucc, int iThreads)
{
    // Unlike the Ref version, this also returns at once on a null confidence-free image or when
    // iLen < 1.
    if (pusImage == nullptr || iLen < 1) return;
    static const OrynKernel::IsaTable<Depth16Fn> tab =
        OrynKernel::makeIsaTable<Depth16Fn>(Depth16Baseline, ORYN_X86_ONLY(Depth16Avx2), nullptr);
    const Depth16Fn pf = tab.pick();
    const bool bConf = pucConf != nullptr && bCalcConfidenceSucc == 1;
    ForBands(
        iLen,
        [&](long b, long e) {
            long i = b + pf(pusImage, pucConf, fUnitOfDepthMM, bConf, b, e);
            for (; i < e; ++i) pusImage[i] = Depth16Pixel(pusImage[i], pucConf, i, fUnitOfDepthMM, bConf);
        },
        iThreads);
}

void CPC_DepthUS16ToMMRef(const uint16_t *pusIn, uint16_t *pusOut, int iLen, float fUnitOfDepthMM)
{
    for (long i = 0; i < iLen; ++i) pusOut[i] = MMPixel(pusIn[i], fUnitOfDepthMM);
}

void CPC_DepthUS16ToMMFast(const uint16_t *pusIn, uint16_t *pusOut, int iLen, float fUnitOfDepthMM, int iThreads)
{
    if (pusIn == nullptr || pusOut == nullptr || iLen < 1) return;
    static const OrynKernel::IsaTable<MMFn> tab =
        OrynKernel::makeIsaTable<MMFn>(MMBaseline, ORYN_X86_ONLY(MMAvx2), nullptr);
    const MMFn pf = tab.pick();
    ForBands(
        iLen,
        [&](long b, long e) {
            long i = b + pf(pusIn, pusOut, fUnitOfDepthMM, b, e);
            for (; i < e; ++i) pusOut[i] = MMPixel(pusIn[i], fUnitOfDepthMM);
        },
        iThreads);
}

void CPC_DepthDEPTH16ToMM(const uint16_t *pusIn, uint16_t *pusOut, int iLen, int iThreads)
{
    if (pusIn == nullptr || pusOut == nullptr || iLen < 1) return;
    ForBands(
        iLen,
        [&](long b, long e) {
            // Keeps the low 13 bits, the depth in millimetres, and drops the 3 confidence bits
            // packed by the DEPTH16 encoding. For example, 0xE0FA becomes 250.
            for (long i = b; i < e; ++i) pusOut[i] = static_cast<uint16_t>(pusIn[i] & 0x1FFFu);
        },
        iThreads);
}

// ---------------------------------------------------------------------------

COOR3D32F CPC_RayOf(float fDXDivFX, float fDX2DivFX2, float fDYDivFY, float fDY2DivFY2)
{
    // Normalises (dx/fx, dy/fy, 1) to unit length. For example, dx/fx = 0.75 and dy/fy = 0 give a
    // length of sqrt(1.5625) = 1.25 and the ray (0.6, 0, 0.8). The centre pixel gives (0, 0, 1).
    const double dLen = std::sqrt(static_cast<double>(fDX2DivFX2) + 1.0 + static_cast<double>(fDY2DivFY2));
    const float fZMap = 1.0f / static_cast<float>(dLen);
    return COOR3D32F{fDXDivFX * fZMap, fDYDivFY * fZMap, fZMap};
}

// The four per-axis arrays are filled by this call and need at least W and H entries. The map is
// then filled row by row from them. It returns 0, leaving the map unchanged, when an input is null
// or the image exceeds iMapLen.
BBOOL CPC_CreatePointCloudMap_XYZ(CPC_INPARAS *pstIn)
{
    auto *pst = static_cast<CPC_GLB_BUFFERS *>(pstIn->pThisGlbBuffer);
    if (pst == nullptr || pst->pcoor3fPointCloudMap == nullptr || pstIn->pfDX_Div_FX_OfWidth == nullptr ||
        pstIn->pfDX2_Div_FX2_OfWidth == nullptr || pstIn->pfDY_Div_FY_OfHeight == nullptr ||
        pstIn->pfDY2_Div_FY2_OfHeight == nullptr) {
        return 0;
    }
    const int W = pstIn->iWidth;
    const int H = pstIn->iHeight;
    // The long product keeps W*H from overflowing int. iMapLen is the capacity set by
    // CPC_AllocateDynGlbBuffers.
    if (W < 1 || H < 1 || static_cast<long>(W) * H > pst->iMapLen) return 0;
    // Calibration and current geometry both give the map on the output grid.
    const float fInvFX = 1.0f / pstIn->fFocusX;
    const float fInvFY = 1.0f / pstIn->fFocusY;
    for (int x = 0; x < W; ++x) {
        // The zoom coefficient scales each pixel's offset from the optical centre before dividing
        // by the focal length.
        const float f = (static_cast<float>(x) - pstIn->fCenterX) * pstIn->fZoomCoef * fInvFX;
        pstIn->pfDX_Div_FX_OfWidth[x] = f;
        pstIn->pfDX2_Div_FX2_OfWidth[x] = f * f;
    }
    for (int y = 0; y < H; ++y) {
        const float f = (static_cast<float>(y) - pstIn->fCenterY) * pstIn->fZoomCoef * fInvFY;
        pstIn->pfDY_Div_FY_OfHeight[y] = f;
        pstIn->pfDY2_Div_FY2_OfHeight[y] = f * f;
    }
    for (int y = 0; y < H; ++y) {
        for (int x = 0; x < W; ++x) {
            pst->pcoor3fPointCloudMap[y * W + x] =
                CPC_RayOf(pstIn->pfDX_Div_FX_OfWidth[x], pstIn->pfDX2_Div_FX2_OfWidth[x],
                          pstIn->pfDY_Div_FY_OfHeight[y], pstIn->pfDY2_Div_FY2_OfHeight[y]);
        }
    }
    return 1;
}

// Resets the outputs every frame, so any early return leaves bIsOutPointCloudValid at 0.
void CPC_InitOutParas(const CPC_INPARAS *pstIn, CPC_OUTPARAS *pstOut)
{
    pstOut->fUnitOfPointCloud = 0.0f;
    pstOut->bIsOutPointCloudValid = 0;
    pstOut->eOutPointCloudDataType =
        pstIn->eOutPCDataType == PC_TYPE_DEPTH_POINT_CLOUD ? OIMG_DTYPE_DEPTH_POINT_CLOUD : OIMG_DTYPE_PC32F;
    pstOut->fCostTimeMS_InitOnce = 0.0f;
    pstOut->fCostTimeMS_CalcPC = 0.0f;
}

void CPC_InitOnce(CPC_INPARAS *pstIn, unsigned int *puiSuccFlag, FILE *fpLog)
{
    auto *pst = static_cast<CPC_GLB_BUFFERS *>(pstIn->pThisGlbBuffer);
    CPC_GLBVAR *v = pst != nullptr ? pst->pstGlbVars : nullptr;
    if (v == nullptr) {
        *puiSuccFlag |= CPC_FAIL_INVALID_GLB_VARS_POINTER;
        if (fpLog != nullptr) {
            std::fprintf(fpLog,
                         "\n------ CPC_FAIL_INVALID_GLB_VARS_POINTER: "
                         "\xe6\x97\xa0\xe6\x95\x88\xe7\x9a\x84\xe5\x85\xa8\xe5\xb1\x80\xe5\x8f\x98\xe9\x87"
                         "\x8f\xe7\xbb\x93\xe6\x9e\x84\xe4\xbd\x93\xe6\x8c\x87\xe9\x92\x88\n");
            std::fprintf(fpLog, "       Error: 'CPC_GLBVAR* pstGlbVars' = NULL\n");
        }
        return;
    }
    // Rebuilds the map on the first run, when the zoom has moved by at least 1e-6 since the last
    // build, or when the work status changed. A failed build is not retried until one of these
    // happens again or CD_InitGlbVars re-arms bEnableInitOnce.
    if (v->bEnableInitOnce == 1 || std::fabs(v->fZoomCoef_LastFrame - pstIn->fZoomCoef) >= 1e-6f ||
        pstIn->bThisWorkStatusChanged == 1) {
        v->bHasThisMapCreated = CPC_CreatePointCloudMap_XYZ(pstIn);
        v->bEnableInitOnce = 0;
        v->fZoomCoef_LastFrame = pstIn->fZoomCoef;
    }
}

void CPC_CalcPointCloud(CPC_INPARAS *pstIn, CPC_OUTPARAS *pstOut)
{
    auto *pst = static_cast<CPC_GLB_BUFFERS *>(pstIn->pThisGlbBuffer);
    // Returns without output on any null input, so the valid flag stays as CPC_InitOutParas left
    // it.
    if (pst == nullptr || pstIn->pusDepth == nullptr || pstIn->pucConfidence == nullptr ||
        pst->pcoor3fPointCloudMap == nullptr || pstOut->pcOutPointCloudBuffer == nullptr) {
        return;
    }
    CPC_PointsFast(pst->pcoor3fPointCloudMap, pstIn->pusDepth, pstIn->pucConfidence, pstIn->fUnitOfDepthMM,
                   pstIn->eOutPCDataType, pstOut->pcOutPointCloudBuffer, pstIn->iWidth, pstIn->iHeight);
    pstOut->eOutPointCloudDataType =
        pstIn->eOutPCDataType == PC_TYPE_DEPTH_POINT_CLOUD ? OIMG_DTYPE_DEPTH_POINT_CLOUD : OIMG_DTYPE_PC32F;
    pstOut->bIsOutPointCloudValid = 1;
    // The points are depth times fUnitOfDepthMM along a unit ray. They are already in that scaled
    // unit, hence the factor 1.0.
    pstOut->fUnitOfPointCloud = 1.0f;
}

// Order: reset the outputs, rebuild the map if needed, check that a map exists, then compute the
// points. It returns the InitOnce failure bits, or a CPC_FAIL code, or 0. Timings are recorded
// only when bEnableCalcCostTime is 1.
unsigned int CPC_CalculatePointCloud(CPC_INPARAS *pstIn, CPC_OUTPARAS *pstOut, FILE *fpLog)
{
    auto *pst = pstIn != nullptr ? static_cast<CPC_GLB_BUFFERS *>(pstIn->pThisGlbBuffer) : nullptr;
    if (pst == nullptr || pst->pstGlbVars == nullptr || pst->pcoor3fPointCloudMap == nullptr || pstOut == nullptr) {
        if (fpLog != nullptr) {
            std::fprintf(fpLog,
                         "\n    CPC_FAIL_INVALID_GLB_BUFFER: "
                         "\xe6\x97\xa0\xe6\x95\x88\xe7\x9a\x84\xe6\xa8\xa1\xe5\x9d\x97\xe5\x85\xa8\xe5\xb1"
                         "\x80"
                         "buffer\n");
        }
        return CPC_FAIL_INVALID_GLB_BUFFER;
    }
    unsigned int uiSucc = 0;
    auto t0 = Clock::now();
    CPC_InitOutParas(pstIn, pstOut);
    CPC_InitOnce(pstIn, &uiSucc, fpLog);
    if (pstIn->bEnableCalcCostTime == 1) pstOut->fCostTimeMS_InitOnce = MsSince(t0);
    // InitOnce failures are returned before the map check.
    if (uiSucc != 0) return uiSucc;
    if (pst->pstGlbVars->bHasThisMapCreated != 1) {
        if (fpLog != nullptr) {
            std::fprintf(fpLog,
                         "\n    CPC_FAIL_NO_COORDINATE_MAP: "
                         "\xe6\x9c\xaa\xe7\x94\x9f\xe6\x88\x90\xe7\x82\xb9\xe4\xba\x91\xe5\x9b\xbe\xe5\x9d"
                         "\x90\xe6\xa0\x87\xe6\x98\xa0\xe5\xb0\x84\xe8\xa1\xa8\n");
        }
        return CPC_FAIL_NO_COORDINATE_MAP;
    }
    t0 = Clock::now();
    CPC_CalcPointCloud(pstIn, pstOut);
    if (pstIn->bEnableCalcCostTime == 1) pstOut->fCostTimeMS_CalcPC = MsSince(t0);
    pst->pstGlbVars->fZoomCoef_LastFrame = pstIn->fZoomCoef;
    return uiSucc;
}

// Arms the map build for the next frame.
void CPC_InitGlbVars(void *pThisGlbBuffer)
{
    auto *pst = static_cast<CPC_GLB_BUFFERS *>(pThisGlbBuffer);
    if (pst == nullptr || pst->pstGlbVars == nullptr) return;
    pst->pstGlbVars->bEnableInitOnce = 1;
    pst->pstGlbVars->bHasThisMapCreated = 0;
    pst->pstGlbVars->fZoomCoef_LastFrame = 1.0f;
}

CPC_GLB_BUFFERS *CPC_AllocateFixGlbBuffers()
{
    uint32_t uiBytes = 0;
    CPC_GLB_BUFFERS *pst = GLB_CallocArray<CPC_GLB_BUFFERS>(1, &uiBytes);
    if (pst == nullptr) return nullptr;
    pst->pstGlbVars = GLB_CallocArray<CPC_GLBVAR>(1, &uiBytes);
    pst->uiFixBufferBytes = uiBytes;
    if (pst->pstGlbVars == nullptr) {
        GLB_FreeArray(&pst, 1, nullptr);
        return nullptr;
    }
    return pst;
}

// Allocates only the members that are still null, so a later call with a different iImgLen keeps
// the first map size. iMapLen stays 0 when the map allocation fails, and
// CPC_CreatePointCloudMap_XYZ then rejects every image. It returns 1 only when both buffers exist.
BBOOL CPC_AllocateDynGlbBuffers(void *pThisGlbBuffer, int iImgLen)
{
    auto *pst = static_cast<CPC_GLB_BUFFERS *>(pThisGlbBuffer);
    if (pst == nullptr || iImgLen < 1) return 0;
    if (pst->pcoor3fPointCloudMap == nullptr) {
        pst->pcoor3fPointCloudMap = GLB_CallocArray<COOR3D32F>(static_cast<size_t>(iImgLen), &pst->uiDynBufferBytes);
        pst->iMapLen = pst->pcoor3fPointCloudMap != nullptr ? iImgLen : 0;
    }
    if (pst->pfRayScratch == nullptr) {
        pst->pfRayScratch = GLB_CallocArray<float>(CPC_RAY_SCRATCH_LEN, &pst->uiDynBufferBytes);
    }
    return (pst->pcoor3fPointCloudMap != nullptr && pst->pfRayScratch != nullptr) ? 1 : 0;
}

void CPC_ReleaseGlbBuffers(void **ppThisGlbBuffer)
{
    // Frees each member using the length recorded at allocation, then clears the caller's pointer.
    // Calling it on a cleared pointer does nothing.
    if (ppThisGlbBuffer == nullptr || *ppThisGlbBuffer == nullptr) return;
    auto *pst = static_cast<CPC_GLB_BUFFERS *>(*ppThisGlbBuffer);
    GLB_FreeArray(&pst->pstGlbVars, 1, nullptr);
    GLB_FreeArray(&pst->pcoor3fPointCloudMap, static_cast<size_t>(pst->iMapLen), nullptr);
    GLB_FreeArray(&pst->pfRayScratch, CPC_RAY_SCRATCH_LEN, nullptr);
    GLB_FreeArray(&pst, 1, nullptr);
    *ppThisGlbBuffer = nullptr;
}

}  // namespace NAMESPACE_CORR
