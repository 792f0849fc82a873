// The sensor's 116-byte embedded register snapshot and the values read from
// it (frequencies, integration time, window, mirror, phase mode, frame
// number, temperatures).
#ifndef CORR_PREPROCESS_PRE_EBD_H
#define CORR_PREPROCESS_PRE_EBD_H

#include <cstdint>

#include "oryntcorr_types.h"

namespace NAMESPACE_CORR {

// The record as raw bytes; fields are read through the accessors below
// (little-endian words, bit fields from bit 0 upward).
typedef struct Embedded_Data_5830 {
    uint8_t ucBytes[CORR_EBD_RECORD_BYTES];

    uint32_t AnaConfig() const
    {
        return static_cast<uint32_t>(ucBytes[0]) | (static_cast<uint32_t>(ucBytes[1]) << 8) |
               (static_cast<uint32_t>(ucBytes[2]) << 16) | (static_cast<uint32_t>(ucBytes[3]) << 24);
    }
    uint16_t Word(int iOffset) const { return static_cast<uint16_t>(ucBytes[iOffset] | (ucBytes[iOffset + 1] << 8)); }
    unsigned PllPrediv() const { return (AnaConfig() >> 13) & 0x3u; }
    unsigned PllFbdiv() const { return (AnaConfig() >> 16) & 0x7Fu; }
    uint16_t DepthMapCnt() const { return Word(4); }
    unsigned SeqWorkMode() const { return ucBytes[17] & 0x0Fu; }
    unsigned SeqModFreq() const { return ucBytes[21] & 0x0Fu; }
    unsigned SeqModeFreqSel() const { return (ucBytes[21] >> 4) & 0x07u; }
    uint16_t XStart() const { return Word(26); }
    uint8_t XStep() const { return ucBytes[29]; }
    uint16_t YStart() const { return Word(30); }
    uint8_t YStep() const { return ucBytes[34]; }
    unsigned VMirror() const { return ucBytes[35] & 1u; }
    unsigned HMirror() const { return (ucBytes[35] >> 1) & 1u; }
    unsigned TSensorData() const { return Word(36) & 0x0FFFu; }
    unsigned OutMode() const { return (ucBytes[40] >> 5) & 0x07u; }
    const uint8_t *SpiRx() const { return ucBytes + 52; }
} EMBEDDED_DATA_t;

static_assert(sizeof(EMBEDDED_DATA_t) == CORR_EBD_RECORD_BYTES, "embedded-data record is 116 bytes");

int PRE_GetMaxFrepFromEbd_5830(const EMBEDDED_DATA_t *pstEbd);
float PRE_CalcModFreqsMHzFromEbd_5830(const EMBEDDED_DATA_t *pstEbd, int iMaxFreqMHz);
// iMaxFreqMHz must be positive; the caller substitutes a usable maximum.
uint16_t PRE_CalcIntTimeUSFromEbd_5830(const EMBEDDED_DATA_t *pstEbd, int iMaxFreqMHz);
float PRE_GetTSensorDEGFromEbd_5830(const EMBEDDED_DATA_t *pstEbd);
float PRE_GetTDriverDEG_GUANGZI3021(const EMBEDDED_DATA_t *pstEbd);
float PRE_GetTDriverDEG_JUYOUOPN7011(const EMBEDDED_DATA_t *pstEbd);
float PRE_GetTDriverDEG_ICHAUSTMP122(const EMBEDDED_DATA_t *pstEbd);
float PRE_GetTDriverDEGFromEbd_5830(const EMBEDDED_DATA_t *pstEbd, BBOOL bIsAddInfo, T_DRIVER_TYPE eType);
uint16_t PRE_GetPixelRoiStartXFromEbd_5830(const EMBEDDED_DATA_t *pstEbd);
uint16_t PRE_GetPixelRoiStartYFromEbd_5830(const EMBEDDED_DATA_t *pstEbd);
uint8_t PRE_GetPixelLowResoStepXFromEbd_5830(const EMBEDDED_DATA_t *pstEbd);
uint8_t PRE_GetPixelLowResoStepYFromEbd_5830(const EMBEDDED_DATA_t *pstEbd);
CORR_PIXEL_MIRROR_MODE PRE_GetPixelMirrorModFromEbd_5830(const EMBEDDED_DATA_t *pstEbd);
CORR_PIXEL_PHASE_MODE PRE_GetPhaseModeFromEbd_5830(const EMBEDDED_DATA_t *pstEbd);
uint32_t PRE_GetFrameIDFromEbd_5830(const EMBEDDED_DATA_t *pstEbd);

// Decodes an add-info line (116 16-bit words, native order) into a record:
// byte i is the low 8 bits of word i, after the byte swap and right shift
// of the image data when bSwap is 1. The line is not modified.
void PRE_ConvertAddInfoToEbd_5830(const uint8_t *pucLine, BBOOL bSwap, uint8_t ucRightShift, EMBEDDED_DATA_t *pstOut);

}  // namespace NAMESPACE_CORR

#endif  // CORR_PREPROCESS_PRE_EBD_H
