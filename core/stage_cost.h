// Cost of the steps of the last frame, in nanoseconds, as the stage drivers
// measure them (the same figures they log as "cost"), and the time each of
// the three queue hand-offs took (push to pop). Written by the thread that
// runs the step, read by anyone (benchmarks, diagnostics).
//
// In lock-step use (one capture in flight) the windows of one frame follow
// each other without overlap, in the order of the enum: every window ends
// before the push that hands the frame on and starts after the pop that
// takes it. Their sum therefore never exceeds the round trip; what is left
// is the drivers' bookkeeping outside the windows (logging, input records,
// trailer) and the caller's own overhead.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>

namespace OrynSdk {

struct StageCost {
  enum Step : int {
    kRawCopy = 0,  // caller: capture into the raw plane (before the push)
    kRawHandoff,   // raw queue: push by the caller to pop by the correction thread
    kCorrInput,    // correction thread: the library's input record over the raw plane
    kCorrRun,      // correction thread: oryntcorrRunCorrection
    kCaliHandoff,  // correction queue: push to pop by the post-processing thread
    kPpInput,      // post-processing thread: corrected planes into the output buffer
    kPpRun,        // post-processing thread: oryntppRunPostProcess
    kPpOutput,     // post-processing thread: millimetres and the trailer line
    kOutHandoff,   // output queue: push to pop by the caller
    kResultCopy,   // caller: result planes into the caller's buffer
    kFloatOut,     // caller: float depth, amplitude, confidence
    kStepCount
  };

  static bool IsHandoff(Step step) {
    return step == kRawHandoff || step == kCaliHandoff || step == kOutHandoff;
  }

  static StageCost& Get() {
    static StageCost cost;
    return cost;
  }

  void Set(Step step, std::chrono::steady_clock::duration d) {
    ns[step].store(static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(d).count()),
                   std::memory_order_relaxed);
  }
  uint64_t Nanos(Step step) const { return ns[step].load(std::memory_order_relaxed); }
  uint64_t Micros(Step step) const { return Nanos(step) / 1000u; }
  void Clear() {
    for (auto& v : ns) v.store(0, std::memory_order_relaxed);
  }

  std::atomic<uint64_t> ns[kStepCount] = {};
};

}  // namespace OrynSdk
