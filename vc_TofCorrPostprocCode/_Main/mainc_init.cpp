// oryntcorrInit and oryntcorrRelease: validation, allocation and filling of
// a handle, and its release.
#include <chrono>
#include <cmath>
#include <cstring>
#include <thread>

#include "AutoExposure/ae_exposure.h"
#include "Calculate/cc_confidence.h"
#include "Calculate/cd_depth.h"
#include "Calculate/cpc_pointcloud.h"
#include "Calculate/pdp_phasediff.h"
#include "Common/glb_freqs.h"
#include "Common/glb_usecase.h"
#include "DeepFusion/mff_fusion.h"
#include "DeepFusion/sda_dealias.h"
#include "PreProcess/pre_frame.h"
#include "Registration/reg_registration.h"
#include "Registration/wb_abnormal.h"
#include "Correct/cali_modules.h"
#include "_Main/mainc_handle.h"
#include "_Main/mainc_internal.h"

namespace NAMESPACE_CORR {

namespace {

// Eight 16-bit lanes per vector in the pixel kernels.
constexpr int kSimdUint16Step = 8;

constexpr const char *kInitExceptionCn =
    "\xe5\x88\x9d\xe5\xa7\x8b\xe5\x8c\x96\xe5\xbc\x82\xe5\xb8\xb8";  // initialization exception

// Returns half the reported core count, at least 1. For example, 8 gives 4, while 1 or an unknown
// count of 0 gives 1.
int ThreadCount()
{
    const unsigned int n = std::thread::hardware_concurrency() >> 1;
    return n == 0 ? 1 : static_cast<int>(n);
}

// Maps a step of 0 to ucZeroMeans and leaves any other step unchanged.
uint8_t StepOrDefault(uint8_t ucStep, uint8_t ucZeroMeans) { return ucStep == 0 ? ucZeroMeans : ucStep; }

// Fills the fixed variables from the validated parameters.
void InitGlbFixVars(GLB_FIXVAR *pstFix, const CORR_FIXPARA *pstPara, unsigned int *puiSucc, const GLB_LogFile &log)
{
    // The success mark is set first; Init clears it later if buffers fail. The input must be a
    // record that MAINC_CheckFixParas accepted, because its fields are copied without further
    // checks.
    pstFix->bInitSuccFlag = 1;
    std::memcpy(pstFix->cSensorID, pstPara->cSensorID, sizeof(pstFix->cSensorID));
    // The last byte is forced to zero, so the stored ID is terminated even when the caller's is
    // not.
    pstFix->cSensorID[sizeof(pstFix->cSensorID) - 1] = '\0';
    pstFix->eSensorType = std::strncmp(pstPara->cSensorID, "KRX5830", 7) == 0 ? SENSOR_TYPE_5830 : SENSOR_TYPE_UNKNOWN;
    pstFix->eUsecaseID = pstPara->eUsecaseID;
    pstFix->uiFrameID = 0;

    GLB_USECASE_FRAME_MODE stMode;
    // Recomputed from the same inputs as the layout check, so these indices are the ones it
    // accepted.
    GLB_GetThisUsecaseFrameMode(static_cast<uint32_t>(pstPara->eUsecaseID), pstPara->ucDepthPhaseNum, &stMode);
    pstFix->ucInSubFrmsNum = stMode.ucInSubFrmsNum;
    pstFix->ucModFreqsNum = stMode.ucModFreqsNum;
    pstFix->ucDepthPhaseNum = stMode.ucDepthPhaseNum;
    pstFix->ucIsHasBgPhase = stMode.ucIsHasBgPhase;
    pstFix->ucBgNum = stMode.ucBgNum;
    std::memcpy(pstFix->cIn1stPhaseId, stMode.cIn1stPhaseId, sizeof(pstFix->cIn1stPhaseId));
    std::memcpy(pstFix->cIn1stBgPhaseId, stMode.cIn1stBgPhaseId, sizeof(pstFix->cIn1stBgPhaseId));
    pstFix->cInGrayId = stMode.cInGrayId;
    pstFix->cInBgId[0] = stMode.cInBgId[0];
    pstFix->cInBgId[1] = stMode.cInBgId[1];
    // Gray data exists exactly when its sub-frame index is not negative.
    pstFix->ucIsHasGray = stMode.cInGrayId >= 0 ? 1 : 0;
    pstFix->ucValidBgId = 0;

    pstFix->usInWidth = pstPara->usInImgWidth;
    pstFix->usInHeight = pstPara->usInImgHeight;
    pstFix->usOutWidth = pstPara->usOutImgWidth;
    pstFix->usOutHeight = pstPara->usOutImgHeight;
    pstFix->eIsHasEbd = pstPara->eIsHasEbd;
    pstFix->uiEbdBytes = pstPara->uiEbdBytes;

    GLB_WORK_SENSOR_STATUS &stWork = pstFix->stWorkSensorStatus;
    // Fixed frame values are used only when switched on and present; otherwise defaults are set
    // until a frame's embedded data arrives.
    const bool bFixed = pstPara->ucEnableFixFrmPara == 1 && pstPara->pstFixFrmPara != nullptr;
    uint8_t ucStepX = 1;
    uint8_t ucStepY = 1;
    if (bFixed) {
        const CORR_FRMPARA_FIX *pstFrm = pstPara->pstFixFrmPara;
        // Every slot is copied, including those beyond the use case's frequency count that the
        // check skipped.
        for (int i = 0; i < CORR_MAX_MOD_FREQS; ++i) pstFix->fModFreqsMHZ[i] = pstFrm->fModFreqMHZ[i];
        stWork.usPixelRoiStartX = pstFrm->usPixelRoiStartX;
        stWork.usPixelRoiStartY = pstFrm->usPixelRoiStartY;
        ucStepX = pstFrm->ucPixelLowResoStepX;
        ucStepY = pstFrm->ucPixelLowResoStepY;
        stWork.ePixelMirrorMode = pstFrm->ePixelMirrorMode;
        stWork.ePixelPhaseMode = pstFrm->ePixelPhaseMode;
    } else {
        for (int i = 0; i < CORR_MAX_MOD_FREQS; ++i) pstFix->fModFreqsMHZ[i] = 0.0f;
        stWork.usPixelRoiStartX = 0;
        stWork.usPixelRoiStartY = 0;
        stWork.ePixelMirrorMode = CORR_PIXEL_MIRROR_OFF;
        stWork.ePixelPhaseMode = CORR_PIXEL_PHASE_MODE_OFF;
    }
    stWork.usPixelRawResoWidth = CORR_MAX_IMG_WIDTH;
    stWork.usPixelRawResoHeight = CORR_MAX_IMG_HEIGHT;
    stWork.ePixelBinningMode = pstPara->ePixelBinningMode;
    // A step of 0 reads as 32; rows binned by the sensor read a Y step of 0 as 16.
    const bool bRowBinning = pstPara->ePixelBinningMode == CORR_PIXEL_BINNING_2x1 ||
                             pstPara->ePixelBinningMode == CORR_PIXEL_BINNING_2x2 ||
                             pstPara->ePixelBinningMode == CORR_PIXEL_BINNING_4x4;
    // For example, fixed steps of 0 and 0 with 2x2 binning give X 32 and Y 16, while 1x2 binning
    // gives 32 and 32. Without fixed parameters both steps stay 1.
    stWork.ucPixelLowResoStepX = StepOrDefault(ucStepX, 32);
    stWork.ucPixelLowResoStepY = StepOrDefault(ucStepY, bRowBinning ? 16 : 32);

    pstFix->ePixelGrayBgMode = pstPara->ePixelGrayBgMode;
    pstFix->usPixelGrayBgZeroValue = pstPara->usPixelGrayBgZeroValue;
    // This mark decides in Init step 15 whether set-up runs at Init or on the first frame.
    pstFix->bHasSetFixParasAtInit = pstPara->ucEnableFixFrmPara == 1 ? 1 : 0;
    pstFix->eHDRMode = pstPara->eHDRMode;
    pstFix->ucEnableDataSwapHighLowBits = pstPara->ucEnableDataSwapHighLowBits;
    pstFix->ucDataRightShiftBits = pstPara->ucDataRightShiftBits;
    pstFix->ucEnableSubBgPhase = 0;
    pstFix->bEnableManualOffsetCorr = 0;
    std::memset(pstFix->sManualOffsetCorretionMM, 0, sizeof(pstFix->sManualOffsetCorretionMM));

    pstFix->eOutBufferType_PointCloud = pstPara->eOutBufferType_PointCloud;
    pstFix->eOutBufferType_Depth = pstPara->eOutBufferType_Depth;
    pstFix->eOutBufferType_Amp = pstPara->eOutBufferType_Amp;
    pstFix->eOutBufferType_Gray = pstPara->eOutBufferType_Gray;
    pstFix->eOutBufferType_Bg = pstPara->eOutBufferType_Bg;
    pstFix->eOutBufferType_Confidence = pstPara->eOutBufferType_Confidence;
    pstFix->eOutBufferType_Flag = pstPara->eOutBufferType_Flag;
    pstFix->eOutBufferType_RegRgb = pstPara->eOutBufferType_RegRgb;
    pstFix->eOutDepthValueType = pstPara->eOutDepthValueType;
    pstFix->eOutDepthType = pstPara->eOutDepthType;
    pstFix->eOutPointCloudType = pstPara->eOutPointCloudType;

    // The work mode comes from the frequency count, gray presence and background count. An unknown
    // mode sets a failure bit, so Init skips allocation and releases the handle.
    pstFix->eArithWorkMode = GLB_SetArithWorkMode(pstFix->ucModFreqsNum, pstFix->ucIsHasGray, pstFix->ucBgNum);
    if (pstFix->eArithWorkMode == WORK_MODE_UNKNOWN) {
        *puiSucc |= CORR_INTI_FAIL_INVALID_WORKMODE;
        log.Write("\n    CORR_INTI_FAIL_INVALID_WORKMODE:\n");
        log.Write("    ------ ArithWorkMode: WORK_MODE_UNKNOWN (%d)\n", static_cast<int>(WORK_MODE_UNKNOWN));
    }
    // Point clouds are computed when point-cloud output is requested, or when depth output wants
    // XYZ values. This also decides whether the CPC record is allocated.
    pstFix->ucEnableCalcPointCloud =
        (pstFix->eOutBufferType_PointCloud != OIMG_BUFFER_NULL ||
         (pstFix->eOutBufferType_Depth != OIMG_BUFFER_NULL && pstFix->eOutDepthValueType == DEPTH_VALUE_XYZ))
            ? 1
            : 0;
    pstFix->bLoadCaliParasSuccFlag = 0;
    pstFix->eCaliParasVersion = CALI_PARAS_UNKNOWN;
    pstFix->bWBDetectSuccFlag = 0;
    std::memset(&pstFix->rsWBRegionRect, 0, sizeof(pstFix->rsWBRegionRect));
    // The last-frame fields start equal to the current ones, so the first frame sees no change of
    // size or sensor state.
    pstFix->usOutWidthLastFrame = pstFix->usOutWidth;
    pstFix->usOutHeightLastFrame = pstFix->usOutHeight;
    pstFix->stWorkSensorStatusLastFrame = pstFix->stWorkSensorStatus;
}

// The frame-independent part of the frequency set-up after calibration:
// counters, units, value modes, last-frame fields and the slots'
// calibration frequencies.
void InitFrameIndependentFields(GLB_FIXVAR *pstFix, const GLB_LogFile &log)
{
    // Must run after the calibration is loaded, because it reads bMaxFreqLoadFromCaliParas and
    // iMaxFreqFromCali.
    pstFix->uiArithFrmCnt = 0;
    // The depth unit of a slot needs the maximum frequency; until the frame
    // or the calibration supplies it the units stay 0.
    if (!(pstFix->bMaxFreqLoadFromCaliParas == 1 && pstFix->iMaxFreqFromCali > 0)) {
        for (int i = 0; i < CORR_MAX_MOD_FREQS; ++i) pstFix->fThisUnitOfDepthMM[i] = 0.0f;
    }
    pstFix->fUnitOfOutDepth = 0.0f;
    // The output gray and background coding follows the input coding.
    pstFix->eOutGrayValueMode = pstFix->ePixelGrayBgMode;
    pstFix->eOutBgValueMode = pstFix->ePixelGrayBgMode;
    pstFix->usOutWidthLastFrame = pstFix->usOutWidth;
    pstFix->usOutHeightLastFrame = pstFix->usOutHeight;
    pstFix->stWorkSensorStatusLastFrame = pstFix->stWorkSensorStatus;

    // The frequencies the per-slot calibration records are loaded for; the
    // table of achievable frequencies from a calibrated maximum frequency
    // (else the nominal frequencies stand), the depth units and for each
    // slot its calibration slot.
    (void)log;
    PRE_SaveThisFreqsInCali(pstFix);
    const bool bCaliMax = pstFix->bMaxFreqLoadFromCaliParas == 1 && pstFix->iMaxFreqFromCali > 0;
    // With a positive calibrated maximum, the table is built from it with the flag 1; otherwise it
    // receives 0 and 0.
    GLB_InitGlbFixVars_ModFreqs(pstFix, bCaliMax ? pstFix->iMaxFreqFromCali : 0, bCaliMax ? 1 : 0);
    if (bCaliMax) pstFix->iMaxFreqOfModFreqsTable = pstFix->iMaxFreqFromCali;
    GLB_CalcThisUnitOfDepthMM(pstFix);
    PRE_GetThisFreqsInCaliId(pstFix);
    for (int i = 0; i < CORR_MAX_MOD_FREQS; ++i) {
        // Unmapped slots (255) and slots beyond the frequency count map to their own index. For
        // example, with 2 frequencies, slot 1 left at 255 becomes 1 and slots 2 and up become 2
        // and up.
        if (pstFix->ucEBD2CaliFreqID[i] == 255 || i >= pstFix->ucModFreqsNum)
            pstFix->ucEBD2CaliFreqID[i] = static_cast<uint8_t>(i);
    }
}

// Fixed buffers: inner output record, module records, phase-difference
// images and the coordinate map. 1 when every needed buffer exists.
BBOOL AllocateFixGlbBuffers(GLB_BUFFERS *pst, const GLB_LogFile &log)
{
    // Every allocation adds its bytes to uiFixBufferBytes through puiBytes. Allocation continues
    // after a failure so the log shows every pointer. Records already allocated stay in the
    // handle, and Init frees them with MAINC_ReleaseGlbBuffers.
    GLB_FIXVAR *pstFix = pst->pstGlbFixVars;
    uint32_t *puiBytes = &pst->uiFixBufferBytes;
    pst->pstGlbOutDatas = GLB_CallocArray<GLB_OUTDATAS>(1, puiBytes);

    // Module records, in the order CD, BP, MASK, LEN, T, FPPN, WIG, FPN,
    // LUMA, OFS, PhaseFPPN, MFF, SDA, CC, CPC, AE, REG, DMB, WB, DBG, PDP.
    // Each processing module allocates its record here with its own
    // XX_AllocateFixGlbBuffers; of these the diagnostics record exists today.
    pst->pGlbBuffer_DBG = DBG_AllocateFixGlbBuffers();
    if (pst->pGlbBuffer_DBG != nullptr) {
        *puiBytes += static_cast<DBG_GLB_BUFFERS *>(pst->pGlbBuffer_DBG)->stHead.uiFixBufferBytes;
    }
    // The calibrated correction modules (their records hold the calibration).
    const BBOOL bCaliModulesOk = CALI_AllocateCaliModules(pst);
    // Depth calculation, phase differences, and fusion (two or more
    // frequencies) or de-aliasing (one frequency).
    bool bProcOk = true;
    // Adds a record's fixed bytes from its common head and reports whether the record exists.
    auto count = [puiBytes](const void *pRecord) {
        if (pRecord != nullptr) *puiBytes += static_cast<const GLB_MODULE_BUFFERS_HEAD *>(pRecord)->uiFixBufferBytes;
        return pRecord != nullptr;
    };
    pst->pGlbBuffer_CD = CD_AllocateFixGlbBuffers();
    // count is called before bProcOk is read, so each record's bytes are counted even after an
    // earlier failure.
    bProcOk = count(pst->pGlbBuffer_CD) && bProcOk;
    pst->pGlbBuffer_PDP = PDP_AllocateFixGlbBuffers();
    bProcOk = count(pst->pGlbBuffer_PDP) && bProcOk;
    // Two or more frequencies get the fusion record, exactly one gets de-aliasing, and 0 gets
    // neither.
    if (pstFix->ucModFreqsNum >= 2) {
        pst->pGlbBuffer_MFF = MFF_AllocateFixGlbBuffers();
        bProcOk = count(pst->pGlbBuffer_MFF) && bProcOk;
    } else if (pstFix->ucModFreqsNum == 1) {
        pst->pGlbBuffer_SDA = SDA_AllocateFixGlbBuffers();
        bProcOk = count(pst->pGlbBuffer_SDA) && bProcOk;
    }
    pst->pGlbBuffer_CC = CC_AllocateFixGlbBuffers();
    bProcOk = count(pst->pGlbBuffer_CC) && bProcOk;
    pst->pGlbBuffer_AE = AE_AllocateFixGlbBuffers();
    bProcOk = count(pst->pGlbBuffer_AE) && bProcOk;
    if (pstFix->ucEnableCalcPointCloud == 1) {
        pst->pGlbBuffer_CPC = CPC_AllocateFixGlbBuffers();
        bProcOk = count(pst->pGlbBuffer_CPC) && bProcOk;
    }
    // Registration and the abnormal-point region: records only; their
    // working buffers follow their switches.
    pst->pGlbBuffer_REG = REG_AllocateFixGlbBuffers();
    bProcOk = count(pst->pGlbBuffer_REG) && bProcOk;
    pst->pGlbBuffer_WB = WB_AllocateFixGlbBuffers();
    bProcOk = count(pst->pGlbBuffer_WB) && bProcOk;

    // The count is clamped, so at most 2 * CORR_MAX_MOD_FREQS images are allocated. For example, 3
    // frequencies give 6 images.
    const int iFreqs = pstFix->ucModFreqsNum > CORR_MAX_MOD_FREQS ? CORR_MAX_MOD_FREQS : pstFix->ucModFreqsNum;
    BBOOL bPhaseDiffOk = 1;
    for (int i = 0; i < 2 * iFreqs; ++i) {
        // Each image is sized for the sensor maximum, not the input size.
        pst->psPhaseDiff[i] = GLB_CallocArray<int16_t>(CORR_MAX_IMG_PIXELS, puiBytes);
        if (pst->psPhaseDiff[i] == nullptr) bPhaseDiffOk = 0;
    }
    pst->pstThis2CalicCoorMap = GLB_CallocArray<COOR_MAP>(1, puiBytes);

    // The result is 1 only if every required record and image exists; bProcOk already covers the
    // module records.
    const bool bOk = pst->pstGlbOutDatas != nullptr && pst->pGlbBuffer_DBG != nullptr && bPhaseDiffOk == 1 &&
                     pst->pstThis2CalicCoorMap != nullptr && bCaliModulesOk == 1 && bProcOk;
    if (!bOk && log.IsOn()) {
        log.Write("\n    CORR_INIT_FAIL_GLB_BUFFER_ALLOCATE:\n");
        log.Write("    ------ pstGlbBuffers->pstGlbOutDatas  = %p\n", static_cast<void *>(pst->pstGlbOutDatas));
        log.Write("    ------ pstGlbBuffers->pGlbBuffer_DBG  = %p\n", pst->pGlbBuffer_DBG);
        for (int i = 0; i < 2 * iFreqs; ++i) {
            log.Write("    ------ pstGlbBuffers->psPhaseDiff[%d]  = %p\n", i, static_cast<void *>(pst->psPhaseDiff[i]));
        }
        log.Write("    ------ pstGlbBuffers->pstThis2CalicCoorMap  = %p\n",
                  static_cast<void *>(pst->pstThis2CalicCoorMap));
    }
    return bOk ? 1 : 0;
}

// Default variables of every module that exists.
void InitModulesGlbVars(GLB_BUFFERS *pst)
{
    // MFF, SDA and CPC can be null depending on the frequency count and the point-cloud switch.
    // Their pointers are passed as they are.
    DBG_InitGlbVars(static_cast<DBG_GLB_BUFFERS *>(pst->pGlbBuffer_DBG));
    CALI_InitCaliModulesGlbVars(pst);
    CD_InitGlbVars(static_cast<CD_GLB_BUFFERS *>(pst->pGlbBuffer_CD));
    PDP_InitGlbVars(static_cast<PDP_GLB_BUFFERS *>(pst->pGlbBuffer_PDP));
    MFF_InitGlbVars(pst->pGlbBuffer_MFF);
    SDA_InitGlbVars(pst->pGlbBuffer_SDA);
    CC_InitGlbVars(pst->pGlbBuffer_CC);
    CPC_InitGlbVars(pst->pGlbBuffer_CPC);
    AE_InitGlbVars(pst->pGlbBuffer_AE);
    REG_InitGlbVars(static_cast<REG_GLB_BUFFERS *>(pst->pGlbBuffer_REG));
    WB_InitGlbVars(static_cast<WB_GLB_BUFFERS *>(pst->pGlbBuffer_WB));
}

}  // namespace

// Returns 0 when the depth-calculation record is missing or CD_InitOnce reports any bit. Phase
// differences and fusion are only marked, to set themselves up on their next use.
BBOOL MAINC_InitOnceAndPreCalcModules(GLB_BUFFERS *pst, int iMaxFreq)
{
    (void)iMaxFreq;  // the calibrated corrections that pre-calculate per frequency are not part of this build
    if (pst == nullptr) return 0;
    // Depth calculation first: its table is needed by every phase frame.
    auto *pstCD = static_cast<CD_GLB_BUFFERS *>(pst->pGlbBuffer_CD);
    if (pstCD == nullptr || pstCD->pstGlbVars == nullptr) return 0;
    unsigned int uiCD = 0;
    CD_InitOnce(pstCD, &uiCD, nullptr);
    // Any bit from CD_InitOnce stops here, before the other modules are marked.
    if (uiCD != 0) return 0;
    // Phase-difference edge flags and the fusion table follow the new set-up
    // on their next use.
    if (auto *pstPDP = static_cast<PDP_GLB_BUFFERS *>(pst->pGlbBuffer_PDP); pstPDP != nullptr && pstPDP->pstGlbVars)
        pstPDP->pstGlbVars->bEnableInitOnce = 1;
    if (auto *pstMFF = static_cast<MFF_GLB_BUFFERS *>(pst->pGlbBuffer_MFF); pstMFF != nullptr && pstMFF->pstGlbVars)
        pstMFF->pstGlbVars->bEnableInitOnce = 1;
    return 1;
}

void MAINC_LoadCaliParasAtInit(GLB_BUFFERS *pstGlbBuffers, const CORR_FIXPARA *pstFixParas,
                               unsigned int *puiInitSuccFlag, unsigned int *puiInitAbnormalFlag, const GLB_LogFile &log)
{
    (void)puiInitSuccFlag;  // calibration problems never fail Init
    // Calibration problems reach only the abnormal word.
    CALI_LoadCaliParasAtInit(pstGlbBuffers, pstFixParas, puiInitAbnormalFlag, log);
}

// Unregisters the handle and clears its self-address first, so later calls refuse the pointer. It
// is also used for the partly built handle in Init step 9.
void MAINC_ReleaseGlbBuffers(GLB_BUFFERS *pst)
{
    if (pst == nullptr) return;
    MAINC_UnregisterHandle(pst);
    pst->pGlbBufferAddress = nullptr;
    pst->uiFixBufferBytes = 0;
    pst->uiDynBufferBytes = 0;
    for (auto &ps : pst->psPhaseDiff) GLB_FreeArray(&ps, 0, nullptr);
    GLB_FreeArray(&pst->pstGlbFixVars, 0, nullptr);
    // The inner output images are released before the record that holds them.
    GLB_ReleaseInnerOutImages(pst->pstGlbOutDatas);
    GLB_FreeArray(&pst->pstGlbOutDatas, 0, nullptr);
    // Each module frees its own record and tables.
    DBG_ReleaseGlbBuffers(&pst->pGlbBuffer_DBG);
    CD_ReleaseGlbBuffers(&pst->pGlbBuffer_CD);
    PDP_ReleaseGlbBuffers(&pst->pGlbBuffer_PDP);
    MFF_ReleaseGlbBuffers(&pst->pGlbBuffer_MFF);
    SDA_ReleaseGlbBuffers(&pst->pGlbBuffer_SDA);
    CC_ReleaseGlbBuffers(&pst->pGlbBuffer_CC);
    CPC_ReleaseGlbBuffers(&pst->pGlbBuffer_CPC);
    AE_ReleaseGlbBuffers(&pst->pGlbBuffer_AE);
    REG_ReleaseGlbBuffers(&pst->pGlbBuffer_REG);
    WB_ReleaseGlbBuffers(&pst->pGlbBuffer_WB);
    CALI_ReleaseCaliModules(pst);
    GLB_FreeArray(&pst->pstThis2CalicCoorMap, 0, nullptr);
    GLB_ReleaseDynBuffers(&pst->pstGlbDynBuffers);
    // The handle is freed last, because every step above reads its fields.
    GLB_FreeArray(&pst, 1, nullptr);
}

}  // namespace NAMESPACE_CORR

using namespace NAMESPACE_CORR;

// Returns null when a flag pointer is missing, validation fails, or the handle or early buffers
// cannot be allocated. After that point it returns the handle even when later buffers fail, with
// bInitSuccFlag cleared. Every returned handle must be passed to oryntcorrRelease.
void *NAMESPACE_CORR::oryntcorrInit(CORR_FIXPARA *pstFixParas, unsigned int *puiInitSuccFlag,
                                    unsigned int *puiInitAbnormalFlag, unsigned char ucEnableLogFile,
                                    unsigned char ucEnableCostTimeLogFile)
{
    const auto tStart = std::chrono::steady_clock::now();
    const GLB_LogFile log(CORR_LOG_INIT, ucEnableLogFile);
    const GLB_LogFile logCost(CORR_LOG_INIT_COSTTIME, ucEnableCostTimeLogFile);
    const GLB_LogFile logRunCost(CORR_LOG_RUN_COSTTIME, ucEnableCostTimeLogFile);

    // 1-2. Log and flag words.
    log.Reset("\nTof correction algorithm is initializing ...\n\n");
    if (puiInitSuccFlag == nullptr || puiInitAbnormalFlag == nullptr) {
        if (puiInitSuccFlag == nullptr) log.Write("\nError: the input 'unsigned int* puiSuccFlag' is NULL!\n");
        if (puiInitAbnormalFlag == nullptr) log.Write("\nError: the input 'unsigned int* puiAbnormalFlag' is NULL!\n");
        log.Write("\n\nInitialization failure!\n");
        return nullptr;
    }
    unsigned int &uiSucc = *puiInitSuccFlag;
    unsigned int &uiAbn = *puiInitAbnormalFlag;
    uiSucc = CORR_INIT_SUCCESS;
    uiAbn = CORR_INIT_NORMAL;
    logCost.Reset("\nCalculating cost time of oryntcorrInit() ...\n\n");
    logRunCost.Reset("\nThis file has been reset in oryntcorrInit() !\n");

    // 4. Validation.
    MAINC_CheckFixParas(pstFixParas, &uiSucc, &uiAbn, log);
    // Replaced fields are logged before the failure test, so the log shows them even when Init
    // fails.
    if (uiAbn != 0) log.Write("\n\nInitialization exception! (%s)\n", kInitExceptionCn);
    if (uiSucc != 0) {
        log.Write("\n\nInitialization failure!\n");
        return nullptr;
    }

    // 5. The handle.
    uint32_t uiHandleBytes = 0;
    // uiHandleBytes receives the handle's own size, which starts uiFixBufferBytes.
    GLB_BUFFERS *pst = GLB_CallocArray<GLB_BUFFERS>(1, &uiHandleBytes);
    if (pst == nullptr) {
        uiSucc |= CORR_INIT_FAIL_GLB_BUFFER_ALLOCATE;
        log.Write("\n    CORR_INIT_FAIL_GLB_BUFFER_ALLOCATE:\n");
        log.Write("    ------ CORR_GLBBUFFER* pstOuterGlbBuffers malloc failed\n");
        log.Write("\n\nInitialization failure!\n");
        return nullptr;
    }
    // MAINC_CheckGlbBuffer compares this self-address on every later call.
    pst->pGlbBufferAddress = pst;
    pst->uiFixBufferBytes = uiHandleBytes;
    // The defaults give the handle valid dynamic settings before any SetDynamicConfig call.
    pst->stDynParas = MAINC_DefaultDynParas();
    // The handle is registered before further allocation, so the release in step 9 can unregister
    // it.
    MAINC_RegisterHandle(pst);

    // 6.
    log.Write("\nCurrent platform support SIMD, SIMD_UINT16_STEP is %d \n", kSimdUint16Step);
    log.Write("\nCurrent thread count is %d \n", ThreadCount());

    // 7. Fixed variables.
    pst->pstGlbFixVars = GLB_CallocArray<GLB_FIXVAR>(1, &pst->uiFixBufferBytes);
    if (pst->pstGlbFixVars == nullptr) {
        uiSucc |= CORR_INIT_FAIL_GLB_BUFFER_ALLOCATE;
        log.Write("\n    CORR_INIT_FAIL_GLB_BUFFER_ALLOCATE:\n");
        log.Write("    ------ pstGlbBuffers->pstGlbFixVars  = %p\n", static_cast<void *>(pst->pstGlbFixVars));
    } else {
        // This reads the record as MAINC_CheckFixParas left it, including any replaced fields.
        InitGlbFixVars(pst->pstGlbFixVars, pstFixParas, &uiSucc, log);
        // 8. Fixed buffers.
        if (uiSucc == 0 && AllocateFixGlbBuffers(pst, log) == 0) uiSucc |= CORR_INIT_FAIL_GLB_BUFFER_ALLOCATE;
    }
    // 9.
    if (uiSucc != 0) {
        MAINC_ReleaseGlbBuffers(pst);
        log.Write("\n\nInitialization failure!\n");
        return nullptr;
    }
    GLB_FIXVAR *pstFix = pst->pstGlbFixVars;

    // 10. Module defaults.
    InitModulesGlbVars(pst);

    // 11. Calibration blob.
    MAINC_LoadCaliParasAtInit(pst, pstFixParas, &uiSucc, &uiAbn, log);

    // 12-13. Frequency set-up that does not depend on a frame. The table of
    // achievable frequencies and the depth units from a calibrated maximum
    // frequency are built by the frame-preparation functions, which join
    // here with them.
    InitFrameIndependentFields(pstFix, log);

    // 14. Dynamic buffers: a failure here is reported, the handle returned.
    if (GLB_AllocateInnerOutImages(pst, log) == 0) uiSucc |= CORR_INIT_FAIL_GLB_BUFFER_ALLOCATE;
    if (GLB_AllocateDynBuffers(pst, log) == 0) uiSucc |= CORR_INIT_FAIL_GLB_BUFFER_ALLOCATE;
    // For example, 640 by 480 gives 307200. The cast makes the product an int.
    const int iOutLen = static_cast<int>(pstFix->usOutWidth) * pstFix->usOutHeight;
    if (auto *pstMFF = static_cast<MFF_GLB_BUFFERS *>(pst->pGlbBuffer_MFF); pstMFF != nullptr) {
        const uint32_t uiBefore = pstMFF->uiDynBufferBytes;
        if (MFF_AllocateDynGlbBuffers(pstMFF, iOutLen) == 0) {
            uiSucc |= CORR_INIT_FAIL_GLB_BUFFER_ALLOCATE;
            log.Write("    ------ pstGlbBuffers->pGlbBuffer_MFF->piBaseFreqExpandTimesImg allocated failed\n");
        }
        // The handle's dynamic total grows by whatever the module added.
        pst->uiDynBufferBytes += pstMFF->uiDynBufferBytes - uiBefore;
    }
    // De-aliasing is on by default, so its working buffers exist from Init.
    if (auto *pstSDA = static_cast<SDA_GLB_BUFFERS *>(pst->pGlbBuffer_SDA); pstSDA != nullptr) {
        const uint32_t uiBefore = pstSDA->uiDynBufferBytes;
        if (SDA_AllocateDynGlbBuffers(pstSDA, pstFix->usOutWidth) == 0) {
            uiSucc |= CORR_INIT_FAIL_GLB_BUFFER_ALLOCATE;
            log.Write("    ------ pstGlbBuffers->pGlbBuffer_SDA working buffers allocated failed\n");
        }
        pst->uiDynBufferBytes += pstSDA->uiDynBufferBytes - uiBefore;
    }
    if (auto *pstCC = static_cast<CC_GLB_BUFFERS *>(pst->pGlbBuffer_CC); pstCC != nullptr) {
        const uint32_t uiBefore = pstCC->uiDynBufferBytes;
        if (CC_AllocateDynGlbBuffers(pstCC) == 0) {
            uiSucc |= CORR_INIT_FAIL_GLB_BUFFER_ALLOCATE;
            log.Write("    ------ pstGlbBuffers->pGlbBuffer_CC->piAmpCoefLUT allocated failed\n");
        }
        pst->uiDynBufferBytes += pstCC->uiDynBufferBytes - uiBefore;
    }
    if (auto *pstCPC = static_cast<CPC_GLB_BUFFERS *>(pst->pGlbBuffer_CPC); pstCPC != nullptr) {
        const uint32_t uiBefore = pstCPC->uiDynBufferBytes;
        if (CPC_AllocateDynGlbBuffers(pstCPC, iOutLen) == 0) {
            uiSucc |= CORR_INIT_FAIL_GLB_BUFFER_ALLOCATE;
            log.Write("    ------ pstGlbBuffers->pGlbBuffer_CPC->pcoor3fPointCloudMap allocated failed\n");
        }
        pst->uiDynBufferBytes += pstCPC->uiDynBufferBytes - uiBefore;
    }
    if (auto *pstAE = static_cast<AE_GLB_BUFFERS *>(pst->pGlbBuffer_AE); pstAE != nullptr) {
        const uint32_t uiBefore = pstAE->uiDynBufferBytes;
        if (AE_AllocateDynGlbBuffers(pstAE, iOutLen, nullptr) == 0) {
            uiSucc |= CORR_INIT_FAIL_GLB_BUFFER_ALLOCATE;
            log.Write("    ------ pstGlbBuffers->pGlbBuffer_AE working buffers allocated failed\n");
        }
        pst->uiDynBufferBytes += pstAE->uiDynBufferBytes - uiBefore;
    }
    auto *pstDbg = static_cast<DBG_GLB_BUFFERS *>(pst->pGlbBuffer_DBG);
    // Diagnostic working buffers exist only with cost-time logging. pstDbg is non-null here
    // because step 9 required it.
    if (ucEnableCostTimeLogFile == 1) {
        const uint32_t uiBefore = pstDbg->stHead.uiDynBufferBytes;
        if (DBG_AllocateDynGlbBuffers(pstDbg) == 0) {
            uiSucc |= CORR_INIT_FAIL_GLB_BUFFER_ALLOCATE;
            log.Write("    ------ pstGlbBuffers->pGlbBuffer_DBG->pstRunCostTime allocated failed\n");
        }
        pst->uiDynBufferBytes += pstDbg->stHead.uiDynBufferBytes - uiBefore;
    }

    // 15. With fixed frame parameters the set-up is complete now: pixel
    // mode, coordinate maps, and the modules initialise once; otherwise this
    // happens on the first frame.
    if (pstFix->bHasSetFixParasAtInit == 1 && uiSucc == 0) PRE_RefreshSetUp(pst, pstFix, &uiAbn, 1, log);
    // Module initialisation failure sets only the abnormal word, so Init can still report success.
    if (pstFix->bHasSetFixParasAtInit == 1 && MAINC_InitOnceAndPreCalcModules(pst, pstFix->iMaxFreqFromCali) == 0) {
        uiAbn |= CORR_INIT_FAIL_MODULE_INIT_PRECALC;
        log.Write("\n    CORR_INIT_FAIL_MODULE_INIT_PRECALC: module initialisation failed\n");
    }

    // 16.
    DBG_Vars(pstDbg)->bEnableCostTime = ucEnableCostTimeLogFile == 1 ? 1 : 0;

    // A handle whose buffers are incomplete is returned for release only:
    // SetDynamicConfig and RunCorrection refuse it as not initialised.
    if (uiSucc != 0) pstFix->bInitSuccFlag = 0;

    // 17.
    log.Write("\nGlobal buffers has already allocated successfully! \n");
    log.Write("------ Fixed GlbBufferBytes:    %d Bytes (%.4f MB)\n", static_cast<int>(pst->uiFixBufferBytes),
              pst->uiFixBufferBytes / 1024.0 / 1024.0);
    log.Write("------ Dynamic GlbBufferBytes:  %d Bytes (%.4f MB)\n", static_cast<int>(pst->uiDynBufferBytes),
              pst->uiDynBufferBytes / 1024.0 / 1024.0);
    log.Write(uiSucc == 0 ? "\n\nInitialization successfully!\n" : "\n\nInitialization failure!\n");
    logCost.Write("oryntcorrInit: %.3f ms\n", static_cast<double>(DBG_ElapsedMS(tStart)));
    return pst;
}

// Refuses a null, already-released or unregistered pointer by registry lookup. After a successful
// release the caller's pointer is nulled, so a second call is refused.
void NAMESPACE_CORR::oryntcorrRelease(void **pGlbBuffer, unsigned char ucEnableLogFile)
{
    const GLB_LogFile log(CORR_LOG_RELEASE, ucEnableLogFile);
    log.Reset("\nTof correction algorithm is releasing ...\n\n");
    if (pGlbBuffer == nullptr || *pGlbBuffer == nullptr || !MAINC_IsLiveHandle(*pGlbBuffer)) {
        log.Write("\n    CORR_ARITH_FAIL_INVALID_OUTER_BUFFER:\n");
        log.Write("    ------ Error: the input pGlbBuffer == NULL\n");
        log.Write("\n\nTof correction algorithm release failure!\n");
        return;
    }
    // The handle is released before the caller's pointer is nulled.
    MAINC_ReleaseGlbBuffers(static_cast<GLB_BUFFERS *>(*pGlbBuffer));
    *pGlbBuffer = nullptr;
    log.Write("\nThe global buffers has been successfully freed!\n");
}
