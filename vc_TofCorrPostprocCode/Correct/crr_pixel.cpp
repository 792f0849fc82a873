// Bad pixels, mask, gray FPN, luminance and lens undistortion: per-frame
// checks, once-only step, table builds per read-out and the per-image
// correction of each module.
#include "Correct/crr_pixel.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstring>
#include <utility>

#include "kernel/dispatch.h"
#include "kernel/simd.h"

namespace NAMESPACE_CORR {

namespace {

// Largest pixel count, W * H, that any module here accepts; SizeOk rejects anything above it, and
// every later W * H product in this file stays within int range because of that check.
constexpr long kMaxPixels = 307200;
constexpr int kMaxBPRadius = 8;

// Reads the module's global variables out of the buffer head. A null buffer gives null. The cast
// is unchecked, so callers must name the Vars type that belongs to that module's buffers.
template <typename Vars, typename Buffers>
Vars *VarsOf(Buffers *pst)
{
    return pst != nullptr ? static_cast<Vars *>(pst->stHead.pstGlbVars) : nullptr;
}

// Both sides must be at least 1 and the product must not exceed kMaxPixels. For example, 320 x 240
// = 76800 passes, while 600 x 600 = 360000 fails, as does any zero side.
bool SizeOk(long w, long h) { return w >= 1 && h >= 1 && w * h <= kMaxPixels; }

// Raw width and height must each lie in 1 to 640. ROI start and low-resolution step must each lie
// below the raw size on its axis. Binning must be 0 to 4 and mirror 0 to 3 as integers. Nothing
// here checks that the ROI end fits.
bool SensorOk(const GLB_WORK_SENSOR_STATUS &s)
{
    return s.usPixelRawResoWidth >= 1 && s.usPixelRawResoWidth <= 640 && s.usPixelRawResoHeight >= 1 &&
           s.usPixelRawResoHeight <= 640 && s.usPixelRoiStartX < s.usPixelRawResoWidth &&
           s.usPixelRoiStartY < s.usPixelRawResoHeight && s.ucPixelLowResoStepX < s.usPixelRawResoWidth &&
           s.ucPixelLowResoStepY < s.usPixelRawResoHeight && static_cast<int>(s.ePixelBinningMode) >= 0 &&
           static_cast<int>(s.ePixelBinningMode) <= 4 && static_cast<int>(s.ePixelMirrorMode) >= 0 &&
           static_cast<int>(s.ePixelMirrorMode) <= 3;
}

// Valid calibration pixel modes are 1 to 4. Callers apply this check only once the calibration has
// loaded, so an unloaded module with mode 0 is not reported as a mode fault.
bool ModeOk(CALI_CORR_PIXEL_MODE e) { return static_cast<int>(e) >= 1 && static_cast<int>(e) <= 4; }

// A stored step of 0 is read as 1, so steps can be multiplied or divided by without a zero.
int StepOf(uint8_t uc) { return uc == 0 ? 1 : uc; }

// Wall-clock stopwatch of the debug records.
class CostClock {
  public:
    // When constructed with false, Lap and Total write nothing. Both time points start at
    // construction, so the first Lap measures from the moment the clock was made.
    explicit CostClock(bool bOn) : m_bOn(bOn), m_t0(Now()), m_tLast(m_t0) {}
    // Writes the milliseconds since the previous lap and starts a new one. A null target returns
    // before the lap restarts, so the time of a skipped lap is added to the next one.
    void Lap(float *pf)
    {
        if (!m_bOn || pf == nullptr) return;
        const auto t = Now();
        *pf = std::chrono::duration<float, std::milli>(t - m_tLast).count();
        m_tLast = t;
    }
    // Milliseconds since construction; unlike Lap, it does not restart anything and can be called
    // at any point.
    void Total(float *pf) const
    {
        if (m_bOn && pf != nullptr) *pf = std::chrono::duration<float, std::milli>(Now() - m_t0).count();
    }

  private:
    // steady_clock is monotonic, so changes to the wall clock cannot yield negative laps.
    static std::chrono::steady_clock::time_point Now() { return std::chrono::steady_clock::now(); }
    bool m_bOn;
    std::chrono::steady_clock::time_point m_t0;
    std::chrono::steady_clock::time_point m_tLast;
};

// Calibration column (row) of output column x (row y) for sample k; the
// identity without a map.
inline int MapX(const COOR_MAP *m, int x, int k)
{
    // The LUT keeps each sample in its own block of UnitLen entries. With UnitLen 320, column 5
    // and sample 1 read entry 325.
    return m != nullptr ? m->iRoiXMapLUT[x + k * m->iRoiXMapUnitLen] : x;
}
inline int MapY(const COOR_MAP *m, int y, int k)
{
    return m != nullptr ? m->iRoiYMapLUT[y + k * m->iRoiYMapUnitLen] : y;
}
// The repeat count is raised to at least 1, so the averages built from it never divide by zero,
// even if the map stores 0 or a negative count.
inline int TimesX(const COOR_MAP *m) { return m != nullptr ? std::max(1, m->iRoiXMapTimes) : 1; }
inline int TimesY(const COOR_MAP *m) { return m != nullptr ? std::max(1, m->iRoiYMapTimes) : 1; }

// A map is usable when every entry it gives for a W x H output lies inside
// the calibration grid.
bool MapCovers(const COOR_MAP *m, int W, int H, int iCaliW, int iCaliH)
{
    if (m == nullptr) return false;
    if (m->iRoiXMapUnitLen < 0 || m->iRoiYMapUnitLen < 0) return false;
    // Largest LUT index the sample loops will read: (W - 1) + (Times - 1) * UnitLen. For W = 320,
    // Times = 2 and UnitLen = 320 that is 639, which must lie below CORR_MAX_IMG_WIDTH.
    const long lx = static_cast<long>(W - 1) + static_cast<long>(TimesX(m) - 1) * m->iRoiXMapUnitLen;
    const long ly = static_cast<long>(H - 1) + static_cast<long>(TimesY(m) - 1) * m->iRoiYMapUnitLen;
    if (lx >= CORR_MAX_IMG_WIDTH || ly >= CORR_MAX_IMG_HEIGHT) return false;
    // Every entry is checked once here, so the FPN, mask and lens builds can index calibration
    // tables with mapped coordinates without their own bounds tests.
    for (int x = 0; x < W; ++x)
        for (int k = 0; k < TimesX(m); ++k)
            if (MapX(m, x, k) < 0 || MapX(m, x, k) >= iCaliW) return false;
    for (int y = 0; y < H; ++y)
        for (int k = 0; k < TimesY(m); ++k)
            if (MapY(m, y, k) < 0 || MapY(m, y, k) >= iCaliH) return false;
    return true;
}

// ---------------------------------------------------------------------------
// Bad pixels.

// Output coordinate of a calibration coordinate in calibration mode 4, -1
// when it has none.
int BPMapX(int x, const GLB_CALI_SENSOR_STATUS &c, const GLB_WORK_SENSOR_STATUS &w)
{
    // Maps a calibration column to a raw sensor column (ROI start plus step times x), then takes
    // it relative to the working ROI start.
    const int xp = c.usCaliPixelRoiStartX + StepOf(c.ucCaliPixelLowResoStepX) * x - w.usPixelRoiStartX;
    const int s = StepOf(w.ucPixelLowResoStepX);
    // A column left of the working ROI, or off the working step grid, has no output column. For
    // example, with working step 2, a relative column of 7 gives -1.
    if (xp < 0 || xp % s != 0) return -1;
    int xpp = xp / s;
    // Horizontal binning (1x2 or 2x2) halves the column. Example: calibration start 0, step 1, x =
    // 10, working start 4, step 2 gives 6 / 2 = 3, and binning makes it 1.
    if (w.ePixelBinningMode == CORR_PIXEL_BINNING_1x2 || w.ePixelBinningMode == CORR_PIXEL_BINNING_2x2) xpp >>= 1;
    return xpp;
}
int BPMapY(int y, const GLB_CALI_SENSOR_STATUS &c, const GLB_WORK_SENSOR_STATUS &w)
{
    const int yp = c.usCaliPixelRoiStartY + StepOf(c.ucCaliPixelLowResoStepY) * y - w.usPixelRoiStartY;
    const int s = StepOf(w.ucPixelLowResoStepY);
    if (yp < 0 || yp % s != 0) return -1;
    int ypp = yp / s;
    // Vertical halving happens only when the working step is below 2. It adds the parity of the
    // ROI start before the shift. With an odd start, row 5 becomes 3; with an even start it
    // becomes 2. No upper bound is applied here; the caller checks against H.
    if ((w.ePixelBinningMode == CORR_PIXEL_BINNING_2x1 || w.ePixelBinningMode == CORR_PIXEL_BINNING_2x2) && s < 2) {
        ypp = ((w.usPixelRoiStartY & 1) + ypp) >> 1;
    }
    return ypp;
}

// Flag image and the working lists of the read-out, from the loaded lists
// (which are never changed, so a later read-out starts from all entries).
bool BPCreateFlagImg(BP_GLB_BUFFERS *pst, const BP_GLBVAR *v, const GLB_WORK_SENSOR_STATUS &stWork, int W, int H)
{
    const CALIPARAS_BP_V3 *p = pst->pstCaliParas;
    // Only the W * H bytes of the current output are cleared, and the work counts restart at 0, so
    // a rebuild for a new read-out keeps nothing from the previous one.
    std::memset(pst->pucBPFlagImg, 0, static_cast<size_t>(W) * static_cast<size_t>(H));
    pst->uiWorkBPCnt = pst->uiWorkBPRowsCnt = pst->uiWorkBPColsCnt = 0;
    // With no loaded entries at all, the result is an all-clear flag image and success, without
    // needing the work lists.
    if (p->uiValidBPCnt == 0 && p->uiValidBPRowsCnt == 0 && p->uiValidBPColsCnt == 0) return true;
    if (pst->pcoor2sWorkBPList == nullptr || pst->psWorkBPRowsList == nullptr || pst->psWorkBPColsList == nullptr)
        return false;
    // Coordinates are remapped only in CALI_FULL_OFF_ONLY mode with a sensor status present.
    // Otherwise they are used as stored, and the zero stNone is never read because the lambdas
    // bypass it.
    const bool bMap = v->eCaliCorrPixelMode == CALI_FULL_OFF_ONLY && p->pstCaliSensorStatus != nullptr;
    const GLB_CALI_SENSOR_STATUS stNone{};
    const GLB_CALI_SENSOR_STATUS &c = bMap ? *p->pstCaliSensorStatus : stNone;
    auto mapX = [&](int x) { return bMap ? BPMapX(x, c, stWork) : x; };
    auto mapY = [&](int y) { return bMap ? BPMapY(y, c, stWork) : y; };
    // Each loop is capped at its list capacity; these are the same capacities the work lists are
    // allocated with, so the work counts cannot outrun them.
    const uint32_t uiPts = std::min<uint32_t>(p->uiValidBPCnt, CALI_MAX_BP_POINTS);
    for (uint32_t i = 0; i < uiPts; ++i) {
        // sY packs class and row as class * 1000 + row, read through uint16_t so that values above
        // 32767 are not negative. For example, 2017 gives class 2 at row 17.
        const int iValue = static_cast<uint16_t>(p->pcoor2sBPList[i].sY);
        const int iClass = iValue / 1000;
        const int x = mapX(p->pcoor2sBPList[i].sX);
        const int y = mapY(iValue % 1000);
        // Points that fall outside the output are dropped from both the flag image and the work
        // list.
        if (x < 0 || y < 0 || x >= W || y >= H) continue;
        // Classes are ORed, so a pixel named by a point, a row and a column carries every class
        // bit. The image type later selects which bits cause a repair.
        pst->pucBPFlagImg[static_cast<long>(y) * W + x] |= static_cast<uint8_t>(iClass);
        pst->pcoor2sWorkBPList[pst->uiWorkBPCnt].sX = static_cast<int16_t>(x);
        pst->pcoor2sWorkBPList[pst->uiWorkBPCnt].sY = static_cast<int16_t>(y);
        ++pst->uiWorkBPCnt;
    }
    const uint32_t uiRows = std::min<uint32_t>(p->uiValidBPRowsCnt, CALI_MAX_BP_ROWS);
    for (uint32_t i = 0; i < uiRows; ++i) {
        // Row entries use the same class * 1000 + coordinate packing. The class bits go to every
        // pixel of the row, and the row's output index goes to the work row list.
        const int iValue = static_cast<uint16_t>(p->psBPRowsList[i]);
        const int y = mapY(iValue % 1000);
        if (y < 0 || y >= H) continue;
        uint8_t *puc = pst->pucBPFlagImg + static_cast<long>(y) * W;
        for (int x = 0; x < W; ++x) puc[x] |= static_cast<uint8_t>(iValue / 1000);
        pst->psWorkBPRowsList[pst->uiWorkBPRowsCnt++] = static_cast<int16_t>(y);
    }
    const uint32_t uiCols = std::min<uint32_t>(p->uiValidBPColsCnt, CALI_MAX_BP_COLS);
    for (uint32_t i = 0; i < uiCols; ++i) {
        // Column entries are packed the same way. The class bits go to every pixel of the column,
        // top to bottom.
        const int iValue = static_cast<uint16_t>(p->psBPColsList[i]);
        const int x = mapX(iValue % 1000);
        if (x < 0 || x >= W) continue;
        for (int y = 0; y < H; ++y)
            pst->pucBPFlagImg[static_cast<long>(y) * W + x] |= static_cast<uint8_t>(iValue / 1000);
        pst->psWorkBPColsList[pst->uiWorkBPColsCnt++] = static_cast<int16_t>(x);
    }
    return true;
}

// Median of the good neighbours of (x, y): the full window of radius R,
// else the rings of radius R + 1 and R + 2; the upper middle value.
void BPCorrectByNeighbour(uint16_t *pus, const uint8_t *pucFlag, int W, int H, int x, int y, int iMask, int R)
{
    // Only the n values taken are read: no clearing (this runs for every
    // pixel of a bad row or column).
    std::array<uint16_t, (2 * kMaxBPRadius + 1) * (2 * kMaxBPRadius + 1)> buf;
    // The first pass takes the whole (2R + 1) square. Later passes take only the perimeter of
    // radius R + 1, then R + 2. If all three find no pixel free of iMask bits, the pixel is left
    // as it was.
    for (int r = R; r <= R + 2; ++r) {
        size_t n = 0;
        // Out-of-image and flagged positions are skipped. With kMaxBPRadius 8 the square holds at
        // most 289 values and the rings at most 80, so the size guard is never the limiting test.
        auto take = [&](int xx, int yy) {
            if (xx < 0 || yy < 0 || xx >= W || yy >= H) return;
            const long i = static_cast<long>(yy) * W + xx;
            if ((pucFlag[i] & iMask) == 0 && n < buf.size()) buf[n++] = pus[i];
        };
        if (r == R) {
            for (int yy = y - r; yy <= y + r; ++yy)
                for (int xx = x - r; xx <= x + r; ++xx) take(xx, yy);
        } else {
            for (int xx = x - r; xx <= x + r; ++xx) take(xx, y - r);
            for (int xx = x - r; xx <= x + r; ++xx) take(xx, y + r);
            for (int yy = y - r + 1; yy <= y + r - 1; ++yy) take(x - r, yy);
            for (int yy = y - r + 1; yy <= y + r - 1; ++yy) take(x + r, yy);
        }
        if (n > 0) {
            std::sort(buf.begin(), buf.begin() + static_cast<long>(n));
            // buf[n / 2] is the upper middle value. With 4 good neighbours it is the third
            // smallest; with 5 it is the true median.
            pus[static_cast<long>(y) * W + x] = buf[n / 2];
            return;
        }
    }
}

// A sorting network of nine values in 25 exchanges (it sorts all 512 inputs
// of zeros and ones, hence every input). ce(a, b) puts the smaller of
// values a and b into a; the indices are constants once inlined, so the
// values stay in registers.
constexpr uint8_t kBPNet9[25][2] = {{0, 3}, {1, 7}, {2, 5}, {4, 8}, {0, 7}, {2, 4}, {3, 8}, {5, 6}, {0, 2},
                                    {1, 3}, {4, 5}, {7, 8}, {1, 4}, {3, 6}, {5, 7}, {0, 1}, {2, 4}, {3, 5},
                                    {6, 8}, {2, 3}, {4, 5}, {6, 7}, {1, 2}, {3, 4}, {5, 6}};
// The fold expands to the 25 exchanges in table order; the network sorts only in that order.
template <typename CE, size_t... I>
__attribute__((always_inline)) inline void BPSort9(CE &ce, std::index_sequence<I...>)
{
    (ce(kBPNet9[I][0], kBPNet9[I][1]), ...);
}
// Builds the index sequence 0 to 24 that drives the fold above.
template <typename CE>
__attribute__((always_inline)) inline void BPSort9(CE &ce)
{
    BPSort9(ce, std::make_index_sequence<25>{});
}

// Upper median of the good pixels of the 3 x 3 window around pixel i (not
// on the image border): a flagged pixel enters as 65535, above every good
// value, so after a full sort of the nine the n good values come first and
// position n / 2 holds the same value as the sorted list of the good ones.
// False when the window has no good pixel (the rings decide then).
inline bool BPWindow3x3(uint16_t *pus, const uint8_t *pucFlag, int W, long i, int iMask)
{
    // Flagged pixels become 65535 by arithmetic, not branches (which pixels
    // are flagged follows no pattern a predictor could learn).
    const uint16_t *p = pus + i - W - 1;
    // Both pointers start at the top-left pixel of the window, so offsets 0 to 2, W to W + 2 and
    // 2W to 2W + 2 cover the nine pixels row by row.
    const uint8_t *f = pucFlag + i - W - 1;
    int k[9];
    int nBad = 0;
    auto take = [&](int j, long o) {
        // -iBad is 0 or -1. Masked to 0 or 0xFFFF and ORed in, it leaves a good value unchanged
        // and turns a flagged one into 65535, while nBad counts the flags.
        const int iBad = (f[o] & iMask) != 0 ? 1 : 0;
        k[j] = p[o] | (-iBad & 0xFFFF);
        nBad += iBad;
    };
    take(0, 0);
    take(1, 1);
    take(2, 2);
    take(3, W);
    take(4, W + 1);
    take(5, W + 2);
    take(6, 2L * W);
    take(7, 2L * W + 1);
    take(8, 2L * W + 2);
    const int n = 9 - nBad;
    // All nine flagged: nothing is written, and the caller falls back to the rings of
    // BPCorrectByNeighbour.
    if (n == 0) return false;
    // Branch-free exchanges on values that stay in registers.
    auto ce = [&k](int a, int b) {
        // Min-and-max exchange: k[a] ^ k[b] ^ min equals the larger value, so k[b] ends with the
        // max without a second compare.
        const int lo = k[a] < k[b] ? k[a] : k[b];
        k[b] = k[a] ^ k[b] ^ lo;
        k[a] = lo;
    };
    BPSort9(ce);
    // Position n / 2 (0 to 4) by selects rather than an indexed load.
    const int h = n / 2;
    int iMed = k[0];
    iMed = h == 1 ? k[1] : iMed;
    iMed = h == 2 ? k[2] : iMed;
    iMed = h == 3 ? k[3] : iMed;
    iMed = h == 4 ? k[4] : iMed;
    pus[i] = static_cast<uint16_t>(iMed);
    return true;
}

// BPCorrectByNeighbour with the common case fast: radius 1 away from the
// border through the sorting network; everything else as the reference.
inline void BPCorrectFast(uint16_t *pus, const uint8_t *pucFlag, int W, int H, int x, int y, int iMask, int R)
{
    // The network path needs radius 1 and a full 3 x 3 window inside the image. When that window
    // holds no good pixel, BPCorrectByNeighbour repeats radius 1 and then tries the rings.
    if (R == 1 && x >= 1 && y >= 1 && x < W - 1 && y < H - 1 &&
        BPWindow3x3(pus, pucFlag, W, static_cast<long>(y) * W + x, iMask)) {
        return;
    }
    BPCorrectByNeighbour(pus, pucFlag, W, H, x, y, iMask, R);
}

// Three neighbouring lines of values and flags (above, centre, below), each
// n + 2 long: target j of a line sits at position j + 1 of the centre line.
struct BPLine {
    // Values of the line above, the centre and the line below. For a column these are the strips
    // to its left and right, gathered into a contiguous layout.
    const uint16_t *a, *c, *b;
    // Flag bytes in the same layout and at the same positions as the three value lines.
    const uint8_t *fa, *fc, *fb;
};

// Radius-1 repair of the targets of a line, every one of them flagged (so
// no target reads another): BPWindow3x3 on whole vectors of 16-bit lanes.
// Target j's value goes to pusOut[j]; a target whose window has no good
// pixel keeps its value and sets *pbNone. Returns the number of targets done
// (whole vectors; the caller does the rest).
template <size_t L>
__attribute__((always_inline)) inline long BPLineBody(const BPLine &ln, long n, int iMask, uint16_t *pusOut,
                                                      bool *pbNone)
{
    // Each vector holds 4 * L lanes of 16 bits, and one lane serves one target.
    constexpr size_t N = 4 * L;
    typedef OrynKernel::Vec<uint16_t, N> U;
    typedef OrynKernel::Vec<int16_t, N> S;
    typedef OrynKernel::Vec<uint8_t, N> B;
    const S vZero = {};
    // The class mask is widened to every lane, to be tested against the flag bytes after they are
    // widened to 16 bits.
    const S vMask = vZero + static_cast<int16_t>(iMask);
    S vNone = vZero;
    long j = 0;
    // Only whole vectors are processed. The returned j tells the caller where the remaining
    // targets, fewer than N, begin.
    for (; j + static_cast<long>(N) <= n; j += static_cast<long>(N)) {
        U k[9];
        S vBad = vZero;  // minus the number of flagged pixels per lane
        auto take = [&](int t, const uint16_t *pv, const uint8_t *pf) {
            U v;
            B f8;
            OrynKernel::loadLanes(v, pv + j);
            OrynKernel::loadLanes(f8, pf + j);
            // The lane comparison yields -1 (all ones) for a flagged pixel. ORed into the value
            // this gives 65535, as in BPWindow3x3, and added to vBad it counts down.
            const S bad = (__builtin_convertvector(f8, S) & vMask) != vZero;
            k[t] = v | (U)bad;
            vBad += bad;
        };
        take(0, ln.a, ln.fa);
        take(1, ln.a + 1, ln.fa + 1);
        take(2, ln.a + 2, ln.fa + 2);
        take(3, ln.c, ln.fc);
        take(4, ln.c + 1, ln.fc + 1);
        take(5, ln.c + 2, ln.fc + 2);
        take(6, ln.b, ln.fb);
        take(7, ln.b + 1, ln.fb + 1);
        take(8, ln.b + 2, ln.fb + 2);
        auto ce = [&k](int a, int b) {
            const S lt = k[a] < k[b];
            const U lo = ORYN_SELECT(U, lt, k[a], k[b]);
            k[b] = ORYN_SELECT(U, lt, k[b], k[a]);
            k[a] = lo;
        };
        BPSort9(ce);
        // 9 plus minus the flagged count gives the good count per lane. Shifted by 1 it gives the
        // same position n / 2 (0 to 4) as the scalar path.
        const S vGood = vBad + static_cast<int16_t>(9);
        const S h = vGood >> 1;
        U r = k[0];
        // A select chain picks k[h] per lane, starting from k[0] for h = 0.
        for (int t = 1; t <= 4; ++t) r = ORYN_SELECT(U, h == static_cast<int16_t>(t), k[t], r);
        // Lanes with no good pixel write back the centre value they read, and are recorded in
        // vNone so the caller can repair them with the rings.
        const S none = vGood == vZero;
        U old;
        OrynKernel::loadLanes(old, ln.c + 1 + j);
        OrynKernel::storeLanes(pusOut + j, ORYN_SELECT(U, none, old, r));
        vNone |= none;
    }
    *pbNone = OrynKernel::anyLane(vNone);
    return j;
}

using BPLineFn = long (*)(const BPLine &, long, int, uint16_t *, bool *);
// Portable instance, with L taken from kBaselineLanes.
long BPLineBaseline(const BPLine &ln, long n, int m, uint16_t *o, bool *pb)
{
    return BPLineBody<OrynKernel::kBaselineLanes>(ln, n, m, o, pb);
}
#if ORYN_KERNEL_X86
// AVX2 instance: L = 4, so 16 lanes of 16 bits per vector.
ORYN_TARGET_AVX2 long BPLineAvx2(const BPLine &ln, long n, int m, uint16_t *o, bool *pb)
{
    return BPLineBody<4>(ln, n, m, o, pb);
}
// AVX-512 instance: L = 8, so 32 lanes of 16 bits per vector.
ORYN_TARGET_AVX512 long BPLineAvx512(const BPLine &ln, long n, int m, uint16_t *o, bool *pb)
{
    return BPLineBody<8>(ln, n, m, o, pb);
}
#endif
// The function-local static builds the table of variants once, on first use; the x86 entries go
// through ORYN_X86_ONLY. Callers choose among them through pick().
const OrynKernel::IsaTable<BPLineFn> &BPLineTable()
{
    static const OrynKernel::IsaTable<BPLineFn> tab =
        OrynKernel::makeIsaTable<BPLineFn>(BPLineBaseline, ORYN_X86_ONLY(BPLineAvx2), ORYN_X86_ONLY(BPLineAvx512));
    return tab;
}

// Interior targets of a listed row (bRow) or column at line index iLine,
// all flagged, through the line lanes; the two border targets one by one
// before and after them, as the list order has them. False (nothing done)
// when the radius is not 1, the line lies on the border or an interior
// target is not flagged (its repair could then be read by the next one).
bool BPLineLanes(uint16_t *pus, const uint8_t *f, int W, int H, bool bRow, int iLine, int iMask, int R)
{
    const int iLen = bRow ? W : H;     // targets along the line
    const int iAcross = bRow ? H : W;  // lines across
    const long lStep = bRow ? 1 : W;   // between neighbouring targets
    const long lSide = bRow ? W : 1;   // between neighbouring lines
    // Radius 1 only; at least one interior target is needed; the line must have a neighbour on
    // both sides. Every other case is handled pixel by pixel by the caller.
    if (R != 1 || iLen < 3 || iLine < 1 || iLine > iAcross - 2) return false;
    const long l0 = bRow ? static_cast<long>(iLine) * W : iLine;  // first target
    // Requiring every interior target to be flagged means each target reads its neighbours along
    // the line as 65535, so in-place writes to earlier targets cannot change later results.
    for (int t = 1; t < iLen - 1; ++t)
        if ((f[l0 + t * lStep] & iMask) == 0) return false;
    auto at = [&](int t, int &x, int &y) {
        x = bRow ? t : iLine;
        y = bRow ? iLine : t;
    };
    int x = 0, y = 0;
    at(0, x, y);
    // End target 0 sits on the image border, so it is repaired by the scalar path before the
    // interior, matching list order.
    BPCorrectFast(pus, f, W, H, x, y, iMask, R);
    const BPLineFn pfn = BPLineTable().pick();
    // Columns go through short transposed strips (segments of kSeg targets);
    // rows are read in place.
    constexpr int kSeg = 128;
    uint16_t usA[kSeg + 2], usC[kSeg + 2], usB[kSeg + 2], usOut[kSeg];
    uint8_t ucA[kSeg + 2], ucC[kSeg + 2], ucB[kSeg + 2];
    bool bAnyNone = false;
    for (int t0 = 1; t0 < iLen - 1;) {
        // A row is handled as a single span of W - 2 targets read in place. A column is cut into
        // segments of at most kSeg. For H = 300 that gives 128, 128 and 42 targets, for t0 = 1,
        // 129 and 257.
        const int n = bRow ? iLen - 2 : std::min(kSeg, iLen - 1 - t0);
        // c0 is the centre-line position just before the segment's first target, so the lines span
        // n + 2 entries: one before, n targets, one after.
        const long c0 = l0 + static_cast<long>(t0 - 1) * lStep;  // centre line, one before the first target
        BPLine ln;
        uint16_t *pusOut = nullptr;
        if (bRow) {
            ln = {pus + c0 - lSide, pus + c0, pus + c0 + lSide, f + c0 - lSide, f + c0, f + c0 + lSide};
            pusOut = pus + c0 + 1;
        } else {
            // A column's segment is gathered into contiguous strips, so the same vector body reads
            // neighbouring targets at adjacent addresses.
            for (int i = 0; i < n + 2; ++i) {
                const long p = c0 + i * lStep;
                usA[i] = pus[p - lSide], usC[i] = pus[p], usB[i] = pus[p + lSide];
                ucA[i] = f[p - lSide], ucC[i] = f[p], ucB[i] = f[p + lSide];
            }
            ln = {usA, usC, usB, ucA, ucC, ucB};
            pusOut = usOut;
        }
        bool bNone = false;
        const long lDone = pfn(ln, n, iMask, pusOut, &bNone);
        bAnyNone = bAnyNone || bNone;
        if (!bRow)
            for (long i = 0; i < lDone; ++i) pus[c0 + (i + 1) * lStep] = usOut[i];
        // Targets beyond the last whole vector, fewer than N per segment, go through the scalar
        // path one by one.
        for (int t = t0 + static_cast<int>(lDone); t < t0 + n; ++t) {
            at(t, x, y);
            BPCorrectFast(pus, f, W, H, x, y, iMask, R);
        }
        t0 += n;
    }
    // Targets without a good pixel in their window take the rings: each
    // repeats (with the same inputs, only flagged pixels were written) or
    // finishes its repair.
    if (bAnyNone) {
        // The second pass calls BPCorrectFast for every interior target. For lanes that had no
        // good pixel, this falls through to the rings of BPCorrectByNeighbour.
        for (int t = 1; t < iLen - 1; ++t) {
            at(t, x, y);
            BPCorrectFast(pus, f, W, H, x, y, iMask, R);
        }
    }
    // The far end target is on the border and comes last, as in list order.
    at(iLen - 1, x, y);
    BPCorrectFast(pus, f, W, H, x, y, iMask, R);
    return true;
}

// The listed pixels, then every pixel of the listed rows and columns whose
// first pixel carries the class, each in list order (a repaired pixel that
// is not flagged can be read by a later one, so the order is kept).
template <bool bFast>
void BPCorrectLists(uint16_t *pus, const uint8_t *f, int W, int H, int iMask, int R, const COOR2D16S *pPts,
                    uint32_t uiPts, const int16_t *psRows, uint32_t uiRows, const int16_t *psCols, uint32_t uiCols)
{
    // bFast is a template constant, so each instance keeps only one of the two branches.
    auto one = [&](int x, int y) {
        if (bFast) {
            BPCorrectFast(pus, f, W, H, x, y, iMask, R);
        } else {
            BPCorrectByNeighbour(pus, f, W, H, x, y, iMask, R);
        }
    };
    // The listed pixels lie anywhere in images that have left the caches
    // (and their pages the address caches, where prefetch hints are
    // dropped): the fast path first reads the three window rows of a batch
    // of them, so that their misses overlap, then repairs them in order.
    constexpr uint32_t kBatch = 16;
    // Points are taken in batches of 16. Each batch first reads its rows, then repairs its points
    // in list order.
    for (uint32_t b = 0; b < uiPts; b += kBatch) {
        const uint32_t e = std::min(uiPts, b + kBatch);
        uint8_t ucCls[kBatch];
        if (bFast) {
            unsigned int uiTouch = 0;
            for (uint32_t i = b; i < e; ++i) {
                const int y = pPts[i].sY;
                const long o = static_cast<long>(y) * W + pPts[i].sX;
                // At the top or bottom row, the missing row above or below is replaced by the
                // centre row, so these reads stay inside the image.
                const long oUp = y > 0 ? o - W : o;
                const long oDown = y < H - 1 ? o + W : o;
                // The class byte is kept before any repair. Repairs write only values, never
                // flags, so it still equals the flag when the point is tested.
                ucCls[i - b] = f[o];
                uiTouch += static_cast<unsigned int>(pus[o] + pus[oUp] + pus[oDown] + f[oUp] + f[oDown]);
            }
            // The empty asm takes the sum as an input, so the compiler cannot drop the loads as
            // unused.
            __asm__ volatile("" : : "r"(uiTouch));
        }
        for (uint32_t i = b; i < e; ++i) {
            const int x = pPts[i].sX;
            const int y = pPts[i].sY;
            // Points without a bit of iMask in their class are skipped. For example, image type 1
            // ignores points that carry only class 2.
            if ((bFast ? ucCls[i - b] : f[static_cast<long>(y) * W + x]) & iMask) one(x, y);
        }
    }
    for (uint32_t i = 0; i < uiRows; ++i) {
        const int y = psRows[i];
        if ((f[static_cast<long>(y) * W] & iMask) == 0) continue;
        // The lane path returns false when it cannot take the line, and the row is then repaired
        // pixel by pixel.
        if (bFast && BPLineLanes(pus, f, W, H, true, y, iMask, R)) continue;
        for (int x = 0; x < W; ++x) one(x, y);
    }
    for (uint32_t i = 0; i < uiCols; ++i) {
        const int x = psCols[i];
        // Columns are tested by their pixel in row 0, which column flagging marks along with every
        // other pixel of the column.
        if ((f[x] & iMask) == 0) continue;
        if (bFast && BPLineLanes(pus, f, W, H, false, x, iMask, R)) continue;
        for (int y = 0; y < H; ++y) one(x, y);
    }
}

}  // namespace

// Same lists, order and class tests as BP_CorrectImage, but every pixel goes through
// BPCorrectByNeighbour. R is clamped to 0 to 8, so buf always fits; R = 0 starts from the pixel
// alone and goes straight to rings 1 and 2.
void BP_CorrectImage_Reference(uint16_t *pusImg, const uint8_t *pucFlag, int W, int H, int iMask, int R,
                               const COOR2D16S *pPts, uint32_t uiPts, const int16_t *psRows, uint32_t uiRows,
                               const int16_t *psCols, uint32_t uiCols)
{
    BPCorrectLists<false>(pusImg, pucFlag, W, H, iMask, std::clamp(R, 0, kMaxBPRadius), pPts, uiPts, psRows, uiRows,
                          psCols, uiCols);
}

// Uses the network and lane paths where their conditions hold. R is clamped the same way as in the
// reference.
void BP_CorrectImage(uint16_t *pusImg, const uint8_t *pucFlag, int W, int H, int iMask, int R, const COOR2D16S *pPts,
                     uint32_t uiPts, const int16_t *psRows, uint32_t uiRows, const int16_t *psCols, uint32_t uiCols)
{
    BPCorrectLists<true>(pusImg, pucFlag, W, H, iMask, std::clamp(R, 0, kMaxBPRadius), pPts, uiPts, psRows, uiRows,
                         psCols, uiCols);
}

unsigned int BP_CorrectBadPoints(uint16_t *pusImg, BP_INPARAS *pstIn, BP_DEBUGINFO *pstDbg)
{
    if (pstIn == nullptr) return BP_FAIL_INVALID_INPARA;
    // Timing runs only when it is enabled and a debug record is given; otherwise every Lap and
    // Total below does nothing.
    CostClock clk(pstIn->bEnableCalcCostTime == 1 && pstDbg != nullptr);
    auto *pst = static_cast<BP_GLB_BUFFERS *>(pstIn->pThisGlbBuffer);
    BP_GLBVAR *v = VarsOf<BP_GLBVAR>(pst);
    const int W = pstIn->usWidth;
    const int H = pstIn->usHeight;
    // All input faults are ORed into one result and returned together, so a caller sees every
    // failing input at once rather than just the first.
    unsigned int w = 0;
    if (pusImg == nullptr) w |= BP_FAIL_INVALID_INIMG;
    if (pst == nullptr) w |= BP_FAIL_INVALID_GLB_BUFFER;
    if (pst != nullptr && v == nullptr) w |= BP_FAIL_INVALID_GLB_VARS_POINTER;
    if (!SizeOk(W, H)) w |= BP_FAIL_INVALID_INSIZE;
    if (pstIn->iImageType < 1 || pstIn->iImageType > 3) w |= BP_FAIL_INVALID_INPARA_IMAGETYPE;
    if (!SensorOk(pstIn->stSensorStatus)) w |= BP_FAIL_INVALID_INPARA_SENSOR_STATUS;
    if (v != nullptr && v->bCaliParaLoadSucc == 1 && !ModeOk(v->eCaliCorrPixelMode))
        w |= BP_FAIL_INVALID_CALI_CORR_PIXEL_MODE;
    if (w != 0) return w;
    clk.Lap(pstDbg ? &pstDbg->fCostTimeMS_InitEach : nullptr);
    // A disabled module returns 0 after the input checks and leaves the image unchanged. The
    // once-only step then stays pending.
    if (v->bEnableCorrect != 1) return 0;

    bool bRebuild = false;
    // The once-only step runs once per arming of bEnableInitOnce. It reports the stored load
    // flags, disarms itself, marks the frame as initialised and forces the flag image to be
    // rebuilt.
    if (v->bEnableInitOnce == 1 && v->bHasThisFrmInitOnce != 1) {
        w |= v->uiCaliParaLoadSuccFlag;
        v->bEnableInitOnce = 0;
        v->bHasThisFrmInitOnce = 1;
        bRebuild = true;
    } else if (v->bCaliParaLoadSucc != 1) {
        w |= v->uiCaliParaLoadSuccFlag;
    }
    // When loading failed but left no flag bits, a generic calibration fault is returned instead,
    // so a failed load never yields 0.
    if (v->bCaliParaLoadSucc != 1 && w == 0) w |= BP_FAIL_INVALID_INCALIPARA;
    if (w != 0) return w;
    if (pst->pstCaliParas == nullptr) return BP_FAIL_INVALID_CALIPARA_POINTER;
    // The flag buffer must hold the current W * H; a smaller output fits in a larger buffer.
    if (pst->pucBPFlagImg == nullptr || pst->uiImgLen < static_cast<uint32_t>(W * H)) return BP_FAIL_INVALID_BPFLAG;
    clk.Lap(pstDbg ? &pstDbg->fCostTimeMS_InitOnce : nullptr);

    // The flag image is rebuilt when the step above forces it, when none was built yet, or when
    // the read-out changed while bHasThisFrmInitOnce is not 1. Every build sets that field to 1.
    if (bRebuild || v->bHasThisFlagCreated != 1 ||
        (pstIn->bThisWorkStatusChanged == 1 && v->bHasThisFrmInitOnce != 1)) {
        v->bHasThisFlagCreated = BPCreateFlagImg(pst, v, pstIn->stSensorStatus, W, H) ? 1 : 0;
        v->bHasThisFrmInitOnce = 1;
        if (v->bHasThisFlagCreated != 1) return BP_FAIL_INVALID_BPFLAG;
    }
    clk.Lap(pstDbg ? &pstDbg->fCostTimeMS_PreCalculate : nullptr);

    // Repair happens only with method 0; any other method returns 0 with the image unchanged. The
    // image type (1 to 3) serves as the class mask, so 3 repairs pixels of class bit 1 or 2.
    if (v->ucBPCorrectMethod == 0) {
        BP_CorrectImage(pusImg, pst->pucBPFlagImg, W, H, pstIn->iImageType, v->ucCorrectNearRadius,
                        pst->pcoor2sWorkBPList, pst->uiWorkBPCnt, pst->psWorkBPRowsList, pst->uiWorkBPRowsCnt,
                        pst->psWorkBPColsList, pst->uiWorkBPColsCnt);
    }
    if (pstDbg != nullptr) {
        clk.Lap(&pstDbg->fCostTimeMS_Correct);
        clk.Total(&pstDbg->fCostTimeMS_Total);
    }
    return 0;
}

// ---------------------------------------------------------------------------
// Mask.

namespace {
// Builds the mask byte of every output pixel, either from per-row valid ranges or from a
// calibration mask image. Returns false without sensor status or with an unusable map, and true
// with an all-zero mask when no mask data is usable.
bool MaskCreate(MASK_GLB_BUFFERS *pst, const MASK_GLBVAR *v, int W, int H)
{
    const CALIPARAS_MASK *p = pst->pstCaliParas;
    std::memset(pst->pucMaskImg, 0, static_cast<size_t>(W) * static_cast<size_t>(H));
    if (p->pstCaliSensorStatus == nullptr) return false;
    const int iCaliW = p->pstCaliSensorStatus->usCaliWidth;
    const int iCaliH = p->pstCaliSensorStatus->usCaliHeight;
    // The coordinate map is used only in CALI_FULL_OFF_ONLY mode; in the other modes, output
    // coordinates index the calibration directly.
    const COOR_MAP *m = v->eCaliCorrPixelMode == CALI_FULL_OFF_ONLY ? v->pstCoorMap : nullptr;
    if (v->eCaliCorrPixelMode == CALI_FULL_OFF_ONLY && !MapCovers(m, W, H, iCaliW, iCaliH)) return false;
    const bool bRows = p->eMaskCaliFileType == MASK_CALI_FILE_TYPE_ROWS && p->pusMaskValidCoorXMinList != nullptr &&
                       p->pusMaskValidCoorXMaxList != nullptr;
    const bool bImg = p->eMaskCaliFileType == MASK_CALI_FILE_TYPE_IMG && p->pucCaliMaskImg != nullptr;
    if (!bRows && !bImg) return true;  // no mask
    for (int y = 0; y < H; ++y) {
        const int Y = MapY(m, y, 0);
        // Without a map, output rows or columns beyond the calibration size are skipped and keep
        // mask 0. Only the first sample of each map entry is used, with no averaging.
        if (Y >= iCaliH) continue;
        for (int x = 0; x < W; ++x) {
            const int X = MapX(m, x, 0);
            if (X >= iCaliW) continue;
            uint8_t uc = 0;
            if (bRows) {
                // Row type: columns outside the row's inclusive range get 128. With range 10 to
                // 300, column 5 gives 128 and columns 10 and 300 give 0.
                uc = (X < p->pusMaskValidCoorXMinList[Y] || X > p->pusMaskValidCoorXMaxList[Y]) ? 128 : 0;
            } else {
                // Image type copies the calibration byte of the mapped pixel as it stands.
                uc = p->pucCaliMaskImg[static_cast<long>(Y) * iCaliW + X];
            }
            pst->pucMaskImg[static_cast<long>(y) * W + x] = uc;
        }
    }
    return true;
}
}  // namespace

void MASK_CorrectMaskInvalidPixels(FLAG_PIXEL *pcFlag, MASK_INPARAS *pstIn)
{
    // Every fault ends the call silently, with no return code, and leaves the flags as they were.
    if (pstIn == nullptr || pcFlag == nullptr) return;
    auto *pst = static_cast<MASK_GLB_BUFFERS *>(pstIn->pThisGlbBuffer);
    MASK_GLBVAR *v = VarsOf<MASK_GLBVAR>(pst);
    const int W = pstIn->iWidth;
    const int H = pstIn->iHeight;
    if (pst == nullptr || v == nullptr || !SizeOk(W, H) || pst->pstCaliParas == nullptr) return;
    if (v->bCaliParaLoadSucc == 1 && !ModeOk(v->eCaliCorrPixelMode)) return;
    if (v->bEnableCorrect != 1) return;
    // Arming the once-only step only marks the mask as not built, which forces a rebuild below.
    if (v->bEnableInitOnce == 1) {
        v->bEnableInitOnce = 0;
        v->bHasMaskCreated = 0;
    }
    // Any stored load-fault bit stops the call, even when the load itself is reported as
    // successful.
    if (v->bCaliParaLoadSucc != 1 || v->uiCaliParaLoadSuccFlag != 0) return;
    if (pst->pucMaskImg == nullptr || pst->uiImgLen < static_cast<uint32_t>(W * H)) return;
    // Unlike the bad-pixel module, a read-out change triggers a rebuild on every call that reports
    // it.
    if (v->bHasMaskCreated != 1 || pstIn->bThisWorkStatusChanged == 1) {
        v->bHasMaskCreated = MaskCreate(pst, v, W, H) ? 1 : 0;
    }
    if (v->bHasMaskCreated != 1) return;
    const long n = static_cast<long>(W) * H;
    // ucIsMask is bit 2 of the flag byte.
    MASK_Apply(reinterpret_cast<uint8_t *>(pcFlag), pst->pucMaskImg, n);
}

// ---------------------------------------------------------------------------
// Gray fixed-pattern noise.

namespace {
unsigned int FPNCreateErrImg(FPN_GLB_BUFFERS *pst, FPN_GLBVAR *v, int W, int H)
{
    const CALIPARAS_FPN *p = pst->pstCaliParas;
    if (p->psCaliFPNErr == nullptr) return FPN_FAIL_INVALID_COLS_ERR_POINTER;
    if (p->pstCaliSensorStatus == nullptr) return FPN_FAIL_INVALID_CALIPARA_POINTER;
    const int iCaliW = p->pstCaliSensorStatus->usCaliWidth;
    const int iCaliH = p->pstCaliSensorStatus->usCaliHeight;
    const bool bMap = v->eCaliCorrPixelMode == CALI_FULL_OFF_ONLY;
    const COOR_MAP *m = bMap ? v->pstCoorMap : nullptr;
    // In mode 4 the map must cover the output; otherwise nothing is built.
    if (bMap && !MapCovers(m, W, H, iCaliW, iCaliH)) return FPN_FAIL_INVALID_CORR_MAP_POINTER;
    // Without the map the calibration covers the output (the pixel mode says so).
    if (!bMap && (iCaliW < W || (p->ucCaliFileType == FPN_CALI_ERR_TYPE_IMG && iCaliH < H))) {
        return FPN_FAIL_INVALID_CALI_CORR_PIXEL_MODE;
    }
    int16_t *e = pst->psFPNErrImg;
    // Column-type errors are the same in every row. FPN_CorrectWithLuma reads this field to pass a
    // row stride of 0.
    v->bErrRowsRepeat = p->ucCaliFileType == FPN_CALI_ERR_TYPE_COLS ? 1 : 0;
    if (p->ucCaliFileType == FPN_CALI_ERR_TYPE_COLS) {
        for (int x = 0; x < W; ++x) {
            long lSum = 0;
            // Each output column averages its TimesX calibration entries, with integer division
            // that truncates toward zero. Samples -3 and 2 give -1 / 2 = 0.
            for (int k = 0; k < TimesX(m); ++k) lSum += p->psCaliFPNErr[MapX(m, x, k)];
            e[x] = static_cast<int16_t>(lSum / TimesX(m));
        }
        // Row 0 is copied into every row, so the full-image apply can use the buffer like an
        // image-type error.
        for (int y = 1; y < H; ++y)
            std::memcpy(e + static_cast<long>(y) * W, e, sizeof(int16_t) * static_cast<size_t>(W));
    } else if (p->ucCaliFileType == FPN_CALI_ERR_TYPE_IMG) {
        for (int y = 0; y < H; ++y) {
            for (int x = 0; x < W; ++x) {
                long lSum = 0;
                for (int j = 0; j < TimesY(m); ++j)
                    for (int k = 0; k < TimesX(m); ++k)
                        lSum += p->psCaliFPNErr[static_cast<long>(MapY(m, y, j)) * iCaliW + MapX(m, x, k)];
                // Image type averages all TimesY x TimesX samples of each output pixel.
                e[static_cast<long>(y) * W + x] = static_cast<int16_t>(lSum / (TimesX(m) * TimesY(m)));
            }
        }
    } else {
        // An unknown file type fails, and the caller leaves the error image marked as not built.
        return FPN_FAIL_INVALID_CALI_ERR;
    }
    // The mean of the first iCaliW entries (the column list, or the first calibration row for
    // image type), truncated, is compared with 1024. FPNFinish reads the resulting field.
    long lSum = 0;
    for (int x = 0; x < iCaliW; ++x) lSum += p->psCaliFPNErr[x];
    v->bFPNColsErrMeanNearZero = (iCaliW > 0 && lSum / iCaliW < 1024) ? 1 : 0;
    return 0;
}
}  // namespace

namespace {
// FPN_CorrectFixedPatternNoise up to its pass over the image: checks,
// once-only step and the error image. *pbApply: the pass is due.
unsigned int FPNPrepare(const uint16_t *pusImg, FPN_INPARAS *pstIn, CostClock &clk, FPN_DEBUGINFO *pstDbg,
                        bool *pbApply)
{
    *pbApply = false;
    auto *pst = static_cast<FPN_GLB_BUFFERS *>(pstIn->pThisGlbBuffer);
    FPN_GLBVAR *v = VarsOf<FPN_GLBVAR>(pst);
    const int W = pstIn->usWidth;
    const int H = pstIn->usHeight;
    unsigned int w = 0;
    if (pusImg == nullptr) w |= FPN_FAIL_INVALID_INIMG;
    if (pst == nullptr) w |= FPN_FAIL_INVALID_GLB_BUFFER;
    if (pst != nullptr && v == nullptr) w |= FPN_FAIL_INVALID_GLB_VARS_POINTER;
    if (!SizeOk(W, H)) w |= FPN_FAIL_INVALID_INSIZE;
    if (pst != nullptr && pst->pstCaliParas == nullptr) w |= FPN_FAIL_INVALID_CALIPARA_POINTER;
    if (v != nullptr && v->bCaliParaLoadSucc == 1 && !ModeOk(v->eCaliCorrPixelMode))
        w |= FPN_FAIL_INVALID_CALI_CORR_PIXEL_MODE;
    if (w != 0) return w;
    clk.Lap(pstDbg ? &pstDbg->fCostTimeMS_InitEach : nullptr);
    // Disabled: returns 0 with *pbApply false, so the caller returns before touching the image.
    if (v->bEnableCorrect != 1) return 0;
    if (pst->psFPNErrImg == nullptr || pst->uiImgLen < static_cast<uint32_t>(W * H))
        return FPN_FAIL_INVALID_CALI_BUFFER;
    if (v->bEnableInitOnce == 1) {
        w |= v->uiCaliParaLoadSuccFlag;
        v->bEnableInitOnce = 0;
        v->bHasFPNColsErrCreated = 0;
        // The once-only step clears the whole buffer, all uiImgLen entries, not just the current W
        // * H, and marks the error image as not built.
        std::memset(pst->psFPNErrImg, 0, sizeof(int16_t) * pst->uiImgLen);
    } else if (v->bCaliParaLoadSucc != 1) {
        w |= v->uiCaliParaLoadSuccFlag;
    }
    if (v->bCaliParaLoadSucc != 1 && w == 0) w |= FPN_FAIL_INVALID_INCALIPARA;
    if (w != 0) return w;
    clk.Lap(pstDbg ? &pstDbg->fCostTimeMS_InitOnce : nullptr);
    // A failed build returns its code and leaves the created field at 0, so the next call tries
    // again.
    if (v->bHasFPNColsErrCreated != 1 || pstIn->bThisWorkStatusChanged == 1) {
        w = FPNCreateErrImg(pst, v, W, H);
        v->bHasFPNColsErrCreated = w == 0 ? 1 : 0;
        if (w != 0) return w;
    }
    clk.Lap(pstDbg ? &pstDbg->fCostTimeMS_PreCalculate : nullptr);
    *pbApply = true;
    return 0;
}

// What follows the pass: the value coding of the output.
void FPNFinish(const FPN_INPARAS *pstIn, CORR_PIXEL_GRAYBG_MODE *peOutMode)
{
    const FPN_GLBVAR *v = VarsOf<FPN_GLBVAR>(static_cast<FPN_GLB_BUFFERS *>(pstIn->pThisGlbBuffer));
    // The output coding changes to NORMAL only when the error mean is not near zero; otherwise the
    // caller's value is left as it was.
    if (v->bFPNColsErrMeanNearZero != 1 && peOutMode != nullptr) *peOutMode = CORR_PIXEL_GRAYBG_MODE_NORMAL;
}

// Only the 2048DOWN background mode sets the flag that FPN_ApplyErr and FPN_ApplyErrAndGain
// receive.
bool FPNDown(const FPN_INPARAS *pstIn) { return pstIn->ePixelGrayBgMode == CORR_PIXEL_GRAYBG_MODE_2048DOWN; }
}  // namespace

unsigned int FPN_CorrectFixedPatternNoise(uint16_t *pusImg, FPN_INPARAS *pstIn, CORR_PIXEL_GRAYBG_MODE *peOutMode,
                                          FPN_DEBUGINFO *pstDbg)
{
    if (pstIn == nullptr) return FPN_FAIL_INVALID_INPARA;
    CostClock clk(pstIn->bEnableCalcCostTime == 1 && pstDbg != nullptr);
    bool bApply = false;
    const unsigned int w = FPNPrepare(pusImg, pstIn, clk, pstDbg, &bApply);
    // Also returns 0 when the module is disabled, with the image unchanged.
    if (!bApply) return w;
    const auto *pst = static_cast<FPN_GLB_BUFFERS *>(pstIn->pThisGlbBuffer);
    // The error image is applied over the current W * H pixels, whichever file type built it.
    FPN_ApplyErr(pusImg, pst->psFPNErrImg, static_cast<long>(pstIn->usWidth) * pstIn->usHeight, FPNDown(pstIn));
    FPNFinish(pstIn, peOutMode);
    if (pstDbg != nullptr) {
        clk.Lap(&pstDbg->fCostTimeMS_Correct);
        clk.Total(&pstDbg->fCostTimeMS_Total);
    }
    return 0;
}

// ---------------------------------------------------------------------------
// Luminance.

namespace {
// Gain image of the output grid. The block grid of the output (W / bx by
// H / by) and the gain grid of the calibration (calibration size / block)
// differ when the sizes do: every block index is clamped to the gains.
unsigned int LumaCreateGainImg(LUMA_GLB_BUFFERS *pst, int W, int H)
{
    const CALIPARAS_LUMA *p = pst->pstCaliParas;
    if (p->fLumaFitParas == nullptr || p->pstCaliSensorStatus == nullptr) return LUMA_FAIL_INVALID_CALI_LUMA_PARAS;
    const int bx = p->ucBlockXpixel;
    const int by = p->ucBlockYpixel;
    // The output must hold at least two whole blocks along each axis; for example, W = 15 with bx
    // = 8 fails.
    if (bx < 1 || W / bx < 2) return LUMA_FAIL_INVALID_CALI_BLOCK_X;
    if (by < 1 || H / by < 2) return LUMA_FAIL_INVALID_CALI_BLOCK_Y;
    // The gain grid is Gw x Gh, taken from the calibration size. gain() clamps indices into it, so
    // the block grid of the output may be larger or smaller.
    const int Gw = p->pstCaliSensorStatus->usCaliWidth / bx;
    const int Gh = p->pstCaliSensorStatus->usCaliHeight / by;
    if (Gw < 2) return LUMA_FAIL_INVALID_CALI_BLOCK_X;
    if (Gh < 2) return LUMA_FAIL_INVALID_CALI_BLOCK_Y;
    auto gain = [&](int i, int j) {
        i = std::min(std::max(i, 0), Gw - 1);
        j = std::min(std::max(j, 0), Gh - 1);
        return p->fLumaFitParas[static_cast<long>(j) * Gw + i];
    };
    const float fbx = static_cast<float>(bx);
    const float fby = static_cast<float>(by);
    // Column and row tables: block index and weight of the first block.
    int *piI = reinterpret_cast<int *>(pst->fStepLUTTemp);
    for (int x = 0; x < W; ++x) {
        // i1 is the block whose centre lies at or left of x. With bx = 8 the centres are at 3.5,
        // 11.5 and so on: x = 4 gives i1 = 0 with weight 0.9375, x = 11 gives 0 with 0.0625, and x
        // = 12 gives 1 with 0.9375.
        const int i1 = static_cast<int>(std::ceil(static_cast<float>(x + 1) / fbx - 0.5f)) - 1;
        const float cx = static_cast<float>(i1 * bx + (bx >> 1)) - 0.5f;
        piI[x] = i1;
        pst->fStepXLUT[x] = 1.0f - (static_cast<float>(x) - cx) / fbx;
    }
    float *pf = pst->pfLumaErrImg;
    // Columns xs to xe and rows ys to ye are interpolated; the rest is extrapolated. For bx = 8
    // and W = 320 that is columns 4 to 315.
    const int xs = bx / 2;
    const int xe = W - bx / 2 - 1;
    const int ys = by / 2;
    const int ye = H - by / 2 - 1;
    for (int y = ys; y <= ye; ++y) {
        const int j1 = static_cast<int>(std::ceil(static_cast<float>(y + 1) / fby - 0.5f)) - 1;
        const float cy = static_cast<float>(j1 * by + (by >> 1)) - 0.5f;
        const float g = 1.0f - (static_cast<float>(y) - cy) / fby;
        pst->fStepYLUT[y] = g;
        float *row = pf + static_cast<long>(y) * W;
        for (int x = xs; x <= xe; ++x) {
            const int i1 = piI[x];
            const float h = pst->fStepXLUT[x];
            // Bilinear blend of the four surrounding block gains, with g and h as the weights of
            // the first row and column. Clamping in gain() means i1 + 1 past the grid reuses the
            // last gain.
            row[x] = gain(i1, j1) * g * h + gain(i1 + 1, j1) * g * (1.0f - h) + gain(i1, j1 + 1) * (1.0f - g) * h +
                     gain(i1 + 1, j1 + 1) * (1.0f - g) * (1.0f - h);
        }
        // Left edge, from right to left: linear extrapolation through the pixels half a block and
        // a whole block inward, so each step uses values already filled.
        for (int x = xs - 1; x >= 0; --x) row[x] = 2.0f * row[x + bx / 2] - row[x + bx];
        for (int x = xe + 1; x < W; ++x) row[x] = 2.0f * row[x - bx / 2] - row[x - bx];
    }
    // Rows above ys are extrapolated the same way from rows half a block and a block below. They
    // are filled bottom-up, so each row reads rows already filled.
    for (int y = ys - 1; y >= 0; --y) {
        float *row = pf + static_cast<long>(y) * W;
        const float *a = pf + static_cast<long>(y + by / 2) * W;
        const float *b = pf + static_cast<long>(y + by) * W;
        for (int x = 0; x < W; ++x) row[x] = 2.0f * a[x] - b[x];
    }
    // Rows below ye are filled top-down from rows half a block and a block above.
    for (int y = ye + 1; y < H; ++y) {
        float *row = pf + static_cast<long>(y) * W;
        const float *a = pf + static_cast<long>(y - by / 2) * W;
        const float *b = pf + static_cast<long>(y - by) * W;
        for (int x = 0; x < W; ++x) row[x] = 2.0f * a[x] - b[x];
    }
    return 0;
}
}  // namespace

namespace {
// LUMA_CorrectLensShadingNoise up to its pass over the image (checks,
// once-only step, gain image); it reads no pixel. *pbApply: the pass is due.
unsigned int LUMAPrepare(const uint16_t *pusImg, LUMA_INPARAS *pstIn, CostClock &clk, LUMA_DEBUGINFO *pstDbg,
                         bool *pbApply)
{
    *pbApply = false;
    auto *pst = static_cast<LUMA_GLB_BUFFERS *>(pstIn->pThisGlbBuffer);
    LUMA_GLBVAR *v = VarsOf<LUMA_GLBVAR>(pst);
    const int W = pstIn->usWidth;
    const int H = pstIn->usHeight;
    unsigned int w = 0;
    if (pusImg == nullptr) w |= LUMA_FAIL_INVALID_INIMG;
    if (pst == nullptr) w |= LUMA_FAIL_INVALID_GLB_BUFFER;
    if (pst != nullptr && v == nullptr) w |= LUMA_FAIL_INVALID_GLB_VARS_POINTER;
    if (!SizeOk(W, H)) w |= LUMA_FAIL_INVALID_INSIZE;
    if (pst != nullptr && pst->pstCaliParas == nullptr) w |= LUMA_FAIL_INVALID_CALIPARA_POINTER;
    if (v != nullptr && v->bCaliParaLoadSucc == 1 && !ModeOk(v->eCaliCorrPixelMode))
        w |= LUMA_FAIL_INVALID_CALI_CORR_PIXEL_MODE;
    if (w != 0) return w;
    clk.Lap(pstDbg ? &pstDbg->fCostTimeMS_InitEach : nullptr);
    if (v->bEnableCorrect != 1) return 0;
    if (v->bEnableInitOnce == 1) {
        w |= v->uiCaliParaLoadSuccFlag;
        v->bEnableInitOnce = 0;
        v->bHasLumaErrImgCreated = 0;
    } else if (v->bCaliParaLoadSucc != 1) {
        w |= v->uiCaliParaLoadSuccFlag;
    }
    if (v->bCaliParaLoadSucc != 1 && w == 0) w |= LUMA_FAIL_INVALID_INCALIPARA;
    if (w != 0) return w;
    clk.Lap(pstDbg ? &pstDbg->fCostTimeMS_InitOnce : nullptr);
    // A calibration that is not block type, or mode 4, gives no pass. The built flag is cleared so
    // that a later change back rebuilds the gains.
    if (pst->pstCaliParas->ucCaliFileType != LUMA_CALI_ERR_TYPE_BLOCK || v->eCaliCorrPixelMode == CALI_FULL_OFF_ONLY) {
        v->bHasLumaErrImgCreated = 0;
        return 0;  // no gains for this calibration: the image stays
    }
    // The buffers and their recorded sizes must cover the current output; the tables must be at
    // least W and H long.
    if (pst->pfLumaErrImg == nullptr || pst->fStepXLUT == nullptr || pst->fStepYLUT == nullptr ||
        pst->fStepLUTTemp == nullptr || pst->uiImgLen < static_cast<uint32_t>(W * H) || pst->usTabWidth < W ||
        pst->usTabHeight < H) {
        return LUMA_FAIL_INVALID_CALI_BUFFER;
    }
    // A failed build returns its code with the built flag at 0, so the next call retries it.
    if (v->bHasLumaErrImgCreated != 1 || pstIn->bThisWorkStatusChanged == 1) {
        w = LumaCreateGainImg(pst, W, H);
        v->bHasLumaErrImgCreated = w == 0 ? 1 : 0;
        if (w != 0) return w;
    }
    clk.Lap(pstDbg ? &pstDbg->fCostTimeMS_PreCalculate : nullptr);
    *pbApply = true;
    return 0;
}
}  // namespace

unsigned int LUMA_CorrectLensShadingNoise(uint16_t *pusImg, LUMA_INPARAS *pstIn, CORR_PIXEL_GRAYBG_MODE *peOutMode,
                                          LUMA_DEBUGINFO *pstDbg)
{
    (void)peOutMode;  // luminance keeps the value coding
    if (pstIn == nullptr) return LUMA_FAIL_INVALID_INPARA;
    CostClock clk(pstIn->bEnableCalcCostTime == 1 && pstDbg != nullptr);
    bool bApply = false;
    const unsigned int w = LUMAPrepare(pusImg, pstIn, clk, pstDbg, &bApply);
    if (!bApply) return w;
    const auto *pst = static_cast<LUMA_GLB_BUFFERS *>(pstIn->pThisGlbBuffer);
    // Gains are applied over the W * H pixels of the current output.
    LUMA_ApplyGain(pusImg, pst->pfLumaErrImg, static_cast<long>(pstIn->usWidth) * pstIn->usHeight);
    if (pstDbg != nullptr) {
        clk.Lap(&pstDbg->fCostTimeMS_Correct);
        clk.Total(&pstDbg->fCostTimeMS_Total);
    }
    return 0;
}

unsigned int FPN_CorrectWithLuma(uint16_t *pusImg, FPN_INPARAS *pstFpn, LUMA_INPARAS *pstLuma,
                                 CORR_PIXEL_GRAYBG_MODE *peOutMode, unsigned int *puiLuma)
{
    // Without a luminance record or result pointer, this call is exactly the FPN step alone, with
    // no debug record.
    if (pstLuma == nullptr || puiLuma == nullptr)
        return FPN_CorrectFixedPatternNoise(pusImg, pstFpn, peOutMode, nullptr);
    if (pstFpn == nullptr) return FPN_FAIL_INVALID_INPARA;
    // A disabled clock is needed only because the prepare functions take one.
    CostClock clk(false);
    bool bFpn = false;
    const unsigned int w = FPNPrepare(pusImg, pstFpn, clk, nullptr, &bFpn);
    // An FPN fault returns before the luminance checks, so neither its once-only step runs nor
    // *puiLuma is written.
    if (w != 0) return w;
    // The luminance step reads no pixel before its pass: its checks and
    // tables may come before the FPN pass.
    bool bLuma = false;
    *puiLuma = LUMAPrepare(pusImg, pstLuma, clk, nullptr, &bLuma);
    const auto *pF = static_cast<FPN_GLB_BUFFERS *>(pstFpn->pThisGlbBuffer);
    const auto *pL = static_cast<LUMA_GLB_BUFFERS *>(pstLuma->pThisGlbBuffer);
    const int W = pstFpn->usWidth;
    const int H = pstFpn->usHeight;
    // The joint pass needs both steps due and equal sizes. Its error row stride is 0 for
    // column-type errors, so one row serves every row, and W otherwise.
    if (bFpn && bLuma && pstLuma->usWidth == W && pstLuma->usHeight == H) {
        const FPN_GLBVAR *v = VarsOf<FPN_GLBVAR>(pF);
        FPN_ApplyErrAndGain(pusImg, pF->psFPNErrImg, v->bErrRowsRepeat == 1 ? 0 : W, pL->pfLumaErrImg, W, H,
                            FPNDown(pstFpn));
    } else {
        // Otherwise the steps run separately, FPN first and then gains, in the same order as the
        // joint pass.
        if (bFpn) FPN_ApplyErr(pusImg, pF->psFPNErrImg, static_cast<long>(W) * H, FPNDown(pstFpn));
        if (bLuma) LUMA_ApplyGain(pusImg, pL->pfLumaErrImg, static_cast<long>(pstLuma->usWidth) * pstLuma->usHeight);
    }
    // The return value covers only FPN; a luminance fault reaches the caller only through
    // *puiLuma.
    if (bFpn) FPNFinish(pstFpn, peOutMode);
    return 0;
}

// ---------------------------------------------------------------------------
// Lens.

namespace {

// The model maps a pixel through the normalised plane and back in single
// precision, which leaves a residue of a few 1e-5 pixel where the lens does
// not move it at all: without distortion that residue would put a pixel just
// left of itself (a blend with its neighbour) or just outside the image (0).
// Positions that close to a pixel are that pixel.
float LenSnapToPixel(float f)
{
    // The snap tolerance is 1/1024 of a pixel: 99.99997 becomes 100, while 100.3 stays as it is.
    const float r = std::nearbyint(f);
    return std::fabs(f - r) < 1.0f / 1024.0f ? r : f;
}

// The packed map's buffer: the entries of an output image of n pixels, then
// the step records of the map built last (they follow the entries of the
// full image, whatever the map's size).
size_t LenPackedWords(size_t n) { return n + static_cast<size_t>(LEN_PackedStepWords(static_cast<long>(n))); }
uint64_t *LenSteps(const LEN_GLB_BUFFERS *pst)
{
    // The step records start after uiImgLen words, the capacity of the buffer, not after the
    // current W * H, so they are found at the same place whatever the output size.
    return pst->pullPackedMap == nullptr ? nullptr : pst->pullPackedMap + pst->uiImgLen;
}

int LenShift(const LEN_GLBVAR *v)
{
    // Weights are bytes: at most 2^7 so that a full weight still fits.
    return std::min<int>(v->ucIntBilinearCoefLeftShift, 7);
}

unsigned int LenCreateMaps(LEN_GLB_BUFFERS *pst, LEN_GLBVAR *v, const GLB_WORK_SENSOR_STATUS &w, int W, int H)
{
    CALIPARAS_LEN_V3 *p = pst->pstCaliParas;
    // The packed map is invalidated first, so a build that fails partway leaves only the scalar
    // map in use.
    pst->bPackedMapValid = 0;
    if (p->pstCaliSensorStatus == nullptr) return LEN_FAIL_INVALID_CALIPARA_POINTER;
    const GLB_CALI_SENSOR_STATUS &c = *p->pstCaliSensorStatus;
    const bool bMode4 = v->eCaliCorrPixelMode == CALI_FULL_OFF_ONLY;
    const COOR_MAP *m = bMode4 ? v->pstCoorMap : nullptr;
    if (bMode4 && !MapCovers(m, W, H, c.usCaliWidth, c.usCaliHeight)) return LEN_FAIL_INVALID_CORR_MAP_POINTER;
    const float fx = p->fLenParas[0];
    const float fy = p->fLenParas[1];
    const float cx = p->fLenParas[2];
    const float cy = p->fLenParas[3];
    const float k1 = p->fLenParas[4];
    const float k2 = p->fLenParas[5];
    const float p1 = p->fLenParas[6];
    const float p2 = p->fLenParas[7];
    const float k3 = p->fLenParas[8];
    // The zoom applies only when cutting invalid pixels is switched on; otherwise it is 1. It is
    // also copied into the variables and the output parameters.
    const float z = v->bEnableCutUnvalidPixels == 1 ? p->fZoomCoef : 1.0f;
    v->fFOVZoomCoef = z;
    p->fZoomCoefOut = z;
    // When both tangential coefficients are below 1e-6 their terms are skipped entirely.
    const bool bTangential = std::fabs(p1) >= 1e-6f || std::fabs(p2) >= 1e-6f;
    const float fCaliSX = static_cast<float>(StepOf(c.ucCaliPixelLowResoStepX));
    const float fCaliSY = static_cast<float>(StepOf(c.ucCaliPixelLowResoStepY));
    const float fWorkSX = static_cast<float>(StepOf(w.ucPixelLowResoStepX));
    const float fWorkSY = static_cast<float>(StepOf(w.ucPixelLowResoStepY));
    const bool bHalfX =
        bMode4 && (w.ePixelBinningMode == CORR_PIXEL_BINNING_1x2 || w.ePixelBinningMode == CORR_PIXEL_BINNING_2x2);
    const bool bHalfY =
        bMode4 && (w.ePixelBinningMode == CORR_PIXEL_BINNING_2x1 || w.ePixelBinningMode == CORR_PIXEL_BINNING_2x2);
    const int iShift = LenShift(v);
    const int iTx = TimesX(m);
    const int iTy = TimesY(m);
    bool bIdentity = true;
    for (int y = 0; y < H; ++y) {
        for (int x = 0; x < W; ++x) {
            float fSx = 0.0f;
            float fSy = 0.0f;
            // Each output pixel averages the source positions of all its TimesY x TimesX
            // calibration samples; without a map that is one sample, the pixel itself.
            for (int j = 0; j < iTy; ++j) {
                const float Y = static_cast<float>(MapY(m, y, j));
                for (int k = 0; k < iTx; ++k) {
                    const float X = static_cast<float>(MapX(m, x, k));
                    // The sample is normalised by focal length and centre (scaled by the zoom),
                    // then distorted by the radial polynomial and the tangential terms, then taken
                    // back to calibration pixels with skew.
                    const float xn = (X - cx) * z / fx;
                    const float yn = (Y - cy) * z / fy;
                    const float r2 = xn * xn + yn * yn;
                    const float radial = 1.0f + k1 * r2 + k2 * r2 * r2 + k3 * r2 * r2 * r2;
                    float xd = xn * radial;
                    float yd = yn * radial;
                    if (bTangential) {
                        xd += 2.0f * p1 * xn * yn + p2 * (r2 + 2.0f * xn * xn);
                        yd += 2.0f * p2 * xn * yn + p1 * (r2 + 2.0f * yn * yn);
                    }
                    const float Yc = yd * fy + cy;
                    const float Xc = xd * fx + yd * p->fSkew + cx;
                    // Calibration pixels are converted to working pixels: step times position plus
                    // calibration ROI start, minus working ROI start, over the working step. Yc =
                    // 50, with calibration step 1 and start 0, working start 10 and step 2, gives
                    // 20.
                    float fWy = (Yc * fCaliSY + static_cast<float>(c.usCaliPixelRoiStartY) -
                                 static_cast<float>(w.usPixelRoiStartY)) /
                                fWorkSY;
                    float fWx = (Xc * fCaliSX + static_cast<float>(c.usCaliPixelRoiStartX) -
                                 static_cast<float>(w.usPixelRoiStartX)) /
                                fWorkSX;
                    if (bHalfX) fWx *= 0.5f;
                    if (bHalfY) fWy *= 0.5f;
                    fSx += fWx;
                    fSy += fWy;
                }
            }
            const long i = static_cast<long>(y) * W + x;
            const float fN = static_cast<float>(iTx * iTy);
            const float fMx = LenSnapToPixel(fSx / fN);
            const float fMy = LenSnapToPixel(fSy / fN);
            pst->pstCoor2sUndistortMap[i].fX = fMx;
            pst->pstCoor2sUndistortMap[i].fY = fMy;
            const LEN_INTERP_MAP e = LEN_InterpEntry(fMx, fMy, W, H, iShift);
            pst->pstInterpMap[i] = e;
            // The map is the identity only when every entry points to its own pixel with the full
            // weight of 1 << shift. In that case LEN_CorrectLenDistort leaves images untouched.
            bIdentity = bIdentity && e.iMapNearestId == i && e.iMapNearId11 == i && e.ucCoef11 == (1 << iShift);
        }
    }
    pst->bMapIsIdentity = bIdentity ? 1 : 0;
    // The packed form is built only for a non-identity map, and only when LEN_PackMap succeeds.
    // Its step records and order are derived only in that case.
    pst->bPackedMapValid = !bIdentity && LEN_PackMap(pst->pullPackedMap, pst->pstInterpMap, W, H) ? 1 : 0;
    if (pst->bPackedMapValid == 1) {
        LEN_PackSteps(LenSteps(pst), pst->pullPackedMap, W, H);
        LEN_PackedOrder(pst->pullPackedMap, W, H, &pst->stPackedOrder);
    }
    // In mode 4, the intrinsics are moved to the output grid by steps, ROI offsets and binning.
    // The centre is mirrored about W or H: cx = 320 with working step 2 gives 160, and an LR
    // mirror with W = 320 gives 160 again.
    if (bMode4) {
        float fxo = fx / fWorkSX;
        float fyo = fy / fWorkSY;
        float cxo =
            (fCaliSX * cx + static_cast<float>(c.usCaliPixelRoiStartX) - static_cast<float>(w.usPixelRoiStartX)) /
            fWorkSX;
        float cyo =
            (fCaliSY * cy + static_cast<float>(c.usCaliPixelRoiStartY) - static_cast<float>(w.usPixelRoiStartY)) /
            fWorkSY;
        if (bHalfX) {
            fxo *= 0.5f;
            cxo *= 0.5f;
        }
        if (bHalfY) {
            fyo *= 0.5f;
            cyo *= 0.5f;
        }
        if (w.ePixelMirrorMode == CORR_PIXEL_MIRROR_UD || w.ePixelMirrorMode == CORR_PIXEL_MIRROR_UDLR)
            cyo = static_cast<float>(H) - cyo;
        if (w.ePixelMirrorMode == CORR_PIXEL_MIRROR_LR || w.ePixelMirrorMode == CORR_PIXEL_MIRROR_UDLR)
            cxo = static_cast<float>(W) - cxo;
        p->fLenParasOut[0] = fxo;
        p->fLenParasOut[1] = fyo;
        p->fLenParasOut[2] = cxo;
        p->fLenParasOut[3] = cyo;
    }
    v->bHasUpdatedCaliParasOut = 1;
    return 0;
}

}  // namespace

namespace {
// Common checks and once-only step of both lens calls; 0 when the map is
// ready for the image.
unsigned int LenPrepare(LEN_INPARAS *pstIn, bool bImage, const void *pImg, LEN_GLB_BUFFERS **ppst, LEN_GLBVAR **pv)
{
    auto *pst = static_cast<LEN_GLB_BUFFERS *>(pstIn->pThisGlbBuffer);
    LEN_GLBVAR *v = VarsOf<LEN_GLBVAR>(pst);
    const int W = pstIn->usWidth;
    const int H = pstIn->usHeight;
    unsigned int w = 0;
    if (pImg == nullptr) w |= LEN_FAIL_INVALID_INIMG;
    // The temporary image is required only for image calls, not for the flag call.
    if (pst == nullptr || (bImage && pstIn->pusLENTempImg == nullptr)) w |= LEN_FAIL_INVALID_GLB_BUFFER;
    if (pst != nullptr && v == nullptr) w |= LEN_FAIL_INVALID_GLB_VARS_POINTER;
    if (!SizeOk(W, H)) w |= LEN_FAIL_INVALID_INSIZE;
    if (!SensorOk(pstIn->stSensorStatus)) w |= LEN_FAIL_INVALID_INPARA_SENSOR_STATUS;
    if (v != nullptr && v->bCaliParaLoadSucc == 1 && !ModeOk(v->eCaliCorrPixelMode))
        w |= LEN_FAIL_INVALID_CALI_CORR_PIXEL_MODE;
    // The out pointers are set only after the checks pass, so callers start them at null and test
    // them.
    if (w != 0) return w;
    *ppst = pst;
    *pv = v;
    if (v->bEnableCorrect != 1) return 0;
    bool bRebuild = false;
    // Once-only step: records the current fill and cut switches, marks the map and output
    // parameters as stale, and forces a rebuild.
    if (v->bEnableInitOnce == 1 && v->bHasThisFrmInitOnce != 1) {
        w |= v->uiCaliParaLoadSuccFlag;
        v->bEnableInitOnce = 0;
        v->bHasThisFrmInitOnce = 1;
        v->bEnableFillUnvalidPixels_LastFrame = v->bEnableFillUnvalidPixels;
        v->bEnableCutUnvalidPixels_LastFrame = v->bEnableCutUnvalidPixels;
        v->bHasThisMapCreated = 0;
        v->bHasUpdatedCaliParasOut = 0;
        bRebuild = true;
    } else if (v->bCaliParaLoadSucc != 1) {
        w |= v->uiCaliParaLoadSuccFlag;
    }
    if (v->bCaliParaLoadSucc != 1 && w == 0) w |= LEN_FAIL_INVALID_INCALIPARA;
    if (w != 0) return w;
    if (pst->pstCaliParas == nullptr) return LEN_FAIL_INVALID_CALIPARA_POINTER;
    if (pst->pstCoor2sUndistortMap == nullptr || pst->pstInterpMap == nullptr ||
        pst->uiImgLen < static_cast<uint32_t>(W * H)) {
        return LEN_FAIL_INVALID_UNDISTORTMAP;
    }
    // A change in either switch since the last build forces a rebuild; cutting changes the zoom
    // used in the map.
    const bool bSwitches = v->bEnableFillUnvalidPixels != v->bEnableFillUnvalidPixels_LastFrame ||
                           v->bEnableCutUnvalidPixels != v->bEnableCutUnvalidPixels_LastFrame;
    if (bRebuild || v->bHasThisMapCreated != 1 || bSwitches ||
        (pstIn->bThisWorkStatusChanged == 1 && v->bHasThisFrmInitOnce != 1)) {
        w = LenCreateMaps(pst, v, pstIn->stSensorStatus, W, H);
        v->bHasThisMapCreated = w == 0 ? 1 : 0;
        v->bHasThisFrmInitOnce = 1;
        v->bEnableFillUnvalidPixels_LastFrame = v->bEnableFillUnvalidPixels;
        v->bEnableCutUnvalidPixels_LastFrame = v->bEnableCutUnvalidPixels;
    }
    // Returns the build result when a build ran, and 0 otherwise.
    return w;
}
}  // namespace

unsigned int LEN_CorrectLenDistort(uint16_t *pusImg, LEN_INPARAS *pstIn, LEN_DEBUGINFO *pstDbg)
{
    if (pstIn == nullptr) return LEN_FAIL_INVALID_INPARA;
    CostClock clk(pstIn->bEnableCalcCostTime == 1 && pstDbg != nullptr);
    LEN_GLB_BUFFERS *pst = nullptr;
    LEN_GLBVAR *v = nullptr;
    const unsigned int w = LenPrepare(pstIn, true, pusImg, &pst, &v);
    if (w != 0 || v == nullptr || v->bEnableCorrect != 1) return w;
    clk.Lap(pstDbg ? &pstDbg->fCostTimeMS_PreCalculate : nullptr);
    // An identity map leaves the image as it is.
    if (pst->bMapIsIdentity != 1) {
        const long n = static_cast<long>(pstIn->usWidth) * pstIn->usHeight;
        // The in-place packed variant needs a temporary buffer distinct from the image; when they
        // are the same, LEN_ApplyPackedMap is used instead.
        if (pst->bPackedMapValid == 1 && LEN_PackedMapHasLanes() && pstIn->pusLENTempImg != pusImg) {
            // Only the rows the map's order needs are copied.
            LEN_ApplyPackedMapInPlace(pusImg, pstIn->pusLENTempImg, pst->pullPackedMap, pstIn->usWidth, pstIn->usHeight,
                                      LenShift(v), LenSteps(pst), pst->stPackedOrder);
        } else if (pst->bPackedMapValid == 1 && LEN_PackedMapHasLanes()) {
            LEN_ApplyPackedMap(pusImg, pstIn->pusLENTempImg, pst->pullPackedMap, pstIn->usWidth, pstIn->usHeight,
                               LenShift(v), LenSteps(pst));
        } else {
            // The scalar path maps from a full copy of the image in the temporary buffer back into
            // the image.
            if (pstIn->pusLENTempImg != pusImg)
                std::memcpy(pstIn->pusLENTempImg, pusImg, sizeof(uint16_t) * static_cast<size_t>(n));
            LEN_ApplyMap(pusImg, pstIn->pusLENTempImg, pst->pstInterpMap, pstIn->usWidth, pstIn->usHeight, LenShift(v));
        }
    }
    if (pstDbg != nullptr) {
        clk.Lap(&pstDbg->fCostTimeMS_Correct);
        clk.Total(&pstDbg->fCostTimeMS_Total);
    }
    return 0;
}

void LEN_CorrectLenDistortPair(uint16_t *pusImgA, uint16_t *pusImgB, FLAG_PIXEL *pcFlag, LEN_INPARAS *pstIn,
                               unsigned int *puiSuccA, unsigned int *puiSuccB)
{
    // Without both result pointers the call does nothing at all, flags included.
    if (puiSuccA == nullptr || puiSuccB == nullptr) return;
    // The flags follow the two images, as LEN_CorrectLenDistort_Flag would
    // undistort them after both calls.
    auto flags = [pcFlag, pstIn] {
        if (pcFlag != nullptr) LEN_CorrectLenDistort_Flag(pcFlag, pstIn);
    };
    LEN_GLB_BUFFERS *pst = nullptr;
    LEN_GLBVAR *v = nullptr;
    // Without a record or a second image, the two single calls decide; each reports its own
    // faults.
    if (pstIn == nullptr || pusImgB == nullptr) {
        *puiSuccA = LEN_CorrectLenDistort(pusImgA, pstIn, nullptr);
        *puiSuccB = LEN_CorrectLenDistort(pusImgB, pstIn, nullptr);
        flags();
        return;
    }
    const unsigned int w = LenPrepare(pstIn, true, pusImgA, &pst, &v);
    if (w != 0) {
        // A's call ends here (its once-only step has run).
        *puiSuccA = w;
        *puiSuccB = LEN_CorrectLenDistort(pusImgB, pstIn, nullptr);
        flags();
        return;
    }
    // A's checks and once-only steps have passed: B's would pass too and
    // change nothing, so the pair can share one pass.
    if (v != nullptr && v->bEnableCorrect == 1 && pst->bMapIsIdentity != 1 && pst->bPackedMapValid == 1 &&
        LEN_PackedMapHasLanes() && pst->pusCopyImg2 != nullptr && pstIn->pusLENTempImg != pusImgA &&
        pstIn->pusLENTempImg != pusImgB && pusImgA != pusImgB) {
        // The flags' own checks pass as well (the map is built and packed);
        // their copy goes into the third copy image's first bytes. Only the
        // rows the map's order needs are copied.
        uint8_t *pucFlag =
            pcFlag != nullptr && pst->pusCopyImg3 != nullptr ? reinterpret_cast<uint8_t *>(pcFlag) : nullptr;
        auto *pucFlagCopy = reinterpret_cast<uint8_t *>(pst->pusCopyImg3);
        LEN_ApplyPackedMapPairInPlace(pusImgA, pstIn->pusLENTempImg, pusImgB, pst->pusCopyImg2, pst->pullPackedMap,
                                      pstIn->usWidth, pstIn->usHeight, LenShift(v), pucFlag, pucFlagCopy, LenSteps(pst),
                                      pst->stPackedOrder);
        // When the flags could not ride in the pair pass, for lack of the third copy image, they
        // are remapped afterwards by LEN_CorrectLenDistort_Flag.
        if (pucFlag == nullptr) flags();
        *puiSuccA = 0;
        *puiSuccB = 0;
        return;
    }
    // Otherwise the two calls (A's checks passed: they change nothing when
    // they run again).
    *puiSuccA = LEN_CorrectLenDistort(pusImgA, pstIn, nullptr);
    *puiSuccB = LEN_CorrectLenDistort(pusImgB, pstIn, nullptr);
    flags();
}

void LEN_CorrectLenDistort_Flag(FLAG_PIXEL *pcFlag, LEN_INPARAS *pstIn)
{
    if (pstIn == nullptr) return;
    LEN_GLB_BUFFERS *pst = nullptr;
    LEN_GLBVAR *v = nullptr;
    // Calls made after the image calls find the once-only step and the map already done, so they
    // rebuild nothing.
    if (LenPrepare(pstIn, false, pcFlag, &pst, &v) != 0 || v == nullptr || v->bEnableCorrect != 1) return;
    if (v->bHasThisMapCreated != 1 || pst->bMapIsIdentity == 1) return;
    const long n = static_cast<long>(pstIn->usWidth) * pstIn->usHeight;
    if (pst->pusCopyImg == nullptr) return;
    // The packed path widens the flags into the 16-bit copy image and then takes each output flag
    // from its nearest source.
    if (pst->bPackedMapValid == 1) {
        // The copy, widened to 16 bits, goes into the module's copy image.
        LEN_WidenBytes(pst->pusCopyImg, reinterpret_cast<const uint8_t *>(pcFlag), n);
        LEN_ApplyPackedNearest(reinterpret_cast<uint8_t *>(pcFlag), pst->pusCopyImg, pst->pullPackedMap, pstIn->usWidth,
                               pstIn->usHeight);
        return;
    }
    // The copy goes into the module's byte image of the output size.
    auto *pucCopy = reinterpret_cast<uint8_t *>(pst->pusCopyImg);
    for (long i = 0; i < n; ++i) pucCopy[i] = pcFlag[i].ucFlagValue;
    // Nearest-neighbour remap of the flag bytes; a negative id, meaning no source pixel, gives
    // flag 0.
    for (long i = 0; i < n; ++i) {
        const int32_t id = pst->pstInterpMap[i].iMapNearestId;
        pcFlag[i].ucFlagValue = id < 0 ? 0 : pucCopy[id];
    }
}

BBOOL LEN_GetOutLensParas(const GLB_BUFFERS *pst, float *pfParas)
{
    if (pst == nullptr || pfParas == nullptr) return 0;
    const auto *pstLen = static_cast<const LEN_GLB_BUFFERS *>(pst->pGlbBuffer_LEN);
    const LEN_GLBVAR *v = pstLen != nullptr ? static_cast<const LEN_GLBVAR *>(pstLen->stHead.pstGlbVars) : nullptr;
    // Returns 0, and writes nothing, unless the calibration has loaded, correction is on and a map
    // has been built. pfParas must hold five floats.
    if (v == nullptr || pstLen->pstCaliParas == nullptr || v->bCaliParaLoadSucc != 1 || v->bEnableCorrect != 1 ||
        v->bHasThisMapCreated != 1) {
        return 0;
    }
    const CALIPARAS_LEN_V3 *p = pstLen->pstCaliParas;
    const bool bMode4 = v->eCaliCorrPixelMode == CALI_FULL_OFF_ONLY;
    // Pixels count from 0 here; the stored principal point counts from 1.
    pfParas[0] = p->fLenParasOut[0];
    pfParas[1] = p->fLenParasOut[1];
    // In mode 4 the centre comes from the output parameters; in the other modes, from the
    // calibration values.
    pfParas[2] = bMode4 ? p->fLenParasOut[2] : p->fLenParas[2];
    pfParas[3] = bMode4 ? p->fLenParasOut[3] : p->fLenParas[3];
    pfParas[4] = v->fFOVZoomCoef;
    return 1;
}

// ---------------------------------------------------------------------------
// Working buffers and switches.

void BP_ReleaseDynBuffers(BP_GLB_BUFFERS *pst)
{
    if (pst == nullptr) return;
    uint32_t *pu = &pst->stHead.uiDynBufferBytes;
    // Each free passes the same count the allocation used, so the module's byte total goes back
    // down by the same amount.
    GLB_FreeArray(&pst->pucBPFlagImg, pst->uiImgLen, pu);
    GLB_FreeArray(&pst->pcoor2sWorkBPList, CALI_MAX_BP_POINTS, pu);
    GLB_FreeArray(&pst->psWorkBPRowsList, CALI_MAX_BP_ROWS, pu);
    GLB_FreeArray(&pst->psWorkBPColsList, CALI_MAX_BP_COLS, pu);
    // A zero uiImgLen marks the module as unallocated, so PIX_AllocateDynGlbBuffers will allocate
    // it again.
    pst->uiImgLen = 0;
}
void MASK_ReleaseDynBuffers(MASK_GLB_BUFFERS *pst)
{
    if (pst == nullptr) return;
    GLB_FreeArray(&pst->pucMaskImg, pst->uiImgLen, &pst->stHead.uiDynBufferBytes);
    pst->uiImgLen = 0;
}
void FPN_ReleaseDynBuffers(FPN_GLB_BUFFERS *pst)
{
    if (pst == nullptr) return;
    GLB_FreeArray(&pst->psFPNErrImg, pst->uiImgLen, &pst->stHead.uiDynBufferBytes);
    pst->uiImgLen = 0;
}
void LUMA_ReleaseDynBuffers(LUMA_GLB_BUFFERS *pst)
{
    if (pst == nullptr) return;
    uint32_t *pu = &pst->stHead.uiDynBufferBytes;
    GLB_FreeArray(&pst->pfLumaErrImg, pst->uiImgLen, pu);
    GLB_FreeArray(&pst->fStepXLUT, pst->usTabWidth, pu);
    GLB_FreeArray(&pst->fStepLUTTemp, pst->usTabWidth, pu);
    GLB_FreeArray(&pst->fStepYLUT, pst->usTabHeight, pu);
    pst->uiImgLen = 0;
    pst->usTabWidth = pst->usTabHeight = 0;
}
void LEN_ReleaseDynBuffers(LEN_GLB_BUFFERS *pst)
{
    if (pst == nullptr) return;
    uint32_t *pu = &pst->stHead.uiDynBufferBytes;
    GLB_FreeArray(&pst->pstCoor2sUndistortMap, pst->uiImgLen, pu);
    GLB_FreeArray(&pst->pstInterpMap, pst->uiImgLen, pu);
    // The packed map is freed with LenPackedWords of the same uiImgLen that sized its allocation.
    GLB_FreeArray(&pst->pullPackedMap, LenPackedWords(pst->uiImgLen), pu);
    pst->bPackedMapValid = 0;
    GLB_FreeArray(&pst->pusCopyImg, pst->uiImgLen, pu);
    GLB_FreeArray(&pst->pusCopyImg2, pst->uiImgLen, pu);
    GLB_FreeArray(&pst->pusCopyImg3, pst->uiImgLen, pu);
    pst->uiImgLen = 0;
}

BBOOL PIX_AllocateDynGlbBuffers(GLB_BUFFERS *pst, uint32_t *puiDynBytes)
{
    // Sizes come from the fixed output width and height. Only modules whose uiImgLen is 0 are
    // allocated, so calling again leaves existing buffers in place.
    if (pst == nullptr || pst->pstGlbFixVars == nullptr) return 0;
    const uint32_t n = static_cast<uint32_t>(pst->pstGlbFixVars->usOutWidth) * pst->pstGlbFixVars->usOutHeight;
    const uint16_t W = pst->pstGlbFixVars->usOutWidth;
    const uint16_t H = pst->pstGlbFixVars->usOutHeight;
    bool bOk = true;
    // Adds the bytes this call allocated for a module to *puiDynBytes without resetting it, so the
    // caller's total accumulates.
    auto count = [puiDynBytes](GLB_MODULE_BUFFERS_HEAD &h, uint32_t uiBefore) {
        if (puiDynBytes != nullptr) *puiDynBytes += h.uiDynBufferBytes - uiBefore;
    };
    if (auto *p = static_cast<BP_GLB_BUFFERS *>(pst->pGlbBuffer_BP); p != nullptr && p->uiImgLen == 0) {
        const uint32_t b = p->stHead.uiDynBufferBytes;
        uint32_t *pu = &p->stHead.uiDynBufferBytes;
        p->pucBPFlagImg = GLB_CallocArray<uint8_t>(n, pu);
        p->pcoor2sWorkBPList = GLB_CallocArray<COOR2D16S>(CALI_MAX_BP_POINTS, pu);
        p->psWorkBPRowsList = GLB_CallocArray<int16_t>(CALI_MAX_BP_ROWS, pu);
        p->psWorkBPColsList = GLB_CallocArray<int16_t>(CALI_MAX_BP_COLS, pu);
        // uiImgLen is set even when an allocation failed; the failure shows only in the returned
        // 0.
        p->uiImgLen = n;
        bOk = bOk && p->pucBPFlagImg != nullptr && p->pcoor2sWorkBPList != nullptr && p->psWorkBPRowsList != nullptr &&
              p->psWorkBPColsList != nullptr;
        count(p->stHead, b);
    }
    if (auto *p = static_cast<MASK_GLB_BUFFERS *>(pst->pGlbBuffer_MASK); p != nullptr && p->uiImgLen == 0) {
        const uint32_t b = p->stHead.uiDynBufferBytes;
        p->pucMaskImg = GLB_CallocArray<uint8_t>(n, &p->stHead.uiDynBufferBytes);
        p->uiImgLen = n;
        bOk = bOk && p->pucMaskImg != nullptr;
        if (auto *v = static_cast<MASK_GLBVAR *>(p->stHead.pstGlbVars); v != nullptr)
            v->pstCoorMap = pst->pstThis2CalicCoorMap;
        count(p->stHead, b);
    }
    if (auto *p = static_cast<FPN_GLB_BUFFERS *>(pst->pGlbBuffer_FPN); p != nullptr && p->uiImgLen == 0) {
        const uint32_t b = p->stHead.uiDynBufferBytes;
        p->psFPNErrImg = GLB_CallocArray<int16_t>(n, &p->stHead.uiDynBufferBytes);
        p->uiImgLen = n;
        bOk = bOk && p->psFPNErrImg != nullptr;
        if (auto *v = static_cast<FPN_GLBVAR *>(p->stHead.pstGlbVars); v != nullptr)
            v->pstCoorMap = pst->pstThis2CalicCoorMap;
        count(p->stHead, b);
    }
    if (auto *p = static_cast<LUMA_GLB_BUFFERS *>(pst->pGlbBuffer_LUMA); p != nullptr && p->uiImgLen == 0) {
        const uint32_t b = p->stHead.uiDynBufferBytes;
        uint32_t *pu = &p->stHead.uiDynBufferBytes;
        p->pfLumaErrImg = GLB_CallocArray<float>(n, pu);
        p->fStepXLUT = GLB_CallocArray<float>(W, pu);
        p->fStepLUTTemp = GLB_CallocArray<float>(W, pu);
        p->fStepYLUT = GLB_CallocArray<float>(H, pu);
        p->uiImgLen = n;
        // The table sizes are recorded alongside the tables so LUMAPrepare can check them against
        // each output.
        p->usTabWidth = W;
        p->usTabHeight = H;
        bOk = bOk && p->pfLumaErrImg != nullptr && p->fStepXLUT != nullptr && p->fStepLUTTemp != nullptr &&
              p->fStepYLUT != nullptr;
        if (auto *v = static_cast<LUMA_GLBVAR *>(p->stHead.pstGlbVars); v != nullptr)
            v->pstCoorMap = pst->pstThis2CalicCoorMap;
        count(p->stHead, b);
    }
    if (auto *p = static_cast<LEN_GLB_BUFFERS *>(pst->pGlbBuffer_LEN); p != nullptr && p->uiImgLen == 0) {
        const uint32_t b = p->stHead.uiDynBufferBytes;
        uint32_t *pu = &p->stHead.uiDynBufferBytes;
        p->pstCoor2sUndistortMap = GLB_CallocArray<COOR2D32F>(n, pu);
        p->pstInterpMap = GLB_CallocArray<LEN_INTERP_MAP>(n, pu);
        p->pullPackedMap = GLB_CallocArray<uint64_t>(LenPackedWords(n), pu);
        p->bPackedMapValid = 0;
        p->pusCopyImg = GLB_CallocArray<uint16_t>(n, pu);
        p->pusCopyImg2 = GLB_CallocArray<uint16_t>(n, pu);
        p->pusCopyImg3 = GLB_CallocArray<uint16_t>(n, pu);
        p->uiImgLen = n;
        bOk = bOk && p->pstCoor2sUndistortMap != nullptr && p->pstInterpMap != nullptr && p->pullPackedMap != nullptr &&
              p->pusCopyImg != nullptr && p->pusCopyImg2 != nullptr && p->pusCopyImg3 != nullptr;
        if (auto *v = static_cast<LEN_GLBVAR *>(p->stHead.pstGlbVars); v != nullptr)
            v->pstCoorMap = pst->pstThis2CalicCoorMap;
        count(p->stHead, b);
    }
    return bOk ? 1 : 0;
}

void PIX_SetDynamicSwitches(GLB_BUFFERS *pst, const CORR_DYNPARA &stDyn)
{
    if (pst == nullptr) return;
    // Only the value 1 enables a module; any other value disables it. The null tag pointer carries
    // only the Vars type, and the record is read through its head to reach pstGlbVars.
    auto set = [](void *pRecord, auto *pstVarsTag, uint8_t ucOn) {
        if (pRecord == nullptr) return;
        using Vars = std::remove_pointer_t<decltype(pstVarsTag)>;
        auto *v = static_cast<Vars *>(static_cast<GLB_MODULE_BUFFERS_HEAD *>(pRecord)->pstGlbVars);
        if (v != nullptr) v->bEnableCorrect = ucOn == 1 ? 1 : 0;
    };
    set(pst->pGlbBuffer_BP, static_cast<BP_GLBVAR *>(nullptr), stDyn.ucEnableCorrBP);
    set(pst->pGlbBuffer_MASK, static_cast<MASK_GLBVAR *>(nullptr), stDyn.ucEnableCorrMask);
    set(pst->pGlbBuffer_FPN, static_cast<FPN_GLBVAR *>(nullptr), stDyn.ucEnableCorrFPN);
    set(pst->pGlbBuffer_LUMA, static_cast<LUMA_GLBVAR *>(nullptr), stDyn.ucEnableCorrLUMA);
    set(pst->pGlbBuffer_LEN, static_cast<LEN_GLBVAR *>(nullptr), stDyn.ucEnableCorrLen);
    if (auto *p = static_cast<LEN_GLB_BUFFERS *>(pst->pGlbBuffer_LEN); p != nullptr) {
        if (auto *v = static_cast<LEN_GLBVAR *>(p->stHead.pstGlbVars); v != nullptr) {
            // LenPrepare compares these switches with the values from the last build and rebuilds
            // the map when either differs.
            v->bEnableFillUnvalidPixels = stDyn.ucEnableLenFillInvalidPixels == 1 ? 1 : 0;
            v->bEnableCutUnvalidPixels = stDyn.ucEnableLenCutInalidPixels == 1 ? 1 : 0;
        }
    }
}

}  // namespace NAMESPACE_CORR
