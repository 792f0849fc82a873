// Point cloud (CPC_) of the final radial depth, and the depth encodings the
// library hands out: axial depth from the point cloud, DEPTH16 and
// millimetre views.
#ifndef CORR_CALCULATE_CPC_POINTCLOUD_H
#define CORR_CALCULATE_CPC_POINTCLOUD_H

#include <cstdint>
#include <cstdio>

#include "Common/glb_buffers.h"

namespace NAMESPACE_CORR {

#pragma pack(push, 1)
typedef struct PointCloud_Float32 {
    float fX;
    float fY;
    float fZ;
} PC32F;
typedef struct PointCloudCoordinate_Android {
    float fX;
    float fY;
    float fZ;
    float fConfidence;
} DEPTH_POINT_CLOUD;
typedef struct DepthDataType_Android {
    uint16_t usDepth : 13;
    uint16_t usConfidence : 3;
} DEPTH16;
typedef union {
    DEPTH16 stDepth16;
    uint16_t usDepth;
} UNION_DEPTH_DATA_TYPE;
#pragma pack(pop)
static_assert(sizeof(PC32F) == 12 && sizeof(DEPTH_POINT_CLOUD) == 16 && sizeof(DEPTH16) == 2, "packed formats");

typedef struct Coordinate3D_Float32 {
    float fX;
    float fY;
    float fZ;
} COOR3D32F;

typedef enum {
    CPC_SUCCESS = 0,
    CPC_FAIL_INVALID_GLB_BUFFER = 1,
    CPC_FAIL_INVALID_GLB_VARS_POINTER = 2,
    CPC_FAIL_NO_COORDINATE_MAP = 4,
} CPC_SUCCESS_FLAG;

constexpr float CPC_CONFI_COEF = 0.003921569f;  // 1 / 255

typedef struct CalcPointCloud_Global_Variables {
    BBOOL bEnableInitOnce;
    BBOOL bHasThisMapCreated;
    float fZoomCoef_LastFrame;
} CPC_GLBVAR;

typedef struct CalcPointCloud_Global_Buffer_Pointer {
    uint32_t uiFixBufferBytes;
    uint32_t uiDynBufferBytes;
    CPC_GLBVAR *pstGlbVars;
    COOR3D32F *pcoor3fPointCloudMap;
    int iMapLen;
    float *pfRayScratch;  // 2 x (640 + 480) floats the runner lends to the map construction
} CPC_GLB_BUFFERS;

constexpr int CPC_RAY_SCRATCH_LEN = 2 * (CORR_MAX_IMG_WIDTH + CORR_MAX_IMG_HEIGHT);

typedef struct CalcPointCloudInputParas {
    void *pThisGlbBuffer;
    float *pfDX_Div_FX_OfWidth;
    float *pfDX2_Div_FX2_OfWidth;
    float *pfDY_Div_FY_OfHeight;
    float *pfDY2_Div_FY2_OfHeight;
    const uint16_t *pusDepth;
    const uint8_t *pucConfidence;
    int iWidth;
    int iHeight;
    float fUnitOfDepthMM;
    float fFocusX;
    float fFocusY;
    float fCenterX;
    float fCenterY;
    float fZoomCoef;
    CORR_PIXEL_BINNING_MODE eCaliPixelBinningMode;
    uint16_t usCaliPixelRoiStartX;
    uint16_t usCaliPixelRoiStartY;
    uint8_t ucCaliPixelLowResoStepX;
    uint8_t ucCaliPixelLowResoStepY;
    CORR_PIXEL_BINNING_MODE ePixelBinningMode;
    uint16_t usPixelRoiStartX;
    uint16_t usPixelRoiStartY;
    uint8_t ucPixelLowResoStepX;
    uint8_t ucPixelLowResoStepY;
    BBOOL bThisWorkStatusChanged;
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

// Ray of one pixel, scaled to unit length.
COOR3D32F CPC_RayOf(float fDXDivFX, float fDX2DivFX2, float fDYDivFY, float fDY2DivFY2);

unsigned int CPC_CalculatePointCloud(CPC_INPARAS *pstIn, CPC_OUTPARAS *pstOut, FILE *fpLog);
void CPC_InitOutParas(const CPC_INPARAS *pstIn, CPC_OUTPARAS *pstOut);
void CPC_InitOnce(CPC_INPARAS *pstIn, unsigned int *puiSuccFlag, FILE *fpLog);
BBOOL CPC_CreatePointCloudMap_XYZ(CPC_INPARAS *pstIn);
void CPC_CalcPointCloud(CPC_INPARAS *pstIn, CPC_OUTPARAS *pstOut);
void CPC_InitGlbVars(void *pThisGlbBuffer);
CPC_GLB_BUFFERS *CPC_AllocateFixGlbBuffers();
BBOOL CPC_AllocateDynGlbBuffers(void *pThisGlbBuffer, int iImgLen);
void CPC_ReleaseGlbBuffers(void **ppThisGlbBuffer);

// Points of n pixels from the ray map: PC32F (pucConf unused) or the depth
// point cloud. Reference and fast path (lanes in row bands).
void CPC_PointsRef(const COOR3D32F *pMap, const uint16_t *pusDepth, const uint8_t *pucConf, float fUnit,
                   POINTCLOUD_DATA_TYPE eType, char *pcOut, int iLen);
void CPC_PointsFast(const COOR3D32F *pMap, const uint16_t *pusDepth, const uint8_t *pucConf, float fUnit,
                    POINTCLOUD_DATA_TYPE eType, char *pcOut, int iWidth, int iHeight, int iThreads = 0);

// Radial depth to axial from the point cloud's z. 0 when an input is
// missing or the type unknown.
BBOOL CPC_DepthXYR2XYZRef(uint16_t *pusImage, const char *pcPointCloud, POINTCLOUD_DATA_TYPE eType, int iLen,
                          float fUnitOfDepthMM);
BBOOL CPC_DepthXYR2XYZFast(uint16_t *pusImage, const char *pcPointCloud, POINTCLOUD_DATA_TYPE eType, int iLen,
                           float fUnitOfDepthMM, int iThreads = 0);
// DEPTH16 in place: 13 bits of millimetres saturating at 8191, 3 bits of
// confidence (0 = 100 %, 1 = 0 %, 2..7 = 1/7..6/7).
void CPC_DepthUS16ToDEPTH16Ref(uint16_t *pusImage, const uint8_t *pucConf, float fUnitOfDepthMM, int iLen,
                               BBOOL bCalcConfidenceSucc);
void CPC_DepthUS16ToDEPTH16Fast(uint16_t *pusImage, const uint8_t *pucConf, float fUnitOfDepthMM, int iLen,
                                BBOOL bCalcConfidenceSucc, int iThreads = 0);

// Millimetre views: 16-bit depth rounded to millimetres (saturating at
// 65535, 0 for negative or NaN products), and the depth bits of DEPTH16.
void CPC_DepthUS16ToMMRef(const uint16_t *pusIn, uint16_t *pusOut, int iLen, float fUnitOfDepthMM);
void CPC_DepthUS16ToMMFast(const uint16_t *pusIn, uint16_t *pusOut, int iLen, float fUnitOfDepthMM, int iThreads = 0);
void CPC_DepthDEPTH16ToMM(const uint16_t *pusIn, uint16_t *pusOut, int iLen, int iThreads = 0);

}  // namespace NAMESPACE_CORR

#endif  // CORR_CALCULATE_CPC_POINTCLOUD_H
