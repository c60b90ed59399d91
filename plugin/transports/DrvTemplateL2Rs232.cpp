#include "transports/DrvTemplateL2Rs232.h"

#include <algorithm>
#include <climits>

#include "platform/Clock.h"
#include "platform/ComPorts.h"
#include "platform/Registry.h"
#include "platform/RegistryPaths.h"

namespace {

constexpr std::uint32_t kSerialMaxBlockSize = 244;
constexpr std::uint32_t kDefaultTargetBufferSize = 2048;
constexpr std::uint32_t kPortTimeoutMs = 1000;
constexpr std::uint8_t kDefaultAddress = 1;
// How long the line must stay quiet at Open before the first frame goes out, and the most reads
// spent waiting for that.
constexpr std::uint32_t kQuietLineMs = 20;
constexpr int kMaxStaleReads = 64;

// Bits one character takes on the line: start, 8 data, parity, stop (one and a half counted as two).
std::uint32_t BitsPerChar(const platform::SerialSettings& settings) {
    const std::uint32_t parity = settings.parity == platform::ParityNone ? 0 : 1;
    const std::uint32_t stop = settings.stopBits == platform::StopBitsOne ? 1 : 2;
    return 1 + 8 + parity + stop;
}

int ClampCount(long count) {
    return count > INT_MAX ? INT_MAX : static_cast<int>(count);
}

}  // namespace

DrvTemplateL2Rs232::DrvTemplateL2Rs232(GatewayInterface* gateway, DrvInterface* iface,
                                       DeviceDescription* desc)
    : DrvLevel2(gateway, iface, desc) {
    m_ulMaxBlockSize = kSerialMaxBlockSize;
    m_ulTargetBufferSize = kDefaultTargetBufferSize;
    const platform::Registry registry = platform::Registry::Load();
    const std::string key = platform::DeviceTypeKey(RM7000_SERIAL_TYPE_NAME);
    registry.ReadUInt32(key, "Buffersize", m_ulTargetBufferSize);
    // An RS-485 adapter that hears its own transmission hands every frame back before the reply.
    std::uint32_t echo = 0;
    registry.ReadUInt32(key, "LocalEcho", echo);
    m_Tunnel.SetLocalEcho(echo != 0);
}

// An open driver is closed first: its thread uses the port and the tunnel, which go with this
// part of the object, so it must have ended before they do.
DrvTemplateL2Rs232::~DrvTemplateL2Rs232() {
    Close();
}

int DrvTemplateL2Rs232::Open() {
    if (BeginOpen() == 0) return 0;
    if (!OpenPort()) {
        AbortOpen();
        return 0;
    }
    ParameterDesc* address = m_Description.GetParameterById(serial_param::ADDRESS, PARAM_TYPE_ENUM);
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

bool DrvTemplateL2Rs232::OpenPort() {
    ParameterDesc* port = m_Description.GetParameterById(serial_param::PORT, PARAM_TYPE_ENUM);
    if (port == nullptr) return false;
    const std::uint32_t number = port->GetParameter()->GetNumber() + 1;
    const std::string path = platform::ComPortPath(platform::Registry::Load(), SerialPortMapKey(), number);
    // The host sees only that Open failed; the trace says why.
    if (path.empty()) {
        TraceOpenFailure("COM" + std::to_string(number) +
                         " has no usable device path (its mapping under the Ports key is not text)");
        return false;
    }
    if (!m_hPort.Open(path)) {
        TraceOpenFailure("COM" + std::to_string(number) + " (" + path +
                         ") cannot be opened: " + m_hPort.OpenFailure());
        return false;
    }
    m_sPortName = "COM" + std::to_string(number);
    m_sPortPath = path;
    Purge();

    ParameterDesc* baud = m_Description.GetParameterById(serial_param::BAUDRATE, PARAM_TYPE_ENUM);
    ParameterDesc* parity = m_Description.GetParameterById(serial_param::PARITY, PARAM_TYPE_ENUM);
    ParameterDesc* stopBits = m_Description.GetParameterById(serial_param::STOPBITS, PARAM_TYPE_ENUM);
    if (baud == nullptr || parity == nullptr || stopBits == nullptr) {
        m_hPort.Close();
        return false;
    }
    platform::SerialSettings settings;
    settings.baudRate = baud->GetParameter()->GetNumber();
    settings.parity = parity->GetParameter()->GetNumber();
    settings.stopBits = stopBits->GetParameter()->GetNumber();
    SetDCB(&settings);
    // A setting the port refuses is not reported: the line runs with what the port accepted.
    (void)m_hPort.Configure(settings);
    m_LinePort.SetLineTiming(settings.baudRate, BitsPerChar(settings));
    DrainStaleReplies();
    // A port whose device went away in the meantime (pulled out again at once) is no port.
    if (m_hPort.Loss() != platform::SerialLoss::None) {
        m_hPort.Close();
        return false;
    }
    m_LinePort.SetReplyTimeout(kPortTimeoutMs);
    m_hPort.SetWriteTimeout(kPortTimeoutMs);
    return true;
}

void DrvTemplateL2Rs232::TraceOpenFailure(const std::string& why) {
    StartDebugOut();
    DebugOut("[%s] Open: %s\n", DeviceName(), why.c_str());
    EndDebugOut();
}

// The frames carry no request number: a controller's reply to a frame sent before the last Close
// (or by another program) that arrives after the first frame of this opening would be taken as its
// reply, and the answer would be another request's. So the line is read until it has been quiet for
// a moment before anything is sent: 20 ms, or, when Close cut off a frame whose reply had not come,
// twice the longest reply time this connection has seen plus 20 ms (at most the quiet time the
// tunnel keeps after a missed reply in service).
std::uint32_t DrvTemplateL2Rs232::QuietAtOpenMs() const {
    if (!m_Tunnel.ReplyOwed()) return kQuietLineMs;
    const std::uint64_t quiet = 2ull * m_Tunnel.LongestReplyMs() + kQuietLineMs;
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(quiet, ModbusTunnel::QUIET_FLOOR_MS));
}

void DrvTemplateL2Rs232::DrainStaleReplies() {
    const std::uint32_t quietMs = QuietAtOpenMs();
    std::uint8_t sink[256];
    for (int i = 0; i < kMaxStaleReads && m_LinePort.PortReadFor(sink, sizeof sink, quietMs) > 0; ++i) {
    }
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
    if (differs(serial_param::PORT)) return 2;
    for (std::uint32_t id :
         {serial_param::BAUDRATE, serial_param::PARITY, serial_param::STOPBITS, serial_param::MOTOROLA}) {
        if (differs(id)) return 0;
    }
    return differs(serial_param::ADDRESS) ? 0 : 3;
}

int DrvTemplateL2Rs232::SetTimeout(std::uint32_t ms) {
    if (DebugMode() != 0) return 0;
    // 0 is no time-out a read could use; it must not leave the port with whatever the previous
    // request, perhaps of another channel, set.
    m_LinePort.SetReplyTimeout(ms != 0 ? ms : kPortTimeoutMs);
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

bool DrvTemplateL2Rs232::LinkLost() {
    return m_hPort.Loss() != platform::SerialLoss::None;
}

std::string DrvTemplateL2Rs232::LinkLossText() {
    std::string text = m_sPortName;
    if (m_sPortPath != m_sPortName) text += " (" + m_sPortPath + ")";
    return text + " is gone: " + m_hPort.LossText();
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

int DrvTemplateL2Rs232::LinePort::PortReadFor(std::uint8_t* buffer, int count, std::uint32_t waitMs) {
    UseReadTimeout(std::max<std::uint32_t>(waitMs, 1));
    return static_cast<int>(m_port.Read(buffer, static_cast<std::size_t>(count)));
}

std::uint64_t DrvTemplateL2Rs232::LinePort::NowMs() {
    return platform::TickCountMs();
}

std::uint32_t DrvTemplateL2Rs232::LinePort::WireMs(int count) {
    if (m_ulBaud == 0 || count <= 0) return 0;
    const std::uint64_t bits = static_cast<std::uint64_t>(count) * m_ulBitsPerChar;
    return static_cast<std::uint32_t>((bits * 1000 + m_ulBaud - 1) / m_ulBaud);
}

void DrvTemplateL2Rs232::LinePort::SetReplyTimeout(std::uint32_t ms) {
    m_ulReplyTimeout = ms;
    UseReadTimeout(ms);
}

void DrvTemplateL2Rs232::LinePort::SetLineTiming(std::uint32_t baud, std::uint32_t bitsPerChar) {
    m_ulBaud = baud;
    m_ulBitsPerChar = bitsPerChar;
}

// Changing the port's time-out is a system call on some platforms: only when it changes.
void DrvTemplateL2Rs232::LinePort::UseReadTimeout(std::uint32_t ms) {
    if (ms == m_ulPortTimeout) return;
    m_port.SetReadTimeout(ms);
    m_ulPortTimeout = ms;
}
