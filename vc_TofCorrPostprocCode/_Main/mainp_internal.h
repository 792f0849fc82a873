// Handle, global records and common work buffers of the post-processing
// library.
#ifndef PP_MAIN_MAINP_INTERNAL_H
#define PP_MAIN_MAINP_INTERNAL_H

#include <cstddef>
#include <cstdint>

#include "Common/glb_log.h"
#include "Common/image_filter.h"
#include "oryntpp.h"

namespace NAMESPACE_PP {

using NAMESPACE_CORR::GLB_LogFile;

constexpr const char *PP_LOG_INIT = "orynalib_tofpostproc_init_log.txt";
constexpr const char *PP_LOG_INIT_COSTTIME = "orynalib_tofpostproc_init_costtime_log.txt";
constexpr const char *PP_LOG_DYNCONFIG = "orynalib_tofpostproc_dynconfig_log.txt";
constexpr const char *PP_LOG_DYNCONFIG_COSTTIME = "orynalib_tofpostproc_dynconfig_costtime_log.txt";
constexpr const char *PP_LOG_RUN = "orynalib_tofpostproc_run_log.txt";
constexpr const char *PP_LOG_RUN_COSTTIME = "orynalib_tofpostproc_run_costtime_log.txt";
constexpr const char *PP_LOG_RELEASE = "orynalib_tofpostproc_release_log.txt";
constexpr const char *PP_LOG_VERSION = "orynalib_tofpostproc_version.txt";

// Border of the expanded work images.
constexpr int PP_EXPAND_BORDER = 20;

// Image slots of the denoising modules.
enum { PP_SLOT_DEPTH = 0, PP_SLOT_AMP = 1, PP_SLOT_GRAY = 2, PP_SLOT_NUM = 3 };

typedef struct Global_Variables_Fixed {
    BBOOL bInitSuccFlag;
    PP_DYNPARA stDynParas;         // validated parameters in force
    PP_DYNPARA stDynParasLastFrm;  // parameters of the previous processed frame
    uint16_t usWidth, usHeight;    // from oryntppInit
    BBOOL bIsROIChanged;
    uint32_t uiArithFrmCnt;
    BBOOL bEnableCalcCostTime;
    int iThreadCount;  // half the processor count, at least 1
} GLB_FIXVAR;

// Common work buffers, sized for the Init image (W x H).
typedef struct Global_Dynamic_Buffer_Pointer {
    uint16_t *pusDepth;             // W x H: working depth of a DEPTH16 input
    FLAG_PIXEL *pucFlag;            // (W + 20) x (H + 20): flags when the caller gives none
    uint16_t *pusExpandImgTemp;     // 2 x (W + 20) x (H + 20)
    FLAG_PIXEL *pucExpandFlagTemp;  // (W + 20) x (H + 20)
    uint8_t *pucConfidenceTemp;     // W x H: confidence when the caller gives none
    char *pcPointCloudTemp;         // W x H x 16
    uint16_t *pusTemp;              // W x H
    int *piCoorShiftTemp;           // window offsets (441)
    uint16_t *pusNearDataTemp;      // window values, 441 per thread
    size_t uiExpandImgCap;          // elements of pusExpandImgTemp
    size_t uiNearDataCap;           // elements of pusNearDataTemp
} GLB_DYN_BUFFERS;

// The handle.
typedef struct Global_Buffer_Pointer {
    void *pGlbBufferAddress;  // the handle's own address
    uint32_t uiFixBufferBytes;
    uint32_t uiDynBufferBytes;
    GLB_FIXVAR *pstGlbFixVars;
    void *pGlbBuffer_BF;
    void *pGlbBuffer_MF;
    void *pGlbBuffer_FIR;
    void *pGlbBuffer_NLM;
    void *pGlbBuffer_RDO;
    void *pGlbBuffer_CC;
    void *pGlbBuffer_CPC;
    void *pGlbBuffer_DBG;
    void *pGlbBuffer_GM;
    GLB_DYN_BUFFERS *pstGlbDynBuffers;
} GLB_BUFFERS;

// Block of a module whose stage a later build provides: the common record
// head only, so the handle layout and accounting are in place.
typedef struct {
    uint32_t uiFixBufferBytes;
    uint32_t uiDynBufferBytes;
    void *pstGlbVars;
} PP_MODULE_BLOCK_HEAD;

// Median work record over the common work buffers.
NAMESPACE_COMMON::IF_MEDIAN_WORKBUF GLB_MedianWorkBuf(const GLB_DYN_BUFFERS *pstDyn);

// Threads of the OpenMP regions: half the processor count, at least 1.
int GLB_GetThreadCount();

// Live-handle registry.
void MAINP_RegisterHandle(const void *p);
void MAINP_UnregisterHandle(const void *p);
bool MAINP_IsLiveHandle(const void *p);

// Handle check of SetDynamicConfig and RunPostProcess: the handle, or null
// with the failure bits set and logged.
GLB_BUFFERS *GLB_IsGlbBufferValid(void *pGlbBuffer, unsigned *puiSuccFlag, const GLB_LogFile &log);

// Defaults of the dynamic parameters.
void PRE_SetDefaultDynamicParas(PP_DYNPARA *pst);
// Validation of a copy against the Init size; returns the abnormal bits.
unsigned PRE_CheckDynamicParasAndCorrect(PP_DYNPARA *pst, int iWidth, int iHeight, const GLB_LogFile &log);
// Allocates or frees each module's dynamic buffers by what the parameters in
// force need and what each module holds now; false when an allocation failed.
bool GLB_UpdateModuleDynBuffers(GLB_BUFFERS *pstGlbBuffers, const GLB_LogFile &log);
// Frees everything of a handle (not the handle itself).
void GLB_CleanUpGlbBuffersPointer(GLB_BUFFERS *pstGlbBuffers);

// Stages of one frame.
void MAINP_RunDepthPostProcess(GLB_BUFFERS *pstGlbBuffers, PP_IMG *pstDepth, PP_IMG *pstAmp, PP_IMG *pstConfidence,
                               PP_IMG *pstFlag, PP_IMG *pstPointCloud, unsigned *puiSuccFlag, unsigned *puiAbnormalFlag,
                               uint8_t ucEnableLogFile);
void MAINP_RunGrayPostProcess(GLB_BUFFERS *pstGlbBuffers, PP_IMG *pstGray, PP_IMG *pstDepth, unsigned *puiSuccFlag,
                              unsigned *puiAbnormalFlag, uint8_t ucEnableLogFile);
void MAINC_RunGrayMapping(GLB_BUFFERS *pstGlbBuffers, PP_IMG *pstGray, unsigned *puiSuccFlag, unsigned *puiAbnormalFlag,
                          uint8_t ucEnableLogFile);

BBOOL MAINP_IsInOutImageValid(const PP_IMG *pstImg);
BBOOL MAINP_IsOtherImageValid(const PP_IMG *pstImg, int iWidth, int iHeight);
// Per-pixel steps of the depth pipeline: vector lanes over contiguous pixel
// chunks of the row-band team (results independent of the team size), and
// their plain scalar references (_Ref).
void MAINP_ValidDepthLimit(uint16_t *pusDepth, uint8_t *pucConfidence, PP_DYNPARA stDynParas, float fUnitOfDepthMM,
                           int iLen);
void MAINP_ValidDepthLimit_Ref(uint16_t *pusDepth, uint8_t *pucConfidence, PP_DYNPARA stDynParas, float fUnitOfDepthMM,
                               int iLen);
void MAINP_Depth_US16_To_DEPTH16(uint16_t *pusImage, uint8_t *pucConfidence, float fUnitOfDepthMM, int iLen,
                                 BBOOL bCalcConfidenceSucc);
void MAINP_Depth_US16_To_DEPTH16_Ref(uint16_t *pusImage, uint8_t *pucConfidence, float fUnitOfDepthMM, int iLen,
                                     BBOOL bCalcConfidenceSucc);
BBOOL MAINP_Depth_XYR_To_XYZ(uint16_t *pusImage, char *pcPointCloud, POINTCLOUD_DATA_TYPE ePointCloudType, int iLen,
                             float fUnitOfDepthMM);
BBOOL MAINP_Depth_XYR_To_XYZ_Ref(uint16_t *pusImage, char *pcPointCloud, POINTCLOUD_DATA_TYPE ePointCloudType, int iLen,
                                 float fUnitOfDepthMM);
void MAINP_UpdataOutConfidence(PP_IMG *pstConfidence);

}  // namespace NAMESPACE_PP

#endif  // PP_MAIN_MAINP_INTERNAL_H
