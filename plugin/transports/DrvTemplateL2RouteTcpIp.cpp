#include "transports/DrvTemplateL2RouteTcpIp.h"

#include "platform/Registry.h"
#include "platform/RegistryPaths.h"

DrvTemplateL2RouteTcpIp::DrvTemplateL2RouteTcpIp(GatewayInterface* gateway, DrvInterface* iface,
                                                 DeviceDescription* desc)
    : TcpTransport<DrvLevel2Route>(gateway, iface, desc) {
    const std::string key = platform::DeviceTypeKey(TCP_LEVEL2_ROUTE_TYPE_NAME);
    const platform::Registry registry = platform::Registry::Load();
    std::uint32_t blockSize = DEFAULT_BLOCK_SIZE;
    registry.ReadUInt32(key, "Blocksize", blockSize);
    // A block size of 0 would never advance through a request, and a huge one would not fit the
    // block and socket buffers: both fall back to the default.
    if (blockSize == 0 || blockSize > MAX_BLOCK_SIZE) {
        DebugOut("[%s] Blocksize %lu is out of range (1 to %lu), using %lu\n", DeviceName(),
                 static_cast<unsigned long>(blockSize), static_cast<unsigned long>(MAX_BLOCK_SIZE),
                 static_cast<unsigned long>(DEFAULT_BLOCK_SIZE));
        blockSize = DEFAULT_BLOCK_SIZE;
    }
    m_ulConfiguredBlockSize = blockSize;
    m_ulTargetBufferSize = blockSize;
    registry.ReadUInt32(key, "Buffersize", m_ulTargetBufferSize);
    std::uint32_t checksum = 0;
    registry.ReadUInt32(key, "Checksum", checksum);
    m_bChecksum = checksum != 0 ? 1 : 0;
    std::uint32_t maxAnswer = DEFAULT_MAX_ANSWER_SIZE;
    if (registry.ReadUInt32(key, "MaxAnswerSize", maxAnswer) && maxAnswer != 0) SetMaxAnswerSize(maxAnswer);
    m_LinkOptions.bufferBytes = DrvTemplateL2RouteTcpIp::GetBufferSize();
    m_LinkOptions.noDelay = true;
    m_LinkOptions.lingerOff = true;
}

// The thread must never outlive the object: an open driver is closed first.
DrvTemplateL2RouteTcpIp::~DrvTemplateL2RouteTcpIp() {
    DrvTemplateL2RouteTcpIp::Close();
}

// Called before a negative acknowledgement. A block refused by its header (wrong number, identity
// or size) leaves its data in the stream; dropping what has arrived keeps the next read on a
// header, so that the block the negative acknowledgement asks for is read again.
void DrvTemplateL2RouteTcpIp::Purge() {
    m_Link.Purge();
}

std::size_t DrvTemplateL2RouteTcpIp::InputWaiting() {
    return m_Link.Waiting();
}

std::uint32_t DrvTemplateL2RouteTcpIp::GetBufferSize() {
    return m_ulConfiguredBlockSize + static_cast<std::uint32_t>(RTS_HEADER_SIZE);
}

std::uint32_t DrvTemplateL2RouteTcpIp::GetBlockSize() {
    return m_ulConfiguredBlockSize;
}
