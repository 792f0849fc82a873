// Counts how often a kernel's fast path hands lanes to its reference
// fallback. The fast path bumps it only on that rare path; the kernel's
// harness test reads it to prove its inputs drive the fallback.
#ifndef ORYN_KERNEL_FALLBACK_COUNTER_H
#define ORYN_KERNEL_FALLBACK_COUNTER_H

#include <atomic>
#include <cstdint>

namespace OrynKernel {

class FallbackCounter {
  public:
    void add(uint64_t lanes) { count_.fetch_add(lanes, std::memory_order_relaxed); }
    uint64_t value() const { return count_.load(std::memory_order_relaxed); }

  private:
    std::atomic<uint64_t> count_{0};
};

}  // namespace OrynKernel

#endif  // ORYN_KERNEL_FALLBACK_COUNTER_H
