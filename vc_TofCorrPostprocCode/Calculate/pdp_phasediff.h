// Phase-difference processing (PDP_): the two difference images of a
// frequency slot, the column-edge flags of the sensor's column groups, and
// the smoothing switch.
#ifndef CORR_CALCULATE_PDP_PHASEDIFF_H
#define CORR_CALCULATE_PDP_PHASEDIFF_H

#include <cstdint>

#include "Common/glb_buffers.h"

namespace NAMESPACE_CORR {

typedef struct PDP_Global_Variables {
    BBOOL bEnableInitOnce;
    BBOOL bHasPhaseEdgeCreated;
    BBOOL bEnablePhaseProcess;  // follows the smoothing switch
    COOR_MAP *pstCoorMap;
    CORR_PIXEL_PHASE_MODE ePhaseMode;
    CORR_PIXEL_BINNING_MODE eCaliBinningMode;
    uint16_t usInWidth;
} PDP_GLBVAR;

typedef struct PDP_Global_Buffer_Pointer {
    uint32_t uiFixBufferBytes;
    uint32_t uiDynBufferBytes;
    PDP_GLBVAR *pstGlbVars;
    int16_t *piPhaseEdgeFlag;  // one per input column
    // Smoothing working buffers, two parts per slot (difference 31, 42):
    // two expanded rows of W + 2 and column sums of W + 2.
    int16_t *psExpandImg;
    uint32_t uiExpandImgBufferBytes;
    int32_t *piEachColSum;
    uint32_t uiEachColSumBufferBytes;
    int iBufWidth;
    int iBufHeight;
    int iBufParts;
    // Row pass of the four-phase differences with their smoothing, for up
    // to PDP_MAX_BANDS row bands: per band two difference rows of W + 2 and
    // two rings of three smoothed-across rows of W.
    int16_t *psBandRows;
    int32_t *piBandRings;
} PDP_GLB_BUFFERS;
constexpr int PDP_MAX_BANDS = 4;

// Work run on each input pixel before its differences are taken (the
// motion-blur repair riding in the same row pass): pfRun(pCtx, b, e) for
// pixel ranges [b, e) covering [0, W x H) once each, in order.
typedef struct PDP_Pixel_Hook {
    void (*pfRun)(void *pCtx, long b, long e);
    void *pCtx;
} PDP_PIXEL_HOOK;

enum PDP_SUCCESS_FLAG : unsigned int {
    PDP_SUCCESS = 0,
    PDP_FAIL_INVALID_INPUT_IMG = 1,
    PDP_FAIL_INVALID_INPARA = 2,
    PDP_FAIL_INVALID_THIS_GLB_BUFFER = 4,
    PDP_FAIL_INVALID_GLB_VARS_POINTER = 8,
    PDP_FAIL_INVALID_IN_PHASE_IMG = 16,
    PDP_FAIL_INVALID_INSIZE = 32,
    PDP_FAIL_INVALID_ALLOCAT_BUFFER = 64,
    PDP_FAIL_INVALID_PHASE_DIFF_BUFFER = 128,
    PDP_FAIL_INVALID_INIT_ONCE = 256,
    PDP_FAIL_INVALID_CALC_PHASE_DIFF = 512,
    PDP_FAIL_INVALID_PHASE_DIFF_FILTER = 1024
};
constexpr unsigned int PDP_ABNORMALS_INVALID_PHASE_EDGE_FLAG = 4;

typedef struct PDPInputOutputParas {
    void *pThisGlbBuffer;
    void *pGlbBuffer_PhaseFPPN;
    const uint16_t *pusPhases[4];
    int16_t *psPhaseDiff[2];
    // Optional: run over every input pixel by PDP_PhaseDiffProcess before
    // it is read (also when the stage fails).
    const PDP_PIXEL_HOOK *pstPreHook;
    uint16_t usWidth;
    uint16_t usHeight;
    uint8_t ucFreqID;
    uint8_t ucModFreqsNum;
    uint8_t ucDepthPhaseNum;
    BBOOL bThisWorkStatusChanged;
    CORR_PIXEL_PHASE_MODE ePixelPhaseMode;
    CORR_PIXEL_BINNING_MODE eCaliBinningMode;
    BBOOL bEnableCalcCostTime;
    BBOOL bEnableMonitorPnt;
    int iMonitorPnt;
    float fCostTimeMS_InitOnce;
    float fCostTimeMS_CalcPhaseDiff;
    float fCostTimeMS_PhaseDiffFilter;
    uint16_t usMonitor_Phase0, usMonitor_Phase1, usMonitor_Phase2, usMonitor_Phase3;
    int16_t sMonitor_PhaseDiff31, sMonitor_PhaseDiff42, sMonitor_PhaseDiff31_Filter, sMonitor_PhaseDiff42_Filter;
} PDP_INOUTPARAS;

PDP_GLB_BUFFERS *PDP_AllocateFixGlbBuffers();
void PDP_InitGlbVars(PDP_GLB_BUFFERS *pst);
void PDP_ReleaseGlbBuffers(void **pp);
// Smoothing switch of the dynamic configuration.
void PDP_SetEnablePhaseProcess(void *pRecord, BBOOL bEnable);
// New output-to-calibration map: the edge flags are rebuilt from it.
void PDP_SetCoorMap(void *pRecord, COOR_MAP *pstMap, CORR_PIXEL_PHASE_MODE ePhaseMode,
                    CORR_PIXEL_BINNING_MODE eCaliBinning, uint16_t usInWidth);
BBOOL PDP_CreatePhaseEdgeFlag(PDP_GLB_BUFFERS *pst, CORR_PIXEL_PHASE_MODE ePhaseMode,
                              CORR_PIXEL_BINNING_MODE eCaliBinning, int iInWidth);
void PDP_InitOnce(PDP_INOUTPARAS *pstPara, unsigned int *puiSuccFlag, unsigned int *puiAbnormalFlag);

// Smoothing buffers for W x H input images and F slots (allocated once,
// when the smoothing is first switched on); 1 when they exist.
BBOOL PDP_AllocateDynGlbBuffers(PDP_GLB_BUFFERS *pst, int iWidth, int iHeight, int iFreqs);
void PDP_ReleaseDynBuffers(PDP_GLB_BUFFERS *pst);
// Smoothing of one difference image in place: the 3 x 3 mean that takes the
// centre column in place of a neighbour across a column-group border
// (psEdge: one flag per column). Scalar reference written as defined, and
// the running-sum pass the library runs (psExpand: 2 x (W + 2), two saved
// rows; piColSum: W + 2); equal results.
void PDP_ImgMeanFilter_Ref(int16_t *psImg, const int16_t *psEdge, int iWidth, int iHeight);
void PDP_ImgMeanFilter(int16_t *psImg, int16_t *psExpand, int32_t *piColSum, const int16_t *psEdge, int iWidth,
                       int iHeight);
// Four-phase differences and their smoothing in one row pass: equal to
// PDP_CalcPhaseDiff4_Ref followed by PDP_ImgMeanFilter_Ref of both images
// (psEdge may be null), with pstHook (may be null) run on each row of
// pixels before its differences. psBandRows: 2 (W + 2) per band;
// piBandRings: 6 W per band; bands = min(threads, iMaxBands).
void PDP_CalcPhaseDiff4Smoothed(const uint16_t *pusP0, const uint16_t *pusP1, const uint16_t *pusP2,
                                const uint16_t *pusP3, int16_t *psDiff31, int16_t *psDiff42, int16_t *psBandRows,
                                int32_t *piBandRings, int iMaxBands, const int16_t *psEdge, int iWidth, int iHeight,
                                const PDP_PIXEL_HOOK *pstHook);
// 1 when the slot's inputs, outputs and buffers allow the one-pass
// four-phase differences with smoothing (else the two passes run and report
// what is missing).
bool PDP_CanSmoothInRowPass(const PDP_INOUTPARAS *pstPara);
// The smoothed differences at the monitor point, when it is on.
void PDP_NoteFilteredMonitor(PDP_INOUTPARAS *pstPara);
// Both difference images of the slot (two threads, one image each); adds
// PDP_FAIL_INVALID_ALLOCAT_BUFFER when the buffers are missing.
void PDP_PhaseDiffImgMeanFilter(PDP_INOUTPARAS *pstPara, int iHalfX, int iHalfY, unsigned int *puiSuccFlag,
                                unsigned char ucEnableLogFile);

unsigned int PDP_PhaseDiffProcess(PDP_INOUTPARAS *pstPara, unsigned char ucEnableLogFile);
void PDP_CalcPhaseDiffImg_4Phase(PDP_INOUTPARAS *pstPara, unsigned int *puiSuccFlag, unsigned char ucEnableLogFile);
void PDP_CalcPhaseDiffImg_2Phase(PDP_INOUTPARAS *pstPara, unsigned int *puiSuccFlag, unsigned char ucEnableLogFile);

// Four-phase differences as the library runs them (vector lanes, row bands
// of CORR_MAX_IMG_WIDTH pixels); pstHook (may be null) is run on each band
// of pixels before its differences.
void PDP_CalcPhaseDiff4(const uint16_t *pusP0, const uint16_t *pusP1, const uint16_t *pusP2, const uint16_t *pusP3,
                        int16_t *psDiff31, int16_t *psDiff42, long n, const PDP_PIXEL_HOOK *pstHook = nullptr);
// Scalar reference of the four-phase differences over n pixels.
void PDP_CalcPhaseDiff4_Ref(const uint16_t *pusP0, const uint16_t *pusP1, const uint16_t *pusP2, const uint16_t *pusP3,
                            int16_t *psDiff31, int16_t *psDiff42, long n);

}  // namespace NAMESPACE_CORR

#endif  // CORR_CALCULATE_PDP_PHASEDIFF_H
