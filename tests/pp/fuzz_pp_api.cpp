// Fuzzes the post-processing API with arbitrary image sizes, dynamic
// parameters, image records and pixel values: no input may crash, leak or
// access memory out of bounds. Parameters are XORed over a valid set-up, so
// an all-zero input is that set-up.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "oryntpp.h"

using namespace NAMESPACE_PP;

namespace {

// XorReader hands out input bytes from one cursor that only moves forward; once the input is used
// up, Apply leaves the remaining object bytes as they are and Byte returns 0, so a short input
// falls back to the baseline values.
class XorReader {
  public:
    XorReader(const uint8_t* p, size_t n) : m_p(p), m_n(n) {}
    template <typename T>
    void Apply(T* pObj) {
        auto* pc = reinterpret_cast<unsigned char*>(pObj);
        // XORs each byte of the object with the next input byte, so an input byte of 0 keeps that
        // object byte; this is why an all-zero input reproduces Baseline.
        for (size_t i = 0; i < sizeof(T) && m_pos < m_n; ++i) pc[i] ^= m_p[m_pos++];
    }
    uint8_t Byte() { return m_pos < m_n ? m_p[m_pos++] : 0; }
    // Builds a 16-bit value from two input bytes; with the input used up it is 0.
    uint16_t Word() { return static_cast<uint16_t>(Byte() | (Byte() << 8)); }

  private:
    const uint8_t* m_p;
    size_t m_n;
    size_t m_pos = 0;
};

// A valid record whose rectangle covers the whole Init image, from (0, 0) to (w - 1, h - 1); the
// memset leaves every field not set here at 0, including the left and top corner.
PP_DYNPARA Baseline(int w, int h) {
    PP_DYNPARA st;
    std::memset(&st, 0, sizeof(st));
    st.sXR = static_cast<int16_t>(w - 1);
    st.sYB = static_cast<int16_t>(h - 1);
    st.eTDenoiseLvl_Depth = PP_DENOISE_LEVEL_1;
    st.eSDenoiseLvl_Depth = PP_DENOISE_LEVEL_3;
    st.eTDenoiseMethod_Depth = PP_TDENOISE_METHOD_FIR;
    st.eSDenoiseMethod_Depth = PP_SDENOISE_METHOD_BF;
    st.eTDenoiseLvl_Gray = PP_DENOISE_LEVEL_1;
    st.eSDenoiseLvl_Gray = PP_DENOISE_LEVEL_1;
    st.eTDenoiseMethod_Gray = PP_TDENOISE_METHOD_FIR;
    st.eSDenoiseMethod_Gray = PP_SDENOISE_METHOD_BF;
    st.eRDOLvl = PP_DENOISE_LEVEL_3;
    st.usValidDistMaxMM = 10000;
    return st;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    XorReader in(data, size);
    // Init sizes around the valid range (0 ... 700 x 0 ... 520).
    const int iInitW = 24 ^ (in.Word() % 701), iInitH = 16 ^ (in.Word() % 521);
    unsigned s = 0, a = 0;
    // Each input makes its own handle, so no state is carried from one input to the next.
    void* p = oryntppInit(&s, iInitW, iInitH, 0, 0);
    // Init refused the size, so there is nothing to run or release.
    if (p == nullptr) return 0;
    // Frame sizes may exceed the Init size (at most 704 x 528).
    const int iW = (iInitW ^ in.Byte()) & 0x3FF, iH = (iInitH ^ in.Byte()) & 0x3FF;
    // The 0x3FF mask limits each size to 0 ... 1023 before clamping; e.g. 900 x 300 becomes 704 x
    // 300.
    const int iFW = iW > 704 ? 704 : iW, iFH = iH > 528 ? 528 : iH;
    // n is 0 when either frame size is 0.
    const size_t n = static_cast<size_t>(iFW) * iFH;
    // One element more than n keeps every buffer non-empty even for a 0 x 0 frame.
    std::vector<uint16_t> depth(n + 1, 1000), gray(n + 1, 400), amp(n + 1, 50);
    std::vector<uint8_t> conf(n + 1, 9), flag(n + 1, 0);
    for (int k = 0; k < 3; ++k) {
        // A fresh baseline each round, so the XORs of one round do not build on the last.
        PP_DYNPARA st = Baseline(iInitW, iInitH);
        in.Apply(&st);
        // A low three bits of 7 passes no record; the width passed may differ from the Init width
        // while the height stays.
        oryntppSetDynamicConfig(p, (in.Byte() & 7) == 7 ? nullptr : &st, iInitW ^ in.Byte(), iInitH, &s, &a, 0);
        // Pixel values: a few spikes and zeros from the input.
        for (int j = 0; j < 16 && n > 0; ++j) depth[in.Word() % n] = in.Word();
        // The n > 0 guard keeps the modulo from dividing by zero.
        for (int j = 0; j < 4 && n > 0; ++j) flag[in.Word() % n] = in.Byte();
        PP_IMG stDepth{}, stGray{}, stAmp{}, stConf{}, stFlag{};
        stDepth.pcBuffer = reinterpret_cast<char*>(depth.data());
        stDepth.usWidth = static_cast<uint16_t>(iFW);
        stDepth.usHeight = static_cast<uint16_t>(iFH);
        stDepth.stInfo.stDepthInfo.fUnitOfDepthMM = 1.0f;
        // The copies share size and depth info; only the buffer pointer differs.
        stGray = stDepth;
        stGray.pcBuffer = reinterpret_cast<char*>(gray.data());
        stAmp = stDepth;
        stAmp.pcBuffer = reinterpret_cast<char*>(amp.data());
        stConf = stDepth;
        stConf.pcBuffer = reinterpret_cast<char*>(conf.data());
        stFlag = stConf;
        stFlag.pcBuffer = reinterpret_cast<char*>(flag.data());
        // Record fields from the input; sizes may only shrink (the buffers
        // are the caller's promise).
        const uint8_t ucTypes = in.Byte();
        // Bits 0, 1 and 2 of one input byte choose the data types.
        stDepth.eInDataType = (ucTypes & 1) ? NAMESPACE_CORR::OIMG_DTYPE_DEPTH16 : NAMESPACE_CORR::OIMG_DTYPE_UINT16;
        stDepth.eOutDataType = (ucTypes & 2) ? NAMESPACE_CORR::OIMG_DTYPE_DEPTH16 : NAMESPACE_CORR::OIMG_DTYPE_UINT16;
        stGray.eOutDataType = (ucTypes & 4) ? NAMESPACE_CORR::OIMG_DTYPE_UINT8 : NAMESPACE_CORR::OIMG_DTYPE_UINT16;
        // XORs raw input into an enumeration, so out-of-range values reach the library.
        in.Apply(&stDepth.stInfo.stDepthInfo.eOutDepthValueType);
        in.Apply(&stDepth.stInfo.stDepthInfo.fUnitOfDepthMM);
        // ANDing with the complement of an input byte can only clear bits, so the width never
        // grows past the buffer; e.g. 24 with byte 8 gives 24 & ~8 = 16.
        stAmp.usWidth = static_cast<uint16_t>(stAmp.usWidth & (0xFFFF ^ in.Byte()));
        stGray.usHeight = static_cast<uint16_t>(stGray.usHeight & (0xFFFF ^ in.Byte()));
        stFlag.usWidth = static_cast<uint16_t>(stFlag.usWidth & (0xFFFF ^ in.Byte()));
        PP_DATAS stDatas{};
        // Each set bit among the low five leaves one image out.
        const uint8_t ucGiven = in.Byte();
        stDatas.pstDepth = (ucGiven & 1) ? nullptr : &stDepth;
        stDatas.pstGray = (ucGiven & 2) ? nullptr : &stGray;
        stDatas.pstAmp = (ucGiven & 4) ? nullptr : &stAmp;
        stDatas.pstConfidence = (ucGiven & 8) ? nullptr : &stConf;
        stDatas.pstFlag = (ucGiven & 16) ? nullptr : &stFlag;
        // The status words are ignored; only running without a crash counts.
        oryntppRunPostProcess(p, &stDatas, &s, &a, 0);
    }
    // Release takes the handle's address, which lets it clear the caller's pointer.
    oryntppRelease(&p, 0);
    return 0;
}
