// Point cloud of the post-processed depth.
#include "PointCloud/pp_pointcloud.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "Common/glb_buffers.h"
#include "Common/image_filter.h"
#include "kernel/dispatch.h"
#include "kernel/simd.h"

namespace NAMESPACE_PP {

using namespace NAMESPACE_COMMON;
using NAMESPACE_CORR::DEPTH_VALUE_XYZ;
using NAMESPACE_CORR::GLB_AllocateModuleRecord;
using NAMESPACE_CORR::GLB_CallocArray;
using NAMESPACE_CORR::GLB_FreeArray;
using NAMESPACE_CORR::GLB_ReleaseModuleRecord;
using NAMESPACE_CORR::OIMG_DTYPE_DEPTH_POINT_CLOUD;
using NAMESPACE_CORR::OIMG_DTYPE_PC32F;
using NAMESPACE_CORR::PC_TYPE_DEPTH_POINT_CLOUD;

// Returns a module record created by GLB_AllocateModuleRecord for this module's buffers and
// variables; CPC_InitGlbVars and CPC_AllocateDynGlbBuffers fill it before the first
// CPC_CalculatePointCloud.
void *CPC_AllocateFixGlbBuffers() { return GLB_AllocateModuleRecord<CPC_GLB_BUFFERS, CPC_GLBVAR>(); }

// Resets the per-instance variables of a record; a null record or null variables pointer leaves
// everything as it is.
void CPC_InitGlbVars(void *pGlbBuffer)
{
    auto *pst = static_cast<CPC_GLB_BUFFERS *>(pGlbBuffer);
    if (pst == nullptr || pst->pstGlbVars == nullptr) return;
    std::memset(pst->pstGlbVars, 0, sizeof(CPC_GLBVAR));
    // This flag makes the first CPC_CalculatePointCloud build the ray map whatever the last-frame
    // snapshot holds.
    pst->pstGlbVars->bEnableInitOnce = 1;
    pst->pstGlbVars->bHasThisMapCreated = 0;
    pst->pstGlbVars->fZoomCoef_LastFrame = 1.0f;
}

// Allocates the ray map (W×H rays) and the two per-column and two per-row tables, adding their
// sizes to uiDynBufferBytes; iWidth and iHeight become the capacity that
// CPC_CreatePointCloudMap_XYZ checks each frame against.
bool CPC_AllocateDynGlbBuffers(void *pGlbBuffer, int iWidth, int iHeight)
{
    auto *pst = static_cast<CPC_GLB_BUFFERS *>(pGlbBuffer);
    if (pst == nullptr || iWidth < 1 || iHeight < 1) return false;
    // Once the map exists, a later call keeps the old buffers and capacity even for a larger size;
    // frames above that capacity then fail the map build.
    if (pst->pcoor3fPointCloudMap != nullptr) return true;
    const size_t w = static_cast<size_t>(iWidth), h = static_cast<size_t>(iHeight);
    pst->pcoor3fPointCloudMap = GLB_CallocArray<PP_RAY3D32F>(w * h, &pst->uiDynBufferBytes);
    pst->pfDX_Div_FX = GLB_CallocArray<float>(w, &pst->uiDynBufferBytes);
    pst->pfDX2_Div_FX2 = GLB_CallocArray<float>(w, &pst->uiDynBufferBytes);
    pst->pfDY_Div_FY = GLB_CallocArray<float>(h, &pst->uiDynBufferBytes);
    pst->pfDY2_Div_FY2 = GLB_CallocArray<float>(h, &pst->uiDynBufferBytes);
    pst->iWidth = iWidth;
    pst->iHeight = iHeight;
    // Setting the init flag makes the next frame rebuild the map into these buffers.
    if (pst->pstGlbVars != nullptr) pst->pstGlbVars->bEnableInitOnce = 1;
    return pst->pcoor3fPointCloudMap != nullptr && pst->pfDX_Div_FX != nullptr && pst->pfDX2_Div_FX2 != nullptr &&
           pst->pfDY_Div_FY != nullptr && pst->pfDY2_Div_FY2 != nullptr;
}

// Frees with the stored capacity as element counts and then clears it; clearing bHasThisMapCreated
// keeps the flag from outliving the map.
void CPC_ReleaseDynBuffers(void **ppGlbBuffer)
{
    if (ppGlbBuffer == nullptr || *ppGlbBuffer == nullptr) return;
    auto *pst = static_cast<CPC_GLB_BUFFERS *>(*ppGlbBuffer);
    const size_t w = static_cast<size_t>(pst->iWidth), h = static_cast<size_t>(pst->iHeight);
    GLB_FreeArray(&pst->pcoor3fPointCloudMap, w * h, nullptr);
    GLB_FreeArray(&pst->pfDX_Div_FX, w, nullptr);
    GLB_FreeArray(&pst->pfDX2_Div_FX2, w, nullptr);
    GLB_FreeArray(&pst->pfDY_Div_FY, h, nullptr);
    GLB_FreeArray(&pst->pfDY2_Div_FY2, h, nullptr);
    pst->uiDynBufferBytes = 0;
    pst->iWidth = pst->iHeight = 0;
    if (pst->pstGlbVars != nullptr) pst->pstGlbVars->bHasThisMapCreated = 0;
}

void CPC_ReleaseGlbBuffers(void **ppGlbBuffer)
{
    // Dynamic buffers go first, since they hang from the module record released next.
    CPC_ReleaseDynBuffers(ppGlbBuffer);
    GLB_ReleaseModuleRecord<CPC_GLB_BUFFERS, CPC_GLBVAR>(ppGlbBuffer);
}

// Builds one ray per pixel so that depth times ray gives the 3-D point; returns 0 without writing
// when a buffer is missing or the frame exceeds the allocated capacity.
BBOOL CPC_CreatePointCloudMap_XYZ(CPC_INPARAS *pstIn)
{
    auto *pst = static_cast<CPC_GLB_BUFFERS *>(pstIn->pThisGlbBuffer);
    const int W = pstIn->iWidth, H = pstIn->iHeight;
    if (pst == nullptr || pst->pcoor3fPointCloudMap == nullptr || pst->pfDX_Div_FX == nullptr ||
        pst->pfDX2_Div_FX2 == nullptr || pst->pfDY_Div_FY == nullptr || pst->pfDY2_Div_FY2 == nullptr || W < 1 ||
        H < 1 || W > pst->iWidth || H > pst->iHeight)
        return 0;
    // Per column and row the offset d = (coordinate − centre)·zoom/focus is stored with its
    // square; e.g. x = 0, centre 319.5, focus 500, zoom 1 gives d = −0.639 and d² ≈ 0.408.
    const float fInvFX = 1.0f / pstIn->fFocusX, fInvFY = 1.0f / pstIn->fFocusY;
    for (int x = 0; x < W; ++x) {
        const float d = (static_cast<float>(x) - pstIn->fCenterX) * pstIn->fZoomCoef * fInvFX;
        pst->pfDX_Div_FX[x] = d;
        pst->pfDX2_Div_FX2[x] = d * d;
    }
    for (int y = 0; y < H; ++y) {
        const float d = (static_cast<float>(y) - pstIn->fCenterY) * pstIn->fZoomCoef * fInvFY;
        pst->pfDY_Div_FY[y] = d;
        pst->pfDY2_Div_FY2[y] = d * d;
    }
    // With DEPTH_VALUE_XYZ the depth is the Z coordinate, so the ray keeps Z = 1; otherwise depth
    // is the distance along the ray and the ray is scaled to unit length.
    const bool bAxial = pstIn->eInDepthValueType == DEPTH_VALUE_XYZ;
    for (int y = 0; y < H; ++y) {
        for (int x = 0; x < W; ++x) {
            // Rows are indexed with the frame width W, not the capacity, so the map is packed for
            // this frame's size.
            PP_RAY3D32F &r = pst->pcoor3fPointCloudMap[static_cast<size_t>(y) * W + x];
            if (bAxial) {
                r = {pst->pfDX_Div_FX[x], pst->pfDY_Div_FY[y], 1.0f};
            } else {
                // Summed in double before the square root; e.g. dx = 0.3 and dy = 0.4 give s =
                // 1.25, fZ ≈ 0.894 and the ray (0.268, 0.358, 0.894).
                const double s =
                    static_cast<double>(pst->pfDX2_Div_FX2[x]) + 1.0 + static_cast<double>(pst->pfDY2_Div_FY2[y]);
                const float fZ = 1.0f / static_cast<float>(std::sqrt(s));
                r = {pst->pfDX_Div_FX[x] * fZ, pst->pfDY_Div_FY[y] * fZ, fZ};
            }
        }
    }
    return 1;
}

namespace {

// Writes one pixel's record of iStride floats at offset i·iStride and rewrites the pixel's depth
// in place as millimetres.
inline void PointPixel(const CPC_INPARAS *in, const PP_RAY3D32F *pMap, char *pcOut, int iStride, int i)
{
    const uint8_t c = in->pucConfidence[i];
    float v[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    // Pixels below the confidence threshold get depth 0 and an all-zero record.
    if (c < in->ucThRepairLowConfidence) {
        in->pusDepth[i] = 0;
    } else {
        const float r = static_cast<float>(in->pusDepth[i]) * in->fUnitOfDepthMM;
        v[0] = pMap[i].fX * r;
        v[1] = pMap[i].fY * r;
        v[2] = pMap[i].fZ * r;
        // The fourth component scales confidence to about 0..1 (255 gives ≈ 1.0); it is copied
        // only when the stride is 4.
        v[3] = static_cast<float>(c) * 0.003921569f;
        // Millimetre depth saturates at 65535, is truncated otherwise, and a non-positive product
        // becomes 0.
        in->pusDepth[i] = r >= 65535.0f ? 65535 : (r > 0.0f ? static_cast<uint16_t>(r) : 0);
    }
    std::memcpy(pcOut + static_cast<size_t>(i) * static_cast<size_t>(iStride) * sizeof(float), v,
                static_cast<size_t>(iStride) * sizeof(float));
}

// The depth point-cloud type gets four floats per pixel (x, y, z, confidence), every other type
// three.
int Stride(const CPC_INPARAS *in) { return in->eOutPCDataType == PC_TYPE_DEPTH_POINT_CLOUD ? 4 : 3; }

}  // namespace

// Scalar pass over all W×H pixels in order, using the same per-pixel routine that finishes each
// band of CPC_CalcPointCloud_Fast.
void CPC_CalcPointCloud_Ref(const CPC_INPARAS *pstIn, const PP_RAY3D32F *pMap, char *pcOut)
{
    const int iLen = pstIn->iWidth * pstIn->iHeight, iStride = Stride(pstIn);
    for (int i = 0; i < iLen; ++i) PointPixel(pstIn, pMap, pcOut, iStride, i);
}

namespace {

// N pixels at a time: depth, confidence and the arithmetic in float / 32-bit
// lanes (4 on the 128-bit baseline, 8 with AVX2, 16 with AVX-512); the ray
// map is read and the points written per pixel (interleaved records).
template <size_t N, int kStride>
__attribute__((always_inline)) inline int PointsBody(const CPC_INPARAS *in, const PP_RAY3D32F *pMap, char *pcOut,
                                                     int i0, int i1)
{
    // Stops before a partial group and returns the first pixel not done, which the caller finishes
    // with PointPixel.
    typedef OrynKernel::Vec<float, N> F;
    typedef OrynKernel::Vec<int32_t, N> I;
    typedef OrynKernel::Vec<uint16_t, N> U16;
    typedef OrynKernel::Vec<uint8_t, N> U8;
    constexpr int kN = static_cast<int>(N);
    // The threshold is broadcast into every lane; the compare below yields an all-ones mask in
    // lanes whose confidence is low.
    const I vTh = I{} + static_cast<int32_t>(in->ucThRepairLowConfidence);
    constexpr size_t uiBytes = static_cast<size_t>(kStride) * sizeof(float);
    int i = i0;
    for (; i + kN <= i1; i += kN) {
        U16 d16;
        U8 c8;
        OrynKernel::loadLanes(d16, in->pusDepth + i);
        OrynKernel::loadLanes(c8, in->pucConfidence + i);
        const I c = __builtin_convertvector(c8, I);
        const I low = c < vTh;
        const F r = __builtin_convertvector(d16, F) * in->fUnitOfDepthMM;
        F mx, my, mz;
        for (int j = 0; j < kN; ++j) {
            mx[j] = pMap[i + j].fX;
            my[j] = pMap[i + j].fY;
            mz[j] = pMap[i + j].fZ;
        }
        const F x = ORYN_SELECT(F, low, F{}, mx * r);
        const F y = ORYN_SELECT(F, low, F{}, my * r);
        const F z = ORYN_SELECT(F, low, F{}, mz * r);
        const F w = ORYN_SELECT(F, low, F{}, __builtin_convertvector(c, F) * 0.003921569f);
        // Depth in millimetres: 65535 from 65535.0 up, truncated above 0, else 0.
        const F rc = ORYN_SELECT(F, r > 0.0f, r, F{});
        // Lanes at or above 65535 are zeroed before the float-to-int conversion and then set to
        // 65535; low-confidence lanes end at 0, as in PointPixel.
        I di = __builtin_convertvector(ORYN_SELECT(F, r >= 65535.0f, F{}, rc), I);
        di = ORYN_SELECT(I, r >= 65535.0f, I{} + 65535, di);
        di = ORYN_SELECT(I, low, I{}, di);
        OrynKernel::storeLanes(in->pusDepth + i, __builtin_convertvector(di, U16));
        // Records are stored pixel by pixel; with a stride of 3 the confidence lane is not copied.
        for (int j = 0; j < kN; ++j) {
            const float v[4] = {x[j], y[j], z[j], w[j]};
            std::memcpy(pcOut + static_cast<size_t>(i + j) * uiBytes, v, uiBytes);
        }
    }
    return i;
}

// Vector bodies take the stride as an argument; each ISA variant turns it into a fixed-stride
// template instance.
typedef int (*POINTS_FN)(const CPC_INPARAS *, const PP_RAY3D32F *, char *, int, int, int);
// The record size is a constant of each body: the per-pixel copy stays a
// plain store.
int PointsBaseline(const CPC_INPARAS *in, const PP_RAY3D32F *m, char *o, int s, int i0, int i1)
{
    return s == 3 ? PointsBody<4, 3>(in, m, o, i0, i1) : PointsBody<4, 4>(in, m, o, i0, i1);
}
#if ORYN_KERNEL_X86
ORYN_TARGET_AVX2 int PointsAvx2(const CPC_INPARAS *in, const PP_RAY3D32F *m, char *o, int s, int i0, int i1)
{
    return s == 3 ? PointsBody<8, 3>(in, m, o, i0, i1) : PointsBody<8, 4>(in, m, o, i0, i1);
}
ORYN_TARGET_AVX512 int PointsAvx512(const CPC_INPARAS *in, const PP_RAY3D32F *m, char *o, int s, int i0, int i1)
{
    return s == 3 ? PointsBody<16, 3>(in, m, o, i0, i1) : PointsBody<16, 4>(in, m, o, i0, i1);
}
#endif

POINTS_FN PickPoints()
{
    // Function-local static, built on the first call; pick() then returns the variant for the
    // running CPU.
    static const OrynKernel::IsaTable<POINTS_FN> t =
        OrynKernel::makeIsaTable<POINTS_FN>(PointsBaseline, ORYN_X86_ONLY(PointsAvx2), ORYN_X86_ONLY(PointsAvx512));
    return t.pick();
}

}  // namespace

// Splits the rows into bands via IF_ForRowBands; each band runs the vector body over whole groups
// and finishes the remainder with PointPixel, so every pixel of the band is handled.
void CPC_CalcPointCloud_Fast(const CPC_INPARAS *pstIn, const PP_RAY3D32F *pMap, char *pcOut)
{
    const int iStride = Stride(pstIn);
    const int W = pstIn->iWidth;
    const POINTS_FN pfn = PickPoints();
    const bool bVector = IF_VectorPathsEnabled();
    IF_ForRowBands(0, pstIn->iHeight - 1, [&](int y0, int y1) {
        // Bands are inclusive row ranges y0..y1, turned into the pixel range [y0·W, (y1+1)·W).
        const int i1 = (y1 + 1) * W;
        int i = y0 * W;
        // With vector paths disabled the scalar loop covers the whole band.
        if (bVector) i = pfn(pstIn, pMap, pcOut, iStride, i, i1);
        for (; i < i1; ++i) PointPixel(pstIn, pMap, pcOut, iStride, i);
    });
}

// Runs per frame: checks the module buffers, rebuilds the ray map when a lens, type or size
// parameter changed, then turns depth and confidence into the output cloud and overwrites pusDepth
// with millimetre depth.
unsigned CPC_CalculatePointCloud(CPC_INPARAS *pstIn, CPC_OUTPARAS *pstOut, uint8_t ucEnableLogFile)
{
    const GLB_LogFile log(PP_LOG_RUN, ucEnableLogFile);
    auto *pst = pstIn != nullptr ? static_cast<CPC_GLB_BUFFERS *>(pstIn->pThisGlbBuffer) : nullptr;
    if (pst == nullptr || pst->pstGlbVars == nullptr || pst->pcoor3fPointCloudMap == nullptr || pstOut == nullptr) {
        log.Write("\n    CPC_FAIL_INVALID_GLB_BUFFER: 无效的模块全局buffer\n");
        return CPC_FAIL_INVALID_GLB_BUFFER;
    }
    // The output is marked invalid before any later failure return, so a failed call never leaves
    // the previous frame flagged valid.
    pstOut->fUnitOfPointCloud = 0.0f;
    pstOut->bIsOutPointCloudValid = 0;
    pstOut->eOutPointCloudDataType =
        pstIn->eOutPCDataType == PC_TYPE_DEPTH_POINT_CLOUD ? OIMG_DTYPE_DEPTH_POINT_CLOUD : OIMG_DTYPE_PC32F;
    CPC_GLBVAR &v = *pst->pstGlbVars;
    // The map follows every lens parameter, the value type and the size,
    // not only the zoom.
    const bool bChanged = std::fabs(v.fZoomCoef_LastFrame - pstIn->fZoomCoef) >= 1e-6f ||
                          v.fFocusX_LastFrame != pstIn->fFocusX || v.fFocusY_LastFrame != pstIn->fFocusY ||
                          v.fCenterX_LastFrame != pstIn->fCenterX || v.fCenterY_LastFrame != pstIn->fCenterY ||
                          v.eInDepthValueType_LastFrame != pstIn->eInDepthValueType ||
                          v.iWidth_LastFrame != pstIn->iWidth || v.iHeight_LastFrame != pstIn->iHeight;
    // Zoom is compared with a 1e-6 tolerance, every other parameter exactly.
    if (v.bEnableInitOnce == 1 || bChanged) {
        // The snapshot is stored even when the build fails, so the build is not retried until a
        // parameter changes or the init flag is set again; until then each frame returns
        // CPC_FAIL_NO_COORDINATE_MAP.
        v.bHasThisMapCreated = CPC_CreatePointCloudMap_XYZ(pstIn);
        v.bEnableInitOnce = 0;
        v.fZoomCoef_LastFrame = pstIn->fZoomCoef;
        v.fFocusX_LastFrame = pstIn->fFocusX;
        v.fFocusY_LastFrame = pstIn->fFocusY;
        v.fCenterX_LastFrame = pstIn->fCenterX;
        v.fCenterY_LastFrame = pstIn->fCenterY;
        v.eInDepthValueType_LastFrame = pstIn->eInDepthValueType;
        v.iWidth_LastFrame = pstIn->iWidth;
        v.iHeight_LastFrame = pstIn->iHeight;
    }
    if (v.bHasThisMapCreated != 1) {
        log.Write("\n    CPC_FAIL_NO_COORDINATE_MAP: 未生成点云图坐标映射表\n");
        return CPC_FAIL_NO_COORDINATE_MAP;
    }
    // Without its images nothing is written, and that is not a success.
    if (pstIn->pusDepth == nullptr || pstIn->pucConfidence == nullptr || pstOut->pcOutPointCloudBuffer == nullptr)
        return CPC_FAIL_INVALID_GLB_DYNBUFFER;
    CPC_CalcPointCloud_Fast(pstIn, pst->pcoor3fPointCloudMap, pstOut->pcOutPointCloudBuffer);
    pstOut->bIsOutPointCloudValid = 1;
    // The point pass writes coordinates already scaled by fUnitOfDepthMM, hence a unit of 1.0.
    pstOut->fUnitOfPointCloud = 1.0f;
    return CPC_SUCCESS;
}

}  // namespace NAMESPACE_PP
