// The plug-in's device types in catalogue order: the order the host lists them in, and the
// numbers of DeviceType. A new type is its table (a file of its own, beside its interface class),
// one entry here and its transport.
#pragma once

#include <array>
#include <cstddef>

#include "frame/CustomType.h"
#include "frame/DeviceTypeTable.h"
#include "frame/Rm7000SerialType.h"
#include "frame/TcpTypes.h"

enum class DeviceType : std::size_t { Rm7000Serial = 0, TcpLevel4 = 1, TcpLevel2Route = 2, Custom = 3 };

inline constexpr std::array DEVICE_TYPES = {
    &RM7000_SERIAL_TYPE,
    &TCP_LEVEL4_TYPE,
    &TCP_LEVEL2_ROUTE_TYPE,
    &CUSTOM_TYPE,
};

static_assert(DEVICE_TYPES[static_cast<std::size_t>(DeviceType::Rm7000Serial)] == &RM7000_SERIAL_TYPE &&
                  DEVICE_TYPES[static_cast<std::size_t>(DeviceType::TcpLevel4)] == &TCP_LEVEL4_TYPE &&
                  DEVICE_TYPES[static_cast<std::size_t>(DeviceType::TcpLevel2Route)] ==
                      &TCP_LEVEL2_ROUTE_TYPE &&
                  DEVICE_TYPES[static_cast<std::size_t>(DeviceType::Custom)] == &CUSTOM_TYPE,
              "each DeviceType names its own table");

inline const DeviceTypeTable& TableOf(DeviceType type) {
    return *DEVICE_TYPES[static_cast<std::size_t>(type)];
}
