/*
 * Supplies the level 2 routing driver that the inherited forwarding calls use.
 */
#include "frame/DrvTemplateL2RouteTcpIpInterface.h"

#include "transports/DrvTemplateL2RouteTcpIp.h"

DrvTemplateL2RouteTcpIpInterface::DrvTemplateL2RouteTcpIpInterface(GatewayInterface* gateway,
                                                                   DeviceDescription* desc) {
    m_pDriver = new DrvTemplateL2RouteTcpIp(gateway, this, desc);
}

// The driver must go here, because the base destructor only clears the pointer.
DrvTemplateL2RouteTcpIpInterface::~DrvTemplateL2RouteTcpIpInterface() {
    DestroyDriver();
}

void* DrvTemplateL2RouteTcpIpInterface::Destroy(unsigned int flags) {
    return DestroyInterfaceObject(this, flags);
}
