#include "transports/DrvTemplateL4TcpIp.h"

#include "platform/Registry.h"
#include "platform/RegistryPaths.h"

DrvTemplateL4TcpIp::DrvTemplateL4TcpIp(GatewayInterface* gateway, DrvInterface* iface,
                                       DeviceDescription* desc)
    : DrvLevel4(gateway, iface, desc) {
    const std::string key = platform::DeviceTypeKey(TCP_LEVEL4_TYPE_NAME);
    m_ulTargetBufferSize = 0;
    platform::RegistryReadUInt32(key, "Buffersize", m_ulTargetBufferSize);
    std::uint32_t maxAnswer = DEFAULT_MAX_ANSWER_SIZE;
    if (platform::RegistryReadUInt32(key, "MaxAnswerSize", maxAnswer) && maxAnswer != 0)
        SetMaxAnswerSize(maxAnswer);
}

// The thread must never outlive the object: an open driver is closed first.
DrvTemplateL4TcpIp::~DrvTemplateL4TcpIp() {
    DrvTemplateL4TcpIp::Close();
}

int DrvTemplateL4TcpIp::Open() {
    if (!BeginOpen()) return 0;
    TcpLinkOptions options;
    options.bufferBytes = SOCKET_BUFFER_BYTES;
    if (!m_Link.Connect(m_Description, options)) return 0;
    if (!FinishOpen()) {
        std::lock_guard<std::recursive_mutex> lock(m_CritSect);
        m_Link.Release();
        return 0;
    }
    return 1;
}

void DrvTemplateL4TcpIp::Close() {
    RequestStop();
    {
        // Shutting the socket down makes the thread's blocked read or write return at once.
        std::lock_guard<std::recursive_mutex> lock(m_CritSect);
        m_Link.Wake();
    }
    WaitForThreadEnd();
    FinishClose();
}

void DrvTemplateL4TcpIp::CloseLink() {
    m_Link.Release();
}

int DrvTemplateL4TcpIp::DeviceCompatible(DeviceDescription* other) {
    return TcpDeviceCompatible(m_Description, other);
}

// In debug mode no time-out is applied, so a debugger may hold either side as long as it likes.
int DrvTemplateL4TcpIp::SetTimeout(std::uint32_t ms) {
    if (DebugMode()) return 0;
    return m_Link.SetTimeout(ms);
}

long DrvTemplateL4TcpIp::DrvRead(void* buffer, long count) {
    return m_Link.Read(buffer, count);
}

long DrvTemplateL4TcpIp::DrvWrite(void* buffer, long count) {
    return m_Link.Write(buffer, count);
}
