// The device type "RM7000 serial": its name, which is also its registry key's, the ids of its
// parameters, as the serial transport reads them, and its table.
#pragma once

#include <cstdint>
#include <string>

#include "core/ChannelDefaults.h"
#include "frame/DeviceTypeTable.h"
#include "platform/RegistryPaths.h"

inline constexpr char RM7000_SERIAL_TYPE_NAME[] = "RM7000 serial";

namespace serial_param {
inline constexpr std::uint32_t MOTOROLA = MOTOROLA_PARAMETER;
inline constexpr std::uint32_t PORT = 1000;
inline constexpr std::uint32_t BAUDRATE = 1001;
inline constexpr std::uint32_t PARITY = 1002;
inline constexpr std::uint32_t STOPBITS = 1003;
inline constexpr std::uint32_t ADDRESS = 1004;
}  // namespace serial_param

extern const DeviceTypeTable RM7000_SERIAL_TYPE;

// The key whose text values "COMn" name the device each port opens (POSIX; Windows has its own names).
inline std::string SerialPortMapKey() {
    return platform::DeviceTypeKey(RM7000_SERIAL_TYPE_NAME) + "\\Ports";
}

// The serial port choices: (n, "COM<n+1>") for each port present, n from 0 to 31, gaps kept.
ParameterEnum SerialPortChoices(const platform::Registry& registry);
