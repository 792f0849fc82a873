// Per-pixel pass of one frequency slot and the gathering of its terms.
#include "Calculate/sp_pipeline.h"

#include <algorithm>
#include <cmath>

#include "Calculate/cd_depth.h"
#include "Calculate/sp_pipeline_lanes.h"
#include "kernel/dispatch.h"
#include "kernel/parallel.h"
#include "Common/glb_log.h"
#include "Correct/crr_depthcorr.h"

namespace NAMESPACE_CORR {

// Looks up the wiggling error for depth iD. The table index is fUnitOfDepth * iD rounded, minus
// the table's start, then clamped into the table. For example, a unit of 0.5, iD 101 and a start
// of 10 give index 51 - 10 = 41. Depths outside the table read its first or last entry. Needs
// iLUTErrLSBLen >= 1; with 0 the clamp bounds are reversed.
int SP_WiggleErrOf(int iD, const SP_TERMS &t)
{
    // fmaf adds the 0.5 with a single rounding, and the cast truncates. For non-negative products
    // this rounds to nearest; negative ones go toward zero and are caught by the clamp.
    int k = static_cast<int>(std::fmaf(t.fUnitOfDepth, static_cast<float>(iD), 0.5f)) - t.iLUTDistLSB_Start;
    k = std::clamp(k, 0, t.iLUTErrLSBLen - 1);
    return t.piLUTErrLSB[k];
}

// The joined table is read with the wiggling module's length, so both constants must agree.
static_assert(SP_ATAN_WIG_LUT_LEN == WIG_ATAN_LUT_LEN, "one length for the joined table");

// Fills 8 * 4096 + 2 entries. Each packs a distance into bits 0..14 and its wiggling error,
// signed, into bits 15..31. Returns false, leaving the table partly written, as soon as any
// distance or error does not fit.
bool SP_BuildAtanWigLUT(int32_t *piOut, const SP_TERMS &t)
{
    if (piOut == nullptr || t.piAtan2LUT == nullptr || t.piLUTErrLSB == nullptr || t.iLUTErrLSBLen < 1) return false;
    auto put = [&](int iEntry, int iD) {
        const int w = SP_WiggleErrOf(iD, t);
        // The limits are what the packing can hold. iD needs 15 bits and w needs 17 signed bits,
        // so an arithmetic right shift of the entry by 15 gives back w, and masking with 0x7FFF
        // gives back iD.
        if (iD < 0 || iD > 0x7FFF || w < -(1 << 16) || w >= (1 << 16)) return false;
        piOut[iEntry] = static_cast<int32_t>(static_cast<uint32_t>(iD) | (static_cast<uint32_t>(w) << 15));
        return true;
    };
    for (int o = 0; o < 8; ++o) {
        // Each bit of o adds its own base, and the 4096 arctangent entries are offset by it. For
        // example, o = 5 (bits 4 and 1) gives 15000 + 3750 = 18750 at entries 5 * 4096 ... 5 *
        // 4096 + 4095.
        const int iBase = ((o & 4) != 0 ? 15000 : 0) + ((o & 2) != 0 ? 7500 : 0) + ((o & 1) != 0 ? 3750 : 0);
        for (int k = 0; k < 4096; ++k) {
            if (!put((o << 12) + k, iBase + t.piAtan2LUT[k])) return false;
        }
    }
    // Two extra entries after the eight blocks, at 32768 and 32769, hold distances 0 and 15000.
    return put(8 * 4096, 0) && put(8 * 4096 + 1, 15000);
}

namespace {
// Fixed text appended to both depth-failure log lines.
constexpr const char *kCalcDepthFailCn = "\xe6\xb7\xb1\xe5\xba\xa6\xe8\xae\xa1\xe7\xae\x97\xe5\xa4\xb1\xe8\xb4\xa5";

// Computes one output pixel i from the difference pair at its source index. It writes the
// amplitude, the depth and flag bits, plus the optional wiggling captures. Only index i of each
// output is written, so pixels can be split among threads in any way.
inline void PixelPass(const int16_t *psDiff31, const int16_t *psDiff42, int32_t *piDepth, uint16_t *pusAmp,
                      FLAG_PIXEL *pcFlag, long i, const SP_TERMS &t)
{
    long j = i;
    // The source index is i, or 2 * i under digital binning. When a mirror map is present it
    // overrides both, because it is applied last.
    if (t.bDBinning == 1) j = 2 * i;
    if (t.piOut2PhaseCoorMap != nullptr) j = t.piOut2PhaseCoorMap[i];
    const int X = psDiff31[j];
    const int Y = psDiff42[j];
    pusAmp[i] = CD_CalcAmplitudeByPhaseDiff(X, Y);
    // Flag bit 0 (low |X|) is rewritten only in mapped or binned mode; in plain mode the existing
    // bit is left as it was.
    if (t.piOut2PhaseCoorMap != nullptr || t.bDBinning == 1) {
        const int iLow = (X < 0 ? -X : X) < t.iThPhSubLow31 ? 1 : 0;
        pcFlag[i].ucFlagValue = static_cast<uint8_t>((pcFlag[i].ucFlagValue & 0xFEu) | iLow);
    }
    const int D = CD_CalcDistByPhaseDiff(X, Y, t.piAtan2LUT);
    const int w = SP_WiggleErrOf(D, t);
    // The separate captures are written only when both pointers are set. SP_RunThisFreqPipeline
    // clears both when it chooses the packed capture instead.
    if (t.piBaseFreqDepthLSBBeforeWigCorr != nullptr && t.piWigCorrErrImageLSB != nullptr) {
        t.piBaseFreqDepthLSBBeforeWigCorr[i] = D;
        t.piWigCorrErrImageLSB[i] = w;
    }
    // Same layout as the joined table entries: D in bits 0..14 and w from bit 15.
    if (t.piBaseWigPackedLSB != nullptr)
        t.piBaseWigPackedLSB[i] = static_cast<int32_t>(static_cast<uint32_t>(D) | (static_cast<uint32_t>(w) << 15));
    const int iFPPN = t.piFPPNErrImageLSB != nullptr ? t.piFPPNErrImageLSB[i] : 0;
    // Done in long long so that subtracting the five int terms cannot overflow.
    long long S = static_cast<long long>(D) - w - iFPPN - t.iTOffsetLSB - t.iManualOffsetLSB;
    if (S < 0) {
        // For example, S = -45000 gives n = 74999 / 30000 = 2 and S = 15000. S = -30000 gives n =
        // 1 and S = 0.
        const long long n = (-S + 29999) / 30000;  // exact: the value lands in [0, 30000)
        // The wrap count is ORed in from bit 3, so bits already set stay set. The cast to uint8_t
        // keeps only n's low five bits.
        pcFlag[i].ucFlagValue = static_cast<uint8_t>(pcFlag[i].ucFlagValue | ((n & 0xFF) << 3));
        S += n * 30000;
    }
    // Only the top is clamped, since S is non-negative here.
    piDepth[i] = static_cast<int32_t>(std::min<long long>(S, INT32_MAX));
}
}  // namespace

namespace {
// Non-inline per-pixel routine passed to every lane body.
void PixelPassFn(const int16_t *psDiff31, const int16_t *psDiff42, int32_t *piDepth, uint16_t *pusAmp,
                 FLAG_PIXEL *pcFlag, long i, const SP_TERMS &t)
{
    PixelPass(psDiff31, psDiff42, piDepth, pusAmp, pcFlag, i, t);
}
// One entry per source of the differences (plain, mirrored, digitally
// binned) and instruction set.
template <int kSource>
long PassBaseline(const int16_t *psX, const int16_t *psY, int32_t *piDepth, uint16_t *pusAmp, FLAG_PIXEL *pcFlag,
                  long iBegin, long iEnd, const SP_TERMS &t, bool bWigZero)
{
    // Returns how many pixels from iBegin the body completed. SP_Pipeline finishes the rest of
    // [iBegin, iEnd) with PixelPass.
    return sp_lanes::PassBody<OrynKernel::kBaselineLanes, kSource>(psX, psY, piDepth, pusAmp, pcFlag, iBegin, iEnd, t,
                                                                   bWigZero, PixelPassFn);
}
#if ORYN_KERNEL_X86
// The instruction-set variants differ only in the lane count given to the same body.
template <int kSource>
ORYN_TARGET_AVX2 long PassAvx2(const int16_t *psX, const int16_t *psY, int32_t *piDepth, uint16_t *pusAmp,
                               FLAG_PIXEL *pcFlag, long iBegin, long iEnd, const SP_TERMS &t, bool bWigZero)
{
    return sp_lanes::PassBody<4, kSource>(psX, psY, piDepth, pusAmp, pcFlag, iBegin, iEnd, t, bWigZero, PixelPassFn);
}
template <int kSource>
ORYN_TARGET_AVX512 long PassAvx512(const int16_t *psX, const int16_t *psY, int32_t *piDepth, uint16_t *pusAmp,
                                   FLAG_PIXEL *pcFlag, long iBegin, long iEnd, const SP_TERMS &t, bool bWigZero)
{
    return sp_lanes::PassBody<8, kSource>(psX, psY, piDepth, pusAmp, pcFlag, iBegin, iEnd, t, bWigZero, PixelPassFn);
}
#endif
using PassFn = long (*)(const int16_t *, const int16_t *, int32_t *, uint16_t *, FLAG_PIXEL *, long, long,
                        const SP_TERMS &, bool);
// One table per source kind, each holding the baseline and, on x86, the AVX2 and AVX-512 entries.
template <int kSource>
OrynKernel::IsaTable<PassFn> PassTable()
{
    return OrynKernel::makeIsaTable<PassFn>(PassBaseline<kSource>, ORYN_X86_ONLY(PassAvx2<kSource>),
                                            ORYN_X86_ONLY(PassAvx512<kSource>));
}
}  // namespace

// Single-threaded scalar path over all nOut pixels in order, using the same per-pixel routine as
// the vector passes.
void SP_Pipeline_Ref(const int16_t *psDiff31, const int16_t *psDiff42, int32_t *piDepth, uint16_t *pusAmp,
                     FLAG_PIXEL *pcFlag, long nOut, const SP_TERMS &t)
{
    for (long i = 0; i < nOut; ++i) PixelPass(psDiff31, psDiff42, piDepth, pusAmp, pcFlag, i, t);
}

namespace {
// Contiguous pixel ranges of at least one row each, one per thread of the
// library's team; every pixel writes only its own outputs.
template <typename Body>
void ForPixelBands(long nOut, long iRowLen, Body &&body)
{
    // Rows are rounded up. For example, nOut 1000 with rows of 640 gives 2 rows; the second band
    // ends at min(1280, 1000) = 1000. A row length <= 0 gives no rows, and body is never called.
    const long iRows = iRowLen > 0 ? (nOut + iRowLen - 1) / iRowLen : 0;
    OrynKernel::forRowBands(static_cast<size_t>(iRows), [&](size_t y0, size_t y1) {
        const long b = static_cast<long>(y0) * iRowLen;
        const long e = std::min(static_cast<long>(y1) * iRowLen, nOut);
        body(b, e);
    });
}
}  // namespace

void SP_Pipeline(const int16_t *psDiff31, const int16_t *psDiff42, int32_t *piDepth, uint16_t *pusAmp,
                 FLAG_PIXEL *pcFlag, long nOut, const SP_TERMS &t)
{
    // Built once on first use; the three entries are indexed by the kSource values chosen below.
    static const OrynKernel::IsaTable<PassFn> tabs[3] = {
        PassTable<sp_lanes::kSourcePlain>(), PassTable<sp_lanes::kSourceMap>(), PassTable<sp_lanes::kSourceBinned>()};
    // Same precedence as PixelPass: the mirror map first, then binning.
    const int iSource = t.piOut2PhaseCoorMap != nullptr
                            ? sp_lanes::kSourceMap
                            : (t.bDBinning == 1 ? sp_lanes::kSourceBinned : sp_lanes::kSourcePlain);
    const PassFn pfPass = tabs[iSource].pick();
    // A wiggling table of zeros (no wiggling correction) is not read.
    bool bWigZero = t.piLUTErrLSB != nullptr && t.iLUTErrLSBLen > 0;
    for (int k = 0; bWigZero && k < t.iLUTErrLSBLen; ++k) bWigZero = t.piLUTErrLSB[k] == 0;
    // Bands of 640 pixels (a full-resolution row); the split never changes
    // a result.
    ForPixelBands(nOut, CORR_MAX_IMG_WIDTH, [&](long b, long e) {
        // The vector pass covers a prefix of the band, and the remaining pixels go through the
        // scalar routine, which gives the same values.
        long i = b + pfPass(psDiff31, psDiff42, piDepth, pusAmp, pcFlag, b, e, t, bWigZero);
        for (; i < e; ++i) PixelPass(psDiff31, psDiff42, piDepth, pusAmp, pcFlag, i, t);
    });
}

// Resets both parameter structs, then fills them from the fixed variables and buffers for slot
// ucFreqID. Each missing output or difference pointer sets its own failure bit. Dereferences pst
// and pst->pstGlbFixVars without checking them.
void MAINC_SetInOutParasSP(SP_INPARAS *pstIn, SP_OUTPARAS *pstOut, GLB_BUFFERS *pst, int32_t *piDepth, uint16_t *pusAmp,
                           FLAG_PIXEL *pcFlag, uint8_t ucFreqID, CORR_RUN_COSTTIME *pstCost, unsigned int *puiSucc,
                           unsigned char ucLog)
{
    const GLB_FIXVAR *pstFix = pst->pstGlbFixVars;
    *pstIn = SP_INPARAS{};
    *pstOut = SP_OUTPARAS{};
    pstIn->pstGlbBuffers = pst;
    pstIn->ucFreqID = ucFreqID;
    pstIn->usInWidth = pstFix->usInWidth;
    pstIn->usInHeight = pstFix->usInHeight;
    pstIn->usOutWidth = pstFix->usOutWidth;
    pstIn->usOutHeight = pstFix->usOutHeight;
    const CORR_PIXEL_BINNING_MODE eBin = pstFix->stWorkSensorStatus.ePixelBinningMode;
    // Set only for 1x2 or 2x2 binning whose input is exactly twice as wide as the output, e.g. 640
    // in and 320 out.
    pstIn->bSkipInvalidDigitalBinningCols = (eBin == CORR_PIXEL_BINNING_1x2 || eBin == CORR_PIXEL_BINNING_2x2) &&
                                                    pstFix->usInWidth == 2 * pstFix->usOutWidth
                                                ? 1
                                                : 0;
    // Slots 4 and above get unit 0 and no difference images, so the difference-pointer check below
    // flags them.
    pstIn->fUnitOfDepth = ucFreqID < 4 ? pstFix->fThisUnitOfDepthMM[ucFreqID] : 0.0f;
    pstIn->pstCostTimeRun = pstCost;
    if (ucFreqID < 4) {
        // The global buffer holds two difference images per slot, at 2f and 2f + 1.
        pstIn->psPhaseDiff[0] = pst->psPhaseDiff[2 * ucFreqID];
        pstIn->psPhaseDiff[1] = pst->psPhaseDiff[2 * ucFreqID + 1];
    }
    pstOut->piOutDepth = piDepth;
    pstOut->pusOutAmp = pusAmp;
    pstOut->pcOutFlag = pcFlag;
    // The snapshot detects only bits newly added here. A failure whose bit was already set leaves
    // the value unchanged and is not logged again.
    const unsigned int uiBefore = *puiSucc;
    if (piDepth == nullptr) *puiSucc |= CORR_ARITH_FAIL_INVALID_OUT_DEPTH_POINTER;
    if (pusAmp == nullptr) *puiSucc |= CORR_ARITH_FAIL_INVALID_OUT_AMP_POINTER;
    if (pcFlag == nullptr) *puiSucc |= CORR_ARITH_FAIL_INVALID_OUT_FLAG_POINTER;
    if (pstIn->psPhaseDiff[0] == nullptr || pstIn->psPhaseDiff[1] == nullptr) {
        *puiSucc |= CORR_ARITH_FAIL_INVALID_PHASE_DIFF;
    }
    if (*puiSucc != uiBefore) {
        *puiSucc |= CORR_ARITH_FAIL_CALC_DEPTH;
        const GLB_LogFile log(CORR_LOG_RUN, ucLog);
        log.Write("\n    CORR_ARITH_FAIL_CALC_DEPTH (of frequency %dth): %s\n", ucFreqID, kCalcDepthFailCn);
        log.Write("    ------ set input or output parameters failure!\n");
    }
}

// Gathers the per-pixel terms for slot f from the CD, temperature, wiggling, FPPN and fixed
// settings, then runs SP_Pipeline over all output pixels. Null or out-of-range inputs return
// without setting a bit. Missing buffers set CORR_ARITH_FAIL_ALLOCATE, and a missing table or
// depth unit sets CORR_ARITH_FAIL_CALC_DEPTH and logs it.
void SP_RunThisFreqPipeline(SP_INPARAS *pstIn, SP_OUTPARAS *pstOut, unsigned int *puiSucc, unsigned int *puiAbn,
                            unsigned char ucLog)
{
    (void)puiAbn;  // the depth terms report no failure of their own
    if (pstIn == nullptr || pstOut == nullptr || pstIn->pstGlbBuffers == nullptr) return;
    GLB_BUFFERS *pst = pstIn->pstGlbBuffers;
    const GLB_FIXVAR *pstFix = pst->pstGlbFixVars;
    const int f = pstIn->ucFreqID;
    if (pstFix == nullptr || f >= 4 || pstIn->psPhaseDiff[0] == nullptr || pstIn->psPhaseDiff[1] == nullptr ||
        pstOut->piOutDepth == nullptr || pstOut->pusOutAmp == nullptr || pstOut->pcOutFlag == nullptr) {
        return;
    }
    const GLB_LogFile log(CORR_LOG_RUN, ucLog);
    auto failDepth = [&]() {
        *puiSucc |= CORR_ARITH_FAIL_CALC_DEPTH;
        log.Write("\n    CORR_ARITH_FAIL_CALC_DEPTH (of frequency %dth): %s\n", f, kCalcDepthFailCn);
        log.Write("    ------ set input or output parameters failure!\n");
    };
    // Calibration slot of f; any mapping above 3 falls back to slot 0.
    const int c = pstFix->ucEBD2CaliFreqID[f] > 3 ? 0 : pstFix->ucEBD2CaliFreqID[f];
    SP_TERMS t{};
    t.fUnitOfDepth = pstIn->fUnitOfDepth;
    t.bDBinning = pstIn->bSkipInvalidDigitalBinningCols;
    const CORR_PIXEL_MIRROR_MODE eMirror = pstFix->stWorkSensorStatus.ePixelMirrorMode;
    // The mirror modes from UD through UDLR read through the coordinate map. Without the map the
    // slot gets no output at all.
    if (eMirror >= CORR_PIXEL_MIRROR_UD && eMirror <= CORR_PIXEL_MIRROR_UDLR) {
        t.piOut2PhaseCoorMap = pst->pstGlbDynBuffers != nullptr ? pst->pstGlbDynBuffers->piOut2PhaseCoorMap : nullptr;
        if (t.piOut2PhaseCoorMap == nullptr) {
            *puiSucc |= CORR_ARITH_FAIL_ALLOCATE;
            return;
        }
    }
    t.piAtan2LUT = CD_GetAtan2LUT_DistLSB(static_cast<const CD_GLB_BUFFERS *>(pst->pGlbBuffer_CD));
    if (t.piAtan2LUT == nullptr) {
        failDepth();
        return;
    }
    // A slot without a usable frequency has no depth unit: the wiggling
    // index and the output unit would be meaningless.
    if (!(std::fabs(t.fUnitOfDepth) > 1e-6f)) {
        // The negated test also rejects a NaN unit, since any comparison with NaN is false.
        failDepth();
        log.Write("    ------ frequency slot %d has no usable modulation frequency\n", f);
        return;
    }
    // Threshold for flag bit 0, used only in mapped or binned mode.
    t.iThPhSubLow31 = static_cast<const CD_GLB_BUFFERS *>(pst->pGlbBuffer_CD)->pstGlbVars->ucThPhSubLow31;

    const GLB_DYN_BUFFERS *pstDyn = pst->pstGlbDynBuffers;
    // Temperature of slot f, every frame; used only when it was computed.
    t.iTOffsetLSB = 0;
    auto *pstT = static_cast<T_GLB_BUFFERS *>(pst->pGlbBuffer_T);
    if (pstT != nullptr && pstT->stHead.pstGlbVars != nullptr &&
        static_cast<T_GLBVAR *>(pstT->stHead.pstGlbVars)->bEnableCorrect == 1) {
        T_INPARAS stT;
        CRR_SetCorrectInParasT(&stT, pst, f);
        unsigned int uiT = 0;
        T_PreCalculate(&stT, &uiT, nullptr);
        // The offset is taken only when the pre-calculation reports no failure; otherwise it stays
        // 0 for this frame.
        if (uiT == 0) t.iTOffsetLSB = static_cast<T_GLBVAR *>(pstT->stHead.pstGlbVars)->sThisTempOffsetLSB[f];
    }
    // The zero table and zero image are the defaults for uncalibrated slots, so they must exist
    // before any term is chosen.
    if (pstDyn == nullptr || pstDyn->piZeroWigLUT == nullptr || pstDyn->piZeroImg == nullptr) {
        *puiSucc |= CORR_ARITH_FAIL_ALLOCATE;
        return;
    }
    // Wiggling table and FPPN image of the calibration slot (built by the
    // module initialisation; all zero when the slot is not calibrated).
    t.piLUTErrLSB = pstDyn->piZeroWigLUT;
    // With start 0 and length 10, every depth clamps onto one of ten zero entries, and SP_Pipeline
    // then sets bWigZero.
    t.iLUTErrLSBLen = 10;
    t.iLUTDistLSB_Start = 0;
    auto *pstWig = static_cast<WIG_GLB_BUFFERS *>(pst->pGlbBuffer_WIG);
    const auto *pstWigVars = pstWig != nullptr ? static_cast<const WIG_GLBVAR *>(pstWig->stHead.pstGlbVars) : nullptr;
    if (pstWigVars != nullptr && pstWigVars->bEnableCorrect == 1) {
        if (pstWig->piLUTErrLSB[c] != nullptr) {
            t.piLUTErrLSB = pstWig->piLUTErrLSB[c];
            t.iLUTErrLSBLen = pstWig->iStep1mmLUTLen[c];
            t.iLUTDistLSB_Start = pstWig->iStep1mmLUTXStartMM[c];
        }
        // The captures are made only for the fusion base frequency.
        if (f == pstFix->ucFusionBaseFreqID) {
            t.piWigCorrErrImageLSB = pstWig->piWigCorrErrImageLSB[c];
            t.piBaseFreqDepthLSBBeforeWigCorr = pstWig->piBaseFreqDepthLSBBeforeWigCorr;
        }
        // The joined table of the slot, rebuilt only when the table, the
        // calibration slot or the unit it was built from changed.
        if (pstWig->piAtanWigLUT[f] != nullptr && pstWig->piLUTErrLSB[c] != nullptr) {
            auto &key = pstWig->stAtanWigKey[f];
            // A rebuild happens when the key is invalid or any of its five inputs differs. For
            // example, a changed depth unit moves every wiggling index, so the table is rebuilt. A
            // failed build leaves bValid 0, so it is tried again on the next call.
            if (key.bValid != 1 || key.iCaliSlot != c || key.uiGeneration != pstWig->uiLUTGeneration[c] ||
                key.piAtan2LUT != t.piAtan2LUT || key.fUnitOfDepth != t.fUnitOfDepth) {
                key.bValid = SP_BuildAtanWigLUT(pstWig->piAtanWigLUT[f], t) ? 1 : 0;
                key.iCaliSlot = c;
                key.uiGeneration = pstWig->uiLUTGeneration[c];
                key.piAtan2LUT = t.piAtan2LUT;
                key.fUnitOfDepth = t.fUnitOfDepth;
            }
            // The joined table is handed to the pass only after a successful build.
            if (key.bValid == 1) t.piAtanWigLUT = pstWig->piAtanWigLUT[f];
        }
        // With the joined table every depth and error of the slot fits its
        // bits: the capture is one packed image.
        if (f == pstFix->ucFusionBaseFreqID) {
            // Cleared on every base-slot call so the flag always describes this frame's capture.
            pstWig->bBaseCapturePacked = 0;
            // The packed values are written into the error-image buffer. The two separate captures
            // are switched off so that PixelPass writes only the packed one.
            if (t.piAtanWigLUT != nullptr && t.piWigCorrErrImageLSB != nullptr) {
                t.piBaseWigPackedLSB = t.piWigCorrErrImageLSB;
                t.piWigCorrErrImageLSB = nullptr;
                t.piBaseFreqDepthLSBBeforeWigCorr = nullptr;
                pstWig->bBaseCapturePacked = 1;
            }
        }
    }
    t.piFPPNErrImageLSB = pstDyn->piZeroImg;
    auto *pstFPPN = static_cast<FPPN_GLB_BUFFERS *>(pst->pGlbBuffer_FPPN);
    const auto *pstFPPNVars =
        pstFPPN != nullptr ? static_cast<const FPPN_GLBVAR *>(pstFPPN->stHead.pstGlbVars) : nullptr;
    // The slot's FPPN image replaces the zero image only when the module is enabled and the image
    // exists.
    if (pstFPPNVars != nullptr && pstFPPNVars->bEnableCorrect == 1 && pstFPPN->piErrImageLSB32I[c] != nullptr) {
        t.piFPPNErrImageLSB = pstFPPN->piErrImageLSB32I[c];
    }

    // Manual offset of the calibration slot, in LSB of that slot.
    t.iManualOffsetLSB = 0;
    // The offset is rounded by adding 0.5 and truncating. For example, 7 mm at a unit of 2.0 gives
    // 3.5 + 0.5 = 4 LSB, and -7 mm gives -3 LSB.
    if (pstFix->bEnableManualOffsetCorr == 1 && pstFix->sManualOffsetCorretionMM[c] != 0) {
        const float fUnitC = pstFix->fThisUnitOfDepthMM[c];
        if (std::fabs(fUnitC) > 1e-6f) {
            t.iManualOffsetLSB =
                static_cast<int>(static_cast<float>(pstFix->sManualOffsetCorretionMM[c]) / fUnitC + 0.5f);
        }
    }

    // The zero image stands for no FPPN term: the pass need not read it.
    if (t.piFPPNErrImageLSB == pstDyn->piZeroImg) t.piFPPNErrImageLSB = nullptr;

    // Output size, which under binning or mirroring differs from the size of the difference
    // images.
    const long nOut = static_cast<long>(pstIn->usOutWidth) * pstIn->usOutHeight;
    SP_Pipeline(pstIn->psPhaseDiff[0], pstIn->psPhaseDiff[1], pstOut->piOutDepth, pstOut->pusOutAmp, pstOut->pcOutFlag,
                nOut, t);
}

}  // namespace NAMESPACE_CORR
