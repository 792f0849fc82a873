// Registration of the output depth to a 640 x 480 colour camera (REG_):
// every depth pixel is projected into the NV12 colour image with both
// cameras' intrinsics and their rotation and translation, and the output
// RGB image at depth resolution holds the colour each depth pixel sees,
// with a simple occlusion rule. Follows the module buffer-record pattern of
// glb_buffers.h.
#ifndef CORR_REGISTRATION_REG_REGISTRATION_H
#define CORR_REGISTRATION_REG_REGISTRATION_H

#include "Common/glb_buffers.h"
#include "Correct/cali_load_flags.h"
#include "Correct/cali_paras.h"

namespace NAMESPACE_CORR {

constexpr int REG_RGB_WIDTH = 640;
constexpr int REG_RGB_HEIGHT = 480;
constexpr int REG_RGB_PIXELS = REG_RGB_WIDTH * REG_RGB_HEIGHT;
constexpr int REG_MAP_MAX_CNT = 5;
// Two depths within this many millimetres of each other see the same colour.
constexpr int REG_OCCLUSION_TSH_MM = 200;

typedef struct REGInputParas {
    void *pThisGlbBuffer;  // REG_GLB_BUFFERS
    uint8_t *pucYuvImg;    // NV12, usRgbWidth x usRgbHeight
    uint16_t *pusDepth;    // millimetres at output size; may be null
    uint16_t usWidth;
    uint16_t usHeight;
    uint16_t usRgbWidth;   // always 640
    uint16_t usRgbHeight;  // always 480
    GLB_WORK_SENSOR_STATUS stSensorStatus;
} REG_INPARAS;

typedef struct REGOutputParas {
    uint8_t *pucRgbImg;  // usWidth x usHeight x (R, G, B)
} REG_OUTPARAS;

// One entry per colour pixel: the depth pixels whose output shows it.
typedef struct REGDepthMapToRgb {
    uint8_t ucMapCnt;
    int32_t iHistoryDepthIndex[REG_MAP_MAX_CNT];
} REG_DEPTH_TO_RGB_MAP;

typedef struct REG_Global_Variables {
    BBOOL bEnableInitOnce;
    BBOOL bEnableRegistration;
    float fYuv2rgbTransMatrix[27];
    float fTofIntrinsicMatrix[9];
    float fRgbIntrinsicMatrix[9];
    float fRotationMatrix[9];
    float fTranslationMatrix[3];
    BBOOL bIsRgbCameraLeft;
    float fTofIntrinsicMatrixInv[9];
    float fRotationMatrixTranspose[9];
    BBOOL bCaliParaLoadSucc;
    uint32_t uiCaliParaLoadSuccFlag;
    CALI_CORR_PIXEL_MODE eCaliCorrPixelMode;
    COOR_MAP *pstCoorMap;
} REG_GLBVAR;

// The map, the working colour image, the projected colour index of every
// depth pixel and the millimetre view of the output depth are allocated when
// registration is switched on and freed when it is switched off.
typedef struct REG_Global_Buffer_Pointer {
    GLB_MODULE_BUFFERS_HEAD stHead;
    CALIPARAS_REG *pstREGCaliParas;          // filled by the calibration loader
    REG_DEPTH_TO_RGB_MAP *pstDepthToRgbMap;  // 640 x 480
    uint8_t *pucRgbTemp;                     // 640 x 480 x 3
    int32_t *piColourIndex;                  // iDepthLen: colour pixel or -1
    uint16_t *pusDepthMM;                    // iDepthLen
    int iDepthLen;
    // 1 when the only map entries in use are those piColourIndex names for
    // its first iIndexedLen pixels (after a fast-path frame): clearing them
    // clears the map.
    BBOOL bMapUsedByIndex;
    int iIndexedLen;
} REG_GLB_BUFFERS;

inline REG_GLBVAR *REG_Vars(void *pRecord)
{
    if (pRecord == nullptr) return nullptr;
    return static_cast<REG_GLBVAR *>(static_cast<REG_GLB_BUFFERS *>(pRecord)->stHead.pstGlbVars);
}

// Record pattern.
REG_GLB_BUFFERS *REG_AllocateFixGlbBuffers();
void REG_InitGlbVars(REG_GLB_BUFFERS *pst);
// The map and the per-frame working images for iDepthLen depth pixels,
// counted into the record's dynamic bytes; 1 when all exist.
BBOOL REG_AllocateDynGlbBuffers(REG_GLB_BUFFERS *pst, int iDepthLen);
void REG_ReleaseDynBuffers(REG_GLB_BUFFERS *pst);
void REG_ReleaseGlbBuffers(void **ppst);
void REG_UpdateGlbVars(REG_GLB_BUFFERS *pst);
void REG_InitDepthToRgbMap(REG_DEPTH_TO_RGB_MAP *pstMap, int iLen);
// The switch of SetDynamicConfig: 1 when it was off allocates the buffers and
// arms the once-only step; any other value frees them. 0 when an allocation
// failed (registration then stays off).
BBOOL REG_SetEnable(REG_GLB_BUFFERS *pst, uint8_t ucEnable, int iDepthLen);

// One frame; returns the REG_SUCCESS_FLAG word.
uint32_t REG_RunRegistration(REG_INPARAS *pstInParas, REG_OUTPARAS *pstOutParas);
// The in-parameters RunCorrection hands over.
void CRR_SetRegistrationInParasREG(GLB_BUFFERS *pstGlbBuffers, uint16_t *pusDepth, uint8_t *pucYuvImg,
                                   REG_INPARAS *pstInParas);

// Inner steps.
void REG_CalcMirrorModeParas(REG_GLBVAR *pstVars, CORR_PIXEL_MIRROR_MODE eMode);
BBOOL REG_Calc3x3InverseMatrix(const float *pfSrc, float *pfDst);
void REG_Calc3x3TransposeMatrix(const float *pfSrc, float *pfDst);
void REG_Calc3x3Mutiply3x1Matrix(const float *pfMatrix, const float *pfVector, float *pfResult);
// Colour sampled on the depth grid; 0, or REG_FAIL_INVALID_INSIZE when the
// read-out window starts outside the colour image (nothing written).
uint32_t REG_OutputOrgRgbImg(const uint8_t *pucRgb, uint8_t *pucOut, int iWidth, int iHeight,
                             const GLB_WORK_SENSOR_STATUS &stStatus);

// NV12 to RGB888 (640 x 480): the per-pixel reference and the fast path
// (vector lanes, row bands of iThreads; 0 = the library's team size).
void REG_TransNV12ToRGB888_Reference(const uint8_t *pucYuv, uint8_t *pucRgb, const float *pfMatrix);
void REG_TransNV12ToRGB888(const uint8_t *pucYuv, uint8_t *pucRgb, const float *pfMatrix, int iThreads = 0);

// Geometry of one projection, read from the variables.
typedef struct {
    float fKinv[9];  // inverse ToF intrinsics
    float fR[9];     // rotation in use
    float fK[9];     // colour intrinsics
    float fT[3];     // translation
} REG_PROJECTION;
REG_PROJECTION REG_GetProjection(const REG_GLBVAR *pstVars);
// Colour pixel u + 640 w of depth pixel (x, y), or -1 when it is not
// projected (depth 0, behind the colour camera, outside the colour image).
int32_t REG_ProjectPixel(const REG_PROJECTION &stP, float fX, float fY, uint16_t usDepth);
// Colour index of every depth pixel: reference and fast path.
void REG_ProjectDepth_Reference(const REG_PROJECTION &stP, const COOR_MAP *pstMap, const uint16_t *pusDepth, int iWidth,
                                int iHeight, int32_t *piIndex);
void REG_ProjectDepth(const REG_PROJECTION &stP, const COOR_MAP *pstMap, const uint16_t *pusDepth, int iWidth,
                      int iHeight, int32_t *piIndex, int iThreads = 0);
// The occlusion rule for colour pixel k and depth pixel i.
void REG_UpdateRegistrationRGB(REG_DEPTH_TO_RGB_MAP *pstMap, const uint8_t *pucRgb, const uint16_t *pusDepth,
                               uint8_t *pucOut, int32_t k, int32_t i);

// Switch between the per-pixel projection (one pass, as defined) and the
// fast path (projection in lanes, then the occlusion pass); for tests and
// benchmarks. On by default.
void REG_SetFastPathEnabled(bool bOn);
bool REG_FastPathEnabled();

}  // namespace NAMESPACE_CORR

#endif  // CORR_REGISTRATION_REG_REGISTRATION_H
