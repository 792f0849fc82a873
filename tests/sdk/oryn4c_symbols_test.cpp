// liboryn4c exports the fourteen OrynSDK functions under their plain names,
// and no other OrynSDK symbol.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <string>

namespace {

// The exact set of names the library may export with the OrynSDK prefix.
const char* const kSdkApi[] = {
    "OrynSDKCreate",        "OrynSDKDestroy",       "OrynSDKInit",          "OrynSDKSetCaliData",
    "OrynSDKSetConfig",     "OrynSDKStart",         "OrynSDKSetSingleFreq", "OrynSDKIsSingleFreq",
    "OrynSDKSetDeFlyPixel", "OrynSDKGetDeFlyPixel", "OrynSDKGetPhaseImage", "OrynSDKGetIntrinsic",
    "OrynSDKSetLogLevel",   "OrynSDKConvertEndian",
};

TEST(OrynSdkSymbols, TheFourteenFunctionsAndNoOtherSdkName) {
    std::set<std::string> exported;
    // nm -D --defined-only lists only symbols the library defines in its dynamic table, so OrynSDK
    // names it imports are not counted.
    FILE* pf = popen((std::string("nm -D --defined-only '") + ORYN4C_LIBRARY_PATH + "'").c_str(), "r");
    ASSERT_NE(pf, nullptr);
    char line[1024];
    while (std::fgets(line, sizeof(line), pf) != nullptr) {
        char addr[64], type[8], name[900];
        // Keeps lines of address, type and name whose name starts with OrynSDK; rfind at position
        // 0 is a prefix test.
        if (std::sscanf(line, "%63s %7s %899s", addr, type, name) == 3 && std::string(name).rfind("OrynSDK", 0) == 0) {
            exported.insert(name);
        }
    }
    pclose(pf);
    EXPECT_EQ(exported, std::set<std::string>(std::begin(kSdkApi), std::end(kSdkApi)));

    // RTLD_NOW resolves every symbol at load, and each name must then be found by dlsym.
    void* lib = dlopen(ORYN4C_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(lib, nullptr) << dlerror();
    for (const char* name : kSdkApi) EXPECT_NE(dlsym(lib, name), nullptr) << name;
    dlclose(lib);
}

}  // namespace
