// Object-level interface of the SDK: frame profile and work mode, pipeline
// configuration and start, raw captures into the raw queue, result planes
// back to the caller, and the raw-frame utilities (byte order, RAW10
// unpacking, pixel-format scaling, resolution reduction, depth masking).
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>

#include "algo_common.h"
#include "image_buffer.h"

namespace OrynSdk {

enum FrameDataType : uint32_t {
  FRAME_DATA_RAW = 0,
  FRAME_DATA_REG_RGB = 1,
  FRAME_DATA_DEPTH = 2,
  FRAME_DATA_CONFIDENCE = 4,
  FRAME_DATA_POINT_CLOUD = 5,
  FRAME_DATA_GRAY = 6,
  FRAME_DATA_BG = 7,
  FRAME_DATA_AMPLITUDE = 8,
  FRAME_DATA_FLAG = 9,
};

/// Phase images per raw frame of a sub-work mode (0 when it has none).
unsigned PhasesPerFrame(uint32_t subWorkMode);

/// Sensor words to right-aligned 12-bit values, then the add-info values of
/// each phase packed one per byte at the start of its add-info area.
/// STATUS_INVALID_ARGUMENT (nothing changed) for a null buffer, negative or
/// inconsistent geometry, an add-info area that does not fit its phase
/// image, or a width below 116 (no room for the 116 add-info values).
Status ConvertDataEndian(FrameDetail detail, void* data);

class algoWrapper {
 public:
  /// How long GetAlgoData waits for the result of the last capture.
  static constexpr std::chrono::milliseconds kResultTimeout{2000};

  algoWrapper();
  /// Stops the shared pipeline.
  ~algoWrapper();
  algoWrapper(const algoWrapper&) = delete;
  algoWrapper& operator=(const algoWrapper&) = delete;

  Status SetFrameProfile(const FrameProfile* profile);
  Status setWorkMode(WorkModeConfig mode);
  Status setCaliData(unsigned char* data, unsigned size);
  Status configAlg(AlgoParamsCfgByUser* user);
  Status startAlg();

  /// Whether the pool can carve this profile and mode: width a multiple of
  /// 4, one add-info line per phase image, no binning, inside 640 x 480 and
  /// inside one slot. Logs why not.
  static Status CheckGeometry(const FrameProfile& profile, const WorkModeConfig& mode);

  /// Bytes of one raw capture of the current profile and mode.
  uint64_t RawBytes() const;

  /// Copies one capture (RawBytes() bytes) into the raw plane and queues it.
  /// STATUS_BUSY when the raw plane still holds a capture the correction
  /// thread has not taken, or the raw queue is full (nothing queued).
  Status processFrame(const void* raw);

  /// Plane of the current result. When a new result is due, waits at most
  /// timeout for the result of the last capture queued (older results are
  /// discarded): STATUS_UNAVAILABLE after the wait, STATUS_DATA_IGNORE for a
  /// capture that produced no data. *out is unchanged on failure and null
  /// for an unsupported type.
  Status GetAlgoData(FrameDataType type, OutputImage** out,
                     std::chrono::milliseconds timeout = kResultTimeout);
  void ReadyNextAlgo() { readyForNext = true; }

  Status getAEIntTime(unsigned short* out, unsigned char count);
  Status fmtDepthByConfid(OutputImage* depth, OutputImage* conf, unsigned char threshold);
  Status reduceResolution(void* src, unsigned srcSize, FrameResolution res, void* dst, unsigned dstSize,
                          BinningMode mode);
  Status convert10BitCSI2To16Bit(void* src, unsigned srcSize, void* dst, unsigned dstSize);
  Status formatFrameData(void* data, unsigned size, FrameResolution res, bool swapBytes, PixelFormat format);

  const WorkModeConfig& WorkMode() const { return workModeConfig; }
  const FrameProfile& Profile() const { return frameProfile; }
  bool Started() const { return started_; }

 private:
  algoCommon* common;
  WorkModeConfig workModeConfig{DOUBLE_FREQ, DOUBLE_FREQ_4PHASE_GRAY_4PHASE_BG};
  FrameProfile frameProfile{};
  bool readyForNext = true;
  bool started_ = false;
  bool submitted_ = false;
  uint32_t lastSubmittedSeq_ = 0;
};

}  // namespace OrynSdk
