// Depth and gray denoising dispatchers: which module runs for a level and
// method, and when a temporal module's history starts over.
#include <cmath>
#include <cstring>

#include "DeNoise/den_denoise.h"

namespace NAMESPACE_PP {

using namespace NAMESPACE_COMMON;

void DEN_SetDefalutCtrlParas(DEN_CTRLPARA *pst)
{
    // A null block is ignored. Every table field is left at zero.
    if (pst == nullptr) return;
    std::memset(pst, 0, sizeof(*pst));
    pst->ucMedianFilterRadius = 1;
    pst->bEnableDeStripe = 0;
}

// The four setters copy the module's block and the shared dynamic buffers out of the handle
// without checking them. The filters reject null blocks themselves.
void DEN_SetDenoiseInParasBF(BF_INPARAS *pst, GLB_BUFFERS *pstGlbBuffers)
{
    pst->pThisGlbBuffer = pstGlbBuffers->pGlbBuffer_BF;
    pst->pGlbDynBuffers = pstGlbBuffers->pstGlbDynBuffers;
}
void DEN_SetDenoiseInParasFIR(FIR_INPARAS *pst, GLB_BUFFERS *pstGlbBuffers)
{
    pst->pThisGlbBuffer = pstGlbBuffers->pGlbBuffer_FIR;
    pst->pGlbDynBuffers = pstGlbBuffers->pstGlbDynBuffers;
}
void DEN_SetDenoiseInParasMF(MF_INPARAS *pst, GLB_BUFFERS *pstGlbBuffers, float fUnitOfDepthMM)
{
    pst->pThisGlbBuffer = pstGlbBuffers->pGlbBuffer_MF;
    pst->pGlbDynBuffers = pstGlbBuffers->pstGlbDynBuffers;
    pst->fUnitOfDepthMM = fUnitOfDepthMM;
}
void DEN_SetDenoiseInParasNLM(NLM_INPARAS *pst, GLB_BUFFERS *pstGlbBuffers)
{
    pst->pThisGlbBuffer = pstGlbBuffers->pGlbBuffer_NLM;
    pst->pGlbDynBuffers = pstGlbBuffers->pstGlbDynBuffers;
}

namespace {

// Caps levels above 5 at 5. There is no lower clamp; callers pass only levels above 0.
int CapLevel(int l) { return l > 5 ? 5 : l; }

// Side of the square spatial-median window.
int MedianSide(int iLevel, const DEN_CTRLPARA &stCtrl)
{
    // Side = level + 2 × radius, capped at 4. Level 1 with radius 1 gives 3, while level 2 and
    // above give 4. Radius 0 with level 1 gives 1.
    const int s = iLevel + 2 * stCtrl.ucMedianFilterRadius;
    return s < 4 ? s : 4;
}

// Any method other than MF clears the FIR flag. Only the given slot is cleared, so the next
// temporal call on that slot restarts from the current frame.
void ClearInitOnce(GLB_BUFFERS *pst, PP_TDENOISE_METHOD eMethod, int iSlot)
{
    if (eMethod == PP_TDENOISE_METHOD_MF) {
        auto *p = static_cast<MF_GLB_BUFFERS *>(pst->pGlbBuffer_MF);
        if (p != nullptr && p->pstGlbVars != nullptr) p->pstGlbVars->bHasInitOnce[iSlot] = 0;
    } else {
        auto *p = static_cast<FIR_GLB_BUFFERS *>(pst->pGlbBuffer_FIR);
        if (p != nullptr && p->pstGlbVars != nullptr) p->pstGlbVars->bHasInitOnce[iSlot] = 0;
    }
}

// A method other than MF or FIR does nothing. MF's return code is dropped, and -1 is passed as the
// skip value, which both modules ignore.
void RunTemporal(GLB_BUFFERS *pst, uint16_t *pusImage, int iWidth, int iHeight, RECT16S rs, int iLevel,
                 PP_TDENOISE_METHOD eMethod, int iSlot, float fUnit)
{
    if (eMethod == PP_TDENOISE_METHOD_MF) {
        MF_INPARAS st;
        DEN_SetDenoiseInParasMF(&st, pst, fUnit);
        MF_ImageMedianFilter(pusImage, &st, iWidth, iHeight, rs, iSlot, iLevel, -1);
    } else if (eMethod == PP_TDENOISE_METHOD_FIR) {
        FIR_INPARAS st;
        DEN_SetDenoiseInParasFIR(&st, pst);
        FIR_ImageFiniteImpulseReponseFilter_Gauss(pusImage, &st, iWidth, iHeight, rs, iSlot, iLevel, -1);
    }
}

}  // namespace

void DEN_DeNoise_Depth(GLB_BUFFERS *pstGlbBuffers, uint16_t *pusDepth, uint16_t *pusAmp, FLAG_PIXEL *pucFlag,
                       int iWidth, int iHeight, RECT16S rsROIRect, PP_DENOISE_LEVEL eTDenoiseLvl,
                       PP_DENOISE_LEVEL eSDenoiseLvl, PP_TDENOISE_METHOD eTDenoiseMethod,
                       PP_SDENOISE_METHOD eSDenoiseMethod, PP_DENOISE_LEVEL eTDenoiseLvlLastFrm,
                       PP_DENOISE_LEVEL eSDenoiseLvlLastFrm, PP_TDENOISE_METHOD eTDenoiseMethodLastFrm,
                       PP_SDENOISE_METHOD eSDenoiseMethodLastFrm, float fUnitOfDepth, DEN_CTRLPARA stCtrl)
{
    (void)pusAmp;
    (void)eSDenoiseLvlLastFrm;
    (void)eSDenoiseMethodLastFrm;
    // Invalid input leaves the depth untouched. pusAmp and the last frame's spatial settings play
    // no part.
    if (pstGlbBuffers == nullptr || pusDepth == nullptr || iWidth < 1 || iHeight < 1) return;
    GLB_BUFFERS *pst = pstGlbBuffers;
    // The temporal step runs before the spatial step, so the spatial filter sees the temporally
    // filtered depth.
    if (eTDenoiseLvl > 0) {
        const int l = CapLevel(eTDenoiseLvl);
        // Levels are compared after capping. Last FIR level 6 and current FIR level 7 both cap to
        // 5, so the history is kept. Last level 3 and current 7 differ, and so does a last frame
        // with temporal off, so the history is reset.
        const bool bSame =
            eTDenoiseLvlLastFrm > 0 && eTDenoiseMethodLastFrm == eTDenoiseMethod && CapLevel(eTDenoiseLvlLastFrm) == l;
        if (!bSame) ClearInitOnce(pst, eTDenoiseMethod, PP_SLOT_DEPTH);
        RunTemporal(pst, pusDepth, iWidth, iHeight, rsROIRect, l, eTDenoiseMethod, PP_SLOT_DEPTH, fUnitOfDepth);
    }
    if (eSDenoiseLvl > 0) {
        const int l = CapLevel(eSDenoiseLvl);
        if (eSDenoiseMethod == PP_SDENOISE_METHOD_MF) {
            const int iSide = MedianSide(l, stCtrl);
            const bool bUnit = fUnitOfDepth >= 1e-6f && std::isfinite(fUnitOfDepth);
            // Example: a unit of 0.25 mm gives int(50 / 0.25) = 200 per level, so level 2 gives
            // 400. A unit below 1e-6 or not finite falls back to level × 500.
            const int iTh = bUnit ? l * static_cast<int>(50.0f / fUnitOfDepth) : l * 500;
            // The median work space comes from the shared dynamic buffers rather than a module
            // block.
            IF_MEDIAN_WORKBUF wb = GLB_MedianWorkBuf(pst->pstGlbDynBuffers);
            IF_ImageMedianFilter_SelectedNear(pusDepth, pucFlag, &wb, iWidth, iHeight, rsROIRect, iSide, iSide, iTh);
        } else if (eSDenoiseMethod == PP_SDENOISE_METHOD_BF) {
            auto *pBF = static_cast<BF_GLB_BUFFERS *>(pst->pGlbBuffer_BF);
            // A missing BF block returns here, leaving the depth filtered only temporally.
            if (pBF == nullptr || pBF->pstGlbVars == nullptr) return;
            BF_INPARAS st;
            DEN_SetDenoiseInParasBF(&st, pst);
            // The window comes from the level's table entry. Enhancement is off, and both the
            // image and joint slots are the depth slot, so the depth's intensity table is used.
            BF_ImageBilteralFilterDenoise(pusDepth, nullptr, pucFlag, &st, iWidth, iHeight, rsROIRect,
                                          pBF->pstGlbVars->ucFilterWinW[l - 1], pBF->pstGlbVars->ucFilterWinH[l - 1], 0,
                                          1.0f, PP_SLOT_DEPTH, PP_SLOT_DEPTH, l);
        } else if (eSDenoiseMethod == PP_SDENOISE_METHOD_NLM) {
            auto *pNLM = static_cast<NLM_GLB_BUFFERS *>(pst->pGlbBuffer_NLM);
            if (pNLM == nullptr || pNLM->pstGlbVars == nullptr) return;
            NLM_INPARAS st;
            DEN_SetDenoiseInParasNLM(&st, pst);
            // The search radius is the level's entry. Flags are passed, so flagged pixels keep
            // their value.
            NLM_ImageNonLocalMeansDenoise(pusDepth, nullptr, pucFlag, &st, iWidth, iHeight, rsROIRect,
                                          pNLM->pstGlbVars->ucSearchWinRadius[l - 1], 0, 1.0f, PP_SLOT_DEPTH,
                                          PP_SLOT_DEPTH, l);
        }
    }
}

void DEN_DeNoise_Gray(GLB_BUFFERS *pstGlbBuffers, uint16_t *pusGray, uint16_t *pusDepth, int iWidth, int iHeight,
                      PP_DENOISE_LEVEL eTDenoiseLvl, PP_DENOISE_LEVEL eSDenoiseLvl, PP_TDENOISE_METHOD eTDenoiseMethod,
                      PP_SDENOISE_METHOD eSDenoiseMethod, PP_DENOISE_LEVEL eTDenoiseLvlLastFrm,
                      PP_DENOISE_LEVEL eSDenoiseLvlLastFrm, PP_TDENOISE_METHOD eTDenoiseMethodLastFrm,
                      PP_SDENOISE_METHOD eSDenoiseMethodLastFrm, DEN_CTRLPARA stCtrl)
{
    (void)eSDenoiseLvlLastFrm;
    (void)eSDenoiseMethodLastFrm;
    if (pstGlbBuffers == nullptr || pusGray == nullptr || iWidth < 1 || iHeight < 1) return;
    GLB_BUFFERS *pst = pstGlbBuffers;
    // Gray is always filtered over the full frame. Its corners are stored as int16_t.
    const RECT16S whole{0, 0, static_cast<int16_t>(iWidth - 1), static_cast<int16_t>(iHeight - 1)};
    if (eTDenoiseLvl > 0) {
        // A level change alone keeps the gray history.
        const bool bSame = eTDenoiseLvlLastFrm > 0 && eTDenoiseMethodLastFrm == eTDenoiseMethod;
        if (!bSame) ClearInitOnce(pst, eTDenoiseMethod, PP_SLOT_GRAY);
        // 1.0 passes MF's unit check. The threshold is divided by the unit only for the depth
        // slot.
        RunTemporal(pst, pusGray, iWidth, iHeight, whole, CapLevel(eTDenoiseLvl), eTDenoiseMethod, PP_SLOT_GRAY, 1.0f);
    }
    if (eSDenoiseLvl > 0) {
        const int l = CapLevel(eSDenoiseLvl);
        if (eSDenoiseMethod == PP_SDENOISE_METHOD_MF) {
            const int iSide = MedianSide(l, stCtrl);
            IF_MEDIAN_WORKBUF wb = GLB_MedianWorkBuf(pst->pstGlbDynBuffers);
            // Plain median with a window of MedianSide: no flags and no threshold.
            IF_ImageMedianFilter_PP(pusGray, &wb, iWidth, iHeight, whole, iSide, iSide);
        } else if (eSDenoiseMethod == PP_SDENOISE_METHOD_BF) {
            auto *pBF = static_cast<BF_GLB_BUFFERS *>(pst->pGlbBuffer_BF);
            if (pBF == nullptr || pBF->pstGlbVars == nullptr) return;
            BF_INPARAS st;
            DEN_SetDenoiseInParasBF(&st, pst);
            // When a depth frame is given, the range filter runs with a fixed 3 × 3 window and
            // enhancement weight 1.2, and the level's window table is not read. The depth frame
            // itself is not passed on.
            if (pusDepth != nullptr) {
                BF_ImageUnilateralFilterDenoise(pusGray, nullptr, &st, iWidth, iHeight, whole, 3, 3, 1, 1.2f,
                                                PP_SLOT_GRAY, PP_SLOT_GRAY, l);
            } else {
                // No flag image: every flag counts as clear.
                BF_ImageBilteralFilterDenoise(
                    pusGray, nullptr, nullptr, &st, iWidth, iHeight, whole, pBF->pstGlbVars->ucFilterWinW[l - 1],
                    pBF->pstGlbVars->ucFilterWinH[l - 1], 1, 1.2f, PP_SLOT_GRAY, PP_SLOT_GRAY, l);
            }
        } else if (eSDenoiseMethod == PP_SDENOISE_METHOD_NLM) {
            auto *pNLM = static_cast<NLM_GLB_BUFFERS *>(pst->pGlbBuffer_NLM);
            if (pNLM == nullptr || pNLM->pstGlbVars == nullptr) return;
            NLM_INPARAS st;
            DEN_SetDenoiseInParasNLM(&st, pst);
            // Enhancement is off here, so the image is simply overwritten with the smoothed frame
            // and the 1.2 weight has no effect.
            NLM_ImageNonLocalMeansDenoise(pusGray, nullptr, nullptr, &st, iWidth, iHeight, whole,
                                          pNLM->pstGlbVars->ucSearchWinRadius[l - 1], 0, 1.2f, PP_SLOT_GRAY,
                                          PP_SLOT_GRAY, l);
        }
    }
}

}  // namespace NAMESPACE_PP
