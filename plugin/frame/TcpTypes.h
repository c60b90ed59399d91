// The two TCP/IP device types: their names, which are also their registry keys', the ids of the
// parameters both have, as the TCP link reads them, and their tables.
#pragma once

#include <cstdint>

#include "core/ChannelDefaults.h"
#include "frame/DeviceTypeTable.h"

inline constexpr char TCP_LEVEL4_TYPE_NAME[] = "Tcp/Ip Template (Level 4)";
inline constexpr char TCP_LEVEL2_ROUTE_TYPE_NAME[] = "Tcp/Ip Template (Level 2 routing)";

namespace tcp_param {
inline constexpr std::uint32_t MOTOROLA = MOTOROLA_PARAMETER;
inline constexpr std::uint32_t PORT = 1000;
inline constexpr std::uint32_t ADDRESS = 1001;
}  // namespace tcp_param

extern const DeviceTypeTable TCP_LEVEL4_TYPE;
extern const DeviceTypeTable TCP_LEVEL2_ROUTE_TYPE;
