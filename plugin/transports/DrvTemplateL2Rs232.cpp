#include "transports/DrvTemplateL2Rs232.h"

#include <climits>

#include "platform/ComPorts.h"
#include "platform/Registry.h"
#include "platform/RegistryPaths.h"

namespace {

constexpr std::uint32_t kSerialMaxBlockSize = 244;
constexpr std::uint32_t kDefaultTargetBufferSize = 2048;
constexpr std::uint32_t kPortTimeoutMs = 1000;
constexpr std::uint8_t kDefaultAddress = 1;

int ClampCount(long count) {
    return count > INT_MAX ? INT_MAX : static_cast<int>(count);
}

}  // namespace

DrvTemplateL2Rs232::DrvTemplateL2Rs232(GatewayInterface* gateway, DrvInterface* iface,
                                       DeviceDescription* desc)
    : DrvLevel2(gateway, iface, desc) {
    m_ulMaxBlockSize = kSerialMaxBlockSize;
    m_ulTargetBufferSize = kDefaultTargetBufferSize;
    platform::Registry::Load().ReadUInt32(platform::DeviceTypeKey("RM7000 serial"), "Buffersize",
                                          m_ulTargetBufferSize);
}

// An open driver is closed first: its thread uses the port and the tunnel, which go with this
// part of the object, so it must have ended before they do.
DrvTemplateL2Rs232::~DrvTemplateL2Rs232() {
    Close();
}

int DrvTemplateL2Rs232::Open() {
    if (BeginOpen() == 0) return 0;
    ParameterDesc* port = m_Description.GetParameterById(PARAM_PORT, PARAM_TYPE_ENUM);
    if (port == nullptr) return 0;
    const std::string path =
        platform::ComPortPath(platform::Registry::Load(), port->GetParameter()->GetNumber() + 1);
    if (path.empty() || !m_hPort.Open(path)) return 0;
    Purge();

    ParameterDesc* baud = m_Description.GetParameterById(PARAM_BAUDRATE, PARAM_TYPE_ENUM);
    ParameterDesc* parity = m_Description.GetParameterById(PARAM_PARITY, PARAM_TYPE_ENUM);
    ParameterDesc* stopBits = m_Description.GetParameterById(PARAM_STOPBITS, PARAM_TYPE_ENUM);
    if (baud == nullptr || parity == nullptr || stopBits == nullptr) {
        m_hPort.Close();
        return 0;
    }
    platform::SerialSettings settings;
    settings.baudRate = baud->GetParameter()->GetNumber();
    settings.parity = parity->GetParameter()->GetNumber();
    settings.stopBits = stopBits->GetParameter()->GetNumber();
    SetDCB(&settings);
    // A setting the port refuses is not reported: the line runs with what the port accepted.
    (void)m_hPort.Configure(settings);
    m_hPort.SetReadTimeout(kPortTimeoutMs);
    m_hPort.SetWriteTimeout(kPortTimeoutMs);

    ParameterDesc* address = m_Description.GetParameterById(PARAM_ADDRESS, PARAM_TYPE_ENUM);
    m_Tunnel.SetConfiguredAddress(
        address != nullptr ? static_cast<std::uint8_t>(address->GetParameter()->GetNumber() & 0xFFu)
                           : kDefaultAddress);
    // Reset before the thread starts, so that the thread never meets a tunnel being reset.
    m_Tunnel.TunnelTransfer(TUNNEL_RESET, nullptr, 0, &m_LinePort);

    if (FinishOpen() == 0) {
        m_hPort.Close();
        return 0;
    }
    return 1;
}

void DrvTemplateL2Rs232::Close() {
    RequestStop();
    // A read waiting on a silent line returns at once, so the thread ends without a forced stop.
    m_hPort.Interrupt();
    WaitForThreadEnd();
    FinishClose();
}

void DrvTemplateL2Rs232::CloseLink() {
    m_hPort.Close();
}

int DrvTemplateL2Rs232::DeviceCompatible(DeviceDescription* other) {
    if (other == nullptr) return 0;
    if (!IsEqualGUID(other->GetGUID(), m_Description.GetGUID())) return 1;
    auto differs = [&](std::uint32_t id) {
        ParameterDesc* mine = m_Description.GetParameterById(id, PARAM_TYPE_ENUM);
        ParameterDesc* theirs = other->GetParameterById(id, PARAM_TYPE_ENUM);
        return mine == nullptr || theirs == nullptr || (*mine != *theirs) != 0;
    };
    if (differs(PARAM_PORT)) return 2;
    for (std::uint32_t id : {PARAM_BAUDRATE, PARAM_PARITY, PARAM_STOPBITS, PARAM_MOTOROLA}) {
        if (differs(id)) return 0;
    }
    return differs(PARAM_ADDRESS) ? 0 : 3;
}

int DrvTemplateL2Rs232::SetTimeout(std::uint32_t ms) {
    if (DebugMode() != 0) return 0;
    // 0 is no time-out a read could use; it must not leave the port with whatever the previous
    // request, perhaps of another channel, set.
    m_hPort.SetReadTimeout(ms != 0 ? ms : kPortTimeoutMs);
    return 0;
}

long DrvTemplateL2Rs232::DrvRead(void* buffer, long count) {
    if (!m_hPort.IsOpen()) return -1;
    return m_Tunnel.TunnelTransfer(TUNNEL_READ, buffer, ClampCount(count), &m_LinePort);
}

long DrvTemplateL2Rs232::DrvWrite(void* buffer, long count) {
    if (!m_hPort.IsOpen()) return -1;
    return m_Tunnel.TunnelTransfer(TUNNEL_WRITE, buffer, ClampCount(count), &m_LinePort);
}

void DrvTemplateL2Rs232::Purge() {
    if (m_hPort.IsOpen()) m_hPort.Purge(true, true);
}

int DrvTemplateL2Rs232::SetDCB(platform::SerialSettings* /*settings*/) {
    return 0;
}

int DrvTemplateL2Rs232::LinePort::PortWrite(const std::uint8_t* bytes, int count) {
    return static_cast<int>(m_port.Write(bytes, static_cast<std::size_t>(count)));
}

int DrvTemplateL2Rs232::LinePort::PortRead(std::uint8_t* buffer, int count) {
    return static_cast<int>(m_port.Read(buffer, static_cast<std::size_t>(count)));
}

void DrvTemplateL2Rs232::LinePort::PurgeInput() {
    m_port.Purge(true, false);
}
