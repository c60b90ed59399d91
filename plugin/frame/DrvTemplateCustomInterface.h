// The interface object of the device type "Template (Custom)": owns one DrvTemplateCustom.
#pragma once

#include "frame/DrvBaseInterface.h"

class GatewayInterface;

class DrvTemplateCustomInterface final : public DrvBaseInterface {
  public:
    DrvTemplateCustomInterface(GatewayInterface* gateway, DeviceDescription* desc);
    ~DrvTemplateCustomInterface();
    void* Destroy(unsigned int flags) override;
};
