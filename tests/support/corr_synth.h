// Synthetic raw captures of the correction library's input: the phase,
// gray and background sub-frames of one depth frame of a use case, each
// followed by its embedded-data block or add-info line, for a scene whose
// distance is a plane d(x, y) = d0 + kx x + ky y in millimetres.
#ifndef TESTS_SUPPORT_CORR_SYNTH_H
#define TESTS_SUPPORT_CORR_SYNTH_H

#include <array>
#include <cstdint>
#include <functional>
#include <vector>

#include "oryntcorr.h"

namespace corrsynth {

using namespace NAMESPACE_CORR;

// Sensor settings carried in every sub-frame's register snapshot.
struct SensorSetup {
    int iPllRef = 240;  // PLL reference in 0.1 MHz units (24 MHz)
    int iPllPrediv = 0;
    int iPllFbdiv = 20;  // maximum frequency ref / 10 / (prediv + 1) x fbdiv x 2 = 960 MHz
    // Frequency of slot i: selector 3 with divider seq_mod_freq, F x 0.25 / divider.
    uint8_t ucSeqModFreq[4] = {2, 12, 4, 6};  // 120, 20, 60, 40 MHz at 960 MHz
    uint8_t ucSeqWorkMode = 0;                // non-zero: no frequency
    uint16_t usPhaseDuty = 4800;              // 200 us at 960 MHz
    uint16_t usGrayDuty = 2400;               // 100 us
    uint16_t usBgDuty = 2400;
    uint16_t usXStart = 0;
    uint16_t usYStart = 0;
    uint8_t ucXStep = 1;
    uint8_t ucYStep = 1;
    CORR_PIXEL_MIRROR_MODE eMirror = CORR_PIXEL_MIRROR_OFF;
    uint8_t ucOutMode = 0;
    uint16_t usTSensor = 0x200;
    uint16_t usFrameCnt = 7;
};

struct Scene {
    double dDistanceMM = 2000.0;  // d0
    double dSlopeXMM = 0.0;       // per column
    double dSlopeYMM = 0.0;       // per row
    double dAmplitude = 1200.0;   // |X + iY| of the phase differences
    double dOffset = 2048.0;      // level of every phase sample
    uint16_t usGray = 1500;
    uint16_t usBg = 300;
    // Radial distance of pixel (x, y) in mm, in place of the plane when set.
    std::function<double(int x, int y)> fnRadialMM;
};

struct CaptureSpec {
    CORR_USECASE_ID eUsecase = CORR_USECASE_ID_DF_GRAY_BG;
    uint8_t ucPhases = 4;
    uint16_t usWidth = 640;
    uint16_t usHeight = 480;
    CORR_EBD_TYPE eEbd = CORR_ADDINFO_AFTER_IMG;
    uint32_t uiEbdBytes = 640 * 2;  // one extra row of 16-bit words
    bool bSwap = true;              // 12-bit samples big-endian in the top bits
    uint8_t ucRightShift = 4;
    SensorSetup stSensor;
};

// Maximum frequency and the frequency of slot i the set-up encodes.
int MaxFreqMHz(const SensorSetup& s);
double SlotFreqMHz(const SensorSetup& s, int iSlot);
// Unambiguous range of a frequency, millimetres.
double RangeMM(double dFreqMHz);
// Depth in LSB (30000 per range) that the distance should give at f.
double ExpectedDepthLSB(double dDistanceMM, double dFreqMHz);
// Radial distance of pixel (x, y) from a wall perpendicular to the optical
// axis at dDistanceMM, seen through a pinhole lens (focal lengths and
// centre in pixels): its axial depth is dDistanceMM at every pixel.
double WallRadialMM(double dDistanceMM, double dFocalX, double dFocalY, double dCentreX, double dCentreY, int x, int y);

// The 116-byte register snapshot of one sub-frame (slot < 0: gray or
// background, duty given).
std::array<uint8_t, CORR_EBD_RECORD_BYTES> MakeRecord(const SensorSetup& s, int iSlot, uint16_t usDuty);
// A raw sample as the sensor delivers it for the capture's swap and shift.
uint16_t EncodeSample(const CaptureSpec& c, uint16_t usValue);
// The embedded-data block (uiEbdBytes) of a record in the capture's type.
void EncodeEbd(const CaptureSpec& c, const std::array<uint8_t, CORR_EBD_RECORD_BYTES>& rec, uint8_t* pucOut);

// Sub-frames back to back (ucIsInDatasUsed = 1), each image followed or
// preceded by its embedded data as the type says.
std::vector<uint8_t> MakeCapture(const CaptureSpec& c, const Scene& scene);

// Init parameters that match the capture: frame parameters from embedded
// data, no calibration, inner depth, amplitude, gray, background, flag and
// confidence outputs.
CORR_FIXPARA FixParasFor(const CaptureSpec& c);

// Depth, amplitude, gray, first background, confidence and flags in the
// library's own buffers (OIMG_BUFFER_INNER), wired into out; not copyable,
// since out points at the members.
struct InnerOutputs {
    CORR_OIMG depth{}, amp{}, gray{}, bg{}, conf{}, flag{};
    CORR_OUTDATAS out{};
    InnerOutputs() {
        for (CORR_OIMG* p : {&depth, &amp, &gray, &bg, &conf, &flag}) p->eBufferType = OIMG_BUFFER_INNER;
        out.pstOutDepth = &depth;
        out.pstOutAmp = &amp;
        out.pstOutGray = &gray;
        out.pstOutBg[0] = &bg;
        out.pstOutConfidence = &conf;
        out.pstOutFlag = &flag;
    }
    InnerOutputs(const InnerOutputs&) = delete;
    InnerOutputs& operator=(const InnerOutputs&) = delete;
};

}  // namespace corrsynth

#endif  // TESTS_SUPPORT_CORR_SYNTH_H
