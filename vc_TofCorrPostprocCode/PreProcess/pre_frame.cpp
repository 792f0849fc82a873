// Per-frame preparation: cutting, embedded data, set-up refresh and
// pre-processing of the sub-frames.
#include "PreProcess/pre_frame.h"

#include <algorithm>
#include <chrono>
#include <type_traits>
#include <cmath>
#include <cstring>

#include "Calculate/pdp_phasediff.h"
#include "Common/glb_freqs.h"
#include "Common/glb_log.h"
#include "Common/glb_subframe.h"
#include "Correct/cali_modules.h"
#include "Registration/reg_registration.h"
#include "kernel/dispatch.h"
#include "kernel/parallel.h"
#include "kernel/simd.h"

namespace NAMESPACE_CORR {

namespace {
constexpr const char *kInvalidDepthMapCn =
    "\xe6\x97\xa0\xe6\x95\x88\xe7\x9a\x84\xe7\xae\x97\xe6\xb3\x95\xe8\xbe\x93\xe5\x85\xa5\xe5\x8d\x95\xe4\xb8\xaa"
    "\xe5\xa4\xa7\xe5\xb8\xa7\xe6\x95\xb0\xe6\x8d\xae\xe6\x8c\x87\xe9\x92\x88";  // invalid single-frame pointer

// Counts from the fixed variables are clamped to the array sizes so the loops below never index
// past CORR_MAX_MOD_FREQS or CORR_MAX_SUBFRAMES.
int FreqSlots(const GLB_FIXVAR *pstFix)
{
    return pstFix->ucModFreqsNum > CORR_MAX_MOD_FREQS ? CORR_MAX_MOD_FREQS : pstFix->ucModFreqsNum;
}

int SubFrames(const GLB_FIXVAR *pstFix)
{
    return pstFix->ucInSubFrmsNum > CORR_MAX_SUBFRAMES ? CORR_MAX_SUBFRAMES : pstFix->ucInSubFrmsNum;
}
}  // namespace

// Locates each sub-frame's image and embedded data. All slots are nulled first, so any slot a
// failure leaves unset reads as nullptr; failures are OR-ed into *puiSucc and logged, never
// cleared.
void PRE_GetInImgsAndEbdsBuffer(CORR_INDATAS *pstIn, uint8_t ucSubFrames, uint16_t usInWidth, uint16_t usInHeight,
                                CORR_EBD_TYPE eEbdType, uint32_t uiEbdBytes, uint16_t **ppusInImgs, char **ppcInEbds,
                                unsigned int *puiSucc, unsigned char ucLog)
{
    const GLB_LogFile log(CORR_LOG_RUN, ucLog);
    for (int k = 0; k < CORR_MAX_SUBFRAMES; ++k) {
        ppusInImgs[k] = nullptr;
        ppcInEbds[k] = nullptr;
    }
    const int K = ucSubFrames > CORR_MAX_SUBFRAMES ? CORR_MAX_SUBFRAMES : ucSubFrames;
    if (pstIn->ucIsInDatasUsed == 1) {
        if (pstIn->pcInDepthMapBuffer == nullptr) {
            *puiSucc |= CORR_ARITH_FAIL_INVALID_IN_DEPTHMAP;
            log.Write("\n    CORR_ARITH_FAIL_INVALID_IN_DEPTHMAP: %s (NULL == pstInDatas->pcInDepthMapBuffer)\n",
                      kInvalidDepthMapCn);
            // Without the single buffer nothing else is located, independent embedded data
            // included.
            return;
        }
        for (int k = 0; k < K; ++k) {
            // In one back-to-back buffer the offsets depend on the sub-frame index k.
            const GLB_SUBFRAME_OFFSETS st =
                GLB_GetSubFrameOffsets(static_cast<uint32_t>(k), 1, usInWidth, usInHeight, eEbdType, uiEbdBytes);
            ppusInImgs[k] = reinterpret_cast<uint16_t *>(pstIn->pcInDepthMapBuffer + st.szImage);
            if (st.bHasEbd == 1) ppcInEbds[k] = pstIn->pcInDepthMapBuffer + st.szEbd;
        }
    } else {
        for (int k = 0; k < K; ++k) {
            char *pc = pstIn->pcInSubframes[k];
            if (pc == nullptr) {
                *puiSucc |= CORR_ARITH_FAIL_INVALID_IN_SUBFRAMES;
                log.Write("\n    CORR_ARITH_FAIL_INVALID_IN_SUBFRAMES:\n");
                log.Write(
                    "    ------ oryntcorrRunCorrection() -> CORR_INDATAS* pstInDatas -> pcInSubframes[%d]: = NULL\n",
                    k);
                log.Write("           but pstInDatas->ucInImagesNum == %d\n", K);
                // A missing sub-frame is logged and skipped so the others are still located and
                // reported.
                continue;
            }
            // Separate buffers each hold one sub-frame, so every one uses the offsets of sub-frame
            // 0.
            const GLB_SUBFRAME_OFFSETS st = GLB_GetSubFrameOffsets(0, 0, usInWidth, usInHeight, eEbdType, uiEbdBytes);
            ppusInImgs[k] = reinterpret_cast<uint16_t *>(pc + st.szImage);
            if (st.bHasEbd == 1) ppcInEbds[k] = pc + st.szEbd;
        }
    }
    // Independent embedded data replaces whatever the layout offsets gave; each null pointer sets
    // the error bit and is logged.
    if (eEbdType == CORR_EBD_INDEPENDENT) {
        for (int k = 0; k < K; ++k) {
            ppcInEbds[k] = pstIn->pcInEbds[k];
            if (ppcInEbds[k] == nullptr) {
                *puiSucc |= CORR_ARITH_FAIL_INVALID_IN_EBDS;
                log.Write("\n    CORR_ARITH_FAIL_INVALID_IN_EBDS:\n");
                log.Write("    ------ oryntcorrRunCorrection() -> CORR_INDATAS* pstInDatas -> pcInEbds[%d]: = NULL\n",
                          k);
                log.Write("           but pstGlbFixVars->eIsHasEbd == CORR_EBD_INDEPENDENT (%d)\n", 3);
                log.Write("               && pstInDatas->ucInImagesNum == %d\n", K);
            }
        }
    }
}

// Copies sub-frame k's record into pstOut; returns 0 for an index outside the clamped count, a
// missing pointer or too few bytes. Add-info lines carry two bytes per record byte, hence the
// doubled size check.
BBOOL PRE_GetThisEbdStruct_5830(const GLB_FIXVAR *pstFix, int k, EMBEDDED_DATA_t *pstOut)
{
    if (k < 0 || k >= SubFrames(pstFix) || pstFix->pcInEbds[k] == nullptr) return 0;
    const auto *puc = reinterpret_cast<const uint8_t *>(pstFix->pcInEbds[k]);
    if (pstFix->eIsHasEbd == CORR_ADDINFO_AFTER_IMG) {
        if (pstFix->uiEbdBytes < 2u * CORR_EBD_RECORD_BYTES) return 0;
        PRE_ConvertAddInfoToEbd_5830(puc, pstFix->ucEnableDataSwapHighLowBits, pstFix->ucDataRightShiftBits, pstOut);
    } else {
        if (pstFix->uiEbdBytes < CORR_EBD_RECORD_BYTES) return 0;
        std::memcpy(pstOut->ucBytes, puc, CORR_EBD_RECORD_BYTES);
    }
    return 1;
}

// For each frequency slot, the record of its first phase sub-frame supplies frequencies,
// integration time, window, steps, mirror, phase mode and frame id; unset or unreadable slots are
// skipped. The work-sensor fields and iMaxFreqFromEBD are shared, so the last readable slot's
// values remain.
void PRE_ParseEbdsInfo_5830(GLB_FIXVAR *pstFix, unsigned char ucLog)
{
    const GLB_LogFile log(CORR_LOG_RUN, ucLog);
    const BBOOL bAddInfo = pstFix->eIsHasEbd == CORR_ADDINFO_AFTER_IMG ? 1 : 0;
    EMBEDDED_DATA_t stRec;
    EMBEDDED_DATA_t stNear;
    auto logRecord = [&](const char *pcWhat, int k, const EMBEDDED_DATA_t &r) {
        if (!log.IsOn()) return;
        log.Write(
            "\n    EBD of %s (sub-frame %d): frame %u, max freq %d MHz, freq sel %u/%u, duty %u, window (%u, %u) "
            "step (%u, %u), mirror %u, out mode %u, tsensor %u\n",
            pcWhat, k, r.DepthMapCnt(), PRE_GetMaxFrepFromEbd_5830(&r), r.SeqModeFreqSel(), r.SeqModFreq(),
            static_cast<unsigned>(r.ucBytes[20] * 256 + r.ucBytes[19]), r.XStart(), r.YStart(), r.XStep(), r.YStep(),
            static_cast<unsigned>(PRE_GetPixelMirrorModFromEbd_5830(&r)), r.OutMode(), r.TSensorData());
    };
    GLB_WORK_SENSOR_STATUS &stWork = pstFix->stWorkSensorStatus;
    const bool bRowBinning = stWork.ePixelBinningMode == CORR_PIXEL_BINNING_2x1 ||
                             stWork.ePixelBinningMode == CORR_PIXEL_BINNING_2x2 ||
                             stWork.ePixelBinningMode == CORR_PIXEL_BINNING_4x4;
    for (int i = 0; i < FreqSlots(pstFix); ++i) {
        const int p = pstFix->cIn1stPhaseId[i];
        if (p < 0 || PRE_GetThisEbdStruct_5830(pstFix, p, &stRec) == 0) continue;
        logRecord("phase slot", p, stRec);
        const int iMax = PRE_GetMaxFrepFromEbd_5830(&stRec);
        // A maximum of 0 read from the record falls back to 960 MHz.
        pstFix->iMaxFreqFromEBD = iMax == 0 ? 960 : iMax;
        const float fFreq = PRE_CalcModFreqsMHzFromEbd_5830(&stRec, pstFix->iMaxFreqFromEBD);
        // A frequency outside 1e-6 ... 321 MHz is unusable and counts as none.
        pstFix->fModFreqsMHZ[i] = GLB_IsValidModFreqMHz(fFreq) ? fFreq : 0.0f;
        pstFix->usPhIntTimeUS[i] = PRE_CalcIntTimeUSFromEbd_5830(&stRec, pstFix->iMaxFreqFromEBD);
        stWork.usPixelRoiStartX = PRE_GetPixelRoiStartXFromEbd_5830(&stRec);
        stWork.usPixelRoiStartY = PRE_GetPixelRoiStartYFromEbd_5830(&stRec);
        const uint8_t ucStepX = PRE_GetPixelLowResoStepXFromEbd_5830(&stRec);
        const uint8_t ucStepY = PRE_GetPixelLowResoStepYFromEbd_5830(&stRec);
        // A step of 0 falls back to 32; with row binning the Y step is halved, e.g. 32 becomes 16,
        // and its fallback is 16 to match.
        stWork.ucPixelLowResoStepX = ucStepX == 0 ? 32 : ucStepX;
        if (bRowBinning) {
            stWork.ucPixelLowResoStepY = ucStepY == 0 ? 16 : static_cast<uint8_t>(ucStepY / 2);
        } else {
            stWork.ucPixelLowResoStepY = ucStepY == 0 ? 32 : ucStepY;
        }
        stWork.ePixelMirrorMode = PRE_GetPixelMirrorModFromEbd_5830(&stRec);
        stWork.ePixelPhaseMode = PRE_GetPhaseModeFromEbd_5830(&stRec);
        pstFix->uiFrameID = PRE_GetFrameIDFromEbd_5830(&stRec);
        float fTS = 0.0f;
        float fTD = 0.0f;
        int iCnt = 0;
        // Temperatures average the readable records among sub-frames p..p+3; p itself was read
        // above, so iCnt is at least 1.
        for (int j = 0; j < 4; ++j) {
            if (PRE_GetThisEbdStruct_5830(pstFix, p + j, &stNear) == 0) continue;
            fTS += PRE_GetTSensorDEGFromEbd_5830(&stNear);
            fTD += PRE_GetTDriverDEGFromEbd_5830(&stNear, bAddInfo, pstFix->eTDriverType);
            ++iCnt;
        }
        pstFix->fTSensorDEG[i] = fTS / static_cast<float>(iCnt);
        pstFix->fTDriverDEG[i] = fTD / static_cast<float>(iCnt);
    }
    // Integration times of gray and background need a maximum frequency even
    // when no phase slot supplied one: the calibration's, else 960 MHz.
    int iMaxForTimes = pstFix->iMaxFreqFromEBD;
    // iMaxFreqFromEBD is only assigned inside the slot loop here; when no slot was readable it
    // keeps whatever it held on entry.
    if (iMaxForTimes <= 0) iMaxForTimes = pstFix->iMaxFreqFromCali > 0 ? pstFix->iMaxFreqFromCali : 960;
    if (pstFix->cInGrayId >= 0 && PRE_GetThisEbdStruct_5830(pstFix, pstFix->cInGrayId, &stRec) == 1) {
        logRecord("gray", pstFix->cInGrayId, stRec);
        pstFix->usGrayIntTimeUS = PRE_CalcIntTimeUSFromEbd_5830(&stRec, iMaxForTimes);
    }
    // At most two background sub-frames are read.
    for (int k = 0; k < pstFix->ucBgNum && k < 2; ++k) {
        if (pstFix->cInBgId[k] >= 0 && PRE_GetThisEbdStruct_5830(pstFix, pstFix->cInBgId[k], &stRec) == 1) {
            logRecord("background", pstFix->cInBgId[k], stRec);
            pstFix->usBgIntTimeUS[k] = PRE_CalcIntTimeUSFromEbd_5830(&stRec, iMaxForTimes);
        }
    }
}

// Locates the buffers, then parses embedded data only for this sensor type when embedded bytes are
// present. Any bit in *puiSucc, including one set before this call, skips the parsing; puiAbn is
// unused.
void PRE_ParseInputData(CORR_INDATAS *pstIn, GLB_FIXVAR *pstFix, unsigned int *puiSucc, unsigned int *puiAbn,
                        unsigned char ucLog)
{
    (void)puiAbn;
    PRE_GetInImgsAndEbdsBuffer(pstIn, pstFix->ucInSubFrmsNum, pstFix->usInWidth, pstFix->usInHeight, pstFix->eIsHasEbd,
                               pstFix->uiEbdBytes, pstFix->pusInImgs, pstFix->pcInEbds, puiSucc, ucLog);
    if (*puiSucc != 0) return;
    if (pstFix->eSensorType == SENSOR_TYPE_5830 && pstFix->eIsHasEbd != CORR_NO_EBD && pstFix->uiEbdBytes != 0) {
        PRE_ParseEbdsInfo_5830(pstFix, ucLog);
    }
}

// Stores every slot's frequency rounded up to whole MHz, e.g. 99.5 gives 100 and 240.0 gives 240;
// zero, negative or above 65535 stores 0.
void PRE_SaveThisFreqsInCali(GLB_FIXVAR *pstFix)
{
    for (int i = 0; i < CORR_MAX_MOD_FREQS; ++i) {
        const float f = pstFix->fModFreqsMHZ[i];
        pstFix->usCaliModFreqsMHZ[i] = (f > 0.0f && f <= 65535.0f) ? static_cast<uint16_t>(std::ceil(f)) : 0;
    }
}

// For each active slot, the index of the first calibration frequency equal to its rounded-up
// frequency among the first iFreqs entries; 255 when none matches or the frequency rounds to 0.
void PRE_GetThisFreqsInCaliId(GLB_FIXVAR *pstFix)
{
    const int iFreqs = FreqSlots(pstFix);
    for (int i = 0; i < iFreqs; ++i) {
        const float f = pstFix->fModFreqsMHZ[i];
        const int iCeil = (f > 0.0f && f <= 65535.0f) ? static_cast<int>(std::ceil(f)) : 0;
        uint8_t ucId = 255;
        for (int j = 0; j < iFreqs; ++j) {
            if (iCeil != 0 && pstFix->usCaliModFreqsMHZ[j] == iCeil) {
                ucId = static_cast<uint8_t>(j);
                break;
            }
        }
        pstFix->ucEBD2CaliFreqID[i] = ucId;
    }
}

// Does nothing unless calibration parameters loaded; otherwise computes the calibration/correction
// pixel mode and copies it into each module record that exists and has variables.
void PRE_CalcAndSetCaliCorrPixelMode(GLB_BUFFERS *pst, GLB_FIXVAR *pstFix, FILE *fpLog)
{
    if (pstFix->bLoadCaliParasSuccFlag != 1) return;
    pstFix->eCaliCorrPixelMode = GLB_IsCaliAndCorrPixelModeMatch(
        &pstFix->stCaliSensorStatus, &pstFix->stWorkSensorStatus, pstFix->usOutWidth, pstFix->usOutHeight);
    const CALI_CORR_PIXEL_MODE e = pstFix->eCaliCorrPixelMode;
    // The null pointer argument only carries the module's variables type, used to cast the record
    // head's pstGlbVars.
    auto setMode = [e](void *pRecord, auto *pstVarsTag) {
        if (pRecord == nullptr) return;
        using Vars = std::remove_pointer_t<decltype(pstVarsTag)>;
        auto *pstVars = static_cast<Vars *>(static_cast<GLB_MODULE_BUFFERS_HEAD *>(pRecord)->pstGlbVars);
        if (pstVars != nullptr) pstVars->eCaliCorrPixelMode = e;
    };
    setMode(pst->pGlbBuffer_BP, static_cast<BP_GLBVAR *>(nullptr));
    setMode(pst->pGlbBuffer_FPPN, static_cast<FPPN_GLBVAR *>(nullptr));
    setMode(pst->pGlbBuffer_WIG, static_cast<WIG_GLBVAR *>(nullptr));
    setMode(pst->pGlbBuffer_LEN, static_cast<LEN_GLBVAR *>(nullptr));
    setMode(pst->pGlbBuffer_OFS, static_cast<OFS_GLBVAR *>(nullptr));
    setMode(pst->pGlbBuffer_FPN, static_cast<FPN_GLBVAR *>(nullptr));
    setMode(pst->pGlbBuffer_LUMA, static_cast<LUMA_GLBVAR *>(nullptr));
    setMode(pst->pGlbBuffer_MASK, static_cast<MASK_GLBVAR *>(nullptr));
    setMode(pst->pGlbBuffer_PhaseFPPN, static_cast<PHASE_FPPN_GLBVAR *>(nullptr));
    setMode(pst->pGlbBuffer_REG, static_cast<REG_GLBVAR *>(nullptr));
    if (fpLog != nullptr) std::fprintf(fpLog, "------ eCaliCorrPixelMode:        %d\n", static_cast<int>(e));
}

BBOOL PRE_CalcAndSetOut2CaliCoorMap(GLB_BUFFERS *pst, GLB_FIXVAR *pstFix)
{
    const GLB_CALI_SENSOR_STATUS &stCali = pstFix->stCaliSensorStatus;
    GLB_DYN_BUFFERS *pstDyn = pst->pstGlbDynBuffers;
    COOR_MAP *pstMap = pst->pstThis2CalicCoorMap;
    // Returns 0 with the current map untouched when calibration is missing, its size is 0 or a
    // lookup buffer is absent.
    if (pstFix->bLoadCaliParasSuccFlag != 1 || stCali.usCaliWidth == 0 || stCali.usCaliHeight == 0 ||
        pstDyn == nullptr || pstMap == nullptr || pstDyn->piXMapLUTOfCaliWidth == nullptr ||
        pstDyn->piXMapLUTTempOfCaliWidth == nullptr || pstDyn->piYMapLUTOfCaliHeight == nullptr ||
        pstDyn->piYMapLUTTempOfCaliHeight == nullptr) {
        return 0;
    }
    const GLB_WORK_SENSOR_STATUS &stWork = pstFix->stWorkSensorStatus;
    int iXUnit = 0;
    int iYUnit = 0;
    int iXTimes = 1;
    int iYTimes = 1;
    const int iCaliW = stCali.usCaliWidth;
    const int iCaliH = stCali.usCaliHeight;
    // Fills the X and Y calibration lookup tables with their unit lengths and repeat counts;
    // CALI_FULL_OFF_ONLY passes 1.
    GLB_GetCoordinateMapOut2Cali(iCaliW, iCaliH, stWork.ePixelBinningMode, stWork.ucPixelLowResoStepX,
                                 stWork.ucPixelLowResoStepY, stWork.usPixelRoiStartX, stWork.usPixelRoiStartY,
                                 pstFix->eCaliCorrPixelMode == CALI_FULL_OFF_ONLY ? 1 : 0, pstDyn->piXMapLUTOfCaliWidth,
                                 pstDyn->piXMapLUTTempOfCaliWidth, pstDyn->piYMapLUTOfCaliHeight,
                                 pstDyn->piYMapLUTTempOfCaliHeight, &iXUnit, &iYUnit, &iXTimes, &iYTimes);
    // The region spans output columns 0..width−1 and rows 0..height−1.
    const RECT16S rsOut{0, 0, static_cast<int16_t>(pstFix->usOutWidth - 1),
                        static_cast<int16_t>(pstFix->usOutHeight - 1)};
    COOR_MAP stNew;
    if (GLB_GetCoordinateMapInROI(pstDyn->piXMapLUTOfCaliWidth, iXUnit, iXTimes, pstDyn->piYMapLUTOfCaliHeight, iYUnit,
                                  iYTimes, rsOut, &stNew) == 0) {
        return 0;
    }
    // Every entry must address the calibration grid.
    for (int i = 0; i < stNew.iRoiXMapUnitLen * stNew.iRoiXMapTimes; ++i) {
        // One out-of-range entry rejects the whole map.
        if (stNew.iRoiXMapLUT[i] < 0 || stNew.iRoiXMapLUT[i] >= iCaliW) return 0;
    }
    for (int i = 0; i < stNew.iRoiYMapUnitLen * stNew.iRoiYMapTimes; ++i) {
        if (stNew.iRoiYMapLUT[i] < 0 || stNew.iRoiYMapLUT[i] >= iCaliH) return 0;
    }
    *pstMap = stNew;
    // The map is committed only after every entry passed, so a rejected map leaves the previous
    // one in place; each existing module then points at the shared map, and the phase-difference
    // module gets it with phase mode, calibration binning and input width.
    auto setMap = [pstMap](void *pRecord, auto *pstVarsTag) {
        if (pRecord == nullptr) return;
        using Vars = std::remove_pointer_t<decltype(pstVarsTag)>;
        auto *pstVars = static_cast<Vars *>(static_cast<GLB_MODULE_BUFFERS_HEAD *>(pRecord)->pstGlbVars);
        if (pstVars != nullptr) pstVars->pstCoorMap = pstMap;
    };
    setMap(pst->pGlbBuffer_FPPN, static_cast<FPPN_GLBVAR *>(nullptr));
    setMap(pst->pGlbBuffer_WIG, static_cast<WIG_GLBVAR *>(nullptr));
    setMap(pst->pGlbBuffer_LEN, static_cast<LEN_GLBVAR *>(nullptr));
    setMap(pst->pGlbBuffer_OFS, static_cast<OFS_GLBVAR *>(nullptr));
    setMap(pst->pGlbBuffer_FPN, static_cast<FPN_GLBVAR *>(nullptr));
    setMap(pst->pGlbBuffer_LUMA, static_cast<LUMA_GLBVAR *>(nullptr));
    setMap(pst->pGlbBuffer_MASK, static_cast<MASK_GLBVAR *>(nullptr));
    setMap(pst->pGlbBuffer_PhaseFPPN, static_cast<PHASE_FPPN_GLBVAR *>(nullptr));
    setMap(pst->pGlbBuffer_REG, static_cast<REG_GLBVAR *>(nullptr));
    PDP_SetCoorMap(pst->pGlbBuffer_PDP, pstMap, stWork.ePixelPhaseMode, stCali.eCaliBinningMode, pstFix->usInWidth);
    return 1;
}

// Pixel mode comes first because the coordinate map build reads eCaliCorrPixelMode. Both map
// failures set the same abnormal bit, chosen by whether this runs at init or per frame, and
// neither stops the other.
void PRE_RefreshSetUp(GLB_BUFFERS *pst, GLB_FIXVAR *pstFix, unsigned int *puiAbn, BBOOL bAtInit, const GLB_LogFile &log)
{
    const unsigned int uiMapBit = bAtInit == 1 ? static_cast<unsigned int>(CORR_INIT_ABNORMAL_INVALID_COOR_MAP)
                                               : static_cast<unsigned int>(CORR_ARITH_ABNORMAL_INVALID_COOR_MAP);
    PRE_CalcAndSetCaliCorrPixelMode(pst, pstFix, nullptr);
    if (PRE_CalcAndSetOut2CaliCoorMap(pst, pstFix) == 0) {
        *puiAbn |= uiMapBit;
        log.Write("    ------ fail to calculate pstThis2CalicCoorMap\n");
    }
    if (GLB_CalcOut2PhaseCoorMap(pst, pstFix) == 0) {
        *puiAbn |= uiMapBit;
        log.Write("    ------ fail to calculate piOut2PhaseCoorMap\n");
    }
}

// Byte-swaps each sample, then shifts right; e.g. 0x3412 with shift 4 becomes 0x1234, then 0x0123.
// It also finishes the tail of each band.
void PRE_SwapShiftSamples_Reference(uint16_t *pus, size_t n, unsigned uiShift)
{
    for (size_t i = 0; i < n; ++i) pus[i] = static_cast<uint16_t>(__builtin_bswap16(pus[i]) >> uiShift);
}

namespace {

// A full register of 16-bit samples per step; returns the samples done.
template <size_t L>
__attribute__((always_inline)) inline size_t SwapShiftBody(uint16_t *pus, size_t n, unsigned uiShift)
{
    // 4·L samples per step; (v<<8)|(v>>8) in a 16-bit lane is the same byte swap as
    // __builtin_bswap16. The returned count is a multiple of 4·L; the caller finishes the rest.
    typedef OrynKernel::Vec<uint16_t, 4 * L> V;
    size_t i = 0;
    for (; i + 4 * L <= n; i += 4 * L) {
        V v;
        OrynKernel::loadLanes(v, pus + i);
        v = static_cast<V>((v << 8) | (v >> 8)) >> uiShift;
        OrynKernel::storeLanes(pus + i, v);
    }
    return i;
}

size_t SwapShiftBaseline(uint16_t *pus, size_t n, unsigned uiShift)
{
    return SwapShiftBody<OrynKernel::kBaselineLanes>(pus, n, uiShift);
}
#if ORYN_KERNEL_X86
ORYN_TARGET_AVX2 size_t SwapShiftAvx2(uint16_t *pus, size_t n, unsigned uiShift)
{
    return SwapShiftBody<4>(pus, n, uiShift);
}
ORYN_TARGET_AVX512 size_t SwapShiftAvx512(uint16_t *pus, size_t n, unsigned uiShift)
{
    return SwapShiftBody<8>(pus, n, uiShift);
}
#endif

using SwapShiftFn = size_t (*)(uint16_t *, size_t, unsigned);
OrynKernel::IsaTable<SwapShiftFn> SwapShiftTable()
{
    // The AVX variants are listed only in x86 builds.
    return OrynKernel::makeIsaTable<SwapShiftFn>(SwapShiftBaseline, ORYN_X86_ONLY(SwapShiftAvx2),
                                                 ORYN_X86_ONLY(SwapShiftAvx512));
}

}  // namespace

void PRE_SwapShiftSamples(uint16_t *pus, size_t n, unsigned uiShift)
{
    // A null buffer or a shift of 16 or more returns with the samples untouched.
    if (pus == nullptr || uiShift >= 16) return;
    static const OrynKernel::IsaTable<SwapShiftFn> tab = SwapShiftTable();
    const SwapShiftFn pf = tab.pick();
    // Bands of 640 samples; the split never changes a result.
    const size_t uiBand = 640;
    // The band count rounds up, e.g. 307200 samples give 480 bands; the last band is clipped to n
    // by the min, and each band runs the vector body and then the reference loop on its leftover.
    OrynKernel::forRowBands((n + uiBand - 1) / uiBand, [&](size_t y0, size_t y1) {
        const size_t b = y0 * uiBand;
        const size_t e = std::min(y1 * uiBand, n);
        const size_t iDone = pf(pus + b, e - b, uiShift);
        PRE_SwapShiftSamples_Reference(pus + b + iDone, e - b - iDone, uiShift);
    });
}

// Two optional in-place steps on the located sub-frames, swap-and-shift and then background
// subtraction; each writes its timing only when timing is enabled and the step ran.
void PRE_PreprocessData(GLB_FIXVAR *pstFix, BBOOL bEnableCostTime, float *pfCostSwapMS, float *pfCostSubBgMS,
                        BBOOL *pbSwapTimed, BBOOL *pbSubBgTimed)
{
    const size_t n = static_cast<size_t>(pstFix->usInWidth) * pstFix->usInHeight;
    auto tStart = std::chrono::steady_clock::now();
    if (pstFix->ucEnableDataSwapHighLowBits == 1) {
        const unsigned uiShift = pstFix->ucDataRightShiftBits;
        for (int k = 0; k < SubFrames(pstFix); ++k) {
            uint16_t *pus = pstFix->pusInImgs[k];
            if (pus == nullptr) continue;
            // A shift of 16 or more would move every bit out, so the frame is cleared.
            if (uiShift >= 16) {
                std::memset(pus, 0, 2 * n);
                continue;
            }
            if ((reinterpret_cast<uintptr_t>(pus) & 1u) == 0) {
                // The usual case: samples on their natural alignment.
                PRE_SwapShiftSamples(pus, n, uiShift);
                continue;
            }
            // Sub-frames of a back-to-back buffer may start at an odd address
            // (odd embedded-data sizes): byte by byte.
            auto *puc = reinterpret_cast<uint8_t *>(pus);
            for (size_t i = 0; i < n; ++i) {
                // Reading the high byte first performs the byte swap on bytes, so the odd address
                // is never read as a 16-bit word; memcpy stores the result the same way.
                const uint16_t v = static_cast<uint16_t>((puc[2 * i] << 8) | puc[2 * i + 1]);
                const uint16_t r = static_cast<uint16_t>(uiShift >= 16 ? 0 : (v >> uiShift));
                std::memcpy(puc + 2 * i, &r, sizeof(r));
            }
        }
        if (bEnableCostTime == 1) {
            *pfCostSwapMS = DBG_ElapsedMS(tStart);
            *pbSwapTimed = 1;
        }
    }
    tStart = std::chrono::steady_clock::now();
    // Per slot, each of up to four phase images gets its matching background subtracted around an
    // offset of 2055, clamped to 0..65535; e.g. 3000 − 2900 gives 2155 and 100 − 3000 gives 0.
    if (pstFix->ucIsHasBgPhase == 1 && pstFix->ucEnableSubBgPhase == 1) {
        const int N = pstFix->ucDepthPhaseNum > 4 ? 4 : pstFix->ucDepthPhaseNum;
        for (int i = 0; i < FreqSlots(pstFix); ++i) {
            for (int j = 0; j < N; ++j) {
                const int iPh = pstFix->cIn1stPhaseId[i] + j;
                const int iBg = pstFix->cIn1stBgPhaseId[i] + j;
                if (pstFix->cIn1stPhaseId[i] < 0 || pstFix->cIn1stBgPhaseId[i] < 0 || iPh >= SubFrames(pstFix) ||
                    iBg >= SubFrames(pstFix)) {
                    continue;
                }
                auto *pucPh = reinterpret_cast<uint8_t *>(pstFix->pusInImgs[iPh]);
                const auto *pucBg = reinterpret_cast<const uint8_t *>(pstFix->pusInImgs[iBg]);
                if (pucPh == nullptr || pucBg == nullptr) continue;
                bool bAllZero = true;
                // An all-zero background is skipped, leaving the phase image unchanged.
                for (size_t q = 0; q < 2 * n && bAllZero; ++q) bAllZero = pucBg[q] == 0;
                if (bAllZero) continue;
                for (size_t q = 0; q < n; ++q) {
                    uint16_t usPh;
                    uint16_t usBg;
                    // memcpy reads and writes the samples without assuming 16-bit alignment.
                    std::memcpy(&usPh, pucPh + 2 * q, 2);
                    std::memcpy(&usBg, pucBg + 2 * q, 2);
                    const int v = std::clamp(2055 + static_cast<int>(usPh) - static_cast<int>(usBg), 0, 65535);
                    const auto r = static_cast<uint16_t>(v);
                    std::memcpy(pucPh + 2 * q, &r, 2);
                }
            }
        }
        if (bEnableCostTime == 1) {
            *pfCostSubBgMS = DBG_ElapsedMS(tStart);
            *pbSubBgTimed = 1;
        }
    }
}

// ---------------------------------------------------------------------------
// Image helpers.

namespace {
// UD swaps row r with row H−1−r (the middle row of an odd height stays), LR reverses each row,
// UDLR reverses the whole buffer, turning it 180°. Null, empty or oversized images and any other
// mode are left alone.
template <typename T>
void FlipInPlace(T *p, int iW, int iH, CORR_PIXEL_MIRROR_MODE eMirror)
{
    const long n = static_cast<long>(iW) * iH;
    if (p == nullptr || iW < 1 || iH < 1 || n > CORR_MAX_IMG_PIXELS) return;
    switch (eMirror) {
    case CORR_PIXEL_MIRROR_UD:
        for (int r = 0; r < iH / 2; ++r) {
            std::swap_ranges(p + static_cast<long>(r) * iW, p + static_cast<long>(r + 1) * iW,
                             p + static_cast<long>(iH - 1 - r) * iW);
        }
        break;
    case CORR_PIXEL_MIRROR_LR:
        for (int r = 0; r < iH; ++r) std::reverse(p + static_cast<long>(r) * iW, p + static_cast<long>(r + 1) * iW);
        break;
    case CORR_PIXEL_MIRROR_UDLR: std::reverse(p, p + n); break;
    default: break;
    }
}
}  // namespace

void PRE_FlipImageItself(uint16_t *p, int iW, int iH, CORR_PIXEL_MIRROR_MODE e) { FlipInPlace(p, iW, iH, e); }
void PRE_FlipImageItself(uint8_t *p, int iW, int iH, CORR_PIXEL_MIRROR_MODE e) { FlipInPlace(p, iW, iH, e); }
void PRE_FlipImageItself(int32_t *p, int iW, int iH, CORR_PIXEL_MIRROR_MODE e) { FlipInPlace(p, iW, iH, e); }

// Copies an input image to the output and mirrors it. Horizontal binning with twice the output
// width keeps the first sample of each input pair (bytes 4i..4i+1); otherwise widths must match
// and the output must hold all input pixels, else nothing is written.
void PRE_ProcessImageIn2Out(const uint16_t *pusIn, int iInW, int iInH, uint16_t *pusOut, int iOutW, int iOutH,
                            CORR_PIXEL_MIRROR_MODE eMirror, CORR_PIXEL_BINNING_MODE eBinning)
{
    const long nIn = static_cast<long>(iInW) * iInH;
    if (pusIn == nullptr || pusOut == nullptr || nIn < 1 || nIn > CORR_MAX_IMG_PIXELS || iOutW < 1 || iOutH < 1) {
        return;
    }
    // Mirror values outside OFF..UDLR fall back to OFF.
    if (eMirror > CORR_PIXEL_MIRROR_UDLR || eMirror < CORR_PIXEL_MIRROR_OFF) eMirror = CORR_PIXEL_MIRROR_OFF;
    auto *pucIn = reinterpret_cast<const uint8_t *>(pusIn);
    if ((eBinning == CORR_PIXEL_BINNING_1x2 || eBinning == CORR_PIXEL_BINNING_2x2) && iInW == 2 * iOutW) {
        if (iInH != iOutH) return;
        for (long i = 0; i < nIn / 2; ++i) std::memcpy(pusOut + i, pucIn + 4 * i, 2);
        PRE_FlipImageItself(pusOut, iOutW, iInH, eMirror);
        return;
    }
    // The output grid is filled from the input raster; it can hold no more.
    if (static_cast<long>(iOutW) * iOutH < nIn || iOutW != iInW) return;
    std::memcpy(pusOut, pusIn, static_cast<size_t>(nIn) * 2);
    PRE_FlipImageItself(pusOut, iInW, iInH, eMirror);
}

// With d = usZero − value, mode 1 keeps |d|, mode 2 wraps d into 0..usZero−1 via (d + 65536) %
// usZero, any other mode clamps negatives to 0; e.g. usZero 1000 and value 1200 give 200, 336 and
// 0. Mode 2 with usZero 0 leaves values unchanged.
void PRE_InvertImageValues(uint16_t *p, int iLen, uint16_t usZero, int iMode)
{
    if (p == nullptr) return;
    for (int i = 0; i < iLen; ++i) {
        const int d = static_cast<int>(usZero) - p[i];
        if (iMode == 1) {
            p[i] = static_cast<uint16_t>(d < 0 ? -d : d);
        } else if (iMode == 2) {
            if (usZero != 0) p[i] = static_cast<uint16_t>((d + 65536) % usZero);
        } else {
            p[i] = static_cast<uint16_t>(d < 0 ? 0 : d);
        }
    }
}

// Same three modes on d = value − usZero; e.g. value 900 and usZero 1000 give 100, (−100 + 65536)
// % 1000 = 436, and 0.
void PRE_MinusZeroValue(uint16_t *p, int iLen, uint16_t usZero, int iMode)
{
    if (p == nullptr) return;
    for (int i = 0; i < iLen; ++i) {
        const int d = static_cast<int>(p[i]) - usZero;
        if (iMode == 1) {
            p[i] = static_cast<uint16_t>(d < 0 ? -d : d);
        } else if (iMode == 2) {
            if (usZero != 0) p[i] = static_cast<uint16_t>((d + 65536) % usZero);
        } else {
            p[i] = static_cast<uint16_t>(d < 0 ? 0 : d);
        }
    }
}

}  // namespace NAMESPACE_CORR
