// Vector fast paths of the window filters on the kernel base's generic
// lanes, chosen at run time per instruction set; each gives exactly the
// results of its scalar form (same operations per pixel in the same order,
// no fused multiply-add).
#include <atomic>
#include <cstdlib>
#include <cstring>

#include "Common/image_filter.h"
#include "kernel/dispatch.h"
#include "kernel/simd.h"

namespace NAMESPACE_COMMON {

namespace {
std::atomic<bool> g_bVectorPaths{true};
std::atomic<int> g_iRowBandThreads{0};
}  // namespace

bool IF_VectorPathsEnabled() { return g_bVectorPaths.load(std::memory_order_relaxed); }

void IF_SetVectorPathsEnabled(bool bOn) { g_bVectorPaths.store(bOn, std::memory_order_relaxed); }

int IF_GetRowBandThreads() { return g_iRowBandThreads.load(std::memory_order_relaxed); }

void IF_SetRowBandThreads(int iThreads)
{
    g_iRowBandThreads.store(iThreads < 0 ? 0 : iThreads, std::memory_order_relaxed);
}

namespace {

using OrynKernel::loadLanes;
using OrynKernel::storeLanes;
using OrynKernel::Vec;

// The bodies below run N pixels per step in 32-bit lanes (4 on the 128-bit
// baseline, 8 with AVX2, 16 with AVX-512) and do per pixel exactly what the
// scalar rows do, in the same order: integer weights, float sums, no fused
// multiply-add (the family builds with -ffp-contract=off).

// True when one of the N flag bytes from p on has one of the bits.
template <size_t N>
__attribute__((always_inline)) inline uint64_t FlagBitsOf(const uint8_t *p)
{
    uint64_t a = 0, b = 0;
    std::memcpy(&a, p, N < 8 ? N : 8);
    if (N > 8) std::memcpy(&b, p + 8, N - 8);
    return a | b;
}

// The window sums of N pixels: vW the integer weights, vS the float sum of
// weight x value, cell by cell in the order of the offset table. kFlags:
// the neighbours' flags can drop cells.
template <size_t N, bool kFlags>
__attribute__((always_inline)) inline void BilateralCells(const IF_BF_ROW &r, int x, const Vec<int32_t, N> &c,
                                                          const OrynKernel::TableLanes<Vec<int32_t, N>> &table,
                                                          Vec<uint32_t, N> &vW, Vec<float, N> &vS)
{
    typedef Vec<int32_t, N> I;
    typedef Vec<uint32_t, N> UI;
    typedef Vec<float, N> F;
    const I vZero = I{};
    const I vLen = vZero + r.iLen;
    const I vNoWeight = vZero + static_cast<int32_t>(FLAG_BIT_FUSION_EXPAND | FLAG_BIT_FLY_PIXEL);
    const uint8_t *pucE = reinterpret_cast<const uint8_t *>(r.pstE);
    for (int k = 0; k < r.n; ++k) {
        const ptrdiff_t e = x + r.piShift[k];
        I v;
        OrynKernel::widenLanes(v, r.pusE + e);
        I d = v - c;
        d = ORYN_SELECT(I, d < vZero, -d, d);
        if (kFlags) {
            // A dropping flag (bit 4 or 6) lifts the difference to 2^20 or
            // more, past every table length the caller lets through: one
            // test drops the cell for either reason. A second lane mask
            // combined with this one made the compiler build the masks lane
            // by lane.
            I f;
            OrynKernel::widenLanes(f, pucE + e);
            d |= (f & vNoWeight) << 16;
        }
        const I keep = d < vLen;
        I wi;
        table.lookup(wi, I(d & keep));  // dropped cells read entry 0
        const UI w = ((UI)wi * r.puiDist[k]) & (UI)keep;
        vW += w;
        vS += __builtin_convertvector((I)w, F) * __builtin_convertvector(v, F);
    }
}

// Low value and mean weight of N pixels from their window sums.
template <size_t N>
__attribute__((always_inline)) inline void BilateralFinish(const IF_BF_ROW &r, int x, const Vec<int32_t, N> &c,
                                                           const Vec<uint32_t, N> &vW, const Vec<float, N> &vS)
{
    typedef Vec<int32_t, N> I;
    typedef Vec<float, N> F;
    typedef Vec<uint16_t, N> U16;
    constexpr uint64_t kNoWeight8 = 0x0101010101010101ull * (FLAG_BIT_FUSION_EXPAND | FLAG_BIT_FLY_PIXEL);
    const I vZero = I{};
    const I vNoWeight = vZero + static_cast<int32_t>(FLAG_BIT_FUSION_EXPAND | FLAG_BIT_FLY_PIXEL);
    const F vOne = F{} + 1.0f, vMax = F{} + 65535.0f, vInv = F{} + r.fInvCells;
    // The weight sum stays below 2^31 (checked by the caller).
    const I iW = (I)vW;
    const I empty = iW == vZero;
    const F fW = __builtin_convertvector(iW, F);
    F q = vS / ORYN_SELECT(F, empty, vOne, fW);
    q = ORYN_SELECT(F, q > vMax, vMax, q);  // q >= 0: truncation is the floor
    I keepC = empty;
    if (r.pstFlagRow != nullptr &&
        (FlagBitsOf<N>(reinterpret_cast<const uint8_t *>(r.pstFlagRow + x)) & kNoWeight8) != 0) {
        // Flagged pixels keep their value: their weight sum counts as
        // zero (flag bits 4 and 6: at most 80, so + 127 reaches bit 7
        // exactly when one is set). One lane test, as in the cells.
        I f;
        OrynKernel::widenLanes(f, reinterpret_cast<const uint8_t *>(r.pstFlagRow + x));
        static_assert(
            (FLAG_BIT_FUSION_EXPAND | FLAG_BIT_FLY_PIXEL) + 127 < 256 &&
                (FLAG_BIT_FUSION_EXPAND < FLAG_BIT_FLY_PIXEL ? FLAG_BIT_FUSION_EXPAND : FLAG_BIT_FLY_PIXEL) + 127 >=
                    128,
            "flag bits 1 ... 128");
        const I gate = ((f & vNoWeight) + 127) >> 7;
        keepC = (iW & (gate - 1)) == vZero;
    }
    const I low = ORYN_SELECT(I, keepC, c, __builtin_convertvector(q, I));
    storeLanes(r.pusLowRow + x, __builtin_convertvector(low, U16));
    if (r.pusWeightRow != nullptr) {
        I wm = __builtin_convertvector(fW * vInv, I) >> r.iShift;
        wm = ORYN_SELECT(I, wm > 65535, vZero + 65535, wm);
        storeLanes(r.pusWeightRow + x, __builtin_convertvector(wm, U16));
    }
}

// True when a cell of the N pixels from x on has a flag that drops it.
template <size_t N>
__attribute__((always_inline)) inline bool AnyCellFlagged(const IF_BF_ROW &r, int x)
{
    constexpr uint64_t kNoWeight8 = 0x0101010101010101ull * (FLAG_BIT_FUSION_EXPAND | FLAG_BIT_FLY_PIXEL);
    const uint8_t *pucE = reinterpret_cast<const uint8_t *>(r.pstE);
    if (pucE == nullptr) return false;
    uint64_t u = 0;
    for (int k = 0; k < r.n; ++k) u |= FlagBitsOf<N>(pucE + x + r.piShift[k]);
    return (u & kNoWeight8) != 0;
}

template <size_t N>
__attribute__((always_inline)) inline int BilateralBody(const IF_BF_ROW &r, int x0, int x1)
{
    typedef Vec<int32_t, N> I;
    typedef Vec<uint32_t, N> UI;
    typedef Vec<float, N> F;
    constexpr int kN = static_cast<int>(N);
    OrynKernel::TableLanes<I> table;
    table.load(reinterpret_cast<const int32_t *>(r.puiIntensity), r.iLen);
    int x = x0;
    for (; x + kN - 1 <= x1; x += kN) {
        I c;
        OrynKernel::widenLanes(c, r.pusImgRow + x);
        UI vW = UI{};
        F vS = F{};
        // Flags that drop a cell are rare: the cells of these pixels are
        // checked once, and the per-cell test runs only where one is set.
        if (AnyCellFlagged<N>(r, x)) {
            BilateralCells<N, true>(r, x, c, table, vW, vS);
        } else {
            BilateralCells<N, false>(r, x, c, table, vW, vS);
        }
        BilateralFinish<N>(r, x, c, vW, vS);
    }
    return x;
}

// The window sums of N pixels with shared range weights (IF_BF_PAIRS);
// order and operations per cell as in BilateralCells.
template <size_t N, bool kFlags>
__attribute__((always_inline)) inline void PairedCells(const IF_BF_ROW &r, const IF_BF_PAIRS &p,
                                                       const OrynKernel::TableLanes<Vec<int32_t, N>> &table, int x,
                                                       const Vec<int32_t, N> &c, Vec<uint32_t, N> &vW,
                                                       Vec<float, N> &vS)
{
    typedef Vec<int32_t, N> I;
    typedef Vec<uint32_t, N> UI;
    typedef Vec<float, N> F;
    const I vZero = I{};
    const I vLen = vZero + r.iLen;
    const I vNoWeight = vZero + static_cast<int32_t>(FLAG_BIT_FUSION_EXPAND | FLAG_BIT_FLY_PIXEL);
    const uint8_t *pucE = reinterpret_cast<const uint8_t *>(r.pstE);
    for (int k = 0; k < r.n; ++k) {
        const ptrdiff_t e = x + r.piShift[k];
        I v;
        OrynKernel::widenLanes(v, r.pusE + e);
        I wi;
        if (p.ppiW[k] != nullptr) {
            loadLanes(wi, p.ppiW[k] + x);
        } else if (k == p.iCentre) {
            wi = vZero + p.iCentreW;
        } else {
            I d = v - c;
            d = ORYN_SELECT(I, d < vZero, -d, d);
            const I keep = d < vLen;
            table.lookup(wi, I(d & keep));
            wi &= keep;
        }
        UI w = (UI)wi * r.puiDist[k];
        if (kFlags) {
            I f;
            OrynKernel::widenLanes(f, pucE + e);
            w &= (UI)((f & vNoWeight) == vZero);
        }
        vW += w;
        vS += __builtin_convertvector((I)w, F) * __builtin_convertvector(v, F);
    }
}

template <size_t N>
__attribute__((always_inline)) inline int BilateralPairedBody(const IF_BF_ROW &r, const IF_BF_PAIRS &p, int x0, int x1)
{
    typedef Vec<int32_t, N> I;
    typedef Vec<uint32_t, N> UI;
    typedef Vec<float, N> F;
    constexpr int kN = static_cast<int>(N);
    const I vZero = I{};
    const I vLen = vZero + r.iLen;
    OrynKernel::TableLanes<I> table;
    table.load(reinterpret_cast<const int32_t *>(r.puiIntensity), r.iLen);
    int x = x0;
    for (; x + kN - 1 <= x1; x += kN) {
        I c;
        OrynKernel::widenLanes(c, r.pusImgRow + x);
        // The shared weights of these pixels, before the cells read them.
        for (int j = 0; j < p.iJobs; ++j) {
            I v;
            OrynKernel::widenLanes(v, r.pusE + x + p.piJobShift[j]);
            I d = v - c;
            d = ORYN_SELECT(I, d < vZero, -d, d);
            const I keep = d < vLen;
            I w;
            table.lookup(w, I(d & keep));
            storeLanes(p.ppiJobOut[j] + x, I(w & keep));
        }
        UI vW = UI{};
        F vS = F{};
        if (AnyCellFlagged<N>(r, x)) {
            PairedCells<N, true>(r, p, table, x, c, vW, vS);
        } else {
            PairedCells<N, false>(r, p, table, x, c, vW, vS);
        }
        BilateralFinish<N>(r, x, c, vW, vS);
    }
    return x;
}

// The first entries of the range weight table as 16-bit words, looked up
// for M lanes of 16-bit indices at once. load() fails when one of them
// needs more than 16 bits; covers(idx) tells whether every index lies in
// the part loaded (below kWordTableLen and the table's length).
constexpr int kWordTableLen = 1024;
struct WordTableData {
    alignas(64) uint16_t words[kWordTableLen];
    int len = 0;
    __attribute__((always_inline)) inline bool load(const uint32_t *t, int n)
    {
        len = n < kWordTableLen ? (n > 0 ? n : 0) : kWordTableLen;
        uint32_t uiHigh = 0;
        for (int i = 0; i < len; ++i) {
            uiHigh |= t[i] >> 16;
            words[i] = static_cast<uint16_t>(t[i]);
        }
        for (int i = len; i < kWordTableLen; ++i) words[i] = 0;
        return uiHigh == 0;
    }
};
// The plain form reads lane by lane.
template <size_t M>
struct WordTable : WordTableData {
    typedef Vec<uint16_t, M> W;
    __attribute__((always_inline)) inline bool covers(const W &idx) const
    {
        return !OrynKernel::anyLane(idx >= static_cast<uint16_t>(len));
    }
    __attribute__((always_inline)) inline void lookup(W &out, const W &idx) const
    {
        for (size_t l = 0; l < M; ++l) out[l] = words[idx[l]];
    }
    // m look-ups at once; uOr: the OR of their indices, which covers() holds.
    __attribute__((always_inline)) inline void lookupMany(W *out, const W *idx, int m, const W & /*uOr*/) const
    {
        for (int i = 0; i < m; ++i) lookup(out[i], idx[i]);
    }
};
// 2N 16-bit lanes (W) widened to two halves of N 32-bit lanes (I).
template <typename W, typename I>
__attribute__((always_inline)) inline void WidenHalves(const W &v, I &lo, I &hi)
{
    constexpr size_t N = sizeof(I) / sizeof(int32_t);
    static_assert(sizeof(W) == N * 2 * sizeof(uint16_t), "2N 16-bit lanes");
    Vec<uint16_t, N> h[2];
    std::memcpy(h, &v, sizeof v);
    lo = __builtin_convertvector(h[0], I);
    hi = __builtin_convertvector(h[1], I);
}
#if ORYN_KERNEL_X86
// AVX-512: 64 entries per register pair, picked by word permutes, the pairs
// by a blend tree over as many of them as the largest index needs (one
// below 64, eight below 512, sixteen from there on): a fraction of the cost
// of two hardware gathers, which are slow on AMD cores.
template <>
struct WordTable<32> : WordTableData {
    typedef Vec<uint16_t, 32> W;
    ORYN_TARGET_AVX512 inline bool covers(const W &idx) const
    {
        return _mm512_cmpge_epu16_mask((__m512i)idx, _mm512_set1_epi16(static_cast<short>(len))) == 0;
    }
    // Entries w ... w + 64 P - 1 (P register pairs).
    template <int P>
    ORYN_TARGET_AVX512 inline __m512i Tree(__m512i i, const uint16_t *w) const
    {
        if constexpr (P == 1) {
            return _mm512_permutex2var_epi16(_mm512_load_si512(w), i, _mm512_load_si512(w + 32));
        } else {
            const __m512i lo = Tree<P / 2>(i, w), hi = Tree<P / 2>(i, w + 32 * P);
            return _mm512_mask_blend_epi16(_mm512_test_epi16_mask(i, _mm512_set1_epi16(32 * P)), lo, hi);
        }
    }
    ORYN_TARGET_AVX512 inline void lookup(W &out, const W &idx) const
    {
        const __m512i i = (__m512i)idx;
        if (_mm512_cmpge_epu16_mask(i, _mm512_set1_epi16(64)) == 0) {
            out = (W)Tree<1>(i, words);
        } else if (_mm512_cmpge_epu16_mask(i, _mm512_set1_epi16(512)) == 0) {
            out = (W)Tree<8>(i, words);
        } else {
            out = (W)Tree<16>(i, words);
        }
    }
    // Register pairs of the table kept in registers over a batch of look-ups.
    template <int P>
    ORYN_TARGET_AVX512 static inline __m512i TreeRegs(__m512i i, const __m512i *t)
    {
        if constexpr (P == 1) {
            return _mm512_permutex2var_epi16(t[0], i, t[1]);
        } else {
            const __m512i lo = TreeRegs<P / 2>(i, t), hi = TreeRegs<P / 2>(i, t + P);
            return _mm512_mask_blend_epi16(_mm512_test_epi16_mask(i, _mm512_set1_epi16(32 * P)), lo, hi);
        }
    }
    // The table read once for a batch, as far as the OR of its indices (at
    // least their largest) needs; below 512 each look-up under 64 takes one
    // pair.
    ORYN_TARGET_AVX512 inline void lookupMany(W *out, const W *idx, int m, const W &uOr) const
    {
        const __m512i o = (__m512i)uOr;
        if (_mm512_cmpge_epu16_mask(o, _mm512_set1_epi16(64)) == 0) {
            const __m512i t0 = _mm512_load_si512(words), t1 = _mm512_load_si512(words + 32);
            for (int i = 0; i < m; ++i) out[i] = (W)_mm512_permutex2var_epi16(t0, (__m512i)idx[i], t1);
        } else if (_mm512_cmpge_epu16_mask(o, _mm512_set1_epi16(512)) == 0) {
            __m512i t[16];
            for (int j = 0; j < 16; ++j) t[j] = _mm512_load_si512(words + 32 * j);
            for (int i = 0; i < m; ++i) {
                const __m512i v = (__m512i)idx[i];
                if (_mm512_cmpge_epu16_mask(v, _mm512_set1_epi16(64)) == 0) {
                    out[i] = (W)TreeRegs<1>(v, t);
                } else {
                    out[i] = (W)TreeRegs<8>(v, t);
                }
            }
        } else {
            for (int i = 0; i < m; ++i) out[i] = (W)Tree<16>((__m512i)idx[i], words);
        }
    }
};
ORYN_TARGET_AVX512 inline void WidenHalves(const Vec<uint16_t, 32> &v, Vec<int32_t, 16> &lo, Vec<int32_t, 16> &hi)
{
    const __mmask16 kAll = 0xFFFF;
    lo = (Vec<int32_t, 16>)_mm512_maskz_cvtepu16_epi32(kAll, _mm512_maskz_extracti64x4_epi64(0xFF, (__m512i)v, 0));
    hi = (Vec<int32_t, 16>)_mm512_maskz_cvtepu16_epi32(kAll, _mm512_maskz_extracti64x4_epi64(0xFF, (__m512i)v, 1));
}
#endif

// Table indices of 2N pixels (values v against centres c, 2N 16-bit lanes
// each): the difference where it is below the table's length (keep), else 0.
template <size_t N>
__attribute__((always_inline)) inline void RangeIndexWide(const IF_BF_ROW &r, const Vec<uint16_t, 2 * N> &v,
                                                          const Vec<uint16_t, 2 * N> &c, Vec<uint16_t, 2 * N> &idx,
                                                          Vec<uint16_t, 2 * N> &keep)
{
    typedef Vec<uint16_t, 2 * N> W;
    const W d = ORYN_SELECT(W, v > c, v - c, c - v);
    keep = (W)(d < static_cast<uint16_t>(r.iLen));  // the caller keeps the length below 2^16
    idx = d & keep;
}

// Range weights of 2N pixels from their indices, in two halves of N 32-bit
// lanes; 0 where keep is clear. The word table answers when it holds every
// index, the 32-bit table else.
template <size_t N>
__attribute__((always_inline)) inline void RangeLookupWide(const WordTable<2 * N> &words,
                                                           const OrynKernel::TableLanes<Vec<int32_t, N>> &table,
                                                           const Vec<uint16_t, 2 * N> &idx,
                                                           const Vec<uint16_t, 2 * N> &keep, Vec<int32_t, N> &w0,
                                                           Vec<int32_t, N> &w1)
{
    typedef Vec<uint16_t, 2 * N> W;
    typedef Vec<int32_t, N> I;
    if (words.covers(idx)) {
        W w;
        words.lookup(w, idx);
        WidenHalves(W(w & keep), w0, w1);
    } else {
        I i0, i1, k0, k1;
        WidenHalves(idx, i0, i1);
        WidenHalves(keep, k0, k1);
        table.lookup(w0, i0);
        table.lookup(w1, i1);
        w0 &= k0 != I{};
        w1 &= k1 != I{};
    }
}

template <size_t N>
__attribute__((always_inline)) inline void RangeWeightsWide(const IF_BF_ROW &r, const WordTable<2 * N> &words,
                                                            const OrynKernel::TableLanes<Vec<int32_t, N>> &table,
                                                            const Vec<uint16_t, 2 * N> &v,
                                                            const Vec<uint16_t, 2 * N> &c, Vec<int32_t, N> &w0,
                                                            Vec<int32_t, N> &w1)
{
    Vec<uint16_t, 2 * N> idx, keep;
    RangeIndexWide<N>(r, v, c, idx, keep);
    RangeLookupWide<N>(words, table, idx, keep, w0, w1);
}

// The window sums of 2N pixels in two halves of N lanes (values cw), as
// PairedCells does them per half. piW0, piW1 (or null): the weights of the
// cells that look theirs up, in cell order.
template <size_t N, bool kFlags>
__attribute__((always_inline)) inline void PairedCellsWide(const IF_BF_ROW &r, const IF_BF_PAIRS &p,
                                                           const WordTable<2 * N> &words,
                                                           const OrynKernel::TableLanes<Vec<int32_t, N>> &table, int x,
                                                           const Vec<uint16_t, 2 * N> &cw, const Vec<int32_t, N> *piW0,
                                                           const Vec<int32_t, N> *piW1, Vec<uint32_t, N> &vW0,
                                                           Vec<uint32_t, N> &vW1, Vec<float, N> &vS0,
                                                           Vec<float, N> &vS1)
{
    typedef Vec<int32_t, N> I;
    typedef Vec<uint32_t, N> UI;
    typedef Vec<float, N> F;
    typedef Vec<uint16_t, 2 * N> W;
    constexpr int kN = static_cast<int>(N);
    const I vZero = I{};
    const I vNoWeight = vZero + static_cast<int32_t>(FLAG_BIT_FUSION_EXPAND | FLAG_BIT_FLY_PIXEL);
    const uint8_t *pucE = reinterpret_cast<const uint8_t *>(r.pstE);
    for (int k = 0; k < r.n; ++k) {
        const ptrdiff_t e = x + r.piShift[k];
        I wi0, wi1;
        if (p.ppiW[k] != nullptr) {
            loadLanes(wi0, p.ppiW[k] + x);
            loadLanes(wi1, p.ppiW[k] + x + kN);
        } else if (k == p.iCentre) {
            wi0 = wi1 = vZero + p.iCentreW;
        } else if (piW0 != nullptr) {
            wi0 = *piW0++;
            wi1 = *piW1++;
        } else {
            W vw;
            loadLanes(vw, r.pusE + e);
            RangeWeightsWide<N>(r, words, table, vw, cw, wi0, wi1);
        }
        UI w0 = (UI)wi0 * r.puiDist[k], w1 = (UI)wi1 * r.puiDist[k];
        if (kFlags) {
            I f0, f1;
            OrynKernel::widenLanes(f0, pucE + e);
            OrynKernel::widenLanes(f1, pucE + e + kN);
            w0 = ORYN_SELECT(UI, (f0 & vNoWeight) == vZero, w0, UI{});
            w1 = ORYN_SELECT(UI, (f1 & vNoWeight) == vZero, w1, UI{});
        }
        I v0, v1;
        OrynKernel::widenLanes(v0, r.pusE + e);
        OrynKernel::widenLanes(v1, r.pusE + e + kN);
        vW0 += w0;
        vW1 += w1;
        vS0 += __builtin_convertvector((I)w0, F) * __builtin_convertvector(v0, F);
        vS1 += __builtin_convertvector((I)w1, F) * __builtin_convertvector(v1, F);
    }
}

// The paired row 2N pixels per step: the range weights in 16-bit lanes
// through the word table, the sums in two halves of N lanes; per pixel
// the operations and order of PairedCells. Tables of 2^16 entries and
// more, or with a word-table entry past 16 bits, and a last step of N
// pixels take the N-pixel body.
template <size_t N>
__attribute__((always_inline)) inline int BilateralPairedWideBody(const IF_BF_ROW &r, const IF_BF_PAIRS &p, int x0,
                                                                  int x1)
{
    typedef Vec<int32_t, N> I;
    typedef Vec<uint32_t, N> UI;
    typedef Vec<float, N> F;
    typedef Vec<uint16_t, 2 * N> W;
    constexpr int kN = static_cast<int>(N);
    WordTable<2 * N> words;
    if (r.iLen > 65535 || !words.load(r.puiIntensity, r.iLen)) return BilateralPairedBody<N>(r, p, x0, x1);
    OrynKernel::TableLanes<I> table;
    table.load(reinterpret_cast<const int32_t *>(r.puiIntensity), r.iLen);
    const uint8_t *pucE = reinterpret_cast<const uint8_t *>(r.pstE);
    // Offsets of the look-ups of a step: the jobs', then those of the cells
    // that look their weight up. Up to kLookBatch of them are looked up
    // together (the table read once per step), more one by one.
    constexpr int kLookBatch = 32;
    int aiLook[kLookBatch];
    int m = p.iJobs <= kLookBatch ? p.iJobs : kLookBatch + 1;
    for (int j = 0; j < p.iJobs && m <= kLookBatch; ++j) aiLook[j] = p.piJobShift[j];
    for (int k = 0; k < r.n && m <= kLookBatch; ++k) {
        if (p.ppiW[k] != nullptr || k == p.iCentre) continue;
        if (m < kLookBatch) aiLook[m] = r.piShift[k];
        ++m;
    }
    const bool bBatch = m <= kLookBatch;
    W aIdx[kLookBatch], aKeep[kLookBatch], aW[kLookBatch];
    I aW0[kLookBatch], aW1[kLookBatch];
    int x = x0;
    for (; x + 2 * kN - 1 <= x1; x += 2 * kN) {
        W cw;
        loadLanes(cw, r.pusImgRow + x);
        I c0, c1;
        WidenHalves(cw, c0, c1);
        if (bBatch) {
            W uOr = W{};
            for (int i = 0; i < m; ++i) {
                W vw;
                loadLanes(vw, r.pusE + x + aiLook[i]);
                RangeIndexWide<N>(r, vw, cw, aIdx[i], aKeep[i]);
                uOr |= aIdx[i];
            }
            if (words.covers(uOr)) {
                words.lookupMany(aW, aIdx, m, uOr);
                for (int i = 0; i < m; ++i) WidenHalves(W(aW[i] & aKeep[i]), aW0[i], aW1[i]);
            } else {
                for (int i = 0; i < m; ++i) RangeLookupWide<N>(words, table, aIdx[i], aKeep[i], aW0[i], aW1[i]);
            }
        }
        // The shared weights of these pixels, before the cells read them.
        for (int j = 0; j < p.iJobs; ++j) {
            I w0, w1;
            if (bBatch) {
                w0 = aW0[j];
                w1 = aW1[j];
            } else {
                W vw;
                loadLanes(vw, r.pusE + x + p.piJobShift[j]);
                RangeWeightsWide<N>(r, words, table, vw, cw, w0, w1);
            }
            storeLanes(p.ppiJobOut[j] + x, w0);
            storeLanes(p.ppiJobOut[j] + x + kN, w1);
        }
        bool bFlags = false;
        if (pucE != nullptr) {
            // One vector OR over the cells' flags of the 2N pixels.
            typedef Vec<uint8_t, 2 * N> B;
            B u = B{};
            for (int k = 0; k < r.n; ++k) {
                B f;
                loadLanes(f, pucE + x + r.piShift[k]);
                u |= f;
            }
            bFlags = OrynKernel::anyLane(u & static_cast<uint8_t>(FLAG_BIT_FUSION_EXPAND | FLAG_BIT_FLY_PIXEL));
        }
        UI vW0 = UI{}, vW1 = UI{};
        F vS0 = F{}, vS1 = F{};
        if (bFlags) {
            PairedCellsWide<N, true>(r, p, words, table, x, cw, bBatch ? aW0 + p.iJobs : nullptr,
                                     bBatch ? aW1 + p.iJobs : nullptr, vW0, vW1, vS0, vS1);
        } else {
            PairedCellsWide<N, false>(r, p, words, table, x, cw, bBatch ? aW0 + p.iJobs : nullptr,
                                      bBatch ? aW1 + p.iJobs : nullptr, vW0, vW1, vS0, vS1);
        }
        BilateralFinish<N>(r, x, c0, vW0, vS0);
        BilateralFinish<N>(r, x + kN, c1, vW1, vS1);
    }
    return BilateralPairedBody<N>(r, p, x, x1);
}

// Window of pixel x starts at column x - (x0 - iFirstCol).
template <size_t N>
__attribute__((always_inline)) inline int UnilateralBody(const IF_UF_ROW &r, int iFirstCol, int x0, int x1)
{
    typedef Vec<int32_t, N> I;
    typedef Vec<float, N> F;
    typedef Vec<double, N> D;
    typedef Vec<uint16_t, N> U16;
    constexpr int kN = static_cast<int>(N);
    const int iLeft = x0 - iFirstCol;
    const I vZero = I{};
    const I vLen = vZero + r.iLen;
    const F vOne = F{} + 1.0f, vMax = F{} + 65535.0f;
    const D vCells = D{} + static_cast<double>(r.iWinW * r.iWinH);
    const F vCellsF = F{} + static_cast<float>(r.iWinW * r.iWinH);
    OrynKernel::TableLanes<I> table;
    table.load(reinterpret_cast<const int32_t *>(r.puiIntensity), r.iLen);
    const bool bSelf = r.pusGuide == r.pusImage;
    int x = x0;
    for (; x + kN - 1 <= x1; x += kN) {
        I g;
        OrynKernel::widenLanes(g, r.pusGuideC + x);
        I vW = vZero;
        F vS = F{};
        for (int yy = 0; yy < r.iWinH; ++yy) {
            const size_t uiRow = static_cast<size_t>(yy) * static_cast<size_t>(r.iWidth);
            for (int j = 0; j < r.iWinW; ++j) {
                const size_t e = uiRow + static_cast<size_t>(x - iLeft + j);
                I gv, iv;
                OrynKernel::widenLanes(gv, r.pusGuide + e);
                if (bSelf) {
                    iv = gv;
                } else {
                    OrynKernel::widenLanes(iv, r.pusImage + e);
                }
                I d = gv - g;
                d = ORYN_SELECT(I, d < vZero, -d, d);
                const I keep = d < vLen;
                I w;
                table.lookup(w, I(d & keep));
                w &= keep;
                vW += w;
                vS += __builtin_convertvector(w, F) * __builtin_convertvector(iv, F);
            }
        }
        const I empty = vW == vZero;
        F q = vS / ORYN_SELECT(F, empty, vOne, __builtin_convertvector(vW, F));
        q = ORYN_SELECT(F, q > vMax, vMax, q);
        I cI;
        OrynKernel::widenLanes(cI, r.pusImageC + x);
        const I low = ORYN_SELECT(I, empty, cI, __builtin_convertvector(q, I));
        storeLanes(r.pusLowRow + x, __builtin_convertvector(low, U16));
        // Integer mean weight: the correctly rounded quotient of two
        // integers truncates to the exact integer quotient when the float
        // (sums below 2^24) or double (below 2^31) holds both exactly.
        I wm;
        if (r.bFloatMean) {
            wm = __builtin_convertvector(__builtin_convertvector(vW, F) / vCellsF, I);
        } else {
            wm = __builtin_convertvector(__builtin_convertvector(vW, D) / vCells, I);
        }
        wm = ORYN_SELECT(I, wm > 65535, vZero + 65535, wm);
        storeLanes(r.pusWeightRow + x, __builtin_convertvector(wm, U16));
    }
    return x;
}

// Pair weights of the 3 x 3 range filter, job by job.
template <size_t N>
__attribute__((always_inline)) inline void PairBody(const IF_UF_PAIR_JOB *pstJobs, int iJobs,
                                                    const uint32_t *puiIntensity, int iLen)
{
    typedef Vec<int32_t, N> I;
    constexpr int kN = static_cast<int>(N);
    const I vZero = I{};
    const I vLen = vZero + iLen;
    OrynKernel::TableLanes<I> table;
    table.load(reinterpret_cast<const int32_t *>(puiIntensity), iLen);
    for (int j = 0; j < iJobs; ++j) {
        const IF_UF_PAIR_JOB &job = pstJobs[j];
        int i = 0;
        for (; i + kN <= job.n; i += kN) {
            I a, b;
            OrynKernel::widenLanes(a, job.pusA + i);
            OrynKernel::widenLanes(b, job.pusB + i);
            I d = a - b;
            d = ORYN_SELECT(I, d < vZero, -d, d);
            const I keep = d < vLen;
            I w;
            table.lookup(w, I(d & keep));
            storeLanes(job.piOut + i, I(w & keep));
        }
        for (; i < job.n; ++i) {
            const int d = std::abs(static_cast<int>(job.pusA[i]) - static_cast<int>(job.pusB[i]));
            job.piOut[i] = d < iLen ? static_cast<int32_t>(puiIntensity[d]) : 0;
        }
    }
}

template <size_t N>
__attribute__((always_inline)) inline void AddCell(const Vec<int32_t, N> &w, const uint16_t *pusV, Vec<int32_t, N> &vW,
                                                   Vec<float, N> &vS)
{
    typedef Vec<float, N> F;
    Vec<int32_t, N> iv;
    OrynKernel::widenLanes(iv, pusV);
    vW += w;
    vS += __builtin_convertvector(w, F) * __builtin_convertvector(iv, F);
}

// The 3 x 3 window sums from the pair weights, in the order of the per-pixel
// form; the finish is UnilateralBody's.
template <size_t N>
__attribute__((always_inline)) inline int Unilateral3x3Body(const IF_UF3_ROW &r, int n)
{
    typedef Vec<int32_t, N> I;
    typedef Vec<float, N> F;
    typedef Vec<double, N> D;
    typedef Vec<uint16_t, N> U16;
    constexpr int kN = static_cast<int>(N);
    const I vZero = I{};
    const I vCentre = vZero + r.iCentre;
    const F vOne = F{} + 1.0f, vMax = F{} + 65535.0f;
    const D vCells = D{} + 9.0;
    const F vCellsF = F{} + 9.0f;
    int i = 0;
    for (; i + kN <= n; i += kN) {
        I vW = vZero;
        F vS = F{};
        I w;
        for (int j = 0; j < 3; ++j) {
            loadLanes(w, r.piUp[j] + i);
            AddCell<N>(w, r.pusImage[0] + i + j - 1, vW, vS);
        }
        loadLanes(w, r.piMid[0] + i);
        AddCell<N>(w, r.pusImage[1] + i - 1, vW, vS);
        AddCell<N>(vCentre, r.pusImage[1] + i, vW, vS);
        loadLanes(w, r.piMid[1] + i);
        AddCell<N>(w, r.pusImage[1] + i + 1, vW, vS);
        for (int j = 0; j < 3; ++j) {
            loadLanes(w, r.piDown[j] + i);
            AddCell<N>(w, r.pusImage[2] + i + j - 1, vW, vS);
        }
        const I empty = vW == vZero;
        F q = vS / ORYN_SELECT(F, empty, vOne, __builtin_convertvector(vW, F));
        q = ORYN_SELECT(F, q > vMax, vMax, q);
        I cI;
        OrynKernel::widenLanes(cI, r.pusImage[1] + i);
        const I low = ORYN_SELECT(I, empty, cI, __builtin_convertvector(q, I));
        storeLanes(r.pusLow + i, __builtin_convertvector(low, U16));
        I wm;
        if (r.bFloatMean) {
            wm = __builtin_convertvector(__builtin_convertvector(vW, F) / vCellsF, I);
        } else {
            wm = __builtin_convertvector(__builtin_convertvector(vW, D) / vCells, I);
        }
        wm = ORYN_SELECT(I, wm > 65535, vZero + 65535, wm);
        storeLanes(r.pusWeight + i, __builtin_convertvector(wm, U16));
    }
    return i;
}

template <size_t N>
__attribute__((always_inline)) inline int EnhanceBody(uint16_t *pusImage, const uint16_t *pusLow,
                                                      const uint16_t *pusWeight, int iShift, float fDetailWeight,
                                                      int x0, int x1)
{
    typedef Vec<int32_t, N> I;
    typedef Vec<float, N> F;
    typedef Vec<uint16_t, N> U16;
    constexpr int kN = static_cast<int>(N);
    const int32_t iZ = 1 << iShift;
    const I vZ = I{} + iZ;
    const F vF = F{} + fDetailWeight;
    int x = x0;
    for (; x + kN - 1 <= x1; x += kN) {
        I L, In, m;
        OrynKernel::widenLanes(L, pusLow + x);
        OrynKernel::widenLanes(In, pusImage + x);
        OrynKernel::widenLanes(m, pusWeight + x);
        m = ORYN_SELECT(I, m > vZ, vZ, m);
        const I det = __builtin_convertvector(__builtin_convertvector(vZ - m, F) * vF, I);
        I v = ((L << iShift) + det * (In - L)) >> iShift;
        v = ORYN_SELECT(I, v < I{}, I{}, v);
        v = ORYN_SELECT(I, v > 65535, I{} + 65535, v);
        storeLanes(pusImage + x, __builtin_convertvector(v, U16));
    }
    return x;
}

int BilateralBaseline(const IF_BF_ROW &r, int x0, int x1) { return BilateralBody<4>(r, x0, x1); }
int BilateralPairedBaseline(const IF_BF_ROW &r, const IF_BF_PAIRS &p, int x0, int x1)
{
    return BilateralPairedBody<4>(r, p, x0, x1);
}
int UnilateralBaseline(const IF_UF_ROW &r, int c, int x0, int x1) { return UnilateralBody<4>(r, c, x0, x1); }
int EnhanceBaseline(uint16_t *p, const uint16_t *l, const uint16_t *w, int s, float f, int x0, int x1)
{
    return EnhanceBody<4>(p, l, w, s, f, x0, x1);
}
void PairBaseline(const IF_UF_PAIR_JOB *j, int n, const uint32_t *t, int l) { PairBody<4>(j, n, t, l); }
int Unilateral3x3Baseline(const IF_UF3_ROW &r, int n) { return Unilateral3x3Body<4>(r, n); }
#if ORYN_KERNEL_X86
ORYN_TARGET_AVX2 int BilateralAvx2(const IF_BF_ROW &r, int x0, int x1) { return BilateralBody<8>(r, x0, x1); }
ORYN_TARGET_AVX2 int BilateralPairedAvx2(const IF_BF_ROW &r, const IF_BF_PAIRS &p, int x0, int x1)
{
    return BilateralPairedWideBody<8>(r, p, x0, x1);
}
ORYN_TARGET_AVX2 int UnilateralAvx2(const IF_UF_ROW &r, int c, int x0, int x1)
{
    return UnilateralBody<8>(r, c, x0, x1);
}
ORYN_TARGET_AVX2 int EnhanceAvx2(uint16_t *p, const uint16_t *l, const uint16_t *w, int s, float f, int x0, int x1)
{
    return EnhanceBody<8>(p, l, w, s, f, x0, x1);
}
ORYN_TARGET_AVX2 void PairAvx2(const IF_UF_PAIR_JOB *j, int n, const uint32_t *t, int l) { PairBody<8>(j, n, t, l); }
ORYN_TARGET_AVX2 int Unilateral3x3Avx2(const IF_UF3_ROW &r, int n) { return Unilateral3x3Body<8>(r, n); }
ORYN_TARGET_AVX512 void PairAvx512(const IF_UF_PAIR_JOB *j, int n, const uint32_t *t, int l)
{
    PairBody<16>(j, n, t, l);
}
ORYN_TARGET_AVX512 int Unilateral3x3Avx512(const IF_UF3_ROW &r, int n) { return Unilateral3x3Body<16>(r, n); }
ORYN_TARGET_AVX512 int BilateralAvx512(const IF_BF_ROW &r, int x0, int x1) { return BilateralBody<16>(r, x0, x1); }
ORYN_TARGET_AVX512 int BilateralPairedAvx512(const IF_BF_ROW &r, const IF_BF_PAIRS &p, int x0, int x1)
{
    return BilateralPairedWideBody<16>(r, p, x0, x1);
}
ORYN_TARGET_AVX512 int UnilateralAvx512(const IF_UF_ROW &r, int c, int x0, int x1)
{
    return UnilateralBody<16>(r, c, x0, x1);
}
ORYN_TARGET_AVX512 int EnhanceAvx512(uint16_t *p, const uint16_t *l, const uint16_t *w, int s, float f, int x0, int x1)
{
    return EnhanceBody<16>(p, l, w, s, f, x0, x1);
}
#endif

}  // namespace

IF_BF_ROW_FN IF_PickBilateralRow()
{
    static const OrynKernel::IsaTable<IF_BF_ROW_FN> t = OrynKernel::makeIsaTable<IF_BF_ROW_FN>(
        BilateralBaseline, ORYN_X86_ONLY(BilateralAvx2), ORYN_X86_ONLY(BilateralAvx512));
    return t.pick();
}

IF_BF_PAIRED_ROW_FN IF_PickBilateralPairedRow()
{
    static const OrynKernel::IsaTable<IF_BF_PAIRED_ROW_FN> t = OrynKernel::makeIsaTable<IF_BF_PAIRED_ROW_FN>(
        BilateralPairedBaseline, ORYN_X86_ONLY(BilateralPairedAvx2), ORYN_X86_ONLY(BilateralPairedAvx512));
    return t.pick();
}

IF_UF_ROW_FN IF_PickUnilateralRow()
{
    static const OrynKernel::IsaTable<IF_UF_ROW_FN> t = OrynKernel::makeIsaTable<IF_UF_ROW_FN>(
        UnilateralBaseline, ORYN_X86_ONLY(UnilateralAvx2), ORYN_X86_ONLY(UnilateralAvx512));
    return t.pick();
}

IF_UF_PAIR_FN IF_PickUnilateralPairs()
{
    static const OrynKernel::IsaTable<IF_UF_PAIR_FN> t =
        OrynKernel::makeIsaTable<IF_UF_PAIR_FN>(PairBaseline, ORYN_X86_ONLY(PairAvx2), ORYN_X86_ONLY(PairAvx512));
    return t.pick();
}

IF_UF3_ROW_FN IF_PickUnilateral3x3Row()
{
    static const OrynKernel::IsaTable<IF_UF3_ROW_FN> t = OrynKernel::makeIsaTable<IF_UF3_ROW_FN>(
        Unilateral3x3Baseline, ORYN_X86_ONLY(Unilateral3x3Avx2), ORYN_X86_ONLY(Unilateral3x3Avx512));
    return t.pick();
}

IF_ENHANCE_ROW_FN IF_PickEnhanceRow()
{
    static const OrynKernel::IsaTable<IF_ENHANCE_ROW_FN> t = OrynKernel::makeIsaTable<IF_ENHANCE_ROW_FN>(
        EnhanceBaseline, ORYN_X86_ONLY(EnhanceAvx2), ORYN_X86_ONLY(EnhanceAvx512));
    return t.pick();
}

namespace {

// N weights per step: clamp to the zoom, look up the 32-bit table per lane
// (hardware gathers with AVX2 and AVX-512), narrow back.
template <size_t N>
__attribute__((always_inline)) inline int WeightMapBody(uint16_t *pusRow, const int32_t *piMap, int iZ, int x0, int x1)
{
    typedef OrynKernel::Vec<int32_t, N> I;
    typedef OrynKernel::Vec<uint16_t, N> U16;
    constexpr int kN = static_cast<int>(N);
    const I vZ = I{} + iZ;
    int x = x0;
    for (; x + kN <= x1 + 1; x += kN) {
        I w, m;
        OrynKernel::widenLanes(w, pusRow + x);
        w = ORYN_SELECT(I, w > vZ, vZ, w);
        OrynKernel::gatherLanes(m, piMap, w);
        OrynKernel::storeLanes(pusRow + x, __builtin_convertvector(m, U16));
    }
    return x;
}

int WeightMapBaseline(uint16_t *p, const int32_t *m, int z, int x0, int x1)
{
    return WeightMapBody<4>(p, m, z, x0, x1);
}
#if ORYN_KERNEL_X86
ORYN_TARGET_AVX2 int WeightMapAvx2(uint16_t *p, const int32_t *m, int z, int x0, int x1)
{
    return WeightMapBody<8>(p, m, z, x0, x1);
}
ORYN_TARGET_AVX512 int WeightMapAvx512(uint16_t *p, const int32_t *m, int z, int x0, int x1)
{
    return WeightMapBody<16>(p, m, z, x0, x1);
}
#endif

}  // namespace

IF_WEIGHT_MAP_ROW_FN IF_PickWeightMapRow()
{
    static const OrynKernel::IsaTable<IF_WEIGHT_MAP_ROW_FN> t = OrynKernel::makeIsaTable<IF_WEIGHT_MAP_ROW_FN>(
        WeightMapBaseline, ORYN_X86_ONLY(WeightMapAvx2), ORYN_X86_ONLY(WeightMapAvx512));
    return t.pick();
}

}  // namespace NAMESPACE_COMMON

// ------------------------------------------------------------ median rows
namespace NAMESPACE_COMMON {

namespace {

// Median of n cells for as many neighbouring pixels as V has lanes, with
// the same odd-even transposition network as the scalar form (a sorting
// network: the element of rank n >> 1 is the same value).
template <typename V>
__attribute__((always_inline)) inline int MedianRowBody(const uint16_t *pusE, const int *piShift, int n, int x0, int x1,
                                                        uint16_t *pusOut, int iThSelected)
{
    constexpr int kLanes = static_cast<int>(sizeof(V) / sizeof(uint16_t));
    V a[IF_MEDIAN_VECTOR_MAX_CELLS];
    V vTh;
    for (int l = 0; l < kLanes; ++l) {
        vTh[l] = static_cast<uint16_t>(iThSelected > 65535 ? 65535 : (iThSelected < 0 ? 0 : iThSelected));
    }
    int x = x0;
    for (; x + kLanes - 1 <= x1; x += kLanes) {
        for (int k = 0; k < n; ++k) std::memcpy(&a[k], pusE + x + piShift[k], sizeof(V));
        for (int r = 0; r < n; ++r) {
            for (int i = r & 1; i + 1 < n; i += 2) {
                const V lo = a[i] < a[i + 1] ? a[i] : a[i + 1];
                const V hi = a[i] < a[i + 1] ? a[i + 1] : a[i];
                a[i] = lo;
                a[i + 1] = hi;
            }
        }
        V m = a[n >> 1];
        if (iThSelected >= 0) {
            V c;
            std::memcpy(&c, pusE + x, sizeof(V));
            const V d = m > c ? m - c : c - m;
            m = d <= vTh ? m : c;
        }
        std::memcpy(pusOut + x, &m, sizeof(V));
    }
    return x;
}

typedef uint16_t U16x8 __attribute__((vector_size(16)));
typedef uint16_t U16x16 __attribute__((vector_size(32)));

int MedianRowBaseline(const uint16_t *pusE, const int *piShift, int n, int x0, int x1, uint16_t *pusOut, int iTh)
{
    return MedianRowBody<U16x8>(pusE, piShift, n, x0, x1, pusOut, iTh);
}
#if ORYN_KERNEL_X86
__attribute__((target("avx2"))) int MedianRowAvx2(const uint16_t *pusE, const int *piShift, int n, int x0, int x1,
                                                  uint16_t *pusOut, int iTh)
{
    return MedianRowBody<U16x16>(pusE, piShift, n, x0, x1, pusOut, iTh);
}
#endif

}  // namespace

int IF_MedianRow_Vector(const uint16_t *pusE, const int *piShift, int n, int x0, int x1, uint16_t *pusOut,
                        int iThSelected)
{
    if (n < 2 || n > IF_MEDIAN_VECTOR_MAX_CELLS || !g_bVectorPaths.load(std::memory_order_relaxed)) return x0;
    static const OrynKernel::IsaTable<int (*)(const uint16_t *, const int *, int, int, int, uint16_t *, int)> kTable
    {
        MedianRowBaseline,
#if ORYN_KERNEL_X86
            MedianRowAvx2,
#endif
    };
    return kTable.pick()(pusE, piShift, n, x0, x1, pusOut, iThSelected);
}

}  // namespace NAMESPACE_COMMON
