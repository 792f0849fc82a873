// Depth module (CD_): the 4096-entry arctangent table in depth LSB and the
// per-pixel depth and amplitude from the two phase differences.
#ifndef CORR_CALCULATE_CD_DEPTH_H
#define CORR_CALCULATE_CD_DEPTH_H

#include <cmath>
#include <cstdint>
#include <cstdio>

#include "Common/glb_buffers.h"

namespace NAMESPACE_CORR {

constexpr int CD_ATAN2_LUT_LEN = 4096;

typedef struct CalcDepth_Global_Variables {
    BBOOL bEnableInitOnce;
    BBOOL bHasAtan2LutCreated;
    uint8_t ucThPhSubLow31;
} CD_GLBVAR;

typedef struct CalcDepth_Global_Buffer_Pointer {
    uint32_t uiFixBufferBytes;
    uint32_t uiDynBufferBytes;
    CD_GLBVAR *pstGlbVars;
    int32_t *piAtan2LUT_DistLSB;
} CD_GLB_BUFFERS;

enum CD_SUCCESS_FLAG : unsigned int {
    CD_SUCCESS = 0,
    CD_FAIL_INVALID_GLB_VARS_POINTER = 1,
    CD_FAIL_NO_CREATE_ATAN_LUT = 2
};

CD_GLB_BUFFERS *CD_AllocateFixGlbBuffers();
void CD_InitGlbVars(CD_GLB_BUFFERS *pst);
void CD_ReleaseGlbBuffers(void **pp);
void CD_InitOnce(CD_GLB_BUFFERS *pst, unsigned int *puiSuccFlag, FILE *fpLog);
void CD_CalcAtan2LUT_DistLSB(int32_t *piLUT);
const int32_t *CD_GetAtan2LUT_DistLSB(const CD_GLB_BUFFERS *pst);

// Phase angle atan2(Y, X) in [0, 2 pi) as depth LSB (30000 per turn) by
// octant reduction onto the table.
inline int CD_CalcDistByPhaseDiff(int iX, int iY, const int32_t *piLUT)
{
    if (iY == 0) return iX >= 0 ? 0 : 15000;
    int iBase = 0;
    if (iY < 0) {
        iX = -iX;
        iY = -iY;
        iBase += 15000;
    }
    int a;
    int b;
    if (iX > 0) {
        a = iY;
        b = iX;
    } else {
        a = -iX;
        b = iY;
        iBase += 7500;
    }
    int k;
    if (a < b) {
        k = (4095 * a) / b;  // a, b <= 65536: no overflow
    } else {
        k = (4095 * (a - b)) / (a + b);
        iBase += 3750;
    }
    return iBase + piLUT[k];
}

inline uint16_t CD_CalcAmplitudeByPhaseDiff(int iPhaseDiff31, int iPhaseDiff42)
{
    const double d =
        std::sqrt(static_cast<double>(iPhaseDiff31) * iPhaseDiff31 + static_cast<double>(iPhaseDiff42) * iPhaseDiff42);
    return static_cast<uint16_t>(static_cast<int>(d + 1.5) >> 1);
}

}  // namespace NAMESPACE_CORR

#endif  // CORR_CALCULATE_CD_DEPTH_H
