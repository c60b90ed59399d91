// DrvTemplateL2Rs232: the driver of the device type "RM7000 serial": DrvLevel2 over the serial
// port the device's parameters name, through this connection's own Modbus RTU tunnel
// (SerialTransport on a SerialLink).
//
// Registry, under the device type's key: "Buffersize" (announced to the host as DWord 4, default
// 2048) and "LocalEcho" (non-zero: the line hands every frame back before its reply).
#pragma once

#include <cstdint>

#include "frame/Rm7000SerialType.h"
#include "transports/SerialTransport.h"

class DrvTemplateL2Rs232 : public SerialTransport<> {
  public:
    DrvTemplateL2Rs232(GatewayInterface* gateway, DrvInterface* iface, DeviceDescription* desc);
    ~DrvTemplateL2Rs232() override;
};
