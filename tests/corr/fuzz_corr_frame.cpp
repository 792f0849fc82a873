// Fuzzes one frame of the default use case (dual frequency with gray and
// background, add-info lines) through oryntcorrInit and
// oryntcorrRunCorrection: the input bytes are XORed over a valid synthetic
// capture, add-info lines first, then the samples, so an empty input is the
// valid frame and short inputs garble the register snapshots. The first byte
// also picks the sample conversion (swap and shift) of the set-up. No input
// may crash or read out of bounds.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "corr_synth.h"

using namespace NAMESPACE_CORR;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    corrsynth::CaptureSpec spec;
    spec.usWidth = 32;
    spec.usHeight = 24;
    spec.uiEbdBytes = 2 * CORR_EBD_RECORD_BYTES;
    static const std::vector<uint8_t> base = corrsynth::MakeCapture(spec, corrsynth::Scene{});
    std::vector<uint8_t> capture = base;

    CORR_FIXPARA fix = corrsynth::FixParasFor(spec);
    size_t pos = 0;
    if (size > 0) {
        const uint8_t b = data[pos++];
        fix.ucEnableDataSwapHighLowBits = b & 1;
        fix.ucDataRightShiftBits = static_cast<uint8_t>((b >> 1) % 17);
    }
    const size_t szImg = static_cast<size_t>(spec.usWidth) * spec.usHeight * 2;
    const size_t szBlock = szImg + spec.uiEbdBytes;
    const size_t nBlocks = capture.size() / szBlock;
    // Add-info lines of every sub-frame, then the images.
    for (size_t k = 0; k < nBlocks && pos < size; ++k) {
        for (size_t i = 0; i < spec.uiEbdBytes && pos < size; ++i) capture[k * szBlock + szImg + i] ^= data[pos++];
    }
    for (size_t k = 0; k < nBlocks && pos < size; ++k) {
        for (size_t i = 0; i < szImg && pos < size; ++i) capture[k * szBlock + i] ^= data[pos++];
    }

    unsigned int s = 0;
    unsigned int a = 0;
    void *h = oryntcorrInit(&fix, &s, &a, 0, 0);
    if (h == nullptr) return 0;
    corrsynth::InnerOutputs outputs;
    CORR_INDATAS in{};
    in.ucIsInDatasUsed = 1;
    in.pcInDepthMapBuffer = reinterpret_cast<char *>(capture.data());
    // Two frames: the second runs on the set-up the first one left.
    oryntcorrRunCorrection(h, &in, &outputs.out, &s, &a, 0);
    oryntcorrRunCorrection(h, &in, &outputs.out, &s, &a, 0);
    oryntcorrRelease(&h, 0);
    return 0;
}
