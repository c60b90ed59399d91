#include "transports/DrvTemplateL2RouteTcpIp.h"

#include "platform/Registry.h"
#include "platform/RegistryPaths.h"

DrvTemplateL2RouteTcpIp::DrvTemplateL2RouteTcpIp(GatewayInterface* gateway, DrvInterface* iface,
                                                 DeviceDescription* desc)
    : DrvLevel2Route(gateway, iface, desc) {
    const std::string key = platform::DeviceTypeKey(TCP_LEVEL2_ROUTE_TYPE_NAME);
    std::uint32_t blockSize = DEFAULT_BLOCK_SIZE;
    platform::RegistryReadUInt32(key, "Blocksize", blockSize);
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
    platform::RegistryReadUInt32(key, "Buffersize", m_ulTargetBufferSize);
    std::uint32_t checksum = 0;
    platform::RegistryReadUInt32(key, "Checksum", checksum);
    m_bChecksum = checksum != 0 ? 1 : 0;
    std::uint32_t maxAnswer = DEFAULT_MAX_ANSWER_SIZE;
    if (platform::RegistryReadUInt32(key, "MaxAnswerSize", maxAnswer) && maxAnswer != 0)
        SetMaxAnswerSize(maxAnswer);
}

// The thread must never outlive the object: an open driver is closed first.
DrvTemplateL2RouteTcpIp::~DrvTemplateL2RouteTcpIp() {
    DrvTemplateL2RouteTcpIp::Close();
}

int DrvTemplateL2RouteTcpIp::Open() {
    if (!BeginOpen()) return 0;
    TcpLinkOptions options;
    options.bufferBytes = GetBufferSize();
    options.noDelay = true;
    options.lingerOff = true;
    if (!m_Link.Connect(m_Description, options)) return 0;
    if (!FinishOpen()) {
        std::lock_guard<std::recursive_mutex> lock(m_CritSect);
        m_Link.Release();
        return 0;
    }
    return 1;
}

void DrvTemplateL2RouteTcpIp::Close() {
    RequestStop();
    {
        // Shutting the socket down makes the thread's blocked read or write return at once.
        std::lock_guard<std::recursive_mutex> lock(m_CritSect);
        m_Link.Wake();
    }
    WaitForThreadEnd();
    FinishClose();
}

void DrvTemplateL2RouteTcpIp::CloseLink() {
    m_Link.Release();
}

int DrvTemplateL2RouteTcpIp::DeviceCompatible(DeviceDescription* other) {
    return TcpDeviceCompatible(m_Description, other);
}

// In debug mode no time-out is applied, so a debugger may hold either side as long as it likes.
int DrvTemplateL2RouteTcpIp::SetTimeout(std::uint32_t ms) {
    if (DebugMode()) return 0;
    return m_Link.SetTimeout(ms);
}

long DrvTemplateL2RouteTcpIp::DrvRead(void* buffer, long count) {
    return m_Link.Read(buffer, count);
}

long DrvTemplateL2RouteTcpIp::DrvWrite(void* buffer, long count) {
    return m_Link.Write(buffer, count);
}

// Called before every acknowledgement. A block refused by its header (wrong number, identity or
// size) leaves its data in the stream; dropping what has arrived keeps the next read on a header,
// so that the block the negative acknowledgement asks for is read again. With a peer that waits
// for each acknowledgement nothing else can be pending here.
void DrvTemplateL2RouteTcpIp::Purge() {
    m_Link.Purge();
}

std::uint32_t DrvTemplateL2RouteTcpIp::GetBufferSize() {
    return m_ulConfiguredBlockSize + static_cast<std::uint32_t>(RTS_HEADER_SIZE);
}

std::uint32_t DrvTemplateL2RouteTcpIp::GetBlockSize() {
    return m_ulConfiguredBlockSize;
}
