// Statistical confidence of the post-processed depth.
#include "Confidence/pp_confidence.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "Common/glb_buffers.h"
#include "Common/image_filter.h"
#include "kernel/dispatch.h"
#include "kernel/simd.h"

namespace NAMESPACE_PP {

using namespace NAMESPACE_COMMON;
using NAMESPACE_CORR::GLB_AllocateModuleRecord;
using NAMESPACE_CORR::GLB_CallocArray;
using NAMESPACE_CORR::GLB_FreeArray;
using NAMESPACE_CORR::GLB_ReleaseModuleRecord;

// Returns the record for CC_GLB_BUFFERS with its CC_GLBVAR; tables and histograms come later from
// CC_AllocateDynGlbBuffers.
void *CC_AllocateFixGlbBuffers() { return GLB_AllocateModuleRecord<CC_GLB_BUFFERS, CC_GLBVAR>(); }

void CC_InitGlbVars(void *pGlbBuffer)
{
    auto *pst = static_cast<CC_GLB_BUFFERS *>(pGlbBuffer);
    if (pst == nullptr || pst->pstGlbVars == nullptr) return;
    CC_GLBVAR &v = *pst->pstGlbVars;
    std::memset(&v, 0, sizeof(v));
    v.bEnableInitOnce = 1;
    v.bEnableConfiFilter_Temporal = 0;
    v.bEnableConfiFilter_Spatial = 0;
    v.bEnableRepairLowConfidence = 0;
    v.ucThRepairLowConfidence = 51;
    v.iCoefFilterNum = CC_HIST_NUM;
    v.iCoefBufferCnt = 0;
    // End id -1 makes the first CC_UpdateConfBuffers write slot (-1 + 1) % 10 = 0.
    v.iCoefBufferEndId = -1;
}

// Allocates only arrays still null, so a repeat call keeps existing ones and retries failed ones;
// returns true only when all five exist.
bool CC_AllocateDynGlbBuffers(void *pGlbBuffer)
{
    auto *pst = static_cast<CC_GLB_BUFFERS *>(pGlbBuffer);
    if (pst == nullptr) return false;
    if (pst->pusAmpCoefLUT == nullptr)
        pst->pusAmpCoefLUT = GLB_CallocArray<uint16_t>(CC_AMP_BINS, &pst->uiDynBufferBytes);
    if (pst->pusDepthCoefLUT == nullptr)
        pst->pusDepthCoefLUT = GLB_CallocArray<uint16_t>(CC_DEPTH_BINS, &pst->uiDynBufferBytes);
    if (pst->piAmpHist == nullptr) pst->piAmpHist = GLB_CallocArray<int32_t>(CC_AMP_BINS, &pst->uiDynBufferBytes);
    if (pst->piDepthHist == nullptr) pst->piDepthHist = GLB_CallocArray<int32_t>(CC_DEPTH_BINS, &pst->uiDynBufferBytes);
    if (pst->pucConfByDepthLUT == nullptr)
        pst->pucConfByDepthLUT = GLB_CallocArray<uint8_t>(CC_DEPTH_BINS, &pst->uiDynBufferBytes);
    // The next CC_CalculateConfidence then rebuilds the tables whatever parameters it finds.
    pst->bLUTValid = 0;
    return pst->pusAmpCoefLUT != nullptr && pst->pusDepthCoefLUT != nullptr && pst->piAmpHist != nullptr &&
           pst->piDepthHist != nullptr && pst->pucConfByDepthLUT != nullptr;
}

// A null handle or record is ignored; each array is freed with its own element count before the
// record.
void CC_ReleaseGlbBuffers(void **ppGlbBuffer)
{
    if (ppGlbBuffer == nullptr || *ppGlbBuffer == nullptr) return;
    auto *pst = static_cast<CC_GLB_BUFFERS *>(*ppGlbBuffer);
    GLB_FreeArray(&pst->pusAmpCoefLUT, CC_AMP_BINS, nullptr);
    GLB_FreeArray(&pst->pusDepthCoefLUT, CC_DEPTH_BINS, nullptr);
    GLB_FreeArray(&pst->piAmpHist, CC_AMP_BINS, nullptr);
    GLB_FreeArray(&pst->piDepthHist, CC_DEPTH_BINS, nullptr);
    GLB_FreeArray(&pst->pucConfByDepthLUT, CC_DEPTH_BINS, nullptr);
    GLB_ReleaseModuleRecord<CC_GLB_BUFFERS, CC_GLBVAR>(ppGlbBuffer);
}

// Samples every fourth pixel into histograms and takes a quantile of each; needs pusDepth and both
// histograms, and A stays 0 without amplitude.
void CC_CalcHistParas(const CC_INPARAS *pstIn, CC_GLB_BUFFERS *pstBuf, uint8_t ucThRepairLowConfidence,
                      float *pfAmpPara, float *pfDepthPara)
{
    const int iLen = pstIn->iWidth * pstIn->iHeight;
    const float t = static_cast<float>(ucThRepairLowConfidence) / 255.0f;
    // t = 0.2 gives s = 0.175 * 0.2 + 0.012 = 0.047 and p = 0.5 - 0.025 = 0.475.
    const float s = 0.175f * t + 0.012f;
    const float p = 0.5f - 0.125f * t;
    const int iQuarter = iLen / 4;
    *pfAmpPara = 0.0f;
    if (pstIn->pusAmp != nullptr) {
        int32_t *h = pstBuf->piAmpHist;
        std::memset(h, 0, CC_AMP_BINS * sizeof(int32_t));
        // Amplitudes of 499 and above share the last bin.
        for (int i = 0; i < iLen; i += 4) ++h[std::min<int>(pstIn->pusAmp[i], CC_AMP_BINS - 1)];
        const float fLimit = static_cast<float>(iQuarter) * p;
        float fA = static_cast<float>(CC_AMP_BINS) * p;
        int iCount = 0;
        // Scanning down, A is the first bin where the samples at or above it exceed p of iQuarter:
        // for 640x480, iQuarter = 76800 and the limit is 36480 at p = 0.475.
        for (int b = CC_AMP_BINS - 1; b >= 0; --b) {
            iCount += h[b];
            if (static_cast<float>(iCount) > fLimit) {
                fA = static_cast<float>(b);
                break;
            }
        }
        *pfAmpPara = fA;
    }
    int32_t *h = pstBuf->piDepthHist;
    std::memset(h, 0, CC_DEPTH_BINS * sizeof(int32_t));
    for (int i = 0; i < iLen; i += 4) ++h[pstIn->pusDepth[i]];
    const float fLimit = static_cast<float>(iQuarter) * (p + s);
    float fD = static_cast<float>(CC_DEPTH_BINS) * p;
    int iCount = 0;
    // Scanning up, D is the first depth where the samples at or below it exceed p + s of iQuarter
    // (0.522 at t = 0.2); 65536 * p stays only if no bin reaches that count.
    for (int b = 0; b < CC_DEPTH_BINS; ++b) {
        iCount += h[b];
        if (static_cast<float>(iCount) > fLimit) {
            fD = static_cast<float>(b);
            break;
        }
    }
    *pfDepthPara = fD;
}

// Writes into the slot after the end id in a ring of 10 and advances it (end id 9 wraps to 0); the
// count keeps growing and readers cap it at 10.
void CC_UpdateConfBuffers(CC_GLBVAR *v, float fAmpPara, float fDepthPara)
{
    const int id = (v->iCoefBufferEndId + 1) % CC_HIST_NUM;
    v->fAmpHistParasBuffer[id] = fAmpPara;
    v->fDepthHistParasBuffer[id] = fDepthPara;
    v->iCoefBufferEndId = id;
    ++v->iCoefBufferCnt;
}

// Averages the newest min(count, 10) entries walking back from the end id; with no entry the
// outputs are left unchanged.
void CC_GetFilterConfs(const CC_GLBVAR *v, float *pfAmpPara, float *pfDepthPara)
{
    const int n = std::min(v->iCoefBufferCnt, CC_HIST_NUM);
    if (n < 1) return;
    float fA = 0.0f, fD = 0.0f;
    for (int k = 0; k < n; ++k) {
        // The double modulo keeps the slot in 0..9: end 2, k 5 gives -3 % 10 = -3, then (-3 + 10)
        // % 10 = 7.
        const int id = ((v->iCoefBufferEndId - k) % CC_HIST_NUM + CC_HIST_NUM) % CC_HIST_NUM;
        fA += v->fAmpHistParasBuffer[id];
        fD += v->fDepthHistParasBuffer[id];
    }
    *pfAmpPara = fA / static_cast<float>(n);
    *pfDepthPara = fD / static_cast<float>(n);
}

// Amplitude coefficient is a logistic curve from about 0 to 128 centred near A; depth coefficient
// falls with (d/D) squared from 128 to a floor of 20.
void CC_CalcCoefLUT(uint16_t *pusAmpCoefLUT, uint16_t *pusDepthCoefLUT, float fAmpPara, float fDepthPara)
{
    // An all-dark amplitude or all-zero depth history would divide by zero.
    const float fA = std::max(fAmpPara, 1.0f);
    const float fD = std::max(fDepthPara, 1.0f);
    for (int a = 0; a < CC_AMP_BINS; ++a) {
        const float e = std::exp(10.0f - 10.0f * static_cast<float>(a) / fA);
        // At a = A, e = 1 and round(128 / 1.0204) = 125; at a = 0, e^10 * 0.0204 is about 449,
        // giving 0.
        pusAmpCoefLUT[a] = static_cast<uint16_t>(std::round(128.0f / (1.0f + e * 0.020408154f)));
    }
    const float fD2 = fD * fD;
    for (int d = 0; d < CC_DEPTH_BINS; ++d) {
        const float fd = static_cast<float>(d);
        const float c = std::round(128.0f - 25.599998f * fd * fd / fD2);
        // At d = D this is round(128 - 25.6) = 102; the floor of 20 takes over beyond about 2.06
        // D.
        pusDepthCoefLUT[d] = static_cast<uint16_t>(c < 20.0f ? 20.0f : c);
    }
}

namespace {

// pusAmpLUT is read only when pusAmp is non-null; both coefficients are at most 128, so N is at
// most 16384 and N * 255 fits an int.
inline uint8_t ConfidencePixel(uint16_t usDepth, const uint16_t *pusAmp, int i, const uint16_t *pusAmpLUT,
                               const uint16_t *pusDepthLUT)
{
    const int cD = pusDepthLUT[usDepth];
    if (pusAmp != nullptr) {
        const int N = cD * pusAmpLUT[std::min<int>(pusAmp[i], CC_AMP_BINS - 1)];
        // From N = 13107, about 0.8 of 128 * 128, the result jumps to 255 (13106 gives 204); N =
        // 8192 gives (2088960 + 8192) >> 14 = 128.
        if (N >= 13107) return 255;
        // round(N * 255 / 16384), half away from zero (N >= 0).
        return static_cast<uint8_t>((N * 255 + 8192) >> 14);
    }
    // Without amplitude the same 0.8 cut-off applies to cD alone: 102, its value at d = D, or more
    // gives 255; the floor 20 gives (5100 + 64) >> 7 = 40.
    if (cD >= 102) return 255;
    return static_cast<uint8_t>((cD * 255 + 64) >> 7);
}

}  // namespace

// Scalar loop whose results the table and vector paths of CC_CalcCoefByDepthAmp reproduce.
void CC_CalcCoefByDepthAmp_Ref(const uint16_t *pusDepth, const uint16_t *pusAmp, const uint16_t *pusAmpCoefLUT,
                               const uint16_t *pusDepthCoefLUT, uint8_t *pucConfidence, int iLen)
{
    for (int i = 0; i < iLen; ++i)
        pucConfidence[i] = ConfidencePixel(pusDepth[i], pusAmp, i, pusAmpCoefLUT, pusDepthCoefLUT);
}

// Evaluates the no-amplitude case for all 65536 depths so that path is one byte read per pixel; it
// must be rebuilt whenever the depth table changes.
void CC_CalcConfByDepthLUT(const uint16_t *pusDepthCoefLUT, uint8_t *pucConfByDepthLUT)
{
    for (int d = 0; d < CC_DEPTH_BINS; ++d)
        pucConfByDepthLUT[d] = ConfidencePixel(static_cast<uint16_t>(d), nullptr, 0, nullptr, pusDepthCoefLUT);
}

namespace {

// N pixels with amplitude: table values per lane, product and rounding in
// 32-bit lanes (N x 4 lanes on the 128-bit baseline, 8 with AVX2, 16 with
// AVX-512).
template <size_t N>
__attribute__((always_inline)) inline int ConfAmpBody(const uint16_t *pusDepth, const uint16_t *pusAmp,
                                                      const uint16_t *pusAmpLUT, const uint16_t *pusDepthLUT,
                                                      uint8_t *pucConf, int i0, int i1)
{
    typedef OrynKernel::Vec<int32_t, N> I;
    typedef OrynKernel::Vec<uint8_t, N> U8;
    constexpr int kN = static_cast<int>(N);
    int i = i0;
    // Only whole groups of kN pixels; the returned index is the first not done, which the caller
    // finishes per pixel. Table reads stay scalar per lane.
    for (; i + kN <= i1; i += kN) {
        I cD, cA;
        for (int j = 0; j < kN; ++j) {
            cD[j] = pusDepthLUT[pusDepth[i + j]];
            cA[j] = pusAmpLUT[std::min<int>(pusAmp[i + j], CC_AMP_BINS - 1)];
        }
        const I n = cD * cA;
        I c = (n * 255 + 8192) >> 14;
        // Same saturation as ConfidencePixel, with the all-ones int32 comparison mask ORYN_SELECT
        // needs; results are at most 255, so narrowing to bytes keeps them.
        c = ORYN_SELECT(I, n >= 13107, I{} + 255, c);
        OrynKernel::storeLanes(pucConf + i, __builtin_convertvector(c, U8));
    }
    return i;
}

// One signature for the three instruction-set builds so IsaTable can hold them.
typedef int (*CONF_AMP_FN)(const uint16_t *, const uint16_t *, const uint16_t *, const uint16_t *, uint8_t *, int, int);
int ConfAmpBaseline(const uint16_t *d, const uint16_t *a, const uint16_t *la, const uint16_t *ld, uint8_t *c, int i0,
                    int i1)
{
    return ConfAmpBody<4>(d, a, la, ld, c, i0, i1);
}
#if ORYN_KERNEL_X86
ORYN_TARGET_AVX2 int ConfAmpAvx2(const uint16_t *d, const uint16_t *a, const uint16_t *la, const uint16_t *ld,
                                 uint8_t *c, int i0, int i1)
{
    return ConfAmpBody<8>(d, a, la, ld, c, i0, i1);
}
ORYN_TARGET_AVX512 int ConfAmpAvx512(const uint16_t *d, const uint16_t *a, const uint16_t *la, const uint16_t *ld,
                                     uint8_t *c, int i0, int i1)
{
    return ConfAmpBody<16>(d, a, la, ld, c, i0, i1);
}
#endif

// N flag bytes: confidence 0 where a flag has one of the bits.
template <size_t N>
__attribute__((always_inline)) inline int ZeroFlaggedBody(const uint8_t *pucFlag, uint8_t *pucConf, uint8_t ucBits,
                                                          int i0, int i1)
{
    typedef OrynKernel::Vec<uint8_t, N> U8;
    constexpr int kN = static_cast<int>(N);
    const U8 vBits = U8{} + ucBits;
    int i = i0;
    for (; i + kN <= i1; i += kN) {
        U8 f, c;
        OrynKernel::loadLanes(f, pucFlag + i);
        OrynKernel::loadLanes(c, pucConf + i);
        // Keeps the confidence where no selected flag bit is set and writes 0 elsewhere, in place.
        c = ORYN_SELECT(U8, (f & vBits) == U8{}, c, U8{});
        OrynKernel::storeLanes(pucConf + i, c);
    }
    return i;
}

typedef int (*ZERO_FLAGGED_FN)(const uint8_t *, uint8_t *, uint8_t, int, int);
int ZeroFlaggedBaseline(const uint8_t *f, uint8_t *c, uint8_t b, int i0, int i1)
{
    return ZeroFlaggedBody<16>(f, c, b, i0, i1);
}
#if ORYN_KERNEL_X86
ORYN_TARGET_AVX2 int ZeroFlaggedAvx2(const uint8_t *f, uint8_t *c, uint8_t b, int i0, int i1)
{
    return ZeroFlaggedBody<32>(f, c, b, i0, i1);
}
ORYN_TARGET_AVX512 int ZeroFlaggedAvx512(const uint8_t *f, uint8_t *c, uint8_t b, int i0, int i1)
{
    return ZeroFlaggedBody<64>(f, c, b, i0, i1);
}
#endif

// Byte mask of the four flag fields the reference tests; fusion-expand joins only when bExpand.
inline uint8_t FlaggedBits(bool bExpand)
{
    return static_cast<uint8_t>(FLAG_BIT_MASK | FLAG_BIT_FUSION_FAIL | FLAG_BIT_FLY_PIXEL |
                                (bExpand ? static_cast<unsigned>(FLAG_BIT_FUSION_EXPAND) : 0u));
}

}  // namespace

// Without amplitude but with the byte table, one read per pixel. Otherwise each chunk runs the
// vector kernel over its whole groups when amplitude is present and vector paths are enabled, and
// ConfidencePixel finishes the rest, which also covers no amplitude without byte table.
void CC_CalcCoefByDepthAmp(const uint16_t *pusDepth, const uint16_t *pusAmp, const uint16_t *pusAmpCoefLUT,
                           const uint16_t *pusDepthCoefLUT, const uint8_t *pucConfByDepthLUT, uint8_t *pucConfidence,
                           int iLen)
{
    if (pusAmp == nullptr && pucConfByDepthLUT != nullptr) {
        // One byte table read per pixel.
        IF_ForPixelChunks(iLen, [&](int i0, int i1) {
            // Local copies: the byte stores could alias the captured
            // pointers and would reload them on every pixel.
            const uint16_t *const pusD = pusDepth;
            const uint8_t *const pucLUT = pucConfByDepthLUT;
            uint8_t *const pucC = pucConfidence;
            for (int i = i0; i < i1; ++i) pucC[i] = pucLUT[pusD[i]];
        });
        return;
    }
    // Built once on the first call; pick() then gives the pointer every chunk uses.
    static const OrynKernel::IsaTable<CONF_AMP_FN> kTable = OrynKernel::makeIsaTable<CONF_AMP_FN>(
        ConfAmpBaseline, ORYN_X86_ONLY(ConfAmpAvx2), ORYN_X86_ONLY(ConfAmpAvx512));
    const CONF_AMP_FN pfn = kTable.pick();
    const bool bVector = pusAmp != nullptr && IF_VectorPathsEnabled();
    IF_ForPixelChunks(iLen, [&](int i0, int i1) {
        int i = i0;
        if (bVector) i = pfn(pusDepth, pusAmp, pusAmpCoefLUT, pusDepthCoefLUT, pucConfidence, i0, i1);
        for (; i < i1; ++i) pucConfidence[i] = ConfidencePixel(pusDepth[i], pusAmp, i, pusAmpCoefLUT, pusDepthCoefLUT);
    });
}

// Reads the bit fields one by one; CC_ZeroFlaggedConfidence tests the same condition with one AND
// per flag byte.
void CC_ZeroFlaggedConfidence_Ref(const FLAG_PIXEL *pucFlag, uint8_t *pucConfidence, int iLen, bool bExpand)
{
    for (int i = 0; i < iLen; ++i) {
        const auto &f = pucFlag[i].stFlag;
        if (f.ucIsMask || f.ucIsFusionFail || f.ucIsFlyPixel || (bExpand && f.ucIsFusionExpand)) pucConfidence[i] = 0;
    }
}

void CC_ZeroFlaggedConfidence(const FLAG_PIXEL *pucFlag, uint8_t *pucConfidence, int iLen, bool bExpand)
{
    static const OrynKernel::IsaTable<ZERO_FLAGGED_FN> kTable = OrynKernel::makeIsaTable<ZERO_FLAGGED_FN>(
        ZeroFlaggedBaseline, ORYN_X86_ONLY(ZeroFlaggedAvx2), ORYN_X86_ONLY(ZeroFlaggedAvx512));
    const ZERO_FLAGGED_FN pfn = kTable.pick();
    const uint8_t ucBits = FlaggedBits(bExpand);
    const bool bVector = IF_VectorPathsEnabled();
    // Each pixel's flag is read as one byte and tested against ucBits built from the FLAG_BIT_*
    // values.
    const uint8_t *pucF = reinterpret_cast<const uint8_t *>(pucFlag);
    IF_ForPixelChunks(iLen, [&](int i0, int i1) {
        int i = i0;
        if (bVector) i = pfn(pucF, pucConfidence, ucBits, i0, i1);
        for (; i < i1; ++i)
            if (pucF[i] & ucBits) pucConfidence[i] = 0;
    });
}

// Per frame: check the records, clear timings, reset the rings once, derive and average the scene
// parameters, rebuild the tables if they changed, fill the confidence, optionally mean-filter and
// repair it, and zero flagged pixels last.
unsigned CC_CalculateConfidence(CC_INPARAS *pstIn, CC_OUTPARAS *pstOut, uint8_t ucEnableLogFile)
{
    const GLB_LogFile log(PP_LOG_RUN, ucEnableLogFile);
    auto *pstBuf = pstIn != nullptr ? static_cast<CC_GLB_BUFFERS *>(pstIn->pThisGlbBuffer) : nullptr;
    if (pstBuf == nullptr || pstOut == nullptr) {
        log.Write("\n------ CC_FAIL_INVALID_OUTCONFIDENCE_POINTER: 无效的输出置信度图指针\n");
        return CC_FAIL_INVALID_OUTCONFIDENCE_POINTER;
    }
    // Clears everything after pucConfidence, the first member, so the caller's output pointer
    // survives.
    std::memset(reinterpret_cast<char *>(pstOut) + sizeof(pstOut->pucConfidence), 0,
                sizeof(*pstOut) - sizeof(pstOut->pucConfidence));
    CC_GLBVAR *v = pstBuf->pstGlbVars;
    if (v == nullptr) {
        log.Write("\n------ CC_FAIL_INVALID_GLB_VARS_POINTER: 无效的全局变量结构体指针\n");
        log.Write("       Error: 'CC_GLBVAR* pstGlbVars' = NULL\n");
        return CC_FAIL_INVALID_GLB_VARS_POINTER;
    }
    // Set by CC_InitGlbVars, so the first frame after init starts with empty rings; the flag then
    // drops to 0.
    if (v->bEnableInitOnce == 1) {
        std::memset(v->fAmpHistParasBuffer, 0, sizeof(v->fAmpHistParasBuffer));
        std::memset(v->fDepthHistParasBuffer, 0, sizeof(v->fDepthHistParasBuffer));
        v->iCoefBufferCnt = 0;
        v->iCoefBufferEndId = -1;
        v->bEnableInitOnce = 0;
    }
    const int iLen = pstIn->iWidth * pstIn->iHeight;
    uint8_t *pucConf = pstOut->pucConfidence;
    // Missing inputs end with success and an unwritten map; the byte table is optional, since
    // CC_CalcCoefByDepthAmp falls back without it.
    if (pstIn->pusDepth == nullptr || pstIn->pucFlag == nullptr || pucConf == nullptr || iLen < 1 ||
        pstBuf->pusAmpCoefLUT == nullptr || pstBuf->pusDepthCoefLUT == nullptr || pstBuf->piAmpHist == nullptr ||
        pstBuf->piDepthHist == nullptr)
        return CC_SUCCESS;
    float fA = 0.0f, fD = 0.0f;
    CC_CalcHistParas(pstIn, pstBuf, v->ucThRepairLowConfidence, &fA, &fD);
    CC_UpdateConfBuffers(v, fA, fD);
    // fA and fD are now the mean of up to the last 10 frames.
    CC_GetFilterConfs(v, &fA, &fD);
    // The tables depend on the two averaged parameters only: a steady scene
    // reuses them.
    if (pstBuf->bLUTValid != 1 || pstBuf->fLUTAmpPara != fA || pstBuf->fLUTDepthPara != fD) {
        // Exact float comparison: any change in the averaged parameters rebuilds both tables.
        CC_CalcCoefLUT(pstBuf->pusAmpCoefLUT, pstBuf->pusDepthCoefLUT, fA, fD);
        if (pstBuf->pucConfByDepthLUT != nullptr)
            CC_CalcConfByDepthLUT(pstBuf->pusDepthCoefLUT, pstBuf->pucConfByDepthLUT);
        pstBuf->bLUTValid = 1;
        pstBuf->fLUTAmpPara = fA;
        pstBuf->fLUTDepthPara = fD;
    }
    CC_CalcCoefByDepthAmp(pstIn->pusDepth, pstIn->pusAmp, pstBuf->pusAmpCoefLUT, pstBuf->pusDepthCoefLUT,
                          pstBuf->pucConfByDepthLUT, pucConf, iLen);
    if (v->bEnableConfiFilter_Spatial == 1) {
        const RECT16S rs{0, 0, static_cast<int16_t>(pstIn->iWidth - 1), static_cast<int16_t>(pstIn->iHeight - 1)};
        IF_ImageMeanFilter8UC_Selected(pucConf, pstIn->iWidth, pstIn->iHeight, rs, 3, 3, 0, 256, 1);
    }
    auto *pstDyn = static_cast<GLB_DYN_BUFFERS *>(pstIn->pGlbDynBuffers);
    // Repair needs the dynamic buffers and is skipped without them.
    if (v->bEnableRepairLowConfidence == 1 && pstDyn != nullptr) {
        const RECT16S rs{0, 0, static_cast<int16_t>(pstIn->iWidth - 1), static_cast<int16_t>(pstIn->iHeight - 1)};
        IF_ImageMaxFilter16US_RepairLowConfi(pstIn->pusDepth, pstDyn->pusExpandImgTemp, pstIn->pucFlag,
                                             pstDyn->pucExpandFlagTemp, pstDyn->piCoorShiftTemp, pucConf,
                                             v->ucThRepairLowConfidence, pstIn->iWidth, pstIn->iHeight, rs, 1, 1);
    }
    // Zeroing last keeps flagged pixels at 0 whatever filter and repair wrote; fusion-expand
    // counts only when bEnableDeFlyPixelStyle is 1.
    CC_ZeroFlaggedConfidence(pstIn->pucFlag, pucConf, iLen, pstIn->bEnableDeFlyPixelStyle == 1);
    return CC_SUCCESS;
}

}  // namespace NAMESPACE_PP
