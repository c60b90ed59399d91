#include "transports/DrvTemplateCustom.h"

DrvTemplateCustom::DrvTemplateCustom(GatewayInterface* gateway, DrvInterface* iface, DeviceDescription* desc)
    : DrvBase(gateway, iface, desc) {}

DrvTemplateCustom::~DrvTemplateCustom() = default;

// There is no link to open: the driver stays closed and no thread is started.
int DrvTemplateCustom::Open() {
    return 0;
}

void DrvTemplateCustom::Close() {}

void DrvTemplateCustom::SendMessageA() {}

int DrvTemplateCustom::DeviceCompatible(DeviceDescription* /*other*/) {
    return 1;
}

// The driver never hands a buffer to the host.
void DrvTemplateCustom::Delete(void* /*buffer*/) {}
