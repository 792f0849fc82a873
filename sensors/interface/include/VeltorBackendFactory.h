#pragma once
/// @file VeltorBackendFactory.h
/// How the camera obtains sensor back-ends and device models without knowing
/// the concrete classes: one creation function per kind. The back-end layer
/// registers the ones it builds (builtInBackends() in VeltorBackends.h);
/// tests substitute their own.

#include <functional>
#include <memory>

#include "VeltorDevice.h"
#include "VeltorTOFSensor.h"
#include "VeltorTypes.h"

namespace Veltor {

/// Creates the sensor back-ends and device models. An empty function, or one
/// that returns null, means that kind is not available: the camera's open
/// then fails with -1.
struct VeltorBackendFactory {
    /// devicePath is the video node, e.g. "/dev/video0".
    std::function<std::unique_ptr<VeltorTOFSensor>(PlatformKind platform, const char* devicePath)> csiSensor;
    /// configPath is "" when opened without a configuration file.
    std::function<std::unique_ptr<VeltorTOFSensor>(const char* configPath, int index)> usbSensor;
    std::function<std::unique_ptr<VeltorDevice>(PlatformKind platform)> hqvgaDevice;
    std::function<std::unique_ptr<VeltorDevice>(PlatformKind platform)> vgaDevice;
};

}  // namespace Veltor
