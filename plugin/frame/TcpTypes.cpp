#include "frame/TcpTypes.h"

#include <array>

#include "frame/DrvTemplateL2RouteTcpIpInterface.h"
#include "frame/DrvTemplateL4TcpIpInterface.h"

namespace {

constexpr std::array<ParameterRow, 3> kParameters = {{
    {.id = tcp_param::ADDRESS,
     .name = "Address",
     .kind = ParameterKind::Text,
     .defaultText = "localhost",
     .descriptionText = "IP address or hostname"},
    {.id = tcp_param::PORT, .name = "Port", .kind = ParameterKind::Word, .defaultNumber = 1200},
    MOTOROLA_BYTEORDER_ROW,
}};

}  // namespace

constinit const DeviceTypeTable TCP_LEVEL4_TYPE = {
    .name = TCP_LEVEL4_TYPE_NAME,
    .info = "Template Tcp/Ip level 4 driver",
    .guid = {0xC4C5DA97, 0x63F0, 0x4E4A, {0xA0, 0x7F, 0x88, 0x28, 0x0E, 0x4E, 0x9A, 0xFD}},
    .parameters = kParameters,
    .createInterface = CreateInterfaceOf<DrvTemplateL4TcpIpInterface>,
};

constinit const DeviceTypeTable TCP_LEVEL2_ROUTE_TYPE = {
    .name = TCP_LEVEL2_ROUTE_TYPE_NAME,
    .info = "Template Tcp/Ip level 2 router driver",
    .guid = {0x0A2DA57E, 0xA87A, 0x4BFC, {0x84, 0xB2, 0x6C, 0x8D, 0xF4, 0x5B, 0x39, 0xAA}},
    .parameters = kParameters,
    .createInterface = CreateInterfaceOf<DrvTemplateL2RouteTcpIpInterface>,
};
