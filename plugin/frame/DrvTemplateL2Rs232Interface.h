// The interface object of the device type "RM7000 serial": owns one DrvTemplateL2Rs232.
#pragma once

#include "frame/DrvBaseInterface.h"

class GatewayInterface;

class DrvTemplateL2Rs232Interface final : public DrvBaseInterface {
  public:
    DrvTemplateL2Rs232Interface(GatewayInterface* gateway, DeviceDescription* desc);
    ~DrvTemplateL2Rs232Interface();
    void* Destroy(unsigned int flags) override;
};
