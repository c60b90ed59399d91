/*
 * Ties the common forwarding to a DrvTemplateCustom, which is given this object as well as the
 * gateway and the description.
 */
#include "frame/DrvTemplateCustomInterface.h"

#include "transports/DrvTemplateCustom.h"

DrvTemplateCustomInterface::DrvTemplateCustomInterface(GatewayInterface* gateway, DeviceDescription* desc) {
    m_pDriver = new DrvTemplateCustom(gateway, this, desc);
}

DrvTemplateCustomInterface::~DrvTemplateCustomInterface() {
    DestroyDriver();
}

void* DrvTemplateCustomInterface::Destroy(unsigned int flags) {
    return DestroyInterfaceObject(this, flags);
}
