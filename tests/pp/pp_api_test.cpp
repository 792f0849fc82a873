// Post-processing API: Init sizes, validation of the dynamic parameters,
// handle checks, release, version and log files.
#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "pp_test_util.h"
#include "support/temp_dir.h"

namespace {

using namespace pptest;

// Widths 1 ... 640 and heights 1 ... 480 pass; each bad field sets its own bit, and a handle comes
// back only when no bit is set.
TEST(PpInit, AcceptsOnlySizesUpTo640x480) {
    struct Case {
        int w, h;
        unsigned uiFlag;
    } const cases[] = {
        {1, 1, 0},
        {640, 480, 0},
        {0, 10, PP_INIT_FAIL_INVALID_PARA_IN_IMG_WIDTH},
        {641, 10, PP_INIT_FAIL_INVALID_PARA_IN_IMG_WIDTH},
        {-5, 10, PP_INIT_FAIL_INVALID_PARA_IN_IMG_WIDTH},
        {10, 481, PP_INIT_FAIL_INVALID_PARA_IN_IMG_HEIGHT},
        {INT_MAX, INT_MIN, PP_INIT_FAIL_INVALID_PARA_IN_IMG_WIDTH | PP_INIT_FAIL_INVALID_PARA_IN_IMG_HEIGHT},
    };
    for (const Case& c : cases) {
        // A non-zero preset shows that Init writes 0 on success instead of leaving the word as it
        // was.
        unsigned uiFlag = 12345;
        void* p = oryntppInit(&uiFlag, c.w, c.h, 0, 0);
        EXPECT_EQ(uiFlag, c.uiFlag) << c.w << "x" << c.h;
        EXPECT_EQ(p == nullptr, c.uiFlag != 0) << c.w << "x" << c.h;
        if (p != nullptr) oryntppRelease(&p, 0);
        // Release clears the caller's pointer; a pointer that was already null stays null.
        EXPECT_EQ(p, nullptr);
    }
    // Without a flag word Init returns no handle, even for a valid size.
    EXPECT_EQ(oryntppInit(nullptr, 8, 8, 0, 0), nullptr);
}

// One dynamic-parameter case: edit changes a fresh record, and uiAbn is the exact abnormal word
// SetDynamicConfig must report for it.
struct DynCase {
    const char* name;
    void (*edit)(PP_DYNPARA&);
    unsigned uiAbn;
    void (*check)(const PP_DYNPARA&);  // unused when null
};

// Each invalid field sets its bit; negative enumeration values are refused
// like values above the range.
TEST(PpDynConfig, InvalidFieldsSetTheirBits) {
    const int W = 16, H = 12;
    const DynCase cases[] = {
        {"valid", [](PP_DYNPARA&) {}, 0, nullptr},
        {"rect zero", [](PP_DYNPARA& p) { p.sXL = p.sYT = p.sXR = p.sYB = 0; }, 2, nullptr},
        {"rect corners swapped",
         [](PP_DYNPARA& p) {
             // Left corner 15 with right corner 0 sets no bit, so the rectangle is accepted with
             // its corners in either order.
             p.sXL = 15;
             p.sXR = 0;
         },
         0, nullptr},
        {"rect negative", [](PP_DYNPARA& p) { p.sXL = -1; }, 2, nullptr},
        {"rect beyond init width", [](PP_DYNPARA& p) { p.sXR = 16; }, 2, nullptr},
        {"t level 6", [](PP_DYNPARA& p) { p.eTDenoiseLvl_Depth = static_cast<PP_DENOISE_LEVEL>(6); }, 4, nullptr},
        {"t level -1", [](PP_DYNPARA& p) { p.eTDenoiseLvl_Gray = static_cast<PP_DENOISE_LEVEL>(-1); }, 4, nullptr},
        {"s level -7", [](PP_DYNPARA& p) { p.eSDenoiseLvl_Depth = static_cast<PP_DENOISE_LEVEL>(-7); }, 8, nullptr},
        {"t method 2", [](PP_DYNPARA& p) { p.eTDenoiseMethod_Depth = static_cast<PP_TDENOISE_METHOD>(2); }, 16,
         nullptr},
        {"t method -1", [](PP_DYNPARA& p) { p.eTDenoiseMethod_Gray = static_cast<PP_TDENOISE_METHOD>(-1); }, 16,
         nullptr},
        {"s method 3", [](PP_DYNPARA& p) { p.eSDenoiseMethod_Depth = static_cast<PP_SDENOISE_METHOD>(3); }, 32,
         nullptr},
        {"s method INT_MIN", [](PP_DYNPARA& p) { p.eSDenoiseMethod_Gray = static_cast<PP_SDENOISE_METHOD>(INT_MIN); },
         32, nullptr},
        {"rdo -2", [](PP_DYNPARA& p) { p.eRDOLvl = static_cast<PP_DENOISE_LEVEL>(-2); }, 64, nullptr},
        {"fly style 2", [](PP_DYNPARA& p) { p.ucEnableDeFlyPixelStyle = 2; }, 128, nullptr},
        {"deholes 9", [](PP_DYNPARA& p) { p.ucEnableDeHoles = 9; }, 256, nullptr},
        {"anti ali 2", [](PP_DYNPARA& p) { p.ucEnableAntiALI = 2; }, 1024, nullptr},
        {"anti mci 2", [](PP_DYNPARA& p) { p.ucEnableAntiMCI = 2; }, 2048, nullptr},
        {"dist min > max",
         [](PP_DYNPARA& p) {
             // Minimum above maximum sets 4096; equal limits, the next case, set nothing.
             p.usValidDistMinMM = 5;
             p.usValidDistMaxMM = 4;
         },
         4096, nullptr},
        {"dist min == max",
         [](PP_DYNPARA& p) {
             p.usValidDistMinMM = 5;
             p.usValidDistMaxMM = 5;
         },
         0, nullptr},
        {"threshold not checked",
         [](PP_DYNPARA& p) {
             // Extreme values in these two fields set no bit, so they are outside the validation.
             p.ucThRepairLowConfidence = 255;
             p.ucEnableOutPointCloud = 7;
         },
         0, nullptr},
    };
    Handle h(W, H);
    ASSERT_NE(h.p, nullptr);
    for (const DynCase& c : cases) {
        PP_DYNPARA st = AllOff(W, H);
        c.edit(st);
        // Kept to prove SetDynamicConfig never writes to the caller's record, even when it falls
        // back to defaults for an invalid field.
        const PP_DYNPARA before = st;
        // Both words preset to 99, so the checks show each is written.
        unsigned s = 99, a = 99;
        oryntppSetDynamicConfig(h.p, &st, W, H, &s, &a, 0);
        // Invalid parameters leave the status word at 0 and show up only in the abnormal word.
        EXPECT_EQ(s, 0u) << c.name;
        EXPECT_EQ(a, c.uiAbn) << c.name;
        EXPECT_EQ(std::memcmp(&st, &before, sizeof(st)), 0) << c.name << ": caller's record changed";
    }
}

// The rectangle is checked against the Init size, whatever size the caller
// passes to SetDynamicConfig.
TEST(PpDynConfig, RectangleCheckedAgainstInitSize) {
    // The corner (100, 100) fits the 640 x 480 passed to SetDynamicConfig but not the 16 x 12 Init
    // size, so the ROI bit proves the Init size is the one used.
    Handle h(16, 12);
    PP_DYNPARA st = AllOff(16, 12);
    st.sXR = 100;
    st.sYB = 100;
    unsigned s = 99, a = 99;
    oryntppSetDynamicConfig(h.p, &st, 640, 480, &s, &a, 0);
    EXPECT_EQ(a, static_cast<unsigned>(PP_ARITH_ABNORMAL_INVALID_DYNPARA_ROI));
}

TEST(PpDynConfig, NullRecordGivesDefaultsAndPointerBit) {
    Handle h(16, 12);
    unsigned s = 99, a = 99;
    // With no record the status stays 0 and only the pointer bit is set.
    oryntppSetDynamicConfig(h.p, nullptr, 16, 12, &s, &a, 0);
    EXPECT_EQ(s, 0u);
    EXPECT_EQ(a, static_cast<unsigned>(PP_ARITH_ABNORMAL_INVALID_DYNPARA_POINTER));
}

TEST(PpHandle, InvalidHandlesAreRefusedWithoutTouchingImages) {
    // Depth starts at 1234 in every pixel; the checks below use these values to show that refused
    // runs wrote nothing.
    Frame f(8, 8, 1234);
    unsigned s = 0, a = 0;
    f.Run(nullptr, &s, &a);
    EXPECT_EQ(s, static_cast<unsigned>(PP_ARITH_FAIL_INVALID_OUTER_BUFFER));

    void* p = nullptr;
    unsigned uiInit = 0;
    p = oryntppInit(&uiInit, 8, 8, 0, 0);
    // Keeps the released address so a dangling handle can be passed to Run.
    void* pReleased = p;
    oryntppRelease(&p, 0);
    EXPECT_EQ(p, nullptr);
    f.Run(pReleased, &s, &a);
    EXPECT_EQ(s, static_cast<unsigned>(PP_ARITH_FAIL_INVALID_OUTER_BUFFER));
    EXPECT_EQ(f.depth, std::vector<uint16_t>(64, 1234));
    EXPECT_EQ(f.conf, std::vector<uint8_t>(64, 7));
    // A second release and a release of a null address must both return quietly.
    oryntppRelease(&pReleased, 0);  // released twice: ignored
    oryntppRelease(nullptr, 0);

    // A copy of a live handle's record is not the handle.
    Handle h(8, 8);
    std::vector<char> copy(4096);
    // Copies the first 64 bytes of a live handle into a larger buffer; Run must refuse it, though
    // other status bits may be set too, hence the masked check.
    std::memcpy(copy.data(), h.p, 64);  // the start of the handle record
    f.Run(copy.data(), &s, &a);
    EXPECT_NE(s & PP_ARITH_FAIL_INVALID_OUTER_BUFFER, 0u);

    // Null flag words: nothing happens.
    oryntppRunPostProcess(h.p, &f.stDatas, nullptr, &a, 0);
    EXPECT_EQ(f.depth, std::vector<uint16_t>(64, 1234));
    // Null frame record.
    f.Run(h.p, &s, &a);
    oryntppRunPostProcess(h.p, nullptr, &s, &a, 0);
    EXPECT_EQ(s, static_cast<unsigned>(PP_ARITH_FAIL_INVALID_INOUTDATAS_POINTER));
}

TEST(PpVersion, TextAndFile) {
    char c[ORYNTPP_VERSION_BYTES];
    oryntppGetVersion(c);
    EXPECT_EQ(std::string(c).rfind(ORYNTPP_VERSION_PREFIX, 0), 0u);
    // The version text is the prefix followed by exactly six characters.
    EXPECT_EQ(std::strlen(c), std::strlen(ORYNTPP_VERSION_PREFIX) + 6);
}

std::string ReadFile(const char* pc) {
    std::ifstream in(pc);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Log files appear only with the switch at 1, in the working directory.
TEST(PpLogs, WrittenOnlyWhenSwitchIsOne) {
    // Logs go to the working directory, so it is set to a fresh temporary directory where no log
    // file exists yet.
    const testsupport::TempDir dir("pp_logs_");
    const testsupport::ScopedWorkingDir cwd(dir.path());
    // The switch at 1 comes last: its files would stay and make the absence checks for 0 and 2
    // fail.
    for (unsigned char ucSwitch : {0, 2, 1}) {
        unsigned s = 0, a = 0;
        void* p = oryntppInit(&s, 8, 8, ucSwitch, 0);
        PP_DYNPARA st = AllOff(8, 8);
        // Level 6 is out of range, so the dynconfig log gets the error, default and exception
        // lines checked below.
        st.eTDenoiseLvl_Depth = static_cast<PP_DENOISE_LEVEL>(6);
        oryntppSetDynamicConfig(p, &st, 8, 8, &s, &a, ucSwitch);
        Frame f(8, 8);
        oryntppRunPostProcess(p, &f.stDatas, &s, &a, ucSwitch);
        oryntppRelease(&p, ucSwitch);
        const bool bOn = ucSwitch == 1;
        for (const char* pc : {"orynalib_tofpostproc_init_log.txt", "orynalib_tofpostproc_dynconfig_log.txt",
                               "orynalib_tofpostproc_run_log.txt", "orynalib_tofpostproc_release_log.txt"}) {
            EXPECT_EQ(access(pc, F_OK) == 0, bOn) << pc << " switch " << int(ucSwitch);
        }
    }
    // The contents come from the pass with the switch at 1.
    const std::string dyn = ReadFile("orynalib_tofpostproc_dynconfig_log.txt");
    EXPECT_NE(
        dyn.find("PP_ARITH_ABNORMAL_INVALID_DYNPARA_TDENOISE_LVL: 无效的输入动态配置参数-eTDenoiseLvl_Depth (6) (> 5)"),
        std::string::npos);
    EXPECT_NE(dyn.find("eTDenoiseLvl_Depth has been set to default value: PP_DENOISE_LEVEL_3 (3)"), std::string::npos);
    EXPECT_NE(dyn.find("Dynamic parameters set exception!"), std::string::npos);
    // rfind at position 0 checks that the file starts with this text.
    EXPECT_EQ(ReadFile("orynalib_tofpostproc_init_log.txt")
                  .rfind("\nTof post-processing algorithm is initializing ...\n\n", 0),
              0u);
    EXPECT_NE(ReadFile("orynalib_tofpostproc_release_log.txt").find("The global buffers has been successfully freed!"),
              std::string::npos);
    // The version without a buffer goes to its file.
    oryntppGetVersion(nullptr);
    const std::string ver = ReadFile("orynalib_tofpostproc_version.txt");
    EXPECT_EQ(ver.rfind("\nCurrent dll_TofPostProcess.dll/lib/so/a Version is:\n\norynalib_TofPostProc_V2.0.5.3_", 0),
              0u);
}

}  // namespace
