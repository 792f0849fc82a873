// Live-handle registry and the handle check of SetDynamicConfig and
// RunCorrection.
#include "Common/live_handles.h"
#include "_Main/mainc_handle.h"

namespace NAMESPACE_CORR {

namespace {
// Handles returned by Init and not yet released.
NAMESPACE_COMMON::LiveHandles &Handles()
{
    // A function-local static is built on first use, so the registry exists before the first Init
    // registers a handle, and one registry serves every handle in the process.
    static NAMESPACE_COMMON::LiveHandles s;
    return s;
}
}  // namespace

void MAINC_RegisterHandle(const void *p) { Handles().Add(p); }

void MAINC_UnregisterHandle(const void *p) { Handles().Remove(p); }

bool MAINC_IsLiveHandle(const void *p) { return Handles().Contains(p); }

// Returns the handle only when it is non-null, registered, points to itself and has its fixed,
// output and dynamic records. Otherwise it ORs failure bits and returns null.
GLB_BUFFERS *MAINC_CheckGlbBuffer(void *pGlbBuffer, unsigned int *puiSuccFlag, const GLB_LogFile &log)
{
    if (pGlbBuffer == nullptr) {
        *puiSuccFlag |= CORR_ARITH_FAIL_INVALID_OUTER_BUFFER;
        log.Write("\n    CORR_ARITH_FAIL_INVALID_OUTER_BUFFER:\n");
        log.Write("    ------ Error: the input pGlbBuffer == NULL\n");
        return nullptr;
    }
    auto *pst = static_cast<GLB_BUFFERS *>(pGlbBuffer);
    // The registry lookup comes first, so a released or foreign pointer is never dereferenced.
    // Init stores the handle's own address and Release clears it.
    if (!MAINC_IsLiveHandle(pGlbBuffer) || pst->pGlbBufferAddress != pGlbBuffer) {
        *puiSuccFlag |= CORR_ARITH_FAIL_INVALID_OUTER_BUFFER | CORR_ARITH_FAIL_OUTER_BUFFER_CHANGED;
        log.Write("\n    CORR_ARITH_FAIL_INVALID_OUTER_BUFFER | CORR_ARITH_FAIL_OUTER_BUFFER_CHANGED:\n");
        log.Write("    ------ Error: the input pGlbBuffer has been changed\n");
        return nullptr;
    }
    if (pst->pstGlbFixVars == nullptr) {
        *puiSuccFlag |= CORR_ARITH_FAIL_INVALID_OUTER_BUFFER;
        log.Write("\n    CORR_ARITH_FAIL_INVALID_OUTER_BUFFER:\n");
        log.Write("    ------ Error: the input pstGlbBuffers->pstGlbFixVars == NULL\n");
        return nullptr;
    }
    if (pst->pstGlbOutDatas == nullptr) {
        *puiSuccFlag |= CORR_ARITH_FAIL_INVALID_OUTER_BUFFER;
        log.Write("\n    CORR_ARITH_FAIL_INVALID_OUTER_BUFFER:\n");
        log.Write("    ------ Error: the input pstGlbBuffers->pstGlbOutDatas == NULL\n");
        return nullptr;
    }
    if (pst->pstGlbDynBuffers == nullptr) {
        *puiSuccFlag |= CORR_ARITH_FAIL_INVALID_OUTER_BUFFER;
        log.Write("\n    CORR_ARITH_FAIL_INVALID_OUTER_BUFFER:\n");
        log.Write("    ------ Error: the input pstGlbBuffers->pstGlbDynBuffers == NULL\n");
        return nullptr;
    }
    return pst;
}

}  // namespace NAMESPACE_CORR
