// Cost of the steps of the last frame, in microseconds, as the stage drivers
// measure them (the same figures they log as "cost"). Written by the thread
// that runs the step, read by anyone (benchmarks, diagnostics).
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>

namespace OrynSdk {

struct StageCost {
  enum Step : int {
    kRawCopy = 0,  // caller: capture into the raw plane and queue it
    kCorrInput,    // correction thread: raw plane into the working input
    kCorrRun,      // correction thread: oryntcorrRunCorrection
    kPpInput,      // post-processing thread: corrected planes into the working buffer
    kPpRun,        // post-processing thread: oryntppRunPostProcess
    kPpOutput,     // post-processing thread: millimetres and the output copies
    kResultCopy,   // caller: result planes into the caller's buffer
    kFloatOut,     // caller: float depth, amplitude, confidence
    kStepCount
  };

  static StageCost& Get() {
    static StageCost cost;
    return cost;
  }

  void Set(Step step, std::chrono::steady_clock::duration d) {
    us[step].store(static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(d).count()),
                   std::memory_order_relaxed);
  }
  uint64_t Micros(Step step) const { return us[step].load(std::memory_order_relaxed); }

  std::atomic<uint64_t> us[kStepCount] = {};
};

}  // namespace OrynSdk
