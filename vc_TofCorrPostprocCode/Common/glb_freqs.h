// Frequency model of a handle (achievable frequencies, real frequency and
// depth unit per slot), background matching, the calibration pixel mode and
// the coordinate maps between output, calibration and phase images.
#ifndef CORR_COMMON_GLB_FREQS_H
#define CORR_COMMON_GLB_FREQS_H

#include "Common/glb_buffers.h"

namespace NAMESPACE_CORR {

// Millimetres of one unambiguous range of a frequency in MHz; 0 for a
// frequency at or below 1e-6 in magnitude.
float GLB_CalcThisFreqMaxDistMM(float fFreqMHz);
// Millimetres per LSB when fMaxDistMM spans the 16-bit range.
float GLB_CalcUnitOfDepth16S(float fMaxDistMM);

// A nominal frequency the library accepts: above 1e-6 and at most 321 MHz.
bool GLB_IsValidModFreqMHz(float fFreqMHz);

// Rebuilds (switch 1, sensor 5830) the table of achievable frequencies for
// maximum frequency iMaxFreqMHz, then the real frequency of every slot, the
// ascending order of the slots and the fusion base slot.
void GLB_InitGlbFixVars_ModFreqs(GLB_FIXVAR *pstGlbFixVars, int iMaxFreqMHz, BBOOL bRebuild);
// fThisUnitOfDepthMM of every slot (0 for an unusable frequency).
void GLB_CalcThisUnitOfDepthMM(GLB_FIXVAR *pstGlbFixVars);
// ucValidBgId: the background whose integration time equals the gray's.
void GLB_GetBgId(GLB_FIXVAR *pstGlbFixVars);

CALI_CORR_PIXEL_MODE GLB_IsCaliAndCorrPixelModeMatch(const GLB_CALI_SENSOR_STATUS *pstCali,
                                                     const GLB_WORK_SENSOR_STATUS *pstWork, uint16_t usOutWidth,
                                                     uint16_t usOutHeight);

// Calibration column and row tables for a work read-out (steps of 0 count
// as 1). pX / pY hold at least caliW / caliH entries; pXTemp / pYTemp are
// scratch tables of the same size. Unit lengths and times are written.
void GLB_GetCoordinateMapOut2Cali(int iCaliW, int iCaliH, CORR_PIXEL_BINNING_MODE eBinning, int iStepX, int iStepY,
                                  int iStartX, int iStartY, BBOOL bFollowReadOut, int *pX, int *pXTemp, int *pY,
                                  int *pYTemp, int *piXUnitLen, int *piYUnitLen, int *piXTimes, int *piYTimes);
// Cuts the tables to the output rectangle into the map. Returns 0 when the
// tables do not cover the rectangle (an entry would be read past a unit).
BBOOL GLB_GetCoordinateMapInROI(const int *pX, int iXUnitLen, int iXTimes, const int *pY, int iYUnitLen, int iYTimes,
                                RECT16S rsOut, COOR_MAP *pstMap);

// Output-to-phase map of the handle; 1 on success.
BBOOL GLB_CalcOut2PhaseCoorMap(GLB_BUFFERS *pstGlbBuffers, GLB_FIXVAR *pstGlbFixVars);

}  // namespace NAMESPACE_CORR

#endif  // CORR_COMMON_GLB_FREQS_H
