// Helpers of the SDK tests: a scenario in a child process with a time limit
// (the pipeline of liboryn4c runs once per process and a hang must fail the
// test instead of stalling the run), the default configuration files in a
// temporary working directory, and synthetic captures.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "camera_config_files.h"
#include "corr_synth.h"
#include "oryn4c.h"
#include "support/temp_dir.h"

namespace sdktest {

inline int& ChildReportFd() {
    static int fd = -1;
    return fd;
}

[[noreturn]] inline void ChildFail(const char* file, int line, const std::string& what) {
    const std::string text = std::string(file) + ":" + std::to_string(line) + ": " + what + "\n";
    if (ChildReportFd() >= 0) (void)!write(ChildReportFd(), text.data(), text.size());
    _exit(1);
}

// Checks inside a child scenario: the first failure ends the child.
#define CHILD_CHECK(cond)                                                              \
    do {                                                                               \
        if (!(cond)) ::sdktest::ChildFail(__FILE__, __LINE__, "check failed: " #cond); \
    } while (0)
#define CHILD_CHECK_EQ(a, b)                                     \
    do {                                                         \
        const auto va_ = (a);                                    \
        const auto vb_ = (b);                                    \
        if (!(va_ == vb_)) {                                     \
            std::ostringstream os_;                              \
            os_ << #a " == " #b ": " << +va_ << " vs " << +vb_;  \
            ::sdktest::ChildFail(__FILE__, __LINE__, os_.str()); \
        }                                                        \
    } while (0)

// Runs scenario in a child process. Empty on success; otherwise what
// failed, or "HANG" when it did not end within limit.
inline std::string RunInChild(const std::function<void()>& scenario, std::chrono::milliseconds limit) {
    int fds[2];
    if (pipe(fds) != 0) return "pipe failed";
    const pid_t pid = fork();
    if (pid < 0) return "fork failed";
    if (pid == 0) {
        close(fds[0]);
        ChildReportFd() = fds[1];
        scenario();
        _exit(0);
    }
    close(fds[1]);
    const auto deadline = std::chrono::steady_clock::now() + limit;
    int status = 0;
    bool ended = false;
    while (std::chrono::steady_clock::now() < deadline) {
        const pid_t r = waitpid(pid, &status, WNOHANG);
        if (r == pid) {
            ended = true;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (!ended) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
    }
    std::string report;
    char buf[512];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof(buf))) > 0) report.append(buf, static_cast<size_t>(n));
    close(fds[0]);
    if (!ended) return "HANG " + report;
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return "";
    if (report.empty()) report = "child ended with status " + std::to_string(status);
    return report;
}

// EXPECT_CHILD_OK(scenario, limit): runs the scenario in a child process
// and reports what failed in it.
#define EXPECT_CHILD_OK(...)                                            \
    do {                                                                \
        const std::string report_ = ::sdktest::RunInChild(__VA_ARGS__); \
        EXPECT_TRUE(report_.empty()) << report_;                        \
    } while (0)

// The default configuration files in a fresh working directory.
class SdkDir : public ::testing::Test {
  protected:
    void SetUp() override {
        temp_ = std::make_unique<testsupport::TempDir>("sdk_test_");
        cwd_ = std::make_unique<testsupport::ScopedWorkingDir>(temp_->path());
        ASSERT_EQ(Veltor::writeDefaultConfigFiles(""), 0);
    }
    void TearDown() override {
        cwd_.reset();
        temp_.reset();
    }
    static std::string ReadFile(const char* name) {
        std::ifstream in(name, std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    // Replaces "from" by "to" in a configuration file of the directory.
    static void Edit(const char* name, const std::string& from, const std::string& to) {
        std::string text = ReadFile(name);
        const size_t at = text.find(from);
        ASSERT_NE(at, std::string::npos) << from;
        text.replace(at, from.size(), to);
        std::ofstream(name, std::ios::binary | std::ios::trunc) << text;
    }
    std::unique_ptr<testsupport::TempDir> temp_;
    std::unique_ptr<testsupport::ScopedWorkingDir> cwd_;
};

// Focal length in pixels of the lens the depth carries while no lens
// calibration is loaded; the centre is the middle of the image.
constexpr float kDefaultFocalPx = 528.0f;

// A flat wall perpendicular to the optical axis at distanceMM (axial depth
// distanceMM at every pixel through the default lens) in the default
// dual-frequency layout as the SDK takes it: ten sub-frames (two frames of
// four phases and a gray or background image), right-aligned 12-bit
// samples, one add-info line after each.
// seqWorkMode is the sequencer mode the add-info lines report (0: depth).
inline std::vector<uint8_t> FlatCapture(double distanceMM, bool single = false, int width = 640, int height = 480,
                                        uint8_t seqWorkMode = 0) {
    corrsynth::CaptureSpec spec;
    spec.stSensor.ucSeqWorkMode = seqWorkMode;
    spec.eUsecase = single ? NAMESPACE_CORR::CORR_USECASE_ID_SF_GRAY : NAMESPACE_CORR::CORR_USECASE_ID_DF_GRAY_BG;
    spec.usWidth = static_cast<uint16_t>(width);
    spec.usHeight = static_cast<uint16_t>(height);
    spec.uiEbdBytes = static_cast<uint32_t>(width) * 2;
    spec.bSwap = false;
    spec.ucRightShift = 0;
    corrsynth::Scene scene;
    scene.dDistanceMM = distanceMM;
    scene.fnRadialMM = [distanceMM, width, height](int x, int y) {
        return corrsynth::WallRadialMM(distanceMM, kDefaultFocalPx, kDefaultFocalPx, width * 0.5, height * 0.5, x, y);
    };
    return corrsynth::MakeCapture(spec, scene);
}

// Resident memory of this process in bytes.
inline long ResidentBytes() {
    long pages = 0, resident = 0;
    FILE* f = std::fopen("/proc/self/statm", "r");
    if (f == nullptr) return -1;
    if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = -1;
    std::fclose(f);
    return resident * sysconf(_SC_PAGESIZE);
}

struct Frame {
    std::vector<float> depth, amplitude, confidence;
    explicit Frame(size_t n = 640 * 480) : depth(n, -1.0f), amplitude(n, -1.0f), confidence(n, -1.0f) {}
};

inline int GetPhaseImage(OrynSDKWrapper* h, const std::vector<uint8_t>& raw, Frame& f) {
    return OrynSDKGetPhaseImage(h, raw.data(), f.depth.data(), f.amplitude.data(), f.confidence.data());
}

// Create, Init(width, height), Start in the working directory; null on failure.
inline OrynSDKWrapper* Started(int width = 640, int height = 480, bool single = false) {
    OrynSDKWrapper* h = nullptr;
    if (OrynSDKCreate(&h) != 1) return nullptr;
    OrynSDKSetSingleFreq(h, single);
    if (OrynSDKInit(h, width, height) != 1 || OrynSDKStart(h) != 1) {
        OrynSDKDestroy(&h);
        return nullptr;
    }
    return h;
}

}  // namespace sdktest
