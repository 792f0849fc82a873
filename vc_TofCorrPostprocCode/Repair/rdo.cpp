#include "Repair/rdo.h"

#include "kernel/dispatch.h"
#include "kernel/simd.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "Common/glb_buffers.h"

namespace NAMESPACE_PP {

using NAMESPACE_CORR::GLB_CallocArray;
using NAMESPACE_CORR::GLB_FreeArray;
using namespace NAMESPACE_COMMON;

namespace {
constexpr int kRowCache = 21;
constexpr uint8_t kClassBits = FLAG_BIT_CORR_NEGATIVE | FLAG_BIT_FUSION_EXPAND | FLAG_BIT_FLY_PIXEL;
}  // namespace

void *RDO_AllocateFixGlbBuffers()
{
    uint32_t uiBytes = 0;
    RDO_GLB_BUFFERS *pst = GLB_CallocArray<RDO_GLB_BUFFERS>(1, &uiBytes);
    if (pst == nullptr) return nullptr;
    pst->pstGlbVars = GLB_CallocArray<RDO_GLBVAR>(1, &uiBytes);
    if (pst->pstGlbVars == nullptr) {
        GLB_FreeArray(&pst, 1, nullptr);
        return nullptr;
    }
    pst->uiFixBufferBytes = uiBytes;
    return pst;
}

void RDO_InitGlbVars(void *pBlock)
{
    auto *pst = static_cast<RDO_GLB_BUFFERS *>(pBlock);
    if (pst == nullptr || pst->pstGlbVars == nullptr) return;
    static const RDO_GLBVAR kVars = {
        {1, 1, 2, 2, 2},
        {500, 400, 300, 250, 200},
        {45, 35, 25, 20, 15},
        {0.45f, 0.35f, 0.30f, 0.20f, 0.15f},
        {0.7f, 0.8f, 0.9f, 0.9f, 0.9f},
        {0.4f, 0.5f, 0.6f, 0.6f, 0.6f},
    };
    *pst->pstGlbVars = kVars;
}

void RDO_SetDefaultCtrlParas(RDO_CTRLPARA *pst)
{
    if (pst == nullptr) return;
    pst->usThDepthBoxRadiusMaxMM = 300;
    pst->usThDepthBoxRadiusMinMM = 30;
    pst->usThFPDepthBoxRadius = 1;
    pst->fThFPFindDensityMax = 0.4f;
    pst->fThFPClassHignThresh = 0.7f;
    pst->fThFPClassLowThresh = 0.4f;
}

bool RDO_AllocateDynGlbBuffers(void *pBlock, int iWidth, int iHeight)
{
    auto *pst = static_cast<RDO_GLB_BUFFERS *>(pBlock);
    if (pst == nullptr) return false;
    uint32_t &b = pst->uiDynBufferBytes;
    pst->iWidth = iWidth;
    pst->iHeight = iHeight;
    pst->iThreads = GLB_GetThreadCount();
    pst->piNearWinCoorShift = GLB_CallocArray<int>(IF_MAX_FILTER_WIN_SIZE, &b);
    pst->pucRowCache = GLB_CallocArray<uint16_t *>(kRowCache, &b);
    pst->pusEachColSum = GLB_CallocArray<uint16_t>(static_cast<size_t>(iWidth) + 20, &b);  // also row counts
    pst->pusNearData = GLB_CallocArray<uint16_t>(static_cast<size_t>(IF_MAX_FILTER_WIN_SIZE) * pst->iThreads, &b);
    return RDO_HasDynBuffers(pst);
}

bool RDO_HasDynBuffers(const void *pBlock)
{
    auto *pst = static_cast<const RDO_GLB_BUFFERS *>(pBlock);
    return pst != nullptr && pst->piNearWinCoorShift != nullptr && pst->pucRowCache != nullptr &&
           pst->pusEachColSum != nullptr && pst->pusNearData != nullptr;
}

void RDO_ReleaseDynBuffers(void **ppBlock)
{
    if (ppBlock == nullptr || *ppBlock == nullptr) return;
    auto *pst = static_cast<RDO_GLB_BUFFERS *>(*ppBlock);
    uint32_t &b = pst->uiDynBufferBytes;
    GLB_FreeArray(&pst->piNearWinCoorShift, IF_MAX_FILTER_WIN_SIZE, &b);
    GLB_FreeArray(&pst->pucRowCache, kRowCache, &b);
    GLB_FreeArray(&pst->pusEachColSum, static_cast<size_t>(pst->iWidth) + 20, &b);
    GLB_FreeArray(&pst->pusNearData, static_cast<size_t>(IF_MAX_FILTER_WIN_SIZE) * pst->iThreads, &b);
    pst->uiDynBufferBytes = 0;
}

void RDO_ReleaseGlbBuffers(void **ppBlock)
{
    if (ppBlock == nullptr || *ppBlock == nullptr) return;
    RDO_ReleaseDynBuffers(ppBlock);
    auto *pst = static_cast<RDO_GLB_BUFFERS *>(*ppBlock);
    GLB_FreeArray(&pst->pstGlbVars, 1, nullptr);
    GLB_FreeArray(&pst, 1, nullptr);
    *ppBlock = nullptr;
}

namespace {

struct RdoFrame {
    uint16_t *pusDepth;
    FLAG_PIXEL *pstFlag;
    const uint16_t *pusE;  // depth snapshot, border r
    FLAG_PIXEL *pstE;      // flag snapshot, border r
    const int *piShift;    // full window in expanded coordinates
    int n;                 // cells
    int W, H, EW, EH, r;
    RECT16S rs;
    int iMinLSB, iMaxLSB;
};

inline size_t EIdx(const RdoFrame &f, int x, int y) { return static_cast<size_t>(y + f.r) * f.EW + x + f.r; }

// True when none of the 8 flags from p on has any of the bits (scans skip
// such groups at once).
inline bool NoneOf8(const FLAG_PIXEL *p, uint8_t ucBits)
{
    uint64_t v;
    std::memcpy(&v, p, sizeof(v));
    return (v & (0x0101010101010101ull * ucBits)) == 0;
}

void SnapshotFlags(const RdoFrame &f) { IP_ExpandImageIn2Out(f.pstFlag, f.W, f.H, f.pstE, f.EW, f.EH); }

// Number of window cells differing from the centre by at least
// S = min(d >> 4, MinLSB), for pixels x0 ... x1 of a row (pusE: snapshot at
// the row's x = 0), into pusCnt[x].
void CountFarCells_Scalar(const uint16_t *pusE, const int *piShift, int n, int iMinLSB, int x0, int x1,
                          uint16_t *pusCnt)
{
    for (int x = x0; x <= x1; ++x) {
        const int d = pusE[x];
        const int S = (d >> 4) < iMinLSB ? (d >> 4) : iMinLSB;
        int m = 0;
        for (int k = 0; k < n; ++k) m += std::abs(static_cast<int>(pusE[x + piShift[k]]) - d) >= S;
        pusCnt[x] = static_cast<uint16_t>(m);
    }
}

// The flag of a pixel in the groups of 8 from its count: the class bits
// cleared, the fly bit set when the count reaches iC or the depth is 0.
inline uint8_t FlyFlag(uint8_t ucFlag, int iCount, int iDepth, int iC)
{
    const uint8_t ucFly = ((iCount >= iC) | (iDepth == 0)) ? FLAG_BIT_FLY_PIXEL : 0;
    return static_cast<uint8_t>((ucFlag & static_cast<uint8_t>(~kClassBits)) | ucFly);
}

// The same count for N neighbouring pixels at a time in 16-bit lanes
// (8 on the 128-bit baseline, 16 with AVX2, 32 with AVX-512), each group's
// flags (FlyFlag) set at once into pucFlag (the row's flags, by x); returns
// the first pixel left to the scalar count. Counts stay below 2^16 (at most
// 441 cells).
template <size_t N>
__attribute__((always_inline)) inline int CountFarCellsBody(const uint16_t *pusE, const int *piShift, int n,
                                                            int iMinLSB, int x0, int x1, int iC, uint8_t *pucFlag)
{
    typedef OrynKernel::Vec<uint16_t, N> U;
    typedef OrynKernel::Vec<uint8_t, N> B;
    constexpr int kN = static_cast<int>(N);
    const U vMin = U{} + static_cast<uint16_t>(iMinLSB > 65535 ? 65535 : iMinLSB);
    // Counts are at most n <= 441: a threshold above 65535 is never met.
    const uint16_t usC = static_cast<uint16_t>(iC < 0 ? 0 : (iC > 65535 ? 65535 : iC));
    const U vC = U{} + usC;
    const bool bNever = iC > 65535;
    const B bClass = B{} + kClassBits;
    const B bFly = B{} + static_cast<uint8_t>(FLAG_BIT_FLY_PIXEL);
    int x = x0;
    for (; x + kN - 1 <= x1; x += kN) {
        U d;
        OrynKernel::loadLanes(d, pusE + x);
        U S = d >> 4;
        S = ORYN_SELECT(U, S < vMin, S, vMin);
        U m = U{};
        for (int k = 0; k < n; ++k) {
            U v;
            OrynKernel::loadLanes(v, pusE + x + piShift[k]);
            const U ad = ORYN_SELECT(U, v > d, v - d, d - v);
            m -= (U)(ad >= S);  // a true lane is all ones: minus -1
        }
        U fly = (U)(d == 0);
        if (!bNever) fly |= (U)(m >= vC);
        B own;
        OrynKernel::loadLanes(own, pucFlag + x);
        own = (own & ~bClass) | (__builtin_convertvector(fly, B) & bFly);
        OrynKernel::storeLanes(pucFlag + x, own);
    }
    return x;
}

using CountFarCellsFn = int (*)(const uint16_t *, const int *, int, int, int, int, int, uint8_t *);
int CountFarCellsBaseline(const uint16_t *e, const int *s, int n, int m, int x0, int x1, int c, uint8_t *f)
{
    return CountFarCellsBody<8>(e, s, n, m, x0, x1, c, f);
}
#if ORYN_KERNEL_X86
ORYN_TARGET_AVX2 int CountFarCellsAvx2(const uint16_t *e, const int *s, int n, int m, int x0, int x1, int c, uint8_t *f)
{
    return CountFarCellsBody<16>(e, s, n, m, x0, x1, c, f);
}
// 32 pixels per step with lane masks: |v - d| as max - min, a compare and a
// masked add per cell in two sums (the generic form took eight instructions
// per cell in one dependent sum).
ORYN_TARGET_AVX512 int CountFarCellsAvx512(const uint16_t *e, const int *s, int n, int m, int x0, int x1, int iC,
                                           uint8_t *f)
{
    const __m512i vMin = _mm512_set1_epi16(static_cast<short>(m > 65535 ? 65535 : m));
    const __m512i vOne = _mm512_set1_epi16(1);
    const __m512i vC = _mm512_set1_epi16(static_cast<short>(iC < 0 ? 0 : (iC > 65535 ? 65535 : iC)));
    const __mmask32 kCountOn = iC > 65535 ? 0u : ~0u;
    const __m256i vKeep = _mm256_set1_epi8(static_cast<char>(~kClassBits));
    const __m256i vFly = _mm256_set1_epi8(static_cast<char>(FLAG_BIT_FLY_PIXEL));
    int x = x0;
    for (; x + 31 <= x1; x += 32) {
        const __m512i d = _mm512_loadu_si512(e + x);
        const __m512i S = _mm512_min_epu16(_mm512_srli_epi16(d, 4), vMin);
        __m512i a = _mm512_setzero_si512(), b = _mm512_setzero_si512();
        int k = 0;
        for (; k + 1 < n; k += 2) {
            const __m512i v0 = _mm512_loadu_si512(e + x + s[k]);
            const __m512i v1 = _mm512_loadu_si512(e + x + s[k + 1]);
            const __m512i ad0 = _mm512_sub_epi16(_mm512_max_epu16(v0, d), _mm512_min_epu16(v0, d));
            const __m512i ad1 = _mm512_sub_epi16(_mm512_max_epu16(v1, d), _mm512_min_epu16(v1, d));
            a = _mm512_mask_add_epi16(a, _mm512_cmpge_epu16_mask(ad0, S), a, vOne);
            b = _mm512_mask_add_epi16(b, _mm512_cmpge_epu16_mask(ad1, S), b, vOne);
        }
        if (k < n) {
            const __m512i v0 = _mm512_loadu_si512(e + x + s[k]);
            const __m512i ad0 = _mm512_sub_epi16(_mm512_max_epu16(v0, d), _mm512_min_epu16(v0, d));
            a = _mm512_mask_add_epi16(a, _mm512_cmpge_epu16_mask(ad0, S), a, vOne);
        }
        const __mmask32 fly =
            _mm512_mask_cmpge_epu16_mask(kCountOn, _mm512_add_epi16(a, b), vC) | _mm512_testn_epi16_mask(d, d);
        __m256i own = _mm256_and_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(f + x)), vKeep);
        own = _mm256_mask_blend_epi8(fly, own, _mm256_or_si256(own, vFly));
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(f + x), own);
    }
    return x;
}
#endif

CountFarCellsFn PickCountFarCells()
{
    static const OrynKernel::IsaTable<CountFarCellsFn> t = OrynKernel::makeIsaTable<CountFarCellsFn>(
        CountFarCellsBaseline, ORYN_X86_ONLY(CountFarCellsAvx2), ORYN_X86_ONLY(CountFarCellsAvx512));
    return t.pick();
}

// Step 2.
void FindFlyPixels(const RdoFrame &f, float fDensity)
{
    const int c = static_cast<int>(static_cast<float>(f.n - 1) * fDensity);
    const int iRectW = f.rs.sXR - f.rs.sXL + 1;
    const int iMainEnd = f.rs.sXL + iRectW - iRectW % 8 - 1;  // last pixel of the groups of 8
    const bool bVector = IF_VectorPathsEnabled();
    const CountFarCellsFn pfnCount = PickCountFarCells();
    IF_ForRowBands(f.rs.sYT, f.rs.sYB, [&](int iBandY0, int iBandY1) {
        // Counts of one row, indexed by x (frames are at most 640 wide).
        uint16_t pusCnt[ORYNTPP_MAX_IMG_WIDTH];
        for (int y = iBandY0; y <= iBandY1; ++y) {
            const uint16_t *pusRowE = f.pusE + EIdx(f, 0, y);
            uint8_t *pucFlagRow = reinterpret_cast<uint8_t *>(f.pstFlag + static_cast<size_t>(y) * f.W);
            int x = f.rs.sXL;
            if (bVector) x = pfnCount(pusRowE, f.piShift, f.n, f.iMinLSB, x, iMainEnd, c, pucFlagRow);
            CountFarCells_Scalar(pusRowE, f.piShift, f.n, f.iMinLSB, x, iMainEnd, pusCnt);
            for (int xx = x; xx <= iMainEnd; ++xx) pucFlagRow[xx] = FlyFlag(pucFlagRow[xx], pusCnt[xx], pusRowE[xx], c);
            for (x = iMainEnd + 1; x <= f.rs.sXR; ++x) {
                const int d = pusRowE[x];
                uint8_t v = pucFlagRow[x] & static_cast<uint8_t>(~kClassBits);
                // The pixels after the last group of 8 use a floor of half
                // the minimum threshold and do not flag 0 by itself.
                int S = (d >> 4) < f.iMinLSB ? (d >> 4) : f.iMinLSB;
                if (S < (f.iMinLSB >> 1)) S = f.iMinLSB >> 1;
                int m = 0;
                for (int k = 0; k < f.n; ++k) m += std::abs(static_cast<int>(pusRowE[x + f.piShift[k]]) - d) >= S;
                if (m >= c) v |= FLAG_BIT_FLY_PIXEL;
                pucFlagRow[x] = v;
            }
        }
    });
}

// Step 3: a flagged pixel close to an unflagged neighbour lies on an edge.
// Pixels x0 ... x1 of row y, one at a time.
void ReConfirmRow_Scalar(const RdoFrame &f, int y, int x0, int x1)
{
    for (int x = x0; x <= x1; ++x) {
        const size_t i = static_cast<size_t>(y) * f.W + x;
        if (!(f.pstFlag[i].ucFlagValue & FLAG_BIT_FLY_PIXEL)) continue;
        const size_t e = EIdx(f, x, y);
        const int d = f.pusE[e];
        const int iLow = (d >> 3) > f.iMinLSB ? (d >> 3) : f.iMinLSB;
        const int T = f.iMaxLSB < iLow ? f.iMaxLSB : iLow;
        for (int k = 0; k < f.n; ++k) {
            const size_t q = e + f.piShift[k];
            if (f.pstE[q].ucFlagValue & FLAG_BIT_FLY_PIXEL) continue;
            if (std::abs(static_cast<int>(f.pusE[q]) - d) < T) {
                f.pstFlag[i].ucFlagValue &= static_cast<uint8_t>(~FLAG_BIT_FLY_PIXEL);
                break;
            }
        }
    }
}

// N neighbouring pixels of ReConfirmRow_Scalar at a time in 16-bit lanes
// (the thresholds fit: iMaxLSB <= 65535); groups without a flagged pixel
// are skipped, and the cell loop stops once every flagged lane has found
// its close neighbour (the test is an "any", so the order does not matter).
// Returns the first pixel left to the scalar form.
template <size_t N>
__attribute__((always_inline)) inline int ReConfirmRowBody(const RdoFrame &f, int y, int x0, int x1)
{
    typedef OrynKernel::Vec<uint16_t, N> U;
    typedef OrynKernel::Vec<uint8_t, N> B;
    constexpr int kN = static_cast<int>(N);
    const U vMin = U{} + static_cast<uint16_t>(f.iMinLSB > 65535 ? 65535 : f.iMinLSB);
    const U vMax = U{} + static_cast<uint16_t>(f.iMaxLSB);
    const U vFly = U{} + static_cast<uint16_t>(FLAG_BIT_FLY_PIXEL);
    const uint16_t *pusRowE = f.pusE + EIdx(f, 0, y);
    const FLAG_PIXEL *pstRowE = f.pstE + EIdx(f, 0, y);
    uint8_t *pucFlag = reinterpret_cast<uint8_t *>(f.pstFlag + static_cast<size_t>(y) * f.W);
    int x = x0;
    for (; x + kN - 1 <= x1; x += kN) {
        B own8;
        OrynKernel::loadLanes(own8, pucFlag + x);
        const U own = __builtin_convertvector(own8, U);
        const U ownFly = (U)((own & vFly) != 0);
        if (!OrynKernel::anyLane(ownFly)) continue;
        U d;
        OrynKernel::loadLanes(d, pusRowE + x);
        U T = d >> 3;
        T = ORYN_SELECT(U, T > vMin, T, vMin);
        T = ORYN_SELECT(U, vMax < T, vMax, T);
        U hit = U{};
        for (int k = 0; k < f.n; ++k) {
            U v;
            B fl8;
            OrynKernel::loadLanes(v, pusRowE + x + f.piShift[k]);
            OrynKernel::loadLanes(fl8, reinterpret_cast<const uint8_t *>(pstRowE + x + f.piShift[k]));
            const U fl = __builtin_convertvector(fl8, U);
            const U ad = ORYN_SELECT(U, v > d, v - d, d - v);
            hit |= (U)((fl & vFly) == 0) & (U)(ad < T);
            if (!OrynKernel::anyLane(ownFly & ~hit)) break;
        }
        const B clear = __builtin_convertvector(ownFly & hit & vFly, B);
        own8 &= ~clear;
        OrynKernel::storeLanes(pucFlag + x, own8);
    }
    return x;
}

using ReConfirmRowFn = int (*)(const RdoFrame &, int, int, int);
int ReConfirmRowBaseline(const RdoFrame &f, int y, int x0, int x1) { return ReConfirmRowBody<8>(f, y, x0, x1); }
#if ORYN_KERNEL_X86
ORYN_TARGET_AVX2 int ReConfirmRowAvx2(const RdoFrame &f, int y, int x0, int x1)
{
    return ReConfirmRowBody<16>(f, y, x0, x1);
}
ORYN_TARGET_AVX512 int ReConfirmRowAvx512(const RdoFrame &f, int y, int x0, int x1)
{
    return ReConfirmRowBody<32>(f, y, x0, x1);
}
#endif

ReConfirmRowFn PickReConfirmRow()
{
    static const OrynKernel::IsaTable<ReConfirmRowFn> t = OrynKernel::makeIsaTable<ReConfirmRowFn>(
        ReConfirmRowBaseline, ORYN_X86_ONLY(ReConfirmRowAvx2), ORYN_X86_ONLY(ReConfirmRowAvx512));
    return t.pick();
}

void ReConfirmOutliersForEdge(const RdoFrame &f)
{
    SnapshotFlags(f);
    const bool bVector = IF_VectorPathsEnabled() && f.iMaxLSB <= 65535;
    const ReConfirmRowFn pfnRow = PickReConfirmRow();
    IF_ForRowBands(f.rs.sYT, f.rs.sYB, [&](int iBandY0, int iBandY1) {
        for (int y = iBandY0; y <= iBandY1; ++y) {
            int x = f.rs.sXL;
            if (bVector) x = pfnRow(f, y, x, f.rs.sXR);
            ReConfirmRow_Scalar(f, y, x, f.rs.sXR);
        }
    });
}

// Step 4: classes by the number of flagged pixels in the window. Pixels
// x0 ... x1 of row y, one at a time.
void FlagDilateRow_Scalar(const RdoFrame &f, int y, int x0, int x1, int tHigh, int tLow)
{
    for (int x = x0; x <= x1; ++x) {
        const size_t i = static_cast<size_t>(y) * f.W + x;
        if (x + 7 <= x1 && NoneOf8(f.pstFlag + i, FLAG_BIT_FLY_PIXEL)) {
            // No flagged pixel among these 8: only the class bits are cleared.
            uint64_t w;
            std::memcpy(&w, f.pstFlag + i, sizeof(w));
            w &= ~(0x0101010101010101ull * kClassBits);
            std::memcpy(f.pstFlag + i, &w, sizeof(w));
            x += 7;
            continue;
        }
        uint8_t v = f.pstFlag[i].ucFlagValue;
        const bool bFly = v & FLAG_BIT_FLY_PIXEL;
        v &= static_cast<uint8_t>(~kClassBits);
        if (bFly) {
            const size_t e = EIdx(f, x, y);
            int k = 0;
            for (int j = 0; j < f.n; ++j) k += (f.pstE[e + f.piShift[j]].ucFlagValue & FLAG_BIT_FLY_PIXEL) != 0;
            if (k > tHigh) {
                v |= FLAG_BIT_FLY_PIXEL;
            } else if (k > tLow) {
                v |= FLAG_BIT_FUSION_EXPAND;
            } else {
                v |= FLAG_BIT_CORR_NEGATIVE;
            }
        }
        f.pstFlag[i].ucFlagValue = v;
    }
}

// Radii up to which the vector classes count in bytes (at most 225 cells).
constexpr int kDilateMaxRadius = 7;
// Bytes of the per-band column counts: a row of the snapshot and a vector.
constexpr int kDilateColBytes = ORYNTPP_MAX_IMG_WIDTH + 2 * kDilateMaxRadius + 64;

// N neighbouring pixels of FlagDilateRow_Scalar at a time, by box sums: the
// flagged pixels of each snapshot column over the window's rows (pucCol,
// indexed by the snapshot's x), then per pixel the sum of its window's
// columns, in 8-bit lanes (the window is the full square of radius r <=
// kDilateMaxRadius; 0 <= tLow < tHigh). Returns the first pixel left to the
// scalar form.
template <size_t N>
__attribute__((always_inline)) inline int FlagDilateRowBody(const RdoFrame &f, int y, int x0, int x1, int tHigh,
                                                            int tLow, uint8_t *pucCol)
{
    typedef OrynKernel::Vec<uint8_t, N> B;
    constexpr int kN = static_cast<int>(N);
    const int r = f.r;
    const B bFly = B{} + static_cast<uint8_t>(FLAG_BIT_FLY_PIXEL);
    const B bClass = B{} + kClassBits;
    const B bHigh = B{} + static_cast<uint8_t>(tHigh);
    const B bLow = B{} + static_cast<uint8_t>(tLow);
    const B bExpand = B{} + static_cast<uint8_t>(FLAG_BIT_FUSION_EXPAND);
    const B bNeg = B{} + static_cast<uint8_t>(FLAG_BIT_CORR_NEGATIVE);
    // Column counts of snapshot columns x0 ... x1 + 2r (pixel x's window
    // spans columns x ... x + 2r).
    const uint8_t *pucTop = reinterpret_cast<const uint8_t *>(f.pstE + static_cast<size_t>(y) * f.EW);
    const int iColEnd = x1 + 2 * r;
    int xe = x0;
    for (; xe + kN - 1 <= iColEnd; xe += kN) {
        B c = B{};
        for (int dy = 0; dy <= 2 * r; ++dy) {
            B fl;
            OrynKernel::loadLanes(fl, pucTop + static_cast<size_t>(dy) * f.EW + xe);
            c -= (B)((fl & bFly) != 0);  // a true lane is all ones: minus -1
        }
        OrynKernel::storeLanes(pucCol + xe, c);
    }
    for (; xe <= iColEnd; ++xe) {
        int c = 0;
        for (int dy = 0; dy <= 2 * r; ++dy)
            c += (pucTop[static_cast<size_t>(dy) * f.EW + xe] & FLAG_BIT_FLY_PIXEL) != 0;
        pucCol[xe] = static_cast<uint8_t>(c);
    }
    uint8_t *pucFlag = reinterpret_cast<uint8_t *>(f.pstFlag + static_cast<size_t>(y) * f.W);
    int x = x0;
    for (; x + kN - 1 <= x1; x += kN) {
        B k;
        OrynKernel::loadLanes(k, pucCol + x);
        for (int dx = 1; dx <= 2 * r; ++dx) {
            B c;
            OrynKernel::loadLanes(c, pucCol + x + dx);
            k += c;
        }
        B own;
        OrynKernel::loadLanes(own, pucFlag + x);
        const B ownFly = (B)((own & bFly) != 0);
        B cls = ORYN_SELECT(B, k > bLow, bExpand, bNeg);
        cls = ORYN_SELECT(B, k > bHigh, bFly, cls);
        own = (own & ~bClass) | (cls & ownFly);
        OrynKernel::storeLanes(pucFlag + x, own);
    }
    return x;
}

using FlagDilateRowFn = int (*)(const RdoFrame &, int, int, int, int, int, uint8_t *);
int FlagDilateRowBaseline(const RdoFrame &f, int y, int x0, int x1, int h, int l, uint8_t *c)
{
    return FlagDilateRowBody<16>(f, y, x0, x1, h, l, c);
}
#if ORYN_KERNEL_X86
ORYN_TARGET_AVX2 int FlagDilateRowAvx2(const RdoFrame &f, int y, int x0, int x1, int h, int l, uint8_t *c)
{
    return FlagDilateRowBody<32>(f, y, x0, x1, h, l, c);
}
ORYN_TARGET_AVX512 int FlagDilateRowAvx512(const RdoFrame &f, int y, int x0, int x1, int h, int l, uint8_t *c)
{
    return FlagDilateRowBody<64>(f, y, x0, x1, h, l, c);
}
#endif

FlagDilateRowFn PickFlagDilateRow()
{
    static const OrynKernel::IsaTable<FlagDilateRowFn> t = OrynKernel::makeIsaTable<FlagDilateRowFn>(
        FlagDilateRowBaseline, ORYN_X86_ONLY(FlagDilateRowAvx2), ORYN_X86_ONLY(FlagDilateRowAvx512));
    return t.pick();
}

void FlagDilate(const RdoFrame &f, float fHigh, float fLow)
{
    SnapshotFlags(f);
    int tHigh = static_cast<int>(static_cast<float>(f.n) * fHigh + 0.5f);
    tHigh = tHigh < f.n - 1 ? tHigh : f.n - 1;
    int tLow = static_cast<int>(static_cast<float>(f.n) * fLow + 0.5f);
    tLow = tLow > 1 ? tLow : 1;
    if (tLow >= tHigh) tLow = tHigh - 1;
    const bool bVector = IF_VectorPathsEnabled() && tLow >= 0 && f.r <= kDilateMaxRadius;
    const FlagDilateRowFn pfnRow = PickFlagDilateRow();
    IF_ForRowBands(f.rs.sYT, f.rs.sYB, [&](int iBandY0, int iBandY1) {
        uint8_t pucCol[kDilateColBytes];
        for (int y = iBandY0; y <= iBandY1; ++y) {
            int x = f.rs.sXL;
            if (bVector) x = pfnRow(f, y, x, f.rs.sXR, tHigh, tLow, pucCol);
            FlagDilateRow_Scalar(f, y, x, f.rs.sXR, tHigh, tLow);
        }
    });
}

// Step 5: isolated outliers take the median of their valid neighbours; with
// none they keep their depth. Pixels x0 ... x1 of row y, one at a time;
// pusNear holds IF_MAX_FILTER_WIN_SIZE + IP_RANK_PAD values.
void RepairRow_Scalar(const RdoFrame &f, int y, int x0, int x1, uint16_t *pusNear)
{
    for (int x = x0; x <= x1; ++x) {
        const size_t i = static_cast<size_t>(y) * f.W + x;
        if (x + 7 <= x1 && NoneOf8(f.pstFlag + i, FLAG_BIT_CORR_NEGATIVE)) {
            x += 7;
            continue;
        }
        if (!(f.pstFlag[i].ucFlagValue & FLAG_BIT_CORR_NEGATIVE)) continue;
        const size_t e = EIdx(f, x, y);
        int cnt = 0;
        for (int k = 0; k < f.n; ++k) {
            const size_t q = e + f.piShift[k];
            if (f.pstE[q].ucFlagValue & kClassBits) continue;
            pusNear[cnt++] = f.pusE[q];
        }
        if (cnt == 0) continue;
        // Element of rank cnt >> 1 (the value the half selection sort
        // finds).
        f.pusDepth[i] = IP_FindRankValue16U(pusNear, cnt, cnt >> 1);
    }
}

// IP_FindRankValue16U for n <= 25 values lying in lo ... hi: the bits above
// the highest one in which lo and hi differ are those of every value, so
// the counting starts below them (a rank between lo and hi shares them).
__attribute__((always_inline)) inline uint16_t RankBetween(uint16_t *a, int n, int k, unsigned lo, unsigned hi)
{
    const unsigned uiDiff = lo ^ hi;
    if (uiDiff == 0) return static_cast<uint16_t>(lo);
    const int b0 = 31 - __builtin_clz(uiDiff);
    for (int j = n; j < 32; ++j) a[j] = 65535;
    unsigned r = lo & ~((2u << b0) - 1u);
    for (int b = b0; b >= 0; --b) {
        const uint16_t t = static_cast<uint16_t>(r | (1u << b));
        int iBelow = 0;
        for (int j = 0; j < 32; ++j) iBelow += a[j] < t;
        if (iBelow <= k) r = t;
    }
    return static_cast<uint16_t>(r);
}

#if ORYN_KERNEL_X86
// The same with the 32 values in one AVX-512 register: each bit's count is
// the population of a compare mask (the plain form's sum of 32 compares
// ended in a chain of widening horizontal adds).
ORYN_TARGET_AVX512 inline uint16_t RankBetweenAvx512(uint16_t *a, int n, int k, unsigned lo, unsigned hi)
{
    const unsigned uiDiff = lo ^ hi;
    if (uiDiff == 0) return static_cast<uint16_t>(lo);
    const int b0 = 31 - __builtin_clz(uiDiff);
    for (int j = n; j < 32; ++j) a[j] = 65535;
    const __m512i vA = _mm512_loadu_si512(a);
    unsigned r = lo & ~((2u << b0) - 1u);
    for (int b = b0; b >= 0; --b) {
        const unsigned t = r | (1u << b);
        const __mmask32 m = _mm512_cmplt_epu16_mask(vA, _mm512_set1_epi16(static_cast<short>(t)));
        if (__builtin_popcount(static_cast<unsigned>(m)) <= k) r = t;
    }
    return static_cast<uint16_t>(r);
}
#endif

// Comparator network that puts the kOut smallest of kCells values in order
// at positions 0 ... kOut - 1 (the rest left in any order): Batcher's
// odd-even merge sort over the next power of two, the padding wires taken
// as +infinity (their comparators drop out or rename wires) and every
// comparator that feeds none of the wanted outputs removed; a comparator
// one of whose outputs is no longer read keeps only its min or max.
struct RankNet {
    int iOps = 0;
    int8_t a[160] = {};      // min side
    int8_t b[160] = {};      // max side
    uint8_t kind[160] = {};  // 1 min only, 2 max only, 3 both
    int8_t out[16] = {};     // cell holding the value of each rank
};

constexpr RankNet MakeRankNet(int kCells, int kOut)
{
    RankNet net;
    int iWires = 1;
    while (iWires < kCells) iWires <<= 1;
    int perm[32] = {};
    bool inf[32] = {};
    for (int w = 0; w < iWires; ++w) {
        perm[w] = w;
        inf[w] = w >= kCells;
    }
    int8_t a[256] = {}, b[256] = {};
    int iAll = 0;
    for (int p = 1; p < iWires; p <<= 1) {
        for (int k = p; k >= 1; k >>= 1) {
            for (int j = k % p; j + k < iWires; j += 2 * k) {
                for (int i = 0; i < k && i < iWires - j - k; ++i) {
                    if ((i + j) / (2 * p) != (i + j + k) / (2 * p)) continue;
                    const int lo = i + j, hi = i + j + k;
                    if (inf[hi]) continue;  // min(v, inf) stays where it is
                    if (inf[lo]) {          // the value moves up, inf down
                        const int t = perm[lo];
                        perm[lo] = perm[hi];
                        perm[hi] = t;
                        inf[lo] = false;
                        inf[hi] = true;
                        continue;
                    }
                    a[iAll] = static_cast<int8_t>(perm[lo]);
                    b[iAll] = static_cast<int8_t>(perm[hi]);
                    ++iAll;
                }
            }
        }
    }
    bool live[32] = {};
    for (int r = 0; r < kOut; ++r) {
        net.out[r] = static_cast<int8_t>(perm[r]);
        live[perm[r]] = true;
    }
    uint8_t kind[256] = {};
    for (int t = iAll - 1; t >= 0; --t) {
        kind[t] = static_cast<uint8_t>((live[a[t]] ? 1 : 0) | (live[b[t]] ? 2 : 0));
        if (kind[t] != 0) live[a[t]] = live[b[t]] = true;
    }
    for (int t = 0; t < iAll; ++t) {
        if (kind[t] == 0) continue;
        net.a[net.iOps] = a[t];
        net.b[net.iOps] = b[t];
        net.kind[net.iOps] = kind[t];
        ++net.iOps;
    }
    return net;
}

// The windows of radius 1 and 2; the median's rank is at most cells / 2.
template <int kCells>
struct RepairNet {
    static constexpr RankNet kNet = MakeRankNet(kCells, kCells / 2 + 1);
};
static_assert(RepairNet<9>::kNet.iOps > 0 && RepairNet<9>::kNet.iOps <= 160, "radius 1 network");
static_assert(RepairNet<25>::kNet.iOps > 0 && RepairNet<25>::kNet.iOps <= 160, "radius 2 network");

// One comparator on 16-bit lanes: a = min, b = max (or only the side still
// read).
template <int kKind, typename U>
__attribute__((always_inline)) inline void CompareLanes(U &a, U &b)
{
    const U lt = (U)(a < b);
    const U lo = ORYN_SELECT(U, lt, a, b);
    if constexpr ((kKind & 2) != 0) b = ORYN_SELECT(U, lt, b, a);
    if constexpr ((kKind & 1) != 0) a = lo;
}
#if ORYN_KERNEL_X86
// The unsigned 16-bit min and max instructions (the generic form compares
// and blends).
template <int kKind>
ORYN_TARGET_AVX2 inline void CompareLanes(OrynKernel::Vec<uint16_t, 16> &a, OrynKernel::Vec<uint16_t, 16> &b)
{
    const __m256i x = (__m256i)a, y = (__m256i)b;
    if constexpr ((kKind & 2) != 0) b = (OrynKernel::Vec<uint16_t, 16>)_mm256_max_epu16(x, y);
    if constexpr ((kKind & 1) != 0) a = (OrynKernel::Vec<uint16_t, 16>)_mm256_min_epu16(x, y);
}
template <int kKind>
ORYN_TARGET_AVX512 inline void CompareLanes(OrynKernel::Vec<uint16_t, 32> &a, OrynKernel::Vec<uint16_t, 32> &b)
{
    const __m512i x = (__m512i)a, y = (__m512i)b;
    if constexpr ((kKind & 2) != 0) b = (OrynKernel::Vec<uint16_t, 32>)_mm512_max_epu16(x, y);
    if constexpr ((kKind & 1) != 0) a = (OrynKernel::Vec<uint16_t, 32>)_mm512_min_epu16(x, y);
}
#endif

template <int kCells, typename U, size_t... I>
__attribute__((always_inline)) inline void RunRepairNet(U *c, std::index_sequence<I...>)
{
    constexpr const RankNet &net = RepairNet<kCells>::kNet;
    (CompareLanes<net.kind[I]>(c[net.a[I]], c[net.b[I]]), ...);
}

// Per lane the network output of the lane's rank (ranks run 0 ... R - 1).
template <int kCells, typename U, size_t... R>
__attribute__((always_inline)) inline void PickRank(U &res, const U *c, const U &rank, std::index_sequence<R...>)
{
    constexpr const RankNet &net = RepairNet<kCells>::kNet;
    res = c[net.out[0]];
    ((res = ORYN_SELECT(U, rank == static_cast<uint16_t>(R), c[net.out[R]], res)), ...);
}

// Number of the kN flags from p on that have the bit ucBit (one bit), by
// 64-bit words: each byte adds its bit to the word's population.
template <int kN>
__attribute__((always_inline)) inline int CountFlagged(const uint8_t *p, uint8_t ucBit)
{
    static_assert(kN % 8 == 0, "whole words");
    int iCount = 0;
    for (int w = 0; w < kN; w += 8) {
        uint64_t v;
        std::memcpy(&v, p + w, sizeof(v));
        iCount += __builtin_popcountll(v & (0x0101010101010101ull * ucBit));
    }
    return iCount;
}

// The window's cells of N neighbouring pixels (pusE, pucF: snapshots at the
// first pixel), an invalid cell (a class bit set) reading 65535, and per
// lane the number of valid cells. One cell per call, unrolled by the
// callers' index sequences so that the cells stay in registers.
template <size_t kK, typename U>
__attribute__((always_inline)) inline void LoadRepairCell(U *cells, U &cnt, const uint16_t *pusE, const uint8_t *pucF,
                                                          const int *piShift)
{
    typedef OrynKernel::Vec<uint8_t, sizeof(U) / sizeof(uint16_t)> B;
    U v;
    B fl8;
    OrynKernel::loadLanes(v, pusE + piShift[kK]);
    OrynKernel::loadLanes(fl8, pucF + piShift[kK]);
    const U valid = (U)((__builtin_convertvector(fl8, U) & static_cast<uint16_t>(kClassBits)) == 0);
    cells[kK] = v | ~valid;
    cnt -= valid;  // a true lane is all ones: minus -1
}
template <typename U, size_t... K>
__attribute__((always_inline)) inline void LoadRepairCells(U *cells, U &cnt, const uint16_t *pusE, const uint8_t *pucF,
                                                           const int *piShift, std::index_sequence<K...>)
{
    cnt = U{};
    (LoadRepairCell<K>(cells, cnt, pusE, pucF, piShift), ...);
}
#if ORYN_KERNEL_X86
// With AVX-512 lane masks: the flags tested as bytes, the valid cells loaded
// under the mask over all ones, the counts added under it (in two sums).
template <size_t kK>
ORYN_TARGET_AVX512 __attribute__((always_inline)) inline void LoadRepairCellAvx512(OrynKernel::Vec<uint16_t, 32> *cells,
                                                                                   __m512i *pSum, const uint16_t *pusE,
                                                                                   const uint8_t *pucF,
                                                                                   const int *piShift)
{
    const __m256i vClass = _mm256_set1_epi8(static_cast<char>(kClassBits));
    const __mmask32 valid =
        _mm256_testn_epi8_mask(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(pucF + piShift[kK])), vClass);
    cells[kK] =
        (OrynKernel::Vec<uint16_t, 32>)_mm512_mask_loadu_epi16(_mm512_set1_epi16(-1), valid, pusE + piShift[kK]);
    pSum[kK & 1] = _mm512_mask_add_epi16(pSum[kK & 1], valid, pSum[kK & 1], _mm512_set1_epi16(1));
}
template <size_t... K>
ORYN_TARGET_AVX512 inline void LoadRepairCells(OrynKernel::Vec<uint16_t, 32> *cells, OrynKernel::Vec<uint16_t, 32> &cnt,
                                               const uint16_t *pusE, const uint8_t *pucF, const int *piShift,
                                               std::index_sequence<K...>)
{
    __m512i aSum[2] = {_mm512_setzero_si512(), _mm512_setzero_si512()};
    (LoadRepairCellAvx512<K>(cells, aSum, pusE, pucF, piShift), ...);
    cnt = (OrynKernel::Vec<uint16_t, 32>)_mm512_add_epi16(aSum[0], aSum[1]);
}
#endif

// The same median for N neighbouring pixels at a time in 16-bit lanes: the
// cells of every lane go through the comparator network above, an invalid
// cell reading 65535 so that it sorts after every valid one (a valid 65535
// ties with it: the same value); each lane then takes the output of its own
// rank, its count of valid cells >> 1. A group with a single outlier takes
// it alone by the bit-wise rank counting (on frames of the 640 x 480 kit
// most groups of 32 hold 5 to 13 outliers). kCells is the window's size, n
// (9 or 25). Returns the first pixel left to the scalar form.
template <size_t N, int kCells>
__attribute__((always_inline)) inline int RepairRowBody(const RdoFrame &f, int y, int x0, int x1, uint16_t *pusNear)
{
    typedef OrynKernel::Vec<uint16_t, N> U;
    typedef OrynKernel::Vec<uint8_t, N> B;
    constexpr int kN = static_cast<int>(N);
    constexpr int kRanks = kCells / 2 + 1;
    const U vNeg = U{} + static_cast<uint16_t>(FLAG_BIT_CORR_NEGATIVE);
    const U vOne = U{} + static_cast<uint16_t>(1);
    const uint16_t *pusRowE = f.pusE + EIdx(f, 0, y);
    const FLAG_PIXEL *pstRowE = f.pstE + EIdx(f, 0, y);
    const uint8_t *pucFlag = reinterpret_cast<const uint8_t *>(f.pstFlag + static_cast<size_t>(y) * f.W);
    uint16_t *pusDepth = f.pusDepth + static_cast<size_t>(y) * f.W;
    int iShift[kCells];
    for (int k = 0; k < kCells; ++k) iShift[k] = f.piShift[k];
    int x = x0;
    for (; x + kN - 1 <= x1; x += kN) {
        const int iOutliers = CountFlagged<kN>(pucFlag + x, FLAG_BIT_CORR_NEGATIVE);
        if (iOutliers == 0) continue;
        if (iOutliers < 2) {
            // A single outlier: the neighbours gathered without
            // branches and ranked in this instruction set's lanes.
            for (int l = 0; l < kN; ++l) {
                if ((pucFlag[x + l] & FLAG_BIT_CORR_NEGATIVE) == 0) continue;
                const uint16_t *pusC = pusRowE + x + l;
                const uint8_t *pucC = reinterpret_cast<const uint8_t *>(pstRowE + x + l);
                int cnt = 0;
                unsigned uiLo = 65535, uiHi = 0;
                for (int k = 0; k < kCells; ++k) {
                    const unsigned v = pusC[iShift[k]];
                    const bool bValid = (pucC[iShift[k]] & kClassBits) == 0;
                    pusNear[cnt] = static_cast<uint16_t>(v);
                    cnt += bValid;
                    uiLo = bValid && v < uiLo ? v : uiLo;
                    uiHi = bValid && v > uiHi ? v : uiHi;
                }
                if (cnt == 0) continue;
#if ORYN_KERNEL_X86
                if constexpr (N == 32) {
                    pusDepth[x + l] = RankBetweenAvx512(pusNear, cnt, cnt >> 1, uiLo, uiHi);
                    continue;
                }
#endif
                pusDepth[x + l] = RankBetween(pusNear, cnt, cnt >> 1, uiLo, uiHi);
            }
            continue;
        }
        B own8;
        OrynKernel::loadLanes(own8, pucFlag + x);
        const U neg = (U)((__builtin_convertvector(own8, U) & vNeg) != 0);
        U cells[kCells];
        U cnt;
        LoadRepairCells(cells, cnt, pusRowE + x, reinterpret_cast<const uint8_t *>(pstRowE + x), iShift,
                        std::make_index_sequence<static_cast<size_t>(kCells)>{});
        RunRepairNet<kCells>(cells, std::make_index_sequence<static_cast<size_t>(RepairNet<kCells>::kNet.iOps)>{});
        U r;
        PickRank<kCells>(r, cells, cnt >> 1, std::make_index_sequence<static_cast<size_t>(kRanks)>{});
        const U take = neg & (U)(cnt >= vOne);
        U d;
        OrynKernel::loadLanes(d, pusDepth + x);
        d = ORYN_SELECT(U, take, r, d);
        OrynKernel::storeLanes(pusDepth + x, d);
    }
    return x;
}

// The windows the vector repair has a network for (radius 1 and 2); any
// other is left to the scalar form.
template <size_t N>
__attribute__((always_inline)) inline int RepairRowAnyWindow(const RdoFrame &f, int y, int x0, int x1, uint16_t *p)
{
    if (f.n == 25) return RepairRowBody<N, 25>(f, y, x0, x1, p);
    if (f.n == 9) return RepairRowBody<N, 9>(f, y, x0, x1, p);
    return x0;
}

using RepairRowFn = int (*)(const RdoFrame &, int, int, int, uint16_t *);
int RepairRowBaseline(const RdoFrame &f, int y, int x0, int x1, uint16_t *p)
{
    return RepairRowAnyWindow<8>(f, y, x0, x1, p);
}
#if ORYN_KERNEL_X86
ORYN_TARGET_AVX2 int RepairRowAvx2(const RdoFrame &f, int y, int x0, int x1, uint16_t *p)
{
    return RepairRowAnyWindow<16>(f, y, x0, x1, p);
}
ORYN_TARGET_AVX512 int RepairRowAvx512(const RdoFrame &f, int y, int x0, int x1, uint16_t *p)
{
    return RepairRowAnyWindow<32>(f, y, x0, x1, p);
}
#endif

RepairRowFn PickRepairRow()
{
    static const OrynKernel::IsaTable<RepairRowFn> t = OrynKernel::makeIsaTable<RepairRowFn>(
        RepairRowBaseline, ORYN_X86_ONLY(RepairRowAvx2), ORYN_X86_ONLY(RepairRowAvx512));
    return t.pick();
}

void RepairOutliers(const RdoFrame &f)
{
    SnapshotFlags(f);
    const bool bVector = IF_VectorPathsEnabled();
    const RepairRowFn pfnRow = PickRepairRow();
    IF_ForRowBands(f.rs.sYT, f.rs.sYB, [&](int iBandY0, int iBandY1) {
        uint16_t pusNear[IF_MAX_FILTER_WIN_SIZE + IP_RANK_PAD];
        for (int y = iBandY0; y <= iBandY1; ++y) {
            int x = f.rs.sXL;
            if (bVector) x = pfnRow(f, y, x, f.rs.sXR, pusNear);
            RepairRow_Scalar(f, y, x, f.rs.sXR, pusNear);
        }
    });
}

}  // namespace

bool RDO_RemoveDepthOutliers(uint16_t *pusDepth, FLAG_PIXEL *pstFlag, RDO_INPARAS *pstInParas, int iWidth, int iHeight,
                             RECT16S rsROIRect, float fUnitOfDepthMM, PP_DENOISE_LEVEL eRDOLvl,
                             PP_DENOISE_LEVEL eRDOLvlLastFrm, BBOOL bEnableCalcCostTime, RDO_OUTPARAS *pstOutParas,
                             uint8_t ucEnableLogFile)
{
    (void)eRDOLvlLastFrm;
    (void)bEnableCalcCostTime;
    if (pstOutParas != nullptr) std::memset(pstOutParas, 0, sizeof(*pstOutParas));
    if (pusDepth == nullptr || iWidth < 1 || iHeight < 1) {
        const GLB_LogFile log(PP_LOG_RUN, ucEnableLogFile);
        log.Write("\n------ Remove Depth Outliers Fail!\n");
        if (pusDepth == nullptr) {
            log.Write("       Error: input pusDepth == NULL!\n");
        } else {
            log.Write("       Error: input iWidthh = %d, iHeight = %d\n", iWidth, iHeight);
        }
        return false;
    }
    if (pstFlag == nullptr || pstInParas == nullptr || pstInParas->pGlbDynBuffers == nullptr) return false;
    if (eRDOLvl < 1) return false;
    if (!(fUnitOfDepthMM > 1e-6f) || !std::isfinite(fUnitOfDepthMM)) return false;
    auto *pst = static_cast<RDO_GLB_BUFFERS *>(pstInParas->pThisGlbBuffer);
    if (!RDO_HasDynBuffers(pst) || pst->pstGlbVars == nullptr) return false;
    if (iWidth > pst->iWidth || iHeight > pst->iHeight || iWidth > ORYNTPP_MAX_IMG_WIDTH) return false;
    const RDO_GLBVAR &v = *pst->pstGlbVars;
    const int li = (eRDOLvl > 5 ? 5 : eRDOLvl) - 1;
    RdoFrame f;
    f.r = v.usThFPDepthBoxRadius[li];
    f.W = iWidth;
    f.H = iHeight;
    f.EW = iWidth + 2 * f.r;
    f.EH = iHeight + 2 * f.r;
    f.rs = IF_NormalizeRect(rsROIRect, iWidth, iHeight);
    const int iWin = 2 * f.r + 1;
    if (f.rs.sXR - f.rs.sXL + 1 < iWin || f.rs.sYB - f.rs.sYT + 1 < iWin) return false;
    GLB_DYN_BUFFERS *pstDyn = pstInParas->pGlbDynBuffers;
    if (static_cast<size_t>(f.EW) * f.EH > pstDyn->uiExpandImgCap) return false;
    const double dMax = v.usThDepthBoxRadiusMaxMM[li] / static_cast<double>(fUnitOfDepthMM);
    const double dMin = v.usThDepthBoxRadiusMinMM[li] / static_cast<double>(fUnitOfDepthMM);
    f.iMaxLSB = dMax > 1e9 ? 1000000000 : static_cast<int>(dMax);
    f.iMinLSB = dMin > 1e9 ? 1000000000 : static_cast<int>(dMin);
    f.pusDepth = pusDepth;
    f.pstFlag = pstFlag;
    f.pstE = pstDyn->pucExpandFlagTemp;
    IF_CalcCoorShiftInFilterWin(pst->piNearWinCoorShift, &f.n, f.EW, iWin, iWin);
    f.piShift = pst->piNearWinCoorShift;
    // Step 1: depth snapshot, read by every step.
    uint16_t *pusE = pstDyn->pusExpandImgTemp;
    IP_ExpandImageIn2Out(pusDepth, iWidth, iHeight, pusE, f.EW, f.EH);
    f.pusE = pusE;
    FindFlyPixels(f, v.fThFPFindDensityMax[li]);
    if (pstInParas->bEnableDeFlyPixelStyle == 0) ReConfirmOutliersForEdge(f);
    FlagDilate(f, v.fThFPClassHignThresh[li], v.fThFPClassLowThresh[li]);
    RepairOutliers(f);
    return true;
}

}  // namespace NAMESPACE_PP
