// The five work-mode runners: gray, background, gray+background, single
// frequency and multi frequency. They choose the memory of every image,
// call the stages in order and fill the output images.
#include <cstring>

#include "Common/glb_log.h"
#include "Common/image_filter.h"
#include "PreProcess/pre_frame.h"
#include "_Main/mainc_internal.h"
#include "_Main/mainc_stages.h"

namespace NAMESPACE_CORR {

namespace {

// An image has memory only when the record exists, its type is not NULL, and its pointer is set. A
// NULL-typed record with a leftover pointer counts as empty.
bool HasMemory(const CORR_OIMG *p)
{
    return p != nullptr && p->eBufferType != OIMG_BUFFER_NULL && p->pcBuffer != nullptr;
}

// Working image: the caller's output image, else the inner one when its
// Init buffer type is INNER, else the temporary one.
template <typename T>
T *PickImage(const CORR_OIMG *pstOut, T *pInner, OUT_IMAGE_BUFFER_TYPE eInit, T *pTemp)
{
    if (HasMemory(pstOut)) return reinterpret_cast<T *>(pstOut->pcBuffer);
    if (eInit == OIMG_BUFFER_INNER && pInner != nullptr) return pInner;
    // The result is null only when the caller record, the inner choice and the temporary all give
    // nothing.
    return pTemp;
}

// The working images of one phase frame. Each pointer leads into caller, inner or temporary
// memory, as chosen by ChooseWorkImages. bPointCloud says whether any point-cloud target was
// found.
struct WorkImages {
    uint16_t *pusDepth = nullptr;
    uint16_t *pusAmp = nullptr;
    FLAG_PIXEL *pcFlag = nullptr;
    uint8_t *pucConf = nullptr;
    char *pcPointCloud = nullptr;
    bool bPointCloud = false;
};

// Computed in long from the two 16-bit sizes; for example 640×480 gives 307200.
long OutLen(const GLB_FIXVAR *pstFix) { return static_cast<long>(pstFix->usOutWidth) * pstFix->usOutHeight; }

// Depth must be the caller's output; otherwise the depth fail bit is set, pusDepth stays null, and
// the function carries on. Amplitude, flag and confidence fall back to inner and then temporary
// memory, and the point cloud follows the Init enable flag. The function never returns early, so
// every field is filled as far as memory allows.
WorkImages ChooseWorkImages(GLB_BUFFERS *pst, CORR_OUTDATAS *pstOut, unsigned int *puiSucc, unsigned int *puiAbn,
                            const GLB_LogFile &log)
{
    const GLB_FIXVAR *pstFix = pst->pstGlbFixVars;
    const GLB_OUTDATAS *pstInner = pst->pstGlbOutDatas;
    const GLB_DYN_BUFFERS *pstDyn = pst->pstGlbDynBuffers;
    WorkImages w;
    if (HasMemory(pstOut->pstOutDepth)) {
        w.pusDepth = reinterpret_cast<uint16_t *>(pstOut->pstOutDepth->pcBuffer);
    } else {
        *puiSucc |= CORR_ARITH_FAIL_INVALID_OUT_DEPTH_POINTER;
        log.Write("\n    CORR_ARITH_FAIL_INVALID_OUT_DEPTH_POINTER: the depth output has no memory\n");
    }
    w.pusAmp = PickImage(pstOut->pstOutAmp, pstInner->pusOutAmp, pstFix->eOutBufferType_Amp, pstDyn->pusAmpTemp);
    w.pcFlag = PickImage(pstOut->pstOutFlag, pstInner->pucOutFlag, pstFix->eOutBufferType_Flag, pstDyn->pucFlagTemp);
    w.pucConf = PickImage(pstOut->pstOutConfidence, pstInner->pucOutConfidence, pstFix->eOutBufferType_Confidence,
                          pstDyn->pucConfidenceTemp);
    // Confidence is the only working image checked here. Missing amplitude or flag memory is
    // checked by each runner itself.
    if (w.pucConf == nullptr) {
        *puiSucc |= CORR_ARITH_FAIL_ALLOCATE;
        log.Write("\n    CORR_ARITH_FAIL_ALLOCATE: temporary confidence image allocate failed\n");
    }
    // Point cloud.
    CORR_OIMG *pstPC = pstOut->pstOutPointCloud;
    // A caller point cloud without the Init enable is refused. Its record is set to NULL, so later
    // HasMemory checks see none and no point-cloud pointer reaches MAINC_UpdateOutDepth.
    if (HasMemory(pstPC) && pstFix->ucEnableCalcPointCloud != 1) {
        pstPC->eBufferType = OIMG_BUFFER_NULL;
        *puiAbn |= CORR_ARITH_ABNORMAL_CALC_POINTCLOUD;
        log.Write("\n    CORR_ARITH_ABNORMAL_CALC_POINTCLOUD: point cloud output given but not enabled at Init\n");
    } else if (HasMemory(pstPC)) {
        w.pcPointCloud = pstPC->pcBuffer;
    } else if (pstFix->ucEnableCalcPointCloud == 1) {
        // With no caller memory, an enabled point cloud goes to inner or else temporary memory, so
        // it is still computed for the depth record. The abnormal bit is raised only when Init
        // asked for a point-cloud output.
        w.pcPointCloud = pstInner->pcOutPointCloud != nullptr ? pstInner->pcOutPointCloud : pstDyn->pcPointCloudTemp;
        if (w.pcPointCloud == nullptr && pstFix->eOutBufferType_PointCloud != OIMG_BUFFER_NULL) {
            *puiAbn |= CORR_ARITH_ABNORMAL_CALC_POINTCLOUD;
            log.Write("\n    CORR_ARITH_ABNORMAL_CALC_POINTCLOUD: no point cloud memory\n");
        }
    }
    w.bPointCloud = w.pcPointCloud != nullptr;
    return w;
}

// DOWN mode goes through PRE_InvertImageValues and UP mode through PRE_MinusZeroValue, both with
// usZero. Any other mode leaves the pixels as they are.
void RemoveValueCoding(uint16_t *pus, long n, CORR_PIXEL_GRAYBG_MODE eMode, uint16_t usZero)
{
    if (eMode == CORR_PIXEL_GRAYBG_MODE_2048DOWN) PRE_InvertImageValues(pus, static_cast<int>(n), usZero, 0);
    if (eMode == CORR_PIXEL_GRAYBG_MODE_2048UP) PRE_MinusZeroValue(pus, static_cast<int>(n), usZero, 0);
}

// Returns null for a record without memory, so callers check HasMemory first or pass on a possibly
// null image.
uint16_t *OutImage(const CORR_OIMG *p) { return HasMemory(p) ? reinterpret_cast<uint16_t *>(p->pcBuffer) : nullptr; }

// Steps shared by the phase runners after depth, amplitude and flags are
// final in calibration orientation: mirror back, confidence, gray and
// background, point cloud, output depth record, exposure proposal.
// bAmpDone: the amplitude's and flags' corrections have run with the
// depth's.
void FinishPhaseRunner(GLB_BUFFERS *pst, CORR_OUTDATAS *pstOut, const WorkImages &w, uint8_t ucHasDeAliasing,
                       unsigned int *puiSucc, unsigned int *puiAbn, unsigned char ucLog, CORR_RUN_COSTTIME *pstCost,
                       bool bAmpDone = false)
{
    GLB_FIXVAR *pstFix = pst->pstGlbFixVars;
    const int W = pstFix->usOutWidth;
    const int H = pstFix->usOutHeight;
    const CORR_PIXEL_MIRROR_MODE eMirror = pstFix->stWorkSensorStatus.ePixelMirrorMode;
    // The multi-frequency runner has already corrected these together with depth and passes true.
    // The single-frequency runner leaves them to this step.
    if (!bAmpDone) {
        CRR_CorrectAmplitude(pst, w.pusAmp, puiAbn, ucLog);
        CRR_CorrectFlag(pst, w.pcFlag, puiAbn, ucLog);
    }
    // The flips come after every correction made in calibration orientation and before confidence
    // and point cloud. Those later steps therefore work on output-oriented images.
    PRE_FlipImageItself(w.pusDepth, W, H, eMirror);
    PRE_FlipImageItself(w.pusAmp, W, H, eMirror);
    PRE_FlipImageItself(reinterpret_cast<uint8_t *>(w.pcFlag), W, H, eMirror);
    BBOOL bConf = 0;
    // Confidence needs all four images and a success word still zero. Otherwise bConf stays 0 and
    // the depth record is updated without confidence.
    if (*puiSucc == 0 && w.pusDepth != nullptr && w.pusAmp != nullptr && w.pcFlag != nullptr && w.pucConf != nullptr) {
        bConf = MAIC_RunCalculateConfidence(pst, w.pusDepth, w.pusAmp, w.pcFlag, w.pucConf, ucHasDeAliasing, 0, puiSucc,
                                            ucLog);
    }
    // Gray and background of a phase frame run through their own runners with flag 1, because this
    // runner already negotiated the outputs.
    if (pstFix->ucIsHasGray == 1) {
        if (pstFix->ucBgNum > 0) {
            MAINC_RunGrayBgWorkMode(pst, 1, pstOut, puiSucc, puiAbn, ucLog, pstCost);
        } else {
            MAINC_RunGrayWorkMode(pst, 1, pstOut, puiSucc, puiAbn, ucLog, pstCost);
        }
    } else if (pstFix->ucBgNum > 0) {
        MAINC_RunBgWorkMode(pst, 1, pstOut, puiSucc, puiAbn, ucLog, pstCost);
    }
    BBOOL bPC = 0;
    // The point cloud needs a target and a clean success word. Its result and bConf both go to the
    // depth record update.
    if (w.bPointCloud && *puiSucc == 0) {
        bPC = MAINC_RunCalculatePointCloud(pst, w.pusDepth, w.pucConf, w.pcPointCloud, puiSucc, puiAbn, ucLog);
    }
    MAINC_UpdateOutDepth(pstOut->pstOutDepth, pst, w.pcPointCloud, bPC, w.pucConf, bConf);
    MAINC_UpdataOutConfidence(pstOut->pstOutConfidence);
    // The depth exposure proposal runs only with AE enabled, real depth output memory and an
    // amplitude image.
    if (MAINC_IsAEEnabled(pst) == 1 && HasMemory(pstOut->pstOutDepth) && w.pusAmp != nullptr) {
        MAINC_RunAEOfDepthAmp(pst, w.pusAmp, w.pcFlag, pstOut, ucLog);
    }
}

// Gray exposure proposal with the frame's amplitude and flag working images
// (zero images in gray-only frames).
void RunGrayExposure(GLB_BUFFERS *pst, CORR_OUTDATAS *pstOut, const uint16_t *pusGray, unsigned char ucLog)
{
    const GLB_FIXVAR *pstFix = pst->pstGlbFixVars;
    // Returns unless AE is enabled, the gray image exists, and the use case has gray.
    if (MAINC_IsAEEnabled(pst) != 1 || pusGray == nullptr || pstFix->ucIsHasGray != 1) return;
    const GLB_OUTDATAS *pstInner = pst->pstGlbOutDatas;
    const GLB_DYN_BUFFERS *pstDyn = pst->pstGlbDynBuffers;
    // Chosen by the same rule as ChooseWorkImages. In a phase frame these are the same buffers the
    // phase runner filled.
    uint16_t *pusAmp =
        PickImage(pstOut->pstOutAmp, pstInner->pusOutAmp, pstFix->eOutBufferType_Amp, pstDyn->pusAmpTemp);
    FLAG_PIXEL *pcFlag =
        PickImage(pstOut->pstOutFlag, pstInner->pucOutFlag, pstFix->eOutBufferType_Flag, pstDyn->pucFlagTemp);
    MAINC_RunAEOfGray(pst, pusGray, pusAmp, pcFlag, pstOut, ucLog);
}

}  // namespace

// Single frequency: negotiate outputs and choose working images, then run one phase pipeline into
// 32-bit depth buffer 0. The result is converted into the 16-bit output depth, corrected, and
// de-aliased before the shared finish. The output depth unit is the unit of frequency 0.
void MAINC_RunSingleFreqWorkMode(GLB_BUFFERS *pst, CORR_OUTDATAS *pstOut, unsigned int *puiSucc, unsigned int *puiAbn,
                                 unsigned char ucLog, CORR_RUN_COSTTIME *pstCost)
{
    GLB_FIXVAR *pstFix = pst->pstGlbFixVars;
    const GLB_LogFile log(CORR_LOG_RUN, ucLog);
    MAINC_InitOutputImages(pst, pstOut, puiSucc, puiAbn, log);
    const WorkImages w = ChooseWorkImages(pst, pstOut, puiSucc, puiAbn, log);
    const long n = OutLen(pstFix);
    int32_t *piDepth = pst->pstGlbDynBuffers->piDepths[0];
    // Depth output memory was already checked in ChooseWorkImages. Here only the flag, amplitude
    // and 32-bit depth buffers stop the runner.
    if (w.pcFlag == nullptr || w.pusAmp == nullptr || piDepth == nullptr) {
        *puiSucc |= CORR_ARITH_FAIL_ALLOCATE;
        log.Write("\n    CORR_ARITH_FAIL_ALLOCATE: single-frequency working image missing\n");
        return;
    }
    // The flag image starts at zero each frame; it is cleared as n bytes, one per pixel.
    std::memset(w.pcFlag, 0, static_cast<size_t>(n));
    MAINC_RunSFPipeline(pst, piDepth, w.pusAmp, w.pcFlag, 0, puiSucc, puiAbn, ucLog, pstCost);
    CRR_ConvertFusionDepth_INT2US(w.pusDepth, piDepth, n);
    CRR_CorrectDepthAfterFusion_BPLens(pst, w.pusDepth, puiAbn, ucLog);
    // De-aliasing runs only with real depth output memory.
    if (w.pusDepth != nullptr) MAINC_RunSFDepthDeAliasing(pst, w.pusDepth, w.pusAmp, puiSucc, ucLog);
    pstFix->fUnitOfOutDepth = pstFix->fThisUnitOfDepthMM[0];
    FinishPhaseRunner(pst, pstOut, w, 0, puiSucc, puiAbn, ucLog, pstCost);
}

// Multi-frequency: check a count of 2 to 4, negotiate and choose images, and check every buffer
// the frequencies need. Then it runs one pipeline per frequency, median-filters the depth at
// sorted index 0, fuses, writes 16-bit depth through the second wiggling pass, corrects depth,
// amplitude and flags together, and runs the shared finish.
void MAINC_RunMultiFreqsWorkMode(GLB_BUFFERS *pst, int iFreqs, CORR_OUTDATAS *pstOut, unsigned int *puiSucc,
                                 unsigned int *puiAbn, unsigned char ucLog, CORR_RUN_COSTTIME *pstCost)
{
    const GLB_LogFile log(CORR_LOG_RUN, ucLog);
    if (iFreqs < 2 || iFreqs > 4) {
        *puiSucc |= CORR_ARITH_FAIL_MULTI_FREQS_INVALID_INPUT_FREQS_NUM;
        log.Write("\n    CORR_ARITH_FAIL_MULTI_FREQS_INVALID_INPUT_FREQS_NUM: %d frequencies\n", iFreqs);
        return;
    }
    GLB_FIXVAR *pstFix = pst->pstGlbFixVars;
    GLB_DYN_BUFFERS *pstDyn = pst->pstGlbDynBuffers;
    MAINC_InitOutputImages(pst, pstOut, puiSucc, puiAbn, log);
    const WorkImages w = ChooseWorkImages(pst, pstOut, puiSucc, puiAbn, log);
    const long n = OutLen(pstFix);
    // All buffers are checked before any pipeline runs. Every flag image that exists is cleared,
    // even when another buffer is missing.
    bool bMissing = pstDyn->piDepthFusion == nullptr || pstDyn->piMedianExpandImg == nullptr;
    // For example with iFreqs 3, buffers 0 to 2 must exist and buffer 3 is not looked at.
    for (int f = 0; f < iFreqs; ++f) {
        bMissing = bMissing || pstDyn->piDepths[f] == nullptr || pstDyn->pusAmps[f] == nullptr ||
                   pstDyn->pucFlags[f] == nullptr;
        if (pstDyn->pucFlags[f] != nullptr) std::memset(pstDyn->pucFlags[f], 0, static_cast<size_t>(n));
    }
    if (bMissing || w.pusAmp == nullptr || w.pcFlag == nullptr) {
        *puiSucc |= CORR_ARITH_FAIL_ALLOCATE;
        log.Write("\n    CORR_ARITH_FAIL_ALLOCATE: multi-frequency working image missing\n");
        return;
    }
    for (int f = 0; f < iFreqs; ++f) {
        MAINC_RunSFPipeline(pst, pstDyn->piDepths[f], pstDyn->pusAmps[f], pstDyn->pucFlags[f], static_cast<uint8_t>(f),
                            puiSucc, puiAbn, ucLog, pstCost);
    }
    const int iLow = pstFix->iSortedModFreqsIDArray[0];
    // The filter runs only when the sorted index is valid for this count; for example index 3 with
    // three frequencies skips it. rsAll spans the whole image, which at 320×240 is (0,0) to
    // (319,239).
    if (*puiSucc == 0 && iLow >= 0 && iLow < iFreqs) {
        const RECT16S rsAll{0, 0, static_cast<int16_t>(pstFix->usOutWidth - 1),
                            static_cast<int16_t>(pstFix->usOutHeight - 1)};
        NAMESPACE_COMMON::IF_ImageMedianFilter_INT3X3(pstDyn->piDepths[iLow], pstDyn->piMedianExpandImg,
                                                      pstFix->usOutWidth, pstFix->usOutHeight, rsAll);
    }
    float fUnit = 0.0f;
    BBOOL bFused = 0;
    if (*puiSucc == 0) {
        // Fusion writes the depth unit and whether it fused. Both stay 0 when fusion is skipped.
        MAINC_RunMutliFreqsFusion(pst, iFreqs, pstDyn->piDepthFusion, w.pusAmp, w.pcFlag, &fUnit, &bFused, puiSucc,
                                  puiAbn, ucLog);
    }
    // Any failure up to fusion ends the runner before the output depth is written, so the shared
    // finish does not run.
    if (*puiSucc != 0) return;
    pstFix->fUnitOfOutDepth = fUnit;
    // Nothing reads the 32-bit fused depth after its conversion: the second
    // wiggling pass writes the 16-bit depth directly.
    CRR_CorrectDepthAfterFusion_SecWigToUS(pst, pstDyn->piDepthFusion, w.pusDepth, n, pstFix->ucFusionBaseFreqID,
                                           bFused, puiAbn);
    // Nothing reads depth, amplitude or flags between their corrections:
    // the three go through the lens map together.
    CRR_CorrectDepthAmpFlag(pst, w.pusDepth, w.pusAmp, w.pcFlag, puiAbn, ucLog);
    // bFused is passed as the de-aliasing flag for confidence.
    FinishPhaseRunner(pst, pstOut, w, bFused, puiSucc, puiAbn, ucLog, pstCost, true);
}

// Gray: negotiate outputs unless done, require gray memory and a gray sub-frame, and copy that
// sub-frame into the output at output size with mirror and binning. The gray is then corrected,
// has its value coding removed if correction failed, is flipped back, and feeds the gray exposure
// proposal.
void MAINC_RunGrayWorkMode(GLB_BUFFERS *pst, uint8_t ucIsHasInitOimg, CORR_OUTDATAS *pstOut, unsigned int *puiSucc,
                           unsigned int *puiAbn, unsigned char ucLog, CORR_RUN_COSTTIME *pstCost)
{
    (void)pstCost;
    GLB_FIXVAR *pstFix = pst->pstGlbFixVars;
    const GLB_LogFile log(CORR_LOG_RUN, ucLog);
    // The outputs are negotiated first: an INNER request only gets its
    // memory there.
    if (ucIsHasInitOimg == 0) {
        MAINC_InitOutputImages(pst, pstOut, puiSucc, puiAbn, log);
        // Marks the outputs as negotiated, so the abnormal handler below does not negotiate them a
        // second time.
        ucIsHasInitOimg = 1;
    }
    if (!HasMemory(pstOut->pstOutGray)) {
        MAINC_AbormalProcOfOutGray(pst, ucIsHasInitOimg, pstOut, puiSucc, puiAbn, log);
        return;
    }
    // Checked after the memory test, so a missing gray output is reported before a missing gray
    // sub-frame.
    if (pstFix->cInGrayId < 0) {
        *puiSucc |= CORR_ARITH_FAIL_INVALID_IN_SUBFRAMES;
        log.Write("\n    CORR_ARITH_FAIL_INVALID_IN_SUBFRAMES: the use case has no gray sub-frame\n");
        return;
    }
    uint16_t *pusGray = OutImage(pstOut->pstOutGray);
    const CORR_PIXEL_MIRROR_MODE eMirror = pstFix->stWorkSensorStatus.ePixelMirrorMode;
    PRE_ProcessImageIn2Out(pstFix->pusInImgs[pstFix->cInGrayId], pstFix->usInWidth, pstFix->usInHeight, pusGray,
                           pstFix->usOutWidth, pstFix->usOutHeight, eMirror,
                           pstFix->stWorkSensorStatus.ePixelBinningMode);
    BBOOL bGrayOk = 0;
    CRR_CorrectGray(pst, pusGray, nullptr, puiAbn, ucLog, &bGrayOk);
    if (bGrayOk != 1) {
        // Decoding happens only when correction failed. The stored mode then becomes NORMAL to
        // match the now decoded pixels.
        RemoveValueCoding(pusGray, OutLen(pstFix), pstFix->eOutGrayValueMode, pstFix->usPixelGrayBgZeroValue);
        pstFix->eOutGrayValueMode = CORR_PIXEL_GRAYBG_MODE_NORMAL;
    }
    PRE_FlipImageItself(pusGray, pstFix->usOutWidth, pstFix->usOutHeight, eMirror);
    RunGrayExposure(pst, pstOut, pusGray, ucLog);
}

// Background: the first background without memory is reported and ends the runner. Each requested
// background then needs a sub-frame, is copied at output size, and is decoded. The stored mode
// becomes NORMAL only after every background is decoded.
void MAINC_RunBgWorkMode(GLB_BUFFERS *pst, uint8_t ucIsHasInitOimg, CORR_OUTDATAS *pstOut, unsigned int *puiSucc,
                         unsigned int *puiAbn, unsigned char ucLog, CORR_RUN_COSTTIME *pstCost)
{
    (void)pstCost;
    GLB_FIXVAR *pstFix = pst->pstGlbFixVars;
    const GLB_LogFile log(CORR_LOG_RUN, ucLog);
    const int iBg = pstFix->ucBgNum > 2 ? 2 : pstFix->ucBgNum;
    if (ucIsHasInitOimg == 0) {
        MAINC_InitOutputImages(pst, pstOut, puiSucc, puiAbn, log);
        ucIsHasInitOimg = 1;
    }
    for (int k = 0; k < iBg; ++k) {
        if (!HasMemory(pstOut->pstOutBg[k])) {
            MAINC_AbormalProcOfOutBg(pst, ucIsHasInitOimg, pstOut, puiSucc, puiAbn, log);
            return;
        }
    }
    for (int k = 0; k < iBg; ++k) {
        if (pstFix->cInBgId[k] < 0) {
            *puiSucc |= CORR_ARITH_FAIL_INVALID_IN_SUBFRAMES;
            log.Write("\n    CORR_ARITH_FAIL_INVALID_IN_SUBFRAMES: background %d has no sub-frame\n", k);
            return;
        }
        uint16_t *pusBg = OutImage(pstOut->pstOutBg[k]);
        // Mirroring is off on input, so this runner never flips the backgrounds back.
        PRE_ProcessImageIn2Out(pstFix->pusInImgs[pstFix->cInBgId[k]], pstFix->usInWidth, pstFix->usInHeight, pusBg,
                               pstFix->usOutWidth, pstFix->usOutHeight, CORR_PIXEL_MIRROR_OFF,
                               pstFix->stWorkSensorStatus.ePixelBinningMode);
        RemoveValueCoding(pusBg, OutLen(pstFix), pstFix->eOutBgValueMode, pstFix->usPixelGrayBgZeroValue);
    }
    pstFix->eOutBgValueMode = CORR_PIXEL_GRAYBG_MODE_NORMAL;
}

// Gray+background: gray and every background need memory, and without it both abnormal handlers
// run. A gray sub-frame is required. A missing background sub-frame sets the fail bit, but it ends
// the runner only when it is the valid background used for gray correction.
void MAINC_RunGrayBgWorkMode(GLB_BUFFERS *pst, uint8_t ucIsHasInitOimg, CORR_OUTDATAS *pstOut, unsigned int *puiSucc,
                             unsigned int *puiAbn, unsigned char ucLog, CORR_RUN_COSTTIME *pstCost)
{
    (void)pstCost;
    GLB_FIXVAR *pstFix = pst->pstGlbFixVars;
    const GLB_LogFile log(CORR_LOG_RUN, ucLog);
    const int iBg = pstFix->ucBgNum > 2 ? 2 : pstFix->ucBgNum;
    if (ucIsHasInitOimg == 0) {
        MAINC_InitOutputImages(pst, pstOut, puiSucc, puiAbn, log);
        ucIsHasInitOimg = 1;
    }
    bool bAll = HasMemory(pstOut->pstOutGray);
    for (int k = 0; k < iBg; ++k) bAll = bAll && HasMemory(pstOut->pstOutBg[k]);
    if (!bAll) {
        MAINC_AbormalProcOfOutGray(pst, ucIsHasInitOimg, pstOut, puiSucc, puiAbn, log);
        MAINC_AbormalProcOfOutBg(pst, ucIsHasInitOimg, pstOut, puiSucc, puiAbn, log);
        return;
    }
    if (pstFix->cInGrayId < 0) {
        *puiSucc |= CORR_ARITH_FAIL_INVALID_IN_SUBFRAMES;
        log.Write("\n    CORR_ARITH_FAIL_INVALID_IN_SUBFRAMES: the use case has no gray sub-frame\n");
        return;
    }
    for (int k = 0; k < iBg; ++k) {
        if (pstFix->cInBgId[k] < 0) {
            *puiSucc |= CORR_ARITH_FAIL_INVALID_IN_SUBFRAMES;
            log.Write("\n    CORR_ARITH_FAIL_INVALID_IN_SUBFRAMES: background %d has no sub-frame\n", k);
            // For example with two backgrounds and ucValidBgId 1, a missing background 0 is logged
            // and skipped, while a missing background 1 ends the runner.
            if (k == pstFix->ucValidBgId) return;
        }
    }
    const CORR_PIXEL_MIRROR_MODE eMirror = pstFix->stWorkSensorStatus.ePixelMirrorMode;
    const CORR_PIXEL_BINNING_MODE eBin = pstFix->stWorkSensorStatus.ePixelBinningMode;
    uint16_t *pusGray = OutImage(pstOut->pstOutGray);
    PRE_ProcessImageIn2Out(pstFix->pusInImgs[pstFix->cInGrayId], pstFix->usInWidth, pstFix->usInHeight, pusGray,
                           pstFix->usOutWidth, pstFix->usOutHeight, eMirror, eBin);
    for (int k = 0; k < iBg; ++k) {
        if (pstFix->cInBgId[k] < 0) continue;
        PRE_ProcessImageIn2Out(pstFix->pusInImgs[pstFix->cInBgId[k]], pstFix->usInWidth, pstFix->usInHeight,
                               OutImage(pstOut->pstOutBg[k]), pstFix->usOutWidth, pstFix->usOutHeight, eMirror, eBin);
    }
    // The valid background is handed to gray correction; an index at or beyond the background
    // count gives null.
    const uint16_t *pusValidBg = pstFix->ucValidBgId < iBg ? OutImage(pstOut->pstOutBg[pstFix->ucValidBgId]) : nullptr;
    BBOOL bGrayOk = 0;
    CRR_CorrectGray(pst, pusGray, pusValidBg, puiAbn, ucLog, &bGrayOk);
    const long n = OutLen(pstFix);
    if (bGrayOk != 1) {
        RemoveValueCoding(pusGray, n, pstFix->eOutGrayValueMode, pstFix->usPixelGrayBgZeroValue);
        pstFix->eOutGrayValueMode = CORR_PIXEL_GRAYBG_MODE_NORMAL;
    }
    // Backgrounds are always decoded here, while gray is decoded only when its correction failed.
    for (int k = 0; k < iBg; ++k) {
        RemoveValueCoding(OutImage(pstOut->pstOutBg[k]), n, pstFix->eOutBgValueMode, pstFix->usPixelGrayBgZeroValue);
    }
    pstFix->eOutBgValueMode = CORR_PIXEL_GRAYBG_MODE_NORMAL;
    // Unlike the background-only runner, backgrounds here are copied with mirroring and then
    // flipped back along with gray.
    PRE_FlipImageItself(pusGray, pstFix->usOutWidth, pstFix->usOutHeight, eMirror);
    for (int k = 0; k < iBg; ++k) {
        PRE_FlipImageItself(OutImage(pstOut->pstOutBg[k]), pstFix->usOutWidth, pstFix->usOutHeight, eMirror);
    }
    RunGrayExposure(pst, pstOut, pusGray, ucLog);
}

}  // namespace NAMESPACE_CORR
