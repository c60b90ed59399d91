#include "frame/Rm7000SerialType.h"

#include <array>
#include <cstdio>
#include <string>

#include "frame/DrvTemplateL2Rs232Interface.h"
#include "platform/ComPorts.h"

namespace {

constexpr unsigned kSerialPortCount = 32;
constexpr std::uint32_t kHighestAddress = 31;

ParameterEnum BaudRates(const platform::Registry& /*registry*/) {
    ParameterEnum baud;
    for (std::uint32_t rate : {4800u, 9600u, 19200u, 38400u, 57600u, 115200u}) {
        baud.AddValue(rate, std::to_string(rate).c_str());
    }
    return baud;
}

// The numbers are the platform's serial codes: no, odd, even parity are 0, 1, 2.
ParameterEnum Parities(const platform::Registry& /*registry*/) {
    return ChoiceList({{0, "No"}, {2, "Even"}, {1, "Odd"}});
}

ParameterEnum StopBits(const platform::Registry& /*registry*/) {
    return ChoiceList({{0, "1"}, {1, "1,5"}, {2, "2"}});
}

// The controller's Modbus address: "01" to "31".
ParameterEnum Addresses(const platform::Registry& /*registry*/) {
    ParameterEnum address;
    for (std::uint32_t n = 1; n <= kHighestAddress; ++n) {
        char text[8];
        std::snprintf(text, sizeof text, "%02u", static_cast<unsigned>(n));
        address.AddValue(n, text);
    }
    return address;
}

constexpr std::array<ParameterRow, 6> kParameters = {{
    {.id = serial_param::PORT,
     .name = "Port",
     .kind = ParameterKind::Choice,
     .defaultText = "COM1",
     .choices = SerialPortChoices},
    {.id = serial_param::BAUDRATE,
     .name = "Baudrate",
     .kind = ParameterKind::Choice,
     .defaultText = "115200",
     .choices = BaudRates},
    {.id = serial_param::PARITY,
     .name = "Parity",
     .kind = ParameterKind::Choice,
     .defaultText = "Even",
     .choices = Parities},
    {.id = serial_param::STOPBITS,
     .name = "Stop bits",
     .kind = ParameterKind::Choice,
     .defaultText = "1",
     .choices = StopBits},
    MOTOROLA_BYTEORDER_ROW,
    {.id = serial_param::ADDRESS,
     .name = "Address",
     .kind = ParameterKind::Choice,
     .defaultText = "01",
     .choices = Addresses},
}};

}  // namespace

constinit const DeviceTypeTable RM7000_SERIAL_TYPE = {
    .name = RM7000_SERIAL_TYPE_NAME,
    .info = "Veltrona RM7000 serial driver",
    .guid = {0xE99546A0, 0xC30E, 0x4398, {0x9C, 0x4B, 0xC3, 0xA6, 0xA2, 0xA9, 0x37, 0xE6}},
    .parameters = kParameters,
    .createInterface = CreateInterfaceOf<DrvTemplateL2Rs232Interface>,
};

ParameterEnum SerialPortChoices(const platform::Registry& registry) {
    // POSIX always answers like the NT platform: each port is probed.
    const std::string mapKey = SerialPortMapKey();
    ParameterEnum ports;
    for (unsigned n = 0; n < kSerialPortCount; ++n) {
        if (platform::ComPortPresent(registry, mapKey, n + 1))
            ports.AddValue(n, ("COM" + std::to_string(n + 1)).c_str());
    }
    return ports;
}
