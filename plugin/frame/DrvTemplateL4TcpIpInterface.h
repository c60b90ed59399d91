// The interface object of the device type "Tcp/Ip Template (Level 4)": owns one DrvTemplateL4TcpIp.
#pragma once

#include "frame/DrvBaseInterface.h"

class GatewayInterface;

class DrvTemplateL4TcpIpInterface final : public DrvBaseInterface {
  public:
    DrvTemplateL4TcpIpInterface(GatewayInterface* gateway, DeviceDescription* desc);
    ~DrvTemplateL4TcpIpInterface();
    void* Destroy(unsigned int flags) override;
};
