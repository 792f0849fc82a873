// 8-bit display mapping of the gray image: a fixed input window stretched
// with a gamma curve, and short gaps inside over-exposed stretches of a row
// painted white.
#ifndef PP_GRAYMAPPING_PP_GRAYMAPPING_H
#define PP_GRAYMAPPING_PP_GRAYMAPPING_H

#include <cstdint>
#include <cstdio>

#include "_Main/mainp_internal.h"

namespace NAMESPACE_PP {

constexpr int GM_GAMMA_LUT_LEN = 5000;

typedef struct GrayMappingInputParas {
    void *pThisGlbBuffer;
    uint16_t *pusInGray;
    uint16_t usWidth;
    uint16_t usHeight;
    BBOOL bEnableCalcCostTime;
} GM_INPARAS;

typedef struct GrayMappingOutput_Paras {
    uint8_t *pucOutGray;
    float fCostTimeMS_InitOnce;
    float fCostTimeMS_InitEachFrame;
    float fCostTimeMS_GrayGammaTrans;
    float fCostTimeMS_OverExposureHoleFill;
} GM_OUTPARAS;

typedef struct GrayMapping_Global_Variables {
    BBOOL bEnableInitOnce;
    BBOOL bHasCreateGammaLUT;
    uint16_t usMinRange;
    uint16_t usMaxRange;
    uint16_t usMinLabelThresh;
    uint16_t usMaxLabelThresh;
    float fGamma;
    float fGamma_PreFrm;
    BBOOL bEnableGrayMapping;
    BBOOL bEnableGlassHoleFill;
    BBOOL bGammaTableRebuilt;  // set when the gamma table changes, cleared by the fast path's table
} GM_GLBVAR;

typedef struct GrayMapping_Global_Buffer_Pointer {
    uint32_t uiFixBufferBytes;
    uint32_t uiDynBufferBytes;
    GM_GLBVAR *pstGlbVars;
    uint32_t *puiGammaLUT;    // GM_GAMMA_LUT_LEN
    uint8_t *pucTempGrayImg;  // W x H
    BBOOL bAllocate_TempGrayImg;
    uint16_t *pusRowOverExposureIndex;  // one per column
    BBOOL bAllocate_RowOverExposureIndex;
    int iImgLen;  // W x H the buffers were sized for
    int iWidth;
    // 8-bit result of every gray value (65536 entries) for the gamma table
    // and range it was built from; rebuilt when either changes.
    uint8_t *pucGammaByteLUT;
    BBOOL bGammaByteLUTValid;
    uint16_t usByteLUTMinRange, usByteLUTMaxRange;
} GM_GLB_BUFFERS;

enum GM_SUCCESS_FLAG : unsigned {
    GM_SUCCESS = 0,
    GM_FAIL_INVALID_INOUT_POINTER = 1,
    GM_FAIL_INVALID_GLB_VARS_POINTER = 2,
    GM_FAIL_NO_CREATE_GAMMA_LUT = 4,
    GM_FAIL_GRAY_GAMMA_TRANSFER = 8,
};

void *GM_AllocateFixGlbBuffers();
void GM_InitGlbVars(void *pGlbBuffer);
// Borrows the two scratch images when given, allocates them otherwise;
// the gamma table is always the module's own. False on a failed allocation.
bool GM_AllocateDynGlbBuffers(void *pGlbBuffer, int iWidth, int iHeight, uint8_t *pucTempGrayImg,
                              uint16_t *pusRowOverExposureIndex);
void GM_ReleaseGlbBuffers(void **ppGlbBuffer);

void GM_UpdateGammaLUT(GM_GLBVAR *pstVars, uint32_t *puiGammaLUT, float fGamma, int iGrayIntZoom, int iGammaIntZoom);

// Gamma transfer of iLen pixels (reference and banded fast path).
void GM_GammaTransfer_Ref(const uint16_t *pusIn, uint8_t *pucOut, int iLen, const uint32_t *puiGammaLUT,
                          uint16_t usMinRange, uint16_t usMaxRange);
// The 8-bit result of every gray value 0 ... 65535 (the fast path's table).
void GM_CalcGammaByteLUT(const uint32_t *puiGammaLUT, uint16_t usMinRange, uint16_t usMaxRange,
                         uint8_t *pucGammaByteLUT);
// Fast path: one table read per pixel from pucGammaByteLUT (GM_CalcGammaByteLUT
// of the same inputs), or the per-pixel computation when it is null;
// contiguous pixel chunks on the row-band team.
void GM_GammaTransfer(const uint16_t *pusIn, uint8_t *pucOut, int iLen, const uint32_t *puiGammaLUT,
                      uint16_t usMinRange, uint16_t usMaxRange, const uint8_t *pucGammaByteLUT);

void GM_OverExposureAreaMarking(const uint8_t *pucGray, uint8_t *pucLabelImg, int iMinThresh, int iMaxThresh,
                                int iImgLen, unsigned *puiSuccFlag);
void GM_OverExposureAreaFill(uint8_t *pucGray, const uint8_t *pucLabelImg, uint16_t *pusRowOverExposureIndex,
                             uint16_t usHeight, uint16_t usWidth, unsigned *puiSuccFlag);

unsigned GM_GrayMapping(GM_INPARAS *pstIn, GM_OUTPARAS *pstOut, FILE *fpLog);

}  // namespace NAMESPACE_PP

#endif
