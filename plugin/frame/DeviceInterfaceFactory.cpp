#include "frame/DeviceInterfaceFactory.h"

#include <new>

#include "frame/DrvTemplateCustomInterface.h"
#include "frame/DrvTemplateL2RouteTcpIpInterface.h"
#include "frame/DrvTemplateL2Rs232Interface.h"
#include "frame/DrvTemplateL4TcpIpInterface.h"

namespace {
DrvInterface* MakeInterface(DeviceType type, GatewayInterface* gateway, DeviceDescription* desc) {
    switch (type) {
        case DeviceType::Rm7000Serial:
            return new DrvTemplateL2Rs232Interface(gateway, desc);
        case DeviceType::TcpLevel4:
            return new DrvTemplateL4TcpIpInterface(gateway, desc);
        case DeviceType::TcpLevel2Route:
            return new DrvTemplateL2RouteTcpIpInterface(gateway, desc);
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
