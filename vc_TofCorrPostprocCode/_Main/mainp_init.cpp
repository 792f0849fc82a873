// oryntppInit and oryntppRelease, the handle registry and check, and the
// allocation of the global records and common work buffers.
#include <cstring>
#include "Common/glb_buffers.h"
#include "Common/live_handles.h"
#include "Confidence/pp_confidence.h"
#include "GrayMapping/pp_graymapping.h"
#include "PointCloud/pp_pointcloud.h"
#include "DeNoise/den_denoise.h"
#include "Repair/rdo.h"
#include "_Main/mainp_internal.h"
#include "kernel/parallel.h"

namespace NAMESPACE_PP {

using NAMESPACE_CORR::GLB_CallocArray;
using NAMESPACE_CORR::GLB_FreeArray;

namespace {

// Handles returned by Init and not yet released.
NAMESPACE_COMMON::LiveHandles &Handles()
{
    // A function-local static, created on first use and shared by every handle in the process.
    static NAMESPACE_COMMON::LiveHandles s;
    return s;
}

// Multiplies in size_t so that large sizes do not overflow int; 640 x 480 gives 307200.
inline size_t Px(int w, int h) { return static_cast<size_t>(w) * static_cast<size_t>(h); }
// Expanded images add PP_EXPAND_BORDER to each dimension before the product is taken.
inline size_t ExpandPx(int w, int h) { return Px(w + PP_EXPAND_BORDER, h + PP_EXPAND_BORDER); }

// Head-only block of a module whose stage a later build provides.
void *AllocateHeadBlock()
{
    // uiBytes receives the allocation size, which is stored as the block's fixed bytes so that
    // BlockFixBytes can count it.
    uint32_t uiBytes = 0;
    PP_MODULE_BLOCK_HEAD *pst = GLB_CallocArray<PP_MODULE_BLOCK_HEAD>(1, &uiBytes);
    if (pst != nullptr) pst->uiFixBufferBytes = uiBytes;
    return pst;
}
// Frees the block and nulls the slot. A null slot address or an already-null slot does nothing, so
// a second call has no effect.
void ReleaseHeadBlock(void **pp)
{
    if (pp == nullptr || *pp == nullptr) return;
    auto *pst = static_cast<PP_MODULE_BLOCK_HEAD *>(*pp);
    GLB_FreeArray(&pst, 1, nullptr);
    *pp = nullptr;
}

// A null block counts as 0, so Init can add up every block before checking for failures.
uint32_t BlockFixBytes(const void *p)
{
    return p == nullptr ? 0u : static_cast<const PP_MODULE_BLOCK_HEAD *>(p)->uiFixBufferBytes;
}

// Frees each buffer with the element counts AllocateCommonBuffers used, so w and h must be the
// Init size. The near-data count is read from the block, because it depends on the thread count.
void ReleaseDynBuffersBlock(GLB_DYN_BUFFERS **ppst, int w, int h)
{
    if (ppst == nullptr || *ppst == nullptr) return;
    GLB_DYN_BUFFERS *p = *ppst;
    GLB_FreeArray(&p->pusDepth, 2 * Px(w, h), nullptr);
    GLB_FreeArray(&p->pucFlag, ExpandPx(w, h), nullptr);
    GLB_FreeArray(&p->pusExpandImgTemp, 2 * ExpandPx(w, h), nullptr);
    GLB_FreeArray(&p->pucExpandFlagTemp, ExpandPx(w, h), nullptr);
    GLB_FreeArray(&p->pucConfidenceTemp, Px(w, h), nullptr);
    GLB_FreeArray(&p->pcPointCloudTemp, 16 * Px(w, h), nullptr);
    GLB_FreeArray(&p->pusTemp, Px(w, h), nullptr);
    GLB_FreeArray(&p->piCoorShiftTemp, NAMESPACE_COMMON::IF_MAX_FILTER_WIN_SIZE, nullptr);
    GLB_FreeArray(&p->pusNearDataTemp, p->uiNearDataCap, nullptr);
    GLB_FreeArray(ppst, 1, nullptr);
}

}  // namespace

void MAINP_RegisterHandle(const void *p) { Handles().Add(p); }
void MAINP_UnregisterHandle(const void *p) { Handles().Remove(p); }
bool MAINP_IsLiveHandle(const void *p) { return Handles().Contains(p); }

// Checks in order: the pointer is non-null and registered, its self-address is unchanged, its
// fixed record exists, and Init succeeded. The first failing check ORs its bits into *puiSuccFlag,
// logs and returns null.
GLB_BUFFERS *GLB_IsGlbBufferValid(void *pGlbBuffer, unsigned *puiSuccFlag, const GLB_LogFile &log)
{
    if (pGlbBuffer == nullptr || !MAINP_IsLiveHandle(pGlbBuffer)) {
        *puiSuccFlag |= PP_ARITH_FAIL_INVALID_OUTER_BUFFER;
        log.Write("\n    PP_ARITH_FAIL_INVALID_OUTER_BUFFER: 无效的外部buffer指针!\n");
        log.Write("    ------ Error: the input pGlbBuffer == NULL\n");
        return nullptr;
    }
    auto *pst = static_cast<GLB_BUFFERS *>(pGlbBuffer);
    // Init stores the handle's own address here and cleanup clears it, so a mismatch means the
    // record was overwritten or cleaned up. Both the invalid and the changed bits are set.
    if (pst->pGlbBufferAddress != pGlbBuffer) {
        *puiSuccFlag |= PP_ARITH_FAIL_INVALID_OUTER_BUFFER | PP_ARITH_FAIL_OUTER_BUFFER_CHANGED;
        log.Write("\n    PP_ARITH_FAIL_INVALID_OUTER_BUFFER: 无效的外部buffer指针!\n");
        log.Write("    ------ Error: the input pGlbBuffer has been changed\n");
        return nullptr;
    }
    if (pst->pstGlbFixVars == nullptr) {
        *puiSuccFlag |= PP_ARITH_FAIL_INVALID_OUTER_BUFFER;
        log.Write("\n    PP_ARITH_FAIL_INVALID_OUTER_BUFFER: 无效的外部buffer指针!\n");
        log.Write("    ------ Error: the input pstGlbBuffers->pstGlbFixVars == NULL\n");
        return nullptr;
    }
    if (pst->pstGlbFixVars->bInitSuccFlag != 1) {
        *puiSuccFlag |= PP_ARITH_FAIL_NOT_INITIALIZED;
        log.Write("\n    PP_ARITH_FAIL_NOT_INITIALIZED:\n");
        log.Write("    ------ Error: oryntppInit() has not been called\n");
        log.Write("           or oryntppInit() run failed\n");
        return nullptr;
    }
    return pst;
}

// Frees everything the handle owns, except the handle record itself. Used by Release and by Init's
// failure path on a partly built handle.
void GLB_CleanUpGlbBuffersPointer(GLB_BUFFERS *pst)
{
    if (pst == nullptr) return;
    // The sizes are read first, because the common buffers need them for their counts and the
    // fixed record is freed last. Without a fixed record they are 0.
    const int w = pst->pstGlbFixVars != nullptr ? pst->pstGlbFixVars->usWidth : 0;
    const int h = pst->pstGlbFixVars != nullptr ? pst->pstGlbFixVars->usHeight : 0;
    // Clearing the self-address makes any later check of this record fail at the address test.
    pst->pGlbBufferAddress = nullptr;
    pst->uiFixBufferBytes = 0;
    pst->uiDynBufferBytes = 0;
    BF_ReleaseGlbBuffers(&pst->pGlbBuffer_BF);
    MF_ReleaseGlbBuffers(&pst->pGlbBuffer_MF);
    FIR_ReleaseGlbBuffers(&pst->pGlbBuffer_FIR);
    NLM_ReleaseGlbBuffers(&pst->pGlbBuffer_NLM);
    RDO_ReleaseGlbBuffers(&pst->pGlbBuffer_RDO);
    CC_ReleaseGlbBuffers(&pst->pGlbBuffer_CC);
    CPC_ReleaseGlbBuffers(&pst->pGlbBuffer_CPC);
    // Gray mapping is released before the common buffers whose confidence and 16-bit work images
    // it was given.
    GM_ReleaseGlbBuffers(&pst->pGlbBuffer_GM);
    ReleaseHeadBlock(&pst->pGlbBuffer_DBG);
    ReleaseDynBuffersBlock(&pst->pstGlbDynBuffers, w, h);
    GLB_FreeArray(&pst->pstGlbFixVars, 1, nullptr);
}

namespace {

// Allocates the shared work images, adding each size to the handle's dynamic total through b.
// Every allocation is attempted even after one fails. Returns false if any is missing, leaving the
// partial set for cleanup to free.
bool AllocateCommonBuffers(GLB_BUFFERS *pst, int w, int h)
{
    uint32_t &b = pst->uiDynBufferBytes;
    pst->pstGlbDynBuffers = GLB_CallocArray<GLB_DYN_BUFFERS>(1, &b);
    GLB_DYN_BUFFERS *p = pst->pstGlbDynBuffers;
    if (p == nullptr) return false;
    // Two expanded images' worth of 16-bit samples. The capacity is kept in the block alongside
    // the buffer.
    p->uiExpandImgCap = 2 * ExpandPx(w, h);
    // One filter window per worker thread, for example the window size times 4 when there are 4
    // threads. ReleaseDynBuffersBlock reads this count back.
    p->uiNearDataCap = static_cast<size_t>(NAMESPACE_COMMON::IF_MAX_FILTER_WIN_SIZE) * GLB_GetThreadCount();
    p->pusDepth = GLB_CallocArray<uint16_t>(2 * Px(w, h), &b);
    p->pucFlag = GLB_CallocArray<FLAG_PIXEL>(ExpandPx(w, h), &b);
    p->pusExpandImgTemp = GLB_CallocArray<uint16_t>(p->uiExpandImgCap, &b);
    p->pucExpandFlagTemp = GLB_CallocArray<FLAG_PIXEL>(ExpandPx(w, h), &b);
    p->pucConfidenceTemp = GLB_CallocArray<uint8_t>(Px(w, h), &b);
    // 16 bytes per pixel are reserved for the point cloud work image.
    p->pcPointCloudTemp = GLB_CallocArray<char>(16 * Px(w, h), &b);
    p->pusTemp = GLB_CallocArray<uint16_t>(Px(w, h), &b);
    p->piCoorShiftTemp = GLB_CallocArray<int>(NAMESPACE_COMMON::IF_MAX_FILTER_WIN_SIZE, &b);
    p->pusNearDataTemp = GLB_CallocArray<uint16_t>(p->uiNearDataCap, &b);
    return p->pusDepth != nullptr && p->pucFlag != nullptr && p->pusExpandImgTemp != nullptr &&
           p->pucExpandFlagTemp != nullptr && p->pucConfidenceTemp != nullptr && p->pcPointCloudTemp != nullptr &&
           p->pusTemp != nullptr && p->piCoorShiftTemp != nullptr && p->pusNearDataTemp != nullptr;
}

}  // namespace

}  // namespace NAMESPACE_PP

using namespace NAMESPACE_PP;

// Validates the size and builds the handle with its fixed record, module blocks and common
// buffers. Then it applies the default parameters and registers the handle. Any error returns null
// with failure bits set, after freeing what was built.
void *NAMESPACE_PP::oryntppInit(unsigned int *puiInitSuccFlag, int iImgWidth, int iImgHeight,
                                unsigned char ucEnableLogFile, unsigned char ucEnableCostTimeLogFile)
{
    const GLB_LogFile log(PP_LOG_INIT, ucEnableLogFile);
    log.Reset("\nTof post-processing algorithm is initializing ...\n\n");
    if (puiInitSuccFlag == nullptr) {
        log.Write("\nError: the input 'unsigned int* puiSuccFlag' is NULL!\n");
        log.Write("\n\nInitialization failure!\n");
        return nullptr;
    }
    *puiInitSuccFlag = PP_INIT_SUCCESS;
    // Frames are compared with these sizes; larger ones would overflow the buffers.
    if (iImgWidth < 1 || iImgWidth > ORYNTPP_MAX_IMG_WIDTH) *puiInitSuccFlag |= PP_INIT_FAIL_INVALID_PARA_IN_IMG_WIDTH;
    if (iImgHeight < 1 || iImgHeight > ORYNTPP_MAX_IMG_HEIGHT)
        *puiInitSuccFlag |= PP_INIT_FAIL_INVALID_PARA_IN_IMG_HEIGHT;
    // Both size checks run before this test, so an invalid width and an invalid height are
    // reported together.
    if (*puiInitSuccFlag != 0) {
        log.Write("\nError: invalid image size %d x %d (1 ... %d x 1 ... %d)\n", iImgWidth, iImgHeight,
                  ORYNTPP_MAX_IMG_WIDTH, ORYNTPP_MAX_IMG_HEIGHT);
        log.Write("\n\nInitialization failure!\n");
        return nullptr;
    }
    uint32_t uiHandleBytes = 0;
    GLB_BUFFERS *pst = GLB_CallocArray<GLB_BUFFERS>(1, &uiHandleBytes);
    if (pst == nullptr) {
        *puiInitSuccFlag |= PP_INIT_FAIL_GLB_BUFFER_ALLOCATE;
        log.Write("\n\nInitialization failure!\n");
        return nullptr;
    }
    // The self-address that GLB_IsGlbBufferValid compares against to detect a changed or cleared
    // record.
    pst->pGlbBufferAddress = pst;
    pst->uiFixBufferBytes = uiHandleBytes;
    log.Write("\nCurrent platform support SIMD, SIMD_UINT16_STEP is %d \n", 8);
    log.Write("\nCurrent thread count is %d \n", GLB_GetThreadCount());
    // The shared failure path sets the allocation bit, frees everything including the handle, and
    // returns null. Registration is the last step, so a failed handle is never registered.
    auto fail = [&]() {
        *puiInitSuccFlag |= PP_INIT_FAIL_GLB_BUFFER_ALLOCATE;
        GLB_CleanUpGlbBuffersPointer(pst);
        GLB_FreeArray(&pst, 1, nullptr);
        log.Write("\n\nInitialization failure!\n");
        return nullptr;
    };
    pst->pstGlbFixVars = GLB_CallocArray<GLB_FIXVAR>(1, &pst->uiFixBufferBytes);
    if (pst->pstGlbFixVars == nullptr) return fail();
    GLB_FIXVAR &fv = *pst->pstGlbFixVars;
    // Set early, but on any failure the record is freed along with the handle, so no caller sees a
    // half-built handle marked as initialised.
    fv.bInitSuccFlag = 1;
    fv.usWidth = static_cast<uint16_t>(iImgWidth);
    fv.usHeight = static_cast<uint16_t>(iImgHeight);
    fv.bIsROIChanged = 0;
    fv.uiArithFrmCnt = 0;
    fv.iThreadCount = GLB_GetThreadCount();
    // Only the value 1 enables cost-time logging; any other value disables it.
    fv.bEnableCalcCostTime = ucEnableCostTimeLogFile == 1;
    // Module blocks.
    pst->pGlbBuffer_BF = BF_AllocateFixGlbBuffers();
    pst->pGlbBuffer_MF = MF_AllocateFixGlbBuffers();
    pst->pGlbBuffer_FIR = FIR_AllocateFixGlbBuffers();
    pst->pGlbBuffer_NLM = NLM_AllocateFixGlbBuffers();
    pst->pGlbBuffer_RDO = RDO_AllocateFixGlbBuffers();
    pst->pGlbBuffer_CC = CC_AllocateFixGlbBuffers();
    pst->pGlbBuffer_CPC = CPC_AllocateFixGlbBuffers();
    pst->pGlbBuffer_GM = GM_AllocateFixGlbBuffers();
    pst->pGlbBuffer_DBG = AllocateHeadBlock();
    // Fixed bytes are added before the null check, and null blocks add 0.
    for (void *p :
         {pst->pGlbBuffer_BF, pst->pGlbBuffer_MF, pst->pGlbBuffer_FIR, pst->pGlbBuffer_NLM, pst->pGlbBuffer_RDO,
          pst->pGlbBuffer_CC, pst->pGlbBuffer_CPC, pst->pGlbBuffer_GM, pst->pGlbBuffer_DBG})
        pst->uiFixBufferBytes += BlockFixBytes(p);
    if (pst->pGlbBuffer_BF == nullptr || pst->pGlbBuffer_MF == nullptr || pst->pGlbBuffer_FIR == nullptr ||
        pst->pGlbBuffer_NLM == nullptr || pst->pGlbBuffer_CC == nullptr || pst->pGlbBuffer_CPC == nullptr ||
        pst->pGlbBuffer_GM == nullptr || pst->pGlbBuffer_DBG == nullptr)
        return fail();
    BF_InitGlbVars(pst->pGlbBuffer_BF);
    MF_InitGlbVars(pst->pGlbBuffer_MF);
    FIR_InitGlbVars(pst->pGlbBuffer_FIR);
    NLM_InitGlbVars(pst->pGlbBuffer_NLM);
    RDO_InitGlbVars(pst->pGlbBuffer_RDO);
    // The confidence runs on every depth frame: its tables live as long as the handle.
    CC_InitGlbVars(pst->pGlbBuffer_CC);
    // The ray map of the point cloud, sized for the Init image.
    CPC_InitGlbVars(pst->pGlbBuffer_CPC);
    // The point cloud's dynamic buffers are allocated once, for the Init size. They are not in the
    // list that SetDynamicConfig resizes.
    if (!CPC_AllocateDynGlbBuffers(pst->pGlbBuffer_CPC, iImgWidth, iImgHeight)) return fail();
    pst->uiDynBufferBytes += static_cast<CPC_GLB_BUFFERS *>(pst->pGlbBuffer_CPC)->uiDynBufferBytes;
    if (!CC_AllocateDynGlbBuffers(pst->pGlbBuffer_CC)) return fail();
    pst->uiDynBufferBytes += static_cast<CC_GLB_BUFFERS *>(pst->pGlbBuffer_CC)->uiDynBufferBytes;
    // Must come before gray mapping, which is given pointers into these common buffers.
    if (!AllocateCommonBuffers(pst, iImgWidth, iImgHeight)) return fail();
    // The gray mapping borrows the confidence and 16-bit work images (it runs
    // after every other stage of the frame).
    GM_InitGlbVars(pst->pGlbBuffer_GM);
    if (!GM_AllocateDynGlbBuffers(pst->pGlbBuffer_GM, iImgWidth, iImgHeight, pst->pstGlbDynBuffers->pucConfidenceTemp,
                                  pst->pstGlbDynBuffers->pusTemp))
        return fail();
    pst->uiDynBufferBytes += static_cast<GM_GLB_BUFFERS *>(pst->pGlbBuffer_GM)->uiDynBufferBytes;
    // The documented defaults are in force from the start, so a handle that
    // never gets SetDynamicConfig behaves like one configured with them.
    PRE_SetDefaultDynamicParas(&fv.stDynParas);
    // The log is disabled for this pass and the result is ignored. With defaults, the only
    // correction is the all-zero ROI, which becomes the full frame.
    PRE_CheckDynamicParasAndCorrect(&fv.stDynParas, iImgWidth, iImgHeight, GLB_LogFile(PP_LOG_INIT, 0));
    // The last-frame record starts all-zero rather than holding the defaults.
    std::memset(&fv.stDynParasLastFrm, 0, sizeof(fv.stDynParasLastFrm));
    // Allocates what the defaults need. BF at levels 3 and 1, FIR at levels 3 and 1, and RDO at
    // level 3 get buffers; NLM and MF stay empty.
    if (!GLB_UpdateModuleDynBuffers(pst, log)) return fail();
    if (ucEnableCostTimeLogFile == 1) {
        GLB_LogFile(PP_LOG_INIT_COSTTIME, 1).Reset("\nCalculating cost time of oryntppInit() ...\n\n");
        GLB_LogFile(PP_LOG_RUN_COSTTIME, 1).Reset("\nThis file has been reset in oryntppInit() !\n");
    }
    log.Write("------ Fixed GlbBufferBytes:    %u Bytes (%.4f MB)\n", pst->uiFixBufferBytes,
              pst->uiFixBufferBytes / 1024.0 / 1024.0);
    log.Write("------ Dynamic GlbBufferBytes:  %u Bytes (%.4f MB)\n", pst->uiDynBufferBytes,
              pst->uiDynBufferBytes / 1024.0 / 1024.0);
    log.Write("\n\nInitialization successfully!\n");
    // Registered only after every step succeeded, so a failed Init never leaves a live entry.
    MAINP_RegisterHandle(pst);
    return pst;
}

// Unregisters and frees the handle, then nulls the caller's pointer. A null, unknown or already
// released handle is only logged.
void NAMESPACE_PP::oryntppRelease(void **pGlbBuffer, unsigned char ucEnableLogFile)
{
    const GLB_LogFile log(PP_LOG_RELEASE, ucEnableLogFile);
    log.Reset("\nTof post-processing algorithm is releasing ...\n\n");
    if (pGlbBuffer == nullptr || *pGlbBuffer == nullptr || !MAINP_IsLiveHandle(*pGlbBuffer)) {
        log.Write("\n    PP_ARITH_FAIL_INVALID_OUTER_BUFFER: 无效的外部buffer指针!\n");
        log.Write("    ------ Error: the input pGlbBuffer == NULL\n");
        return;
    }
    // Removed from the registry before freeing, so the freed address no longer passes the live
    // check.
    MAINP_UnregisterHandle(*pGlbBuffer);
    auto *pst = static_cast<GLB_BUFFERS *>(*pGlbBuffer);
    GLB_CleanUpGlbBuffersPointer(pst);
    // The caller's pointer is nulled next, so calling Release again with it fails the first check.
    GLB_FreeArray(&pst, 1, nullptr);
    *pGlbBuffer = nullptr;
    log.Write("\nThe global buffers has been successfully freed!\n");
}
