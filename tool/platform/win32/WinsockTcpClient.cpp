#include "platform/win32/WinsockTcpClient.h"

// The TCP information of Windows 10 1703 is asked for at run time; older systems refuse it.
#undef NTDDI_VERSION
#define NTDDI_VERSION 0x0A000003  // NTDDI_WIN10_RS2
#include <winsock2.h>
// After winsock2.h, which it builds on.
#include <mstcpip.h>
#include <ws2tcpip.h>

#include <chrono>
#include <cstring>
#include <memory>

#include "core/ResponsiveWait.h"
#include "platform/win32/Utf16.h"

namespace fwflash {
namespace {

// The class keeps its socket as a std::uintptr_t, so its header needs no Windows header; the two
// must be the same size.
static_assert(sizeof(SOCKET) == sizeof(std::uintptr_t));

// The send buffer: a write completes once all but this much of what was written is acknowledged,
// so the module's pace shows in the writes. Large enough for a few chunks in flight, so that a
// module that acknowledges promptly sees the stream paced as before.
constexpr int kSendBuffer = 8192;

struct AddrInfoDeleter {
    void operator()(addrinfoW* list) const { ::FreeAddrInfoW(list); }
};

enum class Ready { Yes, TimedOut, Failed };

// Waits until the socket can be read (or written, `forWrite`); a failed connect shows as an
// exception condition. With a pump, the window keeps answering meanwhile.
Ready WaitFor(SOCKET s, bool forWrite, int timeoutMs, MessagePump* pump) {
    ResponsiveWait wait(std::chrono::milliseconds(timeoutMs), pump);
    for (;;) {
        // select overwrites the sets with its answer, so they are filled anew for each slice.
        fd_set ready;
        fd_set failed;
        FD_ZERO(&ready);
        FD_ZERO(&failed);
        FD_SET(s, &ready);
        FD_SET(s, &failed);
        const int sliceMs = wait.NextSliceMs();
        // Whole seconds and the rest in microseconds: 1500 ms gives 1 and 500,000.
        timeval limit{sliceMs / 1000, (sliceMs % 1000) * 1000};
        const int n = ::select(0, forWrite ? nullptr : &ready, forWrite ? &ready : nullptr, &failed, &limit);
        if (n < 0 || (n > 0 && FD_ISSET(s, &failed))) return Ready::Failed;
        if (n > 0) return Ready::Yes;
        // Checked only after select, so a socket that becomes ready in the last slice still
        // counts.
        if (wait.Expired()) return Ready::TimedOut;
        wait.Breathe();
    }
}

// Whether a connection that reads as closed by the peer was reset instead: some Windows Sockets
// (Wine's) report a reset as the end of the data, and only a send tells. A send of nothing puts
// nothing on the wire.
bool WasReset(SOCKET s) {
    const char nothing = 0;
    if (::send(s, &nothing, 0, 0) != SOCKET_ERROR) return false;
    const int error = ::WSAGetLastError();
    return error == WSAECONNRESET || error == WSAECONNABORTED || error == WSAESHUTDOWN;
}

// The system's words for a socket error; a code it has no words for (a name look-up may return
// one under Wine) is shown as the signed number it is.
std::string SocketError(int code) {
    // SystemErrorText shows an unknown code unsigned: -2 would read "system error 4294967294", and
    // becomes "error -2" here. The test relies on that exact prefix.
    const std::string text = SystemErrorText(static_cast<unsigned long>(code));
    return text.rfind("system error ", 0) == 0 ? "error " + std::to_string(code) : text;
}

// Why a name gave no address. An IPv6 address such as "::1" has no IPv4 address, which the
// system may report with a code it has no words for.
std::string LookupError(int code) {
    // Recognises an unknown code by the "error " that SocketError puts first, giving for example
    // "no IPv4 address for it (error -2)".
    const std::string text = SocketError(code);
    return text.rfind("error ", 0) == 0 ? "no IPv4 address for it (" + text + ")" : text;
}

}  // namespace

WinsockTcpClient::WinsockTcpClient() : socket_(INVALID_SOCKET) {
    WSADATA data;
    // Each successful start needs one WSACleanup, so the result is kept for the destructor.
    started_ = ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
}

WinsockTcpClient::~WinsockTcpClient() {
    // The socket has to be closed while the library is still running.
    Disconnect();
    if (started_) ::WSACleanup();
}

bool WinsockTcpClient::connected() const {
    return socket_ != INVALID_SOCKET;
}

bool WinsockTcpClient::Fail(const std::string& text) {
    error_ = text;
    return false;
}

bool WinsockTcpClient::Connect() {
    Disconnect();
    if (!started_) return Fail("Windows Sockets could not be started");
    if (host_.empty()) return Fail("no module address given");
    addrinfoW hints{};
    // With only IPv4 asked for, each result holds a sockaddr_in, which the copy below depends on.
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfoW* found = nullptr;
    const int rc = ::GetAddrInfoW(Widen(host_).c_str(), nullptr, &hints, &found);
    if (rc != 0) return Fail("unknown address \"" + host_ + "\": " + LookupError(rc));
    std::unique_ptr<addrinfoW, AddrInfoDeleter> list(found);
    // The addresses are tried in order until one connects. Each gets the full connect time-out, so
    // two silent ones at 1000 ms take about two seconds; the error kept is that of the last.
    for (const addrinfoW* a = list.get(); a != nullptr; a = a->ai_next) {
        sockaddr_in target{};
        std::memcpy(&target, a->ai_addr, sizeof target);
        // The look-up was given no service, so the port is filled in here, in network byte order.
        target.sin_port = htons(port_);
        if (ConnectTo(&target, sizeof target)) return true;
    }
    return false;
}

bool WinsockTcpClient::ConnectTo(const void* address, int length) {
    // Not inherited by the commands the tool starts.
    const SOCKET s = ::WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_OVERLAPPED);
    if (s == INVALID_SOCKET) return Fail("no socket: " + SocketError(::WSAGetLastError()));
    ::SetHandleInformation(reinterpret_cast<HANDLE>(s), HANDLE_FLAG_INHERIT, 0);
    ::setsockopt(s, SOL_SOCKET, SO_SNDBUF, reinterpret_cast<const char*>(&kSendBuffer), sizeof kSendBuffer);
    u_long nonBlocking = 1;
    ::ioctlsocket(s, FIONBIO, &nonBlocking);

    int error = 0;
    if (::connect(s, static_cast<const sockaddr*>(address), length) != 0) {
        error = ::WSAGetLastError();
        if (error == WSAEWOULDBLOCK) {
            switch (WaitFor(s, true, connectTimeoutMs_, Pump())) {
                case Ready::Yes:
                    error = 0;
                    break;
                case Ready::TimedOut:
                    error = WSAETIMEDOUT;
                    break;
                case Ready::Failed: {
                    int size = sizeof error;
                    if (::getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &size) != 0 ||
                        error == 0) {
                        error = WSAECONNREFUSED;
                    }
                    break;
                }
            }
        }
    }
    if (error != 0) {
        ::closesocket(s);
        return Fail(error == WSAETIMEDOUT ? "no answer within " + std::to_string(connectTimeoutMs_) + " ms"
                                          : SocketError(error));
    }
    const BOOL one = TRUE;
    ::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&one), sizeof one);
    socket_ = s;
    written_ = 0;
    return true;
}

bool WinsockTcpClient::Write(const std::uint8_t* data, std::size_t size) {
    if (!connected()) return Fail("not connected");
    const auto s = static_cast<SOCKET>(socket_);
    std::size_t done = 0;
    while (done < size) {
        const std::size_t rest = size - done;
        const int ask = rest > 1U << 20 ? 1 << 20 : static_cast<int>(rest);
        const int put = ::send(s, reinterpret_cast<const char*>(data + done), ask, 0);
        if (put > 0) {
            done += static_cast<std::size_t>(put);
            written_ += static_cast<std::uint64_t>(put);
            continue;
        }
        const int error = ::WSAGetLastError();
        if (put < 0 && error == WSAEWOULDBLOCK) {
            // A module that stops taking data is given as long as one that stops sending it.
            const Ready ready = WaitFor(s, true, readTimeoutMs_, Pump());
            if (ready == Ready::Yes) continue;
            if (ready == Ready::TimedOut) return Fail("the module stopped taking data");
        }
        return Fail(SocketError(error));
    }
    return true;
}

bool WinsockTcpClient::ReadExactly(std::uint8_t* data, std::size_t size) {
    if (!connected()) return Fail("not connected");
    const auto s = static_cast<SOCKET>(socket_);
    std::size_t done = 0;
    while (done < size) {
        // The time-out runs anew for each piece, so it limits the silence between pieces, not the
        // whole read.
        const Ready ready = WaitFor(s, false, readTimeoutMs_, Pump());
        if (ready == Ready::TimedOut) return Fail("no data within " + std::to_string(readTimeoutMs_) + " ms");
        if (ready == Ready::Failed) return Fail(SocketError(::WSAGetLastError()));
        const std::size_t rest = size - done;
        const int ask = rest > 1U << 20 ? 1 << 20 : static_cast<int>(rest);
        const int got = ::recv(s, reinterpret_cast<char*>(data + done), ask, 0);
        if (got > 0) {
            done += static_cast<std::size_t>(got);
            continue;
        }
        // Zero can only mean an orderly close, because ask is at least 1 inside this loop.
        if (got == 0) return Fail("the module closed the connection");
        const int error = ::WSAGetLastError();
        // A socket reported as readable may still have nothing to give, so it is waited for again.
        if (error == WSAEWOULDBLOCK) continue;
        return Fail(error == WSAECONNRESET ? "the module reset the connection" : SocketError(error));
    }
    return true;
}

TcpClient::Delivery WinsockTcpClient::Outstanding() {
    Delivery d;
    if (!connected()) {
        d.broken = true;
        return d;
    }
    const auto s = static_cast<SOCKET>(socket_);
    // A reset shows when the socket is looked at; data or a close of the peer's side does not
    // break the delivery.
    char byte = 0;
    const int got = ::recv(s, &byte, 1, MSG_PEEK);
    if (got == 0 && WasReset(s)) {
        d.broken = true;
        error_ = "the module reset the connection";
    } else if (got == SOCKET_ERROR) {
        const int error = ::WSAGetLastError();
        if (error != WSAEWOULDBLOCK) {
            d.broken = true;
            error_ = error == WSAECONNRESET ? "the module reset the connection" : SocketError(error);
        }
    }
    DWORD version = 0;
    TCP_INFO_v0 info{};
    DWORD size = 0;
    if (::WSAIoctl(s, SIO_TCP_INFO, &version, sizeof version, &info, sizeof info, &size, nullptr, nullptr) ==
        0) {
        const std::uint64_t unsent = written_ > info.BytesOut ? written_ - info.BytesOut : 0;
        d.unacknowledged = static_cast<std::size_t>(unsent + info.BytesInFlight);
    }
    return d;
}

TcpClient::PeerEvent WinsockTcpClient::AwaitPeer(int milliseconds) {
    if (!connected()) return PeerEvent::Reset;
    const auto s = static_cast<SOCKET>(socket_);
    switch (WaitFor(s, false, milliseconds, Pump())) {
        case Ready::TimedOut:
            return PeerEvent::Quiet;
        case Ready::Failed:
            error_ = SocketError(::WSAGetLastError());
            return PeerEvent::Reset;
        case Ready::Yes:
            break;
    }
    char byte = 0;
    const int got = ::recv(s, &byte, 1, MSG_PEEK);
    if (got > 0) return PeerEvent::Data;
    if (got == 0 && WasReset(s)) {
        error_ = "the module reset the connection";
        return PeerEvent::Reset;
    }
    if (got == 0) return PeerEvent::Closed;
    const int error = ::WSAGetLastError();
    if (error == WSAEWOULDBLOCK) return PeerEvent::Quiet;
    error_ = error == WSAECONNRESET ? "the module reset the connection" : SocketError(error);
    return PeerEvent::Reset;
}

void WinsockTcpClient::Abort() {
    if (connected()) {
        const linger now{1, 0};
        ::setsockopt(static_cast<SOCKET>(socket_), SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&now),
                     sizeof now);
    }
    Disconnect();
}

// Does nothing when there is no connection, so it can be called at any time. The host, port,
// time-outs and last error are kept.
void WinsockTcpClient::Disconnect() {
    if (connected()) {
        ::closesocket(static_cast<SOCKET>(socket_));
        socket_ = INVALID_SOCKET;
    }
}

}  // namespace fwflash
