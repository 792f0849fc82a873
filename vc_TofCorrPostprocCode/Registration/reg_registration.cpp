// Registration of the output depth to the colour camera.
#include "Registration/reg_registration.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>

#include "kernel/dispatch.h"
#include "kernel/parallel.h"
#include "kernel/simd.h"

namespace NAMESPACE_CORR {

namespace {

// Chooses between the vectorised, row-banded kernels and the per-pixel reference loops in
// REG_RunRegistration. It starts on. Being atomic, it can be switched from another thread without
// a data race; each frame reads it once.
std::atomic<bool> g_bFastPath{true};

// Three row-major 3x3 matrices, 27 floats. REG_InitGlbVars copies all of them into
// fYuv2rgbTransMatrix, but both conversions read only the first nine. Each of their rows gives one
// output channel from (Y, U-128, V-128).
constexpr float kYuv2Rgb[27] = {
    1.164f, 0.0f, 1.596f, 1.164f, -0.392f, -0.813f, 1.164f, 2.017f, 0.0f,  // used
    1.0f,   0.0f, 1.402f, 1.0f,   -0.344f, -0.714f, 1.0f,   1.772f, 0.0f,  //
    1.0f,   0.0f, 1.570f, 1.0f,   -0.187f, -0.467f, 1.0f,   1.856f, 0.0f,
};
// Default row-major 3x3 intrinsic matrix for the ToF image. REG_UpdateGlbVars overwrites it when
// calibration is loaded, and InitOnce inverts it after any mirroring. A determinant below 1e-6 in
// magnitude fails the frame.
constexpr float kTofK[9] = {516.5146f, -0.1515f, 325.6212f, 0.0f, 516.4938f, 245.7669f, 0.0f, 0.0f, 1.0f};
// Default colour intrinsics, rotation and translation. Like kTofK, they are replaced by the
// calibration copy when one is loaded and are mirrored in place by REG_CalcMirrorModeParas.
constexpr float kRgbK[9] = {411.7419f, -0.0817f, 333.4247f, 0.0f, 549.5492f, 242.3797f, 0.0f, 0.0f, 1.0f};
constexpr float kRotation[9] = {0.9996f, -0.0271f, 0.0040f, 0.0269f, 0.9992f, 0.0309f, -0.0078f, -0.0307f, 0.9995f};
constexpr float kTranslation[3] = {21.3197f, -0.8357f, 10.7741f};

// ---- NV12 to RGB ----
inline uint8_t ClampByte(float f)
{
    // Truncation happens before the clamp, so -0.7 gives 0, 254.9 gives 254 and 300.2 gives 300,
    // which is then clamped to 255. The vector kernel truncates the same way, so both paths give
    // equal bytes.
    const int v = static_cast<int>(f);  // truncation toward zero
    return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
}

// The NV12 input is a full Y plane of REG_RGB_PIXELS bytes, followed by an interleaved U,V plane
// with half the rows and one pair per two columns. For i=5, j=7 the pair is read from chroma row
// 2, column 6: U at REG_RGB_PIXELS + 2*width + 6 and V at the next byte. The output is packed
// RGB888, 3 bytes per pixel.
inline void Nv12Pixel(const uint8_t *pucYuv, uint8_t *pucRgb, const float *m, int i, int j)
{
    const size_t szC = static_cast<size_t>(REG_RGB_PIXELS) + static_cast<size_t>(REG_RGB_WIDTH) * (i >> 1) +
                       static_cast<size_t>(j & ~1);
    const float fY = static_cast<float>(pucYuv[static_cast<size_t>(i) * REG_RGB_WIDTH + j]);
    const float fU = static_cast<float>(pucYuv[szC]) - 128.0f;
    const float fV = static_cast<float>(pucYuv[szC + 1]) - 128.0f;
    uint8_t *p = pucRgb + (static_cast<size_t>(i) * REG_RGB_WIDTH + j) * 3;
    p[0] = ClampByte(m[0] * fY + m[1] * fU + m[2] * fV);
    p[1] = ClampByte(m[3] * fY + m[4] * fU + m[5] * fV);
    p[2] = ClampByte(m[6] * fY + m[7] * fU + m[8] * fV);
}

// N pixels of one row at a time from an even column; returns the columns done.
template <size_t N>
__attribute__((always_inline)) inline int Nv12RowBody(const uint8_t *pucYuv, uint8_t *pucRgb, const float *m, int i)
{
    using F = OrynKernel::Vec<float, N>;
    using I = OrynKernel::Vec<int32_t, N>;
    using U8 = OrynKernel::Vec<uint8_t, N>;
    // Row i of the Y plane, the chroma row i>>1 shared by rows 2r and 2r+1, and the RGB row, which
    // is three times as wide.
    const uint8_t *pucY = pucYuv + static_cast<size_t>(i) * REG_RGB_WIDTH;
    const uint8_t *pucC = pucYuv + REG_RGB_PIXELS + static_cast<size_t>(REG_RGB_WIDTH) * (i >> 1);
    uint8_t *pucRow = pucRgb + static_cast<size_t>(i) * REG_RGB_WIDTH * 3;
    int j = 0;
    // Only whole blocks of N columns are converted here. The returned column is where the caller's
    // scalar loop takes over for the remaining columns.
    for (; j + static_cast<int>(N) <= REG_RGB_WIDTH; j += static_cast<int>(N)) {
        U8 y, uv;
        OrynKernel::loadLanes(y, pucY + j);
        // j is a multiple of N and so even, so the N chroma bytes at column j are the N/2 U,V
        // pairs for pixels j..j+N-1.
        OrynKernel::loadLanes(uv, pucC + j);
        U8 u, v;
        if constexpr (N == 4) {
            // Each pair serves two pixels, so even bytes (U) and odd bytes (V) are each
            // duplicated. With N=4, U0 V0 U1 V1 becomes u = U0 U0 U1 U1 and v = V0 V0 V1 V1.
            u = __builtin_shufflevector(uv, uv, 0, 0, 2, 2);
            v = __builtin_shufflevector(uv, uv, 1, 1, 3, 3);
        } else {
            u = __builtin_shufflevector(uv, uv, 0, 0, 2, 2, 4, 4, 6, 6);
            v = __builtin_shufflevector(uv, uv, 1, 1, 3, 3, 5, 5, 7, 7);
        }
        const F fY = __builtin_convertvector(y, F);
        const F fU = __builtin_convertvector(u, F) - 128.0f;
        const F fV = __builtin_convertvector(v, F) - 128.0f;
        I c[3];
        for (int k = 0; k < 3; ++k) {
            // The float-to-int conversion truncates toward zero, as ClampByte does. The two
            // selects then clamp into 0..255.
            I t = __builtin_convertvector(m[3 * k] * fY + m[3 * k + 1] * fU + m[3 * k + 2] * fV, I);
            t = ORYN_SELECT(I, t < 0, I{}, t);
            t = ORYN_SELECT(I, t > 255, I{} + 255, t);
            c[k] = t;
        }
        uint8_t *p = pucRow + static_cast<size_t>(j) * 3;
        // The three channel vectors are planar and are interleaved here into RGB triplets one lane
        // at a time.
        for (size_t l = 0; l < N; ++l) {
            p[3 * l] = static_cast<uint8_t>(c[0][l]);
            p[3 * l + 1] = static_cast<uint8_t>(c[1][l]);
            p[3 * l + 2] = static_cast<uint8_t>(c[2][l]);
        }
    }
    return j;
}

// ---- projection ----
inline int32_t ProjectOne(const REG_PROJECTION &s, float fX, float fY, float d)
{
    // Pixel (fX, fY) with depth d is lifted to (fX*d, fY*d, d) and taken through the inverse ToF
    // intrinsics. The translation is subtracted before the rotation, and the colour intrinsics
    // project the result. That order must match ProjectRowBody, or the two paths disagree.
    const float v0 = fX * d;
    const float v1 = fY * d;
    const float v2 = d;
    const float p0 = s.fKinv[0] * v0 + s.fKinv[1] * v1 + s.fKinv[2] * v2;
    const float p1 = s.fKinv[3] * v0 + s.fKinv[4] * v1 + s.fKinv[5] * v2;
    const float p2 = s.fKinv[6] * v0 + s.fKinv[7] * v1 + s.fKinv[8] * v2;
    const float q0 = p0 - s.fT[0];
    const float q1 = p1 - s.fT[1];
    const float q2 = p2 - s.fT[2];
    const float c0 = s.fR[0] * q0 + s.fR[1] * q1 + s.fR[2] * q2;
    const float c1 = s.fR[3] * q0 + s.fR[4] * q1 + s.fR[5] * q2;
    const float c2 = s.fR[6] * q0 + s.fR[7] * q1 + s.fR[8] * q2;
    const float r0 = s.fK[0] * c0 + s.fK[1] * c1 + s.fK[2] * c2;
    const float r1 = s.fK[3] * c0 + s.fK[4] * c1 + s.fK[5] * c2;
    const float r2 = s.fK[6] * c0 + s.fK[7] * c1 + s.fK[8] * c2;
    // A point on or behind the colour camera's image plane is not seen.
    if (!(r2 > 0.0f)) return -1;
    // Adding 0.5 and then truncating rounds non-negative coordinates to the nearest pixel. A value
    // of -0.3 here truncates to 0, so a point up to half a pixel left of or above the image lands
    // on column or row 0.
    const float fu = r0 / r2 + 0.5f;
    const float fw = r1 / r2 + 0.5f;
    // Range checked before the integer conversion, so that a far-off value
    // never wraps into the image.
    if (!(fu > -1.0f && fu < static_cast<float>(REG_RGB_WIDTH) && fw > -1.0f &&
          fw < static_cast<float>(REG_RGB_HEIGHT)))
        return -1;
    // The colour pixel as a row-major index u + REG_RGB_WIDTH*w. The value -1 means not visible.
    return static_cast<int32_t>(fu) + REG_RGB_WIDTH * static_cast<int32_t>(fw);
}

// The same projection as ProjectOne for N pixels at once. Depth 0 is rejected inside through the d
// != 0 mask, where the scalar path relies on REG_ProjectPixel. Every lane's result is -1 or an
// in-image index, as in the scalar path.
template <size_t N>
__attribute__((always_inline)) inline int ProjectRowBody(const REG_PROJECTION &s, const int *piXLut, float fY,
                                                         const uint16_t *pusRow, int32_t *piRow, int iWidth)
{
    using F = OrynKernel::Vec<float, N>;
    using I = OrynKernel::Vec<int32_t, N>;
    using U16 = OrynKernel::Vec<uint16_t, N>;
    int x = 0;
    for (; x + static_cast<int>(N) <= iWidth; x += static_cast<int>(N)) {
        U16 ud;
        I ix;
        // N depths of this row and N entries of the X lookup table for the same columns. fY is the
        // row's mapped Y, shared by all lanes.
        OrynKernel::loadLanes(ud, pusRow + x);
        OrynKernel::loadLanes(ix, piXLut + x);
        const F d = __builtin_convertvector(ud, F);
        const F v0 = __builtin_convertvector(ix, F) * d;
        const F v1 = fY * d;
        const F v2 = d;
        const F p0 = s.fKinv[0] * v0 + s.fKinv[1] * v1 + s.fKinv[2] * v2;
        const F p1 = s.fKinv[3] * v0 + s.fKinv[4] * v1 + s.fKinv[5] * v2;
        const F p2 = s.fKinv[6] * v0 + s.fKinv[7] * v1 + s.fKinv[8] * v2;
        const F q0 = p0 - s.fT[0];
        const F q1 = p1 - s.fT[1];
        const F q2 = p2 - s.fT[2];
        const F c0 = s.fR[0] * q0 + s.fR[1] * q1 + s.fR[2] * q2;
        const F c1 = s.fR[3] * q0 + s.fR[4] * q1 + s.fR[5] * q2;
        const F c2 = s.fR[6] * q0 + s.fR[7] * q1 + s.fR[8] * q2;
        const F r0 = s.fK[0] * c0 + s.fK[1] * c1 + s.fK[2] * c2;
        const F r1 = s.fK[3] * c0 + s.fK[4] * c1 + s.fK[5] * c2;
        F r2 = s.fK[6] * c0 + s.fK[7] * c1 + s.fK[8] * c2;
        const I front = r2 > 0.0f;
        // Lanes behind the plane divide by 1 instead, so no lane divides by zero. Those lanes are
        // discarded through the front mask anyway.
        r2 = ORYN_SELECT(F, front, r2, F{} + 1.0f);
        const F fu = r0 / r2 + 0.5f;
        const F fw = r1 / r2 + 0.5f;
        const I inside = front & (fu > -1.0f) & (fu < static_cast<float>(REG_RGB_WIDTH)) & (fw > -1.0f) &
                         (fw < static_cast<float>(REG_RGB_HEIGHT)) & (d != 0.0f);
        // Rejected lanes are zeroed before the integer conversion, so a far-off float is never
        // converted. This matches the scalar check-before-convert.
        const I iu = __builtin_convertvector(ORYN_SELECT(F, inside, fu, F{}), I);
        const I iw = __builtin_convertvector(ORYN_SELECT(F, inside, fw, F{}), I);
        // -1 for rejected lanes, the same sentinel the scalar path returns.
        const I k = ORYN_SELECT(I, inside, iu + REG_RGB_WIDTH * iw, I{} - 1);
        OrynKernel::storeLanes(piRow + x, k);
    }
    return x;
}

using Nv12Fn = int (*)(const uint8_t *, uint8_t *, const float *, int);
using ProjectFn = int (*)(const REG_PROJECTION &, const int *, float, const uint16_t *, int32_t *, int);

// 4-lane instantiation, the baseline entry of the dispatch table.
int Nv12Baseline(const uint8_t *a, uint8_t *b, const float *m, int i) { return Nv12RowBody<4>(a, b, m, i); }
int ProjectBaseline(const REG_PROJECTION &s, const int *px, float fy, const uint16_t *pd, int32_t *po, int w)
{
    return ProjectRowBody<4>(s, px, fy, pd, po, w);
}
#if ORYN_KERNEL_X86
// 8-lane instantiation built with the AVX2 target attribute, compiled only for x86.
ORYN_TARGET_AVX2 int Nv12Avx2(const uint8_t *a, uint8_t *b, const float *m, int i)
{
    return Nv12RowBody<8>(a, b, m, i);
}
ORYN_TARGET_AVX2 int ProjectAvx2(const REG_PROJECTION &s, const int *px, float fy, const uint16_t *pd, int32_t *po,
                                 int w)
{
    return ProjectRowBody<8>(s, px, fy, pd, po, w);
}
#endif

// The occlusion rule for colour pixel k and depth pixel i.
__attribute__((always_inline)) inline void UpdateOne(REG_DEPTH_TO_RGB_MAP *pstMap, const uint8_t *pucRgb,
                                                     const uint16_t *pusDepth, uint8_t *pucOut, int32_t k, int32_t i)
{
    // e lists up to REG_MAP_MAX_CNT earlier depth pixels that already took colour from pixel k.
    // The map is shared across the frame, so calls must run one at a time, in pixel order.
    REG_DEPTH_TO_RGB_MAP &e = pstMap[k];
    const uint8_t *pucC = pucRgb + static_cast<size_t>(k) * 3;
    uint8_t *pucI = pucOut + static_cast<size_t>(i) * 3;
    int j = 0;
    while (j < e.ucMapCnt) {
        const int32_t h = e.iHistoryDepthIndex[j];
        // With h at depth 1000, a new pixel deeper than 1000 + REG_OCCLUSION_TSH_MM is hidden and
        // turns black without being recorded. One shallower than 1000 - REG_OCCLUSION_TSH_MM hides
        // h instead.
        const int iDelta = static_cast<int>(pusDepth[i]) - static_cast<int>(pusDepth[h]);
        if (iDelta > REG_OCCLUSION_TSH_MM) {
            pucI[0] = pucI[1] = pucI[2] = 0;
            return;
        }
        if (iDelta < -REG_OCCLUSION_TSH_MM) {
            // The hidden earlier pixel is blacked out in the output. It is removed by shifting the
            // rest left, and j is not advanced because the next entry now sits at j.
            uint8_t *pucH = pucOut + static_cast<size_t>(h) * 3;
            pucH[0] = pucH[1] = pucH[2] = 0;
            for (int m = j; m + 1 < e.ucMapCnt; ++m) e.iHistoryDepthIndex[m] = e.iHistoryDepthIndex[m + 1];
            --e.ucMapCnt;
            continue;
        }
        ++j;
    }
    // A pixel that survived every comparison takes the colour of k, even when the list is full.
    pucI[0] = pucC[0];
    pucI[1] = pucC[1];
    pucI[2] = pucC[2];
    // Once the list is full, the pixel still gets colour but is not recorded, so later pixels are
    // never compared with it.
    if (e.ucMapCnt < REG_MAP_MAX_CNT) e.iHistoryDepthIndex[e.ucMapCnt++] = i;
}

// Every map entry cleared; after a fast-path frame only the entries its
// projection named can be in use, so only those are visited.
void ClearMap(REG_GLB_BUFFERS *pst)
{
    // Only a frame from the fast path sets bMapUsedByIndex. Such a frame touched only the entries
    // named in piColourIndex, and negative indices touched none. The length check keeps the walk
    // within the current index array.
    if (pst->bMapUsedByIndex == 1 && pst->piColourIndex != nullptr && pst->iIndexedLen <= pst->iDepthLen) {
        for (int i = 0; i < pst->iIndexedLen; ++i) {
            const int32_t k = pst->piColourIndex[i];
            if (k >= 0) pst->pstDepthToRgbMap[k].ucMapCnt = 0;
        }
    } else {
        // Otherwise all REG_RGB_PIXELS counts are reset.
        REG_InitDepthToRgbMap(pst->pstDepthToRgbMap, REG_RGB_PIXELS);
    }
    // Cleared so the next clear is full unless another fast-path frame sets the flag again.
    pst->bMapUsedByIndex = 0;
}

// Collects every failure bit rather than stopping at the first. *ppst and *ppVars are written in
// every case.
uint32_t ValidateFrame(REG_INPARAS *pstIn, REG_OUTPARAS *pstOut, REG_GLB_BUFFERS **ppst, REG_GLBVAR **ppVars)
{
    uint32_t uiWord = REG_SUCCESS;
    auto *pst = static_cast<REG_GLB_BUFFERS *>(pstIn->pThisGlbBuffer);
    if (pst == nullptr) uiWord |= REG_FAIL_INVALID_GLB_BUFFER;
    if (pstIn->pucYuvImg == nullptr) uiWord |= REG_FAIL_INVALID_IN_YUV_IMG;
    // The product is taken in long. n < 1 catches a zero width or height.
    const long n = static_cast<long>(pstIn->usWidth) * pstIn->usHeight;
    if (n < 1 || n > CORR_MAX_IMG_PIXELS) uiWord |= REG_FAIL_INVALID_INSIZE;
    // A null pstOut is not flagged here. REG_RunRegistration reports it after InitOnce.
    if (pstOut != nullptr && pstOut->pucRgbImg == nullptr) uiWord |= REG_FAIL_INVALID_OUT_RGB_IMG;
    REG_GLBVAR *pstVars = REG_Vars(pst);
    if (pstVars != nullptr) {
        const int e = static_cast<int>(pstVars->eCaliCorrPixelMode);
        // The pixel mode must be 1..4 only once calibration has loaded.
        if (pstVars->bCaliParaLoadSucc == 1 && (e < 1 || e > 4)) {
            uiWord |= REG_FAIL_INVALID_CALI_CORR_PIXEL_MODE;
        } else if (pst->pstDepthToRgbMap == nullptr) {
            uiWord |= REG_FAIL_INVALID_DEPTH_TO_RGB_MAP;
        } else if (uiWord == REG_SUCCESS) {
            ClearMap(pst);
        }
    } else {
        uiWord |= REG_FAIL_INVALID_GLB_VARS_POINTER;
    }
    *ppst = pst;
    *ppVars = pstVars;
    return uiWord;
}

// Calibration must be copied before mirroring, and mirroring must come before the inverse and
// transpose. Otherwise the derived matrices would come from unmirrored values. The flag is cleared
// only on success, so a failed inversion is retried on the next frame.
uint32_t InitOnce(REG_GLB_BUFFERS *pst, REG_GLBVAR *pstVars, const GLB_WORK_SENSOR_STATUS &stStatus)
{
    if (pstVars->bEnableInitOnce != 1) return REG_SUCCESS;
    if (pstVars->bCaliParaLoadSucc == 1) REG_UpdateGlbVars(pst);
    REG_CalcMirrorModeParas(pstVars, stStatus.ePixelMirrorMode);
    if (REG_Calc3x3InverseMatrix(pstVars->fTofIntrinsicMatrix, pstVars->fTofIntrinsicMatrixInv) == 0)
        return REG_FAIL_INVALID_TOF_INTRINSIC_PARAS;
    REG_Calc3x3TransposeMatrix(pstVars->fRotationMatrix, pstVars->fRotationMatrixTranspose);
    pstVars->bEnableInitOnce = 0;
    return REG_SUCCESS;
}

}  // namespace

// Read once per frame at the start of projection. A change takes effect from the next frame.
void REG_SetFastPathEnabled(bool bOn) { g_bFastPath.store(bOn); }
bool REG_FastPathEnabled() { return g_bFastPath.load(); }

REG_GLB_BUFFERS *REG_AllocateFixGlbBuffers() { return GLB_AllocateModuleRecord<REG_GLB_BUFFERS, REG_GLBVAR>(); }

// Restores the built-in matrices, leaves registration off with initialisation pending, and zeroes
// the derived inverse and transpose until InitOnce computes them.
void REG_InitGlbVars(REG_GLB_BUFFERS *pst)
{
    REG_GLBVAR *v = REG_Vars(pst);
    if (v == nullptr) return;
    v->bEnableInitOnce = 1;
    v->bEnableRegistration = 0;
    std::memcpy(v->fYuv2rgbTransMatrix, kYuv2Rgb, sizeof(kYuv2Rgb));
    std::memcpy(v->fTofIntrinsicMatrix, kTofK, sizeof(kTofK));
    std::memcpy(v->fRgbIntrinsicMatrix, kRgbK, sizeof(kRgbK));
    std::memcpy(v->fRotationMatrix, kRotation, sizeof(kRotation));
    std::memcpy(v->fTranslationMatrix, kTranslation, sizeof(kTranslation));
    v->bIsRgbCameraLeft = 1;
    std::memset(v->fTofIntrinsicMatrixInv, 0, sizeof(v->fTofIntrinsicMatrixInv));
    std::memset(v->fRotationMatrixTranspose, 0, sizeof(v->fRotationMatrixTranspose));
    v->bCaliParaLoadSucc = 0;
    v->uiCaliParaLoadSuccFlag = 0;
    v->eCaliCorrPixelMode = CALI_CORR_DISMATCH;
    v->pstCoorMap = nullptr;
}

// Returns 0 for a null record or a length outside 1..CORR_MAX_IMG_PIXELS. The map and colour
// buffer depend only on the colour size and are allocated once. The index and depth arrays follow
// iDepthLen.
BBOOL REG_AllocateDynGlbBuffers(REG_GLB_BUFFERS *pst, int iDepthLen)
{
    if (pst == nullptr || iDepthLen < 1 || iDepthLen > CORR_MAX_IMG_PIXELS) return 0;
    uint32_t *puiBytes = &pst->stHead.uiDynBufferBytes;
    if (pst->pstDepthToRgbMap == nullptr)
        pst->pstDepthToRgbMap = GLB_CallocArray<REG_DEPTH_TO_RGB_MAP>(REG_RGB_PIXELS, puiBytes);
    if (pst->pucRgbTemp == nullptr) pst->pucRgbTemp = GLB_CallocArray<uint8_t>(REG_RGB_PIXELS * 3u, puiBytes);
    if (pst->piColourIndex == nullptr || pst->pusDepthMM == nullptr || pst->iDepthLen != iDepthLen) {
        // The old arrays are freed with the old length before iDepthLen is updated.
        GLB_FreeArray(&pst->piColourIndex, static_cast<size_t>(pst->iDepthLen), puiBytes);
        GLB_FreeArray(&pst->pusDepthMM, static_cast<size_t>(pst->iDepthLen), puiBytes);
        pst->piColourIndex = GLB_CallocArray<int32_t>(static_cast<size_t>(iDepthLen), puiBytes);
        pst->pusDepthMM = GLB_CallocArray<uint16_t>(static_cast<size_t>(iDepthLen), puiBytes);
        pst->iDepthLen = iDepthLen;
        // The new index array holds no projection, so the next ClearMap must do a full clear.
        pst->bMapUsedByIndex = 0;
    }
    // Returns 1 only when all four buffers exist. Partial allocations are left for the caller;
    // REG_SetEnable releases them.
    return (pst->pstDepthToRgbMap != nullptr && pst->pucRgbTemp != nullptr && pst->piColourIndex != nullptr &&
            pst->pusDepthMM != nullptr)
               ? 1
               : 0;
}

void REG_ReleaseDynBuffers(REG_GLB_BUFFERS *pst)
{
    if (pst == nullptr) return;
    uint32_t *puiBytes = &pst->stHead.uiDynBufferBytes;
    GLB_FreeArray(&pst->pstDepthToRgbMap, REG_RGB_PIXELS, puiBytes);
    GLB_FreeArray(&pst->pucRgbTemp, REG_RGB_PIXELS * 3u, puiBytes);
    // iDepthLen is still the length in use when the arrays are freed. It is zeroed only
    // afterwards, so the next allocation rebuilds them.
    GLB_FreeArray(&pst->piColourIndex, static_cast<size_t>(pst->iDepthLen), puiBytes);
    GLB_FreeArray(&pst->pusDepthMM, static_cast<size_t>(pst->iDepthLen), puiBytes);
    pst->iDepthLen = 0;
    pst->bMapUsedByIndex = 0;
}

// Order: dynamic buffers, then calibration parameters, then the record that holds them.
void REG_ReleaseGlbBuffers(void **ppst)
{
    if (ppst == nullptr || *ppst == nullptr) return;
    auto *pst = static_cast<REG_GLB_BUFFERS *>(*ppst);
    REG_ReleaseDynBuffers(pst);
    CALI_ReleaseCaliParas(&pst->pstREGCaliParas);
    GLB_ReleaseModuleRecord<REG_GLB_BUFFERS, REG_GLBVAR>(ppst);
}

// Copies the calibration geometry only; the YUV matrix is kept. The inverse and transpose are not
// recomputed here, which is why InitOnce follows this with the mirror and matrix steps.
void REG_UpdateGlbVars(REG_GLB_BUFFERS *pst)
{
    REG_GLBVAR *v = REG_Vars(pst);
    if (v == nullptr || pst->pstREGCaliParas == nullptr) return;
    const CALIPARAS_REG &c = *pst->pstREGCaliParas;
    std::memcpy(v->fTofIntrinsicMatrix, c.fTofIntrinsicMatrix, sizeof(v->fTofIntrinsicMatrix));
    std::memcpy(v->fRgbIntrinsicMatrix, c.fRgbIntrinsicMatrix, sizeof(v->fRgbIntrinsicMatrix));
    std::memcpy(v->fRotationMatrix, c.fRotationMatrix, sizeof(v->fRotationMatrix));
    std::memcpy(v->fTranslationMatrix, c.fTranslationMatrix, sizeof(v->fTranslationMatrix));
    v->bIsRgbCameraLeft = c.bIsRgbCameraLeft;
}

// Only the counts are reset. Stale history indices stay, but they are never read past ucMapCnt.
void REG_InitDepthToRgbMap(REG_DEPTH_TO_RGB_MAP *pstMap, int iLen)
{
    if (pstMap == nullptr) return;
    for (int i = 0; i < iLen; ++i) pstMap[i].ucMapCnt = 0;
}

// Returns 0 only when enabling fails to allocate; then the buffers are released and registration
// stays off. Enabling sets initialisation pending so the matrices are re-derived on the next
// frame. Enabling twice does nothing, and disabling frees the buffers only if registration was on.
BBOOL REG_SetEnable(REG_GLB_BUFFERS *pst, uint8_t ucEnable, int iDepthLen)
{
    REG_GLBVAR *v = REG_Vars(pst);
    if (v == nullptr) return 1;
    if (ucEnable == 1) {
        if (v->bEnableRegistration == 1) return 1;
        v->bEnableInitOnce = 1;
        if (REG_AllocateDynGlbBuffers(pst, iDepthLen) == 0) {
            REG_ReleaseDynBuffers(pst);
            return 0;
        }
        v->bEnableRegistration = 1;
        return 1;
    }
    if (v->bEnableRegistration == 1) REG_ReleaseDynBuffers(pst);
    v->bEnableRegistration = 0;
    return 1;
}

// Edits the matrices in place, so applying the same mode twice restores them. Both intrinsic
// matrices are reflected with the colour image's width and height. For UDLR, K[1] and rotation
// elements 1 and 3 are negated twice and end unchanged, while elements 2, 5, 6 and 7 and both
// translation components end negated.
void REG_CalcMirrorModeParas(REG_GLBVAR *v, CORR_PIXEL_MIRROR_MODE eMode)
{
    auto lr = [v]() {
        for (float *K : {v->fTofIntrinsicMatrix, v->fRgbIntrinsicMatrix}) {
            K[1] = -K[1];
            K[2] = static_cast<float>(REG_RGB_WIDTH) - K[2];
        }
        for (int i : {1, 2, 3, 6}) v->fRotationMatrix[i] = -v->fRotationMatrix[i];
        v->fTranslationMatrix[0] = -v->fTranslationMatrix[0];
    };
    auto ud = [v]() {
        for (float *K : {v->fTofIntrinsicMatrix, v->fRgbIntrinsicMatrix}) {
            K[1] = -K[1];
            K[5] = static_cast<float>(REG_RGB_HEIGHT) - K[5];
        }
        for (int i : {1, 3, 5, 7}) v->fRotationMatrix[i] = -v->fRotationMatrix[i];
        v->fTranslationMatrix[1] = -v->fTranslationMatrix[1];
    };
    switch (eMode) {
    case CORR_PIXEL_MIRROR_LR: lr(); break;
    case CORR_PIXEL_MIRROR_UD: ud(); break;
    case CORR_PIXEL_MIRROR_UDLR:
        lr();
        ud();
        break;
    default: break;
    }
}

// Adjugate over determinant, with the determinant expanded along the first row through the
// cofactors c0..c2. For the identity, c0 = 1 and det = 1, so o is the identity. The negated
// comparison also rejects a NaN determinant; o is untouched on failure.
BBOOL REG_Calc3x3InverseMatrix(const float *a, float *o)
{
    const float c0 = a[4] * a[8] - a[5] * a[7];
    const float c1 = a[3] * a[8] - a[5] * a[6];
    const float c2 = a[3] * a[7] - a[4] * a[6];
    const float det = a[0] * c0 - a[1] * c1 + a[2] * c2;
    if (!(std::fabs(det) >= 1e-6f)) return 0;
    o[0] = c0 / det;
    o[1] = (a[2] * a[7] - a[1] * a[8]) / det;
    o[2] = (a[1] * a[5] - a[2] * a[4]) / det;
    o[3] = -c1 / det;
    o[4] = (a[0] * a[8] - a[2] * a[6]) / det;
    o[5] = (a[2] * a[3] - a[0] * a[5]) / det;
    o[6] = c2 / det;
    o[7] = (a[1] * a[6] - a[0] * a[7]) / det;
    o[8] = (a[0] * a[4] - a[1] * a[3]) / det;
    return 1;
}

// a and o must be different arrays, since writing in place would overwrite elements not yet read.
void REG_Calc3x3TransposeMatrix(const float *a, float *o)
{
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) o[c * 3 + r] = a[r * 3 + c];
    }
}

// Row-major 3x3 matrix times a 3-vector.
void REG_Calc3x3Mutiply3x1Matrix(const float *m, const float *v, float *o)
{
    for (int r = 0; r < 3; ++r) o[r] = m[3 * r] * v[0] + m[3 * r + 1] * v[1] + m[3 * r + 2] * v[2];
}

// One Nv12Pixel per pixel, in row order, with no vector kernel or threads.
void REG_TransNV12ToRGB888_Reference(const uint8_t *pucYuv, uint8_t *pucRgb, const float *pfMatrix)
{
    for (int i = 0; i < REG_RGB_HEIGHT; ++i) {
        for (int j = 0; j < REG_RGB_WIDTH; ++j) Nv12Pixel(pucYuv, pucRgb, pfMatrix, i, j);
    }
}

// The table is built once, on the first call. Each row runs the chosen kernel and then converts
// the leftover columns with Nv12Pixel. Rows are split into bands over iThreads; each row writes
// only its own output.
void REG_TransNV12ToRGB888(const uint8_t *pucYuv, uint8_t *pucRgb, const float *pfMatrix, int iThreads)
{
    static const OrynKernel::IsaTable<Nv12Fn> tab =
        OrynKernel::makeIsaTable<Nv12Fn>(Nv12Baseline, ORYN_X86_ONLY(Nv12Avx2), nullptr);
    const Nv12Fn pf = tab.pick();
    OrynKernel::forRowBands(
        REG_RGB_HEIGHT,
        [&](size_t y0, size_t y1) {
            for (int i = static_cast<int>(y0); i < static_cast<int>(y1); ++i) {
                for (int j = pf(pucYuv, pucRgb, pfMatrix, i); j < REG_RGB_WIDTH; ++j)
                    Nv12Pixel(pucYuv, pucRgb, pfMatrix, i, j);
            }
        },
        iThreads);
}

// Uses the rotation as stored when bIsRgbCameraLeft is 1, and its transpose otherwise. The arrays
// are copied, so the projection keeps this frame's values.
REG_PROJECTION REG_GetProjection(const REG_GLBVAR *v)
{
    REG_PROJECTION s;
    std::memcpy(s.fKinv, v->fTofIntrinsicMatrixInv, sizeof(s.fKinv));
    std::memcpy(s.fR, v->bIsRgbCameraLeft == 1 ? v->fRotationMatrix : v->fRotationMatrixTranspose, sizeof(s.fR));
    std::memcpy(s.fK, v->fRgbIntrinsicMatrix, sizeof(s.fK));
    std::memcpy(s.fT, v->fTranslationMatrix, sizeof(s.fT));
    return s;
}

// Depth 0 returns -1 before any arithmetic.
int32_t REG_ProjectPixel(const REG_PROJECTION &stP, float fX, float fY, uint16_t usDepth)
{
    if (usDepth == 0) return -1;  // no measurement: nothing to project
    return ProjectOne(stP, fX, fY, static_cast<float>(usDepth));
}

// iRoiXMapLUT and iRoiYMapLUT give the coordinates fed to the projection for each column and row.
// piIndex is row-major, width by height.
void REG_ProjectDepth_Reference(const REG_PROJECTION &stP, const COOR_MAP *pstMap, const uint16_t *pusDepth, int iWidth,
                                int iHeight, int32_t *piIndex)
{
    for (int y = 0; y < iHeight; ++y) {
        const float fY = static_cast<float>(pstMap->iRoiYMapLUT[y]);
        for (int x = 0; x < iWidth; ++x) {
            const size_t i = static_cast<size_t>(y) * iWidth + x;
            piIndex[i] = REG_ProjectPixel(stP, static_cast<float>(pstMap->iRoiXMapLUT[x]), fY, pusDepth[i]);
        }
    }
}

// The same row-major result as the reference. Each row runs the vector kernel and then finishes
// the leftover columns with REG_ProjectPixel; rows are split into bands over iThreads.
void REG_ProjectDepth(const REG_PROJECTION &stP, const COOR_MAP *pstMap, const uint16_t *pusDepth, int iWidth,
                      int iHeight, int32_t *piIndex, int iThreads)
{
    static const OrynKernel::IsaTable<ProjectFn> tab =
        OrynKernel::makeIsaTable<ProjectFn>(ProjectBaseline, ORYN_X86_ONLY(ProjectAvx2), nullptr);
    const ProjectFn pf = tab.pick();
    OrynKernel::forRowBands(
        static_cast<size_t>(iHeight),
        [&](size_t y0, size_t y1) {
            for (int y = static_cast<int>(y0); y < static_cast<int>(y1); ++y) {
                const float fY = static_cast<float>(pstMap->iRoiYMapLUT[y]);
                const uint16_t *pusRow = pusDepth + static_cast<size_t>(y) * iWidth;
                int32_t *piRow = piIndex + static_cast<size_t>(y) * iWidth;
                for (int x = pf(stP, pstMap->iRoiXMapLUT, fY, pusRow, piRow, iWidth); x < iWidth; ++x)
                    piRow[x] = REG_ProjectPixel(stP, static_cast<float>(pstMap->iRoiXMapLUT[x]), fY, pusRow[x]);
            }
        },
        iThreads);
}

// Public entry to the occlusion rule used by REG_RunRegistration.
void REG_UpdateRegistrationRGB(REG_DEPTH_TO_RGB_MAP *pstMap, const uint8_t *pucRgb, const uint16_t *pusDepth,
                               uint8_t *pucOut, int32_t k, int32_t i)
{
    UpdateOne(pstMap, pucRgb, pusDepth, pucOut, k, i);
}

// Samples the colour image on a grid starting at the ROI origin. The step is the low-resolution
// step times the binning factor: 2 on one axis for 1x2 or 2x1, 2 on both for 2x2, 4 on both for
// 4x4.
uint32_t REG_OutputOrgRgbImg(const uint8_t *pucRgb, uint8_t *pucOut, int iWidth, int iHeight,
                             const GLB_WORK_SENSOR_STATUS &st)
{
    int sx = st.ucPixelLowResoStepX;
    int sy = st.ucPixelLowResoStepY;
    const CORR_PIXEL_BINNING_MODE b = st.ePixelBinningMode;
    if (b == CORR_PIXEL_BINNING_1x2 || b == CORR_PIXEL_BINNING_2x2) sx *= 2;
    if (b == CORR_PIXEL_BINNING_2x1 || b == CORR_PIXEL_BINNING_2x2) sy *= 2;
    if (b == CORR_PIXEL_BINNING_4x4) {
        sx *= 4;
        sy *= 4;
    }
    const int x0 = st.usPixelRoiStartX;
    const int y0 = st.usPixelRoiStartY;
    // A window that starts outside the colour image has no colour to sample
    // (its step would turn negative).
    if (x0 >= REG_RGB_WIDTH || y0 >= REG_RGB_HEIGHT) return REG_FAIL_INVALID_INSIZE;
    // The step shrinks so the last sample stays inside. If REG_RGB_WIDTH were 20, with x0 = 10,
    // five columns and step 4, the step becomes (20-10-1)/4 = 2 and the last column is 18. A
    // single column, or a narrow window, can give step 0, which repeats column x0.
    if (x0 + sx * (iWidth - 1) >= REG_RGB_WIDTH) sx = iWidth > 1 ? (REG_RGB_WIDTH - x0 - 1) / (iWidth - 1) : 0;
    if (y0 + sy * (iHeight - 1) >= REG_RGB_HEIGHT) sy = iHeight > 1 ? (REG_RGB_HEIGHT - y0 - 1) / (iHeight - 1) : 0;
    for (int y = 0; y < iHeight; ++y) {
        const uint8_t *pucSrcRow = pucRgb + static_cast<size_t>(y0 + y * sy) * REG_RGB_WIDTH * 3;
        uint8_t *pucDst = pucOut + static_cast<size_t>(y) * iWidth * 3;
        for (int x = 0; x < iWidth; ++x)
            std::memcpy(pucDst + 3 * x, pucSrcRow + static_cast<size_t>(x0 + x * sx) * 3, 3);
    }
    return REG_SUCCESS;
}

// Flow: validation, which also clears the map, then one-time initialisation, then conversion of
// the colour image, which always happens. Only after that comes registration, or the resampled
// colour image as a fallback.
uint32_t REG_RunRegistration(REG_INPARAS *pstIn, REG_OUTPARAS *pstOut)
{
    if (pstIn == nullptr) return REG_FAIL_INVALID_INPARA;
    REG_GLB_BUFFERS *pst = nullptr;
    REG_GLBVAR *v = nullptr;
    uint32_t uiWord = ValidateFrame(pstIn, pstOut, &pst, &v);
    if (uiWord != REG_SUCCESS) return uiWord;
    uiWord = InitOnce(pst, v, pstIn->stSensorStatus);
    if (uiWord != REG_SUCCESS) return uiWord;

    // Projection.
    if (pstOut == nullptr) return REG_FAIL_INVALID_OUTPARA;
    // The conversion target must exist even when registration is off, since the fallback samples
    // from it.
    if (pst->pucRgbTemp == nullptr) return REG_FAIL_INVALID_IN_RGB_IMG_POINTER;
    const bool bFast = REG_FastPathEnabled();
    if (bFast) {
        REG_TransNV12ToRGB888(pstIn->pucYuvImg, pst->pucRgbTemp, v->fYuv2rgbTransMatrix);
    } else {
        REG_TransNV12ToRGB888_Reference(pstIn->pucYuvImg, pst->pucRgbTemp, v->fYuv2rgbTransMatrix);
    }
    const int W = pstIn->usWidth;
    const int H = pstIn->usHeight;
    // Only the first failing reason, in this order, is reported.
    if (v->bEnableRegistration != 1)
        uiWord = REG_FAIL_DISABLE_REG_FLAG;
    else if (pstIn->pusDepth == nullptr)
        uiWord = REG_FAIL_INVALID_IN_DEPTH_IMG;
    else if (v->bCaliParaLoadSucc != 1)
        uiWord = REG_FAIL_CALIPARA_LOAD_FAIL;
    if (uiWord != REG_SUCCESS) {
        // The caller still gets the resampled colour image. The bits combine the reason with any
        // sampling failure.
        return uiWord | REG_OutputOrgRgbImg(pst->pucRgbTemp, pstOut->pucRgbImg, W, H, pstIn->stSensorStatus);
    }
    if (v->pstCoorMap == nullptr) return REG_FAIL_INVALID_CORR_MAP_POINTER;

    const REG_PROJECTION stP = REG_GetProjection(v);
    const COOR_MAP *pstMap = v->pstCoorMap;
    // Projection runs in parallel, but the occlusion pass below stays serial in pixel order
    // because UpdateOne changes the shared map and earlier outputs. Without an index array large
    // enough, the frame falls to the per-pixel loop.
    if (bFast && pst->piColourIndex != nullptr && pst->iDepthLen >= W * H) {
        REG_ProjectDepth(stP, pstMap, pstIn->pusDepth, W, H, pst->piColourIndex);
        // Lets the next ClearMap reset only the entries named in the index array.
        pst->bMapUsedByIndex = 1;
        pst->iIndexedLen = W * H;
        for (int32_t i = 0; i < W * H; ++i) {
            const int32_t k = pst->piColourIndex[i];
            if (k < 0) {
                std::memset(pstOut->pucRgbImg + static_cast<size_t>(i) * 3, 0, 3);
            } else {
                UpdateOne(pst->pstDepthToRgbMap, pst->pucRgbTemp, pstIn->pusDepth, pstOut->pucRgbImg, k, i);
            }
        }
        return REG_SUCCESS;
    }
    // One pass in pixel order, as defined.
    for (int y = 0; y < H; ++y) {
        const float fY = static_cast<float>(pstMap->iRoiYMapLUT[y]);
        for (int x = 0; x < W; ++x) {
            const int32_t i = y * W + x;
            const int32_t k = REG_ProjectPixel(stP, static_cast<float>(pstMap->iRoiXMapLUT[x]), fY, pstIn->pusDepth[i]);
            if (k < 0) {
                std::memset(pstOut->pucRgbImg + static_cast<size_t>(i) * 3, 0, 3);
            } else {
                UpdateOne(pst->pstDepthToRgbMap, pst->pucRgbTemp, pstIn->pusDepth, pstOut->pucRgbImg, k, i);
            }
        }
    }
    return REG_SUCCESS;
}

// Does nothing when either pointer is null. The sizes come from the output image, and the sensor
// status is copied into pstIn.
void CRR_SetRegistrationInParasREG(GLB_BUFFERS *pstGlb, uint16_t *pusDepth, uint8_t *pucYuvImg, REG_INPARAS *pstIn)
{
    if (pstGlb == nullptr || pstIn == nullptr) return;
    const GLB_FIXVAR *pstFix = pstGlb->pstGlbFixVars;
    pstIn->pThisGlbBuffer = pstGlb->pGlbBuffer_REG;
    pstIn->pusDepth = pusDepth;
    pstIn->pucYuvImg = pucYuvImg;
    pstIn->usWidth = pstFix->usOutWidth;
    pstIn->usHeight = pstFix->usOutHeight;
    pstIn->usRgbWidth = REG_RGB_WIDTH;
    pstIn->usRgbHeight = REG_RGB_HEIGHT;
    pstIn->stSensorStatus = pstFix->stWorkSensorStatus;
}

}  // namespace NAMESPACE_CORR
