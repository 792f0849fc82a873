// Board classification from the device-tree model and the Rockchip capture
// option, read below a redirected root.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "VeltorTOFCamera.h"
#include "support/temp_dir.h"

using namespace Veltor;
namespace fs = std::filesystem;

// The order of the substring tests matters. A model naming both Nano and Orin is classed as Nano,
// TX1 counts as Nano too, and Orin is recognised only as " Orin" with a leading blank.
TEST(ClassifyPlatform, ModelStrings) {
    const struct {
        const char* model;
        PlatformKind kind;
    } cases[] = {
        {"NVIDIA Jetson Xavier NX Developer Kit", PLATFORM_JETSON},
        {"NVIDIA Jetson Nano Developer Kit", PLATFORM_JETSON_NANO},
        {"NVIDIA Jetson TX1", PLATFORM_JETSON_NANO},
        {"NVIDIA Jetson AGX Orin", PLATFORM_JETSON_ORIN},
        {"NVIDIA Jetson Orin Nano", PLATFORM_JETSON_NANO},  // "Nano" is tested before "Orin"
        {"NVIDIA Jetson TX2", PLATFORM_JETSON},
        {"NVIDIA Orin Developer Kit", PLATFORM_JETSON},  // " Orin" without "Jetson"
        {"Orin", PLATFORM_UNKNOWN},                      // needs the leading blank
        {"Raspberry Pi 5 Model B Rev 1.0", PLATFORM_RASPBERRY_PI_5},
        {"Raspberry Pi Compute Module 5 Rev 1.0", PLATFORM_RASPBERRY_PI_5},
        {"Raspberry Pi 4 Model B Rev 1.4", PLATFORM_RASPBERRY_PI},
        {"Radxa ROCK 5B", PLATFORM_ROCKCHIP},
        {"Rockchip rv1126b EVB", PLATFORM_ROCKCHIP},
        {"Generic x86 board", PLATFORM_UNKNOWN},
        {"", PLATFORM_UNKNOWN},
    };
    for (const auto& c : cases) EXPECT_EQ(classifyPlatform(c.model), c.kind) << c.model;
    // A null model classifies as unknown.
    EXPECT_EQ(classifyPlatform(nullptr), PLATFORM_UNKNOWN);
}

// Each test gets its own temporary directory as the system root. TearDown drops it, so no file
// survives into the next test.
class BoardRoot : public ::testing::Test {
  protected:
    void SetUp() override {
        tmp = std::make_unique<testsupport::TempDir>("veltor-board-");
        root = tmp->path();
    }
    void TearDown() override { tmp.reset(); }

    void write(const std::string& path, const std::string& text) {
        fs::create_directories(fs::path(path).parent_path());
        // Binary mode keeps a trailing NUL byte and newlines exactly as given.
        std::ofstream(path, std::ios::binary) << text;
    }
    static std::string read(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    // Builds a new camera on every call, so the model file is read again after each change;
    // getPlatform is used without open.
    PlatformKind cameraPlatform() {
        VeltorCameraOptions options;
        options.systemRoot = root.string();
        VeltorTOFCamera camera(options);
        return camera.getPlatform();
    }

    std::unique_ptr<testsupport::TempDir> tmp;
    fs::path root;
};

TEST_F(BoardRoot, ReadsTheModelFileBelowTheRoot) {
    // Both paths are fixed sysfs locations appended to the root string.
    EXPECT_EQ(boardModelPath(root.string()), root.string() + "/sys/firmware/devicetree/base/model");
    EXPECT_EQ(cameraPlatform(), PLATFORM_UNKNOWN);  // no file
    // Device-tree strings end with a NUL byte.
    write(boardModelPath(root.string()), std::string("Raspberry Pi 5 Model B Rev 1.0\0", 31));
    EXPECT_EQ(cameraPlatform(), PLATFORM_RASPBERRY_PI_5);
    // Only the first line, and at most 99 characters of it, count.
    write(boardModelPath(root.string()), "Generic board\nNVIDIA Jetson Xavier\n");
    EXPECT_EQ(cameraPlatform(), PLATFORM_UNKNOWN);
    // 99 x's fill the limit, so "Jetson" is cut off. 93 x's plus the six letters make exactly 99
    // and still match.
    write(boardModelPath(root.string()), std::string(99, 'x') + "Jetson");
    EXPECT_EQ(cameraPlatform(), PLATFORM_UNKNOWN);
    write(boardModelPath(root.string()), std::string(93, 'x') + "Jetson");
    EXPECT_EQ(cameraPlatform(), PLATFORM_JETSON);
}

TEST_F(BoardRoot, RockchipCompactModeIsTurnedOff) {
    const std::string option = rockchipOptionPath(root.string());
    EXPECT_EQ(option, root.string() + "/sys/devices/platform/rkcif-mipi-lvds2/compact_test");
    write(boardModelPath(root.string()), "Radxa ROCK 3A");

    // When either value is 1, the file is rewritten to four zeros. "0 0" and any other content are
    // left as they were.
    const struct {
        const char* before;
        const char* after;
    } cases[] = {
        {"1 0", "0 0 0 0"}, {"0 1", "0 0 0 0"}, {"1 1\n", "0 0 0 0"},
        {"0 0\n", "0 0\n"}, {"2 3", "2 3"},     {"junk", "junk"},
    };
    for (const auto& c : cases) {
        write(option, c.before);
        // ROCK 3A classifies as Rockchip, and only that platform touches the option file, as the
        // Raspberry Pi case below shows.
        EXPECT_EQ(cameraPlatform(), PLATFORM_ROCKCHIP);
        EXPECT_EQ(read(option), c.after) << c.before;
    }

    // Other boards leave the file alone; a missing file is no error.
    write(boardModelPath(root.string()), "Raspberry Pi 4 Model B");
    write(option, "1 1");
    EXPECT_EQ(cameraPlatform(), PLATFORM_RASPBERRY_PI);
    EXPECT_EQ(read(option), "1 1");
    fs::remove(option);
    write(boardModelPath(root.string()), "Radxa ROCK 5B");
    EXPECT_EQ(cameraPlatform(), PLATFORM_ROCKCHIP);
    // With Rockchip and no option file, classification still succeeds and the file is not created.
    EXPECT_FALSE(fs::exists(option));
}
