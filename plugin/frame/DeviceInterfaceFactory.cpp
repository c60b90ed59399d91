#include "frame/DeviceInterfaceFactory.h"

DrvInterface* CreateDeviceInterface(DeviceType type, GatewayInterface* gateway, DeviceDescription* desc) {
    // No exception may reach the host: a driver that cannot be made (out of memory, no event)
    // means no interface object.
    try {
        return TableOf(type).createInterface(gateway, desc);
    } catch (...) {
        return nullptr;
    }
}
