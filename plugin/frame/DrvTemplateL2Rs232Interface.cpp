/*
 * Binds a DrvTemplateL2Rs232 to the shared forwarding for as long as the interface object exists.
 */
#include "frame/DrvTemplateL2Rs232Interface.h"

#include "transports/DrvTemplateL2Rs232.h"

DrvTemplateL2Rs232Interface::DrvTemplateL2Rs232Interface(GatewayInterface* gateway, DeviceDescription* desc) {
    m_pDriver = new DrvTemplateL2Rs232(gateway, this, desc);
}

DrvTemplateL2Rs232Interface::~DrvTemplateL2Rs232Interface() {
    DestroyDriver();
}

// Without DRV_DESTROY_FREE the destructor still runs, but the memory stays allocated.
void* DrvTemplateL2Rs232Interface::Destroy(unsigned int flags) {
    return DestroyInterfaceObject(this, flags);
}
