// Image-wide calibrated corrections: bad pixels (BP_), mask (MASK_), gray
// fixed-pattern noise (FPN_), luminance (LUMA_) and lens undistortion
// (LEN_). Each module builds its tables (flag image, mask image, error
// image, gain image, undistortion and interpolation maps) once per read-out
// and applies them per image; the dispatchers in crr_dispatch.h call them.
#ifndef CORR_CORRECT_CRR_PIXEL_H
#define CORR_CORRECT_CRR_PIXEL_H

#include <cstdint>

#include "Common/glb_buffers.h"
#include "Correct/cali_modules.h"

namespace NAMESPACE_CORR {

typedef enum {
    IMAGE_TYPE_UNKNOWN = 0,
    IMAGE_TYPE_PHASE = 1,
    IMAGE_TYPE_DEPTH = 2,
    IMAGE_TYPE_AMP = 3,
    IMAGE_TYPE_GRAY = 4,
    IMAGE_TYPE_BG = 5
} IMAGE_TYPE;

typedef struct BPCorrectInputParas {
    void *pThisGlbBuffer;
    uint16_t usWidth;
    uint16_t usHeight;
    int iImageType;  // class mask 1 (depth, amplitude) .. 3
    GLB_WORK_SENSOR_STATUS stSensorStatus;
    BBOOL bThisWorkStatusChanged;
    BBOOL bEnableCalcCostTime;
} BP_INPARAS;

typedef struct MaskCorrectInputParas {
    void *pThisGlbBuffer;
    int iWidth;
    int iHeight;
    BBOOL bThisWorkStatusChanged;
} MASK_INPARAS;

typedef struct FPNCorrectInputParas {
    void *pThisGlbBuffer;
    uint16_t usWidth;
    uint16_t usHeight;
    BBOOL bThisWorkStatusChanged;
    CORR_PIXEL_GRAYBG_MODE ePixelGrayBgMode;
    BBOOL bEnableCalcCostTime;
} FPN_INPARAS;

typedef struct LumaCorrectInputParas {
    void *pThisGlbBuffer;
    uint16_t usWidth;
    uint16_t usHeight;
    BBOOL bThisWorkStatusChanged;
    CORR_PIXEL_GRAYBG_MODE ePixelGrayBgMode;
    BBOOL bEnableCalcCostTime;
} LUMA_INPARAS;

typedef struct LenCorrectInputParas {
    void *pThisGlbBuffer;
    uint16_t *pusLENTempImg;
    float *pfLENTempArrayOfCaliWidth[2];
    float *pfLENTempArrayOfCaliHeight[2];
    uint16_t usWidth;
    uint16_t usHeight;
    GLB_WORK_SENSOR_STATUS stSensorStatus;
    BBOOL bThisWorkStatusChanged;
    BBOOL bEnableCalcCostTime;
} LEN_INPARAS;

// Cost times in milliseconds, filled only when the input's cost-time switch is 1.
typedef struct BPDebugInfo {
    float fCostTimeMS_Total;
    float fCostTimeMS_InitEach;
    float fCostTimeMS_InitOnce;
    float fCostTimeMS_PreCalculate;
    float fCostTimeMS_Correct;
    float fCostTimeMS_BPDetectAuto;
} BP_DEBUGINFO;
typedef struct PixelCorrDebugInfo {
    float fCostTimeMS_Total;
    float fCostTimeMS_InitEach;
    float fCostTimeMS_InitOnce;
    float fCostTimeMS_PreCalculate;
    float fCostTimeMS_Correct;
} FPN_DEBUGINFO, LEN_DEBUGINFO, LUMA_DEBUGINFO;

// Working buffers of the five modules for output images of iImgLen pixels
// (Init); 0 when an allocation failed. The bytes are counted into the
// records and into *puiDynBytes. Freed by the modules' ReleaseGlbBuffers.
BBOOL PIX_AllocateDynGlbBuffers(GLB_BUFFERS *pst, uint32_t *puiDynBytes);
// Copies the dynamic switches (bEnableCorrect of every pixel module, the lens
// fill and cut switches) into the module variables.
void PIX_SetDynamicSwitches(GLB_BUFFERS *pst, const CORR_DYNPARA &stDyn);
// Module working buffers, freed by the modules' ReleaseGlbBuffers.
void BP_ReleaseDynBuffers(BP_GLB_BUFFERS *pst);
void MASK_ReleaseDynBuffers(MASK_GLB_BUFFERS *pst);
void FPN_ReleaseDynBuffers(FPN_GLB_BUFFERS *pst);
void LUMA_ReleaseDynBuffers(LUMA_GLB_BUFFERS *pst);
void LEN_ReleaseDynBuffers(LEN_GLB_BUFFERS *pst);

// Module entry points: success word (0 = success, 2 for a null record).
unsigned int BP_CorrectBadPoints(uint16_t *pusImg, BP_INPARAS *pstIn, BP_DEBUGINFO *pstDbg);
void MASK_CorrectMaskInvalidPixels(FLAG_PIXEL *pcFlag, MASK_INPARAS *pstIn);
unsigned int FPN_CorrectFixedPatternNoise(uint16_t *pusImg, FPN_INPARAS *pstIn, CORR_PIXEL_GRAYBG_MODE *peOutMode,
                                          FPN_DEBUGINFO *pstDbg);
unsigned int LUMA_CorrectLensShadingNoise(uint16_t *pusImg, LUMA_INPARAS *pstIn, CORR_PIXEL_GRAYBG_MODE *peOutMode,
                                          LUMA_DEBUGINFO *pstDbg);
// The gray image's FPN followed by its luminance step, in one pass over the
// image when both apply: the image, the value coding and the two success
// words (FPN's returned, luminance's in *puiLuma) of the two calls. When FPN
// fails the luminance step does not run (*puiLuma unchanged): whatever the
// caller does after a failed FPN comes first.
unsigned int FPN_CorrectWithLuma(uint16_t *pusImg, FPN_INPARAS *pstFpn, LUMA_INPARAS *pstLuma,
                                 CORR_PIXEL_GRAYBG_MODE *peOutMode, unsigned int *puiLuma);
unsigned int LEN_CorrectLenDistort(uint16_t *pusImg, LEN_INPARAS *pstIn, LEN_DEBUGINFO *pstDbg);
void LEN_CorrectLenDistort_Flag(FLAG_PIXEL *pcFlag, LEN_INPARAS *pstIn);
// Both images, and the flags when pcFlag is given, as two
// LEN_CorrectLenDistort calls (A first) and LEN_CorrectLenDistort_Flag would
// leave them, with their success words; with a packed map and lanes in one
// pass over the map (the module's second and third copy images hold B's
// copy and the flags' copy).
void LEN_CorrectLenDistortPair(uint16_t *pusImgA, uint16_t *pusImgB, FLAG_PIXEL *pcFlag, LEN_INPARAS *pstIn,
                               unsigned int *puiSuccA, unsigned int *puiSuccB);

// Lens parameters of the output image (fx, fy, cx, cy, zoom) when the lens
// module is calibrated and its map is built for the current read-out; 0
// otherwise (the caller then uses its default lens).
BBOOL LEN_GetOutLensParas(const GLB_BUFFERS *pst, float *pfParas);

// Per-image kernels: plain references and the fast paths (lanes and row
// bands), equal for every input.
// BP: repairs the listed pixels, then the listed rows and columns whose
// first pixel carries a class of iMask, in list order: a pixel becomes the
// upper median of the pixels of its (2R + 1)^2 window that carry no class of
// iMask, else of the ring at R + 1, else at R + 2 (R at most 8). The lists
// hold coordinates inside the W x H image. The fast path sorts radius-1
// windows inside the border with a sorting network, on lanes along rows and
// columns whose pixels are all flagged.
void BP_CorrectImage_Reference(uint16_t *pusImg, const uint8_t *pucFlag, int W, int H, int iMask, int R,
                               const COOR2D16S *pPts, uint32_t uiPts, const int16_t *psRows, uint32_t uiRows,
                               const int16_t *psCols, uint32_t uiCols);
void BP_CorrectImage(uint16_t *pusImg, const uint8_t *pucFlag, int W, int H, int iMask, int R, const COOR2D16S *pPts,
                     uint32_t uiPts, const int16_t *psRows, uint32_t uiRows, const int16_t *psCols, uint32_t uiCols);
// FPN: pixel := max(0, pixel - err) (bDown: max(0, err - pixel)), at most 65535.
void FPN_ApplyErr_Reference(uint16_t *pusImg, const int16_t *psErr, long iLen, bool bDown);
void FPN_ApplyErr(uint16_t *pusImg, const int16_t *psErr, long iLen, bool bDown);
// LUMA: pixel := pixel x gain truncated, 0 when negative or not a number, at most 65535.
void LUMA_ApplyGain_Reference(uint16_t *pusImg, const float *pfGain, long iLen);
void LUMA_ApplyGain(uint16_t *pusImg, const float *pfGain, long iLen);
// FPN then LUMA on a W x H image in one pass, the two references' result:
// row y takes its errors from psErr + y x lErrRowStep (0: every row has the
// errors of psErr's first row; W: an error image) and its gains from the
// gain image.
void FPN_ApplyErrAndGain_Reference(uint16_t *pusImg, const int16_t *psErr, long lErrRowStep, const float *pfGain, int W,
                                   int H, bool bDown);
void FPN_ApplyErrAndGain(uint16_t *pusImg, const int16_t *psErr, long lErrRowStep, const float *pfGain, int W, int H,
                         bool bDown);
// LEN: undistorts pusImg (iW x iH) from its copy pusSrc through the map.
void LEN_ApplyMap_Reference(uint16_t *pusImg, const uint16_t *pusSrc, const LEN_INTERP_MAP *pstMap, int iW, int iH,
                            int iShift);
void LEN_ApplyMap(uint16_t *pusImg, const uint16_t *pusSrc, const LEN_INTERP_MAP *pstMap, int iW, int iH, int iShift);
// The same map packed into 8 bytes per pixel (the four weights, the top-left
// neighbour and which of its 2 x 2 block the other neighbours and the
// nearest pixel are), a third of the bytes each image reads. False when an
// entry does not have that shape, a neighbour that repeats another would
// carry a weight above 255 joined to it, or the image is too large; the
// full map must be used then.
bool LEN_PackMap(uint64_t *pullPacked, const LEN_INTERP_MAP *pstMap, int iW, int iH);
// Undistorts like LEN_ApplyMap through a packed map (same results). It has
// lanes on AVX-512 only (LEN_PackedMapHasLanes); elsewhere its per-pixel
// decoding is slower than LEN_ApplyMap.
bool LEN_PackedMapHasLanes();
// pullSteps (optional): the map's step records (LEN_PackSteps), which the
// lanes read instead of decoding most entries; the same results.
void LEN_ApplyPackedMap(uint16_t *pusImg, const uint16_t *pusSrc, const uint64_t *pullPacked, int iW, int iH,
                        int iShift, const uint64_t *pullSteps = nullptr);
// Two images through one pass over the packed map (each as
// LEN_ApplyPackedMap would undistort it; the map is read once), and when
// pucFlag and pucFlagSrc (a copy of the flag bytes) are given the flags as
// LEN_ApplyPackedNearest_Reference would give them. Lanes where
// LEN_ApplyPackedMap has them.
void LEN_ApplyPackedMapPair(uint16_t *pusImgA, const uint16_t *pusSrcA, uint16_t *pusImgB, const uint16_t *pusSrcB,
                            const uint64_t *pullPacked, int iW, int iH, int iShift, uint8_t *pucFlag = nullptr,
                            const uint8_t *pucFlagSrc = nullptr, const uint64_t *pullSteps = nullptr);
// Order of an in-place undistortion through a packed map (LEN_PackMap):
// rows before iTopEnd run first, then rows from iBottomStart on, from the
// image itself: each part's rows read only rows below themselves (run top
// down) or only rows above (bits of iUpward; run bottom up; the bottom's
// read none of the top part). The rows between run last, from a copy of
// rows iCopyFirst ... iCopyEnd - 1 taken before any row is written.
void LEN_PackedOrder(const uint64_t *pullPacked, int iW, int iH, LEN_PACKED_ORDER *pstOrder);
// In place: as LEN_ApplyPackedMap (LEN_ApplyPackedMapPair) would undistort
// the images from copies of themselves, in the map's order. The copy images
// have the image's size (the flags' copy: bytes); only the rows the order
// names are copied (every row with more than one row band).
void LEN_ApplyPackedMapInPlace(uint16_t *pusImg, uint16_t *pusCopy, const uint64_t *pullPacked, int iW, int iH,
                               int iShift, const uint64_t *pullSteps, const LEN_PACKED_ORDER &stOrder);
void LEN_ApplyPackedMapPairInPlace(uint16_t *pusImgA, uint16_t *pusCopyA, uint16_t *pusImgB, uint16_t *pusCopyB,
                                   const uint64_t *pullPacked, int iW, int iH, int iShift, uint8_t *pucFlag,
                                   uint8_t *pucFlagCopy, const uint64_t *pullSteps, const LEN_PACKED_ORDER &stOrder);
// Step records of a packed map of iW x iH pixels: for every 16 pixels from
// the first, how the lanes read their source pairs (a window of source rows
// and each pixel's place in it, precomputed once per map) and the weights,
// 88 instead of 128 bytes; steps that need the entries (gathers, the
// image's end) are marked so. pullSteps holds LEN_PackedStepWords(iW x iH)
// words.
long LEN_PackedStepWords(long n);
void LEN_PackSteps(uint64_t *pullSteps, const uint64_t *pullPacked, int iW, int iH);
// Source index of the nearest pixel of a packed entry, -1 outside the image.
inline long LEN_PackedNearest(uint64_t e, int iW)
{
    const long a = static_cast<long>((e >> 32) & 0xFFFFFFu) - 1;
    if (a < 0) return -1;
    const long s = static_cast<long>((e >> 60) & 3u);
    return a + (s & 1) + (s >> 1) * iW;
}
// Flag undistortion: the nearest source byte of every entry (0 outside the
// image). The fast path reads the source widened to 16 bits (pusSrc) and
// has lanes where LEN_ApplyPackedMap has them.
void LEN_ApplyPackedNearest_Reference(uint8_t *pucImg, const uint8_t *pucSrc, const uint64_t *pullPacked, int iW,
                                      int iH);
void LEN_ApplyPackedNearest(uint8_t *pucImg, const uint16_t *pusSrc, const uint64_t *pullPacked, int iW, int iH);
// pusDst[i] := pucSrc[i] (the 16-bit source of LEN_ApplyPackedNearest).
void LEN_WidenBytes(uint16_t *pusDst, const uint8_t *pucSrc, long iLen);
// Mask: bit 2 of every flag byte := mask value is 128.
void MASK_Apply_Reference(uint8_t *pucFlag, const uint8_t *pucMask, long iLen);
void MASK_Apply(uint8_t *pucFlag, const uint8_t *pucMask, long iLen);
// Interpolation entry of one source position (x, y) in an iW x iH image.
LEN_INTERP_MAP LEN_InterpEntry(float fX, float fY, int iW, int iH, int iShift);

// Dispatcher helpers: input records from the handle (output size, work
// status, cost-time switch), and one bad-pixel or lens run of an image that
// raises its abnormal bit and log line on failure.
void CRR_SetCorrectInParasBP(GLB_BUFFERS *pst, BP_INPARAS *pstIn, int iClassMask);
void CRR_SetCorrectInParasMASK(GLB_BUFFERS *pst, MASK_INPARAS *pstIn);
void CRR_SetCorrectInParasLen(GLB_BUFFERS *pst, LEN_INPARAS *pstIn);
void CRR_SetCorrectInParasFPN(GLB_BUFFERS *pst, FPN_INPARAS *pstIn);
void CRR_SetCorrectInParasLUMA(GLB_BUFFERS *pst, LUMA_INPARAS *pstIn);
void CRR_RunCorrectBP(GLB_BUFFERS *pst, uint16_t *pusImg, IMAGE_TYPE eType, unsigned int *puiAbn, unsigned char ucLog);
void CRR_RunCorrectLens(GLB_BUFFERS *pst, uint16_t *pusImg, IMAGE_TYPE eType, unsigned int *puiAbn,
                        unsigned char ucLog);

}  // namespace NAMESPACE_CORR

#endif  // CORR_CORRECT_CRR_PIXEL_H
