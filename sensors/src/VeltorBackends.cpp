/*
 * Fills the factory of built-in back-ends: each lambda builds one device model or sensor back-end
 * from its arguments, and the caller owns the result through the returned unique_ptr.
 */
#include "VeltorBackends.h"

#include "VeltorDeviceHQVGA.h"
#include "VeltorTOFCSISensor.h"
#include "VeltorDeviceVGA.h"
#include "VeltorTOFUSBSensor.h"

namespace Veltor {

VeltorBackendFactory builtInBackends() {
    VeltorBackendFactory factory;
    factory.hqvgaDevice = [](PlatformKind platform) -> std::unique_ptr<VeltorDevice> {
        return std::make_unique<VeltorDeviceHQVGA>(platform);
    };
    factory.usbSensor = [](const char* configPath, int index) -> std::unique_ptr<VeltorTOFSensor> {
        // A null config path becomes an empty string before it reaches the USB back-end.
        return std::make_unique<VeltorTOFUSBSensor>(configPath != nullptr ? configPath : "", index);
    };
    factory.csiSensor = [](PlatformKind platform, const char* devicePath) -> std::unique_ptr<VeltorTOFSensor> {
        return std::make_unique<VeltorTOFCSISensor>(platform, devicePath);
    };
    factory.vgaDevice = [](PlatformKind platform) -> std::unique_ptr<VeltorDevice> {
        return std::make_unique<VeltorDeviceVGA>(platform);
    };
    return factory;
}

}  // namespace Veltor
