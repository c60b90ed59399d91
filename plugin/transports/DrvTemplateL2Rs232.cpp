#include "transports/DrvTemplateL2Rs232.h"

#include "platform/Registry.h"
#include "platform/RegistryPaths.h"

namespace {

constexpr std::uint32_t kDefaultTargetBufferSize = 2048;

}  // namespace

DrvTemplateL2Rs232::DrvTemplateL2Rs232(GatewayInterface* gateway, DrvInterface* iface,
                                       DeviceDescription* desc)
    : SerialTransport<>(gateway, iface, desc) {
    m_ulTargetBufferSize = kDefaultTargetBufferSize;
    const platform::Registry registry = platform::Registry::Load();
    const std::string key = platform::DeviceTypeKey(RM7000_SERIAL_TYPE_NAME);
    registry.ReadUInt32(key, "Buffersize", m_ulTargetBufferSize);
    // An RS-485 adapter that hears its own transmission hands every frame back before the reply.
    std::uint32_t echo = 0;
    registry.ReadUInt32(key, "LocalEcho", echo);
    m_Tunnel.SetLocalEcho(echo != 0);
}

// The thread must never outlive the object: an open driver is closed first.
DrvTemplateL2Rs232::~DrvTemplateL2Rs232() {
    Close();
}
