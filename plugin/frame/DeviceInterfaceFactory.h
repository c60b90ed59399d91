// Creates the interface object (and with it the driver) of one catalogue entry.
#pragma once

#include <cstddef>

class DrvInterface;
class DeviceDescription;
class GatewayInterface;

// Catalogue order of the device types.
enum class DeviceType : std::size_t { Rm7000Serial = 0, TcpLevel4 = 1, TcpLevel2Route = 2, Custom = 3 };

// A new interface object for the type, or null when it cannot be made (out of memory, or a
// device type whose driver is not part of this build).
DrvInterface* CreateDeviceInterface(DeviceType type, GatewayInterface* gateway, DeviceDescription* desc);
