// oryntppRunPostProcess and oryntppGetVersion.
#include <cmath>
#include <cstdio>
#include <cstring>

#include "Common/image_process.h"
#include "_Main/mainp_internal.h"

namespace NAMESPACE_PP {
namespace {

// Per-frame preparation, run after the handle and data checks and before any stage; it writes into
// the caller's depth info and parameter line.
void PRE_InitEachFrame(GLB_BUFFERS *pst, PP_DATAS *pstDatas)
{
    // Counts every call that gets past the handle and data checks, whether or not the stages later
    // succeed.
    ++pst->pstGlbFixVars->uiArithFrmCnt;
    PP_IMG *pstDepth = pstDatas->pstDepth;
    // A DEPTH16 depth whose unit is within 1e-6 of zero, e.g. 0.0f, is set to 1.0 mm in the
    // caller's own struct, so the later steps that take fUnitOfDepthMM get a nonzero unit.
    if (pstDepth != nullptr && pstDepth->eInDataType == NAMESPACE_CORR::OIMG_DTYPE_DEPTH16 &&
        std::fabs(pstDepth->stInfo.stDepthInfo.fUnitOfDepthMM) <= 1e-6f) {
        pstDepth->stInfo.stDepthInfo.fUnitOfDepthMM = 1.0f;
    }
    if (pstDatas->pcParasLn != nullptr) {
        // A caller that states a shorter line gets only that many bytes cleared.
        const size_t n = pstDatas->usParasLnBytes > 0 && pstDatas->usParasLnBytes < ORYNTPP_PARALN_BYTES
                             ? pstDatas->usParasLnBytes
                             : ORYNTPP_PARALN_BYTES;
        std::memset(pstDatas->pcParasLn, 0, n);
    }
}

}  // namespace
}  // namespace NAMESPACE_PP

using namespace NAMESPACE_PP;

void NAMESPACE_PP::oryntppRunPostProcess(void *pGlbBuffer, PP_DATAS *pstInOutDatas, unsigned int *puiSuccFlag,
                                         unsigned int *puiAbnormalFlag, unsigned char ucEnableLogFile)
{
    const GLB_LogFile log(PP_LOG_RUN, ucEnableLogFile);
    log.Reset("\nTof post-processing algorithm is running ...\n\n");
    // With no flag pointer nothing can be reported, so the call only logs and returns.
    if (puiSuccFlag == nullptr || puiAbnormalFlag == nullptr) {
        log.Write("\nError: the input flag pointer is NULL!\n");
        return;
    }
    *puiSuccFlag = PP_ARITH_SUCCESS;
    *puiAbnormalFlag = 0;
    // On an invalid handle this sets the failure bits in *puiSuccFlag and logs them.
    GLB_BUFFERS *pst = GLB_IsGlbBufferValid(pGlbBuffer, puiSuccFlag, log);
    if (pst == nullptr) {
        log.Write("\n\nTof post-processing algorithm run failure!\n");
        return;
    }
    if (pstInOutDatas == nullptr) {
        *puiSuccFlag |= PP_ARITH_FAIL_INVALID_INOUTDATAS_POINTER;
        log.Write("\n    PP_ARITH_FAIL_INVALID_INOUTDATAS_POINTER: the input PP_DATAS* pstInOutDatas == NULL\n");
        log.Write("\n\nTof post-processing algorithm run failure!\n");
        return;
    }
    PRE_InitEachFrame(pst, pstInOutDatas);
    PP_DATAS &d = *pstInOutDatas;
    // Depth runs first, then gray post-processing (which also takes the depth image), then gray
    // mapping; all share the flag pointers, so their bits accumulate.
    MAINP_RunDepthPostProcess(pst, d.pstDepth, d.pstAmp, d.pstConfidence, d.pstFlag, d.pstPointCloud, puiSuccFlag,
                              puiAbnormalFlag, ucEnableLogFile);
    MAINP_RunGrayPostProcess(pst, d.pstGray, d.pstDepth, puiSuccFlag, puiAbnormalFlag, ucEnableLogFile);
    MAINC_RunGrayMapping(pst, d.pstGray, puiSuccFlag, puiAbnormalFlag, ucEnableLogFile);
    // Copied only after all stages, so throughout the frame this record still holds the previous
    // frame's parameters.
    pst->pstGlbFixVars->stDynParasLastFrm = pst->pstGlbFixVars->stDynParas;
    // Success depends on *puiSuccFlag alone; abnormal bits do not change the message.
    log.Write(*puiSuccFlag == 0 ? "\n\nTof post-processing algorithm run successfully!\n"
                                : "\n\nTof post-processing algorithm run failure!\n");
}

void NAMESPACE_PP::oryntppGetVersion(char *pcDllVersion)
{
    char cDate[16];
    NAMESPACE_COMMON::GLB_GetCompileTime(cDate, NAMESPACE_COMMON::DATE_TYPE_YYMMDD, NAMESPACE_COMMON::TIME_TYPE_NONE);
    // With a buffer, the string is truncated to ORYNTPP_VERSION_BYTES including its terminator.
    if (pcDllVersion != nullptr) {
        std::snprintf(pcDllVersion, ORYNTPP_VERSION_BYTES, "orynalib_TofPostProc_V2.0.5.3_%s", cDate);
        return;
    }
    // Without a buffer, the version goes to its log file, with logging forced on.
    const GLB_LogFile log(PP_LOG_VERSION, 1);
    log.Reset("\nCurrent dll_TofPostProcess.dll/lib/so/a Version is:\n");
    log.Write("\norynalib_TofPostProc_V2.0.5.3_%s\n", cDate);
}
