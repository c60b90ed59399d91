// The interface object of the device type "Tcp/Ip Template (Level 2 routing)": owns one
// DrvTemplateL2RouteTcpIp.
#pragma once

#include "frame/DrvBaseInterface.h"

class GatewayInterface;

class DrvTemplateL2RouteTcpIpInterface final : public DrvBaseInterface {
  public:
    DrvTemplateL2RouteTcpIpInterface(GatewayInterface* gateway, DeviceDescription* desc);
    ~DrvTemplateL2RouteTcpIpInterface();
    void* Destroy(unsigned int flags) override;
};
