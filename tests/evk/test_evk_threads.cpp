// The kit called from two threads, as the camera does: captures on one,
// controls, registers and stop on another.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <future>
#include <string>
#include <thread>

#include "evk_config.h"
#include "evk_ini.h"
#include "evk_sim.h"
#include "evk_test_util.h"

using evktest::Kit;
using evktest::TempDir;

// The simulated camera itself, so that the test sees when the capture
// sleeps: stop must wake it at once, not when the next capture falls due.
TEST(EvkThreads, StopWakesAWaitingCapture) {
    veltor_evk::IniFile ini;
    std::string error;
    ASSERT_TRUE(ini.parse("[camera]\nfamily = hqvga\nframe_rate = 1\n[scene]\ntype = plane\n", error)) << error;
    veltor_evk::SimConfig config;
    ASSERT_TRUE(veltor_evk::configFromIni(ini, "", config, error)) << error;
    veltor_evk::SimCamera slow(config);
    ASSERT_EQ(slow.init(error), VELTOR_EVK_OK) << error;
    ASSERT_EQ(slow.start(), VELTOR_EVK_OK);
    VeltorFrame f;
    for (int i = 0; i < 4; ++i) {
        ASSERT_EQ(slow.capture(&f, 2000), VELTOR_EVK_OK);
        slow.release(f);
    }
    // The next capture is due about a second later.
    auto waiting = std::async(std::launch::async, [&] {
        VeltorFrame g;
        return slow.capture(&g, 10000);
    });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (slow.waitingCaptures() != 1 && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    ASSERT_EQ(slow.waitingCaptures(), 1);
    const auto stopped = std::chrono::steady_clock::now();
    slow.stop();
    // Well before the capture falls due on its own.
    ASSERT_EQ(waiting.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_LT(std::chrono::steady_clock::now() - stopped, std::chrono::milliseconds(300));
    EXPECT_EQ(waiting.get(), VELTOR_EVK_ERR_STATE);
    EXPECT_EQ(slow.capture(&f, 100), VELTOR_EVK_ERR_STATE);
}

TEST(EvkThreads, ControlsWhileCapturing) {
    TempDir dir;
    Kit k(dir.write("k.ini", "[camera]\nfamily = hqvga\nrealtime = 0\n[scene]\ntype = sphere\n"));
    ASSERT_EQ(k.status, VELTOR_EVK_OK);
    std::atomic<bool> done{false};
    std::thread controls([&] {
        for (uint32_t i = 0; !done.load(); ++i) {
            VeltorSetCtrl(k.h, "setExposure", 100 + i % 500);
            VeltorWriteSensorReg(k.h, 0x0402, (i & 1) ? 0x2000 : 0);
            VeltorWriteSensorReg(k.h, 0x216C, (i & 2) ? 0x08 : 0x10);
            uint32_t v;
            VeltorReadSensorReg(k.h, 0x0480, &v);
        }
    });
    for (int i = 0; i < 40; ++i) {
        VeltorFrame f;
        ASSERT_EQ(VeltorCaptureImage(k.h, &f, 2000), VELTOR_EVK_OK);
        ASSERT_EQ(f.data_size, 240u * 180u * 2u);
        EXPECT_EQ(VeltorFreeImage(k.h, f), VELTOR_EVK_OK);
    }
    done = true;
    controls.join();
}
