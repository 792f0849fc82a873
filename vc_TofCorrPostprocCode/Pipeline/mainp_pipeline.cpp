// Depth and gray pipelines of one post-processing frame and the gray
// mapping runner.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "Confidence/pp_confidence.h"
#include "DeNoise/den_denoise.h"
#include "GrayMapping/pp_graymapping.h"
#include "PointCloud/pp_pointcloud.h"
#include "Repair/rdo.h"
#include "_Main/mainp_internal.h"
#include "kernel/dispatch.h"
#include "kernel/simd.h"

namespace NAMESPACE_PP {

using namespace NAMESPACE_COMMON;
using NAMESPACE_CORR::DEPTH_VALUE_XYR;
using NAMESPACE_CORR::DEPTH_VALUE_XYZ;
using NAMESPACE_CORR::OIMG_DTYPE_DEPTH16;
using NAMESPACE_CORR::OIMG_DTYPE_DEPTH_POINT_CLOUD;
using NAMESPACE_CORR::OIMG_DTYPE_UINT8;
using NAMESPACE_CORR::PC_TYPE_DEPTH_POINT_CLOUD;
using NAMESPACE_CORR::PC_TYPE_PC32F;

// Returns 1 only when the pointer and its buffer are non-null and both sides are non-zero; the
// pixel type and buffer size are not checked.
BBOOL MAINP_IsInOutImageValid(const PP_IMG *pstImg)
{
    return (pstImg != nullptr && pstImg->pcBuffer != nullptr && pstImg->usWidth != 0 && pstImg->usHeight != 0) ? 1 : 0;
}

// Compares pixel counts rather than sides, so a 10 x 40 image passes for a 20 x 20 depth. The
// products are taken in long long so that two 16-bit sides cannot overflow int.
BBOOL MAINP_IsOtherImageValid(const PP_IMG *pstImg, int iWidth, int iHeight)
{
    if (MAINP_IsInOutImageValid(pstImg) != 1) return 0;
    return static_cast<long long>(pstImg->usWidth) * pstImg->usHeight >= static_cast<long long>(iWidth) * iHeight ? 1
                                                                                                                  : 0;
}

namespace {

// Valid-distance bounds in depth values.
void DepthLimits(PP_DYNPARA stDynParas, float fUnitOfDepthMM, int *piMin, int *piMax)
{
    // Divides millimetres by the unit, truncates toward zero and clamps into the 16-bit range. For
    // example, 5000 mm at 0.25 mm per value gives 20000, and 60000 mm at 0.5 gives 120000, which
    // is clamped to 65535.
    auto clampLsb = [&](uint16_t usMM) {
        const double v = static_cast<double>(static_cast<long long>(usMM / static_cast<double>(fUnitOfDepthMM)));
        return v < 0.0 ? 0 : (v > 65535.0 ? 65535 : static_cast<int>(v));
    };
    *piMin = clampLsb(stDynParas.usValidDistMinMM);
    *piMax = clampLsb(stDynParas.usValidDistMaxMM);
}

// Point i starts iStride floats into the cloud, and its third float (index 2) is the axial
// coordinate. memcpy reads it without any alignment rule. A NaN fails both comparisons and gives
// 0, and z = 1234.7 with fInv = 1 gives 1234.
inline uint16_t AxialPixel(const char *pcPointCloud, int iStride, float fInv, int i)
{
    float z;
    std::memcpy(&z, pcPointCloud + (static_cast<size_t>(i) * iStride + 2) * sizeof(float), sizeof(float));
    const float v = z * fInv;
    return v > 65535.0f ? 65535 : (v > 0.0f ? static_cast<uint16_t>(v) : 0);
}

// Packs 13 bits of millimetres and a 3-bit confidence code in the top bits. For example, value
// 1000 at unit 0.5 is 500 mm, and confidence 100 gives (3 + 1) & 7 = 4, so the result is 500 | 4
// << 13 = 33268. Distances past 8191 mm saturate at 8191.
inline uint16_t Depth16Pixel(uint16_t usValue, const uint8_t *pucConfidence, float fUnit, bool bConf, int i)
{
    const float mm = usValue * fUnit;
    const uint16_t usDepth =
        mm > 8191.0f ? 8191 : static_cast<uint16_t>(static_cast<int>(mm > 0.0f ? mm : 0.0f) & 0x1FFF);
    uint16_t usConf = 0;
    if (bConf) usConf = static_cast<uint16_t>(((pucConfidence[i] >> 5) + 1) & 7);
    return static_cast<uint16_t>(usDepth | (usConf << 13));
}

// ---- vector lanes: 16-bit work in N lanes, float work in N 32-bit lanes
// (N = 8 on the 128-bit baseline and 16 with AVX2 for the limit, which
// AVX-512 runs too; 4, 8, 16 for the float steps).

template <size_t N>
__attribute__((always_inline)) inline int LimitBody(const uint16_t *pusDepth, uint8_t *pucConf, int iMin, int iMax,
                                                    int i0, int i1)
{
    typedef OrynKernel::Vec<uint16_t, N> U16;
    typedef OrynKernel::Vec<int8_t, N> S8;
    typedef OrynKernel::Vec<uint8_t, N> U8;
    constexpr int kN = static_cast<int>(N);
    // Broadcasts the bounds by adding a scalar to a zero vector. DepthLimits keeps both bounds
    // within 0 ... 65535, so the uint16_t casts lose nothing.
    const U16 vMin = U16{} + static_cast<uint16_t>(iMin), vMax = U16{} + static_cast<uint16_t>(iMax);
    int i = i0;
    // Only whole groups of kN pixels run here. The returned index is where the caller's scalar
    // loop resumes for the remaining tail of the chunk.
    for (; i + kN <= i1; i += kN) {
        U16 d;
        U8 c;
        OrynKernel::loadLanes(d, pusDepth + i);
        OrynKernel::loadLanes(c, pucConf + i);
        // A 16-bit comparison yields all-ones lanes where the depth is outside [min, max].
        // Narrowing to int8_t keeps them as -1, that is 0xFF as bytes, so c & ~out zeroes exactly
        // the confidences the scalar loop would zero.
        const U8 out = (U8) __builtin_convertvector((d < vMin) | (d > vMax), S8);
        OrynKernel::storeLanes(pucConf + i, U8(c & ~out));
    }
    return i;
}

template <size_t N>
__attribute__((always_inline)) inline int AxialBody(uint16_t *pus, const char *pcPointCloud, int iStride, float fInv,
                                                    int i0, int i1)
{
    typedef OrynKernel::Vec<float, N> F;
    typedef OrynKernel::Vec<int32_t, N> I;
    typedef OrynKernel::Vec<uint16_t, N> U16;
    constexpr int kN = static_cast<int>(N);
    // Points at the axial float of point 0. Point i + j then sits (i + j) * iStride floats further
    // on, so each lane is gathered by its own copy.
    const float *pfZ = reinterpret_cast<const float *>(pcPointCloud) + 2;
    int i = i0;
    for (; i + kN <= i1; i += kN) {
        F z;
        for (int j = 0; j < kN; ++j) {
            float fz;
            std::memcpy(&fz, pfZ + static_cast<size_t>(i + j) * iStride, sizeof(float));
            z[j] = fz;
        }
        F v = z * fInv;
        // A comparison with NaN is false, so NaN lanes become 0, as they do in AxialPixel.
        v = ORYN_SELECT(F, v > 0.0f, v, F{});  // also NaN: 0
        v = ORYN_SELECT(F, v > 65535.0f, F{} + 65535.0f, v);
        // Values are already clamped to 0 ... 65535 here, so going float to int32 to uint16
        // truncates exactly as the scalar cast does.
        OrynKernel::storeLanes(pus + i, __builtin_convertvector(__builtin_convertvector(v, I), U16));
    }
    return i;
}

template <size_t N>
__attribute__((always_inline)) inline int Depth16Body(uint16_t *pus, const uint8_t *pucConf, float fUnit, bool bConf,
                                                      int i0, int i1)
{
    typedef OrynKernel::Vec<float, N> F;
    typedef OrynKernel::Vec<int32_t, N> I;
    typedef OrynKernel::Vec<uint16_t, N> U16;
    typedef OrynKernel::Vec<uint8_t, N> U8;
    constexpr int kN = static_cast<int>(N);
    int i = i0;
    for (; i + kN <= i1; i += kN) {
        U16 d;
        OrynKernel::loadLanes(d, pus + i);
        const F mm = __builtin_convertvector(d, F) * fUnit;
        // Saturated lanes are replaced by 0 before the float-to-int conversion, so a very large
        // millimetre value is never converted. They are set to 8191 after the conversion.
        const I big = mm > 8191.0f;
        const F mc = ORYN_SELECT(F, mm > 0.0f, mm, F{});
        I ud = __builtin_convertvector(ORYN_SELECT(F, big, F{}, mc), I) & 0x1FFF;
        ud = ORYN_SELECT(I, big, I{} + 8191, ud);
        I uc = I{};
        if (bConf) {
            U8 c;
            OrynKernel::loadLanes(c, pucConf + i);
            // The same confidence code as Depth16Pixel, worked on 32-bit lanes, so the results
            // agree bit for bit with the scalar path.
            uc = ((__builtin_convertvector(c, I) >> 5) + 1) & 7;
        }
        OrynKernel::storeLanes(pus + i, __builtin_convertvector(ud | (uc << 13), U16));
    }
    return i;
}

// Every variant takes a half-open pixel range and returns the first index it did not process.
typedef int (*LIMIT_FN)(const uint16_t *, uint8_t *, int, int, int, int);
typedef int (*AXIAL_FN)(uint16_t *, const char *, int, float, int, int);
typedef int (*DEPTH16_FN)(uint16_t *, const uint8_t *, float, bool, int, int);
// The baseline variants use 128-bit vectors: 8 lanes for 16-bit work and 4 lanes for float work.
int LimitBaseline(const uint16_t *d, uint8_t *c, int lo, int hi, int i0, int i1)
{
    return LimitBody<8>(d, c, lo, hi, i0, i1);
}
int AxialBaseline(uint16_t *p, const char *pc, int s, float f, int i0, int i1)
{
    return AxialBody<4>(p, pc, s, f, i0, i1);
}
int Depth16Baseline(uint16_t *p, const uint8_t *c, float u, bool b, int i0, int i1)
{
    return Depth16Body<4>(p, c, u, b, i0, i1);
}
#if ORYN_KERNEL_X86
// These x86 variants are compiled for AVX2 or AVX-512 and are offered to the ISA tables beside the
// baseline.
ORYN_TARGET_AVX2 int LimitAvx2(const uint16_t *d, uint8_t *c, int lo, int hi, int i0, int i1)
{
    return LimitBody<16>(d, c, lo, hi, i0, i1);
}
ORYN_TARGET_AVX2 int AxialAvx2(uint16_t *p, const char *pc, int s, float f, int i0, int i1)
{
    return AxialBody<8>(p, pc, s, f, i0, i1);
}
ORYN_TARGET_AVX512 int AxialAvx512(uint16_t *p, const char *pc, int s, float f, int i0, int i1)
{
    return AxialBody<16>(p, pc, s, f, i0, i1);
}
ORYN_TARGET_AVX2 int Depth16Avx2(uint16_t *p, const uint8_t *c, float u, bool b, int i0, int i1)
{
    return Depth16Body<8>(p, c, u, b, i0, i1);
}
ORYN_TARGET_AVX512 int Depth16Avx512(uint16_t *p, const uint8_t *c, float u, bool b, int i0, int i1)
{
    return Depth16Body<16>(p, c, u, b, i0, i1);
}
#endif

// Gives the number of floats per point: 3 for PC32F and 4 for the depth point cloud. Any other
// type gives 0, which both converters reject.
int PointCloudStride(POINTCLOUD_DATA_TYPE e)
{
    return e == PC_TYPE_PC32F ? 3 : (e == PC_TYPE_DEPTH_POINT_CLOUD ? 4 : 0);
}

}  // namespace

// Scalar version of MAINP_ValidDepthLimit that gives the same result. It zeroes the confidence of
// every pixel whose depth lies outside the inclusive [min, max]; for example, 100 ... 4000 mm at
// unit 0.25 keeps 400 ... 16000.
void MAINP_ValidDepthLimit_Ref(uint16_t *pusDepth, uint8_t *pucConfidence, PP_DYNPARA stDynParas, float fUnitOfDepthMM,
                               int iLen)
{
    if (pusDepth == nullptr || pucConfidence == nullptr || iLen < 1) return;
    // The negated comparison also rejects NaN, so a NaN unit returns without touching either
    // image.
    if (!(fUnitOfDepthMM > 1e-6f) || !std::isfinite(fUnitOfDepthMM)) return;
    int iMin = 0, iMax = 0;
    DepthLimits(stDynParas, fUnitOfDepthMM, &iMin, &iMax);
    for (int i = 0; i < iLen; ++i) {
        if (pusDepth[i] < iMin || pusDepth[i] > iMax) pucConfidence[i] = 0;
    }
}

void MAINP_ValidDepthLimit(uint16_t *pusDepth, uint8_t *pucConfidence, PP_DYNPARA stDynParas, float fUnitOfDepthMM,
                           int iLen)
{
    if (pusDepth == nullptr || pucConfidence == nullptr || iLen < 1) return;
    if (!(fUnitOfDepthMM > 1e-6f) || !std::isfinite(fUnitOfDepthMM)) return;
    int iMin = 0, iMax = 0;
    DepthLimits(stDynParas, fUnitOfDepthMM, &iMin, &iMax);
    // The table is built once per process as a function-local static, and pick() chooses the
    // variant for the running CPU.
    static const OrynKernel::IsaTable<LIMIT_FN> kTable =
        OrynKernel::makeIsaTable<LIMIT_FN>(LimitBaseline, ORYN_X86_ONLY(LimitAvx2), nullptr);  // 32 lanes: no gain
    const LIMIT_FN pfn = kTable.pick();
    // When vector paths are off, i starts at i0 and the scalar loop covers the whole chunk.
    const bool bVector = IF_VectorPathsEnabled();
    IF_ForPixelChunks(iLen, [&](int i0, int i1) {
        int i = bVector ? pfn(pusDepth, pucConfidence, iMin, iMax, i0, i1) : i0;
        for (; i < i1; ++i) {
            if (pusDepth[i] < iMin || pusDepth[i] > iMax) pucConfidence[i] = 0;
        }
    });
}

// Scalar version of the XYZ conversion. Each pixel's axial coordinate, divided by the unit,
// replaces the depth in place. The unit itself is not checked here; the pipeline calls the
// converter only when the unit is valid.
BBOOL MAINP_Depth_XYR_To_XYZ_Ref(uint16_t *pusImage, char *pcPointCloud, POINTCLOUD_DATA_TYPE ePointCloudType, int iLen,
                                 float fUnitOfDepthMM)
{
    const int iStride = PointCloudStride(ePointCloudType);
    if (pusImage == nullptr || pcPointCloud == nullptr || iLen < 1 || iStride == 0) return 0;
    const float fInv = 1.0f / fUnitOfDepthMM;
    for (int i = 0; i < iLen; ++i) pusImage[i] = AxialPixel(pcPointCloud, iStride, fInv, i);
    return 1;
}

// Returns 0 without writing on a null pointer, an empty image or an unknown cloud type, and 1
// otherwise.
BBOOL MAINP_Depth_XYR_To_XYZ(uint16_t *pusImage, char *pcPointCloud, POINTCLOUD_DATA_TYPE ePointCloudType, int iLen,
                             float fUnitOfDepthMM)
{
    const int iStride = PointCloudStride(ePointCloudType);
    if (pusImage == nullptr || pcPointCloud == nullptr || iLen < 1 || iStride == 0) return 0;
    const float fInv = 1.0f / fUnitOfDepthMM;
    static const OrynKernel::IsaTable<AXIAL_FN> kTable =
        OrynKernel::makeIsaTable<AXIAL_FN>(AxialBaseline, ORYN_X86_ONLY(AxialAvx2), ORYN_X86_ONLY(AxialAvx512));
    const AXIAL_FN pfn = kTable.pick();
    const bool bVector = IF_VectorPathsEnabled();
    IF_ForPixelChunks(iLen, [&](int i0, int i1) {
        int i = bVector ? pfn(pusImage, pcPointCloud, iStride, fInv, i0, i1) : i0;
        for (; i < i1; ++i) pusImage[i] = AxialPixel(pcPointCloud, iStride, fInv, i);
    });
    return 1;
}

// Scalar in-place DEPTH16 packing. The confidence code is added only when a buffer is given and
// the calculation reported success; otherwise the top three bits stay 0.
void MAINP_Depth_US16_To_DEPTH16_Ref(uint16_t *pusImage, uint8_t *pucConfidence, float fUnitOfDepthMM, int iLen,
                                     BBOOL bCalcConfidenceSucc)
{
    if (pusImage == nullptr || iLen < 1) return;
    const bool bConf = pucConfidence != nullptr && bCalcConfidenceSucc == 1;
    for (int i = 0; i < iLen; ++i) pusImage[i] = Depth16Pixel(pusImage[i], pucConfidence, fUnitOfDepthMM, bConf, i);
}

void MAINP_Depth_US16_To_DEPTH16(uint16_t *pusImage, uint8_t *pucConfidence, float fUnitOfDepthMM, int iLen,
                                 BBOOL bCalcConfidenceSucc)
{
    if (pusImage == nullptr || iLen < 1) return;
    const bool bConf = pucConfidence != nullptr && bCalcConfidenceSucc == 1;
    static const OrynKernel::IsaTable<DEPTH16_FN> kTable =
        OrynKernel::makeIsaTable<DEPTH16_FN>(Depth16Baseline, ORYN_X86_ONLY(Depth16Avx2), ORYN_X86_ONLY(Depth16Avx512));
    const DEPTH16_FN pfn = kTable.pick();
    const bool bVector = IF_VectorPathsEnabled();
    IF_ForPixelChunks(iLen, [&](int i0, int i1) {
        int i = bVector ? pfn(pusImage, pucConfidence, fUnitOfDepthMM, bConf, i0, i1) : i0;
        for (; i < i1; ++i) pusImage[i] = Depth16Pixel(pusImage[i], pucConfidence, fUnitOfDepthMM, bConf, i);
    });
}

// 0.003921569 is 1/255, so a stored confidence of 255 reads as 1.0.
void MAINP_UpdataOutConfidence(PP_IMG *pstConfidence)
{
    if (pstConfidence == nullptr) return;
    pstConfidence->stInfo.stConfidInfo.fConfidenceInt2Float = 0.003921569f;
}

namespace {

// Logs the first failing condition in the order MAINP_IsInOutImageValid tests them. Width 0 is the
// only reason left when the other three hold.
void LogInvalidImage(const GLB_LogFile &log, const PP_IMG *pst, const char *pcBit, const char *pcName)
{
    log.Write("\n    %s: 无效的算法输入数据-%s!\n", pcBit, pcName);
    if (pst == nullptr) {
        log.Write("    ------ Abnormal: the input PP_IMG* %s == NULL\n", pcName);
    } else if (pst->pcBuffer == nullptr) {
        log.Write("    ------ Abnormal: the input PP_IMG* %s->pcBuffer == NULL\n", pcName);
    } else if (pst->usHeight == 0) {
        log.Write("    ------ Abnormal: the input PP_IMG* %s->usHeight == 0\n", pcName);
    } else {
        log.Write("    ------ Abnormal: the input PP_IMG* %s->usWidth == 0\n", pcName);
    }
}

// Logs the offending image's size and the reference size it was checked against.
void LogSizeMismatch(const GLB_LogFile &log, const char *pcName, int w, int h, const char *pcLead, int lw, int lh)
{
    log.Write("\n    PP_ARITH_ABNORMAL_INOUTDATAS_WIDTH_HEIGHT: 无效的算法输入数据宽高-PP_IMG.usWidth/usHeight\n");
    log.Write("     ------ Abnormal: %-8s (usWidth, usHeight) = (%d, %d)\n", pcName, w, h);
    log.Write("                 but: %-8s (usWidth, usHeight) = (%d, %d)\n", pcLead, lw, lh);
}

// A present image with fewer pixels than the depth is not used.
char *OtherImage(PP_IMG *pstImg, int w, int h, const char *pcName, unsigned *puiAbn, const GLB_LogFile &log)
{
    // A big-enough image is used. A present but too small image raises the size flag and is
    // treated as absent, while a missing one returns null without any log.
    if (MAINP_IsOtherImageValid(pstImg, w, h) == 1) return pstImg->pcBuffer;
    if (MAINP_IsInOutImageValid(pstImg) == 1) {
        *puiAbn |= PP_ARITH_ABNORMAL_INOUTDATAS_WIDTH_HEIGHT;
        LogSizeMismatch(log, pcName, pstImg->usWidth, pstImg->usHeight, "pstDepth", w, h);
    }
    return nullptr;
}

// The same unit test that the distance-limit functions apply, written once for the pipeline's
// stage choices.
bool UnitValid(float f) { return f > 1e-6f && std::isfinite(f); }

}  // namespace

// A missing handle or fixed-variable block returns 0 without a log. Missing module buffers are
// logged, and the outlier step is then skipped by the caller.
BBOOL MAINP_SetInOutParasRDO(RDO_INPARAS *pstInParas, GLB_BUFFERS *pstGlbBuffers, uint8_t ucEnableLogFile)
{
    const GLB_LogFile log(PP_LOG_RUN, ucEnableLogFile);
    if (pstInParas == nullptr || pstGlbBuffers == nullptr || pstGlbBuffers->pstGlbFixVars == nullptr) return 0;
    pstInParas->pThisGlbBuffer = pstGlbBuffers->pGlbBuffer_RDO;
    pstInParas->pGlbDynBuffers = pstGlbBuffers->pstGlbDynBuffers;
    pstInParas->bEnableDeFlyPixelStyle = pstGlbBuffers->pstGlbFixVars->stDynParas.ucEnableDeFlyPixelStyle;
    if (pstInParas->pThisGlbBuffer == nullptr || pstInParas->pGlbDynBuffers == nullptr) {
        log.Write("\n------ Remove Depth Outliers: module buffers missing, step skipped\n");
        return 0;
    }
    return 1;
}

BBOOL MAINP_SetInOutParasCC(CC_INPARAS *pstIn, CC_OUTPARAS *pstOut, GLB_BUFFERS *pst, uint16_t *pusDepth,
                            uint16_t *pusAmp, FLAG_PIXEL *pucFlag, int iWidth, int iHeight, uint8_t ucModFreqsNum,
                            uint8_t ucHasDeAliasing, uint8_t uceRDOLvl, BBOOL bEnableDeFlyPixelStyle,
                            uint8_t ucHasRepairOutliers, float fUnitOfDepthMM, BBOOL bEnableCalcCostTime,
                            uint8_t *pucConfidence, unsigned *puiAbnormalFlag, uint8_t ucEnableLogFile)
{
    const GLB_LogFile log(PP_LOG_RUN, ucEnableLogFile);
    // Zeroes both structures, so every field not assigned below starts at zero.
    std::memset(pstIn, 0, sizeof(*pstIn));
    std::memset(pstOut, 0, sizeof(*pstOut));
    pstIn->pThisGlbBuffer = pst->pGlbBuffer_CC;
    pstIn->pGlbDynBuffers = pst->pstGlbDynBuffers;
    pstIn->pusDepth = pusDepth;
    pstIn->pusAmp = pusAmp;
    pstIn->pucFlag = pucFlag;
    pstIn->iWidth = iWidth;
    pstIn->iHeight = iHeight;
    pstIn->ucModFreqsNum = ucModFreqsNum;
    pstIn->ucHasDeAliasing = ucHasDeAliasing;
    pstIn->ucHasRepairOutliers = ucHasRepairOutliers;
    pstIn->uceRDOLvl = uceRDOLvl;
    pstIn->bEnableDeFlyPixelStyle = bEnableDeFlyPixelStyle;
    pstIn->fUnitOfDepthMM = fUnitOfDepthMM;
    pstIn->bEnableCalcCostTime = bEnableCalcCostTime;
    pstOut->pucConfidence = pucConfidence;
    // The dynamic parameters in force steer the module's repair step.
    auto *pstCC = static_cast<CC_GLB_BUFFERS *>(pst->pGlbBuffer_CC);
    // These module variables are written before the input checks, so they take effect even when
    // this call then fails.
    if (pstCC != nullptr && pstCC->pstGlbVars != nullptr && pst->pstGlbFixVars != nullptr) {
        const PP_DYNPARA &p = pst->pstGlbFixVars->stDynParas;
        pstCC->pstGlbVars->bEnableRepairLowConfidence = p.ucEnableDeHoles != 0 ? 1 : 0;
        pstCC->pstGlbVars->ucThRepairLowConfidence = p.ucThRepairLowConfidence;
    }
    const char *pcHead = "\n------ PP_ARITH_ABNORMAL_CALC_CONFIDENCE: 置信度计算失败\n";
    // Every failed check sets the confidence abnormal bit and returns 0, and the caller then fills
    // the confidence with 255.
    auto fail = [&]() {
        *puiAbnormalFlag |= PP_ARITH_ABNORMAL_CALC_CONFIDENCE;
        return static_cast<BBOOL>(0);
    };
    if (pusDepth == nullptr) {
        log.Write("%s", pcHead);
        log.Write("       Error: externally incoming pstInParas->pusDepth == NULL\n");
        return fail();
    }
    if (pucFlag == nullptr) {
        log.Write("%s", pcHead);
        log.Write("       Error: externally incoming pstInParas->pucFlag == NULL\n");
        return fail();
    }
    if (iWidth <= 0 || iHeight <= 0) {
        log.Write("%s", pcHead);
        log.Write("       Error: pstInParas->iWidth    = %d\n", iWidth);
        log.Write("              pstInParas->iHeight   = %d\n", iHeight);
        return fail();
    }
    // Uses the magnitude, so a negative unit passes here, while NaN fails the negated test.
    if (!(std::fabs(fUnitOfDepthMM) >= 1e-6f)) {
        log.Write("%s", pcHead);
        log.Write("       Error: pstInParas->fUnitOfDepthMM = %f\n", static_cast<double>(fUnitOfDepthMM));
        return fail();
    }
    if (pucConfidence == nullptr) {
        log.Write("%s", pcHead);
        log.Write("       Error: in MAINP_SetInOutParasCC(), the output 'pstOutParas->pucConfidence' = NULL\n");
        return fail();
    }
    return 1;
}

// Failures set PP_ARITH_FAIL_CALC_POINTCLOUD in puiSuccFlag and return 0. puiAbnormalFlag is never
// written.
BBOOL MAINP_SetInOutParasCPC(CPC_INPARAS *pstIn, CPC_OUTPARAS *pstOut, GLB_BUFFERS *pst, uint16_t *pusDepth,
                             uint8_t *pucConfidence, int iWidth, int iHeight, DEPTH_VALUE_TYPE eInDepthValueType,
                             float fUnitOfDepthMM, float *pfLensParas, char *pcOutPointCloudBuffer,
                             POINTCLOUD_DATA_TYPE eOutPointCloudDataType, uint8_t ucThRepairLowConfidence,
                             BBOOL bEnableCalcCostTime, unsigned *puiSuccFlag, unsigned *puiAbnormalFlag,
                             uint8_t ucEnableLogFile)
{
    (void)puiAbnormalFlag;
    const GLB_LogFile log(PP_LOG_RUN, ucEnableLogFile);
    std::memset(pstIn, 0, sizeof(*pstIn));
    std::memset(pstOut, 0, sizeof(*pstOut));
    pstIn->pThisGlbBuffer = pst->pGlbBuffer_CPC;
    pstIn->pusDepth = pusDepth;
    pstIn->pucConfidence = pucConfidence;
    pstIn->iWidth = iWidth;
    pstIn->iHeight = iHeight;
    pstIn->eInDepthValueType = eInDepthValueType;
    pstIn->fUnitOfDepthMM = fUnitOfDepthMM;
    pstIn->ucThRepairLowConfidence = ucThRepairLowConfidence;
    pstIn->eOutPCDataType = eOutPointCloudDataType;
    pstIn->bEnableCalcCostTime = bEnableCalcCostTime;
    pstOut->pcOutPointCloudBuffer = pcOutPointCloudBuffer;
    auto fail = [&](const char *pc1, const char *pc2) {
        *puiSuccFlag |= PP_ARITH_FAIL_CALC_POINTCLOUD;
        log.Write("%s", pc1);
        if (pc2 != nullptr) log.Write("%s", pc2);
        return static_cast<BBOOL>(0);
    };
    if (pusDepth == nullptr) return fail("       Error: externally incoming pstInParas->pusDepth == NULL\n", nullptr);
    // The depth point-cloud format stores each pixel's confidence, so it cannot be built without
    // that buffer.
    if (eOutPointCloudDataType == PC_TYPE_DEPTH_POINT_CLOUD && pucConfidence == nullptr)
        return fail("       Error: (PC_TYPE_DEPTH_POINT_CLOUD == pstGlbFixVars->eOutPointCloudType)\n",
                    "              but externally incoming pstInParas->pucConfidence == NULL\n");
    if (iWidth <= 0 || iHeight <= 0) return fail("       Error: image size <= 0\n", nullptr);
    if (!(std::fabs(fUnitOfDepthMM) >= 1e-6f)) return fail("       Error: fUnitOfDepthMM is 0\n", nullptr);
    // Focal lengths and zoom must be usable divisors and factors.
    bool bLens = pfLensParas != nullptr;
    if (bLens) {
        for (int k = 0; k < 5; ++k) bLens = bLens && std::isfinite(pfLensParas[k]);
        bLens = bLens && std::fabs(pfLensParas[0]) > 1e-6f && std::fabs(pfLensParas[1]) > 1e-6f &&
                std::fabs(pfLensParas[4]) > 1e-6f;
    }
    if (!bLens) return fail("       Error: Input lens paras are invalid!\n", nullptr);
    // Only enum values 0 and 1 are accepted as output cloud types.
    if (static_cast<int>(eOutPointCloudDataType) > 1 || static_cast<int>(eOutPointCloudDataType) < 0)
        return fail("       Error: invalid point cloud type\n", nullptr);
    // An unknown input depth type is not a failure: it is logged and replaced with
    // DEPTH_VALUE_XYR.
    if (static_cast<int>(eInDepthValueType) > 1 || static_cast<int>(eInDepthValueType) < 0) {
        log.Write("       Abnormal: pstInParas->eInDepthValueType = %d\n", static_cast<int>(eInDepthValueType));
        log.Write("                 to be modified as DEPTH_VALUE_XYR(0)");
        pstIn->eInDepthValueType = DEPTH_VALUE_XYR;
    }
    // The lens values are copied only after every check has passed.
    pstIn->fFocusX = pfLensParas[0];
    pstIn->fFocusY = pfLensParas[1];
    pstIn->fCenterX = pfLensParas[2];
    pstIn->fCenterY = pfLensParas[3];
    pstIn->fZoomCoef = pfLensParas[4];
    return 1;
}

void MAINP_RunDepthPostProcess(GLB_BUFFERS *pst, PP_IMG *pstDepth, PP_IMG *pstAmp, PP_IMG *pstConfidence,
                               PP_IMG *pstFlag, PP_IMG *pstPointCloud, unsigned *puiSuccFlag, unsigned *puiAbnormalFlag,
                               uint8_t ucEnableLogFile)
{
    const GLB_LogFile log(PP_LOG_RUN, ucEnableLogFile);
    // 1. The depth image.
    if (MAINP_IsInOutImageValid(pstDepth) != 1) {
        *puiAbnormalFlag |= PP_ARITH_ABNORMAL_INVALID_INOUTDATAS_DEPTH;
        LogInvalidImage(log, pstDepth, "PP_ARITH_ABNORMAL_INVALID_INOUTDATAS_DEPTH", "pstDepth");
        return;
    }
    GLB_FIXVAR &fv = *pst->pstGlbFixVars;
    GLB_DYN_BUFFERS *pstDyn = pst->pstGlbDynBuffers;
    // The depth image's size governs every other image and each work buffer in this frame.
    const int W = pstDepth->usWidth, H = pstDepth->usHeight;
    // A frame larger than the Init size would overflow every work buffer.
    if (W > fv.usWidth || H > fv.usHeight) {
        *puiAbnormalFlag |= PP_ARITH_ABNORMAL_INOUTDATAS_WIDTH_HEIGHT;
        LogSizeMismatch(log, "pstDepth", W, H, "oryntppInit", fv.usWidth, fv.usHeight);
        return;
    }
    const int iLen = W * H;
    const PP_DYNPARA &p = fv.stDynParas;
    const PP_DYNPARA &q = fv.stDynParasLastFrm;
    // 2. Image facts and working items.
    const bool bInDepth16 = pstDepth->eInDataType == OIMG_DTYPE_DEPTH16;
    const bool bOutDepth16 = pstDepth->eOutDataType == OIMG_DTYPE_DEPTH16;
    PP_DEPTH_INFO &info = pstDepth->stInfo.stDepthInfo;
    const float fUnit = info.fUnitOfDepthMM;
    uint8_t ucModFreqsNum = 0;
    // Counts the non-zero modulation frequencies; for example, {100, 80, 0} gives 2.
    for (float f : info.fModFreqMHZ) ucModFreqsNum += std::fabs(f) > 1e-6f;
    uint16_t *pusDepth = reinterpret_cast<uint16_t *>(pstDepth->pcBuffer);
    // A DEPTH16 input keeps confidence in its top three bits. Only the 13 distance bits are copied
    // into the work buffer, for example 0x8000 | 500 becomes 500, so the caller's buffer stays
    // untouched until the final copy-back.
    if (bInDepth16) {
        if (pstDyn == nullptr || pstDyn->pusDepth == nullptr) {
            *puiAbnormalFlag |= PP_ARITH_ABNORMAL_FAIL_MALLOC;
            log.Write("\n    PP_ARITH_ABNORMAL_FAIL_MALLOC: the depth work buffer could not be allocated\n");
            return;
        }
        const uint16_t *pusIn = pusDepth;
        pusDepth = pstDyn->pusDepth;
        for (int i = 0; i < iLen; ++i) pusDepth[i] = pusIn[i] & 0x1FFF;
    }
    char *pcAmp = OtherImage(pstAmp, W, H, "pstAmp", puiAbnormalFlag, log);
    char *pcFlag = OtherImage(pstFlag, W, H, "pstFlag", puiAbnormalFlag, log);
    char *pcConf = OtherImage(pstConfidence, W, H, "pstConfid", puiAbnormalFlag, log);
    char *pcPointCloud = OtherImage(pstPointCloud, W, H, "pstPointCloud", puiAbnormalFlag, log);
    FLAG_PIXEL *pstFlagImg = reinterpret_cast<FLAG_PIXEL *>(pcFlag);
    // Without a usable caller flag image, the library's own flag buffer stands in. It may still be
    // null if the dynamic buffers are missing.
    if (pstFlagImg == nullptr && pstDyn != nullptr && pstDyn->pucFlag != nullptr) {
        // The library's own flags start clear on every frame.
        pstFlagImg = pstDyn->pucFlag;
        std::memset(pstFlagImg, 0, static_cast<size_t>(iLen) * sizeof(FLAG_PIXEL));
    }
    uint8_t *pucConf = reinterpret_cast<uint8_t *>(pcConf);
    // Falls back to the internal confidence buffer, which may also be null. Later stages then skip
    // their confidence work.
    if (pucConf == nullptr && pstDyn != nullptr) pucConf = pstDyn->pucConfidenceTemp;
    // Orders the region corners so that left <= right and top <= bottom; for example, sXL = 300
    // and sXR = 20 give the span 20 ... 300.
    const RECT16S rs{
        static_cast<int16_t>(p.sXL < p.sXR ? p.sXL : p.sXR), static_cast<int16_t>(p.sYT < p.sYB ? p.sYT : p.sYB),
        static_cast<int16_t>(p.sXL < p.sXR ? p.sXR : p.sXL), static_cast<int16_t>(p.sYT < p.sYB ? p.sYB : p.sYT)};
    // A unit of depth that is not a positive number would divide by zero
    // in the stages that turn millimetres into depth values: they are skipped.
    const bool bUnit = UnitValid(fUnit);
    if (!bUnit) {
        *puiAbnormalFlag |= PP_ARITH_ABNORMAL_INVALID_INOUTDATAS_DEPTH;
        log.Write("\n    PP_ARITH_ABNORMAL_INVALID_INOUTDATAS_DEPTH: 无效的算法输入数据-pstDepth!\n");
        log.Write(
            "    ------ Abnormal: fUnitOfDepthMM = %f, outlier removal, temporal median and distance limit "
            "skipped\n",
            static_cast<double>(fUnit));
    }
    // 3. - 4. Temporal denoising.
    DEN_CTRLPARA stCtrl;
    DEN_SetDefalutCtrlParas(&stCtrl);
    // Only the MF temporal method is dropped when the unit is invalid; every other method runs
    // regardless of the unit.
    const bool bTemporal = !(p.eTDenoiseMethod_Depth == PP_TDENOISE_METHOD_MF && !bUnit);
    if (bTemporal) {
        // Passes spatial level 0, so this call runs only the temporal part; the second call below
        // passes the temporal level as 0.
        DEN_DeNoise_Depth(pst, pusDepth, reinterpret_cast<uint16_t *>(pcAmp), pstFlagImg, W, H, rs,
                          p.eTDenoiseLvl_Depth, PP_DENOISE_LEVEL_0, p.eTDenoiseMethod_Depth, p.eSDenoiseMethod_Depth,
                          q.eTDenoiseLvl_Depth, PP_DENOISE_LEVEL_0, q.eTDenoiseMethod_Depth, q.eSDenoiseMethod_Depth,
                          fUnit, stCtrl);
    }
    // 5. Outlier removal.
    uint8_t ucHasRepairOutliers = 0;
    // stOut is zeroed first, so ucHasRepairOutliers stays 0 when the parameter setup fails.
    if (p.eRDOLvl >= 1 && bUnit) {
        RDO_INPARAS stIn;
        RDO_OUTPARAS stOut;
        std::memset(&stOut, 0, sizeof(stOut));
        if (MAINP_SetInOutParasRDO(&stIn, pst, ucEnableLogFile) == 1) {
            RDO_RemoveDepthOutliers(pusDepth, pstFlagImg, &stIn, W, H, rs, fUnit, p.eRDOLvl, q.eRDOLvl,
                                    fv.bEnableCalcCostTime, &stOut, ucEnableLogFile);
        }
        ucHasRepairOutliers = stOut.bRepairDepthOutlierSucc;
    }
    // 6. Spatial denoising.
    DEN_DeNoise_Depth(pst, pusDepth, reinterpret_cast<uint16_t *>(pcAmp), pstFlagImg, W, H, rs, PP_DENOISE_LEVEL_0,
                      p.eSDenoiseLvl_Depth, p.eTDenoiseMethod_Depth, p.eSDenoiseMethod_Depth, PP_DENOISE_LEVEL_0,
                      q.eSDenoiseLvl_Depth, q.eTDenoiseMethod_Depth, q.eSDenoiseMethod_Depth, fUnit, stCtrl);
    // 7. Fly-point repair.
    if (p.ucEnableDeFlyPixelStyle == 0 && pstDyn != nullptr) {
        const auto *pRDO = static_cast<const RDO_GLB_BUFFERS *>(pst->pGlbBuffer_RDO);
        // Maps eRDOLvl to a radius index: <= 1 gives 0, 2 ... 5 give lvl - 1, and > 5 gives 4, so
        // level 3 reads entry 2. A missing module gives radius 0.
        const int i = p.eRDOLvl <= 1 ? 0 : (p.eRDOLvl > 5 ? 4 : p.eRDOLvl - 1);
        const int r = (pRDO != nullptr && pRDO->pstGlbVars != nullptr) ? pRDO->pstGlbVars->usThFPDepthBoxRadius[i] : 0;
        IF_ImageMaxFilter16US_RepairFlyPoint(pusDepth, pstDyn->pusExpandImgTemp, pstFlagImg, pstDyn->pucExpandFlagTemp,
                                             pstDyn->piCoorShiftTemp, W, H, rs, r, r);
    }
    // 8. Confidence.
    BBOOL bCalcConfidenceSucc = 0;
    {
        CC_INPARAS stIn;
        CC_OUTPARAS stOut;
        // The depth-aliasing argument is always 0 here. Success counts only when the module
        // returns CC_SUCCESS.
        if (MAINP_SetInOutParasCC(&stIn, &stOut, pst, pusDepth, reinterpret_cast<uint16_t *>(pcAmp), pstFlagImg, W, H,
                                  ucModFreqsNum, 0, static_cast<uint8_t>(p.eRDOLvl), p.ucEnableDeFlyPixelStyle,
                                  ucHasRepairOutliers, fUnit, fv.bEnableCalcCostTime, pucConf, puiAbnormalFlag,
                                  ucEnableLogFile) == 1) {
            bCalcConfidenceSucc = CC_CalculateConfidence(&stIn, &stOut, ucEnableLogFile) == CC_SUCCESS ? 1 : 0;
        }
    }
    // 9. Without a computed confidence every pixel is fully confident.
    if (pucConf != nullptr && bCalcConfidenceSucc == 0) std::memset(pucConf, 255, static_cast<size_t>(iLen));
    // 10. Valid-distance limit.
    if (pucConf != nullptr && bUnit) MAINP_ValidDepthLimit(pusDepth, pucConf, p, fUnit, iLen);
    // 11. Point cloud.
    BBOOL bCalcPointCloudSucc = 0;
    // Tracks the unit of pusDepth. It becomes 1 mm once the point cloud has been computed.
    float fUnitNow = fUnit;
    // The depth point-cloud layout is used only when the cloud image asks for it; every other
    // request uses PC32F.
    const POINTCLOUD_DATA_TYPE ePC =
        pstPointCloud != nullptr && pstPointCloud->eOutDataType == OIMG_DTYPE_DEPTH_POINT_CLOUD
            ? PC_TYPE_DEPTH_POINT_CLOUD
            : PC_TYPE_PC32F;
    if (pcPointCloud != nullptr) {
        CPC_INPARAS stIn;
        CPC_OUTPARAS stOut;
        // The setup's failure bit goes to this local, so it is not added to puiSuccFlag. The else
        // branch below sets the same bit once for both a setup failure and a calculation failure.
        unsigned uiSet = 0;
        const bool bSet =
            MAINP_SetInOutParasCPC(&stIn, &stOut, pst, pusDepth, pucConf, W, H, info.eInDepthValueType, fUnit,
                                   info.fLensParas, pcPointCloud, ePC, p.ucThRepairLowConfidence,
                                   fv.bEnableCalcCostTime, &uiSet, puiAbnormalFlag, ucEnableLogFile) == 1 &&
            uiSet == 0;
        // CPC_CalculatePointCloud runs only when setup returned 1 and set no failure bit.
        if (bSet && CPC_CalculatePointCloud(&stIn, &stOut, ucEnableLogFile) == CPC_SUCCESS) {
            bCalcPointCloudSucc = 1;
            // The working depth is in millimetres now: every later step and
            // the caller read it with that unit.
            fUnitNow = 1.0f;
            info.fUnitOfDepthMM = 1.0f;
        } else {
            *puiSuccFlag |= PP_ARITH_FAIL_CALC_POINTCLOUD;
            log.Write("\n    PP_ARITH_FAIL_CALC_POINTCLOUD: 点云计算失败\n");
            if (!bSet) log.Write("    ------ set input or output parameters failure!\n");
        }
    }
    // 12. Depth value type.
    if (info.eOutDepthValueType == DEPTH_VALUE_XYZ && info.eInDepthValueType == DEPTH_VALUE_XYR) {
        // XYZ output needs a computed cloud and a valid unit. Without them the image is labelled
        // XYR, because its values were not converted.
        const bool bConverted = bCalcPointCloudSucc == 1 && bUnit &&
                                MAINP_Depth_XYR_To_XYZ(pusDepth, pcPointCloud, ePC, iLen, fUnitNow) == 1;
        info.eOutDepthValueType = bConverted ? DEPTH_VALUE_XYZ : DEPTH_VALUE_XYR;
    } else if (info.eInDepthValueType == DEPTH_VALUE_XYZ) {
        // An XYZ input is already axial and keeps its label.
        info.eOutDepthValueType = DEPTH_VALUE_XYZ;
    } else {
        // Every other combination is reported as XYR.
        info.eOutDepthValueType = DEPTH_VALUE_XYR;
    }
    // 13. DEPTH16 output.
    if (bOutDepth16 && pucConf != nullptr) {
        // Packing needs the confidence buffer. The result is in millimetres, so the reported unit
        // becomes 1.
        MAINP_Depth_US16_To_DEPTH16(pusDepth, pucConf, fUnitNow, iLen, bCalcConfidenceSucc);
        info.fUnitOfDepthMM = 1.0f;
    }
    // A DEPTH16 input was processed in the work copy: the caller gets the result.
    if (bInDepth16) std::memcpy(pstDepth->pcBuffer, pusDepth, static_cast<size_t>(iLen) * sizeof(uint16_t));
    // 14.
    MAINP_UpdataOutConfidence(pstConfidence);
}

// Validates the gray image and its size against the Init size, then denoises it in place. A depth
// image with enough pixels serves as the guide.
void MAINP_RunGrayPostProcess(GLB_BUFFERS *pst, PP_IMG *pstGray, PP_IMG *pstDepth, unsigned *puiSuccFlag,
                              unsigned *puiAbnormalFlag, uint8_t ucEnableLogFile)
{
    (void)puiSuccFlag;
    const GLB_LogFile log(PP_LOG_RUN, ucEnableLogFile);
    if (MAINP_IsInOutImageValid(pstGray) != 1) {
        *puiAbnormalFlag |= PP_ARITH_ABNORMAL_INVALID_INOUTDATAS_GRAY;
        LogInvalidImage(log, pstGray, "PP_ARITH_ABNORMAL_INVALID_INOUTDATAS_GRAY", "pstGray");
        return;
    }
    GLB_FIXVAR &fv = *pst->pstGlbFixVars;
    const int W = pstGray->usWidth, H = pstGray->usHeight;
    if (W > fv.usWidth || H > fv.usHeight) {
        *puiAbnormalFlag |= PP_ARITH_ABNORMAL_INOUTDATAS_WIDTH_HEIGHT;
        LogSizeMismatch(log, "pstGray", W, H, "oryntppInit", fv.usWidth, fv.usHeight);
        return;
    }
    uint16_t *pusGuide = nullptr;
    // When the depth output is DEPTH16, the confidence bits are stripped into the temporary
    // buffer. If that buffer is missing, the guide becomes null and the gray is denoised without
    // one.
    if (MAINP_IsOtherImageValid(pstDepth, W, H) == 1) {
        pusGuide = reinterpret_cast<uint16_t *>(pstDepth->pcBuffer);
        if (pstDepth->eOutDataType == OIMG_DTYPE_DEPTH16) {
            uint16_t *pusTmp = pst->pstGlbDynBuffers != nullptr ? pst->pstGlbDynBuffers->pusTemp : nullptr;
            if (pusTmp != nullptr) {
                for (int i = 0; i < W * H; ++i) pusTmp[i] = pusGuide[i] & 0x1FFF;
            }
            pusGuide = pusTmp;
        }
    }
    DEN_CTRLPARA stCtrl;
    DEN_SetDefalutCtrlParas(&stCtrl);
    const PP_DYNPARA &p = fv.stDynParas;
    const PP_DYNPARA &q = fv.stDynParasLastFrm;
    // One call carries both the temporal and the spatial levels for the gray image, together with
    // the previous frame's settings.
    DEN_DeNoise_Gray(pst, reinterpret_cast<uint16_t *>(pstGray->pcBuffer), pusGuide, W, H, p.eTDenoiseLvl_Gray,
                     p.eSDenoiseLvl_Gray, p.eTDenoiseMethod_Gray, p.eSDenoiseMethod_Gray, q.eTDenoiseLvl_Gray,
                     q.eSDenoiseLvl_Gray, q.eTDenoiseMethod_Gray, q.eSDenoiseMethod_Gray, stCtrl);
}

// The mapping is sized by the handle's width and height, not by the image's. The 16-bit input and
// the 8-bit output are the same buffer.
BBOOL MAINC_SetInOutParasGM(GM_INPARAS *pstIn, GM_OUTPARAS *pstOut, GLB_BUFFERS *pst, PP_IMG *pstGray,
                            BBOOL bEnableCalcCostTime, unsigned *puiSuccFlag, unsigned *puiAbnormalFlag,
                            uint8_t ucEnableLogFile)
{
    (void)puiAbnormalFlag;
    const GLB_LogFile log(PP_LOG_RUN, ucEnableLogFile);
    std::memset(pstIn, 0, sizeof(*pstIn));
    std::memset(pstOut, 0, sizeof(*pstOut));
    const GLB_FIXVAR &fv = *pst->pstGlbFixVars;
    pstIn->pThisGlbBuffer = pst->pGlbBuffer_GM;
    pstIn->pusInGray = reinterpret_cast<uint16_t *>(pstGray->pcBuffer);
    pstIn->usWidth = fv.usWidth;
    pstIn->usHeight = fv.usHeight;
    pstIn->bEnableCalcCostTime = bEnableCalcCostTime;
    pstOut->pucOutGray = reinterpret_cast<uint8_t *>(pstGray->pcBuffer);
    // The mapping reads and writes the handle's W x H values: a smaller gray
    // image would be read past its end.
    if (static_cast<long long>(pstGray->usWidth) * pstGray->usHeight <
        static_cast<long long>(fv.usWidth) * fv.usHeight) {
        *puiSuccFlag |= PP_ARITH_FAIL_INVALID_GRAY_MAPPING;
        log.Write("\nFail to run Gray Process!\n");
        log.Write("    ------ Error: pstGray (usWidth, usHeight) = (%d, %d) holds fewer pixels than (%d, %d)\n",
                  pstGray->usWidth, pstGray->usHeight, fv.usWidth, fv.usHeight);
        return 0;
    }
    return 1;
}

// Runs only for a valid gray image whose output type is 8-bit. Any other output type returns
// without a flag or a log.
void MAINC_RunGrayMapping(GLB_BUFFERS *pst, PP_IMG *pstGray, unsigned *puiSuccFlag, unsigned *puiAbnormalFlag,
                          uint8_t ucEnableLogFile)
{
    const GLB_LogFile log(PP_LOG_RUN, ucEnableLogFile);
    if (MAINP_IsInOutImageValid(pstGray) != 1) {
        *puiAbnormalFlag |= PP_ARITH_ABNORMAL_INVALID_INOUTDATAS_GRAY;
        LogInvalidImage(log, pstGray, "PP_ARITH_ABNORMAL_INVALID_INOUTDATAS_GRAY", "pstGray");
        return;
    }
    if (pstGray->eOutDataType != OIMG_DTYPE_UINT8) return;
    GM_INPARAS stIn;
    GM_OUTPARAS stOut;
    if (MAINC_SetInOutParasGM(&stIn, &stOut, pst, pstGray, pst->pstGlbFixVars->bEnableCalcCostTime, puiSuccFlag,
                              puiAbnormalFlag, ucEnableLogFile) != 1)
        return;
    // Any bit already set in *puiSuccFlag, including bits from earlier steps of the frame, skips
    // the mapping.
    if (*puiSuccFlag != 0) return;
    // A null log stream is passed, and a failure is logged here instead.
    if (GM_GrayMapping(&stIn, &stOut, nullptr) != GM_SUCCESS) {
        *puiSuccFlag |= PP_ARITH_FAIL_INVALID_GRAY_MAPPING;
        log.Write("\nFail to run Gray Process!\n");
    }
}

}  // namespace NAMESPACE_PP
