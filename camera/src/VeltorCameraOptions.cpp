/*
 * Keeps process-wide default camera options behind one mutex. processDefaults returns a copy of
 * the options given to setProcessDefaults, or freshly built ones with the built-in back-ends
 * before any replacement or after resetProcessDefaults; it also supplies one shared steady clock
 * and paths under a system root.
 */
#include "VeltorCameraOptions.h"

#include <chrono>
#include <mutex>

#include "VeltorBackends.h"

namespace Veltor {

namespace {

class SteadyClock : public VeltorClock {
  public:
    // The steady clock is monotonic, so wall-clock changes never shift the readings.
    int64_t nowNs() override {
        return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count();
    }
};

// A function-local static is built once, thread-safely, on first call.
std::mutex& defaultsMutex() {
    static std::mutex mutex;
    return mutex;
}

// Null until replaced: processDefaults() then builds the built-in options.
std::unique_ptr<VeltorCameraOptions>& replacedDefaults() {
    static std::unique_ptr<VeltorCameraOptions> options;
    return options;
}

}  // namespace

std::shared_ptr<VeltorClock> steadyClock() {
    // Every caller shares this one instance.
    static const std::shared_ptr<VeltorClock> clock = std::make_shared<SteadyClock>();
    return clock;
}

VeltorCameraOptions::VeltorCameraOptions() : backends(builtInBackends()) {}

VeltorCameraOptions VeltorCameraOptions::processDefaults() {
    std::lock_guard<std::mutex> lock(defaultsMutex());
    // Returns a copy, so a later replacement leaves options already handed out unchanged.
    if (replacedDefaults()) return *replacedDefaults();
    return VeltorCameraOptions{};
}

void VeltorCameraOptions::setProcessDefaults(const VeltorCameraOptions& options) {
    std::lock_guard<std::mutex> lock(defaultsMutex());
    replacedDefaults() = std::make_unique<VeltorCameraOptions>(options);
}

void VeltorCameraOptions::resetProcessDefaults() {
    std::lock_guard<std::mutex> lock(defaultsMutex());
    replacedDefaults().reset();
}

// The root is prefixed as is, e.g. "/mnt/root" gives
// "/mnt/root/sys/firmware/devicetree/base/model".
std::string boardModelPath(const std::string& systemRoot) { return systemRoot + "/sys/firmware/devicetree/base/model"; }

std::string rockchipOptionPath(const std::string& systemRoot) {
    return systemRoot + "/sys/devices/platform/rkcif-mipi-lvds2/compact_test";
}

}  // namespace Veltor
