#include "transports/DrvTemplateCustom.h"

#include "core/DeviceCompatibility.h"

DrvTemplateCustom::DrvTemplateCustom(GatewayInterface* gateway, DrvInterface* iface, DeviceDescription* desc)
    : DrvBase(gateway, iface, desc) {}

DrvTemplateCustom::~DrvTemplateCustom() = default;

// There is no link to open: the driver stays closed and no thread is started.
int DrvTemplateCustom::Open() {
    return 0;
}

void DrvTemplateCustom::Close() {}

void DrvTemplateCustom::SendMessageA() {}

// A device without a link has nothing in common with another description.
int DrvTemplateCustom::DeviceCompatible(DeviceDescription* /*other*/) {
    return DEVICE_OTHER_TYPE;
}

// The driver never hands a buffer to the host.
void DrvTemplateCustom::Delete(void* /*buffer*/) {}
