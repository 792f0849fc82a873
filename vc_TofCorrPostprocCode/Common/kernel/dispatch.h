// One run-time instruction-set decision for the whole process, shared by
// every kernel: the best the processor has (NEON on 64-bit Arm; SSE2, AVX2
// or AVX-512 on x86-64), queryable, and lowered by tests (ScopedIsa) to run
// every instruction set the machine has.
#ifndef ORYN_KERNEL_DISPATCH_H
#define ORYN_KERNEL_DISPATCH_H

#include <vector>

namespace OrynKernel {

/// Instruction sets a kernel is instantiated for. Sse2 and Neon are the
/// 128-bit baseline of their architecture (Generic elsewhere); Avx2 and
/// Avx512 exist on x86-64 only.
enum class Isa { Generic, Sse2, Neon, Avx2, Avx512 };

/// The baseline of this build's architecture (always available).
Isa baselineIsa();
/// True when the processor runs isa and the build has it.
bool isaAvailable(Isa isa);
/// Every available instruction set, baseline first.
std::vector<Isa> availableIsas();
/// The best available instruction set (detected once).
Isa detectedIsa();
/// The instruction set kernels use now: detectedIsa() unless a ScopedIsa
/// lowers it.
Isa activeIsa();
/// "generic", "sse2", "neon", "avx2", "avx512".
const char* isaName(Isa isa);

/// Makes kernels use isa (which must be available) while it lives; for
/// tests and benchmarks. Not for concurrent use with running kernels.
class ScopedIsa {
  public:
    explicit ScopedIsa(Isa isa);
    ~ScopedIsa();
    ScopedIsa(const ScopedIsa&) = delete;
    ScopedIsa& operator=(const ScopedIsa&) = delete;

  private:
    int previous_;
};

/// One kernel's entry points per instruction set; pick() returns the one
/// for activeIsa(), falling back to a narrower one the kernel has (the
/// baseline entry is required).
template <typename Fn>
struct IsaTable {
    Fn baseline = nullptr;
    Fn avx2 = nullptr;
    Fn avx512 = nullptr;

    Fn pick() const { return pick(activeIsa()); }
    Fn pick(Isa isa) const {
        if (isa == Isa::Avx512 && avx512 != nullptr) return avx512;
        if ((isa == Isa::Avx512 || isa == Isa::Avx2) && avx2 != nullptr) return avx2;
        return baseline;
    }
};

/// A table from its three entries (ORYN_X86_ONLY for the wider ones).
template <typename Fn>
IsaTable<Fn> makeIsaTable(Fn baseline, Fn avx2, Fn avx512) {
    IsaTable<Fn> t;
    t.baseline = baseline;
    t.avx2 = avx2;
    t.avx512 = avx512;
    return t;
}

}  // namespace OrynKernel

#endif  // ORYN_KERNEL_DISPATCH_H
