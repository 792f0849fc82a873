// Shared fixtures of the correction-library tests.
#ifndef TESTS_CORR_CORR_TEST_UTIL_H
#define TESTS_CORR_CORR_TEST_UTIL_H

#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "oryntcorr.h"
#include "support/temp_dir.h"

namespace corrtest {

using namespace NAMESPACE_CORR;

// A valid dual-frequency, four-phase set-up with add-info lines, frame
// parameters from embedded data, no calibration, inner depth, amplitude,
// confidence and flag outputs.
inline CORR_FIXPARA BaselineFixParas()
{
    CORR_FIXPARA st;
    // Zeroing the whole record first leaves every field not assigned below at zero or null, so the
    // record differs from an all-zero one only in the settings listed here.
    std::memset(&st, 0, sizeof(st));
    std::strcpy(st.cSensorID, "KRX5830_module_0001");
    st.eUsecaseID = CORR_USECASE_ID_DF;
    st.usInImgWidth = 640;
    st.usInImgHeight = 480;
    st.eIsHasEbd = CORR_ADDINFO_AFTER_IMG;
    // 640 × 2 = 1280 bytes, the size of one row of 16-bit pixels at the 640-pixel input width.
    st.uiEbdBytes = 640 * 2;
    // Fixed frame parameters are off, so no frame-parameter record is attached and they come from
    // the embedded data.
    st.ucEnableFixFrmPara = 0;
    st.pstFixFrmPara = nullptr;
    st.ePixelBinningMode = CORR_PIXEL_BINNING_OFF;
    st.ucDepthPhaseNum = 4;
    st.ePixelGrayBgMode = CORR_PIXEL_GRAYBG_MODE_NORMAL;
    st.usPixelGrayBgZeroValue = 2048;
    st.eHDRMode = CORR_HDR_OFF;
    st.ucEnableDataSwapHighLowBits = 1;
    st.ucDataRightShiftBits = 4;
    st.usOutImgWidth = 640;
    st.usOutImgHeight = 480;
    st.eOutBufferType_PointCloud = OIMG_BUFFER_NULL;
    st.eOutBufferType_Depth = OIMG_BUFFER_INNER;
    st.eOutBufferType_Amp = OIMG_BUFFER_INNER;
    st.eOutBufferType_Gray = OIMG_BUFFER_NULL;
    st.eOutBufferType_Bg = OIMG_BUFFER_NULL;
    st.eOutBufferType_Confidence = OIMG_BUFFER_INNER;
    st.eOutBufferType_Flag = OIMG_BUFFER_INNER;
    st.eOutBufferType_RegRgb = OIMG_BUFFER_NULL;
    st.eOutDepthValueType = DEPTH_VALUE_XYR;
    st.eOutDepthType = DEPTH_TYPE_UINT16;
    st.eOutPointCloudType = PC_TYPE_PC32F;
    return st;
}

inline CORR_FRMPARA_FIX BaselineFrmParas()
{
    CORR_FRMPARA_FIX st;
    // Zeroed first, so every field not set below, such as the other frequency slots, stays zero.
    std::memset(&st, 0, sizeof(st));
    // Two frequencies, matching the two that the dual-frequency use case of BaselineFixParas uses.
    st.fModFreqMHZ[0] = 100.0f;
    st.fModFreqMHZ[1] = 80.0f;
    st.ucPixelLowResoStepX = 1;
    st.ucPixelLowResoStepY = 1;
    st.ePixelMirrorMode = CORR_PIXEL_MIRROR_UD;
    st.ePixelPhaseMode = CORR_PIXEL_PHASE_MODE_OFF;
    return st;
}

// Runs the test body in a fresh temporary working directory, so the
// library's log files land there.
class InTempDir : public ::testing::Test {
  protected:
    void SetUp() override
    {
        // The directory is created before the working directory moves into it.
        m_pTemp = std::make_unique<testsupport::TempDir>("corr_test_");
        m_pCwd = std::make_unique<testsupport::ScopedWorkingDir>(m_pTemp->path());
    }
    void TearDown() override
    {
        // Resetting the working-directory guard before the temporary directory means the old
        // directory is back in place before the temporary one is removed.
        m_pCwd.reset();
        m_pTemp.reset();
    }
    // The name is relative to the current working directory, so this looks inside the temporary
    // directory.
    static bool Exists(const char *pcName) { return access(pcName, F_OK) == 0; }
    // Reads the whole file as bytes; a file that cannot be opened gives an empty string.
    static std::string ReadFile(const char *pcName)
    {
        std::ifstream in(pcName, std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    std::unique_ptr<testsupport::TempDir> m_pTemp;
    std::unique_ptr<testsupport::ScopedWorkingDir> m_pCwd;
};

}  // namespace corrtest

#endif  // TESTS_CORR_CORR_TEST_UTIL_H
