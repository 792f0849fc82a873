#include "VeltorBackends.h"

#include "VeltorDeviceHQVGA.h"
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
    // The CSI back-end and the VGA model join here as they are built into the
    // library; until then open() of that kind reports -1.
    return factory;
}

}  // namespace Veltor
