// AVX2 fast paths of the window filters, chosen at run time; each gives
// exactly the results of its scalar form (same operations per pixel in the
// same order, no fused multiply-add).
#include <atomic>
#include <cstring>

#include "Common/image_filter.h"
#include "kernel/dispatch.h"
#include "kernel/simd.h"
#if ORYN_KERNEL_X86
#include <immintrin.h>
#endif

namespace NAMESPACE_COMMON {

namespace {
std::atomic<bool> g_bVectorPaths{true};
std::atomic<int> g_iRowBandThreads{0};
}  // namespace

bool IF_VectorPathsEnabled()
{
    const OrynKernel::Isa eIsa = OrynKernel::activeIsa();
    return g_bVectorPaths.load(std::memory_order_relaxed) &&
           (eIsa == OrynKernel::Isa::Avx2 || eIsa == OrynKernel::Isa::Avx512);
}

void IF_SetVectorPathsEnabled(bool bOn) { g_bVectorPaths.store(bOn, std::memory_order_relaxed); }

int IF_GetRowBandThreads() { return g_iRowBandThreads.load(std::memory_order_relaxed); }

void IF_SetRowBandThreads(int iThreads)
{
    g_iRowBandThreads.store(iThreads < 0 ? 0 : iThreads, std::memory_order_relaxed);
}

#if ORYN_KERNEL_X86
__attribute__((target("avx2"))) int IF_BilateralRow_AVX2(const IF_BF_ROW &r, int x0, int x1)
{
    const __m256i vLen = _mm256_set1_epi32(r.iLen);
    const __m256i vLenM1 = _mm256_set1_epi32(r.iLen - 1);
    const __m256i vNoWeight = _mm256_set1_epi32(FLAG_BIT_FUSION_EXPAND | FLAG_BIT_FLY_PIXEL);
    const __m256i vZero = _mm256_setzero_si256();
    const __m256 vInv = _mm256_set1_ps(r.fInvCells);
    int x = x0;
    for (; x + 7 <= x1; x += 8) {
        const __m256i c = _mm256_cvtepu16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i *>(r.pusImgRow + x)));
        __m256i vW = vZero;
        __m256 vS = _mm256_setzero_ps();
        for (int k = 0; k < r.n; ++k) {
            const ptrdiff_t e = x + r.piShift[k];
            const __m256i v = _mm256_cvtepu16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i *>(r.pusE + e)));
            const __m256i d = _mm256_abs_epi32(_mm256_sub_epi32(v, c));
            __m256i keep = _mm256_cmpgt_epi32(vLen, d);
            if (r.pstE != nullptr) {
                const __m256i f = _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(r.pstE + e)));
                keep = _mm256_andnot_si256(_mm256_cmpgt_epi32(_mm256_and_si256(f, vNoWeight), vZero), keep);
            }
            const __m256i idx = _mm256_min_epi32(d, vLenM1);
            const __m256i wi = _mm256_i32gather_epi32(reinterpret_cast<const int *>(r.puiIntensity), idx, 4);
            const __m256i w =
                _mm256_and_si256(_mm256_mullo_epi32(wi, _mm256_set1_epi32(static_cast<int>(r.puiDist[k]))), keep);
            vW = _mm256_add_epi32(vW, w);
            vS = _mm256_add_ps(vS, _mm256_mul_ps(_mm256_cvtepi32_ps(w), _mm256_cvtepi32_ps(v)));
        }
        const __m256 vWf = _mm256_cvtepi32_ps(vW);
        __m256 vL = _mm256_floor_ps(_mm256_div_ps(vS, vWf));
        vL = _mm256_min_ps(_mm256_max_ps(vL, _mm256_setzero_ps()), _mm256_set1_ps(65535.0f));
        __m256i low = _mm256_cvttps_epi32(vL);
        __m256i keepC = _mm256_cmpeq_epi32(vW, vZero);
        if (r.pstFlagRow != nullptr) {
            const __m256i f =
                _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(r.pstFlagRow + x)));
            keepC = _mm256_or_si256(keepC, _mm256_cmpgt_epi32(_mm256_and_si256(f, vNoWeight), vZero));
        }
        low = _mm256_blendv_epi8(low, c, keepC);
        const __m128i low16 = _mm_packus_epi32(_mm256_castsi256_si128(low), _mm256_extracti128_si256(low, 1));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(r.pusLowRow + x), low16);
        if (r.pusWeightRow != nullptr) {
            __m256i wm = _mm256_cvttps_epi32(_mm256_mul_ps(vWf, vInv));
            wm = _mm256_srl_epi32(wm, _mm_cvtsi32_si128(r.iShift));
            const __m128i w16 = _mm_packus_epi32(_mm256_castsi256_si128(wm), _mm256_extracti128_si256(wm, 1));
            _mm_storeu_si128(reinterpret_cast<__m128i *>(r.pusWeightRow + x), w16);
        }
    }
    return x;
}

}  // namespace NAMESPACE_COMMON

namespace NAMESPACE_COMMON {

// Window of pixel x starts at column x - (x0 - iFirstCol).
__attribute__((target("avx2"))) int IF_UnilateralRow_AVX2(const IF_UF_ROW &r, int iFirstCol, int x0, int x1)
{
    const int iLeft = x0 - iFirstCol;
    const __m256i vLen = _mm256_set1_epi32(r.iLen);
    const __m256i vLenM1 = _mm256_set1_epi32(r.iLen - 1);
    const uint32_t uiCells = static_cast<uint32_t>(r.iWinW * r.iWinH);
    int x = x0;
    for (; x + 7 <= x1; x += 8) {
        const __m256i g = _mm256_cvtepu16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i *>(r.pusGuideC + x)));
        __m256i vW = _mm256_setzero_si256();
        __m256 vS = _mm256_setzero_ps();
        for (int yy = 0; yy < r.iWinH; ++yy) {
            const size_t uiRow = static_cast<size_t>(yy) * r.iWidth;
            for (int j = 0; j < r.iWinW; ++j) {
                const size_t e = uiRow + static_cast<size_t>(x - iLeft + j);
                const __m256i gv =
                    _mm256_cvtepu16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i *>(r.pusGuide + e)));
                const __m256i iv =
                    _mm256_cvtepu16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i *>(r.pusImage + e)));
                const __m256i d = _mm256_abs_epi32(_mm256_sub_epi32(gv, g));
                const __m256i keep = _mm256_cmpgt_epi32(vLen, d);
                const __m256i w = _mm256_and_si256(_mm256_i32gather_epi32(reinterpret_cast<const int *>(r.puiIntensity),
                                                                          _mm256_min_epi32(d, vLenM1), 4),
                                                   keep);
                vW = _mm256_add_epi32(vW, w);
                vS = _mm256_add_ps(vS, _mm256_mul_ps(_mm256_cvtepi32_ps(w), _mm256_cvtepi32_ps(iv)));
            }
        }
        __m256 vL = _mm256_div_ps(vS, _mm256_cvtepi32_ps(vW));
        vL = _mm256_min_ps(_mm256_max_ps(vL, _mm256_setzero_ps()), _mm256_set1_ps(65535.0f));
        alignas(32) int32_t aiLow[8], aiW[8];
        _mm256_store_si256(reinterpret_cast<__m256i *>(aiLow), _mm256_cvttps_epi32(vL));
        _mm256_store_si256(reinterpret_cast<__m256i *>(aiW), vW);
        for (int l = 0; l < 8; ++l) {
            const uint32_t uiW = static_cast<uint32_t>(aiW[l]);
            r.pusLowRow[x + l] = uiW > 0 ? static_cast<uint16_t>(aiLow[l]) : r.pusImageC[x + l];
            const uint32_t uiMean = uiW / uiCells;
            r.pusWeightRow[x + l] = static_cast<uint16_t>(uiMean > 65535u ? 65535u : uiMean);
        }
    }
    return x;
}

}  // namespace NAMESPACE_COMMON

namespace NAMESPACE_COMMON {

__attribute__((target("avx2"))) int IF_EnhanceRow_AVX2(uint16_t *pusImage, const uint16_t *pusLow,
                                                       const uint16_t *pusWeight, int iShift, float fDetailWeight,
                                                       int x0, int x1)
{
    const __m256i vZ = _mm256_set1_epi32(1 << iShift);
    const __m256 vF = _mm256_set1_ps(fDetailWeight);
    const __m128i vShift = _mm_cvtsi32_si128(iShift);
    int x = x0;
    for (; x + 7 <= x1; x += 8) {
        const __m256i L = _mm256_cvtepu16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i *>(pusLow + x)));
        const __m256i I = _mm256_cvtepu16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i *>(pusImage + x)));
        const __m256i m = _mm256_min_epi32(
            _mm256_cvtepu16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i *>(pusWeight + x))), vZ);
        const __m256i det = _mm256_cvttps_epi32(_mm256_mul_ps(_mm256_cvtepi32_ps(_mm256_sub_epi32(vZ, m)), vF));
        __m256i v = _mm256_add_epi32(_mm256_sll_epi32(L, vShift), _mm256_mullo_epi32(det, _mm256_sub_epi32(I, L)));
        v = _mm256_sra_epi32(v, vShift);
        const __m128i v16 = _mm_packus_epi32(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(pusImage + x), v16);
    }
    return x;
}

#else
// Not reached: IF_VectorPathsEnabled() is false without AVX2, and the scalar
// forms then run; these keep the symbols for the callers.
int IF_BilateralRow_AVX2(const IF_BF_ROW &, int x0, int) { return x0; }
int IF_UnilateralRow_AVX2(const IF_UF_ROW &, int, int x0, int) { return x0; }
int IF_EnhanceRow_AVX2(uint16_t *, const uint16_t *, const uint16_t *, int, float, int x0, int) { return x0; }
#endif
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
