// DrvTemplateCustom: the driver of the device type "Template (Custom)". It has the whole DrvBase
// machinery (channels, channel values, queue, trace) but no protocol and no link: it can be
// listed, created, configured and destroyed, and never opens, so every Send is refused.
#pragma once

#include "core/DrvBase.h"

class DrvTemplateCustom : public DrvBase {
  public:
    DrvTemplateCustom(GatewayInterface* gateway, DrvInterface* iface, DeviceDescription* desc);
    ~DrvTemplateCustom() override;

    int Open() override;
    void Close() override;
    void SendMessageA() override;
    int DeviceCompatible(DeviceDescription* other) override;
    void Delete(void* buffer) override;
};
