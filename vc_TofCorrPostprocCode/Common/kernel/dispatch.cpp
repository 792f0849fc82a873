/*
 * Picks the instruction set kernels run with. The processor is probed once and the best set is
 * cached. A process-wide atomic override, set and restored by ScopedIsa, takes precedence when
 * present.
 */
#include "dispatch.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>

namespace OrynKernel {

namespace {

// Enum values convert to non-negative ints, so −1 can mark "no override".
constexpr int kNoOverride = -1;
std::atomic<int> gOverride{kNoOverride};

}  // namespace

Isa baselineIsa() {
#if defined(__x86_64__)
    return Isa::Sse2;
#elif defined(__aarch64__)
    return Isa::Neon;
#else
    return Isa::Generic;
#endif
}

bool isaAvailable(Isa isa) {
    if (isa == baselineIsa()) return true;
#if defined(__x86_64__)
    __builtin_cpu_init();  // may run before the run-time library's own initialiser
    switch (isa) {
    case Isa::Avx2:
        return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
    case Isa::Avx512:
        // AVX-512 also requires AVX2 and FMA, because IsaTable::pick falls back to the AVX2 entry
        // on an AVX-512 machine.
        return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512dq") &&
               __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx512bw") &&
               __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
    default:
        return false;
    }
#else
    return false;
#endif
}

std::vector<Isa> availableIsas() {
    // Sets are appended from narrowest to widest, so back() is the best one.
    std::vector<Isa> isas{baselineIsa()};
    for (Isa isa : {Isa::Avx2, Isa::Avx512}) {
        if (isaAvailable(isa)) isas.push_back(isa);
    }
    return isas;
}

Isa detectedIsa() {
    static const Isa best = availableIsas().back();
    return best;
}

Isa activeIsa() {
    const int forced = gOverride.load(std::memory_order_relaxed);
    return forced == kNoOverride ? detectedIsa() : static_cast<Isa>(forced);
}

const char* isaName(Isa isa) {
    switch (isa) {
    case Isa::Generic:
        return "generic";
    case Isa::Sse2:
        return "sse2";
    case Isa::Neon:
        return "neon";
    case Isa::Avx2:
        return "avx2";
    case Isa::Avx512:
        return "avx512";
    }
    return "unknown";
}

// The previous override is saved and restored by the destructor, so nested scopes unwind in order.
ScopedIsa::ScopedIsa(Isa isa) : previous_(gOverride.load()) {
    if (!isaAvailable(isa)) {
        // Running code for an instruction set the processor lacks would end
        // in SIGILL far from the cause.
        std::fprintf(stderr, "ScopedIsa: %s is not available on this processor\n", isaName(isa));
        std::abort();
    }
    gOverride.store(static_cast<int>(isa));
}

ScopedIsa::~ScopedIsa() { gOverride.store(previous_); }

}  // namespace OrynKernel
