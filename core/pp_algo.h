// Post-processing stage: initialises the post-processing library for the
// phase-image size, applies the post-processing settings and runs one pass
// per corrected frame on the post-processing thread, converting depth to
// millimetres for the caller.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "algo_config.h"
#include "algo_share.h"
#include "image_buffer.h"
#include "oryntpp.h"

namespace OrynSdk {

class PpAlgo {
 public:
  /// Output selection: depth, gray, background, amplitude, confidence, flag.
  static constexpr uint32_t kEnablePpFmtFlag = 0x3F;
  /// OpenMP team size of the post-processing thread.
  static constexpr int kPpThreads = 5;

  static PpAlgo* GetInstance();

  PpAlgo() = default;
  ~PpAlgo();
  PpAlgo(const PpAlgo&) = delete;
  PpAlgo& operator=(const PpAlgo&) = delete;

  /// Applies a configuration (caller's thread); waits for a frame in
  /// progress. 0 or STATUS_GENERIC_ERROR.
  Status ConfigParams(TofConfig cfg, AlgoCfgParams params);
  Status ConfigInitalParams(const TofConfig& cfg, const AlgoCfgParams& params);
  Status ConfigDynamicParams(const AlgoCfgParams& params);

  /// One frame on the post-processing thread: 0, STATUS_GENERIC_ERROR after
  /// a failed pass (the caller then receives a "no data" record), or a
  /// buffer code.
  int ProcPpAlgo();

  void SetStreamingStatus(bool streaming) { isStreaming_ = streaming; }
  bool IsInitialized() const { return initialized_.load(); }
  /// The dynamic record of the last successful SetDynamicConfig.
  NAMESPACE_PP::PP_DYNPARA LastDynamicParams() const;

 private:
  void ReleaseLibrary();

  mutable std::mutex stageMutex_;  // configuration vs. frame section; never held across a pop
  void* pGlbBuffer_ = nullptr;
  TofConfig tofConfig_{};
  AlgoCfgParams algoCfgParams_{};
  bool dynUpdatePending_ = false;
  std::atomic<bool> initialized_{false};
  bool isStreaming_ = false;
  uint16_t roiX_ = 0;
  uint16_t roiY_ = 0;
  uint16_t width_ = 0;
  uint16_t height_ = 0;
  NAMESPACE_PP::PP_DYNPARA lastDyn_{};
};

}  // namespace OrynSdk
