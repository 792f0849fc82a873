// Auto exposure (AE_): proposes the next phase and gray integration times
// from block statistics of the current frame.
#ifndef CORR_AUTOEXPOSURE_AE_EXPOSURE_H
#define CORR_AUTOEXPOSURE_AE_EXPOSURE_H

#include <cstdint>

#include "Common/glb_buffers.h"

namespace NAMESPACE_CORR {

// Capacity of the block mean and spread arrays; AE_InitOnce enlarges the blocks until their count
// fits and fails with AE_FAIL_INVALID_BLOCK_NUM when it cannot.
constexpr int AE_MAX_BLOCKS = 221;
// Number of past times averaged by AE_FilterIntTime.
constexpr int AE_FILTER_LEN = 5;
// Bounds of every limited time in microseconds; a filtered value at or under the minimum also
// resets the filter history.
constexpr uint16_t AE_MIN_INT_TIME_US = 50;
constexpr uint16_t AE_MAX_INT_TIME_US = 2000;

// Distinct bits, so one return value can carry several failures OR-ed together; 0 means success.
typedef enum {
    AE_SUCCESS = 0,
    AE_FAIL_INVALID_INPUT_IMG = 1,
    AE_FAIL_INVALID_INPARA = 2,
    AE_FAIL_INVALID_THIS_GLB_BUFFER = 4,
    AE_FAIL_INVALID_GLB_VARS_POINTER = 8,
    AE_FAIL_INVALID_IN_PHASE_IMG = 16,
    AE_FAIL_INVALID_IN_AMP_IMG = 32,
    AE_FAIL_INVALID_IN_GRAY_IMG = 64,
    AE_FAIL_INVALID_INSIZE = 128,
    AE_FAIL_INVALID_BLOCK_SIZE = 256,
    AE_FAIL_INVALID_BLOCK_NUM = 512,
    AE_FAIL_INVALID_BLOCK_START = 1024,
    AE_FAIL_INVALID_ALLOCAT_BUFFER = 2048,
} AE_SUCCESS_FLAG;

// Bits collected in a separate abnormal word; they describe fallbacks and do not stop the
// proposal.
constexpr unsigned int AE_ABNORMAL_NO_BP_MODULE = 1;
constexpr unsigned int AE_ABNORMAL_ROI_WHOLE_IMAGE = 2;

// Circular history of proposed times: the index points at the last write (-1 when empty) and the
// count stops at AE_FILTER_LEN.
typedef struct AE_IntTimeFilter {
    int32_t iFilterIndex;
    int32_t iFilterTotalFrms;
    uint16_t usIntTimeList[AE_FILTER_LEN];
} AE_INTFILTER;

// Per-instance state: settings from AE_SetDynParas, the two filter histories, and the block layout
// with the region and image size it was computed for.
typedef struct AE_Global_Variables {
    BBOOL bEnableInitOnce;
    BBOOL bEnableCorrect;
    RECT16S rsAERoiRect;
    uint16_t usOverExposurePhaseThres;
    uint16_t usOverExposureGrayThres;
    uint16_t usOptimalAmpl;
    uint16_t usContrastThres;
    AE_INTFILTER stIntTimeFilter_Phase;
    AE_INTFILTER stIntTimeFilter_Gray;
    RECT16S rsAERoiRect_Pre;
    BBOOL bHasSetBlock;
    int32_t iBlockStartX;
    int32_t iBlockStartY;
    int32_t iBlockWidth;
    int32_t iBlockHeight;
    int32_t iBlockNumX;
    int32_t iBlockNumY;
    uint16_t usLayoutWidth;  // image size the layout was computed for
    uint16_t usLayoutHeight;
} AE_GLBVAR;

// Byte counts of the fixed and dynamic allocations plus the working arrays; bAllocate_PhaseMeanImg
// tells AE_ReleaseGlbBuffers whether the phase mean image is owned.
typedef struct AE_Global_Buffer_Pointer {
    uint32_t uiFixBufferBytes;
    uint32_t uiDynBufferBytes;
    AE_GLBVAR *pstGlbVars;
    BBOOL bAllocate_PhaseMeanImg;
    uint16_t *pusPhaseMeanImg;
    int iPhaseMeanImgLen;
    uint16_t *pusBlksMean;  // AE_MAX_BLOCKS
    float *pfBlksStd;       // AE_MAX_BLOCKS
} AE_GLB_BUFFERS;

// Inputs of one phase call: four phase images, the amplitude image and per-pixel flags of usWidth
// x usHeight pixels, an optional bad-pixel buffer, and the current phase time.
typedef struct AEInputParas_Phase {
    void *pThisGlbBuffer;
    void *pGlbBuffer_BP;
    const uint16_t *pusPhases[4];
    const uint16_t *pusAmp;
    const FLAG_PIXEL *pstFlag;
    uint16_t usWidth;
    uint16_t usHeight;
    GLB_WORK_SENSOR_STATUS stSensorStatus;
    BBOOL bThisWorkStatusChanged;
    uint16_t usCurrExposureTimeUS_Phase;
} AE_INPARAS_PHASE;

typedef struct AEInputParas_Gray {
    void *pThisGlbBuffer;
    const uint16_t *pusGray;
    const uint16_t *pusAmp;
    // Not const, because AE_UpdatAbnormalFlag writes each pixel's saturation flag into it.
    FLAG_PIXEL *pstFlag;
    uint16_t usWidth;
    uint16_t usHeight;
    GLB_WORK_SENSOR_STATUS stSensorStatus;
    CORR_PIXEL_GRAYBG_MODE eGrayValueMode;
    uint16_t usCurrExposureTimeUS_Gray;
} AE_INPARAS_GRAY;

unsigned int AE_AutoExposureTimeOfPhase(AE_INPARAS_PHASE *pstIn, uint8_t *pbUpdateIntTime, uint16_t *pusNextIntTimeUS);
unsigned int AE_AutoExposureTimeOfGray(AE_INPARAS_GRAY *pstIn, uint8_t *pbUpdateIntTime, uint16_t *pusNextIntTimeUS);

// Block layout for a W x H image; bits into *puiSucc / *puiAbn.
void AE_InitOnce(void *pThisGlbBuffer, int iWidth, int iHeight, GLB_WORK_SENSOR_STATUS stStatus, unsigned int *puiSucc,
                 unsigned int *puiAbn);
void AE_GetBlockRect(int iBlockIndex, int iBlockStartY, int iBlockStartX, int iBlockHeight, int iBlockWidth,
                     int iBlockNumX, RECT16S *pRect);
BBOOL AE_IsRoiChanged(RECT16S a, RECT16S b);
// Mean of the four phases per pixel, 16-bit saturating sums.
void AE_CalcPhaseMeanImgRef(const uint16_t *const pusPhases[4], uint16_t *pusMean, int iLen);
void AE_CalcPhaseMeanImg(const uint16_t *const pusPhases[4], uint16_t *pusMean, int iLen);
void AE_UpdatAbnormalFlag(AE_INPARAS_GRAY *pstIn, uint16_t usStandardGrayMeanValue, uint16_t usContrastThres);
BBOOL AE_IsOverExpose(const uint16_t *pusImg, int iWidth, RECT16S rs, uint16_t usStandardMean,
                      uint16_t usOverExposeThres);
uint16_t AE_AdjustPhase(uint16_t usCurr, BBOOL bOverExposed, uint16_t usOptimalAmpl, uint16_t usMaxAmp);
uint16_t AE_AdjustGray(uint16_t usCurr, BBOOL bOverExposed, uint16_t usGrayMean, uint16_t usStandard);
uint16_t AE_LimitIntTime(uint16_t usProposal, uint8_t bIsLowExposureTime);
void AE_InitFilterInfo(AE_INTFILTER *pst);
uint16_t AE_FilterIntTime(AE_INTFILTER *pst, uint16_t usValue);

void AE_InitGlbVars(void *pThisGlbBuffer);
AE_GLB_BUFFERS *AE_AllocateFixGlbBuffers();
BBOOL AE_AllocateDynGlbBuffers(void *pThisGlbBuffer, int iImgLen, uint16_t *pusPhaseMeanImgOuter);
void AE_ReleaseGlbBuffers(void **ppThisGlbBuffer);
// Dynamic configuration: switch, region and thresholds.
void AE_SetDynParas(void *pThisGlbBuffer, const CORR_DYNPARA *pstDyn);

}  // namespace NAMESPACE_CORR

#endif  // CORR_AUTOEXPOSURE_AE_EXPOSURE_H
