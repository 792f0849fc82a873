// Point cloud of the post-processed depth: every pixel projected along a
// precomputed ray; the working depth leaves in millimetres.
#ifndef PP_POINTCLOUD_PP_POINTCLOUD_H
#define PP_POINTCLOUD_PP_POINTCLOUD_H

#include <cstdint>

#include "_Main/mainp_internal.h"

namespace NAMESPACE_PP {

// Ray of one pixel.
typedef struct {
    float fX, fY, fZ;
} PP_RAY3D32F;

typedef struct CalcPointCloudInputParas {
    void *pThisGlbBuffer;
    uint16_t *pusDepth;
    uint8_t *pucConfidence;
    int iWidth;
    int iHeight;
    DEPTH_VALUE_TYPE eInDepthValueType;
    float fUnitOfDepthMM;
    float fFocusX, fFocusY, fCenterX, fCenterY, fZoomCoef;
    uint8_t ucThRepairLowConfidence;
    POINTCLOUD_DATA_TYPE eOutPCDataType;
    BBOOL bEnableCalcCostTime;
} CPC_INPARAS;

typedef struct CalcPointCloudOutputParas {
    char *pcOutPointCloudBuffer;
    OUT_IMAGE_DATA_TYPE eOutPointCloudDataType;
    float fUnitOfPointCloud;
    BBOOL bIsOutPointCloudValid;
    float fCostTimeMS_InitOnce;
    float fCostTimeMS_CalcPC;
} CPC_OUTPARAS;

typedef struct CalcPointCloud_Global_Variables {
    BBOOL bEnableInitOnce;
    BBOOL bHasThisMapCreated;
    float fZoomCoef_LastFrame;
    // What the map was built from: any change rebuilds it.
    float fFocusX_LastFrame, fFocusY_LastFrame, fCenterX_LastFrame, fCenterY_LastFrame;
    DEPTH_VALUE_TYPE eInDepthValueType_LastFrame;
    int iWidth_LastFrame, iHeight_LastFrame;
} CPC_GLBVAR;

typedef struct CalcPointCloud_Global_Buffer_Pointer {
    uint32_t uiFixBufferBytes;
    uint32_t uiDynBufferBytes;
    CPC_GLBVAR *pstGlbVars;
    PP_RAY3D32F *pcoor3fPointCloudMap;   // W x H
    float *pfDX_Div_FX, *pfDX2_Div_FX2;  // W
    float *pfDY_Div_FY, *pfDY2_Div_FY2;  // H
    int iWidth, iHeight;                 // capacity
} CPC_GLB_BUFFERS;

enum CPC_SUCCESS_FLAG : unsigned {
    CPC_SUCCESS = 0,
    CPC_FAIL_INVALID_GLB_BUFFER = 1,
    CPC_FAIL_INVALID_GLB_DYNBUFFER = 2,
    CPC_FAIL_INVALID_GLB_VARS_POINTER = 4,
    CPC_FAIL_NO_COORDINATE_MAP = 8,
};

void *CPC_AllocateFixGlbBuffers();
void CPC_InitGlbVars(void *pGlbBuffer);
bool CPC_AllocateDynGlbBuffers(void *pGlbBuffer, int iWidth, int iHeight);
void CPC_ReleaseDynBuffers(void **ppGlbBuffer);
void CPC_ReleaseGlbBuffers(void **ppGlbBuffer);

BBOOL CPC_CreatePointCloudMap_XYZ(CPC_INPARAS *pstIn);
// Points and millimetre depth (reference and banded fast path).
void CPC_CalcPointCloud_Ref(const CPC_INPARAS *pstIn, const PP_RAY3D32F *pMap, char *pcOut);
void CPC_CalcPointCloud_Fast(const CPC_INPARAS *pstIn, const PP_RAY3D32F *pMap, char *pcOut);

unsigned CPC_CalculatePointCloud(CPC_INPARAS *pstIn, CPC_OUTPARAS *pstOut, uint8_t ucEnableLogFile);

}  // namespace NAMESPACE_PP

#endif
