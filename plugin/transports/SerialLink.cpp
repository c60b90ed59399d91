/*
 * Opens the serial port a device's parameters point at, reads off late bytes, and passes the
 * tunnel's reads and writes on to it. Connect works in a fixed order: open and purge, apply the
 * settings, record the line's timing, drain, then set the working time-outs. The link and its
 * LinePort share one port object, so the tunnel uses the port Connect has set up. LinePort
 * remembers the read time-out it last gave the port, so asking for the same one again costs
 * nothing. The comparison at the end looks at parameters alone and touches no port.
 */
#include "transports/SerialLink.h"

#include <algorithm>

#include "core/DeviceCompatibility.h"
#include "frame/Rm7000SerialType.h"
#include "host/GUtil.h"
#include "platform/ComPorts.h"
#include "platform/Registry.h"

namespace {

// The most reads spent waiting for the line to be quiet at Open.
constexpr int kMaxStaleReads = 64;

// Bits one character takes on the line: start, 8 data, parity, stop (one and a half counted as two).
std::uint32_t BitsPerChar(const platform::SerialSettings& settings) {
    const std::uint32_t parity = settings.parity == platform::ParityNone ? 0 : 1;
    const std::uint32_t stop = settings.stopBits == platform::StopBitsOne ? 1 : 2;
    // With parity and one stop bit this gives 1 + 8 + 1 + 1 = 11; without parity, 10.
    return 1 + 8 + parity + stop;
}

}  // namespace

bool SerialLink::Connect(DeviceDescription& desc, std::uint32_t quietMs, const SettingsHook& beforeApply) {
    m_sFailure.clear();
    if (!OpenNamedPort(desc)) return false;
    Purge();

    ParameterDesc* baud = desc.GetParameterById(serial_param::BAUDRATE, PARAM_TYPE_ENUM);
    ParameterDesc* parity = desc.GetParameterById(serial_param::PARITY, PARAM_TYPE_ENUM);
    ParameterDesc* stopBits = desc.GetParameterById(serial_param::STOPBITS, PARAM_TYPE_ENUM);
    // The port is already open here, so giving up must close it again.
    if (baud == nullptr || parity == nullptr || stopBits == nullptr) {
        m_hPort.Close();
        return false;
    }
    platform::SerialSettings settings;
    settings.baudRate = baud->GetParameter()->GetNumber();
    settings.parity = parity->GetParameter()->GetNumber();
    settings.stopBits = stopBits->GetParameter()->GetNumber();
    if (beforeApply) beforeApply(settings);
    // A setting the port refuses is not reported: the line runs with what the port accepted.
    (void)m_hPort.Configure(settings);
    // Taken from the settings as the hook left them, so a baud rate changed there also counts in
    // WireMs.
    m_LinePort.SetLineTiming(settings.baudRate, BitsPerChar(settings));
    DrainStaleReplies(quietMs);
    // A port whose device went away in the meantime (pulled out again at once) is no port.
    if (m_hPort.Loss() != platform::SerialLoss::None) {
        m_hPort.Close();
        return false;
    }
    // Must come after the drain, which leaves the port with the short quiet time as its read
    // time-out.
    m_LinePort.SetReplyTimeout(SERIAL_PORT_TIMEOUT_MS);
    m_hPort.SetWriteTimeout(SERIAL_PORT_TIMEOUT_MS);
    return true;
}

bool SerialLink::OpenNamedPort(DeviceDescription& desc) {
    ParameterDesc* port = desc.GetParameterById(serial_param::PORT, PARAM_TYPE_ENUM);
    if (port == nullptr) return false;
    // The parameter counts from 0, so a value of 0 means COM1.
    const std::uint32_t number = port->GetParameter()->GetNumber() + 1;
    const std::string path = platform::ComPortPath(platform::Registry::Load(), SerialPortMapKey(), number);
    if (path.empty()) {
        m_sFailure = "COM" + std::to_string(number) +
                     " has no usable device path (its mapping under the Ports key is not text)";
        return false;
    }
    if (!m_hPort.Open(path)) {
        m_sFailure =
            "COM" + std::to_string(number) + " (" + path + ") cannot be opened: " + m_hPort.OpenFailure();
        return false;
    }
    // Stored once the port is open, so that LossText can name the port after its device has gone.
    m_sPortName = "COM" + std::to_string(number);
    m_sPortPath = path;
    return true;
}

void SerialLink::DrainStaleReplies(std::uint32_t quietMs) {
    std::uint8_t sink[256];
    // The first read that brings nothing within quietMs ends the loop. A line that never falls
    // quiet ends it after 64 reads, at most 64 * 256 = 16384 bytes.
    for (int i = 0; i < kMaxStaleReads && m_LinePort.PortReadFor(sink, sizeof sink, quietMs) > 0; ++i) {
    }
}

void SerialLink::Purge() {
    if (m_hPort.IsOpen()) m_hPort.Purge(true, true);
}

bool SerialLink::Lost() const {
    return m_hPort.Loss() != platform::SerialLoss::None;
}

std::string SerialLink::LossText() const {
    std::string text = m_sPortName;
    // Where the path is the same as the name, it is not repeated in brackets.
    if (m_sPortPath != m_sPortName) text += " (" + m_sPortPath + ")";
    return text + " is gone: " + m_hPort.LossText();
}

int SerialLink::LinePort::PortWrite(const std::uint8_t* bytes, int count) {
    return static_cast<int>(m_port.Write(bytes, static_cast<std::size_t>(count)));
}

int SerialLink::LinePort::PortRead(std::uint8_t* buffer, int count) {
    return static_cast<int>(m_port.Read(buffer, static_cast<std::size_t>(count)));
}

void SerialLink::LinePort::PurgeInput() {
    m_port.Purge(true, false);
}

int SerialLink::LinePort::PortReadFor(std::uint8_t* buffer, int count, std::uint32_t waitMs) {
    // A wait of 0 would equal the initial "unknown" time-out, and UseReadTimeout would then leave
    // the port unset; 1 ms is the shortest wait asked for.
    UseReadTimeout(std::max<std::uint32_t>(waitMs, 1));
    return static_cast<int>(m_port.Read(buffer, static_cast<std::size_t>(count)));
}

std::uint32_t SerialLink::LinePort::WireMs(int count) {
    // Without a baud rate, as before the first Connect, there is no time to work out and nothing
    // to divide by.
    if (m_ulBaud == 0 || count <= 0) return 0;
    const std::uint64_t bits = static_cast<std::uint64_t>(count) * m_ulBitsPerChar;
    // Rounded up, so that the result is not shorter than the time on the wire: 8 characters of 11
    // bits at 9600 baud are 88 bits, 9.17 ms, and give 10. The sum is done in 64 bits because bits
    // * 1000 can outgrow 32.
    return static_cast<std::uint32_t>((bits * 1000 + m_ulBaud - 1) / m_ulBaud);
}

void SerialLink::LinePort::SetReplyTimeout(std::uint32_t ms) {
    m_ulReplyTimeout = ms;
    UseReadTimeout(ms);
}

void SerialLink::LinePort::SetLineTiming(std::uint32_t baud, std::uint32_t bitsPerChar) {
    m_ulBaud = baud;
    m_ulBitsPerChar = bitsPerChar;
}

// Changing the port's time-out is a system call on some platforms: only when it changes.
void SerialLink::LinePort::UseReadTimeout(std::uint32_t ms) {
    if (ms == m_ulPortTimeout) return;
    m_port.SetReadTimeout(ms);
    m_ulPortTimeout = ms;
}

// Goes from the coarsest difference to the finest and returns at the first one found, so another
// port is reported even when the line settings differ too.
int SerialDeviceCompatible(DeviceDescription& own, DeviceDescription* other) {
    if (other == nullptr) return DEVICE_OTHER_SETTINGS;
    if (!IsEqualGUID(other->GetGUID(), own.GetGUID())) return DEVICE_OTHER_TYPE;
    auto differs = [&](std::uint32_t id) {
        ParameterDesc* mine = own.GetParameterById(id, PARAM_TYPE_ENUM);
        ParameterDesc* theirs = other->GetParameterById(id, PARAM_TYPE_ENUM);
        // A parameter missing on either side counts as different, so two descriptions that both
        // lack it do not match.
        return mine == nullptr || theirs == nullptr || (*mine != *theirs) != 0;
    };
    if (differs(serial_param::PORT)) return DEVICE_OTHER_LINK;
    for (std::uint32_t id :
         {serial_param::BAUDRATE, serial_param::PARITY, serial_param::STOPBITS, serial_param::MOTOROLA}) {
        if (differs(id)) return DEVICE_OTHER_SETTINGS;
    }
    return differs(serial_param::ADDRESS) ? DEVICE_OTHER_SETTINGS : DEVICE_SAME;
}
