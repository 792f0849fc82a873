// Readers of the embedded register snapshot.
#include "PreProcess/pre_ebd.h"

#include <cmath>
#include <cstring>

namespace NAMESPACE_CORR {

int PRE_GetMaxFrepFromEbd_5830(const EMBEDDED_DATA_t *p)
{
    const uint8_t *spi = p->SpiRx();
    // An 11-bit count from the low 4 bits of SPI byte 34 above the top 7 bits of byte 35; e.g. 240
    // with PllPrediv 1 and PllFbdiv 40 gives 240/10/2·40·2 = 960 MHz.
    const int iRef = ((spi[34] & 0x0F) << 7) | (spi[35] >> 1);
    const float f = static_cast<float>(iRef) / 10.0f / static_cast<float>(p->PllPrediv() + 1) *
                    static_cast<float>(p->PllFbdiv()) * 2.0f;
    return static_cast<int>(std::round(f));  // halves away from zero
}

// Returns 0 unless the work mode is 0; selectors 0, 1 and 2 divide the maximum by 4, 6 and 10 (960
// gives 240, 160, 96), selector 3 divides a quarter of it by SeqModFreq, and a SeqModFreq of 0
// gives 0.
float PRE_CalcModFreqsMHzFromEbd_5830(const EMBEDDED_DATA_t *p, int iMaxFreqMHz)
{
    if (p->SeqWorkMode() != 0) return 0.0f;
    const float F = static_cast<float>(iMaxFreqMHz);
    const unsigned s = p->SeqModeFreqSel();
    if (s != 3) return F / static_cast<float>((1u << (s + 1)) + 2u);
    const unsigned m = p->SeqModFreq();
    return m == 0 ? 0.0f : F * 0.25f / static_cast<float>(m);
}

uint16_t PRE_CalcIntTimeUSFromEbd_5830(const EMBEDDED_DATA_t *p, int iMaxFreqMHz)
{
    if (iMaxFreqMHz <= 0) return 0;
    // The 16-bit count in bytes 19 and 20 (low byte first) is scaled by 40 over the maximum MHz
    // and rounded by the +0.5; e.g. 1200 at 960 MHz gives 50.5, stored as 50.
    const int d = p->ucBytes[20] * 256 + p->ucBytes[19];
    const float t = static_cast<float>(d) * (40.0f / static_cast<float>(iMaxFreqMHz) * 1000.0f) / 1000.0f + 0.5f;
    if (!(t < 65535.0f)) return 65535;  // saturate to 16 bits
    return static_cast<uint16_t>(t);
}

float PRE_GetTSensorDEGFromEbd_5830(const EMBEDDED_DATA_t *p) { return static_cast<float>(p->TSensorData()); }

float PRE_GetTDriverDEG_GUANGZI3021(const EMBEDDED_DATA_t *p)
{
    const uint8_t *spi = p->SpiRx();
    const int v = ((spi[32] << 8) | spi[33]) & 0x3FF;
    return static_cast<float>(v) * 0.1852f - 29.815f;
}

float PRE_GetTDriverDEG_JUYOUOPN7011(const EMBEDDED_DATA_t *p) { return static_cast<float>(p->SpiRx()[32]); }

float PRE_GetTDriverDEG_ICHAUSTMP122(const EMBEDDED_DATA_t *p)
{
    const uint8_t *spi = p->SpiRx();
    const int v = (spi[32] << 8) | spi[33];
    // A negative reading (sign bit set) is taken as the same two's-complement
    // value; the sensor's documented range is positive.
    const int iSigned = spi[32] >= 128 ? v - 65536 : v;
    // Bits from 7 upward give whole degrees and bit 6 a half; e.g. bytes 0x0C and 0xC0 give 3264,
    // so 25 + 0.5 = 25.5.
    return static_cast<float>(iSigned >> 7) + 0.5f * static_cast<float>((v >> 6) & 1);
}

// bIsAddInfo is ignored; any type other than the two named cases uses the ten-bit linear reader.
float PRE_GetTDriverDEGFromEbd_5830(const EMBEDDED_DATA_t *p, BBOOL bIsAddInfo, T_DRIVER_TYPE eType)
{
    (void)bIsAddInfo;
    switch (eType) {
    case T_DRIVER_JUYOUOPN7011: return PRE_GetTDriverDEG_JUYOUOPN7011(p);
    case T_DRIVER_ICHAUSTMP122: return PRE_GetTDriverDEG_ICHAUSTMP122(p);
    default: return PRE_GetTDriverDEG_GUANGZI3021(p);
    }
}

uint16_t PRE_GetPixelRoiStartXFromEbd_5830(const EMBEDDED_DATA_t *p) { return p->XStart(); }
uint16_t PRE_GetPixelRoiStartYFromEbd_5830(const EMBEDDED_DATA_t *p) { return p->YStart(); }
uint8_t PRE_GetPixelLowResoStepXFromEbd_5830(const EMBEDDED_DATA_t *p) { return p->XStep(); }
uint8_t PRE_GetPixelLowResoStepYFromEbd_5830(const EMBEDDED_DATA_t *p) { return p->YStep(); }

CORR_PIXEL_MIRROR_MODE PRE_GetPixelMirrorModFromEbd_5830(const EMBEDDED_DATA_t *p)
{
    return static_cast<CORR_PIXEL_MIRROR_MODE>(p->VMirror() + 2 * p->HMirror());
}

CORR_PIXEL_PHASE_MODE PRE_GetPhaseModeFromEbd_5830(const EMBEDDED_DATA_t *p)
{
    // OutMode 0 to 3 gives 16, 8, 4 and 2 phases; 4 and up shift to 1 or 0 and map to OFF.
    switch (16u >> p->OutMode()) {
    case 16: return CORR_PIXEL_PHASE_MODE_16;
    case 8: return CORR_PIXEL_PHASE_MODE_8;
    case 4: return CORR_PIXEL_PHASE_MODE_4;
    case 2: return CORR_PIXEL_PHASE_MODE_2;
    default: return CORR_PIXEL_PHASE_MODE_OFF;
    }
}

uint32_t PRE_GetFrameIDFromEbd_5830(const EMBEDDED_DATA_t *p) { return p->DepthMapCnt(); }

// Reads 2·CORR_EBD_RECORD_BYTES bytes; without the swap flag the shift is not applied and each
// byte is just the low half of its word.
void PRE_ConvertAddInfoToEbd_5830(const uint8_t *pucLine, BBOOL bSwap, uint8_t ucRightShift, EMBEDDED_DATA_t *pstOut)
{
    for (int i = 0; i < CORR_EBD_RECORD_BYTES; ++i) {
        uint16_t w;
        std::memcpy(&w, pucLine + 2 * i, sizeof(w));  // lines need not be aligned
        if (bSwap == 1) {
            w = static_cast<uint16_t>(((w & 0xFFu) << 8) | (w >> 8));
            // A shift of 16 or more yields 0 rather than shifting by the full width.
            w = static_cast<uint16_t>(ucRightShift >= 16 ? 0 : (w >> ucRightShift));
        }
        pstOut->ucBytes[i] = static_cast<uint8_t>(w & 0xFFu);
    }
}

}  // namespace NAMESPACE_CORR
