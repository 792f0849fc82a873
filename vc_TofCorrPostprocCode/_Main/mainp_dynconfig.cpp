// oryntppSetDynamicConfig: defaults, validation and the module buffers the
// parameters need.
#include <cstring>

#include "DeNoise/den_denoise.h"
#include "Repair/rdo.h"
#include "_Main/mainp_internal.h"

namespace NAMESPACE_PP {

// Zeroes the whole record first, so the ROI corners and every switch not set below start at 0. An
// all-zero ROI is later replaced by the full frame in PRE_CheckDynamicParasAndCorrect.
void PRE_SetDefaultDynamicParas(PP_DYNPARA *pst)
{
    if (pst == nullptr) return;
    std::memset(pst, 0, sizeof(*pst));
    pst->eTDenoiseLvl_Depth = PP_DENOISE_LEVEL_3;
    pst->eSDenoiseLvl_Depth = PP_DENOISE_LEVEL_3;
    pst->eTDenoiseMethod_Depth = PP_TDENOISE_METHOD_FIR;
    pst->eSDenoiseMethod_Depth = PP_SDENOISE_METHOD_BF;
    pst->eTDenoiseLvl_Gray = PP_DENOISE_LEVEL_1;
    pst->eSDenoiseLvl_Gray = PP_DENOISE_LEVEL_1;
    pst->eTDenoiseMethod_Gray = PP_TDENOISE_METHOD_FIR;
    pst->eSDenoiseMethod_Gray = PP_SDENOISE_METHOD_BF;
    pst->eRDOLvl = PP_DENOISE_LEVEL_3;
    pst->usValidDistMinMM = 0;
    // A valid distance window of 0 to 10000 mm, the same pair restored when the minimum exceeds
    // the maximum.
    pst->usValidDistMaxMM = 10000;
}

namespace {

// An enumeration value outside 0 ... iMax (negative ones included) is
// replaced; returns the bit when it was.
template <typename E>
unsigned CheckEnum(E *pe, int iMax, E eDefault, unsigned uiBit, const char *pcBitName, const char *pcField,
                   const char *pcDefaultName, const GLB_LogFile &log)
{
    // The value is read as an int, so a negative value stored in the enum reaches the below-zero
    // branch. The range is inclusive: with iMax 5, values 0 to 5 pass, while 6 or -1 are replaced.
    const int v = static_cast<int>(*pe);
    if (v >= 0 && v <= iMax) return 0;
    if (v > iMax) {
        log.Write("\n    %s: 无效的输入动态配置参数-%s (%d) (> %d)\n", pcBitName, pcField, v, iMax);
    } else {
        log.Write("\n    %s: 无效的输入动态配置参数-%s (%d) (< 0)\n", pcBitName, pcField, v);
    }
    log.Write("    ------ %s has been set to default value: %s (%d)\n", pcField, pcDefaultName,
              static_cast<int>(eDefault));
    *pe = eDefault;
    // The field is overwritten in place, and the caller's bit is returned so it can be ORed into
    // the abnormal mask; 0 means the field was left as it was.
    return uiBit;
}

unsigned CheckSwitch(uint8_t *puc, unsigned uiBit, const char *pcBitName, const char *pcField, const GLB_LogFile &log)
{
    // Switch fields accept only 0 or 1. Any other value, such as 2, is forced to 0 (off) rather
    // than to a per-field default.
    if (*puc <= 1) return 0;
    log.Write("\n    %s: 无效的输入动态配置参数-%s (%d) (> %d)\n", pcBitName, pcField, *puc, 1);
    log.Write("    ------ %s has been set to default value: 0\n", pcField);
    *puc = 0;
    return uiBit;
}

}  // namespace

// Validates the record in place, replacing each out-of-range field with its default, and returns
// the OR of the bits of every replaced field (0 when nothing changed). Every check runs even after
// one fails, so several bits can be set at once.
unsigned PRE_CheckDynamicParasAndCorrect(PP_DYNPARA *pst, int iWidth, int iHeight, const GLB_LogFile &log)
{
    unsigned uiAbn = 0;
    // Corners are ordered before the test, so a rectangle with swapped edges is accepted: sXL 100
    // and sXR 20 give l 20 and r 100. The stored fields stay swapped when the rectangle passes.
    const int l = pst->sXL < pst->sXR ? pst->sXL : pst->sXR, r = pst->sXL < pst->sXR ? pst->sXR : pst->sXL;
    const int t = pst->sYT < pst->sYB ? pst->sYT : pst->sYB, b = pst->sYT < pst->sYB ? pst->sYB : pst->sYT;
    const bool bAllZero = pst->sXL == 0 && pst->sXR == 0 && pst->sYT == 0 && pst->sYB == 0;
    // The rectangle must lie inside the width x height frame. An all-zero rectangle counts as
    // unset and also becomes the full frame; for 640 x 480 that is 0,0 to 639,479.
    if (l < 0 || t < 0 || r >= iWidth || b >= iHeight || bAllZero) {
        log.Write("\n    PP_ARITH_ABNORMAL_INVALID_DYNPARA_ROI: 无效的输入动态配置参数-ROI\n");
        log.Write("    ------ ROI has been set to default value\n");
        pst->sXL = 0;
        pst->sYT = 0;
        pst->sXR = static_cast<int16_t>(iWidth - 1);
        pst->sYB = static_cast<int16_t>(iHeight - 1);
        uiAbn |= PP_ARITH_ABNORMAL_INVALID_DYNPARA_ROI;
    }
    // The depth and gray fields of a pair share one bit, so the returned mask does not say which
    // of the two was replaced.
    const unsigned T = PP_ARITH_ABNORMAL_INVALID_DYNPARA_TDENOISE_LVL,
                   S = PP_ARITH_ABNORMAL_INVALID_DYNPARA_SDENOISE_LVL;
    const unsigned TM = PP_ARITH_ABNORMAL_INVALID_DYNPARA_TDENOISE_METHOD;
    const unsigned SM = PP_ARITH_ABNORMAL_INVALID_DYNPARA_SDENOISE_METHOD;
    // Levels accept 0 to 5, temporal methods 0 to 1 and spatial methods 0 to 2. Each field out of
    // range falls back to level 3, FIR or BF.
    uiAbn |=
        CheckEnum(&pst->eTDenoiseLvl_Depth, 5, PP_DENOISE_LEVEL_3, T, "PP_ARITH_ABNORMAL_INVALID_DYNPARA_TDENOISE_LVL",
                  "eTDenoiseLvl_Depth", "PP_DENOISE_LEVEL_3", log);
    uiAbn |=
        CheckEnum(&pst->eTDenoiseLvl_Gray, 5, PP_DENOISE_LEVEL_3, T, "PP_ARITH_ABNORMAL_INVALID_DYNPARA_TDENOISE_LVL",
                  "eTDenoiseLvl_Gray", "PP_DENOISE_LEVEL_3", log);
    uiAbn |=
        CheckEnum(&pst->eSDenoiseLvl_Depth, 5, PP_DENOISE_LEVEL_3, S, "PP_ARITH_ABNORMAL_INVALID_DYNPARA_SDENOISE_LVL",
                  "eSDenoiseLvl_Depth", "PP_DENOISE_LEVEL_3", log);
    uiAbn |=
        CheckEnum(&pst->eSDenoiseLvl_Gray, 5, PP_DENOISE_LEVEL_3, S, "PP_ARITH_ABNORMAL_INVALID_DYNPARA_SDENOISE_LVL",
                  "eSDenoiseLvl_Gray", "PP_DENOISE_LEVEL_3", log);
    uiAbn |= CheckEnum(&pst->eTDenoiseMethod_Depth, 1, PP_TDENOISE_METHOD_FIR, TM,
                       "PP_ARITH_ABNORMAL_INVALID_DYNPARA_TDENOISE_METHOD", "eTDenoiseMethod_Depth",
                       "PP_TDENOISE_METHOD_FIR", log);
    uiAbn |= CheckEnum(&pst->eTDenoiseMethod_Gray, 1, PP_TDENOISE_METHOD_FIR, TM,
                       "PP_ARITH_ABNORMAL_INVALID_DYNPARA_TDENOISE_METHOD", "eTDenoiseMethod_Gray",
                       "PP_TDENOISE_METHOD_FIR", log);
    uiAbn |= CheckEnum(&pst->eSDenoiseMethod_Depth, 2, PP_SDENOISE_METHOD_BF, SM,
                       "PP_ARITH_ABNORMAL_INVALID_DYNPARA_SDENOISE_METHOD", "eSDenoiseMethod_Depth",
                       "PP_SDENOISE_METHOD_BF", log);
    uiAbn |= CheckEnum(&pst->eSDenoiseMethod_Gray, 2, PP_SDENOISE_METHOD_BF, SM,
                       "PP_ARITH_ABNORMAL_INVALID_DYNPARA_SDENOISE_METHOD", "eSDenoiseMethod_Gray",
                       "PP_SDENOISE_METHOD_BF", log);
    // eRDOLvl is checked like the denoise levels but reports under the fly-pixel level bit.
    uiAbn |= CheckEnum(&pst->eRDOLvl, 5, PP_DENOISE_LEVEL_3, PP_ARITH_ABNORMAL_INVALID_DYNPARA_DEFLYPIXEL_LVL,
                       "PP_ARITH_ABNORMAL_INVALID_DYNPARA_DEFLYPIXEL_LVL", "eRDOLvl", "PP_DENOISE_LEVEL_3", log);
    uiAbn |= CheckSwitch(&pst->ucEnableDeFlyPixelStyle, PP_ARITH_ABNORMAL_INVALID_DYNPARA_DEFLYPIXEL_STYLE,
                         "PP_ARITH_ABNORMAL_INVALID_DYNPARA_DEFLYPIXEL_STYLE", "ucEnableDeFlyPixelStyle", log);
    uiAbn |= CheckSwitch(&pst->ucEnableDeHoles, PP_ARITH_ABNORMAL_INVALID_DYNPARA_ENABLE_DEHOLES,
                         "PP_ARITH_ABNORMAL_INVALID_DYNPARA_ENABLE_DEHOLES", "ucEnableDeHoles", log);
    uiAbn |= CheckSwitch(&pst->ucEnableAntiALI, PP_ARITH_ABNORMAL_INVALID_DYNPARA_ENABLE_ANTIALI,
                         "PP_ARITH_ABNORMAL_INVALID_DYNPARA_ENABLE_ANTIALI", "ucEnableAntiALI", log);
    uiAbn |= CheckSwitch(&pst->ucEnableAntiMCI, PP_ARITH_ABNORMAL_INVALID_DYNPARA_ENABLE_ANTIMCI,
                         "PP_ARITH_ABNORMAL_INVALID_DYNPARA_ENABLE_ANTIMCI", "ucEnableAntiMCI", log);
    // Equal bounds pass. Only a minimum strictly above the maximum resets both ends together, so a
    // partial repair never happens.
    if (pst->usValidDistMinMM > pst->usValidDistMaxMM) {
        log.Write(
            "\n    PP_ARITH_ABNORMAL_INVALID_DYNPARA_VALID_DIST_MIN_MAX_MM: 无效的输入动态配置参数-usValidDistMinMM "
            "(%d) >= usValidDistMaxMM (%d)\n",
            pst->usValidDistMinMM, pst->usValidDistMaxMM);
        log.Write("    ------ usValidDistMinMM has been set to default value: 0\n");
        log.Write("           usValidDistMaxMM has been set to default value: 10000\n");
        pst->usValidDistMinMM = 0;
        pst->usValidDistMaxMM = 10000;
        uiAbn |= PP_ARITH_ABNORMAL_INVALID_DYNPARA_VALID_DIST_MIN_MAX_MM;
    }
    return uiAbn;
}

namespace {

// One row per optional denoise or repair module: its handle slot, whether the current parameters
// need its dynamic buffers, and its query, allocate, release and reset operations.
struct ModuleOps {
    // Address of the handle's slot, so Release receives the slot itself rather than a copy of the
    // block pointer.
    void **ppBlock;
    bool bNeeded;
    bool (*Has)(const void *);
    bool (*Allocate)(void *, int, int);
    void (*Release)(void **);
    void (*Reset)(void *);
};

// Used for the module that has no per-run state to clear before reallocation.
void NoReset(void *) {}

}  // namespace

// Brings each module's dynamic buffers in line with the stored parameters. Buffers that are needed
// and missing are allocated, and buffers present but no longer needed are freed. The handle's
// dynamic total is adjusted by each module's own count. Returns false if any allocation failed;
// the remaining modules are still processed.
bool GLB_UpdateModuleDynBuffers(GLB_BUFFERS *pst, const GLB_LogFile &log)
{
    const PP_DYNPARA &p = pst->pstGlbFixVars->stDynParas;
    const int w = pst->pstGlbFixVars->usWidth, h = pst->pstGlbFixVars->usHeight;
    // A method needs its buffers when the depth or the gray stream uses it at a nonzero level;
    // level 0 means that stage is off. Depth BF at level 3 with gray NLM at level 0 needs BF only.
    const bool bBF = (p.eSDenoiseLvl_Depth > 0 && p.eSDenoiseMethod_Depth == PP_SDENOISE_METHOD_BF) ||
                     (p.eSDenoiseLvl_Gray > 0 && p.eSDenoiseMethod_Gray == PP_SDENOISE_METHOD_BF);
    const bool bNLM = (p.eSDenoiseLvl_Depth > 0 && p.eSDenoiseMethod_Depth == PP_SDENOISE_METHOD_NLM) ||
                      (p.eSDenoiseLvl_Gray > 0 && p.eSDenoiseMethod_Gray == PP_SDENOISE_METHOD_NLM);
    const bool bFIR = (p.eTDenoiseLvl_Depth > 0 && p.eTDenoiseMethod_Depth == PP_TDENOISE_METHOD_FIR) ||
                      (p.eTDenoiseLvl_Gray > 0 && p.eTDenoiseMethod_Gray == PP_TDENOISE_METHOD_FIR);
    const bool bMF = (p.eTDenoiseLvl_Depth > 0 && p.eTDenoiseMethod_Depth == PP_TDENOISE_METHOD_MF) ||
                     (p.eTDenoiseLvl_Gray > 0 && p.eTDenoiseMethod_Gray == PP_TDENOISE_METHOD_MF);
    const bool bRDO = p.eRDOLvl > 0;
    // Whether a module holds buffers is read from the module itself, not
    // from the last frame's parameters, so a buffer is never used after it
    // was freed and never allocated twice.
    ModuleOps ops[] = {
        {&pst->pGlbBuffer_BF, bBF, BF_HasDynBuffers, BF_AllocateDynGlbBuffers, BF_ReleaseDynBuffers, BF_ResetState},
        {&pst->pGlbBuffer_NLM, bNLM, NLM_HasDynBuffers, NLM_AllocateDynGlbBuffers, NLM_ReleaseDynBuffers,
         NLM_ResetState},
        {&pst->pGlbBuffer_FIR, bFIR, FIR_HasDynBuffers, FIR_AllocateDynGlbBuffers, FIR_ReleaseDynBuffers,
         FIR_ResetState},
        {&pst->pGlbBuffer_MF, bMF, MF_HasDynBuffers, MF_AllocateDynGlbBuffers, MF_ReleaseDynBuffers, MF_ResetState},
        {&pst->pGlbBuffer_RDO, bRDO, RDO_HasDynBuffers, RDO_AllocateDynGlbBuffers, RDO_ReleaseDynBuffers, NoReset},
    };
    bool bOk = true;
    for (ModuleOps &m : ops) {
        // A module whose block is missing is skipped entirely, with no allocation and no change to
        // the total.
        if (*m.ppBlock == nullptr) continue;
        auto *pHead = static_cast<PP_MODULE_BLOCK_HEAD *>(*m.ppBlock);
        const bool bHas = m.Has(*m.ppBlock);
        if (m.bNeeded && !bHas) {
            // The head's count is subtracted before Release, so bytes from leftovers of an earlier
            // failed attempt are also taken out of the total.
            pst->uiDynBufferBytes -= pHead->uiDynBufferBytes;
            m.Release(m.ppBlock);  // partial leftovers of an earlier failure
            // The state is reset before the new buffers are allocated, so nothing from before the
            // module was switched off carries into its new run.
            m.Reset(*m.ppBlock);
            // On failure, whatever was partly allocated is released and nothing is added to the
            // total; bOk records the failure.
            if (!m.Allocate(*m.ppBlock, w, h)) {
                m.Release(m.ppBlock);
                log.Write("\n    PP_ARITH_FAIL_ALLOCATE_DYN_BUFFER: module buffers could not be allocated\n");
                bOk = false;
                continue;
            }
            // The head's count is read after Allocate, so the total gains whatever the module
            // records for its new buffers.
            pst->uiDynBufferBytes += pHead->uiDynBufferBytes;
        } else if (!m.bNeeded && bHas) {
            // Buffers are released when they are no longer needed. Modules whose need and holdings
            // already agree are not touched, so their buffers and state carry across calls.
            pst->uiDynBufferBytes -= pHead->uiDynBufferBytes;
            m.Release(m.ppBlock);
        }
    }
    return bOk;
}

}  // namespace NAMESPACE_PP

using namespace NAMESPACE_PP;

// Takes the given parameters (or defaults when the pointer is null), corrects them, stores them in
// the handle and then resizes the module buffers to match. Abnormal bits report corrections; the
// success flag reports failures.
void NAMESPACE_PP::oryntppSetDynamicConfig(void *pGlbBuffer, PP_DYNPARA *pstDynParas, int iImgWidth, int iImgHeight,
                                           unsigned int *puiSuccFlag, unsigned int *puiAbnormalFlag,
                                           unsigned char ucEnableLogFile)
{
    (void)iImgWidth;
    (void)iImgHeight;  // the rectangle is checked against the Init size
    const GLB_LogFile log(PP_LOG_DYNCONFIG, ucEnableLogFile);
    log.Reset("\nTof post-processing algorithm is setting dynamic parameters ...\n\n");
    // Without both flag pointers nothing can be reported, so the handle is left unchanged.
    if (puiSuccFlag == nullptr || puiAbnormalFlag == nullptr) {
        log.Write("\nError: the input flag pointer is NULL!\n");
        return;
    }
    *puiSuccFlag = PP_ARITH_SUCCESS;
    *puiAbnormalFlag = 0;
    // Returns null for an unknown, moved, cleared or uninitialised handle, after ORing the cause
    // into *puiSuccFlag.
    GLB_BUFFERS *pst = GLB_IsGlbBufferValid(pGlbBuffer, puiSuccFlag, log);
    if (pst == nullptr) {
        log.Write("\n\nDynamic parameters set failure!\n");
        return;
    }
    GLB_FIXVAR &fv = *pst->pstGlbFixVars;
    // A working copy, so the corrections never modify the caller's record.
    PP_DYNPARA st;
    if (pstDynParas == nullptr) {
        PRE_SetDefaultDynamicParas(&st);
        // The defaults leave the ROI at zero. Here it is set to the full Init frame directly, so
        // the all-zero rule does not also raise the ROI bit.
        st.sXR = static_cast<int16_t>(fv.usWidth - 1);
        st.sYB = static_cast<int16_t>(fv.usHeight - 1);
        *puiAbnormalFlag |= PP_ARITH_ABNORMAL_INVALID_DYNPARA_POINTER;
        log.Write("\n    PP_ARITH_ABNORMAL_INVALID_DYNPARA_POINTER: 无效的输入动态配置参数指针\n");
        log.Write("    ------ all dynamic parameters have been set to default values\n");
    } else {
        st = *pstDynParas;
    }
    *puiAbnormalFlag |= PRE_CheckDynamicParasAndCorrect(&st, fv.usWidth, fv.usHeight, log);
    if (*puiAbnormalFlag != 0) log.Write("\n\nDynamic parameters set exception! 动态参数配置异常！\n");
    // Stored even when corrections were made, so the handle always holds a record that passed
    // every check. Abnormal bits are warnings, not failures.
    fv.stDynParas = st;
    // Must follow the store, because the update reads stDynParas from the handle. A failed
    // allocation adds a failure bit, but the new parameters stay in place.
    if (!GLB_UpdateModuleDynBuffers(pst, log)) *puiSuccFlag |= PP_ARITH_FAIL_ALLOCATE_DYN_BUFFER;
    if (fv.bEnableCalcCostTime == 1) {
        GLB_LogFile(PP_LOG_DYNCONFIG_COSTTIME, 1).Reset("\nCalculating cost time of oryntppSetDynamicConfig() ...\n\n");
    }
    log.Write("------ Fixed GlbBufferBytes:    %u Bytes (%.4f MB)\n", pst->uiFixBufferBytes,
              pst->uiFixBufferBytes / 1024.0 / 1024.0);
    log.Write("------ Dynamic GlbBufferBytes:  %u Bytes (%.4f MB)\n", pst->uiDynBufferBytes,
              pst->uiDynBufferBytes / 1024.0 / 1024.0);
    log.Write(*puiSuccFlag == 0 ? "\n\nDynamic parameters set successfully!\n"
                                : "\n\nDynamic parameters set failure!\n");
}
