// The post-processing API is exported from liboryn4c under unmangled C names.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include "oryntpp.h"

namespace {

// Loads the library at ORYN4C_LIBRARY_PATH, reusing a copy already in the process through
// RTLD_NOLOAD before loading it anew, then checks that dlsym finds each of the five API functions
// by its plain C name at the same address as the function this test links against, and finally
// drops the handle.
TEST(PpSymbols, ApiResolvesToTheLinkedFunctions) {
    void* pLib = dlopen(ORYN4C_LIBRARY_PATH, RTLD_NOW | RTLD_NOLOAD);
    if (pLib == nullptr) pLib = dlopen(ORYN4C_LIBRARY_PATH, RTLD_NOW);
    ASSERT_NE(pLib, nullptr) << dlerror();
    EXPECT_EQ(dlsym(pLib, "oryntppInit"), reinterpret_cast<void*>(&NAMESPACE_PP::oryntppInit));
    EXPECT_EQ(dlsym(pLib, "oryntppSetDynamicConfig"), reinterpret_cast<void*>(&NAMESPACE_PP::oryntppSetDynamicConfig));
    EXPECT_EQ(dlsym(pLib, "oryntppRunPostProcess"), reinterpret_cast<void*>(&NAMESPACE_PP::oryntppRunPostProcess));
    EXPECT_EQ(dlsym(pLib, "oryntppRelease"), reinterpret_cast<void*>(&NAMESPACE_PP::oryntppRelease));
    EXPECT_EQ(dlsym(pLib, "oryntppGetVersion"), reinterpret_cast<void*>(&NAMESPACE_PP::oryntppGetVersion));
    dlclose(pLib);
}

}  // namespace
