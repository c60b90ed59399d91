/*
 * Construction reads the device type's registry values into inherited fields and destruction
 * closes the driver; all other behaviour comes from TcpTransport over DrvLevel4.
 */
#include "transports/DrvTemplateL4TcpIp.h"

#include "platform/Registry.h"
#include "platform/RegistryPaths.h"

DrvTemplateL4TcpIp::DrvTemplateL4TcpIp(GatewayInterface* gateway, DrvInterface* iface,
                                       DeviceDescription* desc)
    : TcpTransport<DrvLevel4>(gateway, iface, desc) {
    m_LinkOptions.bufferBytes = SOCKET_BUFFER_BYTES;
    const std::string key = platform::DeviceTypeKey(TCP_LEVEL4_TYPE_NAME);
    const platform::Registry registry = platform::Registry::Load();
    // Set before the unchecked read, so a missing value announces 0.
    m_ulTargetBufferSize = 0;
    registry.ReadUInt32(key, "Buffersize", m_ulTargetBufferSize);
    std::uint32_t maxAnswer = DEFAULT_MAX_ANSWER_SIZE;
    if (registry.ReadUInt32(key, "MaxAnswerSize", maxAnswer) && maxAnswer != 0) SetMaxAnswerSize(maxAnswer);
}

// The thread must never outlive the object: an open driver is closed first.
DrvTemplateL4TcpIp::~DrvTemplateL4TcpIp() {
    // Qualified because virtual dispatch stops at this class during destruction.
    DrvTemplateL4TcpIp::Close();
}
