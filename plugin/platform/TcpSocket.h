// A TCP client socket over IPv4, as the two TCP/IP transports use it: blocking reads and writes
// bounded by a time-out, a bounded connect, and a Shutdown that another thread may call to wake a
// read, write or connect that is blocked in this socket.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "platform/InPlace.h"

namespace platform {

// An IPv4 address in network byte order. The all-ones value is also the "no address" result.
inline constexpr std::uint32_t IPV4_NONE = 0xFFFFFFFFu;

// A dotted IPv4 address ("127.0.0.1", also the short forms inet_aton knows). No name lookup.
bool ParseIPv4(const char* text, std::uint32_t& address);
// A dotted address, else the first IPv4 address the resolver gives for the host name.
bool ResolveIPv4(const char* text, std::uint32_t& address);

// How the last connection attempt ended, for the trace of a device that did not open.
enum class ConnectOutcome { Connected, Refused, TimedOut, Unreachable, Stopped, Failed };

// Room for the system's side of a socket (its descriptor on POSIX; the socket, its network-event
// and stop handles, the time-out and the last connect error on Windows); each platform source
// checks its own.
inline constexpr std::size_t TCP_SOCKET_ROOM = 6 * sizeof(void*);

class TcpSocket {
  public:
    TcpSocket() noexcept;
    ~TcpSocket();
    TcpSocket(const TcpSocket&) = delete;
    TcpSocket& operator=(const TcpSocket&) = delete;

    // Creates an IPv4 stream socket; false when the system refuses one.
    bool Create();
    bool IsValid() const;

    // SO_SNDBUF, then SO_RCVBUF.
    bool SetBufferSizes(std::uint32_t sendBytes, std::uint32_t receiveBytes);
    bool SetNoDelay(bool on);
    // Linger off: close returns at once and the system sends what is left in the background.
    bool SetLingerOff();
    // Send time-out, then receive time-out, in milliseconds; 0 waits without limit.
    bool SetTimeouts(std::uint32_t ms);

    // Connects to address (network byte order) and port (host order), giving up after timeoutMs
    // or when Shutdown is called from another thread, also one that comes before the attempt has
    // started. The socket stays blocking afterwards.
    bool Connect(std::uint32_t address, std::uint16_t port, std::uint32_t timeoutMs);
    // How the last Connect ended; read by the thread that called it.
    ConnectOutcome LastConnectOutcome() const { return m_lastConnect; }

    // One receive: the bytes read (> 0), 0 when the peer closed, -1 on failure, time-out or after
    // Shutdown.
    long Recv(void* buffer, long count);
    // Writes all count bytes unless the socket fails or times out: the bytes written, or -1 when
    // none could be written.
    long Send(const void* buffer, long count);

    // Reads and drops what has already arrived, without waiting; at most `limit` bytes. Returns
    // the bytes dropped.
    std::size_t DiscardPending(std::size_t limit);

    // Bytes that have arrived and not been read yet, without waiting; 0 when none or on failure.
    std::size_t Pending();

    // Wakes every call blocked in this socket; later reads and writes fail at once.
    void Shutdown();
    // Releases the socket; the object is invalid afterwards. Safe to call twice.
    void Close();

  private:
    // The system's socket and what works on it alone; each platform source defines it, as a
    // member so that it may use the socket's shared state.
    struct System;
    System& Sys() noexcept;
    const System& Sys() const noexcept;

    ConnectOutcome m_lastConnect = ConnectOutcome::Failed;
    // Set by Shutdown, cleared by Create: a connection attempt that starts after a Shutdown fails.
    std::atomic<bool> m_bShutdown{false};
    InPlace<TCP_SOCKET_ROOM> m_system;
};

}  // namespace platform
