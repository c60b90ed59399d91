#include "frame/DeviceInterfaceFactory.h"

#include <new>

#include "frame/DrvTemplateCustomInterface.h"
#include "frame/DrvTemplateL2Rs232Interface.h"

namespace {
DrvInterface* MakeInterface(DeviceType type, GatewayInterface* gateway, DeviceDescription* desc) {
    switch (type) {
        case DeviceType::Rm7000Serial:    // the serial driver is not part of this build yet
        case DeviceType::TcpLevel4:       // the TCP/IP Level 4 driver is not part of this build yet
        case DeviceType::TcpLevel2Route:  // the TCP/IP Level 2 routing driver is not part of this build yet
            return nullptr;
        case DeviceType::Custom:
            return new DrvTemplateCustomInterface(gateway, desc);
    }
    return nullptr;
}
}  // namespace

DrvInterface* CreateDeviceInterface(DeviceType type, GatewayInterface* gateway, DeviceDescription* desc) {
    // No exception may reach the host: a driver that cannot be made (out of memory, no event)
    // means no interface object.
    try {
        return MakeInterface(type, gateway, desc);
    } catch (...) {
        return nullptr;
    }
}
