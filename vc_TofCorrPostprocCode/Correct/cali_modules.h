// Module records of the calibrated correction modules (bad pixels, mask,
// lens, temperature, offset, FPPN, wiggling, gray FPN, luminance, phase
// FPPN): their variables with the defaults of InitGlbVars, and the buffer
// records that own the calibration parameter records. The correction passes
// add their working buffers to these records.
#ifndef CORR_CORRECT_CALI_MODULES_H
#define CORR_CORRECT_CALI_MODULES_H

#include "Common/glb_buffers.h"
#include "Correct/cali_paras.h"

namespace NAMESPACE_CORR {

typedef struct CorrectBP_Global_Variables {
    BBOOL bEnableInitOnce;
    BBOOL bEnableCorrect;
    uint8_t ucBPCorrectMethod;  // 0 normal, 1 inpaint
    BBOOL bEnableDetectBPAuto;
    uint8_t ucCorrectNearRadius;
    BBOOL bHasThisFrmInitOnce;
    BBOOL bHasThisFlagCreated;
    BBOOL bCaliParaLoadSucc;
    uint32_t uiCaliParaLoadSuccFlag;
    CALI_CORR_PIXEL_MODE eCaliCorrPixelMode;
} BP_GLBVAR;
typedef struct CorrectBP_Global_Buffer_Pointer {
    GLB_MODULE_BUFFERS_HEAD stHead;
    CALIPARAS_BP_V3 *pstCaliParas;
    // Working buffers (Init): flag byte per output pixel, and the lists of
    // the current read-out, rebuilt from the loaded lists, which stay intact.
    uint8_t *pucBPFlagImg;
    uint32_t uiImgLen;
    COOR2D16S *pcoor2sWorkBPList;
    int16_t *psWorkBPRowsList;
    int16_t *psWorkBPColsList;
    uint32_t uiWorkBPCnt;
    uint32_t uiWorkBPRowsCnt;
    uint32_t uiWorkBPColsCnt;
} BP_GLB_BUFFERS;

typedef struct CorrectMASK_Global_Variables {
    BBOOL bEnableInitOnce;
    BBOOL bEnableCorrect;
    BBOOL bHasMaskCreated;
    BBOOL bCaliParaLoadSucc;
    uint32_t uiCaliParaLoadSuccFlag;
    CALI_CORR_PIXEL_MODE eCaliCorrPixelMode;
    COOR_MAP *pstCoorMap;
} MASK_GLBVAR;
typedef struct CorrectMASK_Global_Buffer_Pointer {
    GLB_MODULE_BUFFERS_HEAD stHead;
    CALIPARAS_MASK *pstCaliParas;
    uint8_t *pucMaskImg;  // per output pixel: 128 masked, 0 valid
    uint32_t uiImgLen;
} MASK_GLB_BUFFERS;

typedef struct CorrectFPN_Global_Variables {
    BBOOL bEnableInitOnce;
    BBOOL bEnableCorrect;
    BBOOL bFPNColsErrMeanNearZero;
    BBOOL bHasFPNColsErrCreated;
    BBOOL bCaliParaLoadSucc;
    uint32_t uiCaliParaLoadSuccFlag;
    CALI_CORR_PIXEL_MODE eCaliCorrPixelMode;
    COOR_MAP *pstCoorMap;
    BBOOL bErrRowsRepeat;  // the error image repeats its first row (column errors)
} FPN_GLBVAR;
typedef struct CorrectFPN_Global_Buffer_Pointer {
    GLB_MODULE_BUFFERS_HEAD stHead;
    CALIPARAS_FPN *pstCaliParas;
    int16_t *psFPNErrImg;  // per output pixel
    uint32_t uiImgLen;
} FPN_GLB_BUFFERS;

typedef struct CorrectLuma_Global_Variables {
    BBOOL bEnableInitOnce;
    BBOOL bEnableCorrect;
    BBOOL bHasLumaErrImgCreated;
    BBOOL bCaliParaLoadSucc;
    uint32_t uiCaliParaLoadSuccFlag;
    CALI_CORR_PIXEL_MODE eCaliCorrPixelMode;
    COOR_MAP *pstCoorMap;
} LUMA_GLBVAR;
typedef struct CorrectLUMA_Global_Buffer_Pointer {
    GLB_MODULE_BUFFERS_HEAD stHead;
    CALIPARAS_LUMA *pstCaliParas;
    float *fStepXLUT;     // block-centre table of the columns (output width)
    float *fStepYLUT;     // of the rows (output height)
    float *fStepLUTTemp;  // scratch, output width
    float *pfLumaErrImg;  // gain per output pixel
    uint32_t uiImgLen;
    uint16_t usTabWidth;
    uint16_t usTabHeight;
} LUMA_GLB_BUFFERS;

// Bilinear read of one output pixel: pixel indices of the nearest source
// pixel (-1: outside the image) and of the four neighbours, and their
// weights summing to 2^shift.
typedef struct LenInterpolationMap {
    int32_t iMapNearestId;
    int32_t iMapNearId11;
    int32_t iMapNearId12;
    int32_t iMapNearId21;
    int32_t iMapNearId22;
    uint8_t ucCoef11;
    uint8_t ucCoef12;
    uint8_t ucCoef21;
    uint8_t ucCoef22;
} LEN_INTERP_MAP;

// Row order of an in-place undistortion (LEN_PackedOrder).
typedef struct LenPackedOrder {
    int32_t iTopEnd;
    int32_t iBottomStart;
    int32_t iCopyFirst;
    int32_t iCopyEnd;
    int32_t iUpward;  // bit 0: the top rows read rows above them; bit 1: the bottom rows
} LEN_PACKED_ORDER;

typedef struct CorrectLEN_Global_Variables {
    BBOOL bEnableInitOnce;
    float fFOVZoomCoef;
    BBOOL bEnableCorrect;
    BBOOL bEnableFillUnvalidPixels;
    BBOOL bEnableCutUnvalidPixels;
    BBOOL bEnableFillUnvalidPixels_LastFrame;
    BBOOL bEnableCutUnvalidPixels_LastFrame;
    uint8_t ucIntBilinearCoefLeftShift;
    BBOOL bHasThisFrmInitOnce;
    BBOOL bHasThisMapCreated;
    BBOOL bHasUpdatedCaliParasOut;
    BBOOL bCaliParaLoadSucc;
    uint32_t uiCaliParaLoadSuccFlag;
    CALI_CORR_PIXEL_MODE eCaliCorrPixelMode;
    COOR_MAP *pstCoorMap;
} LEN_GLBVAR;
typedef struct CorrectLEN_Global_Buffer_Pointer {
    GLB_MODULE_BUFFERS_HEAD stHead;
    CALIPARAS_LEN_V3 *pstCaliParas;
    COOR2D32F *pstCoor2sUndistortMap;  // source position per output pixel
    LEN_INTERP_MAP *pstInterpMap;      // per output pixel
    uint64_t *pullPackedMap;           // the same map in 8 bytes per pixel (LEN_PackMap)
    BBOOL bPackedMapValid;             // pullPackedMap holds the current map
    LEN_PACKED_ORDER stPackedOrder;    // its in-place order (LEN_PackedOrder)
    uint16_t *pusCopyImg;              // copy of the image being undistorted
    uint16_t *pusCopyImg2;             // copy of the second image of a pair
    uint16_t *pusCopyImg3;             // the pair's flags, widened to 16 bits
    uint32_t uiImgLen;
    BBOOL bMapIsIdentity;  // every pixel reads itself with full weight: correction changes nothing
} LEN_GLB_BUFFERS;

typedef struct TCorrect_Global_Variables {
    BBOOL bEnableInitOnce[4];
    BBOOL bEnableCorrect;
    int16_t sThisTempOffsetLSB[4];
    BBOOL bCaliParaLoadSucc[4];
    uint32_t uiCaliParaLoadSuccFlag[4];
} T_GLBVAR;
typedef struct TCorrect_Global_Buffer_Pointer {
    GLB_MODULE_BUFFERS_HEAD stHead;
    CALIPARAS_T_V3 *pstCaliParas[4];
} T_GLB_BUFFERS;

typedef struct CorrectOffset_Global_Variables {
    BBOOL bEnableInitOnce[4];
    BBOOL bEnableCorrect;
    BBOOL bEnableCombineCorrectOfsFppn;
    BBOOL bHasOffsetErrCreated[4];
    BBOOL bCaliParaLoadSucc[4];
    uint32_t uiCaliParaLoadSuccFlag[4];
    CALI_CORR_PIXEL_MODE eCaliCorrPixelMode;
    COOR_MAP *pstCoorMap;
} OFS_GLBVAR;
typedef struct CorrectOffset_Global_Buffer_Pointer {
    GLB_MODULE_BUFFERS_HEAD stHead;
    CALIPARAS_OFS *pstCaliParas[4];
    int32_t *piOffsetErrLSB[4];  // one row of the output width per slot
    uint32_t uiRowLen;
} OFS_GLB_BUFFERS;

typedef struct CorrectFPPN_Global_Variables {
    BBOOL bEnableInitOnce[4];
    BBOOL bEnableCorrect;
    BBOOL bHasErrImgCreated[4];
    BBOOL bCaliParaLoadSucc[4];
    uint32_t uiCaliParaLoadSuccFlag[4];
    CALI_CORR_PIXEL_MODE eCaliCorrPixelMode;
    COOR_MAP *pstCoorMap;
} FPPN_GLBVAR;
typedef struct CorrectFPPN_Global_Buffer_Pointer {
    GLB_MODULE_BUFFERS_HEAD stHead;
    CALIPARAS_FPPN_V3 *pstCaliParas[4];
    void *pCaliErrImageMM;         // calibration error image shared by the slots
    void *pCaliErrImageMMFilter;   // its 3 x 3 mean
    uint32_t uiCaliErrImageBytes;  // bytes of each of the two
    int32_t *piErrImageLSB32I[4];  // error image per slot, output size
    int32_t *piErrImageLSB32I_Filter[4];
    uint32_t uiImgLen;
} FPPN_GLB_BUFFERS;

typedef struct CorrectWIG_Global_Variables {
    BBOOL bEnableInitOnce[4];
    BBOOL bEnableCorrect;
    BBOOL bHasLUTCreated[4];
    BBOOL bCaliParaLoadSucc[4];
    uint32_t uiCaliParaLoadSuccFlag[4];
    CALI_CORR_PIXEL_MODE eCaliCorrPixelMode;
    COOR_MAP *pstCoorMap;
} WIG_GLBVAR;
typedef struct CorrectWIG_Global_Buffer_Pointer {
    GLB_MODULE_BUFFERS_HEAD stHead;
    CALIPARAS_WIG_V3 *pstCaliParas[4];
    int32_t *piLUTErrLSB[4];  // 1 mm table per slot
    int iStep1mmLUTXStartMM[4];
    int iStep1mmLUTLen[4];
    int32_t *piWigCorrErrImageLSB[4];  // two or more frequencies only
    int32_t *piBaseFreqDepthLSBBeforeWigCorr;
    // 1: the base slot's pass ran with its joined table and left depth and
    // error packed as the table holds them (bits 0-14 and 15-31) in
    // piWigCorrErrImageLSB of its calibration slot; the depth image is not
    // written.
    BBOOL bBaseCapturePacked;
    uint32_t uiImgLen;
    uint32_t uiLUTGeneration[4];  // per calibration slot: counts the changes of its table
    // Per pass slot: the arctangent and wiggling tables joined (8 x 4096 + 2
    // entries, built by the pass when its key changes; null: not allocated).
    int32_t *piAtanWigLUT[4];
    struct {
        BBOOL bValid;
        int iCaliSlot;
        uint32_t uiGeneration;
        const int32_t *piAtan2LUT;
        float fUnitOfDepth;
    } stAtanWigKey[4];
} WIG_GLB_BUFFERS;

typedef struct CorrectPhaseFPPN_Global_Variables {
    BBOOL bEnableInitOnce;
    BBOOL bHasPhaseFPPNCreated;
    BBOOL bCaliParaLoadSucc;
    uint32_t uiCaliParaLoadSuccFlag;
    CALI_CORR_PIXEL_MODE eCaliCorrPixelMode;
    COOR_MAP *pstCoorMap;
} PHASE_FPPN_GLBVAR;
typedef struct CorrectPhaseFPPN_Global_Buffer_Pointer {
    GLB_MODULE_BUFFERS_HEAD stHead;
    CALIPARAS_PHASE_FPPN *pstCaliParas;
    uint16_t *usPhaseFPPN;  // reference phase image, output size
    uint32_t uiImgLen;
} PHASE_FPPN_GLB_BUFFERS;

// Record pattern operations (the per-frequency modules take the number of
// frequency slots, 1 to 4).
BP_GLB_BUFFERS *BP_AllocateFixGlbBuffers();
MASK_GLB_BUFFERS *MASK_AllocateFixGlbBuffers();
LEN_GLB_BUFFERS *LEN_AllocateFixGlbBuffers();
FPN_GLB_BUFFERS *FPN_AllocateFixGlbBuffers();
LUMA_GLB_BUFFERS *LUMA_AllocateFixGlbBuffers();
PHASE_FPPN_GLB_BUFFERS *PHASE_FPPN_AllocateFixGlbBuffers();
T_GLB_BUFFERS *T_AllocateFixGlbBuffers(int iFreqsNum);
OFS_GLB_BUFFERS *OFS_AllocateFixGlbBuffers(int iFreqsNum);
FPPN_GLB_BUFFERS *FPPN_AllocateFixGlbBuffers(int iFreqsNum);
WIG_GLB_BUFFERS *WIG_AllocateFixGlbBuffers(int iFreqsNum);

void BP_InitGlbVars(BP_GLB_BUFFERS *pst);
void MASK_InitGlbVars(MASK_GLB_BUFFERS *pst);
void LEN_InitGlbVars(LEN_GLB_BUFFERS *pst);
void FPN_InitGlbVars(FPN_GLB_BUFFERS *pst);
void LUMA_InitGlbVars(LUMA_GLB_BUFFERS *pst);
void PHASE_FPPN_InitGlbVars(PHASE_FPPN_GLB_BUFFERS *pst);
void T_InitGlbVars(T_GLB_BUFFERS *pst);
void OFS_InitGlbVars(OFS_GLB_BUFFERS *pst);
void FPPN_InitGlbVars(FPPN_GLB_BUFFERS *pst);
void WIG_InitGlbVars(WIG_GLB_BUFFERS *pst);

// Free the record, its variables and its calibration records; null *pp.
void BP_ReleaseGlbBuffers(void **pp);
void MASK_ReleaseGlbBuffers(void **pp);
void LEN_ReleaseGlbBuffers(void **pp);
void FPN_ReleaseGlbBuffers(void **pp);
void LUMA_ReleaseGlbBuffers(void **pp);
void PHASE_FPPN_ReleaseGlbBuffers(void **pp);
void T_ReleaseGlbBuffers(void **pp);
void OFS_ReleaseGlbBuffers(void **pp);
void FPPN_ReleaseGlbBuffers(void **pp);
void WIG_ReleaseGlbBuffers(void **pp);

// The calibrated modules of a handle as a group, for Init and Release:
// allocates the records the handle lacks (phase FPPN only for two-phase
// data), counting them into the handle's fixed bytes; 1 when all exist.
BBOOL CALI_AllocateCaliModules(GLB_BUFFERS *pstGlbBuffers);
void CALI_InitCaliModulesGlbVars(GLB_BUFFERS *pstGlbBuffers);
void CALI_ReleaseCaliModules(GLB_BUFFERS *pstGlbBuffers);

// Loader targets pointing into the module records of the handle (modules
// the handle lacks stay null).
void CALI_BindLoadTargets(GLB_BUFFERS *pstGlbBuffers, CALI_LOAD_TARGETS *pstTargets);

// Init step of the calibration: loads pcInCaliParas (uiInCaliParasBytes
// long, 0 when unknown) into the module records and fills the handle's
// calibration fields. A blob that is given but rejected as a whole raises
// CORR_INIT_ABNORMAL_INVALID_IN_CALI_PARAS_POINTER: the library then runs
// without calibration, as with no blob.
void CALI_LoadCaliParasAtInit(GLB_BUFFERS *pstGlbBuffers, const CORR_FIXPARA *pstFixParas,
                              unsigned int *puiInitAbnormalFlag, const GLB_LogFile &log);

}  // namespace NAMESPACE_CORR

#endif  // CORR_CORRECT_CALI_MODULES_H
