#include "frame/DeviceInterfaceFactory.h"

// Until the drivers exist no device type can be created.
DrvInterface* CreateDeviceInterface(DeviceType /*type*/, GatewayInterface* /*gateway*/,
                                    DeviceDescription* /*desc*/) {
    return nullptr;
}
