// The VGA device model: defaults, sensor preparation, the once-per-process
// start of the processing library and what it refuses, the exit teardown,
// and the calibration files. The library is process-wide, so every scenario
// that creates it runs in a child process with a time limit.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "FakeKernel.h"
#include "ScriptedSensor.h"
#include "VeltorBackends.h"
#include "VeltorDeviceVGA.h"
#include "VeltorLiveStreams.h"
#include "VeltorTOFCSISensor.h"
#include "VeltorTOFCamera.h"
#include "evk_config.h"
#include "evk_sim.h"
#include "support/temp_dir.h"
#include "vga_calibration.h"

using namespace Veltor;
using namespace Veltor::testing;
using testsupport::ScopedWorkingDir;
using testsupport::TempDir;

namespace {

// Runs body in a child process; the child's failure text (body returns "" on
// success) comes back through a pipe. A child still running after the limit
// is killed and reported.
std::string inChild(const std::function<std::string()>& body, int seconds = 60) {
    int fds[2];
    if (pipe(fds) != 0) return "pipe failed";
    const pid_t pid = fork();
    if (pid == 0) {
        ::close(fds[0]);
        std::string msg = body();
        if (msg.empty()) msg = "ok";
        (void)!write(fds[1], msg.data(), msg.size());
        ::close(fds[1]);
        std::fflush(nullptr);
        _exit(0);
    }
    ::close(fds[1]);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    int status = 0;
    for (;;) {
        const pid_t r = waitpid(pid, &status, WNOHANG);
        if (r == pid) break;
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            ::close(fds[0]);
            return "child timed out";
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    std::string out;
    char buf[512];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
    ::close(fds[0]);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "child died: " + out;
    return out;
}

#define CHILD_EXPECT(cond)                                                                \
    do {                                                                                  \
        if (!(cond)) return std::string("line ") + std::to_string(__LINE__) + ": " #cond; \
    } while (0)

// A sensor that reports the given capture geometry.
std::shared_ptr<SensorScript> sensorOf(uint32_t width, uint32_t height) {
    SensorScriptConfig cfg;
    cfg.width = width;
    cfg.height = height;
    return std::make_shared<SensorScript>(cfg);
}

struct OpenedSensor {
    std::shared_ptr<SensorScript> script;
    ScriptedSensor sensor;
    explicit OpenedSensor(uint32_t width, uint32_t height) : script(sensorOf(width, height)), sensor(script) {
        CameraInfo info{};
        sensor.open(info);
    }
};

}  // namespace

// Intrinsics are sensible before any start; the geometry controls keep them
// in step and refuse other sizes.
TEST(VgaDevice, DefaultIntrinsicsBeforeTheFirstStart) {
    VeltorDeviceVGA vga(PLATFORM_UNKNOWN);
    struct Case {
        Control control;
        int value;
    } cases[] = {
        {INTRINSIC_FX, int(float(640 / 1.257031090597562) * 100.0f)},
        {INTRINSIC_FY, int(float(480 / 0.9411285624245028) * 100.0f)},
        {INTRINSIC_CX, 32000},
        {INTRINSIC_CY, 24000},
    };
    for (const Case& c : cases) {
        int v = 0;
        EXPECT_EQ(vga.getControl(c.control, &v), 0);
        EXPECT_EQ(v, c.value) << c.control;
        EXPECT_GT(v, 0);
    }
    EXPECT_EQ(vga.setControl(FMT_WIDTH, 800), 1);
    EXPECT_EQ(vga.setControl(FMT_WIDTH, 320), 0);
    EXPECT_EQ(vga.setControl(FMT_HEIGHT, 240), 0);
    int cx = 0;
    vga.getControl(INTRINSIC_CX, &cx);
    EXPECT_EQ(cx, 16000);
    EXPECT_EQ(vga.setControl(INTRINSIC_FX, 1), 1);
    EXPECT_EQ(vga.init(nullptr), 1);
}

// prepareSensor asks for the whole capture: 4810 rows dual, 2405 single.
TEST(VgaDevice, PrepareSensorAsksForTheCaptureOfTheMode) {
    EXPECT_EQ(inChild([] {
                  OpenedSensor s(640, 4810);
                  VeltorDeviceVGA vga(PLATFORM_UNKNOWN);
                  CHILD_EXPECT(vga.init(&s.sensor) == 0);
                  CHILD_EXPECT(vga.prepareSensor() == 0);
                  int h = 0;
                  CHILD_EXPECT(s.script->controlValue(FMT_HEIGHT, &h) && h == 4810);
                  int range = 0;
                  CHILD_EXPECT(vga.getControl(RANGE, &range) == 0 && range == 4500);
                  CHILD_EXPECT(vga.setControl(MODE, 0) == 0);
                  CHILD_EXPECT(vga.prepareSensor() == 0);
                  CHILD_EXPECT(s.script->controlValue(FMT_HEIGHT, &h) && h == 2405);
                  CHILD_EXPECT(vga.getControl(RANGE, &range) == 0 && range == 1250);
                  FrameFormat raw, depth;
                  vga.getFormats(&raw, &depth);
                  CHILD_EXPECT(raw.width == 640 && raw.height == 2405 && depth.width == 640 && depth.height == 480);
                  return std::string();
              }),
              "ok");
}

// A failed start leaves the library not started, so a later start really
// starts it (and does not report success with no pipeline behind it).
TEST(VgaDevice, StartedOnlyAfterTheLibraryHasStarted) {
    TempDir dir;
    EXPECT_EQ(inChild([&] {
                  ScopedWorkingDir cwd(dir.path());
                  // A directory where a configuration file must go: writing it fails.
                  std::filesystem::create_directory("ConfigAlgorithm.json");
                  OpenedSensor s(640, 4810);
                  VeltorDeviceVGA vga(PLATFORM_UNKNOWN);
                  CHILD_EXPECT(vga.init(&s.sensor) == 0);
                  CHILD_EXPECT(vga.start() == -1);
                  CHILD_EXPECT(!VeltorDeviceVGA::libraryStarted());
                  std::filesystem::remove("ConfigAlgorithm.json");
                  CHILD_EXPECT(vga.start() == 0);
                  CHILD_EXPECT(VeltorDeviceVGA::libraryStarted());
                  CHILD_EXPECT(std::filesystem::file_size("ConfigCamera.json") == 9572);
                  return std::string();
              }),
              "ok");
}

// A start the library refuses (a configuration directory without the work
// mode) destroys the handle and clears created, so the next init creates a
// new one instead of reusing a destroyed handle.
TEST(VgaDevice, FailedLibraryStartDropsTheHandle) {
    TempDir dir;
    TempDir config;
    config.write("ConfigCamera.json", "[Only]\nWorkMode=8\nSubWorkMode=19\n");
    config.write("ConfigAlgorithm.json", "[OutPutParamsPP]\nOutPointCloud=false\n");
    EXPECT_EQ(inChild([&] {
                  ScopedWorkingDir cwd(dir.path());
                  OpenedSensor s(640, 4810);
                  VeltorDeviceVGA vga(PLATFORM_UNKNOWN);
                  CHILD_EXPECT(vga.init(&s.sensor) == 0);
                  CHILD_EXPECT(VeltorDeviceVGA::libraryCreated());
                  CHILD_EXPECT(vga.setControlExt(CONFIG_DIR_EXT, config.path().c_str()) == 0);
                  CHILD_EXPECT(vga.start() == -1);
                  CHILD_EXPECT(!VeltorDeviceVGA::libraryCreated());
                  CHILD_EXPECT(!VeltorDeviceVGA::libraryStarted());
                  CHILD_EXPECT(vga.init(&s.sensor) == 0);
                  CHILD_EXPECT(VeltorDeviceVGA::libraryCreated());
                  return std::string();
              }),
              "ok");
}

// A later start with another geometry is refused; with the same one it
// reuses the running library without rewriting the files. A sensor whose
// capture is not what the model expects is refused too.
TEST(VgaDevice, LaterStartsKeepTheFirstGeometry) {
    TempDir dir;
    EXPECT_EQ(inChild([&] {
                  ScopedWorkingDir cwd(dir.path());
                  OpenedSensor wrong(640, 4000);
                  VeltorDeviceVGA first(PLATFORM_UNKNOWN);
                  CHILD_EXPECT(first.init(&wrong.sensor) == 0);
                  CHILD_EXPECT(first.start() == -1);  // 640 x 4000 is not a dual capture
                  CHILD_EXPECT(!VeltorDeviceVGA::libraryStarted());

                  OpenedSensor s(640, 4810);
                  CHILD_EXPECT(first.init(&s.sensor) == 0);
                  CHILD_EXPECT(first.start() == 0);
                  std::filesystem::remove("ConfigCamera.json");

                  OpenedSensor small(320, 2410);
                  VeltorDeviceVGA second(PLATFORM_UNKNOWN);
                  CHILD_EXPECT(second.init(&small.sensor) == 0);
                  CHILD_EXPECT(second.setControl(FMT_WIDTH, 320) == 0);
                  CHILD_EXPECT(second.setControl(FMT_HEIGHT, 240) == 0);
                  CHILD_EXPECT(second.start() == -1);

                  VeltorDeviceVGA third(PLATFORM_UNKNOWN);
                  CHILD_EXPECT(third.init(&s.sensor) == 0);
                  CHILD_EXPECT(third.start() == 0);
                  CHILD_EXPECT(!std::filesystem::exists("ConfigCamera.json"));
                  return std::string();
              }),
              "ok");
}

// At process exit every registered stream is stopped while the library is
// still there, and only then is the library destroyed.
TEST(VgaDevice, ExitStopsStreamsBeforeTheLibraryGoes) {
    TempDir dir;
    const std::string mark = dir.file("order");
    const pid_t pid = fork();
    if (pid == 0) {
        ScopedWorkingDir cwd(dir.path());
        OpenedSensor s(640, 4810);
        auto* vga = new VeltorDeviceVGA(PLATFORM_UNKNOWN);
        if (vga->init(&s.sensor) != 0 || vga->start() != 0) _exit(3);
        static int key;
        registerLiveStream(&key, [mark] {
            std::ofstream(mark) << (VeltorDeviceVGA::libraryCreated() ? "stopped-with-library" : "library-gone");
        });
        std::exit(0);  // runs the exit hooks
    }
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    std::ifstream in(mark);
    std::string text;
    in >> text;
    EXPECT_EQ(text, "stopped-with-library");
}

// The saved EEPROM copy uses checked plain writes: a device without room
// or a missing directory gives false instead of a crash.
TEST(VgaDevice, CalibrationCopyReportsFailedWrites) {
    TempDir dir;
    std::vector<uint8_t> blob(6000);
    for (size_t i = 0; i < blob.size(); ++i) blob[i] = static_cast<uint8_t>(i * 7);
    EXPECT_TRUE(saveCalibrationCopy(dir.file("cali.out.bin"), blob.data(), blob.size()));
    std::ifstream in(dir.file("cali.out.bin"), std::ios::binary);
    std::vector<uint8_t> back((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(back, blob);
    EXPECT_FALSE(saveCalibrationCopy("/dev/full", blob.data(), blob.size()));
    EXPECT_FALSE(saveCalibrationCopy(dir.file("missing/cali.out.bin"), blob.data(), blob.size()));
}

// TOF_CALIBRATION_PATH first; a missing or empty file there falls back to
// "cali.bin" in the working directory.
TEST(VgaDevice, CalibrationFileSearchOrder) {
    TempDir dir;
    dir.write("cali.bin", "working-directory");
    dir.write("env.bin", "from-environment");
    dir.write("empty.bin", "");
    ScopedWorkingDir cwd(dir.path());
    struct Case {
        const char* env;
        std::string expected;
    } cases[] = {
        {nullptr, "working-directory"},
        {"env.bin", "from-environment"},
        {"missing.bin", "working-directory"},
        {"empty.bin", "working-directory"},
    };
    for (const Case& c : cases) {
        if (c.env != nullptr)
            setenv("TOF_CALIBRATION_PATH", dir.file(c.env).c_str(), 1);
        else
            unsetenv("TOF_CALIBRATION_PATH");
        const CalibrationBlob blob = findCalibrationFile();
        ASSERT_NE(blob.data, nullptr);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(blob.data), blob.size), c.expected);
    }
    unsetenv("TOF_CALIBRATION_PATH");
    std::filesystem::remove("cali.bin");
    EXPECT_EQ(findCalibrationFile().data, nullptr);
}

namespace {

// A 640 x 480 dual-frequency capture of a plane as the sensor sends it over
// CSI: the simulated module's samples (12-bit, host order) turned into
// big-endian words aligned to the top of 16 bits.
std::vector<uint16_t> csiCaptureOfPlane(double distanceMm) {
    veltor_evk::SimConfig cfg;
    cfg.family = "vga";
    cfg.type = veltor_evk::SceneType::Plane;
    cfg.distanceMm = distanceMm;
    cfg.noise = 0.0;
    cfg.radial = true;
    cfg.exposureUs = 1000;
    cfg.frameRate = 20;
    veltor_evk::SimCamera sim(cfg);
    std::string error;
    sim.init(error);
    std::vector<uint16_t> words(size_t{640} * 4810);
    sim.renderCapture(0, reinterpret_cast<uint8_t*>(words.data()));
    for (uint16_t& w : words) {
        const auto v = static_cast<uint16_t>(w << 4);
        w = static_cast<uint16_t>((v >> 8) | (v << 8));
    }
    return words;
}

// A calibration block in the fake module EEPROM: size, "CALI", identifier.
void placeEepromBlock(FakeKernel& fake, uint32_t at, uint16_t size, const char* id) {
    for (uint32_t i = 0; i < size; ++i) fake.eeprom[at + i] = static_cast<uint8_t>(i * 7 + 3);
    fake.eeprom[at] = static_cast<uint8_t>(size & 0xFF);
    fake.eeprom[at + 1] = static_cast<uint8_t>(size >> 8);
    std::memcpy(&fake.eeprom[at + 4], "CALI", 4);
    std::memset(&fake.eeprom[at + 29], 0, 23);
    std::memcpy(&fake.eeprom[at + 29], id, std::strlen(id));
}

}  // namespace

// The VGA camera on a CSI board: the model has the back-end convert every
// capture (byte swap and shift of the sensor's words), so the library reads
// the plane's distance; the module EEPROM's calibration block is read at the
// first start, names the camera and, when asked, is saved as "cali.out.bin".
TEST(VgaDevice, CsiBoardCapturesAndEepromCalibrationReachTheLibrary) {
    const std::string result = inChild([] {
        TempDir dir;
        ScopedWorkingDir cwd(dir.path());
        auto fake = std::make_shared<FakeKernel>(PLATFORM_RASPBERRY_PI, 640, 4810);
        fake->loopFrames = true;
        const std::vector<uint16_t> capture = csiCaptureOfPlane(1500.0);
        for (int k = 0; k < 3; ++k) {
            FakeFrame f;
            f.bytes = fake->encode(capture, 640, 4810);
            f.sec = 7 + k;
            f.usec = 0;
            fake->pushFrame(f);
        }
        placeEepromBlock(*fake, 0x0050, 0x0600, "VLT-VGA-0042");

        VeltorCameraOptions options;
        options.systemRoot = fake->root();
        options.backends = builtInBackends();
        options.backends.csiSensor = [fake](PlatformKind platform, const char* path) {
            return std::make_unique<VeltorTOFCSISensor>(platform, path, fake);
        };
        VeltorTOFCamera camera(options);
        CHILD_EXPECT(camera.open(CSI, 0) == 0);
        CHILD_EXPECT(camera.getCameraInfo().device_type == VGA);
        CHILD_EXPECT(camera.setControl(SAVE_CALI_DATA, 1) == 0);
        CHILD_EXPECT(camera.start(DEPTH) == 0);
        VeltorFrameBuffer* frame = nullptr;
        for (int tries = 0; tries < 3 && frame == nullptr; ++tries) frame = camera.requestFrame(5000);
        CHILD_EXPECT(frame != nullptr);
        const auto* depth = static_cast<const float*>(frame->getData(DEPTH));
        CHILD_EXPECT(depth != nullptr);
        const float centre = depth[240 * 640 + 320];
        camera.releaseFrame(frame);
        CHILD_EXPECT(std::fabs(centre - 1500.0f) < 15.0f);
        CHILD_EXPECT(std::string(camera.getCameraID()) == "VLT-VGA-0042");
        std::ifstream saved("cali.out.bin", std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(saved)), std::istreambuf_iterator<char>());
        CHILD_EXPECT(bytes.size() == 0x0600);
        CHILD_EXPECT(std::memcmp(bytes.data(), &fake->eeprom[0x0050], 0x0600) == 0);
        CHILD_EXPECT(camera.stop() == 0);
        CHILD_EXPECT(camera.close() == 0);
        return std::string();
    });
    EXPECT_EQ(result, "ok");
}
