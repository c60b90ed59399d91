// The TCP connection of the two TCP/IP transports: where the device points (parameters "Port"
// and "Address"), how its socket is set up, the per-channel time-outs, the byte channel, and the
// comparison of two device configurations.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/TcpSocket.h"

class DeviceDescription;

struct TcpLinkOptions {
    std::uint32_t bufferBytes = 0;  // SO_SNDBUF and SO_RCVBUF
    bool noDelay = false;           // Nagle's algorithm off
    bool lingerOff = false;         // SO_LINGER off
};

// Bound on one connection attempt. The system's own attempt can take minutes against an address
// that does not answer; Open should fail in a time a user waits for.
inline constexpr std::uint32_t TCP_CONNECT_TIMEOUT_MS = 15000;

class TcpLink {
  public:
    // Creates the socket, sets the options, resolves the destination from the description and
    // connects. False on any failure, with the socket released.
    bool Connect(DeviceDescription& desc, const TcpLinkOptions& options);
    // The two halves of connecting again to the destination the last Connect found (no name is
    // resolved again): a new socket with the options, then the attempt, bounded by boundMs or, when
    // that is 0 or longer, by Connect's bound, and woken by Wake. A failed attempt leaves the
    // socket to Release.
    bool Prepare(const TcpLinkOptions& options);
    bool ConnectAgain(std::uint32_t boundMs = 0);
    // Applies a send and receive time-out unless it is already in force. The last one applied is
    // remembered only when both could be set.
    int SetTimeout(std::uint32_t ms);
    long Read(void* buffer, long count);
    long Write(const void* buffer, long count);
    // Drops input that has arrived but not been read, without waiting; the bytes dropped.
    std::size_t Purge();
    // Bytes that have arrived and not been read, without waiting.
    std::size_t Waiting();
    // Wakes a read, write or connect blocked in the socket (from another thread).
    void Wake();
    void Release();
    bool IsValid() const { return m_Socket.IsValid(); }
    // Why the last Connect failed, as a phrase for the trace; empty after a success.
    const std::string& FailureText() const { return m_sFailure; }

    platform::TcpSocket m_Socket;
    std::uint32_t m_ulSocketTimeout = 0;
    // Destination found by the last Connect: IPv4 address in network order, port in host order.
    std::uint32_t m_ulAddress = 0;
    std::uint16_t m_wPort = 0;
    std::string m_sFailure;
};

// Compares the host's description with the driver's own: 1 other device type, 2 other
// destination, 0 other address unresolvable or other byte order, 3 the same.
int TcpDeviceCompatible(DeviceDescription& own, DeviceDescription* other);
