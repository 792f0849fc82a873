// Per-frame preparation of the correction library: cutting the input into
// sub-frames, reading the embedded data, refreshing the frequency model,
// calibration pixel mode and coordinate maps, pre-processing the raw
// sub-frames; and the image helpers the gray and background paths use.
#ifndef CORR_PREPROCESS_PRE_FRAME_H
#define CORR_PREPROCESS_PRE_FRAME_H

#include <cstdio>

#include "Common/glb_buffers.h"
#include "Common/glb_debug.h"
#include "Common/glb_log.h"
#include "PreProcess/pre_ebd.h"

namespace NAMESPACE_CORR {

void PRE_InitEachFrame(GLB_BUFFERS *pstGlbBuffers, GLB_FIXVAR *pstGlbFixVars, CORR_INDATAS *pstInDatas,
                       CORR_OUTDATAS *pstOutDatas, unsigned int *puiSuccFlag, unsigned int *puiAbnormalFlag,
                       unsigned char ucEnableLogFile, CORR_RUN_COSTTIME *pstCostTime);
void PRE_ParseInputData(CORR_INDATAS *pstInDatas, GLB_FIXVAR *pstGlbFixVars, unsigned int *puiSuccFlag,
                        unsigned int *puiAbnormalFlag, unsigned char ucEnableLogFile);
void PRE_GetInImgsAndEbdsBuffer(CORR_INDATAS *pstInDatas, uint8_t ucSubFrames, uint16_t usInWidth, uint16_t usInHeight,
                                CORR_EBD_TYPE eEbdType, uint32_t uiEbdBytes, uint16_t **ppusInImgs, char **ppcInEbds,
                                unsigned int *puiSuccFlag, unsigned char ucEnableLogFile);
void PRE_ParseEbdsInfo_5830(GLB_FIXVAR *pstGlbFixVars, unsigned char ucEnableLogFile);
// The record of sub-frame k into *pstOut; 0 when it has no embedded data.
BBOOL PRE_GetThisEbdStruct_5830(const GLB_FIXVAR *pstGlbFixVars, int k, EMBEDDED_DATA_t *pstOut);

void PRE_SaveThisFreqsInCali(GLB_FIXVAR *pstGlbFixVars);
void PRE_GetThisFreqsInCaliId(GLB_FIXVAR *pstGlbFixVars);
void PRE_CalcAndSetCaliCorrPixelMode(GLB_BUFFERS *pstGlbBuffers, GLB_FIXVAR *pstGlbFixVars, FILE *fpLog);
BBOOL PRE_CalcAndSetOut2CaliCoorMap(GLB_BUFFERS *pstGlbBuffers, GLB_FIXVAR *pstGlbFixVars);
// Pixel mode, both coordinate maps; ORs CORR_ARITH_ABNORMAL_INVALID_COOR_MAP
// (or the Init value when bAtInit) for a failed map.
void PRE_RefreshSetUp(GLB_BUFFERS *pstGlbBuffers, GLB_FIXVAR *pstGlbFixVars, unsigned int *puiAbnormalFlag,
                      BBOOL bAtInit, const GLB_LogFile &log);

// Byte swap of each 16-bit sample, then a right shift (uiShift < 16), in
// place; the second is the per-sample reference of the first.
void PRE_SwapShiftSamples(uint16_t *pus, size_t n, unsigned uiShift);
void PRE_SwapShiftSamples_Reference(uint16_t *pus, size_t n, unsigned uiShift);
void PRE_PreprocessData(GLB_FIXVAR *pstGlbFixVars, BBOOL bEnableCostTime, float *pfCostSwapMS, float *pfCostSubBgMS,
                        BBOOL *pbSwapTimed, BBOOL *pbSubBgTimed);

// Gray or background sub-frame into the output grid with mirror and digital
// binning undone.
void PRE_ProcessImageIn2Out(const uint16_t *pusIn, int iInW, int iInH, uint16_t *pusOut, int iOutW, int iOutH,
                            CORR_PIXEL_MIRROR_MODE eMirror, CORR_PIXEL_BINNING_MODE eBinning);
// In-place mirror; usRowScratch (at least iW entries) serves the up-down
// exchange so nothing is allocated per frame.
void PRE_FlipImageItself(uint16_t *pusImg, int iW, int iH, CORR_PIXEL_MIRROR_MODE eMirror);
void PRE_FlipImageItself(uint8_t *pucImg, int iW, int iH, CORR_PIXEL_MIRROR_MODE eMirror);
void PRE_FlipImageItself(int32_t *piImg, int iW, int iH, CORR_PIXEL_MIRROR_MODE eMirror);
void PRE_InvertImageValues(uint16_t *pusImg, int iLen, uint16_t usZero, int iNegativeMode);
void PRE_MinusZeroValue(uint16_t *pusImg, int iLen, uint16_t usZero, int iNegativeMode);

}  // namespace NAMESPACE_CORR

#endif  // CORR_PREPROCESS_PRE_FRAME_H
