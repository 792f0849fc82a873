// Helpers of the post-processing library that every module family uses.
#include "_Main/mainp_internal.h"
#include "kernel/parallel.h"

namespace NAMESPACE_PP {

int GLB_GetThreadCount() { return OrynKernel::defaultThreadCount(); }

// Copies the median scratch pointers of the dynamic buffers into a work-buffer record; a null
// pstDyn yields the zeroed record, and each capacity is 0 whenever its pointer is null.
NAMESPACE_COMMON::IF_MEDIAN_WORKBUF GLB_MedianWorkBuf(const GLB_DYN_BUFFERS *pstDyn)
{
    NAMESPACE_COMMON::IF_MEDIAN_WORKBUF wb{};
    if (pstDyn == nullptr) return wb;
    wb.pusExpandImg = pstDyn->pusExpandImgTemp;
    wb.uiExpandImgCap = pstDyn->pusExpandImgTemp != nullptr ? pstDyn->uiExpandImgCap : 0;
    wb.piCoorShift = pstDyn->piCoorShiftTemp;
    // This capacity is the fixed IF_MAX_FILTER_WIN_SIZE, not a stored size.
    wb.iCoorShiftCap = pstDyn->piCoorShiftTemp != nullptr ? NAMESPACE_COMMON::IF_MAX_FILTER_WIN_SIZE : 0;
    wb.pusNearData = pstDyn->pusNearDataTemp;
    wb.uiNearDataCap = pstDyn->pusNearDataTemp != nullptr ? pstDyn->uiNearDataCap : 0;
    return wb;
}

}  // namespace NAMESPACE_PP
