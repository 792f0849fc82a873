// Frequency model, background matching, calibration pixel mode and the
// coordinate maps of a handle.
#include "Common/glb_freqs.h"

#include <cmath>
#include <cstring>

namespace NAMESPACE_CORR {

namespace {
constexpr double kLightHalfRangeMM = 150000.0071246177;  // mm x MHz of one unambiguous range
constexpr float kMaxModFreqMHz = 321.0f;
}  // namespace

// Gives the unambiguous range for a frequency, e.g. 100 MHz gives about 1500 mm. Zero, near-zero
// and NaN frequencies give 0 instead of dividing, because the negated comparison is also true for
// NaN.
float GLB_CalcThisFreqMaxDistMM(float fFreqMHz)
{
    if (!(std::fabs(fFreqMHz) > 1e-6f)) return 0.0f;
    return static_cast<float>(kLightHalfRangeMM / static_cast<double>(fFreqMHz));
}

// Spreads the range over the 16-bit code range, e.g. 1500 mm / 65535 gives about 0.0229 mm per
// LSB.
float GLB_CalcUnitOfDepth16S(float fMaxDistMM) { return fMaxDistMM / 65535.0f; }

// NaN fails both comparisons and so counts as invalid.
bool GLB_IsValidModFreqMHz(float fFreqMHz) { return fFreqMHz > 1e-6f && fFreqMHz <= kMaxModFreqMHz; }

// With bRebuild at 1 on a 5830 sensor, the achievable table is rebuilt as half the maximum
// frequency over divisors 3 to 32, e.g. 300 MHz gives 50, 37.5, 30 and so on. Otherwise the
// existing table is reused. With a count of 0 the nominal frequencies pass through unchanged.
void GLB_InitGlbFixVars_ModFreqs(GLB_FIXVAR *pstFix, int iMaxFreqMHz, BBOOL bRebuild)
{
    if (pstFix == nullptr) return;
    if (bRebuild == 1 && pstFix->eSensorType == SENSOR_TYPE_5830) {
        pstFix->iModFreqsRealCnt = GLB_MOD_FREQS_TABLE_LEN;
        for (int j = 0; j < GLB_MOD_FREQS_TABLE_LEN; ++j) {
            pstFix->iModFreqsDivNum[j] = 3 + j;
            pstFix->fModFreqsRealDivMHZ[j] =
                static_cast<float>(iMaxFreqMHz) * 0.5f / static_cast<float>(pstFix->iModFreqsDivNum[j]);
        }
    }
    // Clamped so that a large ucModFreqsNum cannot index past CORR_MAX_MOD_FREQS slots.
    const int iFreqs = pstFix->ucModFreqsNum > CORR_MAX_MOD_FREQS ? CORR_MAX_MOD_FREQS : pstFix->ucModFreqsNum;
    for (int i = 0; i < iFreqs; ++i) {
        const float fNominal = pstFix->fModFreqsMHZ[i];
        float fReal = fNominal;
        if (!(std::fabs(fNominal) >= 1e-6f)) {
            fReal = 0.0f;  // NaN lands here too
        } else if (pstFix->iModFreqsRealCnt > 0) {
            float fBest = 1000000.0f;
            // The nearest entry wins. Only a strictly smaller distance replaces it, so on a tie
            // the earlier entry stays, e.g. nominal 33.75 against 37.5 and 30 keeps 37.5.
            for (int j = 0; j < pstFix->iModFreqsRealCnt && j < GLB_MOD_FREQS_TABLE_LEN; ++j) {
                const float fDist = std::fabs(pstFix->fModFreqsRealDivMHZ[j] - fNominal);
                if (fDist < fBest) {
                    fBest = fDist;
                    fReal = pstFix->fModFreqsRealDivMHZ[j];
                }
            }
        }
        pstFix->fModFreqsRealMHZ[i] = fReal;
    }
    // Slots past the used count are zeroed, so they read as absent frequencies.
    for (int i = iFreqs; i < CORR_MAX_MOD_FREQS; ++i) pstFix->fModFreqsRealMHZ[i] = 0.0f;

    // The sorted copy starts as the identity over all slots. Only the used slots are sorted, so
    // the zeros of unused slots stay at the end.
    for (int i = 0; i < CORR_MAX_MOD_FREQS; ++i) {
        pstFix->fSortedModFreqsRealMHz[i] = pstFix->fModFreqsRealMHZ[i];
        pstFix->iSortedModFreqsIDArray[i] = i;
    }
    // Sorts in ascending order by exchange. The IDs move with the values, so
    // iSortedModFreqsIDArray[k] names the original slot of the k-th lowest frequency.
    for (int i = 0; i + 1 < iFreqs; ++i) {
        for (int j = i + 1; j < iFreqs; ++j) {
            if (pstFix->fSortedModFreqsRealMHz[j] < pstFix->fSortedModFreqsRealMHz[i]) {
                const float f = pstFix->fSortedModFreqsRealMHz[i];
                pstFix->fSortedModFreqsRealMHz[i] = pstFix->fSortedModFreqsRealMHz[j];
                pstFix->fSortedModFreqsRealMHz[j] = f;
                const int k = pstFix->iSortedModFreqsIDArray[i];
                pstFix->iSortedModFreqsIDArray[i] = pstFix->iSortedModFreqsIDArray[j];
                pstFix->iSortedModFreqsIDArray[j] = k;
            }
        }
    }
    // The fusion base is the slot of the highest real frequency, e.g. 50 MHz in slot 0 and 37.5
    // MHz in slot 1 give base 0. With no frequencies the base is 0.
    pstFix->ucFusionBaseFreqID = iFreqs > 0 ? static_cast<uint8_t>(pstFix->iSortedModFreqsIDArray[iFreqs - 1]) : 0;
}

// Depth unit per slot is the unambiguous range over 30000, e.g. 1500 mm gives 0.05 mm per LSB.
// Slots past ucModFreqsNum or with a zero real frequency get 0.
void GLB_CalcThisUnitOfDepthMM(GLB_FIXVAR *pstFix)
{
    if (pstFix == nullptr) return;
    for (int i = 0; i < CORR_MAX_MOD_FREQS; ++i) {
        const float f = pstFix->fModFreqsRealMHZ[i];
        pstFix->fThisUnitOfDepthMM[i] =
            (i < pstFix->ucModFreqsNum && std::fabs(f) > 1e-6f) ? GLB_CalcThisFreqMaxDistMM(f) / 30000.0f : 0.0f;
    }
}

// Picks the background whose integration time equals the gray time. Background 0 wins when both
// match, and 255 means no match. Without a gray time, background 0 is used whenever its time is
// nonzero.
void GLB_GetBgId(GLB_FIXVAR *pstFix)
{
    if (pstFix == nullptr) return;
    if (pstFix->usGrayIntTimeUS != 0) {
        if (pstFix->usGrayIntTimeUS == pstFix->usBgIntTimeUS[0]) {
            pstFix->ucValidBgId = 0;
        } else if (pstFix->usGrayIntTimeUS == pstFix->usBgIntTimeUS[1]) {
            pstFix->ucValidBgId = 1;
        } else {
            pstFix->ucValidBgId = 255;
        }
    } else {
        pstFix->ucValidBgId = pstFix->usBgIntTimeUS[0] == 0 ? 255 : 0;
    }
}

// Binning values 1 to 4 count as binned. A binned calibration must be unwindowed and needs the
// same binning, no windowing and coverage of the output. An unwindowed, unbinned calibration gives
// CALI_FULL_OFF_ONLY for any binned or windowed read-out without a coverage check. A windowed
// calibration needs identical start and steps. Both pointers must be non-null.
CALI_CORR_PIXEL_MODE GLB_IsCaliAndCorrPixelModeMatch(const GLB_CALI_SENSOR_STATUS *pstCali,
                                                     const GLB_WORK_SENSOR_STATUS *pstWork, uint16_t usOutWidth,
                                                     uint16_t usOutHeight)
{
    const bool bCaliBinned = pstCali->eCaliBinningMode >= 1 && pstCali->eCaliBinningMode <= 4;
    // Windowed means a nonzero start or a step above 1, since steps of 0 or 1 read every pixel.
    const bool bCaliWindowed = pstCali->usCaliPixelRoiStartX != 0 || pstCali->usCaliPixelRoiStartY != 0 ||
                               pstCali->ucCaliPixelLowResoStepX > 1 || pstCali->ucCaliPixelLowResoStepY > 1;
    const bool bWorkBinned = pstWork->ePixelBinningMode >= 1 && pstWork->ePixelBinningMode <= 4;
    const bool bWorkWindowed = pstWork->usPixelRoiStartX != 0 || pstWork->usPixelRoiStartY != 0 ||
                               pstWork->ucPixelLowResoStepX > 1 || pstWork->ucPixelLowResoStepY > 1;
    // Modes that index the calibration images with output coordinates need
    // calibration images that cover the output.
    const bool bCovers = pstCali->usCaliWidth >= usOutWidth && pstCali->usCaliHeight >= usOutHeight;
    if (bCaliBinned) {
        if (bCaliWindowed) return CALI_CORR_DISMATCH;
        return (bWorkBinned && !bWorkWindowed && pstWork->ePixelBinningMode == pstCali->eCaliBinningMode && bCovers)
                   ? CALI_CORR_BINNING_ONLY
                   : CALI_CORR_DISMATCH;
    }
    if (!bCaliWindowed) {
        if (bWorkBinned || bWorkWindowed) return CALI_FULL_OFF_ONLY;
        return bCovers ? CALI_CORR_FULL_OFF : CALI_CORR_DISMATCH;
    }
    const bool bSame = !bWorkBinned && bWorkWindowed && pstWork->usPixelRoiStartX == pstCali->usCaliPixelRoiStartX &&
                       pstWork->usPixelRoiStartY == pstCali->usCaliPixelRoiStartY &&
                       pstWork->ucPixelLowResoStepX == pstCali->ucCaliPixelLowResoStepX &&
                       pstWork->ucPixelLowResoStepY == pstCali->ucCaliPixelLowResoStepY &&
                       pstCali->usCaliWidth >= usOutWidth && pstCali->usCaliHeight >= usOutHeight;
    return bSame ? CALI_CORR_RR_ONLY : CALI_CORR_DISMATCH;
}

namespace {
// Table along one direction: identity, or the work read-out's start and step.
int FollowReadOut(int iCaliLen, int iStart, int iStep, BBOOL bFollow, int *p)
{
    // Gives the identity when the read-out is not followed or starts at 0 reading every pixel.
    // Otherwise, e.g. start 10, step 2 and length 640 give 315 entries: 10, 12 and so on up to
    // 638.
    if (bFollow != 1 || (iStart == 0 && iStep < 2)) {
        for (int i = 0; i < iCaliLen; ++i) p[i] = i;
        return iCaliLen;
    }
    // A start at or past the calibration length gives an empty table.
    if (iStart >= iCaliLen) return 0;
    const int iLen = (iCaliLen - iStart - 1) / iStep + 1;
    for (int i = 0; i < iLen; ++i) p[i] = iStart + i * iStep;
    return iLen;
}

// Row partner in a binned pair, kept inside a grid of iLen rows.
int Partner(int h, int iLen)
{
    // Odd rows pair with the row above and even rows with the row below. An even last row falls
    // back to the row above, e.g. h 4 with 5 rows gives 3.
    const int p = (h & 1) != 0 ? h - 1 : h + 1;
    if (p < iLen) return p;
    return h > 0 ? h - 1 : h;
}
}  // namespace

// Doubles a binned direction into two blocks of unit length, primary pixels first and partners
// second, and sets its times to 2. All four arrays must hold the full calibration width or height,
// because the final copies span those sizes.
void GLB_GetCoordinateMapOut2Cali(int iCaliW, int iCaliH, CORR_PIXEL_BINNING_MODE eBinning, int iStepX, int iStepY,
                                  int iStartX, int iStartY, BBOOL bFollowReadOut, int *pX, int *pXTemp, int *pY,
                                  int *pYTemp, int *piXUnitLen, int *piYUnitLen, int *piXTimes, int *piYTimes)
{
    // Steps below 1 become 1, so FollowReadOut never divides by zero.
    const int kx = iStepX < 1 ? 1 : iStepX;
    const int ky = iStepY < 1 ? 1 : iStepY;
    int iW = FollowReadOut(iCaliW, iStartX, kx, bFollowReadOut, pX);
    int iH = FollowReadOut(iCaliH, iStartY, ky, bFollowReadOut, pY);
    int iXTimes = 1;
    int iYTimes = 1;
    if (bFollowReadOut == 1 && (eBinning == CORR_PIXEL_BINNING_2x1 || eBinning == CORR_PIXEL_BINNING_2x2)) {
        std::memcpy(pYTemp, pY, sizeof(int) * static_cast<size_t>(iH));
        iYTimes = 2;
        if (ky < 2) {
            // Rows read one by one are paired, e.g. 480 rows from 0 give 240 entries: 0, 2 and so
            // on to 478, then 1, 3 and so on to 479. An even count starting on an odd row needs
            // one extra pair.
            int iHb = (iH & 1) != 0 ? (iH + 1) / 2 : iH / 2 + ((iH > 0 && (pYTemp[0] & 1) != 0) ? 1 : 0);
            // Both blocks of the binned table fit in the calibration-height table.
            if (2 * iHb > iCaliH) iHb = iCaliH / 2;
            for (int k = 0; 2 * k < iH && k < iHb; ++k) {
                pY[k] = pYTemp[2 * k];
                pY[iHb + k] = Partner(pYTemp[2 * k], iCaliH);
            }
            // In that odd-start case the loop stops one pair short. The last slot of each block
            // takes the last row and the row below it, or the row itself at the bottom edge.
            if ((iH & 1) == 0 && iH > 0 && (pYTemp[0] & 1) != 0 && iHb > 0) {
                pY[iHb - 1] = pYTemp[iH - 1];
                pY[2 * iHb - 1] = pYTemp[iH - 1] + 1 < iCaliH ? pYTemp[iH - 1] + 1 : pYTemp[iH - 1];
            }
            iH = iHb;
        } else {
            // Both blocks must fit: keep the first half of the rows when the
            // table would exceed the calibration-height storage.
            if (2 * iH > iCaliH) iH = iCaliH / 2;
            // Each row read with a step of 2 or more pairs with its neighbour, e.g. rows 10, 14
            // and 18 give partners 11, 15 and 19.
            for (int i = 0; i < iH; ++i) pY[iH + i] = Partner(pYTemp[i], iCaliH);
        }
    }
    if (bFollowReadOut == 1 && (eBinning == CORR_PIXEL_BINNING_1x2 || eBinning == CORR_PIXEL_BINNING_2x2)) {
        std::memcpy(pXTemp, pX, sizeof(int) * static_cast<size_t>(iW));
        iXTimes = 2;
        // Columns pair in read order, and an odd count drops the last one. For example, 640
        // columns give 0, 2 and so on, then 1, 3 and so on, with a unit length of 320.
        const int iWb = iW / 2;
        for (int k = 0; k < iWb; ++k) {
            pX[k] = pXTemp[2 * k];
            pX[iWb + k] = pXTemp[2 * k + 1];
        }
        iW = iWb;
    }
    // The Temp arrays end up holding the same final tables over the full calibration size.
    std::memcpy(pXTemp, pX, sizeof(int) * static_cast<size_t>(iCaliW));
    std::memcpy(pYTemp, pY, sizeof(int) * static_cast<size_t>(iCaliH));
    *piXUnitLen = iW;
    *piYUnitLen = iH;
    *piXTimes = iXTimes;
    *piYTimes = iYTimes;
}

// Copies each block's slice of the tables back to back into pstMap. For example, unit length 320,
// times 2 and columns 10 to 19 give entries 0 to 9 from pX[10..19] and entries 10 to 19 from
// pX[330..339]. On any rejected input it returns 0 with pstMap untouched.
BBOOL GLB_GetCoordinateMapInROI(const int *pX, int iXUnitLen, int iXTimes, const int *pY, int iYUnitLen, int iYTimes,
                                RECT16S rsOut, COOR_MAP *pstMap)
{
    const int iOutW = rsOut.sXR - rsOut.sXL + 1;
    const int iOutH = rsOut.sYB - rsOut.sYT + 1;
    if (iOutW < 1 || iOutH < 1 || rsOut.sXL < 0 || rsOut.sYT < 0) return 0;
    if (iXTimes < 1 || iXTimes > 2 || iYTimes < 1 || iYTimes > 2) return 0;
    // Each block of the map must be backed by the tables.
    if (rsOut.sXR >= iXUnitLen || rsOut.sYB >= iYUnitLen) return 0;
    if (iOutW * iXTimes > CORR_MAX_IMG_WIDTH || iOutH * iYTimes > CORR_MAX_IMG_HEIGHT) return 0;
    for (int t = 0; t < iXTimes; ++t) {
        for (int x = 0; x < iOutW; ++x) pstMap->iRoiXMapLUT[t * iOutW + x] = pX[rsOut.sXL + x + t * iXUnitLen];
    }
    for (int t = 0; t < iYTimes; ++t) {
        for (int y = 0; y < iOutH; ++y) pstMap->iRoiYMapLUT[t * iOutH + y] = pY[rsOut.sYT + y + t * iYUnitLen];
    }
    pstMap->iRoiXMapUnitLen = iOutW;
    pstMap->iRoiYMapUnitLen = iOutH;
    pstMap->iRoiXMapTimes = iXTimes;
    pstMap->iRoiYMapTimes = iYTimes;
    return 1;
}

// Fills piOut2PhaseCoorMap with the input index each output pixel reads under the mirror mode. It
// returns 0 with the map untouched when mirroring is off or out of range, or when the sizes do not
// fit.
BBOOL GLB_CalcOut2PhaseCoorMap(GLB_BUFFERS *pst, GLB_FIXVAR *pstFix)
{
    if (pst == nullptr || pstFix == nullptr || pst->pstGlbDynBuffers == nullptr) return 0;
    int *piMap = pst->pstGlbDynBuffers->piOut2PhaseCoorMap;
    const CORR_PIXEL_MIRROR_MODE eMirror = pstFix->stWorkSensorStatus.ePixelMirrorMode;
    if (piMap == nullptr || eMirror == CORR_PIXEL_MIRROR_OFF || eMirror > CORR_PIXEL_MIRROR_UDLR ||
        eMirror < CORR_PIXEL_MIRROR_OFF) {
        return 0;
    }
    const int W = pstFix->usOutWidth;
    const int H = pstFix->usOutHeight;
    const int Wi = pstFix->usInWidth;
    const int Hi = pstFix->usInHeight;
    const CORR_PIXEL_BINNING_MODE eBin = pstFix->stWorkSensorStatus.ePixelBinningMode;
    // Digital binning is assumed only for 1x2 or 2x2 with the input exactly twice the output
    // width. Each output pixel then points at the left input pixel of its pair.
    const bool bDigital = (eBin == CORR_PIXEL_BINNING_1x2 || eBin == CORR_PIXEL_BINNING_2x2) && Wi == 2 * W;
    if (bDigital && Hi != H) return 0;
    // Without digital binning the output raster is read in place, so it must
    // not be larger than the input.
    if (!bDigital && (W > Wi || H > Hi)) return 0;
    for (int y = 0; y < H; ++y) {
        for (int x = 0; x < W; ++x) {
            const int i = y * W + x;
            int j = 0;
            // For example, W 320, Wi 640 and LR map output (0,0) to 638. Without digital binning,
            // LR maps it to W-1. Any other mode reverses both axes.
            switch (eMirror) {
            case CORR_PIXEL_MIRROR_UD: j = bDigital ? (Hi - 1 - y) * Wi + 2 * x : (H - 1 - y) * W + x; break;
            case CORR_PIXEL_MIRROR_LR: j = bDigital ? y * Wi + (Wi - 2) - 2 * x : y * W + (W - 1) - x; break;
            default: j = bDigital ? Wi * Hi - 2 - 2 * i : W * H - 1 - i; break;
            }
            piMap[i] = j;
        }
    }
    return 1;
}

}  // namespace NAMESPACE_CORR
