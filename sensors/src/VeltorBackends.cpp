#include "VeltorBackends.h"

#include "VeltorDeviceHQVGA.h"
#include "VeltorDeviceVGA.h"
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
    factory.vgaDevice = [](PlatformKind platform) -> std::unique_ptr<VeltorDevice> {
        return std::make_unique<VeltorDeviceVGA>(platform);
    };
    // The CSI back-end joins here as it is built into the library; until then
    // open() of that kind reports -1.
    return factory;
}

}  // namespace Veltor
