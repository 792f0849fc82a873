// Single-frequency de-aliasing.
#include "DeepFusion/sda_dealias.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "Common/image_filter.h"
#include "Common/image_process.h"
#include "kernel/dispatch.h"
#include "kernel/simd.h"

namespace NAMESPACE_CORR {

namespace {
// Calls GLB_FreeArray only for a pointer that is not null, passing the element count and byte
// counter through unchanged.
template <typename T>
void FreeDyn(T **pp, size_t n, uint32_t *puiBytes)
{
    if (*pp != nullptr) GLB_FreeArray(pp, n, puiBytes);
}
}  // namespace

// Allocates the fixed part, meaning the buffer struct plus its global-variable block. If the
// second allocation fails, the struct is freed and null is returned, so a caller never gets a
// struct without pstGlbVars.
SDA_GLB_BUFFERS *SDA_AllocateFixGlbBuffers()
{
    uint32_t uiBytes = 0;
    // The same uiBytes counter is passed to both allocations, and only then stored in
    // uiFixBufferBytes.
    SDA_GLB_BUFFERS *pst = GLB_CallocArray<SDA_GLB_BUFFERS>(1, &uiBytes);
    if (pst == nullptr) return nullptr;
    pst->pstGlbVars = GLB_CallocArray<SDA_GLBVAR>(1, &uiBytes);
    pst->uiFixBufferBytes = uiBytes;
    if (pst->pstGlbVars == nullptr) {
        GLB_FreeArray(&pst, 1, nullptr);
        return nullptr;
    }
    return pst;
}

// Each of the six dynamic buffers is allocated only while its pointer is null, so a repeated call
// just retries the ones still missing. An existing column-order buffer keeps its recorded length
// even when a larger iWidth is passed. The correction passes then return early whenever W exceeds
// iSecCorretXSortLen.
BBOOL SDA_AllocateDynGlbBuffers(SDA_GLB_BUFFERS *pst, int iWidth)
{
    if (pst == nullptr || iWidth < 1) return 0;
    uint32_t *pu = &pst->uiDynBufferBytes;
    if (pst->pusDepthAmpCurve == nullptr) pst->pusDepthAmpCurve = GLB_CallocArray<uint16_t>(SDA_CURVE_LEN, pu);
    if (pst->piDepthAmpCurveFilterSum == nullptr) {
        pst->piDepthAmpCurveFilterSum = GLB_CallocArray<int32_t>(SDA_CURVE_LEN, pu);
    }
    if (pst->pusDepthAmpCurveFilter == nullptr) {
        pst->pusDepthAmpCurveFilter = GLB_CallocArray<uint16_t>(SDA_CURVE_LEN, pu);
    }
    if (pst->piDepthHist == nullptr) pst->piDepthHist = GLB_CallocArray<int32_t>(SDA_CURVE_LEN, pu);
    if (pst->piDepthHistFilterSum == nullptr) pst->piDepthHistFilterSum = GLB_CallocArray<int32_t>(SDA_CURVE_LEN, pu);
    if (pst->pusSecCorretXSort == nullptr) {
        pst->pusSecCorretXSort = GLB_CallocArray<uint16_t>(static_cast<size_t>(iWidth), pu);
        // The length is recorded only when the allocation succeeded, so iSecCorretXSortLen never
        // claims room that is not there.
        if (pst->pusSecCorretXSort != nullptr) pst->iSecCorretXSortLen = iWidth;
    }
    // Returns 1 only when all six buffers are present, including any that were allocated by
    // earlier calls.
    return (pst->pusDepthAmpCurve && pst->piDepthAmpCurveFilterSum && pst->pusDepthAmpCurveFilter && pst->piDepthHist &&
            pst->piDepthHistFilterSum && pst->pusSecCorretXSort)
               ? 1
               : 0;
}

// Frees the per-image buffers but keeps the struct and its globals. No byte counter is handed to
// the frees, so the dynamic byte total and the recorded length are cleared here explicitly.
void SDA_ReleaseDynBuffers(SDA_GLB_BUFFERS *pst)
{
    if (pst == nullptr) return;
    FreeDyn(&pst->pusDepthAmpCurve, SDA_CURVE_LEN, nullptr);
    FreeDyn(&pst->piDepthAmpCurveFilterSum, SDA_CURVE_LEN, nullptr);
    FreeDyn(&pst->pusDepthAmpCurveFilter, SDA_CURVE_LEN, nullptr);
    FreeDyn(&pst->piDepthHist, SDA_CURVE_LEN, nullptr);
    FreeDyn(&pst->piDepthHistFilterSum, SDA_CURVE_LEN, nullptr);
    FreeDyn(&pst->pusSecCorretXSort, 0, nullptr);
    pst->iSecCorretXSortLen = 0;
    pst->uiDynBufferBytes = 0;
}

// Takes the opaque handle by address. The dynamic buffers and globals are freed first because they
// are reached through the struct, then the struct itself, and finally the caller's handle is
// cleared.
void SDA_ReleaseGlbBuffers(void **pp)
{
    if (pp == nullptr || *pp == nullptr) return;
    auto *pst = static_cast<SDA_GLB_BUFFERS *>(*pp);
    SDA_ReleaseDynBuffers(pst);
    GLB_FreeArray(&pst->pstGlbVars, 1, nullptr);
    GLB_FreeArray(&pst, 1, nullptr);
    *pp = nullptr;
}

// Zeroes every global, including frame counters, previous thresholds and bEnableInitOnce, then
// re-enables correction. The next frame therefore behaves as the first one.
void SDA_InitGlbVars(void *p)
{
    if (p == nullptr) return;
    SDA_GLBVAR *v = static_cast<SDA_GLB_BUFFERS *>(p)->pstGlbVars;
    if (v == nullptr) return;
    std::memset(v, 0, sizeof(*v));
    v->bEnableCorrSingleDepth = 1;
}

// A null struct or null globals counts as success (1). Any bEnable other than 1 disables
// correction and releases the dynamic buffers. Enabling returns the allocation result.
BBOOL SDA_SetEnable(SDA_GLB_BUFFERS *pst, BBOOL bEnable, int iWidth)
{
    if (pst == nullptr || pst->pstGlbVars == nullptr) return 1;
    SDA_GLBVAR *v = pst->pstGlbVars;
    if (bEnable == 1) {
        // Only a switch from disabled to enabled re-arms the one-time reset, so the next
        // de-aliasing call starts from fresh globals.
        if (v->bEnableCorrSingleDepth != 1) v->bEnableInitOnce = 1;
        v->bEnableCorrSingleDepth = 1;
        return SDA_AllocateDynGlbBuffers(pst, iWidth);
    }
    v->bEnableCorrSingleDepth = 0;
    SDA_ReleaseDynBuffers(pst);
    return 1;
}

// Scalar reference. It visits each row in the column order that IP_ReorderColCoors_Center2End
// writes and updates depth in place, so a pixel unwrapped earlier counts for later neighbours. A
// pixel at or below iMaxDistLSB is unwrapped when enough of its 3 x 3 window already lies above
// iMaxDistLSB and agrees with it.
void SDA_IterCorrectAliasingPixels_Ref(uint16_t *pusDepth, const uint16_t *pusAmp, int W, int H,
                                       uint16_t usThAliasDepthMax, int iAliasAmpMean, float fUnit, int iMaxDistLSB,
                                       int *piCnt, SDA_GLB_BUFFERS *pst)
{
    if (pusDepth == nullptr || pusAmp == nullptr || piCnt == nullptr || pst == nullptr || std::fabs(fUnit) < 1e-6f ||
        pst->pusSecCorretXSort == nullptr || W > pst->iSecCorretXSortLen) {
        return;
    }
    // Fixed distances of 300, 100 and 30 mm are turned into depth LSBs. For example, fUnit 0.5 mm
    // per LSB gives 600, 200 and 60.
    const int iEnlarge = static_cast<int>(300.0f / fUnit);
    const int iCenter = static_cast<int>(100.0f / fUnit);
    const int iEdge = static_cast<int>(30.0f / fUnit);
    // The amplitude ceiling is 1.5 times the mean amplitude of the unwrapped pixels, capped at
    // 1000. A mean of 400 gives 600, and a mean of 800 gives 1000 rather than 1200.
    const int iAmpNotHighMax = std::min(static_cast<int>(static_cast<float>(iAliasAmpMean) * 1.5f), 1000);
    uint16_t *pusX = pst->pusSecCorretXSort;
    NAMESPACE_COMMON::IP_ReorderColCoors_Center2End(pusX, W);
    for (int y = 0; y < H; ++y) {
        for (int xi = 0; xi < W; ++xi) {
            const int x = pusX[xi];
            const long i = static_cast<long>(y) * W + x;
            const int d = pusDepth[i];
            // Skips pixels that are already unwrapped, and pixels too far above the alias
            // threshold to be candidates.
            if (d > iMaxDistLSB || d > usThAliasDepthMax + iEnlarge) continue;
            int iNearCnt = 0;
            int iNearAliasCnt = 0;
            long lAmpSum = 0;
            long lDepthSum = 0;
            for (int yy = std::max(y - 1, 0); yy <= std::min(y + 1, H - 1); ++yy) {
                for (int xx = std::max(x - 1, 0); xx <= std::min(x + 1, W - 1); ++xx) {
                    const long q = static_cast<long>(yy) * W + xx;
                    ++iNearCnt;
                    if (pusDepth[q] > iMaxDistLSB) {
                        ++iNearAliasCnt;
                        lAmpSum += pusAmp[q];
                        lDepthSum += pusDepth[q];
                    }
                }
            }
            if (iNearAliasCnt == 0) continue;
            const int iAmpMean = static_cast<int>(lAmpSum / iNearAliasCnt);
            const int iDepthMean = static_cast<int>(lDepthSum / iNearAliasCnt);
            const int a = pusAmp[i];
            const int iAmpDiff = std::abs(a - iAmpMean);
            // For an interior pixel (iNearCnt 9), the looser test needs at least 3 unwrapped
            // neighbours. A non-corner border pixel (6) needs 1, and a corner (4) needs 0.
            const bool bNearAmpSimilar = iAmpDiff <= 2 || (iAmpDiff <= 9 && iNearAliasCnt >= ((iNearCnt - 1) >> 1) - 1);
            const bool bAmpNotHigh = a < iAmpNotHighMax;
            // Only a window clipped by the image border has 7 or fewer neighbours, and such a
            // pixel uses the tighter 30 mm depth tolerance.
            const bool bEdgePixel = iNearCnt - 1 <= 7;
            // Compares the pixel's unwrapped candidate d + iMaxDistLSB with the mean depth of its
            // unwrapped neighbours.
            const int iDepthDiff = std::abs(d + iMaxDistLSB - iDepthMean);
            const bool bNearDepthSimilar = iDepthDiff < (bEdgePixel ? iEdge : iCenter);
            // True when at most two neighbours are still not unwrapped. For an interior pixel this
            // means 6 of 8 are unwrapped. A corner pixel always passes once any neighbour is
            // unwrapped, since 3 - 1 = 2.
            const bool bSinglePixel = (iNearCnt - 1 - iNearAliasCnt) <= 2;
            if (bSinglePixel || (bNearDepthSimilar && bNearAmpSimilar && bAmpNotHigh)) {
                pusDepth[i] = static_cast<uint16_t>(d + iMaxDistLSB);
                ++*piCnt;
            }
        }
    }
}

// Produces the same result as the reference, with the window sums built per row. Widths beyond the
// stack arrays, empty images and a negative iMaxDistLSB go to the reference.
void SDA_IterCorrectAliasingPixels(uint16_t *pusDepth, const uint16_t *pusAmp, int W, int H, uint16_t usThAliasDepthMax,
                                   int iAliasAmpMean, float fUnit, int iMaxDistLSB, int *piCnt, SDA_GLB_BUFFERS *pst)
{
    if (pusDepth == nullptr || pusAmp == nullptr || piCnt == nullptr || pst == nullptr || std::fabs(fUnit) < 1e-6f ||
        pst->pusSecCorretXSort == nullptr || W > pst->iSecCorretXSortLen) {
        return;
    }
    if (W > CORR_MAX_IMG_WIDTH || W < 1 || H < 1 || iMaxDistLSB < 0) {
        SDA_IterCorrectAliasingPixels_Ref(pusDepth, pusAmp, W, H, usThAliasDepthMax, iAliasAmpMean, fUnit, iMaxDistLSB,
                                          piCnt, pst);
        return;
    }
    // The same visit order and in-place updates as the reference. When a
    // pixel of row y is visited, row y - 1 is final and row y + 1 still as
    // it came (only a pixel's own visit changes it), so their part of every
    // 3 x 3 window is summed for the whole row first; the visit adds its two
    // row neighbours as they are then (the pixel itself, at most the range,
    // never counts). Sums of at most nine 16-bit values fit 32 bits.
    const int iEnlarge = static_cast<int>(300.0f / fUnit);
    const int iCenter = static_cast<int>(100.0f / fUnit);
    const int iEdge = static_cast<int>(30.0f / fUnit);
    const int iAmpNotHighMax = std::min(static_cast<int>(static_cast<float>(iAliasAmpMean) * 1.5f), 1000);
    // One bound stands for both skip tests of the reference, since d > min(a, b) holds exactly
    // when d > a or d > b.
    const long long llSkip = std::min<long long>(iMaxDistLSB, static_cast<long long>(usThAliasDepthMax) + iEnlarge);
    uint16_t *pusX = pst->pusSecCorretXSort;
    NAMESPACE_COMMON::IP_ReorderColCoors_Center2End(pusX, W);
    // Six stack rows of CORR_MAX_IMG_WIDTH each. The width check above keeps every index in range.
    int32_t colCnt[CORR_MAX_IMG_WIDTH];
    int32_t colAmp[CORR_MAX_IMG_WIDTH];
    int32_t colDepth[CORR_MAX_IMG_WIDTH];
    int32_t winCnt[CORR_MAX_IMG_WIDTH];
    int32_t winAmp[CORR_MAX_IMG_WIDTH];
    int32_t winDepth[CORR_MAX_IMG_WIDTH];
    for (int y = 0; y < H; ++y) {
        const long lRow = static_cast<long>(y) * W;
        // Window height clipped at the image edges: 3 inside, 2 on the first or last row, and 1
        // when H is 1.
        const int iRows = 1 + (y > 0 ? 1 : 0) + (y < H - 1 ? 1 : 0);
        // Simple loops over whole rows (the compiler vectorises them).
        std::fill(colCnt, colCnt + W, 0);
        std::fill(colAmp, colAmp + W, 0);
        std::fill(colDepth, colDepth + W, 0);
        for (int r = -1; r <= 1; r += 2) {
            if (y + r < 0 || y + r >= H) continue;
            const uint16_t *pusD = pusDepth + lRow + static_cast<long>(r) * W;
            const uint16_t *pusA = pusAmp + lRow + static_cast<long>(r) * W;
            for (int x = 0; x < W; ++x) {
                const int v = pusD[x];
                // m is all ones when the neighbour is unwrapped and zero otherwise. Subtracting m
                // adds 1 to the count, and masking with m adds the value or nothing, without a
                // branch.
                const int m = -static_cast<int>(v > iMaxDistLSB);
                colCnt[x] -= m;
                colAmp[x] += pusA[x] & m;
                colDepth[x] += v & m;
            }
        }
        // A single column has no side neighbours. Otherwise the two border columns sum only the
        // two columns that exist; for W of 2 both entries get the same pair.
        if (W == 1) {
            winCnt[0] = colCnt[0];
            winAmp[0] = colAmp[0];
            winDepth[0] = colDepth[0];
        } else {
            for (int x = 1; x < W - 1; ++x) {
                winCnt[x] = colCnt[x - 1] + colCnt[x] + colCnt[x + 1];
                winAmp[x] = colAmp[x - 1] + colAmp[x] + colAmp[x + 1];
                winDepth[x] = colDepth[x - 1] + colDepth[x] + colDepth[x + 1];
            }
            winCnt[0] = colCnt[0] + colCnt[1];
            winAmp[0] = colAmp[0] + colAmp[1];
            winDepth[0] = colDepth[0] + colDepth[1];
            winCnt[W - 1] = colCnt[W - 2] + colCnt[W - 1];
            winAmp[W - 1] = colAmp[W - 2] + colAmp[W - 1];
            winDepth[W - 1] = colDepth[W - 2] + colDepth[W - 1];
        }
        for (int xi = 0; xi < W; ++xi) {
            const int x = pusX[xi];
            const long i = lRow + x;
            const int d = pusDepth[i];
            // The centre pixel passes this test only when d is at most iMaxDistLSB, so it never
            // enters the unwrapped sums.
            if (d > llSkip) continue;
            int iNearAliasCnt = winCnt[x];
            int iAmpSum = winAmp[x];
            int iDepthSum = winDepth[x];
            // Counts the window's columns, 1 for the pixel plus each side neighbour inside the
            // image, so iRows * iCols equals the reference's clipped window count.
            int iCols = 1;
            if (x > 0) {
                const int v = pusDepth[i - 1];
                const int m = -static_cast<int>(v > iMaxDistLSB);
                iNearAliasCnt -= m;
                iAmpSum += pusAmp[i - 1] & m;
                iDepthSum += v & m;
                ++iCols;
            }
            if (x < W - 1) {
                const int v = pusDepth[i + 1];
                const int m = -static_cast<int>(v > iMaxDistLSB);
                iNearAliasCnt -= m;
                iAmpSum += pusAmp[i + 1] & m;
                iDepthSum += v & m;
                ++iCols;
            }
            if (iNearAliasCnt == 0) continue;
            const int iNearCnt = iRows * iCols;
            // The divisor is 1 to 8, because only the window's neighbours, never the pixel itself,
            // can be counted.
            const int iAmpMean = SDA_DivSmall(iAmpSum, iNearAliasCnt);
            const int iDepthMean = SDA_DivSmall(iDepthSum, iNearAliasCnt);
            const int a = pusAmp[i];
            const int iAmpDiff = std::abs(a - iAmpMean);
            const bool bNearAmpSimilar = iAmpDiff <= 2 || (iAmpDiff <= 9 && iNearAliasCnt >= ((iNearCnt - 1) >> 1) - 1);
            const bool bAmpNotHigh = a < iAmpNotHighMax;
            const bool bEdgePixel = iNearCnt - 1 <= 7;
            const int iDepthDiff = std::abs(d + iMaxDistLSB - iDepthMean);
            const bool bNearDepthSimilar = iDepthDiff < (bEdgePixel ? iEdge : iCenter);
            const bool bSinglePixel = (iNearCnt - 1 - iNearAliasCnt) <= 2;
            if (bSinglePixel || (bNearDepthSimilar && bNearAmpSimilar && bAmpNotHigh)) {
                pusDepth[i] = static_cast<uint16_t>(d + iMaxDistLSB);
                ++*piCnt;
            }
        }
    }
}

namespace {
// Number of interleaved private histograms used by SDA_DepthAmpHist.
constexpr int kHistWays = 4;
}  // namespace

// Bins are 128 LSB wide (depth >> 7), and depths past the last bin are clamped into bin B - 1;
// depth 1000 lands in bin 7. Counts and maxima are added onto the caller's arrays, which the
// caller must clear first.
void SDA_DepthAmpHist_Ref(const uint16_t *pusDepth, const uint16_t *pusAmp, long L, int B, int32_t *piHist,
                          uint16_t *pusCurve)
{
    for (long i = 0; i < L; ++i) {
        const int bin = std::min(pusDepth[i] >> 7, B - 1);
        piHist[bin] += 1;
        pusCurve[bin] = std::max(pusCurve[bin], pusAmp[i]);
    }
}

void SDA_DepthAmpHist(const uint16_t *pusDepth, const uint16_t *pusAmp, long L, int B, int32_t *piHist,
                      uint16_t *pusCurve)
{
    // Four interleaved histograms merged at the end (counts add, maxima
    // take the maximum): neighbouring pixels of one bin no longer wait on
    // each other's store.
    if (B < 1 || B > SDA_CURVE_LEN) {
        SDA_DepthAmpHist_Ref(pusDepth, pusAmp, L, B, piHist, pusCurve);
        return;
    }
    // Zeroed on every call, so only the caller's arrays carry earlier contents.
    int32_t hist[kHistWays][SDA_CURVE_LEN] = {};
    uint16_t curve[kHistWays][SDA_CURVE_LEN] = {};
    long i = 0;
    for (; i + kHistWays <= L; i += kHistWays) {
        for (int w = 0; w < kHistWays; ++w) {
            const int bin = std::min(pusDepth[i + w] >> 7, B - 1);
            hist[w][bin] += 1;
            curve[w][bin] = std::max(curve[w][bin], pusAmp[i + w]);
        }
    }
    // Leftover pixels, fewer than four, go to the first way.
    for (; i < L; ++i) {
        const int bin = std::min(pusDepth[i] >> 7, B - 1);
        hist[0][bin] += 1;
        curve[0][bin] = std::max(curve[0][bin], pusAmp[i]);
    }
    for (int b = 0; b < B; ++b) {
        int32_t h = piHist[b];
        uint16_t c = pusCurve[b];
        for (int w = 0; w < kHistWays; ++w) {
            h += hist[w][b];
            c = std::max(c, curve[w][b]);
        }
        piHist[b] = h;
        pusCurve[b] = c;
    }
}

// Adds iMaxDistLSB to each pixel strictly below iThAlias. It returns how many pixels changed and
// writes their amplitude sum.
int SDA_UnwrapBelow_Ref(uint16_t *pusDepth, const uint16_t *pusAmp, long L, int iThAlias, int iMaxDistLSB,
                        long *plAmpSum)
{
    int iCnt = 0;
    long lAmp = 0;
    for (long i = 0; i < L; ++i) {
        if (pusDepth[i] < iThAlias) {
            pusDepth[i] = static_cast<uint16_t>(pusDepth[i] + iMaxDistLSB);
            lAmp += pusAmp[i];
            ++iCnt;
        }
    }
    *plAmpSum = lAmp;
    return iCnt;
}

namespace {
// Lane body of the unwrap below the threshold: 2L pixels per step in 32-bit
// lanes; the count and amplitude sum are kept per lane (a lane sums at most
// a band of 640 pixels between the caller's additions: no overflow).
template <size_t L>
__attribute__((always_inline)) inline long UnwrapBody(uint16_t *pusDepth, const uint16_t *pusAmp, long iBegin,
                                                      long iEnd, int iThAlias, int iMaxDistLSB, int *piCnt, long *plAmp)
{
    constexpr size_t N = 2 * L;
    typedef OrynKernel::Vec<int32_t, N> I;
    typedef OrynKernel::Vec<uint16_t, N> U16;
    // Broadcasts the threshold and the offset into every lane.
    const I iTh = I{} + iThAlias;
    const I iAdd = I{} + iMaxDistLSB;
    I cnt = I{};
    I amp = I{};
    long i = iBegin;
    for (; i + static_cast<long>(N) <= iEnd; i += static_cast<long>(N)) {
        U16 d;
        U16 a;
        OrynKernel::loadLanes(d, pusDepth + i);
        OrynKernel::loadLanes(a, pusAmp + i);
        const I di = __builtin_convertvector(d, I);
        // A vector comparison yields all ones in true lanes and zero elsewhere. Masking the offset
        // therefore adds it only below the threshold, and subtracting the mask counts those lanes.
        const I below = di < iTh;
        // Narrowing back to 16 bits keeps the low bits, as the reference's cast does.
        OrynKernel::storeLanes(pusDepth + i, __builtin_convertvector(di + (iAdd & below), U16));
        cnt -= below;
        amp += __builtin_convertvector(a, I) & below;
    }
    int c = 0;
    long s = 0;
    // Folds the per-lane count and sum into the caller's totals once per band.
    for (size_t l = 0; l < N; ++l) {
        c += cnt[l];
        s += amp[l];
    }
    *piCnt += c;
    *plAmp += s;
    // Returns how many pixels were processed, a multiple of N; the caller finishes the rest with
    // scalar code.
    return i - iBegin;
}
long UnwrapBaseline(uint16_t *d, const uint16_t *a, long b, long e, int th, int m, int *c, long *s)
{
    // Width-neutral variant using the library's baseline lane count.
    return UnwrapBody<OrynKernel::kBaselineLanes>(d, a, b, e, th, m, c, s);
}
#if ORYN_KERNEL_X86
// L of 4 gives eight 32-bit lanes, which is 256 bits.
ORYN_TARGET_AVX2 long UnwrapAvx2(uint16_t *d, const uint16_t *a, long b, long e, int th, int m, int *c, long *s)
{
    return UnwrapBody<4>(d, a, b, e, th, m, c, s);
}
// L of 8 gives sixteen 32-bit lanes, which is 512 bits.
ORYN_TARGET_AVX512 long UnwrapAvx512(uint16_t *d, const uint16_t *a, long b, long e, int th, int m, int *c, long *s)
{
    return UnwrapBody<8>(d, a, b, e, th, m, c, s);
}
#endif
using UnwrapFn = long (*)(uint16_t *, const uint16_t *, long, long, int, int, int *, long *);
}  // namespace

int SDA_UnwrapBelow(uint16_t *pusDepth, const uint16_t *pusAmp, long L, int iThAlias, int iMaxDistLSB, long *plAmpSum)
{
    // The table is built once on first use. pick() returns the variant this call runs.
    static const OrynKernel::IsaTable<UnwrapFn> tab =
        OrynKernel::makeIsaTable<UnwrapFn>(UnwrapBaseline, ORYN_X86_ONLY(UnwrapAvx2), ORYN_X86_ONLY(UnwrapAvx512));
    const UnwrapFn pf = tab.pick();
    int iCnt = 0;
    long lAmp = 0;
    // One thread: the sums are the caller's; bands of 640 pixels bound the
    // lanes' sums.
    for (long b = 0; b < L; b += CORR_MAX_IMG_WIDTH) {
        const long e = std::min(b + static_cast<long>(CORR_MAX_IMG_WIDTH), L);
        // The vector body handles the front of the band, and its returned count positions the
        // scalar tail.
        long i = b + pf(pusDepth, pusAmp, b, e, iThAlias, iMaxDistLSB, &iCnt, &lAmp);
        for (; i < e; ++i) {
            if (pusDepth[i] < iThAlias) {
                pusDepth[i] = static_cast<uint16_t>(pusDepth[i] + iMaxDistLSB);
                lAmp += pusAmp[i];
                ++iCnt;
            }
        }
    }
    *plAmpSum = lAmp;
    return iCnt;
}

// Per frame: build a 128-LSB depth histogram and amplitude curve, and smooth both. Pick a valley
// bin below the amplitude peak as the alias threshold and blend it with earlier frames. Then
// decide whether the frame is aliased and, if so, unwrap pixels below the threshold and refine
// their neighbours.
void SDA_SFDepthDeAliasing(SDA_INPARAS *p, SDA_OUTPARAS *o, FILE *fpLog)
{
    (void)o;
    (void)fpLog;
    auto *pst = static_cast<SDA_GLB_BUFFERS *>(p->pThisGlbBuffer);
    if (pst == nullptr || pst->pstGlbVars == nullptr || p->pusDepth == nullptr || p->pusAmp == nullptr ||
        pst->pusDepthAmpCurve == nullptr || pst->piDepthAmpCurveFilterSum == nullptr ||
        pst->pusDepthAmpCurveFilter == nullptr || pst->piDepthHist == nullptr || pst->piDepthHistFilterSum == nullptr) {
        return;
    }
    SDA_GLBVAR *v = pst->pstGlbVars;
    // A reset armed by SDA_SetEnable runs before the frame is used.
    if (v->bEnableInitOnce == 1) {
        SDA_InitGlbVars(pst);
        v->bEnableInitOnce = 0;
    }
    if (p->iMaxDistLSB < 1 || p->iWidth < 1 || p->iHeight < 1) return;
    // Bins beyond the arrays are folded into the last one.
    const int B = std::min((p->iMaxDistLSB >> 7) + 1, SDA_CURVE_LEN);
    uint16_t *curve = pst->pusDepthAmpCurve;
    int32_t *hist = pst->piDepthHist;
    // Cleared here because the histogram builder adds onto these arrays.
    std::memset(curve, 0, sizeof(uint16_t) * B);
    std::memset(hist, 0, sizeof(int32_t) * B);
    // Reaches 1 on the first frame after a reset, which selects the first-frame rules below.
    v->iDepthAliasCorrFrmCnt += 1;
    const long L = static_cast<long>(p->iWidth) * p->iHeight;
    SDA_DepthAmpHist(p->pusDepth, p->pusAmp, L, B, hist, curve);
    const int iDepthMin = NAMESPACE_COMMON::IP_GetLowBeginPosOfHist(hist, B, 10) * 128;
    const int iDepthMax = NAMESPACE_COMMON::IP_GetHighEndPosOfHist(hist, B, 10) * 128;
    // Span of occupied depths in LSB, as bin positions times 128.
    const auto usDepthScale = static_cast<uint16_t>(iDepthMax - iDepthMin + 1);

    int32_t *fsum = pst->piDepthAmpCurveFilterSum;
    uint16_t *filt = pst->pusDepthAmpCurveFilter;
    int32_t *hsum = pst->piDepthHistFilterSum;
    int iSumMax = INT32_MIN;
    int iSumMaxBin = 0;
    int iSumMin = INT32_MAX;
    int iSumMinBin = 0;
    for (int b = 0; b < B; ++b) {
        int l = 0;
        int r = 0;
        // The window is clipped to the valid bins. filt is the window sum shifted right by three,
        // and the maximum and minimum keep the earliest bin on ties.
        NAMESPACE_COMMON::IF_GetArrayNearWin_Full(b, B, 4, 8, &l, &r);
        int s = 0;
        int h = 0;
        for (int q = std::max(l, 0); q <= std::min(r, B - 1); ++q) {
            s += curve[q];
            h += hist[q];
        }
        fsum[b] = s;
        filt[b] = static_cast<uint16_t>(s >> 3);
        hsum[b] = h;
        if (s > iSumMax) {
            iSumMax = s;
            iSumMaxBin = b;
        }
        if (s < iSumMin) {
            iSumMin = s;
            iSumMinBin = b;
        }
    }
    // Floor amplitude on the same scale as filt.
    const int iAmpMin = iSumMin >> 3;
    // Valley candidates lie strictly left of the peak. t is the earliest bin of smallest sum, and
    // stays 0 when the peak is at bin 0 or 1.
    const int iREnd = std::clamp(iSumMaxBin - 1, 0, B - 1);
    int t = 0;
    for (int b = 1; b <= iREnd; ++b) {
        if (fsum[b] < fsum[t]) t = b;
    }
    // Valley refinement.
    if (t < iSumMaxBin && filt[t] != 0) {
        int iHistoryAmpMax = 0;
        int iModify = t;
        for (int j = t;; ++j) {
            iHistoryAmpMax = std::max(iHistoryAmpMax, static_cast<int>(filt[j]));
            if (j >= t + 5 && j <= iSumMaxBin - 5) {
                bool bLocalMin = true;
                for (int q = 1; q <= 5 && bLocalMin; ++q) bLocalMin = filt[j] <= filt[j - q] && filt[j] <= filt[j + q];
                if (bLocalMin && filt[j] - iAmpMin <= 9 && iHistoryAmpMax - iAmpMin <= 19) iModify = j;
            }
            if (!(j + 1 < iSumMaxBin && filt[j + 1] != 0)) break;
        }
        t = iModify;
    }
    // Extends over a flat stretch of at most 20 bins, never past the peak. With filt[t] 10 and
    // following bins 11, 11, 12, the valley ends on the second 11.
    int vbin = t;
    for (int j = t + 1; j <= std::min(t + 20, iSumMaxBin); ++j) {
        if (fsum[j] <= 0 || filt[j] - filt[t] > 1) break;
        vbin = j;
    }
    // A valley that sits 15 or more above the floor gives way to the bin of least amplitude sum.
    if (vbin != iSumMinBin && filt[vbin] - iAmpMin >= 15) vbin = iSumMinBin;
    // Bin with the fewest pixels in the same range left of the peak.
    int hbin = 0;
    for (int b = 1; b <= iREnd; ++b) {
        if (hsum[b] < hsum[hbin]) hbin = b;
    }
    int iThBin;
    // First frame: the amplitude valley wins when the sparse bin is near the amplitude floor or
    // both hold nearly the same pixel counts. Later frames take whichever bin is closer to the
    // previous threshold, and ties go to the sparse bin.
    if (v->iDepthAliasCorrFrmCnt == 1) {
        iThBin = (std::abs(filt[hbin] - iAmpMin) <= 9 || std::abs(hsum[vbin] - hsum[hbin]) <= 10) ? vbin : hbin;
    } else {
        const int pbin = v->usThAliasDepthMax_PreFrm >> 7;
        iThBin = std::abs(pbin - hbin) > std::abs(pbin - vbin) ? vbin : hbin;
    }
    int iThAlias = iThBin * 128;
    const float fUnit = p->fUnitOfDepthMM;
    const bool bFirst = v->iDepthAliasCorrFrmCnt == 1;
    if (std::fabs(fUnit) > 1e-6f) {
        const float fThis = fUnit * static_cast<float>(iThAlias);
        const float fPrev = bFirst ? fThis : v->fThAliasDepthMaxMM_PreFrm;
        // Falls fast and rises slowly. For example, previous 1000 mm and current 600 mm give 720,
        // while previous 600 mm and current 1000 mm give 628. Because the history is kept in mm,
        // it holds the same distance if fUnit changes between frames.
        const float fMM = fPrev > fThis ? 0.3f * fPrev + (1.0f - 0.3f) * fThis : 0.93f * fPrev + (1.0f - 0.93f) * fThis;
        const float fLSB = fMM / fUnit;
        iThAlias = fLSB > 65535.0f ? 65535 : static_cast<int>(fLSB);
        v->fThAliasDepthMaxMM_PreFrm = fMM;
    } else {
        const float fThis = static_cast<float>(iThAlias);
        const float fPrev = bFirst ? fThis : static_cast<float>(v->usThAliasDepthMax_PreFrm);
        const float f = fPrev > fThis ? 0.3f * fPrev + (1.0f - 0.3f) * fThis : 0.93f * fPrev + (1.0f - 0.93f) * fThis;
        iThAlias = f > 65535.0f ? 65535 : static_cast<int>(f);
        v->fThAliasDepthMaxMM_PreFrm = fUnit * static_cast<float>(iThAlias);
    }
    // Saved for the next frame's closer-bin test and for the LSB-only blending.
    v->usThAliasDepthMax_PreFrm = static_cast<uint16_t>(iThAlias);

    int iHighValid = 0;
    // Fraction of bins from the threshold bin upward that hold any pixel.
    for (int b = std::min(iThBin, B - 1); b < B; ++b) iHighValid += hist[b] != 0 ? 1 : 0;
    const float fPro = static_cast<float>(iHighValid) / (static_cast<float>(B - iThBin) + 1e-6f);
    // Aliased when the occupied span reaches 90 percent of the range (4500 for 5000), the
    // threshold is nonzero, and at least 40 percent of the upper bins are occupied.
    const bool bAliased = usDepthScale >= static_cast<uint16_t>(static_cast<float>(p->iMaxDistLSB) * 0.9f) &&
                          iThAlias != 0 && fPro >= 0.4f;
    if (bAliased) {
        // Hysteresis counter capped at 10. After a long aliased run, unwrapping continues through
        // nine unaliased frames and stops on the tenth.
        v->cDepthAliasingFrmCnt = static_cast<int8_t>(std::min(v->cDepthAliasingFrmCnt + 1, 10));
        v->iDepthUnaliasContiFrmCnt = 0;
    } else {
        v->cDepthAliasingFrmCnt = static_cast<int8_t>(std::max(v->cDepthAliasingFrmCnt - 1, 0));
        v->iDepthUnaliasContiFrmCnt += 1;
        // After 1000 unaliased frames in a row, the threshold history is dropped, so the next
        // frame counts as the first.
        if (v->iDepthUnaliasContiFrmCnt > 999) {
            v->usThAliasDepthMax_PreFrm = 0;
            v->fThAliasDepthMaxMM_PreFrm = 0.0f;
            v->iDepthAliasCorrFrmCnt = 0;
        }
    }
    if (v->cDepthAliasingFrmCnt >= 1) {
        // Unwraps below the threshold, then passes the mean amplitude of those pixels to the
        // neighbourhood refinement. The count check keeps that division away from zero.
        long lAmp = 0;
        const int iCnt = SDA_UnwrapBelow(p->pusDepth, p->pusAmp, L, iThAlias, p->iMaxDistLSB, &lAmp);
        if (iCnt > 0) {
            int iSecCnt = 0;
            SDA_IterCorrectAliasingPixels(p->pusDepth, p->pusAmp, p->iWidth, p->iHeight,
                                          static_cast<uint16_t>(iThAlias), static_cast<int>(lAmp / iCnt), fUnit,
                                          p->iMaxDistLSB, &iSecCnt, pst);
        }
    }
}

}  // namespace NAMESPACE_CORR
