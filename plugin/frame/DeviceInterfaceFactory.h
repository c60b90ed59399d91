// Creates the interface object (and with it the driver) of one catalogue entry.
#pragma once

#include "frame/DeviceTypes.h"

class DrvInterface;
class DeviceDescription;
class GatewayInterface;

// A new interface object for the type, made by its table, or null when it cannot be made (out of
// memory, no event).
DrvInterface* CreateDeviceInterface(DeviceType type, GatewayInterface* gateway, DeviceDescription* desc);
