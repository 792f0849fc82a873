// Motion-blur removal (DMB_): in four-phase data a pixel whose two
// opposite-phase sums disagree saw motion between the sub-frames; it is
// marked in flag bit 0 and its first two phases are rebuilt from the last
// two and a running per-pixel offset estimate.
#ifndef CORR_CALCULATE_DMB_MOTIONBLUR_H
#define CORR_CALCULATE_DMB_MOTIONBLUR_H

#include <cstdint>

#include "Common/glb_buffers.h"

namespace NAMESPACE_CORR {

typedef struct DMB_Global_Variables {
    BBOOL bEnableInitOnce;
    BBOOL bHasPhaseOffsetCreated;
    BBOOL bEnableDeMotionBlur;  // follows the dynamic switch
    float fMotionBlurThresh;
} DMB_GLBVAR;

typedef struct DMB_Global_Buffer_Pointer {
    uint32_t uiFixBufferBytes;
    uint32_t uiDynBufferBytes;
    DMB_GLBVAR *pstGlbVars;
    int8_t *pcOffsetImage;  // running offset estimate, one per input pixel
    uint32_t uiOffsetLen;
} DMB_GLB_BUFFERS;

enum DMB_SUCCESS_FLAG : unsigned int {
    DMB_SUCCESS = 0,
    DMB_FAIL_INVALID_INPUT_IMG = 1,
    DMB_FAIL_INVALID_INPARA = 2,
    DMB_FAIL_INVALID_THIS_GLB_BUFFER = 4,
    DMB_FAIL_INVALID_GLB_VARS_POINTER = 8,
    DMB_FAIL_INVALID_IN_IMG = 16,
    DMB_FAIL_INVALID_INSIZE = 32,
    DMB_FAIL_INVALID_ALLOCAT_BUFFER = 64,
    DMB_FAIL_INVALID_DE_MOTION_BLUR_BUFFER = 128,
    DMB_FAIL_INVALID_INIT_ONCE = 256,
    DMB_FAIL_INVALID_CALC_PHASE_MEAN = 512,
    DMB_FAIL_INVALID_MOTION_BLUR_MARKS = 1024,
    DMB_FAIL_INVALID_DE_MOTION_BLUR = 2048,
    DMB_FAIL_INVALID_PHASE_OFFSET_FLAG = 4096
};

typedef struct DMB_Input_Output_Paras {
    DMB_GLB_BUFFERS *pThisGlbBuffer;
    uint16_t *pusPhases[4];  // the slot's phase sub-frames (rewritten in place)
    FLAG_PIXEL *pstFlag;     // the slot's flag image
    long lFlagLen;           // its pixels
    const uint16_t *pusBg;   // first background sub-frame, or none
    uint16_t usWidth;
    uint16_t usHeight;
    uint8_t ucFreqID;
    uint8_t ucModFreqsNum;
    uint8_t ucDepthPhaseNum;
    BBOOL bThisWorkStatusChanged;
} DMB_INOUTPARAS;

DMB_GLB_BUFFERS *DMB_AllocateFixGlbBuffers();
void DMB_InitGlbVars(DMB_GLB_BUFFERS *pst);
// Offset image of iLen pixels (kept when it exists with that length).
BBOOL DMB_AllocateDynGlbBuffers(DMB_GLB_BUFFERS *pst, long iLen);
void DMB_ReleaseDynBuffers(DMB_GLB_BUFFERS *pst);
void DMB_ReleaseGlbBuffers(void **pp);
// The dynamic switch: turning it on allocates the offset image (iLen input
// pixels) and re-arms the one-time step. 0 when the buffer cannot be had.
BBOOL DMB_SetEnable(DMB_GLB_BUFFERS *pst, BBOOL bEnable, long iLen);

unsigned int DMB_DeMotionBlurProcess(DMB_INOUTPARAS *pstPara, unsigned char ucEnableLogFile);

// The stage split in two, so the marks can ride in the row pass of the
// phase differences: DMB_BeginPixels makes the checks and the one-time step
// and returns what DMB_DeMotionBlurProcess would (its job has n = 0 when no
// pixel is to be touched); DMB_RunPixels then does the marks and correction
// of pixels [b, e) clipped to the job's n. Every pixel once, in any order of
// disjoint ranges, gives the whole stage's result.
typedef struct DMB_Pixels_Job {
    uint16_t *pusP0;
    uint16_t *pusP1;
    const uint16_t *pusP2;
    const uint16_t *pusP3;
    int8_t *pcOffset;
    FLAG_PIXEL *pstFlag;
    long n;
    float fThresh;
    bool bCorrect;
} DMB_PIXELS;
unsigned int DMB_BeginPixels(DMB_INOUTPARAS *pstPara, DMB_PIXELS *pstJob);
void DMB_RunPixels(void *pstJob, long b, long e);
void DMB_InitOnce(DMB_INOUTPARAS *pstPara, unsigned int *puiSucc);
void DMB_CalcPhaseOffsetMean(DMB_INOUTPARAS *pstPara, unsigned int *puiSucc);

// Marks and correction over pixels [0, n): flag bit 0 set on blurred
// pixels, offsets updated by the others, the first two phases of blurred
// pixels rebuilt when bCorrect. Scalar reference as defined, and the pass
// the library runs (vector lanes where available); equal results.
void DMB_MarksAndCorrect_Ref(uint16_t *pusP0, uint16_t *pusP1, const uint16_t *pusP2, const uint16_t *pusP3,
                             int8_t *pcOffset, FLAG_PIXEL *pstFlag, long n, float fThresh, bool bCorrect);
void DMB_MarksAndCorrect(uint16_t *pusP0, uint16_t *pusP1, const uint16_t *pusP2, const uint16_t *pusP3,
                         int8_t *pcOffset, FLAG_PIXEL *pstFlag, long n, float fThresh, bool bCorrect);

}  // namespace NAMESPACE_CORR

#endif  // CORR_CALCULATE_DMB_MOTIONBLUR_H
