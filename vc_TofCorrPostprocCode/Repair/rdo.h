// Depth outlier removal: finds flying pixels, classifies them by density,
// replaces isolated ones by the median of their valid neighbours and leaves
// the classes in the flag image.
#ifndef PP_REPAIR_RDO_H
#define PP_REPAIR_RDO_H

#include <cstdint>

#include "_Main/mainp_internal.h"

namespace NAMESPACE_PP {

typedef struct RDO_Global_Variables {
    uint8_t usThFPDepthBoxRadius[5];
    uint16_t usThDepthBoxRadiusMaxMM[5];
    uint16_t usThDepthBoxRadiusMinMM[5];
    float fThFPFindDensityMax[5];
    float fThFPClassHignThresh[5];
    float fThFPClassLowThresh[5];
} RDO_GLBVAR;

typedef struct RDO_Gloabl_Buffer_Pointer {
    uint32_t uiFixBufferBytes;
    uint32_t uiDynBufferBytes;
    RDO_GLBVAR *pstGlbVars;
    int *piNearWinCoorShift;  // 441
    uint16_t **pucRowCache;   // row pointers of the sliding window (21)
    uint16_t *pusEachColSum;  // W + 20
    uint16_t *pusNearData;    // 441 per thread
    int iWidth, iHeight;
    int iThreads;
} RDO_GLB_BUFFERS;

typedef struct RepairDepthOutliers_Control_Parameters {
    uint16_t usThDepthBoxRadiusMaxMM;
    uint16_t usThDepthBoxRadiusMinMM;
    uint8_t usThFPDepthBoxRadius;
    float fThFPFindDensityMax;
    float fThFPClassHignThresh;
    float fThFPClassLowThresh;
} RDO_CTRLPARA;

typedef struct RDOInputParas {
    void *pThisGlbBuffer;
    GLB_DYN_BUFFERS *pGlbDynBuffers;
    BBOOL bEnableDeFlyPixelStyle;
} RDO_INPARAS;

typedef struct RepairDepthOutliersOutputParas {
    BBOOL bRepairDepthOutlierSucc;
    float fCostTimeMS_ExpandImage;
    float fCostTimeMS_FindOutliers;
    float fCostTimeMS_FileterOutliers;
    float fCostTimeMS_RepairOutliers;
    float fCostTimeMS_UpdataOutFlag;
} RDO_OUTPARAS;

// Fills the module's input record from the handle; 0 when its buffers are missing.
BBOOL MAINP_SetInOutParasRDO(RDO_INPARAS *pstInParas, GLB_BUFFERS *pstGlbBuffers, uint8_t ucEnableLogFile);

void *RDO_AllocateFixGlbBuffers();
void RDO_InitGlbVars(void *pBlock);
bool RDO_AllocateDynGlbBuffers(void *pBlock, int iWidth, int iHeight);
bool RDO_HasDynBuffers(const void *pBlock);
void RDO_ReleaseDynBuffers(void **ppBlock);
void RDO_ReleaseGlbBuffers(void **ppBlock);
void RDO_SetDefaultCtrlParas(RDO_CTRLPARA *pst);

// Removes outliers of the rectangle at eRDOLvl (1 ... 5). A unit of depth
// that is not a positive finite number is refused (nothing happens, false).
bool RDO_RemoveDepthOutliers(uint16_t *pusDepth, FLAG_PIXEL *pstFlag, RDO_INPARAS *pstInParas, int iWidth, int iHeight,
                             RECT16S rsROIRect, float fUnitOfDepthMM, PP_DENOISE_LEVEL eRDOLvl,
                             PP_DENOISE_LEVEL eRDOLvlLastFrm, BBOOL bEnableCalcCostTime, RDO_OUTPARAS *pstOutParas,
                             uint8_t ucEnableLogFile);

}  // namespace NAMESPACE_PP

#endif  // PP_REPAIR_RDO_H
