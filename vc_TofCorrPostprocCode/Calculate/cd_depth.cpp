// Depth module: arctangent table and module record.
#include "Calculate/cd_depth.h"

#include <cmath>

namespace NAMESPACE_CORR {

namespace {
constexpr const char *kInvalidVarsCn =
    "\xe6\x97\xa0\xe6\x95\x88\xe7\x9a\x84\xe5\x85\xa8\xe5\xb1\x80\xe5\x8f\x98\xe9\x87\x8f\xe7\xbb\x93\xe6\x9e\x84"
    "\xe4\xbd\x93\xe6\x8c\x87\xe9\x92\x88";  // invalid global variable record pointer
}

// The three allocations share one byte counter, and its total is stored as uiFixBufferBytes. If
// either member allocation fails, the whole record goes back through CD_ReleaseGlbBuffers, so the
// caller gets either a complete record or nullptr.
CD_GLB_BUFFERS *CD_AllocateFixGlbBuffers()
{
    uint32_t uiBytes = 0;
    CD_GLB_BUFFERS *pst = GLB_CallocArray<CD_GLB_BUFFERS>(1, &uiBytes);
    if (pst == nullptr) return nullptr;
    pst->pstGlbVars = GLB_CallocArray<CD_GLBVAR>(1, &uiBytes);
    pst->piAtan2LUT_DistLSB = GLB_CallocArray<int32_t>(CD_ATAN2_LUT_LEN, &uiBytes);
    pst->uiFixBufferBytes = uiBytes;
    if (pst->pstGlbVars == nullptr || pst->piAtan2LUT_DistLSB == nullptr) {
        void *p = pst;
        CD_ReleaseGlbBuffers(&p);
        return nullptr;
    }
    return pst;
}

// Sets bEnableInitOnce so the next CD_InitOnce builds the table. Until then the table counts as
// not created, and CD_GetAtan2LUT_DistLSB returns nullptr.
void CD_InitGlbVars(CD_GLB_BUFFERS *pst)
{
    if (pst == nullptr || pst->pstGlbVars == nullptr) return;
    pst->pstGlbVars->bEnableInitOnce = 1;
    pst->pstGlbVars->bHasAtan2LutCreated = 0;
    pst->pstGlbVars->ucThPhSubLow31 = 10;
}

// Takes a pointer to the caller's pointer so that it can clear it. A second call on the same
// pointer returns at the null check.
void CD_ReleaseGlbBuffers(void **pp)
{
    if (pp == nullptr || *pp == nullptr) return;
    auto *pst = static_cast<CD_GLB_BUFFERS *>(*pp);
    GLB_FreeArray(&pst->pstGlbVars, 1, nullptr);
    GLB_FreeArray(&pst->piAtan2LUT_DistLSB, CD_ATAN2_LUT_LEN, nullptr);
    GLB_FreeArray(&pst, 1, nullptr);
    *pp = nullptr;
}

// Entry i is atan2(i, 4095) times the fixed scale. The +0.5 before truncation rounds to nearest
// because every value is non-negative. Since i runs from 0 to 4095, the angles run from 0 to pi/4:
// this is the octant that CD_CalcDistByPhaseDiff reduces onto.
void CD_CalcAtan2LUT_DistLSB(int32_t *piLUT)
{
    for (int i = 0; i < CD_ATAN2_LUT_LEN; ++i) {
        piLUT[i] = static_cast<int32_t>(std::fma(std::atan2(static_cast<double>(i), 4095.0), 4774.64829275686, 0.5));
    }
}

// Failure bits are ORed into *puiSucc, so bits set earlier by the caller are kept. The table is
// built only while bEnableInitOnce is 1.
void CD_InitOnce(CD_GLB_BUFFERS *pst, unsigned int *puiSucc, FILE *fpLog)
{
    if (pst == nullptr || pst->pstGlbVars == nullptr) {
        *puiSucc |= CD_FAIL_INVALID_GLB_VARS_POINTER;
        if (fpLog != nullptr) {
            std::fprintf(fpLog, "\n------ CD_FAIL_INVALID_GLB_VARS_POINTER: %s\n", kInvalidVarsCn);
            std::fprintf(fpLog, "       Error: 'CD_GLBVAR* pstGlbVars' = NULL\n");
        }
        return;
    }
    CD_GLBVAR *pstVars = pst->pstGlbVars;
    if (pstVars->bEnableInitOnce != 1) return;
    if (pst->piAtan2LUT_DistLSB != nullptr) {
        CD_CalcAtan2LUT_DistLSB(pst->piAtan2LUT_DistLSB);
        pstVars->bHasAtan2LutCreated = 1;
    } else {
        pstVars->bHasAtan2LutCreated = 0;
        *puiSucc |= CD_FAIL_NO_CREATE_ATAN_LUT;
    }
    // Cleared on the failing branch too. A missing table is therefore flagged only once, and later
    // calls return at the bEnableInitOnce check until CD_InitGlbVars re-arms it.
    pstVars->bEnableInitOnce = 0;
    pstVars->ucThPhSubLow31 = 10;
}

// Gives nullptr until CD_InitOnce has filled the table. Callers must check the result before
// passing it to CD_CalcDistByPhaseDiff.
const int32_t *CD_GetAtan2LUT_DistLSB(const CD_GLB_BUFFERS *pst)
{
    if (pst == nullptr || pst->pstGlbVars == nullptr || pst->pstGlbVars->bHasAtan2LutCreated != 1) return nullptr;
    return pst->piAtan2LUT_DistLSB;
}

}  // namespace NAMESPACE_CORR
