// Shared helpers of the post-processing library tests.
#ifndef TESTS_PP_PP_TEST_UTIL_H
#define TESTS_PP_PP_TEST_UTIL_H

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include "oryntpp.h"

namespace pptest {

using namespace NAMESPACE_PP;

// Owns a handle for the test's lifetime.
struct Handle {
    // Stays nullptr when Init returns no handle, and the destructor then skips the release.
    void* p = nullptr;
    // Starts at 99 so a status that Init never writes cannot be mistaken for success (0).
    unsigned uiInit = 99;
    // Frames later run on this handle may not exceed w by h; a larger depth frame is skipped with
    // the size bit.
    Handle(int w, int h) { p = oryntppInit(&uiInit, w, h, 0, 0); }
    ~Handle() {
        if (p != nullptr) oryntppRelease(&p, 0);
    }
    // Copying is deleted so only one object ever releases a given handle.
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
};

// Everything off: frames pass through with only the pipeline's own steps.
inline PP_DYNPARA AllOff(int w, int h) {
    PP_DYNPARA st;
    // Zeroes every field, so any field not set below is 0 or its first enum value.
    std::memset(&st, 0, sizeof(st));
    // The last column and row index, e.g. an 8 by 6 frame gives 7 and 5.
    st.sXR = static_cast<int16_t>(w - 1);
    st.sYB = static_cast<int16_t>(h - 1);
    st.eTDenoiseMethod_Depth = PP_TDENOISE_METHOD_FIR;
    st.eSDenoiseMethod_Depth = PP_SDENOISE_METHOD_BF;
    st.eTDenoiseMethod_Gray = PP_TDENOISE_METHOD_FIR;
    st.eSDenoiseMethod_Gray = PP_SDENOISE_METHOD_BF;
    // With the minimum left at 0, the valid depth is 0 ... 10000 mm; at unit 1.0 a depth of 20000
    // gets confidence 0.
    st.usValidDistMaxMM = 10000;
    return st;
}

// st is taken by value so the caller's copy is untouched; ASSERT_EQ here ends only this helper,
// not the calling test.
inline void Configure(void* h, PP_DYNPARA st, int w, int hh, unsigned* puiAbn = nullptr) {
    unsigned s = 99, a = 99;
    oryntppSetDynamicConfig(h, &st, w, hh, &s, &a, 0);
    ASSERT_EQ(s, 0u);
    if (puiAbn != nullptr) *puiAbn = a;
}

// One frame's images over caller-owned vectors.
struct Frame {
    int w, h;
    std::vector<uint16_t> depth, gray;
    std::vector<uint8_t> conf;
    std::vector<uint8_t> flag;
    PP_IMG stDepth{}, stGray{}, stConf{}, stFlag{};
    PP_DATAS stDatas{};
    // conf starts at 7 rather than a value the library writes, so a test can see whether
    // confidence was returned.
    Frame(int ww, int hh, uint16_t usDepth = 1000, float fUnit = 1.0f)
        : w(ww),
          h(hh),
          depth(static_cast<size_t>(ww) * hh, usDepth),
          gray(static_cast<size_t>(ww) * hh, 500),
          conf(static_cast<size_t>(ww) * hh, 7),
          flag(static_cast<size_t>(ww) * hh, 0) {
        stDepth.eName = NAMESPACE_CORR::OIMG_NAME_DEPTH;
        stDepth.pcBuffer = reinterpret_cast<char*>(depth.data());
        stDepth.usWidth = static_cast<uint16_t>(ww);
        stDepth.usHeight = static_cast<uint16_t>(hh);
        stDepth.eInDataType = NAMESPACE_CORR::OIMG_DTYPE_UINT16;
        stDepth.eOutDataType = NAMESPACE_CORR::OIMG_DTYPE_UINT16;
        stDepth.stInfo.stDepthInfo.fUnitOfDepthMM = fUnit;
        stDepth.stInfo.stDepthInfo.fModFreqMHZ[0] = 100.0f;
        // Copying stDepth gives gray the same size, data types and depth info; only the name and
        // buffer change.
        stGray = stDepth;
        stGray.eName = NAMESPACE_CORR::OIMG_NAME_GRAY;
        stGray.pcBuffer = reinterpret_cast<char*>(gray.data());
        stConf = stDepth;
        stConf.eName = NAMESPACE_CORR::OIMG_NAME_CONFIDENCE;
        stConf.pcBuffer = reinterpret_cast<char*>(conf.data());
        stConf.eInDataType = stConf.eOutDataType = NAMESPACE_CORR::OIMG_DTYPE_UINT8;
        stFlag = stConf;
        stFlag.eName = NAMESPACE_CORR::OIMG_NAME_FLAG;
        stFlag.pcBuffer = reinterpret_cast<char*>(flag.data());
        // stDatas points at this object's own records, which is why Frame cannot be copied.
        stDatas.pstDepth = &stDepth;
        stDatas.pstGray = &stGray;
        stDatas.pstConfidence = &stConf;
        stDatas.pstFlag = &stFlag;
    }
    Frame(const Frame&) = delete;
    Frame& operator=(const Frame&) = delete;
    void Run(void* hnd, unsigned* puiSucc, unsigned* puiAbn) {
        oryntppRunPostProcess(hnd, &stDatas, puiSucc, puiAbn, 0);
    }
};

// Overwrites an image's pixels in place (the image records point into the
// vector, so it must never be reassigned).
inline void Fill(std::vector<uint16_t>& dst, const std::vector<uint16_t>& src) {
    // Copies into the existing storage, so the data() pointers held by the image records stay
    // valid.
    ASSERT_EQ(dst.size(), src.size());
    std::copy(src.begin(), src.end(), dst.begin());
}

// Each pixel is iBase plus uniform noise in [-iNoise, iNoise], e.g. 1000 and 900 give 100 ...
// 1900; one seed always yields the same plane.
inline std::vector<uint16_t> NoisyPlane(int w, int h, int iBase, int iNoise, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> d(-iNoise, iNoise);
    std::vector<uint16_t> v(static_cast<size_t>(w) * h);
    for (auto& x : v) x = static_cast<uint16_t>(iBase + d(rng));
    return v;
}

}  // namespace pptest

#endif  // TESTS_PP_PP_TEST_UTIL_H
