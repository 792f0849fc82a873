// Phase-difference smoothing: a 3 x 3 mean of both difference images that
// does not mix columns across the borders of the sensor's column groups.
#include <algorithm>
#include <cstring>
#include <vector>

#include "Calculate/pdp_phasediff.h"
#include "kernel/dispatch.h"
#include "kernel/parallel.h"
#include "kernel/simd.h"

namespace NAMESPACE_CORR {

namespace {
constexpr float kNinth = 0.11111111f;

inline int16_t Mean(int32_t s) { return static_cast<int16_t>(static_cast<int>(static_cast<float>(s) * kNinth)); }
inline uint16_t LoadU16(const uint16_t *p, long i)
{
    uint16_t v;
    std::memcpy(&v, reinterpret_cast<const uint8_t *>(p) + 2 * i, sizeof(v));  // sub-frames may be unaligned
    return v;
}
inline int16_t Sat16(int v) { return static_cast<int16_t>(std::clamp(v, -32768, 32767)); }
// Three neighbours weighted by a group-border flag, branch-free: bit 0
// drops the right neighbour, bit 1 the left one, the centre takes their
// place.
inline int32_t EdgeSum3(int16_t sFlag, int32_t l, int32_t m, int32_t r)
{
    const int f = sFlag & 3;
    const int32_t wl = 1 - (f >> 1);
    const int32_t wr = 1 - (f & 1);
    return wl * l + (3 - wl - wr) * m + wr * r;
}
}  // namespace

BBOOL PDP_AllocateDynGlbBuffers(PDP_GLB_BUFFERS *pst, int W, int H, int F)
{
    if (pst == nullptr || W < 1 || H < 1 || F < 1 || F > 4) return 0;
    if (pst->psExpandImg != nullptr && pst->iBufWidth == W && pst->iBufHeight == H && pst->iBufParts == 2 * F) return 1;
    PDP_ReleaseDynBuffers(pst);
    const size_t szExp = static_cast<size_t>(W + 2) * 2 * static_cast<size_t>(2 * F);
    const size_t szCol = static_cast<size_t>(W + 2) * static_cast<size_t>(2 * F);
    uint32_t uiBytes = 0;
    pst->psExpandImg = GLB_CallocArray<int16_t>(szExp, &uiBytes);
    pst->uiExpandImgBufferBytes = uiBytes;
    pst->piEachColSum = GLB_CallocArray<int32_t>(szCol, &uiBytes);
    pst->uiEachColSumBufferBytes = uiBytes - pst->uiExpandImgBufferBytes;
    pst->psBandRows =
        GLB_CallocArray<int16_t>(static_cast<size_t>(PDP_MAX_BANDS) * 2 * static_cast<size_t>(W + 2), &uiBytes);
    pst->piBandRings =
        GLB_CallocArray<int32_t>(static_cast<size_t>(PDP_MAX_BANDS) * 6 * static_cast<size_t>(W), &uiBytes);
    if (pst->psExpandImg == nullptr || pst->piEachColSum == nullptr || pst->psBandRows == nullptr ||
        pst->piBandRings == nullptr) {
        PDP_ReleaseDynBuffers(pst);
        return 0;
    }
    pst->uiDynBufferBytes += uiBytes;
    pst->iBufWidth = W;
    pst->iBufHeight = H;
    pst->iBufParts = 2 * F;
    return 1;
}

void PDP_ReleaseDynBuffers(PDP_GLB_BUFFERS *pst)
{
    if (pst == nullptr) return;
    GLB_FreeArray(&pst->psExpandImg, 0, nullptr);
    GLB_FreeArray(&pst->piEachColSum, 0, nullptr);
    GLB_FreeArray(&pst->psBandRows, 0, nullptr);
    GLB_FreeArray(&pst->piBandRings, 0, nullptr);
    pst->uiDynBufferBytes = 0;
    pst->uiExpandImgBufferBytes = 0;
    pst->uiEachColSumBufferBytes = 0;
    pst->iBufWidth = pst->iBufHeight = pst->iBufParts = 0;
}

void PDP_ImgMeanFilter_Ref(int16_t *psImg, const int16_t *psEdge, int W, int H)
{
    if (psImg == nullptr || W < 1 || H < 1) return;
    const std::vector<int16_t> src(psImg, psImg + static_cast<long>(W) * H);
    auto at = [&](int x, int y) {
        x = std::clamp(x, 0, W - 1);
        y = std::clamp(y, 0, H - 1);
        return static_cast<int32_t>(src[static_cast<size_t>(y) * static_cast<size_t>(W) + static_cast<size_t>(x)]);
    };
    for (int y = 0; y < H; ++y) {
        for (int x = 0; x < W; ++x) {
            const int16_t f = psEdge != nullptr ? psEdge[x] : 0;
            int32_t S = 0;
            for (int dy = -1; dy <= 1; ++dy) {
                // A neighbour across a group border counts as the centre column.
                const int xl = (f == 2 || f == 3) ? x : x - 1;
                const int xr = (f == 1 || f == 3) ? x : x + 1;
                S += at(xl, y + dy) + at(x, y + dy) + at(xr, y + dy);
            }
            psImg[static_cast<long>(y) * W + x] = Mean(S);
        }
    }
}

namespace {
// The running-sum pass; compiled once per instruction set so the row loops
// vectorise at its width.
__attribute__((always_inline)) inline void MeanBody(int16_t *psImg, int16_t *psExpand, int32_t *piColSum,
                                                    const int16_t *psEdge, int W, int H)
{
    const int EW = W + 2;
    // Column sums over rows y - 1 ... y + 1 (rows and columns outside repeat
    // the nearest edge ones). Rows still to be written are read from the
    // image; each row is saved (expanded) in a ring of two before it is
    // overwritten, for the step that drops it.
    auto addRow = [&](const int16_t *pr) {
        piColSum[0] += pr[0];
        for (int x = 0; x < W; ++x) piColSum[x + 1] += pr[x];
        piColSum[W + 1] += pr[W - 1];
    };
    auto imgRow = [&](int r) { return psImg + static_cast<long>(std::clamp(r, 0, H - 1)) * W; };
    for (int x = 0; x < EW; ++x) piColSum[x] = 0;
    addRow(imgRow(-1));
    addRow(imgRow(0));
    addRow(imgRow(1));
    for (int y = 0; y < H; ++y) {
        if (y > 0) {
            // Drop row y - 2 (row 0 above the image), take row y + 1.
            const int16_t *pout = psExpand + static_cast<long>(std::max(y - 2, 0) & 1) * EW;
            for (int x = 0; x < EW; ++x) piColSum[x] -= pout[x];
            addRow(imgRow(y + 1));
        }
        {
            const int16_t *pr = psImg + static_cast<long>(y) * W;
            int16_t *pe = psExpand + static_cast<long>(y & 1) * EW;
            pe[0] = pr[0];
            std::memcpy(pe + 1, pr, sizeof(int16_t) * static_cast<size_t>(W));
            pe[W + 1] = pr[W - 1];
        }
        int16_t *pr = psImg + static_cast<long>(y) * W;
        if (psEdge == nullptr) {
            for (int x = 0; x < W; ++x) pr[x] = Mean(piColSum[x] + piColSum[x + 1] + piColSum[x + 2]);
        } else {
            for (int x = 0; x < W; ++x)
                pr[x] = Mean(EdgeSum3(psEdge[x], piColSum[x], piColSum[x + 1], piColSum[x + 2]));
        }
    }
}

using MeanFn = void (*)(int16_t *, int16_t *, int32_t *, const int16_t *, int, int);
void MeanBaseline(int16_t *a, int16_t *b, int32_t *c, const int16_t *e, int W, int H) { MeanBody(a, b, c, e, W, H); }
#if ORYN_KERNEL_X86
ORYN_TARGET_AVX2 void MeanAvx2(int16_t *a, int16_t *b, int32_t *c, const int16_t *e, int W, int H)
{
    MeanBody(a, b, c, e, W, H);
}
ORYN_TARGET_AVX512 void MeanAvx512(int16_t *a, int16_t *b, int32_t *c, const int16_t *e, int W, int H)
{
    MeanBody(a, b, c, e, W, H);
}
#endif
OrynKernel::IsaTable<MeanFn> MeanTable()
{
    return OrynKernel::makeIsaTable<MeanFn>(MeanBaseline, ORYN_X86_ONLY(MeanAvx2), ORYN_X86_ONLY(MeanAvx512));
}
}  // namespace

namespace {
// One row band [y0, y1) of the one-pass differences with smoothing. Each
// input row r (the band's rows and one on either side, edges repeated) is
// differenced into a row expanded by one column on either side and summed
// across its three columns with the group-border weights into ring slot
// r % 3; an output row is the sum of the three slots of rows y - 1 ... y + 1.
// The sums are the reference's nine terms regrouped (exact integers).
// Compiled once per instruction set so the row loops vectorise at its width.
__attribute__((always_inline)) inline void DiffSmoothBand(const uint16_t *p0, const uint16_t *p1, const uint16_t *p2,
                                                          const uint16_t *p3, int16_t *d31, int16_t *d42,
                                                          int16_t *psRows, int32_t *piRing, const int16_t *psEdge,
                                                          int W, int H, int y0, int y1, const PDP_PIXEL_HOOK *pstHook)
{
    int16_t *t31 = psRows;
    int16_t *t42 = psRows + W + 2;
    auto across = [&](const int16_t *t, int32_t *o) {
        if (psEdge == nullptr) {
            for (int x = 0; x < W; ++x) o[x] = static_cast<int32_t>(t[x]) + t[x + 1] + t[x + 2];
        } else {
            for (int x = 0; x < W; ++x) o[x] = EdgeSum3(psEdge[x], t[x], t[x + 1], t[x + 2]);
        }
    };
    auto rowIn = [&](int r) {
        const long o = static_cast<long>(r) * W;
        if (pstHook != nullptr) pstHook->pfRun(pstHook->pCtx, o, o + W);
        for (int x = 0; x < W; ++x) {
            t31[x + 1] = Sat16(static_cast<int>(LoadU16(p0, o + x)) - static_cast<int>(LoadU16(p2, o + x)));
            t42[x + 1] = Sat16(static_cast<int>(LoadU16(p3, o + x)) - static_cast<int>(LoadU16(p1, o + x)));
        }
        t31[0] = t31[1];
        t31[W + 1] = t31[W];
        t42[0] = t42[1];
        t42[W + 1] = t42[W];
        across(t31, piRing + static_cast<long>(r % 3) * W);
        across(t42, piRing + static_cast<long>(3 + r % 3) * W);
    };
    int iNext = std::max(y0 - 1, 0);
    for (int y = y0; y < y1; ++y) {
        const int ra = std::max(y - 1, 0);
        const int rc = std::min(y + 1, H - 1);
        while (iNext <= rc) rowIn(iNext++);
        for (int k = 0; k < 2; ++k) {
            const int32_t *a = piRing + static_cast<long>(3 * k + ra % 3) * W;
            const int32_t *b = piRing + static_cast<long>(3 * k + y % 3) * W;
            const int32_t *c = piRing + static_cast<long>(3 * k + rc % 3) * W;
            int16_t *out = (k == 0 ? d31 : d42) + static_cast<long>(y) * W;
            for (int x = 0; x < W; ++x) out[x] = Mean(a[x] + b[x] + c[x]);
        }
    }
}

using DiffSmoothFn = void (*)(const uint16_t *, const uint16_t *, const uint16_t *, const uint16_t *, int16_t *,
                              int16_t *, int16_t *, int32_t *, const int16_t *, int, int, int, int,
                              const PDP_PIXEL_HOOK *);
void DiffSmoothBaseline(const uint16_t *p0, const uint16_t *p1, const uint16_t *p2, const uint16_t *p3, int16_t *d31,
                        int16_t *d42, int16_t *r, int32_t *g, const int16_t *e, int W, int H, int y0, int y1,
                        const PDP_PIXEL_HOOK *h)
{
    DiffSmoothBand(p0, p1, p2, p3, d31, d42, r, g, e, W, H, y0, y1, h);
}
#if ORYN_KERNEL_X86
ORYN_TARGET_AVX2 void DiffSmoothAvx2(const uint16_t *p0, const uint16_t *p1, const uint16_t *p2, const uint16_t *p3,
                                     int16_t *d31, int16_t *d42, int16_t *r, int32_t *g, const int16_t *e, int W, int H,
                                     int y0, int y1, const PDP_PIXEL_HOOK *h)
{
    DiffSmoothBand(p0, p1, p2, p3, d31, d42, r, g, e, W, H, y0, y1, h);
}
// The band summed the other way round, with mask registers: each input
// row's saturated differences go whole (32-bit) into ring slot r % 3; an
// output row adds its three slots column by column and then each sum to
// its neighbours, taken from the vectors on either side by lane rotations
// (the edge columns repeated into the missing lanes), a group border
// putting the centre column in the neighbour's place. Again the
// reference's nine terms regrouped. Output row r is fetched while input row
// r is differenced, a row before it is written: in the frame the difference
// images are cold, and stores to lines not yet fetched stalled the output
// loop. Conversions in their masked forms: the plain ones start from an
// undefined register, which GCC 12 reports as maybe uninitialised.
ORYN_TARGET_AVX512 inline __mmask16 Lanes16(int iLeft)
{
    return iLeft >= 16 ? static_cast<__mmask16>(0xFFFF) : static_cast<__mmask16>((1u << iLeft) - 1u);
}
// Column sums of three rows at x; the row's last vector (lanes k) has its
// missing lanes filled with its last column.
ORYN_TARGET_AVX512 inline __m512i ColSums(const int32_t *a, const int32_t *b, const int32_t *c, int x)
{
    return _mm512_add_epi32(_mm512_loadu_si512(a + x),
                            _mm512_add_epi32(_mm512_loadu_si512(b + x), _mm512_loadu_si512(c + x)));
}
ORYN_TARGET_AVX512 inline __m512i ColSumsLast(const int32_t *a, const int32_t *b, const int32_t *c, int x, __mmask16 k,
                                              const __m512i &vFill)
{
    const __m512i v =
        _mm512_add_epi32(_mm512_maskz_loadu_epi32(k, a + x),
                         _mm512_add_epi32(_mm512_maskz_loadu_epi32(k, b + x), _mm512_maskz_loadu_epi32(k, c + x)));
    return _mm512_maskz_permutexvar_epi32(0xFFFF, vFill, v);
}
ORYN_TARGET_AVX512 void DiffSmoothAvx512(const uint16_t *p0, const uint16_t *p1, const uint16_t *p2, const uint16_t *p3,
                                         int16_t *d31, int16_t *d42, int16_t *psRows, int32_t *piRing,
                                         const int16_t *psEdge, int W, int H, int y0, int y1,
                                         const PDP_PIXEL_HOOK *pstHook)
{
    (void)psRows;  // the differences are kept whole in the ring
    const __mmask16 kAll = 0xFFFF;
    const __m512i vLo = _mm512_set1_epi32(-32768);
    const __m512i vHi = _mm512_set1_epi32(32767);
    const __m512 vNinth = _mm512_set1_ps(kNinth);
    const __m512i vIota = _mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    const int iLast = (W - 1) / 16;  // the last vector of a row
    const __mmask16 kLast = Lanes16(W - 16 * iLast);
    // Lanes past the row's end take its last column.
    const __m512i vFill = _mm512_maskz_min_epi32(kAll, vIota, _mm512_set1_epi32(W - 1 - 16 * iLast));
    const __m512i vLastLane = _mm512_set1_epi32(W - 1 - 16 * iLast);
    // Word k of two vectors of dwords: the low word of dword k.
    const __mmask32 kAll32 = ~__mmask32(0);
    const __m512i vLowWords =
        _mm512_add_epi32(_mm512_mullo_epi32(vIota, _mm512_set1_epi32(4 * 65537)), _mm512_set1_epi32(2 << 16));
    int iNext = std::max(y0 - 1, 0);
    for (int y = y0; y < y1; ++y) {
        const int ra = std::max(y - 1, 0);
        const int rc = std::min(y + 1, H - 1);
        for (; iNext <= rc; ++iNext) {
            const long o = static_cast<long>(iNext) * W;
            if (pstHook != nullptr) pstHook->pfRun(pstHook->pCtx, o, o + W);
            int32_t *t31 = piRing + static_cast<long>(iNext % 3) * W;
            int32_t *t42 = piRing + static_cast<long>(3 + iNext % 3) * W;
            for (int x = 0; x < W; x += 16) {
                const __mmask16 k = Lanes16(W - x);
                const __m512i a0 = _mm512_maskz_cvtepu16_epi32(k, _mm256_maskz_loadu_epi16(k, p0 + o + x));
                const __m512i a1 = _mm512_maskz_cvtepu16_epi32(k, _mm256_maskz_loadu_epi16(k, p1 + o + x));
                const __m512i a2 = _mm512_maskz_cvtepu16_epi32(k, _mm256_maskz_loadu_epi16(k, p2 + o + x));
                const __m512i a3 = _mm512_maskz_cvtepu16_epi32(k, _mm256_maskz_loadu_epi16(k, p3 + o + x));
                const __m512i x31 =
                    _mm512_maskz_min_epi32(kAll, _mm512_maskz_max_epi32(kAll, _mm512_sub_epi32(a0, a2), vLo), vHi);
                const __m512i x42 =
                    _mm512_maskz_min_epi32(kAll, _mm512_maskz_max_epi32(kAll, _mm512_sub_epi32(a3, a1), vLo), vHi);
                _mm512_mask_storeu_epi32(t31 + x, k, x31);
                _mm512_mask_storeu_epi32(t42 + x, k, x42);
                _mm_prefetch(reinterpret_cast<const char *>(d31 + o + x), _MM_HINT_T0);
                _mm_prefetch(reinterpret_cast<const char *>(d42 + o + x), _MM_HINT_T0);
            }
        }
        for (int j = 0; j < 2; ++j) {
            const int32_t *a = piRing + static_cast<long>(3 * j + ra % 3) * W;
            const int32_t *b = piRing + static_cast<long>(3 * j + y % 3) * W;
            const int32_t *c = piRing + static_cast<long>(3 * j + rc % 3) * W;
            int16_t *out = (j == 0 ? d31 : d42) + static_cast<long>(y) * W;
            __m512i vCur = iLast == 0 ? ColSumsLast(a, b, c, 0, kLast, vFill) : ColSums(a, b, c, 0);
            __m512i vPrev = _mm512_maskz_permutexvar_epi32(kAll, _mm512_setzero_si512(), vCur);
            __m512i vHeld = _mm512_setzero_si512();
            for (int iVec = 0; iVec <= iLast; ++iVec) {
                const int x = 16 * iVec;
                const __m512i vNext = iVec + 1 < iLast    ? ColSums(a, b, c, x + 16)
                                      : iVec + 1 == iLast ? ColSumsLast(a, b, c, x + 16, kLast, vFill)
                                                          : _mm512_maskz_permutexvar_epi32(kAll, vLastLane, vCur);
                __m512i vL = _mm512_maskz_alignr_epi32(kAll, vCur, vPrev, 15);
                __m512i vR = _mm512_maskz_alignr_epi32(kAll, vNext, vCur, 1);
                if (psEdge != nullptr) {
                    // Bit 1 of the flag drops the left neighbour, bit 0 the
                    // right one; the centre takes their place.
                    const __m256i f = _mm256_maskz_loadu_epi16(iVec == iLast ? kLast : kAll, psEdge + x);
                    vL = _mm512_mask_mov_epi32(vL, _mm256_test_epi16_mask(f, _mm256_set1_epi16(2)), vCur);
                    vR = _mm512_mask_mov_epi32(vR, _mm256_test_epi16_mask(f, _mm256_set1_epi16(1)), vCur);
                }
                const __m512i vSum = _mm512_add_epi32(_mm512_add_epi32(vL, vCur), vR);
                const __m512i q =
                    _mm512_maskz_cvttps_epi32(kAll, _mm512_mul_ps(_mm512_maskz_cvtepi32_ps(kAll, vSum), vNinth));
                // Means of two vectors go out as one of words (the low words
                // of their lanes: the means are within 16 bits).
                if ((iVec & 1) == 0) {
                    vHeld = q;
                    if (iVec == iLast) _mm512_mask_cvtepi32_storeu_epi16(out + x, kLast, q);
                } else {
                    const __m512i w = _mm512_maskz_permutex2var_epi16(kAll32, vHeld, vLowWords, q);
                    if (iVec == iLast) {
                        _mm512_mask_storeu_epi16(out + x - 16, 0xFFFFu | (static_cast<__mmask32>(kLast) << 16), w);
                    } else {
                        _mm512_storeu_si512(out + x - 16, w);
                    }
                }
                vPrev = vCur;
                vCur = vNext;
            }
        }
    }
}
#endif
OrynKernel::IsaTable<DiffSmoothFn> DiffSmoothTable()
{
    return OrynKernel::makeIsaTable<DiffSmoothFn>(DiffSmoothBaseline, ORYN_X86_ONLY(DiffSmoothAvx2),
                                                  ORYN_X86_ONLY(DiffSmoothAvx512));
}
}  // namespace

void PDP_CalcPhaseDiff4Smoothed(const uint16_t *pusP0, const uint16_t *pusP1, const uint16_t *pusP2,
                                const uint16_t *pusP3, int16_t *psDiff31, int16_t *psDiff42, int16_t *psBandRows,
                                int32_t *piBandRings, int iMaxBands, const int16_t *psEdge, int W, int H,
                                const PDP_PIXEL_HOOK *pstHook)
{
    if (W < 1 || H < 1) return;
    static const OrynKernel::IsaTable<DiffSmoothFn> tab = DiffSmoothTable();
    const DiffSmoothFn pf = tab.pick();
    const int iBands = std::min({OrynKernel::resolveThreadCount(0), std::max(iMaxBands, 1), H});
    if (iBands == 1) {
        // One band reads each input row once, right after the hook.
        pf(pusP0, pusP1, pusP2, pusP3, psDiff31, psDiff42, psBandRows, piBandRings, psEdge, W, H, 0, H, pstHook);
        return;
    }
    // Bands read the rows next to them: the hook goes over every row first.
    const long n = static_cast<long>(W) * H;
    if (pstHook != nullptr) {
        OrynKernel::forRowBands(static_cast<size_t>(H), [&](size_t y0, size_t y1) {
            pstHook->pfRun(pstHook->pCtx, static_cast<long>(y0) * W, std::min(static_cast<long>(y1) * W, n));
        });
    }
    OrynKernel::forRowBands(
        static_cast<size_t>(iBands),
        [&](size_t i0, size_t i1) {
            for (size_t i = i0; i < i1; ++i) {
                const int y0 = static_cast<int>(static_cast<long>(i) * H / iBands);
                const int y1 = static_cast<int>(static_cast<long>(i + 1) * H / iBands);
                pf(pusP0, pusP1, pusP2, pusP3, psDiff31, psDiff42, psBandRows + i * 2 * static_cast<size_t>(W + 2),
                   piBandRings + i * 6 * static_cast<size_t>(W), psEdge, W, H, y0, y1, nullptr);
            }
        },
        iBands);
}

void PDP_ImgMeanFilter(int16_t *psImg, int16_t *psExpand, int32_t *piColSum, const int16_t *psEdge, int W, int H)
{
    if (psImg == nullptr || psExpand == nullptr || piColSum == nullptr || W < 1 || H < 1) return;
    static const OrynKernel::IsaTable<MeanFn> tab = MeanTable();
    tab.pick()(psImg, psExpand, piColSum, psEdge, W, H);
}

namespace {
bool FilterBuffersOk(const PDP_INOUTPARAS *p, const PDP_GLB_BUFFERS *pst)
{
    return pst != nullptr && pst->psExpandImg != nullptr && pst->piEachColSum != nullptr &&
           pst->iBufWidth == p->usWidth && pst->iBufHeight == p->usHeight && 2 * p->ucFreqID + 1 < pst->iBufParts &&
           p->psPhaseDiff[0] != nullptr && p->psPhaseDiff[1] != nullptr;
}
}  // namespace

bool PDP_CanSmoothInRowPass(const PDP_INOUTPARAS *p)
{
    const auto *pst = static_cast<const PDP_GLB_BUFFERS *>(p->pThisGlbBuffer);
    for (const uint16_t *ps : p->pusPhases) {
        if (ps == nullptr) return false;
    }
    return p->usWidth > 0 && p->usHeight > 0 && FilterBuffersOk(p, pst) && pst->psBandRows != nullptr &&
           pst->piBandRings != nullptr;
}

void PDP_NoteFilteredMonitor(PDP_INOUTPARAS *p)
{
    if (p->bEnableMonitorPnt == 1 && p->iMonitorPnt >= 0 && p->iMonitorPnt < p->usWidth * p->usHeight) {
        p->sMonitor_PhaseDiff31_Filter = p->psPhaseDiff[0][p->iMonitorPnt];
        p->sMonitor_PhaseDiff42_Filter = p->psPhaseDiff[1][p->iMonitorPnt];
    }
}

void PDP_PhaseDiffImgMeanFilter(PDP_INOUTPARAS *p, int iHalfX, int iHalfY, unsigned int *puiSucc, unsigned char ucLog)
{
    (void)ucLog;
    (void)iHalfX;  // the window is 3 x 3
    (void)iHalfY;
    auto *pst = static_cast<PDP_GLB_BUFFERS *>(p->pThisGlbBuffer);
    const int W = p->usWidth;
    const int H = p->usHeight;
    const int f = p->ucFreqID;
    if (!FilterBuffersOk(p, pst)) {
        *puiSucc |= PDP_FAIL_INVALID_ALLOCAT_BUFFER;
        return;
    }
    const size_t szExp = static_cast<size_t>(W + 2) * 2;
    // Two threads, one difference image each, each in its own buffers;
    // never more threads than the library's team.
    const int iThreads = std::min(2, OrynKernel::resolveThreadCount(0));
    OrynKernel::forRowBands(
        2,
        [&](size_t i0, size_t i1) {
            for (size_t k = i0; k < i1; ++k) {
                const size_t part = 2 * static_cast<size_t>(f) + k;
                PDP_ImgMeanFilter(p->psPhaseDiff[k], pst->psExpandImg + part * szExp,
                                  pst->piEachColSum + part * static_cast<size_t>(W + 2), pst->piPhaseEdgeFlag, W, H);
            }
        },
        iThreads);
    PDP_NoteFilteredMonitor(p);
}

}  // namespace NAMESPACE_CORR
