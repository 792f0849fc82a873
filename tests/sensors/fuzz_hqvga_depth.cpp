// Raw phase samples of any content: the fast depth path must agree bit for
// bit with the scalar reference, for every instruction-set variant.
// Input: one flag byte (bit 0: Jetson sample shift, bit 1: 75 MHz), then
// four phase planes of n 16-bit samples each, seen as one row when n is
// below 16, else as rows of 16 samples (a remainder is left out).
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "hqvga_depth.h"
#include "kernel/dispatch.h"

using namespace Veltor::hqvga;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const unsigned shift = (data[0] & 1) ? 4 : 0;
    const float modulationHz = (data[0] & 2) ? 75000000.0f : 37500000.0f;
    const size_t n = (size - 1) / 8;
    const size_t width = n < 16 ? n : 16;
    const size_t height = width == 0 ? 0 : n / width;
    PhasePlane phase[4];
    for (unsigned p = 0; p < 4; ++p)
        phase[p] = PhasePlane(reinterpret_cast<const Sample16*>(data + 1 + p * 2 * n), width, height);
    const size_t pixels = width * height;
    std::vector<float> ref(3 * pixels), fast(3 * pixels);
    auto planesOf = [&](std::vector<float>& v) {
        return DepthPlanes{FloatPlane(v.data(), width, height), FloatPlane(v.data() + pixels, width, height),
                           FloatPlane(v.data() + 2 * pixels, width, height)};
    };
    depthReference(phase, shift, modulationHz, planesOf(ref));
    for (OrynKernel::Isa isa : OrynKernel::availableIsas()) {
        OrynKernel::ScopedIsa forced(isa);
        std::fill(fast.begin(), fast.end(), -1.0f);
        depthFast(phase, shift, modulationHz, planesOf(fast));
        if (pixels != 0 && std::memcmp(ref.data(), fast.data(), ref.size() * sizeof(float)) != 0) std::abort();
    }
    return 0;
}
