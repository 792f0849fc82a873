// Abnormal-point region (WB_): the output depth becomes its temporal median
// over a ring of cached frames; a rectangle of uniform depth around the
// image centre is detected on a median-filtered copy, confirmed over several
// frames, and its outliers are marked and filled from their neighbours.
// Switched on only through oryntcorrdSetWBDetectAndCorrect. Follows the
// module buffer-record pattern of glb_buffers.h.
#ifndef CORR_REGISTRATION_WB_ABNORMAL_H
#define CORR_REGISTRATION_WB_ABNORMAL_H

#include "Common/glb_buffers.h"
#include "Common/image_filter.h"

namespace NAMESPACE_CORR {

typedef enum {
    WB_SUCCESS = 0,
    WB_FAIL_INVALID_INIMG = 1,
    WB_FAIL_INVALID_INPARA = 2,
    WB_FAIL_NOT_ENOUGH_CACHE_FRMS = 4,
    WB_FAIL_NOT_ENOUGH_RECORD_RECT_FRMS = 8,
    WB_FAIL_DETECT_RECT_FAIL = 16,
    WB_FAIL_NOT_ENOUGH_DETECT_SUCC_FRMS = 32
} WB_SUCCESS_FLAG;

constexpr int WB_MAX_CACHE_FRMS = 11;
constexpr int WB_RECORD_RECTS = 5;

typedef struct WBCorrectInputParas {
    void *pThisGlbBuffer;  // WB_GLB_BUFFERS
    uint16_t usWidth;
    uint16_t usHeight;
} WB_INPARAS;

typedef struct WBCorrectOutputParas {
    BBOOL bCorrSuccFlag;  // not written by the module
    RECT16S rsWBRegion;   // bounds inclusive
} WB_OUTPARAS;

typedef struct CorrectWB_Global_Variables {
    BBOOL bEnableInitOnce;
    BBOOL bEnableCorrect;
    BBOOL bEnableFixAbormalPnts;
    uint8_t ucCacheFrms;  // 0 to 11
    int32_t iHasCachedFrms;
    uint8_t ucCurrCacheFrmIndex;
    float fCenterMean;
    float fCenterStd;
    RECT16S rsWBRegionRecord[WB_RECORD_RECTS];
    uint8_t ucCurrRecordRectIndex;
    int32_t iHasRecordedRectFrms;
    int32_t iContiDetectSuccFrms;
} WB_GLBVAR;

// Working buffers for W x H (the output size) and iCacheFrms cached images,
// allocated when detection is switched on.
typedef struct CorrectWB_Global_Buffer_Pointer {
    GLB_MODULE_BUFFERS_HEAD stHead;
    uint16_t *pusCacheDepthImgs;  // iCacheFrms x W x H (only for 2 or more)
    uint8_t *pucAbnormalPntFlagImg;
    uint16_t *pusFilteredImage;
    float *pfMeanXOfWidth;
    float *pfMeanYOfHeight;
    float *pfStdXOfWidth;
    float *pfStdXCopyOfWidth;
    float *pfStdYOfHeight;
    float *pfStdYCopyOfHeight;
    NAMESPACE_COMMON::IF_MEDIAN_WORKBUF stMedianWork;  // the 7 x 3 median of the filtered copy
    int iWidth;
    int iHeight;
    int iCacheFrms;  // images the ring holds
} WB_GLB_BUFFERS;

inline WB_GLBVAR *WB_Vars(void *pRecord)
{
    if (pRecord == nullptr) return nullptr;
    return static_cast<WB_GLBVAR *>(static_cast<WB_GLB_BUFFERS *>(pRecord)->stHead.pstGlbVars);
}

WB_GLB_BUFFERS *WB_AllocateFixGlbBuffers();
void WB_InitGlbVars(WB_GLB_BUFFERS *pst);
// 1 when every buffer exists; counted into the record's dynamic bytes.
BBOOL WB_AllocateDynGlbBuffers(WB_GLB_BUFFERS *pst, int iWidth, int iHeight, int iCacheFrms);
void WB_ReleaseDynBuffers(WB_GLB_BUFFERS *pst);
void WB_ReleaseGlbBuffers(void **ppst);
void WB_InitOnce(WB_GLBVAR *pstVars);
void WB_ZeroAbnormalPntFlagImg(WB_GLB_BUFFERS *pst, int iLen);

// The switch of the diagnostics setter (values as given to it). A cache count
// that changes while detection stays on re-sizes the ring and restarts the
// counters. 0 when an allocation failed (detection is then off).
BBOOL WB_SetDetectAndCorrect(WB_GLB_BUFFERS *pst, uint8_t ucEnableDetectWB, uint8_t ucEnableCorrectWB,
                             uint8_t ucCacheFrms, int iWidth, int iHeight);

// One frame; may rewrite pusImage in place. Returns the WB_SUCCESS_FLAG word.
uint32_t WB_CorrectWBAbnormalPnts(uint16_t *pusImage, WB_INPARAS *pstInParas, WB_OUTPARAS *pstOutParas);
void CRR_SetCorrectInParasWB(GLB_BUFFERS *pstGlbBuffers, WB_INPARAS *pstInParas);

// Inner steps.
// Mean and deviation of a rectangle (inclusive); a rectangle outside the
// image leaves both outputs as they were.
void WB_CalcRegionStd(const uint16_t *pusImage, int iWidth, int iHeight, RECT16S rs, float *pfMean, float *pfStd);
void WB_CalcMeanAndStd(const uint16_t *pusValues, int n, float *pfMean, float *pfStd);
BBOOL WB_IsValidWBRegion(const uint16_t *pusFiltered, int iWidth, int iHeight, RECT16S rs, float fCenterMean);
void WB_FixAbnormalPnts(uint16_t *pusImage, uint8_t *pucFlag, int iWidth, int iHeight, RECT16S rs, float fCenterMean);

}  // namespace NAMESPACE_CORR

#endif  // CORR_REGISTRATION_WB_ABNORMAL_H
