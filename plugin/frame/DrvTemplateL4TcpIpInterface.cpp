/*
 * Creates the level 4 driver behind the inherited calls and closes and deletes it when the
 * interface object is destroyed.
 */
#include "frame/DrvTemplateL4TcpIpInterface.h"

#include "transports/DrvTemplateL4TcpIp.h"

DrvTemplateL4TcpIpInterface::DrvTemplateL4TcpIpInterface(GatewayInterface* gateway, DeviceDescription* desc) {
    m_pDriver = new DrvTemplateL4TcpIp(gateway, this, desc);
}

DrvTemplateL4TcpIpInterface::~DrvTemplateL4TcpIpInterface() {
    DestroyDriver();
}

void* DrvTemplateL4TcpIpInterface::Destroy(unsigned int flags) {
    return DestroyInterfaceObject(this, flags);
}
