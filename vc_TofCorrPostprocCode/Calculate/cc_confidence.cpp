// Confidence of the correction library.
#include "Calculate/cc_confidence.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>

#include "Common/image_filter.h"
#include "Common/image_process.h"
#include "kernel/dispatch.h"
#include "kernel/parallel.h"
#include "kernel/simd.h"

namespace NAMESPACE_CORR {

namespace {

using Clock = std::chrono::steady_clock;
// Milliseconds elapsed since t0 on the steady clock, used for the optional cost times.
float MsSince(Clock::time_point t0) { return std::chrono::duration<float, std::milli>(Clock::now() - t0).count(); }

// ---------------------------------------------------------------------------
// Lane body of the per-pixel step on the table path: N pixels at a time.
template <size_t N>
__attribute__((always_inline)) inline long ConfBody(const CC_PIXELPARAS &p, const uint16_t *pusDepth,
                                                    const uint16_t *pusAmp, const uint8_t *pucFlag, uint8_t *pucConf,
                                                    long b, long e)
{
    using F = OrynKernel::Vec<float, N>;
    using I = OrynKernel::Vec<int32_t, N>;
    using U16 = OrynKernel::Vec<uint16_t, N>;
    using U8 = OrynKernel::Vec<uint8_t, N>;
    // Subtracting from a zero vector broadcasts the scalar into every lane.
    const F vK = p.fDepthK - F{};
    const F vB = p.fDepthB - F{};
    const I iAbnShift = p.iDecreaseLevelDepthAbnormal - I{};
    const I vRepairTh = static_cast<int32_t>(p.ucThRepairLow) - I{};
    const I iZero = I{};
    const I i255 = 255 - I{};
    const int32_t *lut = p.piAmpLUT;
    long i = b;
    for (; i + static_cast<long>(N) <= e; i += static_cast<long>(N)) {
        U16 d16;
        U16 a16;
        U8 f8;
        OrynKernel::loadLanes(d16, pusDepth + i);
        OrynKernel::loadLanes(a16, pusAmp + i);
        OrynKernel::loadLanes(f8, pucFlag + i);
        const F fd = __builtin_convertvector(d16, F);
        // The depth coefficient is K·d + B in fixed point with 8 fraction bits, rounded by adding
        // 0.5 and clamped to ±1048576 so the conversion to int32 stays in range.
        F f = (vK * fd + vB) * 256.0f + 0.5f;
        f = ORYN_SELECT(F, f >= 1048576.0f, 1048576.0f - F{}, f);
        f = ORYN_SELECT(F, f <= -1048576.0f, -1048576.0f - F{}, f);
        I D = __builtin_convertvector(f, I);
        // The conversion truncates toward zero; subtracting 1 where the result exceeds f turns it
        // into floor: -2.3 truncates to -2, which is above -2.3, so it becomes -3.
        D = D - ((__builtin_convertvector(D, F) > f) & 1);
        const I Dm = ORYN_SELECT(I, D < CC_TH_DEPTH_COEF_MAX, D, CC_TH_DEPTH_COEF_MAX - I{});
        I L;
        // Table lookup per lane, with the amplitude capped at the last table entry.
        for (size_t j = 0; j < N; ++j) L[j] = lut[a16[j] < CC_AMP_LUT_LEN - 1 ? a16[j] : CC_AMP_LUT_LEN - 1];
        I c = (Dm * L) >> CC_AMP_COEF_SHIFT;
        c = ORYN_SELECT(I, c <= 0, iZero, c);
        c = ORYN_SELECT(I, c > 255, i255, c);
        const I fl = __builtin_convertvector(f8, I);
        // Flag bit 7 marks an abnormal pixel: no left shift, and a right shift by
        // iDecreaseLevelDepthAbnormal; others shift left by 2. Bit 0 removes one more bit and bit
        // 5 eight. Example: c = 40 with no flags gives 160, with bit 0 gives 80, abnormal at level
        // 3 gives 5.
        const I abn = (fl >> 7) & 1;
        const I inc = ORYN_SELECT(I, abn != 0, iZero, 2 - I{});
        const I dec = (fl & 1) + 8 * ((fl >> 5) & 1) + abn * iAbnShift;
        c = (c << inc) >> dec;
        c = ORYN_SELECT(I, c <= 0, iZero, c);
        c = ORYN_SELECT(I, c > 255, i255, c);
        // The low-confidence repair and the 0x44 flag mask run here only when CC_CalcConfidence
        // places no spatial filter between them.
        if (p.bRepairLow == 1) c = ORYN_SELECT(I, c < vRepairTh, iZero, c);
        if (p.bZeroMaskFly == 1) c = ORYN_SELECT(I, (fl & 0x44) != 0, iZero, c);
        const U8 out = __builtin_convertvector(c, U8);
        OrynKernel::storeLanes(pucConf + i, out);
    }
    // Returns how many pixels it filled, always whole groups of N; the caller finishes the tail
    // per pixel.
    return i - b;
}

using ConfFn = long (*)(const CC_PIXELPARAS &, const uint16_t *, const uint16_t *, const uint8_t *, uint8_t *, long,
                        long);

long ConfBaseline(const CC_PIXELPARAS &p, const uint16_t *d, const uint16_t *a, const uint8_t *f, uint8_t *c, long b,
                  long e)
{
    // Portable build with twice the baseline lane count; the x86 builds below use 8 and 16 lanes.
    return ConfBody<OrynKernel::kBaselineLanes * 2>(p, d, a, f, c, b, e);
}
#if ORYN_KERNEL_X86
ORYN_TARGET_AVX2 long ConfAvx2(const CC_PIXELPARAS &p, const uint16_t *d, const uint16_t *a, const uint8_t *f,
                               uint8_t *c, long b, long e)
{
    return ConfBody<8>(p, d, a, f, c, b, e);
}
ORYN_TARGET_AVX512 long ConfAvx512(const CC_PIXELPARAS &p, const uint16_t *d, const uint16_t *a, const uint8_t *f,
                                   uint8_t *c, long b, long e)
{
    return ConfBody<16>(p, d, a, f, c, b, e);
}
#endif

// Pairs each lane build with its instruction set so pick() can choose one at run time.
OrynKernel::IsaTable<ConfFn> ConfTable()
{
    return OrynKernel::makeIsaTable<ConfFn>(ConfBaseline, ORYN_X86_ONLY(ConfAvx2), ORYN_X86_ONLY(ConfAvx512));
}

}  // namespace

// Serial version: CC_ConfidencePixel on every pixel, with amplitude 0 when none is given.
void CC_ConfidenceRef(const CC_PIXELPARAS *p, const uint16_t *pusDepth, const uint16_t *pusAmp,
                      const FLAG_PIXEL *pstFlag, uint8_t *pucConf, int iLen)
{
    for (int i = 0; i < iLen; ++i) {
        pucConf[i] = CC_ConfidencePixel(*p, pusDepth[i], pusAmp != nullptr ? pusAmp[i] : 0, pstFlag[i].ucFlagValue);
    }
}

void CC_ConfidenceFast(const CC_PIXELPARAS *p, const uint16_t *pusDepth, const uint16_t *pusAmp,
                       const FLAG_PIXEL *pstFlag, uint8_t *pucConf, int iWidth, int iHeight, int iThreads)
{
    // Built on the first call and shared by all later ones.
    static const OrynKernel::IsaTable<ConfFn> tab = ConfTable();
    // Lanes cover the table path; the linear and amplitude-free paths run
    // per pixel.
    const ConfFn pf = (p->bHasAmp == 1 && p->piAmpLUT != nullptr && pusAmp != nullptr) ? tab.pick() : nullptr;
    const auto *pucFlag = reinterpret_cast<const uint8_t *>(pstFlag);
    OrynKernel::forRowBands(
        static_cast<size_t>(iHeight),
        [&](size_t y0, size_t y1) {
            const long b = static_cast<long>(y0) * iWidth;
            const long e = static_cast<long>(y1) * iWidth;
            // Each band covers whole rows; the lane function returns how far it got, and the loop
            // below continues from there to the band end.
            long i = b + (pf != nullptr ? pf(*p, pusDepth, pusAmp, pucFlag, pucConf, b, e) : 0);
            for (; i < e; ++i) {
                pucConf[i] = CC_ConfidencePixel(*p, pusDepth[i], pusAmp != nullptr ? pusAmp[i] : 0, pucFlag[i]);
            }
        },
        iThreads);
}

void CC_AmpStats(const uint16_t *pusAmp, int iLen, float *pfMean, uint16_t *pusMax)
{
    // Integer row sums: exact, so the mean equals that of a double sum.
    constexpr int kRow = CORR_MAX_IMG_WIDTH;
    uint64_t uSum = 0;
    uint16_t usMax = 0;
    // Sums one band of CORR_MAX_IMG_WIDTH values in 32 bits before adding it to the 64-bit total,
    // tracking the maximum per band the same way; an empty image gives mean 0 and maximum 0.
    for (int b = 0; b < iLen; b += kRow) {
        const int e = std::min(b + kRow, iLen);
        uint32_t s = 0;
        uint16_t m = 0;
        for (int i = b; i < e; ++i) {
            s += pusAmp[i];
            m = pusAmp[i] > m ? pusAmp[i] : m;
        }
        uSum += s;
        usMax = std::max(usMax, m);
    }
    *pfMean = iLen > 0 ? static_cast<float>(static_cast<double>(uSum) / iLen) : 0.0f;
    *pusMax = usMax;
}

void CC_BuildAmpCoefLUT(int32_t *piLUT, float fAmpGaussStd)
{
    // The spread is 10 times the given value clamped to 100..200; any value of 20 or more gives
    // 200.
    const float s = std::min(std::max(10.0f * fAmpGaussStd, 100.0f), 200.0f);
    for (int a = 0; a < CC_AMP_LUT_LEN; ++a) {
        const float fa = static_cast<float>(a);
        // Rises from 0 toward 1.5 in 12-bit fixed point: with spread 200, amplitude 10 gives (1 -
        // exp(-0.5)) x 6144 ≈ 2417, then it is clamped to CC_TH_AMP_COEF_MAX.
        const float v = (1.0f - std::exp(-(fa * fa) / s)) * 1.5f * 4096.0f;
        const int i = static_cast<int>(v);
        piLUT[a] = std::min(std::max(i, 0), CC_TH_AMP_COEF_MAX);
    }
    // Entry 0 is forced to 0, so on the table path a zero amplitude yields zero confidence.
    piLUT[0] = 0;
}

void CC_InitCoefBuffers(CC_GLBVAR *pst)
{
    std::memset(pst->fDepthCoefBuffer_K, 0, sizeof(pst->fDepthCoefBuffer_K));
    std::memset(pst->fDepthCoefBuffer_B, 0, sizeof(pst->fDepthCoefBuffer_B));
    std::memset(pst->fAmpCoefBuffer_K, 0, sizeof(pst->fAmpCoefBuffer_K));
    std::memset(pst->fAmpCoefBuffer_B, 0, sizeof(pst->fAmpCoefBuffer_B));
    pst->iCoefBufferCnt = 0;
    pst->iCoefBufferEndId = -1;
}

// Writes one set into the ring of CC_COEF_FILTER_NUM slots; the end index only grows and is
// reduced modulo the ring size.
void CC_UpdateCoefBuffers(CC_GLBVAR *pst, float fDepthK, float fDepthB, float fAmpK, float fAmpB)
{
    pst->iCoefBufferEndId += 1;
    const int k = pst->iCoefBufferEndId % CC_COEF_FILTER_NUM;
    pst->fDepthCoefBuffer_K[k] = fDepthK;
    pst->fDepthCoefBuffer_B[k] = fDepthB;
    pst->fAmpCoefBuffer_K[k] = fAmpK;
    pst->fAmpCoefBuffer_B[k] = fAmpB;
}

// Averages the newest n sets, n being iCoefBufferCnt capped at the ring size, walking back from
// the end index and wrapping negative slots; with n 0 or less the outputs keep their values, and
// null outputs are skipped.
void CC_GetFilterCoefs(const CC_GLBVAR *pst, float *pfDepthK, float *pfDepthB, float *pfAmpK, float *pfAmpB,
                       int iFilterFrmNum)
{
    (void)iFilterFrmNum;
    const int n = std::min(pst->iCoefBufferCnt, CC_COEF_FILTER_NUM);
    if (n <= 0) return;
    float s[4] = {0, 0, 0, 0};
    for (int j = 0; j < n; ++j) {
        int k = (pst->iCoefBufferEndId - j) % CC_COEF_FILTER_NUM;
        if (k < 0) k += CC_COEF_FILTER_NUM;
        s[0] += pst->fDepthCoefBuffer_K[k];
        s[1] += pst->fDepthCoefBuffer_B[k];
        s[2] += pst->fAmpCoefBuffer_K[k];
        s[3] += pst->fAmpCoefBuffer_B[k];
    }
    const float fn = static_cast<float>(n);
    if (pfDepthK != nullptr) *pfDepthK = s[0] / fn;
    if (pfDepthB != nullptr) *pfDepthB = s[1] / fn;
    if (pfAmpK != nullptr) *pfAmpK = s[2] / fn;
    if (pfAmpB != nullptr) *pfAmpB = s[3] / fn;
}

// Derives the depth and amplitude coefficients, runs the per-pixel step, optionally applies the
// 3x3 mean and the late masks, and stores the coefficients used in the history ring.
void CC_CalcConfidence(CC_INPARAS *pstIn, CC_OUTPARAS *pstOut)
{
    if (pstIn == nullptr || pstOut == nullptr || pstIn->pThisGlbBuffer == nullptr || pstIn->pusDepth == nullptr ||
        pstIn->pucFlag == nullptr || pstOut->pucConfidence == nullptr) {
        return;
    }
    const int W = pstIn->iWidth;
    const int H = pstIn->iHeight;
    if (W < 1 || H < 1) return;
    const int L = W * H;
    auto *pstBuf = static_cast<CC_GLB_BUFFERS *>(pstIn->pThisGlbBuffer);
    CC_GLBVAR *pstVar = pstBuf->pstGlbVars;
    if (pstVar == nullptr) return;
    const bool bTime = pstIn->bEnableCalcCostTime == 1;
    auto t0 = Clock::now();

    // 1-2. Depth coefficient line.
    CC_PIXELPARAS p{};
    // Abnormal pixels lose 1 bit when outliers were repaired and 3 bits otherwise.
    p.iDecreaseLevelDepthAbnormal = pstIn->ucHasRepairOutliers == 1 ? 1 : 3;
    float fDepthK = 0.0f;
    float fDepthB = 1.2f;
    // Without de-aliasing the depth line is flat at 1.2; with it, slope and offset come from
    // IP_SolveLinearEquation_32F on a point pair chosen by whether one modulation frequency is
    // used.
    if (pstIn->ucHasDeAliasing != 0) {
        const bool bOne = pstIn->ucModFreqsNum == 1;
        NAMESPACE_COMMON::IP_SolveLinearEquation_32F(&fDepthK, &fDepthB, bOne ? 24000.0f : 52428.0f, 1.0f,
                                                     bOne ? 30000.0f : 65535.0f, 0.7f);
    }
    // 3. Amplitude statistics.
    float fAmpK = 0.0f;
    float fAmpB = 0.0f;
    const bool bTable = pstBuf->piAmpCoefLUT != nullptr;
    if (pstIn->pusAmp != nullptr) {
        float fAmpMean = 0.0f;
        uint16_t usAmpMax = 0;
        CC_AmpStats(pstIn->pusAmp, L, &fAmpMean, &usAmpMax);
        if (bTable) {
            // Table path: the gain grows with the mean up to 200 and with the maximum up to 200,
            // e.g. mean 100 and maximum 300 give 60 + 80 = 140; it becomes the spread input of
            // CC_BuildAmpCoefLUT.
            fAmpK = (fAmpMean > 200.0f ? 120.00001f : 0.6f * fAmpMean) +
                    0.4f * static_cast<float>(std::min<uint16_t>(usAmpMax, 200));
        } else {
            // Linear path: the two bounds blend mean and maximum, clamped to 20..60 and 80..150,
            // e.g. mean 50 and maximum 100 give 55 and 90.
            const float fMin = std::min(std::max(0.9f * fAmpMean + 0.1f * usAmpMax, 20.0f), 60.0f);
            const float fMax = std::min(std::max(0.2f * fAmpMean + 0.8f * usAmpMax, 80.0f), 150.0f);
            NAMESPACE_COMMON::IP_SolveLinearEquation_32F(&fAmpK, &fAmpB, fMin, 0.6f, fMax, 1.0f);
        }
    }
    // 4. History means.
    if (pstVar->iCoefBufferCnt > 0) CC_GetFilterCoefs(pstVar, &fDepthK, &fDepthB, &fAmpK, &fAmpB, 0);
    // 5-6. Coefficients of the per-pixel step and the amplitude table.
    p.fDepthK = fDepthK;
    p.fDepthB = fDepthB;
    p.bHasAmp = pstIn->pusAmp != nullptr ? 1 : 0;
    // Amplitude coefficients in 12-bit fixed point for the per-pixel step.
    p.iAmpK = static_cast<int>(fAmpK * 4096.0f);
    p.iAmpB = static_cast<int>(fAmpB * 4096.0f);
    // The table is rebuilt every frame from the current gain; without amplitude or table buffer
    // piAmpLUT stays null and the per-pixel step takes its other path.
    if (bTable && p.bHasAmp == 1) {
        CC_BuildAmpCoefLUT(pstBuf->piAmpCoefLUT, fAmpK);
        p.piAmpLUT = pstBuf->piAmpCoefLUT;
    }
    if (bTime) {
        pstOut->fCostTimeMS_CalcParas = MsSince(t0);
        t0 = Clock::now();
    }
    // 7, 8, 10, 11 in one pass when no spatial filter sits between them.
    const bool bSpatial = pstVar->bEnableConfiFilter_Spatial == 1;
    // With the spatial filter on, repair and fly mask are deferred so the 3x3 mean sees unmasked
    // values; they are applied after it below.
    p.bRepairLow = (!bSpatial && pstVar->bEnableRepairLowConfidence == 1) ? 1 : 0;
    p.ucThRepairLow = pstVar->ucThRepairLowConfidence;
    p.bZeroMaskFly = bSpatial ? 0 : 1;
    CC_ConfidenceFast(&p, pstIn->pusDepth, pstIn->pusAmp, pstIn->pucFlag, pstOut->pucConfidence, W, H);
    if (bTime) {
        pstOut->fCostTimeMS_CalcConfid = MsSince(t0);
        t0 = Clock::now();
    }
    uint8_t *c = pstOut->pucConfidence;
    if (bSpatial) {
        // 9. 3 x 3 mean of the confidence over every value.
        const RECT16S rs{0, 0, static_cast<int16_t>(W - 1), static_cast<int16_t>(H - 1)};
        NAMESPACE_COMMON::IF_ImageMeanFilter8UC_Selected(c, W, H, rs, 3, 3, -1, 256, 0);
        pstOut->bEnableCostTime_ConfidSF = 1;
        if (bTime) pstOut->fCostTimeMS_ConfidSF = MsSince(t0);
        t0 = Clock::now();
        // 10, 11.
        for (int i = 0; i < L; ++i) {
            if (pstVar->bEnableRepairLowConfidence == 1 && c[i] < pstVar->ucThRepairLowConfidence) c[i] = 0;
            // Same 0x44 flag mask as the fused path, now applied after filtering.
            if ((pstIn->pucFlag[i].ucFlagValue & 0x44) != 0) c[i] = 0;
        }
    }
    // The repair cost time is the span since the last checkpoint and is written only when repair
    // is on.
    if (pstVar->bEnableRepairLowConfidence == 1) {
        pstOut->bEnableCostTime_RepairLowConfidDepth = 1;
        if (bTime) pstOut->fCostTimeMS_RepairLowConfidDepth = MsSince(t0);
    }
    // 12.
    CC_UpdateCoefBuffers(pstVar, fDepthK, fDepthB, fAmpK, fAmpB);
}

// Clears the output record for a new frame while keeping its confidence pointer; a missing output
// sets a failure bit and writes a log line.
void CC_InitEachFrame(CC_INPARAS *pstIn, CC_OUTPARAS *pstOut, unsigned int *puiSuccFlag, FILE *fpLog)
{
    (void)pstIn;
    if (pstOut == nullptr || pstOut->pucConfidence == nullptr) {
        *puiSuccFlag |= CC_FAIL_INVALID_OUTCONFIDENCE_POINTER;
        if (fpLog != nullptr) {
            std::fprintf(fpLog,
                         "\n------ CC_FAIL_INVALID_OUTCONFIDENCE_POINTER: "
                         "\xe6\x97\xa0\xe6\x95\x88\xe7\x9a\x84\xe8\xbe\x93\xe5\x87\xba\xe7\xbd\xae\xe4\xbf"
                         "\xa1\xe5\xba\xa6\xe5\x9b\xbe\xe6\x8c\x87\xe9\x92\x88\n");
        }
        return;
    }
    uint8_t *p = pstOut->pucConfidence;
    *pstOut = CC_OUTPARAS{};
    pstOut->pucConfidence = p;
}

// Clears the coefficient history on the first call after CC_InitGlbVars, then lowers the flag so
// later frames keep their history.
void CC_InitOnce(CC_INPARAS *pstIn, unsigned int *puiSuccFlag, FILE *fpLog)
{
    auto *pstBuf = pstIn != nullptr ? static_cast<CC_GLB_BUFFERS *>(pstIn->pThisGlbBuffer) : nullptr;
    CC_GLBVAR *pstVar = pstBuf != nullptr ? pstBuf->pstGlbVars : nullptr;
    if (pstVar == nullptr) {
        *puiSuccFlag |= CC_FAIL_INVALID_GLB_VARS_POINTER;
        if (fpLog != nullptr) {
            std::fprintf(fpLog,
                         "\n------ CC_FAIL_INVALID_GLB_VARS_POINTER: "
                         "\xe6\x97\xa0\xe6\x95\x88\xe7\x9a\x84\xe5\x85\xa8\xe5\xb1\x80\xe5\x8f\x98\xe9\x87"
                         "\x8f\xe7\xbb\x93\xe6\x9e\x84\xe4\xbd\x93\xe6\x8c\x87\xe9\x92\x88\n");
            std::fprintf(fpLog, "       Error: 'CC_GLBVAR* pstGlbVars' = NULL\n");
        }
        return;
    }
    if (pstVar->bEnableInitOnce == 1) {
        CC_InitCoefBuffers(pstVar);
        pstVar->bEnableInitOnce = 0;
    }
}

// Per-frame entry: resets the output, runs the one-time setup, then computes; returns 0 or the
// failure bits of the step that stopped it.
unsigned int CC_CalculateConfidence(CC_INPARAS *pstIn, CC_OUTPARAS *pstOut, FILE *fpLog)
{
    unsigned int uiSucc = 0;
    CC_InitEachFrame(pstIn, pstOut, &uiSucc, fpLog);
    if (uiSucc != 0) return uiSucc;
    CC_InitOnce(pstIn, &uiSucc, fpLog);
    if (uiSucc != 0) return uiSucc;
    CC_CalcConfidence(pstIn, pstOut);
    return uiSucc;
}

// Zeroes all variables and sets the defaults; the end index -1 makes the first stored set land in
// slot 0.
void CC_InitGlbVars(void *pThisGlbBuffer)
{
    auto *pstBuf = static_cast<CC_GLB_BUFFERS *>(pThisGlbBuffer);
    if (pstBuf == nullptr || pstBuf->pstGlbVars == nullptr) return;
    CC_GLBVAR *p = pstBuf->pstGlbVars;
    std::memset(p, 0, sizeof(*p));
    p->bEnableInitOnce = 1;
    p->ucThRepairLowConfidence = 51;
    p->iCoefFilterNum = CC_COEF_FILTER_NUM;
    p->iCoefBufferEndId = -1;
}

CC_GLB_BUFFERS *CC_AllocateFixGlbBuffers()
{
    uint32_t uiBytes = 0;
    CC_GLB_BUFFERS *pst = GLB_CallocArray<CC_GLB_BUFFERS>(1, &uiBytes);
    if (pst == nullptr) return nullptr;
    pst->pstGlbVars = GLB_CallocArray<CC_GLBVAR>(1, &uiBytes);
    pst->uiFixBufferBytes = uiBytes;
    if (pst->pstGlbVars == nullptr) {
        GLB_FreeArray(&pst, 1, nullptr);
        return nullptr;
    }
    return pst;
}

// Allocates the amplitude table once; without it CC_CalcConfidence falls back to the linear
// amplitude coefficients.
BBOOL CC_AllocateDynGlbBuffers(void *pThisGlbBuffer)
{
    auto *pst = static_cast<CC_GLB_BUFFERS *>(pThisGlbBuffer);
    if (pst == nullptr) return 0;
    if (pst->piAmpCoefLUT == nullptr)
        pst->piAmpCoefLUT = GLB_CallocArray<int32_t>(CC_AMP_LUT_LEN, &pst->uiDynBufferBytes);
    return pst->piAmpCoefLUT != nullptr ? 1 : 0;
}

// Frees the variables, the table and the block, then clears the caller's pointer.
void CC_ReleaseGlbBuffers(void **ppThisGlbBuffer)
{
    if (ppThisGlbBuffer == nullptr || *ppThisGlbBuffer == nullptr) return;
    auto *pst = static_cast<CC_GLB_BUFFERS *>(*ppThisGlbBuffer);
    GLB_FreeArray(&pst->pstGlbVars, 1, nullptr);
    GLB_FreeArray(&pst->piAmpCoefLUT, CC_AMP_LUT_LEN, nullptr);
    GLB_FreeArray(&pst, 1, nullptr);
    *ppThisGlbBuffer = nullptr;
}

}  // namespace NAMESPACE_CORR
