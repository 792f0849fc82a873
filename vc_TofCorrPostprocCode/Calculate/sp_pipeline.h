// Per-pixel pass of one frequency slot (SP_): depth from the phase
// differences through the arctangent table, amplitude, low-signal flag and
// the depth correction terms, mirror and digital binning undone.
#ifndef CORR_CALCULATE_SP_PIPELINE_H
#define CORR_CALCULATE_SP_PIPELINE_H

#include <cstdint>

#include "Common/glb_buffers.h"
#include "Common/glb_debug.h"

namespace NAMESPACE_CORR {

typedef struct SFreqPipelineInputParas {
    GLB_BUFFERS *pstGlbBuffers;
    const int16_t *psPhaseDiff[2];
    uint16_t usInWidth;
    uint16_t usInHeight;
    uint16_t usOutWidth;
    uint16_t usOutHeight;
    BBOOL bSkipInvalidDigitalBinningCols;
    uint8_t ucFreqID;
    float fUnitOfDepth;
    CORR_RUN_COSTTIME *pstCostTimeRun;
    BBOOL bEnableMonitorPnt;
    int iMonitorPnt;
    void *pstMonitorPntInfo;
} SP_INPARAS;

typedef struct SFreqPipelineOutputParas {
    int32_t *piOutDepth;
    uint16_t *pusOutAmp;
    FLAG_PIXEL *pcOutFlag;
} SP_OUTPARAS;

// Correction terms of one slot, gathered before the pass.
typedef struct SFreqPipelineTerms {
    const int32_t *piAtan2LUT;
    int iThPhSubLow31;
    int iTOffsetLSB;
    const int32_t *piLUTErrLSB;
    int iLUTErrLSBLen;
    int iLUTDistLSB_Start;
    const int32_t *piFPPNErrImageLSB;  // null: no FPPN term
    int iManualOffsetLSB;
    const int32_t *piOut2PhaseCoorMap;  // mirrored variants
    int32_t *piWigCorrErrImageLSB;      // base-frequency capture
    int32_t *piBaseFreqDepthLSBBeforeWigCorr;
    float fUnitOfDepth;
    BBOOL bDBinning;
    // Optional (null: not used): the arctangent and wiggling tables joined
    // (SP_BuildAtanWigLUT), so the fast pass reads one entry per pixel.
    const int32_t *piAtanWigLUT;
    // Optional (null: not used): the base-frequency capture in one image,
    // depth and error packed as in the joined table; set only with a joined
    // table (whose entries fit those bits), in place of the two images.
    int32_t *piBaseWigPackedLSB;
} SP_TERMS;

// Joined table: entry (o << 12) + k for octant o (bit 2: Y < 0, bit 1:
// X <= 0 after the half turn, bit 0: the upper half of the octant pair) and
// arctangent index k holds depth D = base(o) + atan[k] in bits 0-14 and the
// wiggling error the pass subtracts at D in bits 15-31 (signed); entries
// 32768 and 32769 the depth 0 and 15000 of Y = 0. Depends only on the
// arctangent table, the wiggling table and the unit, so it is built when
// those change, never per frame.
constexpr int SP_ATAN_WIG_LUT_LEN = 8 * 4096 + 2;
// Wiggling error of depth D as the pass reads it.
int SP_WiggleErrOf(int iD, const SP_TERMS &t);
// False (and the table must not be used) when a depth or an error does not
// fit its bits.
bool SP_BuildAtanWigLUT(int32_t *piOut, const SP_TERMS &t);

// Fills the pipeline records of slot ucFreqID.
void MAINC_SetInOutParasSP(SP_INPARAS *pstIn, SP_OUTPARAS *pstOut, GLB_BUFFERS *pstGlbBuffers, int32_t *piDepth,
                           uint16_t *pusAmp, FLAG_PIXEL *pcFlag, uint8_t ucFreqID, CORR_RUN_COSTTIME *pstCost,
                           unsigned int *puiSuccFlag, unsigned char ucEnableLogFile);
// Gathers the terms and runs the pass of the slot.
void SP_RunThisFreqPipeline(SP_INPARAS *pstIn, SP_OUTPARAS *pstOut, unsigned int *puiSuccFlag,
                            unsigned int *puiAbnormalFlag, unsigned char ucEnableLogFile);

// The pass over nOut output pixels: scalar reference, written exactly as
// the pass is defined.
void SP_Pipeline_Ref(const int16_t *psDiff31, const int16_t *psDiff42, int32_t *piDepth, uint16_t *pusAmp,
                     FLAG_PIXEL *pcFlag, long nOut, const SP_TERMS &stTerms);
// The pass as the library runs it (fast path where available); equal to
// the reference.
void SP_Pipeline(const int16_t *psDiff31, const int16_t *psDiff42, int32_t *piDepth, uint16_t *pusAmp,
                 FLAG_PIXEL *pcFlag, long nOut, const SP_TERMS &stTerms);

// Wraps a negative corrected depth into [0, 30000) and returns the whole
// ranges added (exact, not limited to 255).
inline int SP_WrapCount(int iS) { return iS < 0 ? static_cast<int>((-static_cast<long long>(iS) + 29999) / 30000) : 0; }

}  // namespace NAMESPACE_CORR

#endif  // CORR_CALCULATE_SP_PIPELINE_H
