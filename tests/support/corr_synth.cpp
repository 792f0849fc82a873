// Synthetic raw captures for the correction library.
#include "corr_synth.h"

#include <cmath>
#include <cstring>

namespace corrsynth {

namespace {
constexpr double kPi = 3.14159265358979323846;

// Stores v little-endian: the low byte at iOffset and the high byte at iOffset + 1.
void Put16(uint8_t* p, int iOffset, uint16_t v) {
    p[iOffset] = static_cast<uint8_t>(v & 0xFF);
    p[iOffset + 1] = static_cast<uint8_t>(v >> 8);
}

// Rounds half away from zero, then clamps to the 12-bit range 0..4095. For example, -3.2 gives 0,
// 2047.5 gives 2048 and 4100.6 gives 4095.
uint16_t Clamp12(double v) {
    const long l = std::lround(v);
    return static_cast<uint16_t>(l < 0 ? 0 : (l > 4095 ? 4095 : l));
}
}  // namespace

// Computed in float from the PLL fields, as 240 / 10 / (0 + 1) x 20 x 2 = 960. A product that
// rounds to 0, such as with iPllFbdiv = 0, falls back to 960.
int MaxFreqMHz(const SensorSetup& s) {
    const float f = static_cast<float>(s.iPllRef) / 10.0f / static_cast<float>(s.iPllPrediv + 1) *
                    static_cast<float>(s.iPllFbdiv) * 2.0f;
    const int i = static_cast<int>(std::round(f));
    return i == 0 ? 960 : i;
}

// Returns 0 when the work mode is non-zero or the slot's divider is 0, and MakeCapture turns that
// into zero phase. iSlot indexes the four dividers, so it must be 0..3. With the defaults, slot 1
// gives 960 x 0.25 / 12 = 20 MHz.
double SlotFreqMHz(const SensorSetup& s, int iSlot) {
    if (s.ucSeqWorkMode != 0 || s.ucSeqModFreq[iSlot] == 0) return 0.0;
    return static_cast<float>(MaxFreqMHz(s)) * 0.25f / static_cast<float>(s.ucSeqModFreq[iSlot]);
}

// Half a wavelength in millimetres, c / 2f, so 120 MHz gives about 1250 mm.
double RangeMM(double dFreqMHz) { return 150000.0071246177 / dFreqMHz; }

// Keeps the fraction of a range left after whole wraps and scales it to 30000. For example, 2000
// mm at 120 MHz is 1.6 ranges, so about 18000.
double ExpectedDepthLSB(double dDistanceMM, double dFreqMHz) {
    const double dFrac = dDistanceMM / RangeMM(dFreqMHz);
    return (dFrac - std::floor(dFrac)) * 30000.0;
}

// Scales the axial distance by the length of the ray (dx, dy, 1), so the centre pixel gives
// dDistanceMM itself.
double WallRadialMM(double dDistanceMM, double dFocalX, double dFocalY, double dCentreX, double dCentreY, int x,
                    int y) {
    const double dx = (x - dCentreX) / dFocalX;
    const double dy = (y - dCentreY) / dFocalY;
    return dDistanceMM * std::sqrt(dx * dx + 1.0 + dy * dy);
}

std::array<uint8_t, CORR_EBD_RECORD_BYTES> MakeRecord(const SensorSetup& s, int iSlot, uint16_t usDuty) {
    std::array<uint8_t, CORR_EBD_RECORD_BYTES> r{};
    // Bits 13..14 hold the low two prediv bits, bits 16..22 hold the low seven fbdiv bits, and bit
    // 8 is set; bytes 0..3 take the word low byte first.
    const uint32_t uiAna =
        (static_cast<uint32_t>(s.iPllPrediv & 3) << 13) | (static_cast<uint32_t>(s.iPllFbdiv & 0x7F) << 16) | (1u << 8);
    for (int i = 0; i < 4; ++i) r[i] = static_cast<uint8_t>(uiAna >> (8 * i));
    Put16(r.data(), 4, s.usFrameCnt);
    r[17] = static_cast<uint8_t>(s.ucSeqWorkMode & 0x0F);
    Put16(r.data(), 19, usDuty);
    // Gray and background records (slot < 0) carry slot 0's divider.
    const uint8_t ucMod = iSlot >= 0 ? s.ucSeqModFreq[iSlot] : s.ucSeqModFreq[0];
    r[21] = static_cast<uint8_t>((ucMod & 0x0F) | (3u << 4));
    Put16(r.data(), 26, s.usXStart);
    r[28] = 0;
    r[29] = s.ucXStep;
    Put16(r.data(), 30, s.usYStart);
    r[34] = s.ucYStep;
    r[35] = static_cast<uint8_t>(s.eMirror & 3);
    Put16(r.data(), 36, static_cast<uint16_t>((s.usTSensor & 0x0FFF) | 0x1000));
    r[40] = static_cast<uint8_t>((s.ucOutMode & 7) << 5);
    // Bytes 34 and 35 of the block from byte 52 split the PLL reference: bits 7..10 go to the low
    // nibble of 34, and bits 0..6 go shifted up one into 35, so 240 gives 0x01 and 0xE0.
    uint8_t* spi = r.data() + 52;
    spi[32] = 0x01;  // driver temperature code 0x1A0
    spi[33] = 0xA0;
    spi[34] = static_cast<uint8_t>((s.iPllRef >> 7) & 0x0F);
    spi[35] = static_cast<uint8_t>((s.iPllRef & 0x7F) << 1);
    return r;
}

// Without swap, the value passes unchanged and the shift is ignored. With swap, 0x0ABC shifted by
// 4 is 0xABC0, and its bytes exchanged give 0xC0AB.
uint16_t EncodeSample(const CaptureSpec& c, uint16_t usValue) {
    if (!c.bSwap) return usValue;
    const auto v = static_cast<uint16_t>(usValue << c.ucRightShift);
    return static_cast<uint16_t>((v >> 8) | (v << 8));
}

void EncodeEbd(const CaptureSpec& c, const std::array<uint8_t, CORR_EBD_RECORD_BYTES>& rec, uint8_t* pucOut) {
    std::memset(pucOut, 0, c.uiEbdBytes);
    // The add-info line holds each record byte as one encoded 16-bit sample, up to the last whole
    // word that fits; 116 bytes take 232.
    if (c.eEbd == CORR_ADDINFO_AFTER_IMG) {
        for (int i = 0; i < CORR_EBD_RECORD_BYTES && 2u * i + 1 < c.uiEbdBytes; ++i) {
            const uint16_t w = EncodeSample(c, rec[i]);
            std::memcpy(pucOut + 2 * i, &w, 2);
        }
    } else {
        std::memcpy(pucOut, rec.data(), std::min<size_t>(rec.size(), c.uiEbdBytes));
    }
}

// Lays out K blocks back to back. Only the three inline types add uiEbdBytes per block, placed
// before the image for CORR_EBD_BEFORE_IMG and after it otherwise. The defaults give 614400 + 1280
// bytes per block.
std::vector<uint8_t> MakeCapture(const CaptureSpec& c, const Scene& scene) {
    const uint8_t N = c.ucPhases;
    const auto uc = static_cast<unsigned char>(c.eUsecase);
    const int K = oryntcorrGetUsecaseImagesCnt(uc, N);
    const int F = oryntcorrGetUsecaseModFreqsCnt(uc);
    const size_t szImg = static_cast<size_t>(c.usWidth) * c.usHeight * 2;
    const bool bInline =
        c.eEbd == CORR_EBD_BEFORE_IMG || c.eEbd == CORR_EBD_AFTER_IMG || c.eEbd == CORR_ADDINFO_AFTER_IMG;
    const size_t szE = bInline ? c.uiEbdBytes : 0;
    std::vector<uint8_t> buf(static_cast<size_t>(K) * (szImg + szE), 0);
    auto image = [&](int k) {
        const size_t szBlock = static_cast<size_t>(k) * (szImg + szE);
        return buf.data() + szBlock + (c.eEbd == CORR_EBD_BEFORE_IMG ? szE : 0);
    };
    auto ebd = [&](int k) {
        const size_t szBlock = static_cast<size_t>(k) * (szImg + szE);
        return buf.data() + szBlock + (c.eEbd == CORR_EBD_BEFORE_IMG ? 0 : szImg);
    };
    auto fill = [&](int k, auto value) {
        uint8_t* p = image(k);
        for (int y = 0; y < c.usHeight; ++y) {
            for (int x = 0; x < c.usWidth; ++x) {
                const uint16_t w = EncodeSample(c, value(x, y));
                std::memcpy(p + 2 * (static_cast<size_t>(y) * c.usWidth + x), &w, 2);
            }
        }
    };
    // The library's first-phase index of frequency f places its N images, and slot f gives the
    // frequency. Indices outside 0..K-1 are skipped.
    for (int f = 0; f < F; ++f) {
        const int k0 = oryntcorrGetUsecaseThisFreq1stPhIdx(uc, N, f);
        const double dFreq = SlotFreqMHz(c.stSensor, f);
        for (int j = 0; j < N; ++j) {
            const int k = k0 + j;
            if (k < 0 || k >= K) continue;
            fill(k, [&](int x, int y) {
                const double d = scene.fnRadialMM ? scene.fnRadialMM(x, y)
                                                  : scene.dDistanceMM + scene.dSlopeXMM * x + scene.dSlopeYMM * y;
                // One full range is one turn of phase, and a zero frequency gives phase 0.
                const double phi = dFreq > 0.0 ? 2.0 * kPi * d / RangeMM(dFreq) : 0.0;
                const double h = scene.dAmplitude / 2.0;
                // Difference 31 = P0 - P2 = A cos, difference 42 = P3 - P1 = A sin.
                double v = scene.dOffset;
                // Any N other than 4 writes the cos sample at j = 0 and the sin sample at every
                // later j. The defaults keep samples within 1448..2648.
                if (N == 4) {
                    const double vals[4] = {scene.dOffset + h * std::cos(phi), scene.dOffset - h * std::sin(phi),
                                            scene.dOffset - h * std::cos(phi), scene.dOffset + h * std::sin(phi)};
                    v = vals[j];
                } else {
                    v = j == 0 ? scene.dOffset + h * std::cos(phi) : scene.dOffset - h * std::sin(phi);
                }
                return Clamp12(v);
            });
            if (bInline) EncodeEbd(c, MakeRecord(c.stSensor, f, c.stSensor.usPhaseDuty), ebd(k));
        }
    }
    // Gray and background images are flat. An index outside 0..K-1 means the use case has no such
    // image.
    const int g = oryntcorrGetUsecaseGrayIdx(uc, N);
    if (g >= 0 && g < K) {
        fill(g, [&](int, int) { return scene.usGray; });
        if (bInline) EncodeEbd(c, MakeRecord(c.stSensor, -1, c.stSensor.usGrayDuty), ebd(g));
    }
    for (int b = 0; b < 2; ++b) {
        const int k = oryntcorrGetUsecaseBackgroundIdx(uc, N, b);
        if (k < 0 || k >= K) continue;
        fill(k, [&](int, int) { return scene.usBg; });
        if (bInline) EncodeEbd(c, MakeRecord(c.stSensor, -1, c.stSensor.usBgDuty), ebd(k));
    }
    return buf;
}

// Zeroes the whole struct first, so every field not set below is 0. The shift is set only together
// with the swap, matching EncodeSample.
CORR_FIXPARA FixParasFor(const CaptureSpec& c) {
    CORR_FIXPARA st;
    std::memset(&st, 0, sizeof(st));
    std::strcpy(st.cSensorID, "KRX5830_synthetic");
    st.eUsecaseID = c.eUsecase;
    st.usInImgWidth = c.usWidth;
    st.usInImgHeight = c.usHeight;
    st.eIsHasEbd = c.eEbd;
    st.uiEbdBytes = c.uiEbdBytes;
    st.ucEnableFixFrmPara = 0;
    st.ePixelBinningMode = CORR_PIXEL_BINNING_OFF;
    st.ucDepthPhaseNum = c.ucPhases;
    st.ePixelGrayBgMode = CORR_PIXEL_GRAYBG_MODE_NORMAL;
    st.usPixelGrayBgZeroValue = 2048;
    st.eHDRMode = CORR_HDR_OFF;
    st.ucEnableDataSwapHighLowBits = c.bSwap ? 1 : 0;
    st.ucDataRightShiftBits = c.bSwap ? c.ucRightShift : 0;
    st.usOutImgWidth = c.usWidth;
    st.usOutImgHeight = c.usHeight;
    st.eOutBufferType_PointCloud = OIMG_BUFFER_NULL;
    st.eOutBufferType_Depth = OIMG_BUFFER_INNER;
    st.eOutBufferType_Amp = OIMG_BUFFER_INNER;
    st.eOutBufferType_Gray = OIMG_BUFFER_INNER;
    st.eOutBufferType_Bg = OIMG_BUFFER_INNER;
    st.eOutBufferType_Confidence = OIMG_BUFFER_INNER;
    st.eOutBufferType_Flag = OIMG_BUFFER_INNER;
    st.eOutBufferType_RegRgb = OIMG_BUFFER_NULL;
    st.eOutDepthValueType = DEPTH_VALUE_XYR;
    st.eOutDepthType = DEPTH_TYPE_UINT16;
    st.eOutPointCloudType = PC_TYPE_PC32F;
    return st;
}

}  // namespace corrsynth
