#include "VeltorBackends.h"

#include "VeltorDeviceHQVGA.h"
#include "VeltorTOFCSISensor.h"
#include "VeltorTOFUSBSensor.h"

namespace Veltor {

VeltorBackendFactory builtInBackends() {
    VeltorBackendFactory factory;
    factory.hqvgaDevice = [](PlatformKind platform) -> std::unique_ptr<VeltorDevice> {
        return std::make_unique<VeltorDeviceHQVGA>(platform);
    };
    factory.usbSensor = [](const char* configPath, int index) -> std::unique_ptr<VeltorTOFSensor> {
        return std::make_unique<VeltorTOFUSBSensor>(configPath != nullptr ? configPath : "", index);
    };
    factory.csiSensor = [](PlatformKind platform, const char* devicePath) -> std::unique_ptr<VeltorTOFSensor> {
        return std::make_unique<VeltorTOFCSISensor>(platform, devicePath);
    };
    // The VGA model joins here once it is built into the library; until then
    // open() of a sensor that needs it reports -1.
    return factory;
}

}  // namespace Veltor
