// Temporal (median, recursive blend) and spatial (median, bilateral, range,
// non-local means) denoising of the post-processing library: module blocks,
// tables, per-slot state and the two dispatchers.
#ifndef PP_DENOISE_DEN_DENOISE_H
#define PP_DENOISE_DEN_DENOISE_H

#include <cstdint>

#include "_Main/mainp_internal.h"

namespace NAMESPACE_PP {

// Level 2 on slot 1 reads entry 4. The modules read levels above 5 as level 5, so index 14 is the
// last entry used.
constexpr int PP_LVL_TABLE_LEN = 15;  // [(level - 1) x 3 + slot]
// Cap on the length of one slot's bilateral intensity table. A configured length above it is
// clamped before the table is built.
constexpr int BF_MAX_INTENSITY_LEN = 3000;
// Each bilateral window side is clamped to this value. 21 × 21 = 441, which is the per-slot size
// of the distance table noted on puiDistGWT.
constexpr int BF_MAX_WIN_SIDE = 21;
// Cap on the length of one slot's FIR weight table. A smoothed difference at or above the length
// used leaves the pixel unblended.
constexpr int FIR_MAX_INTENSITY_LEN = 3000;
// Cap on one slot's NLM intensity table. Block differences index it, so larger differences get no
// weight.
constexpr int NLM_MAX_INTENSITY_LEN = 6000;
// Cap on the NLM search radius. 2 × 6 + 1 = 13, and 13 × 13 = 169 is the size of
// piSearchIndexShift.
constexpr int NLM_MAX_SEARCH_RADIUS = 6;
// Ring size per slot for the temporal median; a level's frame count is clamped to it.
constexpr int MF_MAX_CACHE_FRMS = 10;

// Settings block passed by value to both dispatchers. DEN_SetDefalutCtrlParas zeroes every field
// and then sets only the median radius. In the dispatchers, only ucMedianFilterRadius is read,
// through MedianSide. Each module reads its own tables from its GLBVAR block, which its
// InitGlbVars fills.
typedef struct Denoise_Control_Parameters {
    uint16_t usMFThMotionMin[PP_LVL_TABLE_LEN];
    uint8_t ucSetCacheImgFrms_MF[PP_LVL_TABLE_LEN];
    uint8_t ucFIRWeightMethod;
    float fFIRWeightHistory;
    BBOOL bEnableFIRMotionWeight;
    BBOOL bEnableFIRDistWeight;
    uint16_t usFIRThMotionMin[3];
    uint16_t usSigmaIntensity_FIR[PP_LVL_TABLE_LEN];
    uint16_t usIntensityGWTLen_FIR[PP_LVL_TABLE_LEN];
    uint8_t ucGaussWeightPowerOrder_FIR[PP_LVL_TABLE_LEN];
    // MedianSide adds it twice to the level. For example, level 1 with radius 1 gives a window
    // side of 3.
    uint8_t ucMedianFilterRadius;
    // The five-entry arrays in this block hold one entry per level (1 to 5), not per slot.
    uint8_t ucFilterWinW_BF[5];
    uint8_t ucFilterWinH_BF[5];
    float fSigmaDistWeight_BF[5];
    uint16_t usSigmaIntensity_BF[PP_LVL_TABLE_LEN];
    uint16_t usIntensityGWTLen_BF[PP_LVL_TABLE_LEN];
    uint8_t ucSearchWinRadius_NLM[5];
    uint16_t usSigmaIntensity_NLM[PP_LVL_TABLE_LEN];
    uint16_t usIntensityGWTLen_NLM[PP_LVL_TABLE_LEN];
    uint8_t ucBlockRadius_NLM;
    uint8_t ucSearchStepH_NLM[5];
    uint8_t ucSearchStepW_NLM[5];
    BBOOL bEnableDeStripe;
} DEN_CTRLPARA;

// ------------------------------------------------------------------ FIR
typedef struct FIR_Global_Variables {
    // Per slot. When 0, the next FIR call copies the current frame into that slot's history
    // instead of blending. ClearInitOnce and FIR_ResetState set it to 0.
    BBOOL bHasInitOnce[3];
    BBOOL bHasCreateIntensityGWT[3];
    uint8_t ucFIRWeightMethod;
    float fFIRWeightHistory;
    BBOOL bEnableFIRMotionWeight;
    BBOOL bEnableFIRDistWeight;
    uint16_t usFIRThMotionMin[3];
    uint16_t usSigmaIntensity[PP_LVL_TABLE_LEN];
    uint16_t usIntensityGWTLen[PP_LVL_TABLE_LEN];
    uint8_t ucGaussWeightPowerOrder[PP_LVL_TABLE_LEN];
    // Sigma, length and power order that the slot's table was last built with. When these differ
    // from the level's entries, the table is rebuilt.
    uint16_t usSigmaIntensity_PreFrm[3];
    uint16_t usIntensityGWTLen_PreFrm[3];
    uint8_t ucGaussWeightPowerOrder_PreFrm[3];
} FIR_GLBVAR;

typedef struct FIR_Gloabl_Buffer_Pointer {
    // Bytes tallied while the block and its variable struct were allocated.
    uint32_t uiFixBufferBytes;
    // Running tally of the dynamic allocations. The release functions set it back to 0.
    uint32_t uiDynBufferBytes;
    FIR_GLBVAR *pstGlbVars;
    // Slot s starts at s × iWidth × iHeight, using the allocated size even when a smaller frame is
    // filtered.
    uint16_t *pusHistoryImage;  // 3 x W x H
    uint16_t *pusDiffImgSub;    // W x H
    uint16_t *pusIntensityGWT;  // 3 x 3000
    uint16_t **pusRowCache;     // 3 row pointers
    uint32_t *puiEachColSum;    // W + 2
    // The filters refuse frames wider or taller than these values, and the release functions use
    // them to size each free.
    int iWidth, iHeight;        // size the dynamic buffers were made for
} FIR_GLB_BUFFERS;

// ------------------------------------------------------------------- MF
typedef struct MF_Global_Variables {
    BBOOL bHasInitOnce[3];
    uint16_t usMFThMotionMin[PP_LVL_TABLE_LEN];
    uint8_t ucSetCacheImgFrms[PP_LVL_TABLE_LEN];
    // Ring position the next frame overwrites. It wraps modulo the level's frame count.
    uint8_t ucCurrCacheFrmIndex[3];
    // Frames written since the last init, saturating at 1,000,000. The median uses the smaller of
    // this count and the level's frame count.
    int iHasCachedFrms[3];
} MF_GLBVAR;

// Each code is a distinct bit. MF_ImageMedianFilter returns exactly one of them per call.
typedef enum {
    MF_SUCCESS = 0,
    MF_FAIL_INVALID_INIMG = 1,
    MF_FAIL_INVALID_INPARA = 2,
    MF_FAIL_INVALID_SET_CACHE_FRMS = 4,
    MF_FAIL_INVALID_GLBVARS_POINTER = 8,
    MF_FAIL_INVALID_CACHE_IMGAE_POINTER = 16,
    MF_FAIL_NOT_ENOUGH_CACHE_FRMS = 32
} MF_SUCCESS_FLAG;

typedef struct MF_Gloabl_Buffer_Pointer {
    uint32_t uiFixBufferBytes;
    uint32_t uiDynBufferBytes;
    MF_GLBVAR *pstGlbVars;
    uint16_t *pusCacheImage;   // 3 slots x 10 frames x W x H
    uint16_t *pusMedianImage;  // W x H
    uint16_t *pusDiffImgSub;   // W x H
    // Rebuilt on each filter call to point at the 10 frames of the slot being filtered.
    uint16_t *pusCacheImageAddress[MF_MAX_CACHE_FRMS];
    uint16_t *pusNearData;  // 40 values per thread
    uint16_t **pusRowCache;
    uint32_t *puiEachColSum;  // W + 2
    int iWidth, iHeight;
} MF_GLB_BUFFERS;

// ------------------------------------------------------------------- BF
typedef struct BF_Global_Variables {
    // Per-slot flags. When 0, the next bilateral call rebuilds that slot's distance or intensity
    // table.
    BBOOL bHasCreateDistGWT[3];
    BBOOL bHasCreateIntensityGWT[3];
    // Only the first five entries are filled, one per level. The dispatchers read entry level − 1
    // for the window size.
    uint8_t ucFilterWinW[PP_LVL_TABLE_LEN];
    uint8_t ucFilterWinH[PP_LVL_TABLE_LEN];
    float fSigmaDistWeight[PP_LVL_TABLE_LEN];
    uint16_t usSigmaIntensity[PP_LVL_TABLE_LEN];
    uint16_t usIntensityGWTLen[PP_LVL_TABLE_LEN];
    // Parameters the slot's tables were last built with. Any difference from the current level's
    // values triggers a rebuild.
    float fSigmaDistWeight_PreFrm[3];
    uint8_t ucFilterWinW_PreFrm[3];
    uint8_t ucFilterWinH_PreFrm[3];
    uint16_t usSigmaIntensity_PreFrm[3];
    uint16_t usIntensityGWTLen_PreFrm[3];
} BF_GLBVAR;

typedef struct BF_Gloabl_Buffer_Pointer {
    uint32_t uiFixBufferBytes;
    uint32_t uiDynBufferBytes;
    BF_GLBVAR *pstGlbVars;
    // Slot s starts at s × IF_MAX_FILTER_WIN_SIZE and is laid out row by row over the window.
    uint32_t *puiDistGWT;           // 3 x 441
    uint32_t *puiIntensityGWT;      // 3 x 3000
    int *piFilterWinNearCoorShift;  // 441
    // Smoothed frame and per-pixel weight image. LowToImage either copies the smoothed frame back
    // or passes both to the enhancement.
    uint16_t *pusLowImg;            // W x H
    uint16_t *pusWeightImg;         // W x H
    int iWidth, iHeight;
} BF_GLB_BUFFERS;

// ------------------------------------------------------------------ NLM
typedef struct NLM_Global_Variables {
    BBOOL bHasCreateIntensityGWT[3];
    // Indexed by level − 1 in the dispatchers. The filter clamps the value to
    // NLM_MAX_SEARCH_RADIUS.
    uint8_t ucSearchWinRadius[5];
    uint16_t usSigmaIntensity[PP_LVL_TABLE_LEN];
    uint16_t usIntensityGWTLen[PP_LVL_TABLE_LEN];
    uint8_t ucBlockRadius;
    uint8_t ucSearchStepH[5];
    uint8_t ucSearchStepW[5];
    uint16_t usSigmaIntensity_PreFrm[3];
    uint16_t usIntensityGWTLen_PreFrm[3];
} NLM_GLBVAR;

typedef struct NLM_Gloabl_Buffer_Pointer {
    uint32_t uiFixBufferBytes;
    uint32_t uiDynBufferBytes;
    NLM_GLBVAR *pstGlbVars;
    // Slot s starts at s × NLM_MAX_INTENSITY_LEN.
    uint32_t *puiIntensityGWT;  // 3 x 6000
    uint16_t *pusLowImg;        // W x H
    uint16_t *pusWeightImg;     // W x H
    int *piSearchIndexShift;    // 169
    // Offsets of the 3 × 3 similarity block within the expanded image.
    int *piSimBlkIndexShift;    // 9
    int iWidth, iHeight;
} NLM_GLB_BUFFERS;

// Module input records.
typedef struct {
    // The module's own block (cast back by the filter), plus the shared scratch whose
    // pusExpandImgTemp and pucExpandFlagTemp the filters borrow.
    void *pThisGlbBuffer;
    GLB_DYN_BUFFERS *pGlbDynBuffers;
} BF_INPARAS, FIR_INPARAS, NLM_INPARAS;
typedef struct {
    void *pThisGlbBuffer;
    GLB_DYN_BUFFERS *pGlbDynBuffers;
    // MF divides the depth slot's motion threshold by this value. MF refuses any call where it is
    // not finite and above 1e-6.
    float fUnitOfDepthMM;
} MF_INPARAS;

// Lifecycle of each module (blocks are void* as the handle keeps them).
void *BF_AllocateFixGlbBuffers();
// Order of use: AllocateFix, then InitGlbVars, then AllocateDyn. ReleaseGlb frees the dynamic
// buffers before the block. ResetState clears only the per-slot flags and frees nothing.
void BF_InitGlbVars(void *pBlock);
bool BF_AllocateDynGlbBuffers(void *pBlock, int iWidth, int iHeight);
void BF_ReleaseDynBuffers(void **ppBlock);
void BF_ReleaseGlbBuffers(void **ppBlock);
bool BF_HasDynBuffers(const void *pBlock);
void BF_ResetState(void *pBlock);

void *FIR_AllocateFixGlbBuffers();
void FIR_InitGlbVars(void *pBlock);
bool FIR_AllocateDynGlbBuffers(void *pBlock, int iWidth, int iHeight);
void FIR_ReleaseDynBuffers(void **ppBlock);
void FIR_ReleaseGlbBuffers(void **ppBlock);
bool FIR_HasDynBuffers(const void *pBlock);
void FIR_ResetState(void *pBlock);

void *MF_AllocateFixGlbBuffers();
void MF_InitGlbVars(void *pBlock);
bool MF_AllocateDynGlbBuffers(void *pBlock, int iWidth, int iHeight);
void MF_ReleaseDynBuffers(void **ppBlock);
void MF_ReleaseGlbBuffers(void **ppBlock);
bool MF_HasDynBuffers(const void *pBlock);
void MF_ResetState(void *pBlock);

void *NLM_AllocateFixGlbBuffers();
void NLM_InitGlbVars(void *pBlock);
bool NLM_AllocateDynGlbBuffers(void *pBlock, int iWidth, int iHeight);
void NLM_ReleaseDynBuffers(void **ppBlock);
void NLM_ReleaseGlbBuffers(void **ppBlock);
bool NLM_HasDynBuffers(const void *pBlock);
void NLM_ResetState(void *pBlock);

// Module filters.
void FIR_ImageFiniteImpulseReponseFilter_Gauss(uint16_t *pusImage, FIR_INPARAS *pstInParas, int iWidth, int iHeight,
                                               RECT16S rsROIRect, int iImgIndex, int iDenoiseLevel, int iSkipValueMin);
// Returns one MF_SUCCESS_FLAG value. The image is changed only when MF_SUCCESS is returned.
unsigned MF_ImageMedianFilter(uint16_t *pusImage, MF_INPARAS *pstInParas, int iWidth, int iHeight, RECT16S rsROIRect,
                              int iImgIndex, int iDenoiseLevel, int iSkipValueMin);
// Bilateral filter weighted by both distance and intensity, with a flag image; a null flag pointer
// is accepted. Range filter below: same flow with intensity weights only.
void BF_ImageBilteralFilterDenoise(uint16_t *pusImage, uint16_t *pusJointImage, FLAG_PIXEL *pucFlag,
                                   BF_INPARAS *pstInParas, int iWidth, int iHeight, RECT16S rsROIRect,
                                   uint8_t ucFilterWinW, uint8_t ucFilterWinH, BBOOL bEnhaceDetail, float fDetailWeight,
                                   int iImgIndex, int iJointImgIndex, int iDenoiseLevel);
void BF_ImageUnilateralFilterDenoise(uint16_t *pusImage, uint16_t *pusJointImage, BF_INPARAS *pstInParas, int iWidth,
                                     int iHeight, RECT16S rsROIRect, uint8_t ucFilterWinW, uint8_t ucFilterWinH,
                                     BBOOL bEnhaceDetail, float fDetailWeight, int iImgIndex, int iJointImgIndex,
                                     int iDenoiseLevel);
// Non-local means over an elliptical search window, comparing 3 × 3 blocks. Flagged pixels keep
// their value and give no weight to their neighbours.
void NLM_ImageNonLocalMeansDenoise(uint16_t *pusImage, uint16_t *pusJointImage, FLAG_PIXEL *pstFlag,
                                   NLM_INPARAS *pstInParas, int iWidth, int iHeight, RECT16S rsROIRect,
                                   int iSearchRadius, BBOOL bEnhaceDetail, float fDetailWeight, int iImgIndex,
                                   int iJointImgIndex, int iDenoiseLevel);

// Weight tables (scale 4096).
void DEN_CalcIntensityGWT32(uint32_t *puiTable, int iLen, float fSigma);
// A weight of 4096 stands for 1.0. The filters shift by 12 to undo this scale.
void DEN_CalcDistGWT32(uint32_t *puiTable, int iWinW, int iWinH, float fSigma);
// Builds the history weight: the Gaussian is reshaped by 2g/(g+1), raised to a power, and capped
// at 4096 × fWeightHistory.
void DEN_CalcFIRWeightTable(uint16_t *pusTable, int iLen, float fSigma, int iPowerOrder, float fWeightHistory);

// Module input records filled from the handle.
void DEN_SetDenoiseInParasBF(BF_INPARAS *pst, GLB_BUFFERS *pstGlbBuffers);
void DEN_SetDenoiseInParasFIR(FIR_INPARAS *pst, GLB_BUFFERS *pstGlbBuffers);
void DEN_SetDenoiseInParasMF(MF_INPARAS *pst, GLB_BUFFERS *pstGlbBuffers, float fUnitOfDepthMM);
void DEN_SetDenoiseInParasNLM(NLM_INPARAS *pst, GLB_BUFFERS *pstGlbBuffers);

// Dispatchers.
void DEN_SetDefalutCtrlParas(DEN_CTRLPARA *pst);
// Runs the temporal step first and the spatial step second on the depth slot, each only when its
// level is above 0. A change of temporal method or capped level from the last frame restarts the
// temporal history.
void DEN_DeNoise_Depth(GLB_BUFFERS *pstGlbBuffers, uint16_t *pusDepth, uint16_t *pusAmp, FLAG_PIXEL *pucFlag,
                       int iWidth, int iHeight, RECT16S rsROIRect, PP_DENOISE_LEVEL eTDenoiseLvl,
                       PP_DENOISE_LEVEL eSDenoiseLvl, PP_TDENOISE_METHOD eTDenoiseMethod,
                       PP_SDENOISE_METHOD eSDenoiseMethod, PP_DENOISE_LEVEL eTDenoiseLvlLastFrm,
                       PP_DENOISE_LEVEL eSDenoiseLvlLastFrm, PP_TDENOISE_METHOD eTDenoiseMethodLastFrm,
                       PP_SDENOISE_METHOD eSDenoiseMethodLastFrm, float fUnitOfDepth, DEN_CTRLPARA stCtrl);
// Gray counterpart of the depth dispatcher. It always filters the whole frame, and only a temporal
// method change or a frame with temporal off restarts the history.
void DEN_DeNoise_Gray(GLB_BUFFERS *pstGlbBuffers, uint16_t *pusGray, uint16_t *pusDepth, int iWidth, int iHeight,
                      PP_DENOISE_LEVEL eTDenoiseLvl, PP_DENOISE_LEVEL eSDenoiseLvl, PP_TDENOISE_METHOD eTDenoiseMethod,
                      PP_SDENOISE_METHOD eSDenoiseMethod, PP_DENOISE_LEVEL eTDenoiseLvlLastFrm,
                      PP_DENOISE_LEVEL eSDenoiseLvlLastFrm, PP_TDENOISE_METHOD eTDenoiseMethodLastFrm,
                      PP_SDENOISE_METHOD eSDenoiseMethodLastFrm, DEN_CTRLPARA stCtrl);

}  // namespace NAMESPACE_PP

#endif  // PP_DENOISE_DEN_DENOISE_H
