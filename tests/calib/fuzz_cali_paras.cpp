// libFuzzer target of the calibration blob loader: any byte string, given
// with its exact size, must load or be rejected without reading outside it,
// and everything the loader allocated must be freed again. A blob that loads
// also goes through Init and one frame (calibrated at the frame's
// frequencies, and at the corpus blobs' 100 and 80 MHz) with every
// correction on, so that corrupt records reach the corrections.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "_Main/mainc_internal.h"
#include "calib/cali_load_fixture.h"
#include "corr_synth.h"

namespace {

// A small dual-frequency frame through a handle calibrated with `blob`
// (Init slots at 100 and 80 MHz, the frequencies of the corpus blobs), with
// every correction, smoothing and motion-blur removal on.
void RunFrame(const std::vector<uint8_t> &blob)
{
    using namespace NAMESPACE_CORR;
    static const corrsynth::CaptureSpec spec = [] {
        corrsynth::CaptureSpec c;
        c.usWidth = 64;
        c.usHeight = 48;
        c.uiEbdBytes = 2 * CORR_EBD_RECORD_BYTES;
        return c;
    }();
    static const std::vector<uint8_t> capture = corrsynth::MakeCapture(spec, corrsynth::Scene{});
    std::vector<char> exact(blob.begin(), blob.end());
    CORR_FRMPARA_FIX frm;
    std::memset(&frm, 0, sizeof(frm));
    frm.fModFreqMHZ[0] = 100.0f;
    frm.fModFreqMHZ[1] = 80.0f;
    frm.ucPixelLowResoStepX = 1;
    frm.ucPixelLowResoStepY = 1;
    CORR_FIXPARA fix = corrsynth::FixParasFor(spec);
    fix.ucEnableFixFrmPara = 1;
    fix.pstFixFrmPara = &frm;
    fix.pcInCaliParas = exact.data();
    fix.uiInCaliParasBytes = static_cast<unsigned int>(exact.size());
    unsigned int s = 0;
    unsigned int a = 0;
    void *h = oryntcorrInit(&fix, &s, &a, 0, 0);
    if (h == nullptr) return;
    CORR_DYNPARA d = MAINC_DefaultDynParas();
    d.ucEnableDeALI = 1;
    d.ucEnableDeMotionBlur = 1;
    oryntcorrSetDynamicConfig(h, &d, &s, &a, 0);
    CORR_OIMG depth{}, amp{}, conf{}, flag{};
    for (CORR_OIMG *p : {&depth, &amp, &conf, &flag}) p->eBufferType = OIMG_BUFFER_INNER;
    CORR_OUTDATAS out{};
    out.pstOutDepth = &depth;
    out.pstOutAmp = &amp;
    out.pstOutConfidence = &conf;
    out.pstOutFlag = &flag;
    std::vector<uint8_t> work = capture;
    CORR_INDATAS in{};
    in.ucIsInDatasUsed = 1;
    in.pcInDepthMapBuffer = reinterpret_cast<char *>(work.data());
    oryntcorrRunCorrection(h, &in, &out, &s, &a, 0);
    oryntcorrRelease(&h, 0);
}

// One frame of use case 18 (120 and 20 MHz) with the blob as calibration.
void RunFrameWithBlob(const std::vector<uint8_t> &blob)
{
    using namespace NAMESPACE_CORR;
    corrsynth::CaptureSpec c;
    c.usWidth = 64;
    c.usHeight = 48;
    c.uiEbdBytes = 2 * CORR_EBD_RECORD_BYTES;
    static const std::vector<uint8_t> capture = corrsynth::MakeCapture(c, corrsynth::Scene{});
    std::vector<uint8_t> calib = blob;  // exactly the fuzzed bytes
    CORR_FIXPARA fix = corrsynth::FixParasFor(c);
    fix.pcInCaliParas = reinterpret_cast<char *>(calib.data());
    fix.uiInCaliParasBytes = static_cast<uint32_t>(calib.size());
    unsigned int s = 0;
    unsigned int a = 0;
    void *h = oryntcorrInit(&fix, &s, &a, 0, 0);
    if (h == nullptr) return;
    if (s == 0 && (a & CORR_INIT_ABNORMAL_INVALID_IN_CALI_PARAS_POINTER) == 0) {
        CORR_DYNPARA d = MAINC_DefaultDynParas();
        d.ucEnableCorrMask = 1;
        d.ucEnableCorrLUMA = 1;
        oryntcorrSetDynamicConfig(h, &d, &s, &a, 0);
        corrsynth::InnerOutputs outputs;
        std::vector<uint8_t> work = capture;
        CORR_INDATAS in{};
        in.ucIsInDatasUsed = 1;
        in.pcInDepthMapBuffer = reinterpret_cast<char *>(work.data());
        oryntcorrRunCorrection(h, &in, &outputs.out, &s, &a, 0);
    }
    oryntcorrRelease(&h, 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // A size of 0 means "unknown" to the loader; blobs are at most a few MB.
    if (size == 0 || size > (4u << 20)) return 0;
    const std::vector<uint8_t> blob(data, data + size);
    {
        // Two-frequency handle with two-phase data.
        calib_test::LoadedCali L({100.0f, 80.0f}, true);
        if (L.load(blob) == TRUE) RunFrame(blob);
    }
    {
        // Four slots in another order, no phase FPPN module.
        calib_test::LoadedCali L({80.0f, 100.0f, 60.0f, 40.0f}, false);
        L.load(blob);
    }
    RunFrameWithBlob(blob);
    return 0;
}
