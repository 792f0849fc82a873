// Vector rows of the 32-bit 5-cell cross median. The median of five values
// does not depend on how it is found, so a min/max network over lanes gives
// exactly the scalar sort's result.
#include "Common/image_filter.h"
#include "kernel/dispatch.h"
#include "kernel/simd.h"

namespace NAMESPACE_COMMON {

namespace {

using OrynKernel::Vec;

// L 64-bit lanes hold 2L int32 values: a full register.
template <size_t L>
__attribute__((always_inline)) inline int Median5CrossBody(const int32_t *piE, int iEW, int32_t *piRow, int x0, int x1)
{
    typedef Vec<int32_t, 2 * L> V;
    constexpr int kN = static_cast<int>(2 * L);
    int x = x0;
    for (; x + kN - 1 <= x1; x += kN) {
        V a, b, c, d, e;
        OrynKernel::loadLanes(a, piE + x - iEW);
        OrynKernel::loadLanes(b, piE + x - 1);
        OrynKernel::loadLanes(c, piE + x + 1);
        OrynKernel::loadLanes(d, piE + x + iEW);
        OrynKernel::loadLanes(e, piE + x);
        const V lo1 = ORYN_SELECT(V, a < b, a, b), hi1 = ORYN_SELECT(V, a < b, b, a);
        const V lo2 = ORYN_SELECT(V, c < d, c, d), hi2 = ORYN_SELECT(V, c < d, d, c);
        // f and g: the 2nd and 3rd smallest candidates of a..d around the median
        const V f = ORYN_SELECT(V, lo1 < lo2, lo2, lo1);
        const V g = ORYN_SELECT(V, hi1 < hi2, hi1, hi2);
        // median of (e, f, g)
        const V mn = ORYN_SELECT(V, f < g, f, g), mx = ORYN_SELECT(V, f < g, g, f);
        const V t = ORYN_SELECT(V, mx < e, mx, e);
        const V m = ORYN_SELECT(V, mn < t, t, mn);
        OrynKernel::storeLanes(piRow + x, m);
    }
    return x;
}

int Median5CrossBaseline(const int32_t *piE, int iEW, int32_t *piRow, int x0, int x1)
{
    return Median5CrossBody<OrynKernel::kBaselineLanes>(piE, iEW, piRow, x0, x1);
}
#if ORYN_KERNEL_X86
ORYN_TARGET_AVX2 int Median5CrossAvx2(const int32_t *piE, int iEW, int32_t *piRow, int x0, int x1)
{
    return Median5CrossBody<4>(piE, iEW, piRow, x0, x1);
}
ORYN_TARGET_AVX512 int Median5CrossAvx512(const int32_t *piE, int iEW, int32_t *piRow, int x0, int x1)
{
    return Median5CrossBody<8>(piE, iEW, piRow, x0, x1);
}
#endif

OrynKernel::IsaTable<IF_MEDIAN5_ROW_FN> MakeTable()
{
    return OrynKernel::makeIsaTable<IF_MEDIAN5_ROW_FN>(Median5CrossBaseline, ORYN_X86_ONLY(Median5CrossAvx2),
                                                       ORYN_X86_ONLY(Median5CrossAvx512));
}

}  // namespace

IF_MEDIAN5_ROW_FN IF_PickMedian5CrossRow()
{
    static const OrynKernel::IsaTable<IF_MEDIAN5_ROW_FN> table = MakeTable();
    return table.pick();
}

}  // namespace NAMESPACE_COMMON
