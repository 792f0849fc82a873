// Output-image negotiation: who provides the memory of each output image of
// a frame, decided from the caller's run-time buffer type and the Init type.
#include <cstring>

#include "_Main/mainc_internal.h"

namespace NAMESPACE_CORR {

namespace {

// One output image's inputs to negotiation. It holds the caller's record, the buffer type fixed at
// Init, the library's own buffer for it, and the name and data type stamped into the record.
// bMandatory decides whether missing memory sets the shared fail bit in the success word or only
// an abnormal bit.
struct OutImageSlot {
    CORR_OIMG *pstImg;
    OUT_IMAGE_BUFFER_TYPE eInitType;
    char *pcInner;  // the inner buffer of this image, or null
    OUT_IMAGE_NAME eName;
    OUT_IMAGE_DATA_TYPE eDataType;
    bool bMandatory;
    const char *pcName;
};

// Phase modes are taken as the enum range from WORK_MODE_SFREQ to WORK_MODE_FFREQ, so this test
// relies on the single to four frequency modes staying adjacent in the enum.
bool IsPhaseWorkMode(ARITH_WORK_MODE e) { return e >= WORK_MODE_SFREQ && e <= WORK_MODE_FFREQ; }
// Gray is mandatory in the gray-only and gray+background modes; by the next helper, background is
// mandatory in the background-only and gray+background modes.
bool IsGrayMandatory(ARITH_WORK_MODE e) { return e == WORK_MODE_GRAY || e == WORK_MODE_GRAY_BG; }
bool IsBgMandatory(ARITH_WORK_MODE e) { return e == WORK_MODE_BG || e == WORK_MODE_GRAY_BG; }

// A mandatory image always sets the shared fail bit, whatever abnormal bit is passed in. An
// optional image sets only the given abnormal bit, so this helper alone never fails the frame for
// an optional image.
void FailOrWarn(bool bMandatory, unsigned int uiAbnBit, unsigned int *puiSucc, unsigned int *puiAbn)
{
    if (bMandatory) {
        *puiSucc |= CORR_ARITH_FAIL_INVALID_OUT_IMG_BUFFER;
    } else {
        *puiAbn |= uiAbnBit;
    }
}

// Reconciles the run-time buffer type in the caller's record with the Init type. It leaves the
// record either pointing at usable memory (bHasMemory) or marked as having none. After the
// branching it stamps the name, data type and output size into every record it is given.
void NegotiateImage(const OutImageSlot &s, uint16_t usWidth, uint16_t usHeight, unsigned int *puiSucc,
                    unsigned int *puiAbn, const GLB_LogFile &log)
{
    CORR_OIMG *pst = s.pstImg;
    const uint32_t uiRun = static_cast<uint32_t>(pst->eBufferType);
    const uint32_t uiInit = static_cast<uint32_t>(s.eInitType);
    bool bHasMemory = false;

    // Any run type above INNER is not a known value. The record is reset to NULL and gets no
    // memory; the different-type bit is added only when Init holds a different value.
    if (uiRun > OIMG_BUFFER_INNER) {
        if (uiRun != uiInit) *puiAbn |= CORR_ARITH_ABNORMAL_DIFFERENT_BUFFER_TYPE_SET;
        *puiAbn |= CORR_ARITH_ABNORMAL_BUFFER_TYPE_NULL_SET_UNKNOWN;
        log.Write("\n    %s: unknown eBufferType %u, set as OIMG_BUFFER_NULL (0)\n", s.pcName, uiRun);
        pst->eBufferType = OIMG_BUFFER_NULL;
    } else if (uiRun == uiInit && uiRun == OIMG_BUFFER_USER) {
        if (pst->pcBuffer != nullptr) {
            bHasMemory = true;
        } else {
            FailOrWarn(s.bMandatory, CORR_ARITH_ABNORMAL_BUFFER_TYPE_USER_BUT_NO_ALLOCATE, puiSucc, puiAbn);
            log.Write("\n    %s: eBufferType is OIMG_BUFFER_USER (1), but 'pcBuffer' = NULL\n", s.pcName);
        }
    } else if (uiRun == uiInit && uiRun == OIMG_BUFFER_INNER) {
        if (s.pcInner != nullptr) {
            // The library buffer is bound on every frame, replacing whatever pcBuffer the caller
            // left, so an INNER record always points at library memory.
            pst->pcBuffer = s.pcInner;
            bHasMemory = true;
        } else {
            // Resetting to NULL makes the runners' HasMemory checks see this image as empty,
            // instead of seeing an INNER type with no pointer.
            pst->eBufferType = OIMG_BUFFER_NULL;
            FailOrWarn(s.bMandatory, CORR_ARITH_ABNORMAL_BUFFER_TYPE_INNER_BUT_NO_ALLOCATE, puiSucc, puiAbn);
            log.Write("\n    %s: eBufferType is OIMG_BUFFER_INNER (2), but the inner buffer is missing\n", s.pcName);
        }
    } else if (uiRun == uiInit) {  // both NULL
        // Both types are NULL here. A caller pointer is left in place but bHasMemory stays false,
        // and HasMemory in the runners ignores it because the type is NULL.
        if (pst->pcBuffer != nullptr) {
            log.Write("\n    %s:\n", s.pcName);
            log.Write("       Notice: the outer 'pcBuffer' in CORR_OUTDATAS is unused!\n");
        }
    } else if (uiRun == OIMG_BUFFER_USER) {
        *puiAbn |= CORR_ARITH_ABNORMAL_DIFFERENT_BUFFER_TYPE_SET;
        log.Write("\n    %s: eBufferType OIMG_BUFFER_USER (1) differs from the Init type %u\n", s.pcName, uiInit);
        if (pst->pcBuffer != nullptr) {
            bHasMemory = true;
        } else {
            *puiAbn |= CORR_ARITH_ABNORMAL_BUFFER_TYPE_USER_BUT_NO_ALLOCATE;
            // Fallback without caller memory: if Init was INNER, the record is switched to INNER
            // and bound to the library buffer, while both abnormal bits set above stay set.
            if (uiInit == OIMG_BUFFER_INNER) {
                if (s.pcInner != nullptr) {
                    pst->eBufferType = OIMG_BUFFER_INNER;
                    pst->pcBuffer = s.pcInner;
                    bHasMemory = true;
                    log.Write(
                        "       Has modified: 'eBufferType' set as OIMG_BUFFER_INNER (2), 'pcBuffer' use inner "
                        "buffer\n");
                } else {
                    pst->eBufferType = OIMG_BUFFER_NULL;
                    FailOrWarn(s.bMandatory, CORR_ARITH_ABNORMAL_INVALID_INNER_IMG_BUFFER, puiSucc, puiAbn);
                }
            } else if (s.bMandatory) {  // Init type NULL
                *puiSucc |= CORR_ARITH_FAIL_INVALID_OUT_IMG_BUFFER;
            }
        }
    } else if (uiRun == OIMG_BUFFER_INNER) {  // Init type USER or NULL: no inner buffer exists
        *puiAbn |= CORR_ARITH_ABNORMAL_DIFFERENT_BUFFER_TYPE_SET;
        log.Write("\n    %s: eBufferType OIMG_BUFFER_INNER (2), but Init asked for type %u\n", s.pcName, uiInit);
        // A mandatory image is reset to NULL; an optional one keeps the INNER type. Either way the
        // pointer is cleared below, so HasMemory reports no memory.
        if (s.bMandatory) {
            *puiSucc |= CORR_ARITH_FAIL_INVALID_OUT_IMG_BUFFER;
            pst->eBufferType = OIMG_BUFFER_NULL;
        } else {
            *puiAbn |= CORR_ARITH_ABNORMAL_BUFFER_TYPE_INIT_NOT_INNER;
        }
        // No library memory stands behind this image; whatever the caller
        // left in pcBuffer is not written to.
        pst->pcBuffer = nullptr;
    } else {  // run NULL, Init USER or INNER
        *puiAbn |=
            CORR_ARITH_ABNORMAL_DIFFERENT_BUFFER_TYPE_SET | CORR_ARITH_ABNORMAL_BUFFER_TYPE_NULL_BUT_NO_INFIXPARA;
        // The record stays NULL and gets no memory. Even a mandatory image is only marked abnormal
        // here, never failed.
        log.Write("\n    %s: eBufferType OIMG_BUFFER_NULL (0), but Init asked for type %u\n", s.pcName, uiInit);
    }

    // These four fields are written even for images left without memory, so the caller always sees
    // the Init size and data type of each requested image.
    pst->eName = s.eName;
    pst->eDataType = s.eDataType;
    pst->usWidth = usWidth;
    pst->usHeight = usHeight;
    // Only memory bound in this call is cleared, and RGB images are skipped. The byte count is
    // width × height × bytes per pixel; for example 320×240 gives 76800 pixels times the type's
    // byte count. A caller USER buffer must therefore hold the whole image.
    if (bHasMemory && pst->pcBuffer != nullptr && s.eDataType != OIMG_DTYPE_RGB) {
        std::memset(pst->pcBuffer, 0, static_cast<size_t>(usWidth) * usHeight * oryntcorrBytesPerPixel(s.eDataType));
    }
}

}  // namespace

// Builds one slot for each output image from the Init settings and the library's output block,
// then negotiates each image the caller's record requests. A null handle, fixed-variable block or
// record returns without setting any flag. A missing inner output block fails the frame before any
// image is touched.
void MAINC_InitOutputImages(GLB_BUFFERS *pstGlbBuffers, CORR_OUTDATAS *pstOutDatas, unsigned int *puiSucc,
                            unsigned int *puiAbn, const GLB_LogFile &log)
{
    if (pstGlbBuffers == nullptr || pstGlbBuffers->pstGlbFixVars == nullptr || pstOutDatas == nullptr) return;
    const GLB_FIXVAR *pstFix = pstGlbBuffers->pstGlbFixVars;
    GLB_OUTDATAS *pstInner = pstGlbBuffers->pstGlbOutDatas;
    if (pstInner == nullptr) {
        *puiSucc |= CORR_ARITH_FAIL_INVALID_OUT_IMG_BUFFER;
        log.Write("    ------ Error: the inner output images buffer 'GLB_OUTDATAS* pstOutDatasGlbBuffers' = NULL\n");
        return;
    }
    const ARITH_WORK_MODE eMode = pstFix->eArithWorkMode;
    // n is the pixel count of one output image. It is also the stride between the two background
    // images in the shared inner background block.
    const size_t n = static_cast<size_t>(pstFix->usOutWidth) * pstFix->usOutHeight;
    // Any point-cloud type other than the depth point cloud maps to PC32F, and any depth type
    // other than DEPTH16 maps to UINT16.
    const OUT_IMAGE_DATA_TYPE ePcType =
        pstFix->eOutPointCloudType == PC_TYPE_DEPTH_POINT_CLOUD ? OIMG_DTYPE_DEPTH_POINT_CLOUD : OIMG_DTYPE_PC32F;
    const OUT_IMAGE_DATA_TYPE eDepthType =
        pstFix->eOutDepthType == DEPTH_TYPE_DEPTH16 ? OIMG_DTYPE_DEPTH16 : OIMG_DTYPE_UINT16;

    // Eight is the most slots this function can fill: point cloud, depth, amplitude, gray, up to
    // two backgrounds, confidence and flag.
    OutImageSlot slots[8];
    int iSlots = 0;
    slots[iSlots++] = {pstOutDatas->pstOutPointCloud,
                       pstFix->eOutBufferType_PointCloud,
                       pstInner->pcOutPointCloud,
                       OIMG_NAME_POINTCLOUD,
                       ePcType,
                       false,
                       "pstOutPointCloud"};
    // Depth is mandatory only in the phase work modes; in gray or background modes its absence is
    // only abnormal.
    slots[iSlots++] = {pstOutDatas->pstOutDepth,
                       pstFix->eOutBufferType_Depth,
                       reinterpret_cast<char *>(pstInner->pusOutDepth),
                       OIMG_NAME_DEPTH,
                       eDepthType,
                       IsPhaseWorkMode(eMode),
                       "pstOutDepth"};
    slots[iSlots++] = {pstOutDatas->pstOutAmp,
                       pstFix->eOutBufferType_Amp,
                       reinterpret_cast<char *>(pstInner->pusOutAmp),
                       OIMG_NAME_AMP,
                       OIMG_DTYPE_UINT16,
                       false,
                       "pstOutAmp"};
    slots[iSlots++] = {pstOutDatas->pstOutGray,
                       pstFix->eOutBufferType_Gray,
                       reinterpret_cast<char *>(pstInner->pusOutGray),
                       OIMG_NAME_GRAY,
                       OIMG_DTYPE_UINT16,
                       IsGrayMandatory(eMode),
                       "pstOutGray"};
    // The background count is clamped to the two pstOutBg entries; for example ucBgNum 3 yields
    // two slots.
    const int iBgNum = pstFix->ucBgNum > 2 ? 2 : pstFix->ucBgNum;
    for (int k = 0; k < iBgNum; ++k) {
        // Background k starts k×n elements into one contiguous inner block; for example at
        // 320×240, background 1 starts at element 76800. A null block gives every background a
        // null inner buffer.
        char *pcBg = pstInner->pusOutBg != nullptr ? reinterpret_cast<char *>(pstInner->pusOutBg + k * n) : nullptr;
        slots[iSlots++] = {pstOutDatas->pstOutBg[k],
                           pstFix->eOutBufferType_Bg,
                           pcBg,
                           OIMG_NAME_BG,
                           OIMG_DTYPE_UINT16,
                           IsBgMandatory(eMode),
                           k == 0 ? "pstOutBg[0]" : "pstOutBg[1]"};
    }
    slots[iSlots++] = {pstOutDatas->pstOutConfidence,
                       pstFix->eOutBufferType_Confidence,
                       reinterpret_cast<char *>(pstInner->pucOutConfidence),
                       OIMG_NAME_CONFIDENCE,
                       OIMG_DTYPE_UINT8,
                       false,
                       "pstOutConfidence"};
    slots[iSlots++] = {pstOutDatas->pstOutFlag,
                       pstFix->eOutBufferType_Flag,
                       reinterpret_cast<char *>(pstInner->pucOutFlag),
                       OIMG_NAME_FLAG,
                       OIMG_DTYPE_UINT8,
                       false,
                       "pstOutFlag"};
    for (int i = 0; i < iSlots; ++i) {
        // A null record means the caller asked for no such image; it is skipped and raises no
        // flag.
        if (slots[i].pstImg == nullptr) continue;
        NegotiateImage(slots[i], pstFix->usOutWidth, pstFix->usOutHeight, puiSucc, puiAbn, log);
    }
}

// Reports a missing gray output: the gray fail bit in gray-mandatory modes, otherwise an abnormal
// bit. When ucIsHasInitOimg is 0, the outputs are negotiated first so the other records are still
// filled for the caller.
void MAINC_AbormalProcOfOutGray(GLB_BUFFERS *pstGlbBuffers, uint8_t ucIsHasInitOimg, CORR_OUTDATAS *pstOutDatas,
                                unsigned int *puiSucc, unsigned int *puiAbn, const GLB_LogFile &log)
{
    if (pstGlbBuffers == nullptr || pstGlbBuffers->pstGlbFixVars == nullptr) return;
    if (ucIsHasInitOimg == 0) MAINC_InitOutputImages(pstGlbBuffers, pstOutDatas, puiSucc, puiAbn, log);
    if (IsGrayMandatory(pstGlbBuffers->pstGlbFixVars->eArithWorkMode)) {
        *puiSucc |= CORR_ARITH_FAIL_INVALID_OUT_GRAY_POINTER;
        log.Write("\n    CORR_ARITH_FAIL_INVALID_OUT_GRAY_POINTER: the gray output image is missing\n");
    } else {
        *puiAbn |= CORR_ARITH_ABNORMAL_INVALID_OUT_GRAY_POINTER;
        log.Write("\n    CORR_ARITH_ABNORMAL_INVALID_OUT_GRAY_POINTER: the gray output image is missing\n");
    }
}

// Same handling as the gray report, for a missing background output, with the background fail or
// abnormal bit chosen by IsBgMandatory.
void MAINC_AbormalProcOfOutBg(GLB_BUFFERS *pstGlbBuffers, uint8_t ucIsHasInitOimg, CORR_OUTDATAS *pstOutDatas,
                              unsigned int *puiSucc, unsigned int *puiAbn, const GLB_LogFile &log)
{
    if (pstGlbBuffers == nullptr || pstGlbBuffers->pstGlbFixVars == nullptr) return;
    if (ucIsHasInitOimg == 0) MAINC_InitOutputImages(pstGlbBuffers, pstOutDatas, puiSucc, puiAbn, log);
    if (IsBgMandatory(pstGlbBuffers->pstGlbFixVars->eArithWorkMode)) {
        *puiSucc |= CORR_ARITH_FAIL_INVALID_OUT_BG_POINTER;
        log.Write("\n    CORR_ARITH_FAIL_INVALID_OUT_BG_POINTER: a background output image is missing\n");
    } else {
        *puiAbn |= CORR_ARITH_ABNORMAL_INVALID_OUT_BG_POINTER;
        log.Write("\n    CORR_ARITH_ABNORMAL_INVALID_OUT_BG_POINTER: a background output image is missing\n");
    }
}

}  // namespace NAMESPACE_CORR
