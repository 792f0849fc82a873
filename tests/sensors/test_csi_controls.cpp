// The CSI sensor's control layer on scripted driver controls: every control
// with its values, results and driver traffic; the V4L2 calls underneath;
// the four-phase model and the camera over it; register updates.
#include <gtest/gtest.h>
#include <linux/videodev2.h>

#include <cerrno>
#include <memory>
#include <thread>
#include <vector>

#include "ScriptedSensor.h"
#include "VeltorCSIControls.h"
#include "VeltorDeviceHQVGA.h"
#include "VeltorTOFCamera.h"

using namespace Veltor;
using namespace Veltor::testing;

namespace {

// Driver controls of the scripted sensor (recorded as SetCtrl / GetCtrl).
class ScriptDriverIo : public DriverControlIo {
  public:
    // Every driver control read or write goes straight to the SensorScript, which records it as a
    // SetCtrl or GetCtrl event; these events are what expectTraffic compares against each row's
    // expected traffic.
    explicit ScriptDriverIo(std::shared_ptr<SensorScript> s) : script(std::move(s)) {}
    int getCtrl(uint32_t id, int* value) override { return script->getCtrl(id, value); }
    int setCtrl(uint32_t id, int value) override { return script->setCtrl(id, value); }

  private:
    // Shared with the test, so the test can still preset values, script failures and read events
    // after handing the script over.
    std::shared_ptr<SensorScript> script;
};

// A scripted sensor whose controls are those of the CSI back-end.
class CsiScriptedSensor : public ScriptedSensor {
  public:
    // Members are built in declaration order, so io exists before controls is built from it;
    // swapping the two declarations would hand controls an unconstructed io. The 5 is the bus
    // number that I2C_BUS_NUM later reads back through this sensor.
    explicit CsiScriptedSensor(const std::shared_ptr<SensorScript>& s) : ScriptedSensor(s), io(s), controls(io, 5) {}
    // All four entry points, by Control and by raw driver id, go to VeltorCSIControls instead of
    // ScriptedSensor's own handling, so every layer above sees the CSI back-end's answers.
    int setControl(Control c, int v) override { return controls.setControl(c, v); }
    int getControl(Control c, int* v) override { return controls.getControl(c, v); }
    int setCtrl(uint32_t id, int v) override { return controls.setCtrl(id, v); }
    int getCtrl(uint32_t id, int* v) override { return controls.getCtrl(id, v); }

  private:
    ScriptDriverIo io;
    VeltorCSIControls controls;
};

// One expected driver event: its kind, the driver control id and the value the script recorded.
struct Traffic {
    SensorEvent::Kind kind;
    uint32_t id;
    int64_t value;
};

// ASSERT_EQ inside a void helper returns only from the helper, so a size mismatch stops the
// per-event checks from indexing past seen but lets the calling loop go on to the next row.
void expectTraffic(const std::vector<SensorEvent>& seen, const std::vector<Traffic>& want, const std::string& where) {
    ASSERT_EQ(seen.size(), want.size()) << where;
    for (size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(seen[i].kind, want[i].kind) << where << " #" << i;
        EXPECT_EQ(seen[i].id, want[i].id) << where << " #" << i;
        EXPECT_EQ(seen[i].value, want[i].value) << where << " #" << i;
    }
}

// One-letter aliases keep the traffic tables compact.
constexpr auto S = SensorEvent::SetCtrl;
constexpr auto G = SensorEvent::GetCtrl;

}  // namespace

// Results as the rows show them: 0 is accepted, 1 is a value refused before any driver call, -1 is
// a failed driver write, and 4 is a control this layer does not handle. RANGE 2000 writes driver
// value 1 and 4000 writes 0; exposure accepts 1 through 65523.
TEST(CsiControls, SetRowsGiveTheirResultsAndDriverWrites) {
    const struct {
        Control control;
        int value;
        uint32_t failingCtrl;  // driver control scripted to fail (0: none)
        int result;
        std::vector<Traffic> traffic;
    } rows[] = {
        {RANGE, 2000, 0, 0, {{S, kDriverCtrlRange, 1}}},
        {RANGE, 4000, 0, 0, {{S, kDriverCtrlRange, 0}}},
        {RANGE, 3000, 0, 1, {}},
        {RANGE, 0, 0, 1, {}},
        {RANGE, 2000, kDriverCtrlRange, -1, {{S, kDriverCtrlRange, 1}}},
        {FMT_WIDTH, 320, 0, 0, {}},
        {FMT_HEIGHT, 240, 0, 0, {}},
        {EXPOSURE, 1, 0, 0, {{S, kDriverCtrlExposure, 1}}},
        {EXPOSURE, 65523, 0, 0, {{S, kDriverCtrlExposure, 65523}}},
        {EXPOSURE, 0, 0, 1, {}},
        {EXPOSURE, 65524, 0, 1, {}},
        {EXPOSURE, -7, 0, 1, {}},
        {EXPOSURE, 900, kDriverCtrlExposure, -1, {{S, kDriverCtrlExposure, 900}}},
        {FRAME_RATE, 30, 0, 0, {{S, kDriverCtrlFrameRate, 30}}},
        {FRAME_RATE, 30, kDriverCtrlFrameRate, -1, {{S, kDriverCtrlFrameRate, 30}}},
        {HFLIP, 1, 0, 0, {{S, kDriverCtrlHFlip, 1}}},
        {VFLIP, 1, 0, 0, {{S, kDriverCtrlVFlip, 1}}},
        {VFLIP, 0, kDriverCtrlVFlip, -1, {{S, kDriverCtrlVFlip, 0}}},
        {I2C_BY_PASS, 1, 0, 1, {}},
        {I2C_BUS_NUM, 3, 0, 4, {}},
        {MODE, 1, 0, 4, {}},
        {DENOISE, 1, 0, 4, {}},
        {INTRINSIC_FX, 1, 0, 4, {}},
        {SKIP_FRAME, 1, 0, 4, {}},
        {LOAD_CALI_DATA, 1, 0, 4, {}},
        {CONFIG_DIR_EXT, 1, 0, 4, {}},
    };
    // A fresh script for each row, so one row's events and scripted failures cannot leak into the
    // next.
    for (const auto& row : rows) {
        auto script = std::make_shared<SensorScript>();
        // A failing driver call is reported as -1 whatever the driver said.
        if (row.failingCtrl != 0) script->setDriverCtrlResult(row.failingCtrl, VeltorSystemError);
        ScriptDriverIo io(script);
        VeltorCSIControls controls(io);
        // The label uses the control's numeric enum value, which ties a failure message to its
        // row.
        const std::string where = std::to_string(row.control) + " := " + std::to_string(row.value);
        EXPECT_EQ(controls.setControl(row.control, row.value), row.result) << where;
        expectTraffic(script->events(), row.traffic, where);
    }
}

// A range read maps driver value 0 to 4000 and the other values shown (1 and 7) to 2000. A failed
// read returns -1 and leaves the output untouched, although the script still records a GetCtrl
// event carrying 0.
TEST(CsiControls, GetRowsReadTheDriverOrTheSensorsSettings) {
    constexpr int kUntouched = -12345;
    const struct {
        Control control;
        uint32_t presetCtrl;  // driver control given presetValue first (0: none)
        int presetValue;
        bool failing;  // presetCtrl's reads fail
        int result;
        int value;
        std::vector<Traffic> traffic;
    } rows[] = {
        {RANGE, kDriverCtrlRange, 1, false, 0, 2000, {{G, kDriverCtrlRange, 1}}},
        {RANGE, kDriverCtrlRange, 0, false, 0, 4000, {{G, kDriverCtrlRange, 0}}},
        {RANGE, kDriverCtrlRange, 7, false, 0, 2000, {{G, kDriverCtrlRange, 7}}},
        {RANGE, kDriverCtrlRange, 1, true, -1, kUntouched, {{G, kDriverCtrlRange, 0}}},
        {EXPOSURE, kDriverCtrlExposure, 1234, false, 0, 1234, {{G, kDriverCtrlExposure, 1234}}},
        {EXPOSURE, kDriverCtrlExposure, 1234, true, -1, kUntouched, {{G, kDriverCtrlExposure, 0}}},
        {FRAME_RATE, kDriverCtrlFrameRate, 25, false, 0, 25, {{G, kDriverCtrlFrameRate, 25}}},
        {HFLIP, kDriverCtrlHFlip, 1, false, 0, 1, {{G, kDriverCtrlHFlip, 1}}},
        {VFLIP, kDriverCtrlVFlip, 0, false, 0, 0, {{G, kDriverCtrlVFlip, 0}}},
        {VFLIP, kDriverCtrlVFlip, 1, true, -1, kUntouched, {{G, kDriverCtrlVFlip, 0}}},
        {I2C_BY_PASS, 0, 0, false, 0, 0, {}},
        {I2C_BUS_NUM, 0, 0, false, 0, 7, {}},
        {FMT_WIDTH, 0, 0, false, 0, 0, {}},
        {MODE, 0, 0, false, 4, kUntouched, {}},
        {AUTO_FRAME_RATE, 0, 0, false, 4, kUntouched, {}},
        {SKIP_FRAME, 0, 0, false, 4, kUntouched, {}},
        {INTRINSIC_CY, 0, 0, false, 4, kUntouched, {}},
    };
    for (const auto& row : rows) {
        auto script = std::make_shared<SensorScript>();
        // The preset goes through setCtrl before the failure is scripted, so the preset itself
        // succeeds. Clearing the events afterwards leaves only getControl's own traffic to
        // compare.
        if (row.presetCtrl != 0) {
            script->setCtrl(row.presetCtrl, row.presetValue);
            if (row.failing) script->setDriverCtrlResult(row.presetCtrl, VeltorSystemError);
            script->clearEvents();
        }
        ScriptDriverIo io(script);
        // The 7 here is the value the I2C_BUS_NUM row expects to read back.
        VeltorCSIControls controls(io, 7);
        int value = kUntouched;
        const std::string where = "get " + std::to_string(row.control);
        EXPECT_EQ(controls.getControl(row.control, &value), row.result) << where;
        EXPECT_EQ(value, row.value) << where;
        expectTraffic(script->events(), row.traffic, where);
    }
    auto script = std::make_shared<SensorScript>();
    ScriptDriverIo io(script);
    VeltorCSIControls controls(io);
    // A null output pointer is refused with -1 before any driver read, as the empty event list
    // confirms.
    EXPECT_EQ(controls.getControl(EXPOSURE, nullptr), -1);
    EXPECT_TRUE(script->events().empty());
    // The bus is the back-end's finding; the control cannot change it.
    controls.setBusNumber(2);
    // Setting the bus returns 4, the same answer as for unhandled controls, and the value stored
    // earlier is kept.
    EXPECT_EQ(controls.setControl(I2C_BUS_NUM, 9), 4);
    int bus = 0;
    ASSERT_EQ(controls.getControl(I2C_BUS_NUM, &bus), 0);
    EXPECT_EQ(bus, 2);
}

// setFormat and the FMT_WIDTH and FMT_HEIGHT controls share one stored size, which getWidth and
// getHeight return; none of these calls reaches the driver.
TEST(CsiControls, FormatSizeIsStoredForTheNextFormatSetting) {
    auto script = std::make_shared<SensorScript>();
    ScriptDriverIo io(script);
    VeltorCSIControls controls(io);
    controls.setFormat(640, 480);
    int w = 0, h = 0;
    ASSERT_EQ(controls.getControl(FMT_WIDTH, &w), 0);
    ASSERT_EQ(controls.getControl(FMT_HEIGHT, &h), 0);
    EXPECT_EQ(w, 640);
    EXPECT_EQ(h, 480);
    ASSERT_EQ(controls.setControl(FMT_WIDTH, 320), 0);
    ASSERT_EQ(controls.setControl(FMT_HEIGHT, 240), 0);
    EXPECT_EQ(controls.getWidth(), 320u);
    EXPECT_EQ(controls.getHeight(), 240u);
    ASSERT_EQ(controls.getControl(FMT_WIDTH, &w), 0);
    EXPECT_EQ(w, 320);
    EXPECT_TRUE(script->events().empty());
}

namespace {

// Scripted ioctl: records each call, fails with the scripted errno values
// first, then behaves like a driver holding one control value.
struct IoctlScript {
    // Every request seen, in call order, including ones that were made to fail.
    std::vector<unsigned long> requests;
    // A copy of the argument taken at each call, before any scripted failure, so failed attempts
    // are recorded as well.
    std::vector<v4l2_control> controls;
    std::vector<int> errnos;  // consumed front to back
    // A single value standing for every control id: S_CTRL overwrites it and G_CTRL returns it,
    // whatever id is passed.
    int stored = 0;
};
// scriptedIoctl is passed as a plain function pointer with no context argument, so it finds its
// script through this global; each test sets it and resets it to null.
IoctlScript* ioctlScript = nullptr;

// The descriptor is ignored. Queued errno values are used up one per call before any call can
// succeed.
int scriptedIoctl(int, unsigned long request, void* arg) {
    IoctlScript& s = *ioctlScript;
    auto* ctrl = static_cast<v4l2_control*>(arg);
    s.requests.push_back(request);
    s.controls.push_back(*ctrl);
    if (!s.errnos.empty()) {
        errno = s.errnos.front();
        s.errnos.erase(s.errnos.begin());
        return -1;
    }
    if (request == VIDIOC_S_CTRL) s.stored = ctrl->value;
    if (request == VIDIOC_G_CTRL) ctrl->value = s.stored;
    return 0;
}

}  // namespace

// Call counts traced: one set gives 1 call; two EINTR then a success add 3, making 4, with index 3
// being G_CTRL; EINVAL adds 1 with no retry, making 5; EIO adds 1, making 6. The -1 descriptor
// adds none.
TEST(V4l2DriverControlIo, UsesGetAndSetCtrlAndRetriesInterruptedCalls) {
    IoctlScript s;
    ioctlScript = &s;
    // 9 is just a descriptor value to pass through; scriptedIoctl does not look at it.
    V4l2DriverControlIo io(9, scriptedIoctl);

    ASSERT_EQ(io.setCtrl(kDriverCtrlExposure, 777), 0);
    ASSERT_EQ(s.requests.size(), 1u);
    EXPECT_EQ(s.requests[0], static_cast<unsigned long>(VIDIOC_S_CTRL));
    EXPECT_EQ(s.controls[0].id, kDriverCtrlExposure);
    EXPECT_EQ(s.controls[0].value, 777);

    s.errnos = {EINTR, EINTR};
    int value = 0;
    ASSERT_EQ(io.getCtrl(kDriverCtrlExposure, &value), 0);
    EXPECT_EQ(value, 777);
    ASSERT_EQ(s.requests.size(), 4u);
    EXPECT_EQ(s.requests[3], static_cast<unsigned long>(VIDIOC_G_CTRL));
    EXPECT_EQ(s.controls[3].id, kDriverCtrlExposure);

    // A real failure: -1, output untouched.
    s.errnos = {EINVAL};
    value = 5;
    EXPECT_EQ(io.getCtrl(kDriverCtrlRange, &value), -1);
    EXPECT_EQ(value, 5);
    s.errnos = {EIO};
    EXPECT_EQ(io.setCtrl(kDriverCtrlRange, 1), -1);
    EXPECT_EQ(s.requests.size(), 6u);

    // No sub-device: fails without a call.
    V4l2DriverControlIo closed(-1, scriptedIoctl);
    EXPECT_EQ(closed.setCtrl(kDriverCtrlRange, 1), -1);
    EXPECT_EQ(closed.getCtrl(kDriverCtrlRange, &value), -1);
    EXPECT_EQ(s.requests.size(), 6u);
    ioctlScript = nullptr;
}

// The four-phase model starts at 4000 mm and 37.5 MHz. A refused 3000 changes nothing and sends no
// traffic, while 2000 writes driver value 1 and switches to 75 MHz. After that, a failed driver
// write leaves both the range and the frequency as they were.
TEST(CsiControls, FourPhaseModelKeepsItsRangeWhenTheSensorRefusesOne) {
    auto script = std::make_shared<SensorScript>();
    CsiScriptedSensor sensor(script);
    VeltorDeviceHQVGA device(PLATFORM_UNKNOWN);
    ASSERT_EQ(device.init(&sensor), 0);
    int value = 0;

    EXPECT_EQ(device.setControl(RANGE, 3000), 1);
    EXPECT_TRUE(script->events().empty());
    EXPECT_EQ(device.getModulationHz(), 37500000.0f);
    ASSERT_EQ(device.getControl(RANGE, &value), 0);
    EXPECT_EQ(value, 4000);

    ASSERT_EQ(device.setControl(RANGE, 2000), 0);
    expectTraffic(script->events(), {{S, kDriverCtrlRange, 1}}, "range 2000");
    EXPECT_EQ(device.getModulationHz(), 75000000.0f);
    EXPECT_EQ(device.setControl(RANGE, 3000), 1);
    EXPECT_EQ(device.getModulationHz(), 75000000.0f);
    ASSERT_EQ(device.getControl(RANGE, &value), 0);
    EXPECT_EQ(value, 2000);

    // A range the driver cannot take: its failure, nothing changes.
    script->setDriverCtrlResult(kDriverCtrlRange, VeltorSystemError);
    EXPECT_EQ(device.setControl(RANGE, 4000), -1);
    EXPECT_EQ(device.getModulationHz(), 75000000.0f);
    EXPECT_EQ(device.getRangeMm(), 2000u);

    // Other controls are answered by the sensor.
    script->clearEvents();
    // The frame rate is preset in the script, so the read shows that the model passes the control
    // to the sensor.
    script->setCtrl(kDriverCtrlFrameRate, 30);
    ASSERT_EQ(device.getControl(FRAME_RATE, &value), 0);
    EXPECT_EQ(value, 30);
    ASSERT_EQ(device.getControl(I2C_BUS_NUM, &value), 0);
    EXPECT_EQ(value, 5);
    // Through the model, this exposure set returns 1, while the sensor layer alone accepts the
    // same value.
    EXPECT_EQ(device.setControl(EXPOSURE, 100), 1);
}

// Each control is answered by the first layer that knows it: camera, then model, then CSI sensor.
// SKIP_FRAME shows that a successful set at the camera layer does not make the get succeed; the
// get returns 4 and leaves value untouched.
TEST(CsiControls, CameraOverTheCsiSensorAnswersEachLayer) {
    auto script = std::make_shared<SensorScript>();
    VeltorCameraOptions options = scriptedOptions(script);
    options.backends.csiSensor = [script](PlatformKind, const char*) {
        return std::make_unique<CsiScriptedSensor>(script);
    };
    VeltorTOFCamera camera(options);
    ASSERT_EQ(camera.open(CSI, 0), 0);
    int value = -3;
    // Camera layer first: stored, never asked of the sensor.
    EXPECT_EQ(camera.setControl(SKIP_FRAME, 1), 0);
    EXPECT_EQ(camera.getControl(SKIP_FRAME, &value), 4);
    EXPECT_EQ(value, -3);
    EXPECT_EQ(camera.getControl(AUTO_FRAME_RATE, &value), 0);
    EXPECT_EQ(value, 1);
    // Model layer: fixed intrinsics.
    EXPECT_EQ(camera.getControl(INTRINSIC_FX, &value), 0);
    // A fixed value supplied by the model layer, with no sensor traffic involved.
    EXPECT_EQ(value, 19092);
    EXPECT_EQ(camera.setControl(RANGE, 3000), 1);
    EXPECT_EQ(camera.getControl(RANGE, &value), 0);
    EXPECT_EQ(value, 4000);
    // Sensor layer: the driver's exposure.
    script->setCtrl(kDriverCtrlExposure, 321);
    EXPECT_EQ(camera.getControl(EXPOSURE, &value), 0);
    EXPECT_EQ(value, 321);
    EXPECT_EQ(camera.getControl(I2C_BY_PASS, &value), 0);
    EXPECT_EQ(value, 0);
}

// Worked values: 0x8001 with mask 0x2000 and bits 0x2000 gives 0xA001; clearing the same mask
// restores 0x8001. Mask 0x4000 with bits 0xFFFF gives 0xC001, because bits outside the mask are
// ignored.
TEST(SensorRegisterUpdate, KeepsTheOtherBitsAndStopsAtTheFirstFailure) {
    auto script = std::make_shared<SensorScript>();
    ScriptedSensor sensor(script);
    script->setRegisterValue(0x0402, 0x8001);
    ASSERT_EQ(sensor.updateReg(0x0402, 0x2000, 0x2000), 0);
    EXPECT_EQ(script->registerValue(0x0402), 0xA001u);
    ASSERT_EQ(sensor.updateReg(0x0402, 0x2000, 0), 0);
    EXPECT_EQ(script->registerValue(0x0402), 0x8001u);
    // Bits outside the mask are not taken from bits.
    ASSERT_EQ(sensor.updateReg(0x0402, 0x4000, 0xFFFF), 0);
    EXPECT_EQ(script->registerValue(0x0402), 0xC001u);

    script->clearEvents();
    // The read of 0x0480 is scripted to fail, so updateReg must return that error without
    // attempting the write.
    script->setRegisterResult(0x0480, VeltorSystemError);
    EXPECT_EQ(sensor.updateReg(0x0480, 0xFFFF, 1800), VeltorSystemError);
    const auto events = script->events();
    ASSERT_EQ(events.size(), 1u);  // the failed read, no write
    EXPECT_EQ(events[0].kind, SensorEvent::ReadReg);
}

// updateReg is a read-modify-write. Unless the two steps are serialized per register, one thread
// could write back a value read before the other thread's change, erasing that bit.
TEST(SensorRegisterUpdate, ConcurrentUpdatesOfOneRegisterLoseNoBit) {
    auto script = std::make_shared<SensorScript>();
    ScriptedSensor sensor(script);
    constexpr int kRounds = 500;
    // Two threads each flip their own bit on and off; every update must keep
    // the other thread's bit, so at the end both are set.
    auto flip = [&](uint32_t bit) {
        for (int i = 0; i < kRounds; ++i) {
            sensor.updateReg(0x0402, bit, 0);
            sensor.updateReg(0x0402, bit, bit);
        }
    };
    std::thread a(flip, 0x2000u);
    std::thread b(flip, 0x4000u);
    a.join();
    b.join();
    // Each thread's last update sets its own bit, so with no lost update both 0x2000 and 0x4000
    // remain set.
    EXPECT_EQ(script->registerValue(0x0402), 0x6000u);
}
