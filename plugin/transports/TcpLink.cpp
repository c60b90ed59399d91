/*
 * Turns a device's "Address" and "Port" into a connected socket and carries the bytes over it.
 * Connect makes the socket with its options, finds the destination, stores it in the members and
 * hands over to ConnectAgain, which reads it from there. A later reconnect therefore needs just
 * Prepare and ConnectAgain, in that order, after a Connect that found the destination. Failures on
 * the way end as a phrase in m_sFailure with the socket closed. The device comparison uses the
 * same address resolution as Connect, so both treat an empty or named address alike.
 */
#include "transports/TcpLink.h"

#include <cstring>
#include <string>

#include "core/DeviceCompatibility.h"
#include "frame/TcpTypes.h"
#include "host/GUtil.h"

namespace {

enum class Resolved { Address, Unresolvable };

// The text of "Address": an empty text stands for the all-ones address, as the platform's
// address parser reports "no address"; otherwise a dotted address or a host name.
Resolved ResolveAddressText(const std::string& text, std::uint32_t& address) {
    // Handled before the resolver is called, so an empty text causes no name look-up and cannot
    // fail.
    if (text.empty()) {
        address = platform::IPV4_NONE;
        return Resolved::Address;
    }
    return platform::ResolveIPv4(text.c_str(), address) ? Resolved::Address : Resolved::Unresolvable;
}

// The destination of the device; false with the reason in `failure`.
bool Destination(DeviceDescription& desc, std::uint32_t& address, std::uint16_t& port, std::string& failure) {
    ParameterDesc* portParam = desc.GetParameterById(tcp_param::PORT, PARAM_TYPE_ANY);
    if (portParam == nullptr) {
        failure = "the device has no parameter \"Port\"";
        return false;
    }
    // Keeps the low 16 bits: 65538 would become port 2.
    port = static_cast<std::uint16_t>(portParam->GetParameter()->GetNumber() & 0xFFFF);
    // A device without "Address" is no failure here: it gets the same all-ones address as an empty
    // text.
    address = platform::IPV4_NONE;
    ParameterDesc* addressParam = desc.GetParameterById(tcp_param::ADDRESS, PARAM_TYPE_TEXT);
    if (addressParam == nullptr) return true;
    const std::string text = addressParam->GetParameter()->GetText();
    if (ResolveAddressText(text, address) == Resolved::Address) return true;
    failure = "the name look-up of \"" + text + "\" failed";
    return false;
}

std::string DottedAddress(std::uint32_t address) {
    // Reading the bytes in memory order gives the dotted order on any processor, with no swapping.
    const auto* b = reinterpret_cast<const unsigned char*>(&address);  // network byte order
    return std::to_string(b[0]) + "." + std::to_string(b[1]) + "." + std::to_string(b[2]) + "." +
           std::to_string(b[3]);
}

const char* OutcomeText(platform::ConnectOutcome outcome) {
    switch (outcome) {
        case platform::ConnectOutcome::Refused:
            return "the connection was refused";
        case platform::ConnectOutcome::TimedOut:
            return "the connection attempt timed out";
        case platform::ConnectOutcome::Unreachable:
            return "the network or host is unreachable";
        case platform::ConnectOutcome::Stopped:
            return "the connection attempt was stopped by Close";
        default:
            return "the connection attempt failed";
    }
}

// True when the low byte of the parameter is not 0, so 1 counts as set and 256 does not; a missing
// parameter counts as not set.
bool MotorolaFlag(DeviceDescription& desc) {
    ParameterDesc* p = desc.GetParameterById(tcp_param::MOTOROLA, PARAM_TYPE_ANY);
    return p != nullptr && (p->GetParameter()->GetNumber() & 0xFF) != 0;
}

}  // namespace

bool TcpLink::Connect(DeviceDescription& desc, const TcpLinkOptions& options) {
    m_sFailure.clear();
    // Prepare has closed the socket itself when an option fails, so nothing is left to release
    // here.
    if (!Prepare(options)) {
        m_sFailure = "no socket could be made with the device's options";
        return false;
    }
    std::uint32_t address = 0;
    std::uint16_t port = 0;
    bool ok = Destination(desc, address, port, m_sFailure);
    if (ok) {
        // Must be stored before ConnectAgain, which takes its destination from these members. They
        // stay set when the attempt fails.
        m_ulAddress = address;
        m_wPort = port;
        ok = ConnectAgain();
        if (!ok) {
            const platform::ConnectOutcome outcome = m_Socket.LastConnectOutcome();
            m_sFailure = OutcomeText(outcome);
            if (outcome == platform::ConnectOutcome::TimedOut) {
                m_sFailure += " after " + std::to_string(TCP_CONNECT_TIMEOUT_MS) + " ms";
            }
            m_sFailure += " (" + DottedAddress(address) + " port " + std::to_string(port) + ")";
        }
    }
    if (!ok) m_Socket.Close();
    return ok;
}

bool TcpLink::Prepare(const TcpLinkOptions& options) {
    // A new socket has none of the old one's time-outs. Without this reset, SetTimeout would take
    // an equal value for already applied and skip it.
    m_ulSocketTimeout = 0;
    if (!m_Socket.Create()) return false;
    // Each option is tried only while the ones before it succeeded, and one refusal gives up the
    // whole socket.
    bool ok = m_Socket.SetBufferSizes(options.bufferBytes, options.bufferBytes);
    if (ok && options.noDelay) ok = m_Socket.SetNoDelay(true);
    if (ok && options.lingerOff) ok = m_Socket.SetLingerOff();
    if (!ok) m_Socket.Close();
    return ok;
}

bool TcpLink::ConnectAgain(std::uint32_t boundMs) {
    // With the limit of 15000 ms, 0 and 20000 both become 15000, while 3000 stays 3000.
    const std::uint32_t bound =
        boundMs == 0 || boundMs > TCP_CONNECT_TIMEOUT_MS ? TCP_CONNECT_TIMEOUT_MS : boundMs;
    return m_Socket.Connect(m_ulAddress, m_wPort, bound);
}

// Returns 1 when a new time-out was applied, and 0 when the socket is not valid, the value is
// unchanged or setting it failed. After a failure the old value stays remembered, so the next call
// with the new one tries again.
int TcpLink::SetTimeout(std::uint32_t ms) {
    if (!m_Socket.IsValid() || ms == m_ulSocketTimeout) return 0;
    if (!m_Socket.SetTimeouts(ms)) return 0;
    m_ulSocketTimeout = ms;
    return 1;
}

long TcpLink::Read(void* buffer, long count) {
    return m_Socket.Recv(buffer, count);
}

long TcpLink::Write(const void* buffer, long count) {
    return m_Socket.Send(buffer, count);
}

std::size_t TcpLink::Purge() {
    // Bounded, so that a peer that never stops sending cannot hold the thread here.
    constexpr std::size_t kPurgeLimit = 64u * 1024u * 1024u;
    return m_Socket.DiscardPending(kPurgeLimit);
}

std::size_t TcpLink::Waiting() {
    return m_Socket.Pending();
}

// Shuts the connection down but leaves the socket to Release, because another thread may still be
// inside a call on it.
void TcpLink::Wake() {
    m_Socket.Shutdown();
}

void TcpLink::Release() {
    m_Socket.Close();
}

int TcpDeviceCompatible(DeviceDescription& own, DeviceDescription* other) {
    if (other == nullptr || !IsEqualGUID(own.GetGUID(), other->GetGUID())) return DEVICE_OTHER_TYPE;
    ParameterDesc* ownPort = own.GetParameterById(tcp_param::PORT, PARAM_TYPE_ANY);
    ParameterDesc* otherPort = other->GetParameterById(tcp_param::PORT, PARAM_TYPE_ANY);
    if (ownPort == nullptr || otherPort == nullptr || (*ownPort != *otherPort)) return DEVICE_OTHER_LINK;
    ParameterDesc* ownAddress = own.GetParameterById(tcp_param::ADDRESS, PARAM_TYPE_TEXT);
    ParameterDesc* otherAddress = other->GetParameterById(tcp_param::ADDRESS, PARAM_TYPE_TEXT);
    if (ownAddress == nullptr || otherAddress == nullptr) return DEVICE_OTHER_LINK;
    // Equal texts need no look-up. Different texts can still mean one destination, such as a host
    // name and the dotted address it resolves to, so the resolved addresses decide.
    if (*ownAddress != *otherAddress) {
        std::uint32_t otherIp = 0;
        std::uint32_t ownIp = 0;
        // The host's address is resolved first, so when neither can be resolved the answer is
        // DEVICE_OTHER_SETTINGS.
        if (ResolveAddressText(otherAddress->GetParameter()->GetText(), otherIp) != Resolved::Address)
            return DEVICE_OTHER_SETTINGS;
        if (ResolveAddressText(ownAddress->GetParameter()->GetText(), ownIp) != Resolved::Address)
            return DEVICE_OTHER_LINK;
        if (ownIp != otherIp) return DEVICE_OTHER_LINK;
    }
    // Reached once type, port and address agree, so the byte order alone decides between the last
    // two results.
    return MotorolaFlag(own) == MotorolaFlag(*other) ? DEVICE_SAME : DEVICE_OTHER_SETTINGS;
}
