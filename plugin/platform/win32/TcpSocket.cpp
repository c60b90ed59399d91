// A TCP client socket through Windows Sockets. The plug-in never initialises the socket library:
// the host process has done so before it loads the plug-in.
//
// The socket is non-blocking from its creation. A call that has to wait waits for the socket's
// network events and for the stop event of Shutdown together, bounded by the time-out set with
// SetTimeouts, so that Close wakes a connect, read or write at once and the thread ends by itself.
#include "platform/TcpSocket.h"

// winsock2.h must come before windows.h.
#include <winsock2.h>
#include <ws2tcpip.h>
//
#include <windows.h>

#include <climits>
#include <cstring>

namespace platform {

// The socket, non-blocking, with the event of its network events and the stop event that Shutdown
// sets; INVALID_SOCKET and null when closed. A call that must wait waits for the socket's network
// events or for the stop event, whichever comes first, so that waking a call does not depend on
// what shutdown does to a blocked receive.
struct TcpSocket::System {
    // `deadline` is on the millisecond tick clock, 0 for none. 1 when an event came, 0 at the
    // deadline, -1 after Shutdown or on failure.
    static int WaitFor(TcpSocket& owner, std::uint64_t deadline, long& happened);

    std::atomic<std::uintptr_t> socket{~std::uintptr_t{0}};  // SOCKET; INVALID_SOCKET when closed
    void* netEvent = nullptr;                                // network events of the socket
    void* stop = nullptr;                                    // set by Shutdown
    std::atomic<std::uint32_t> timeoutMs{0};                 // 0: wait without limit
    int connectError = 0;                                    // error code of the last connect event
};

namespace {

SOCKET AsSocket(std::uintptr_t value) {
    return static_cast<SOCKET>(value);
}

bool SetIntOption(SOCKET s, int level, int name, int value) {
    return ::setsockopt(s, level, name, reinterpret_cast<const char*>(&value), sizeof value) == 0;
}

int ClampToInt(std::uint32_t v) {
    return v > static_cast<std::uint32_t>(INT_MAX) ? INT_MAX : static_cast<int>(v);
}

bool WouldBlock() {
    const int error = ::WSAGetLastError();
    return error == WSAEWOULDBLOCK || error == WSAEINPROGRESS;
}

}  // namespace

bool ParseIPv4(const char* text, std::uint32_t& address) {
    if (text == nullptr || *text == '\0') return false;
    const unsigned long parsed = ::inet_addr(text);
    // inet_addr answers the broadcast address with its "no address" value.
    if (parsed == INADDR_NONE && std::strcmp(text, "255.255.255.255") != 0) return false;
    address = static_cast<std::uint32_t>(parsed);
    return true;
}

bool ResolveIPv4(const char* text, std::uint32_t& address) {
    if (text == nullptr || *text == '\0') return false;
    if (ParseIPv4(text, address)) return true;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    if (::getaddrinfo(text, nullptr, &hints, &list) != 0 || list == nullptr) return false;
    bool found = false;
    for (const addrinfo* ai = list; ai != nullptr; ai = ai->ai_next) {
        if (ai->ai_family == AF_INET && ai->ai_addrlen >= sizeof(sockaddr_in)) {
            sockaddr_in sin{};
            std::memcpy(&sin, ai->ai_addr, sizeof sin);
            address = sin.sin_addr.s_addr;
            found = true;
            break;
        }
    }
    ::freeaddrinfo(list);
    return found;
}

TcpSocket::TcpSocket() noexcept {
    static_assert(InPlace<TCP_SOCKET_ROOM>::Fits<System>(), "room for the socket and its events");
    m_system.Make<System>();
}

TcpSocket::~TcpSocket() {
    Close();
    m_system.Destroy<System>();
}

TcpSocket::System& TcpSocket::Sys() noexcept {
    return m_system.Get<System>();
}

const TcpSocket::System& TcpSocket::Sys() const noexcept {
    return m_system.Get<System>();
}

bool TcpSocket::Create() {
    Close();
    const SOCKET s = ::socket(AF_INET, SOCK_STREAM, 0);
    if (s == INVALID_SOCKET) return false;
    // Not inherited by programs the host starts.
    (void)::SetHandleInformation(reinterpret_cast<HANDLE>(s), HANDLE_FLAG_INHERIT, 0);
    const WSAEVENT netEvent = ::WSACreateEvent();
    const HANDLE stop = ::CreateEventA(nullptr, TRUE, FALSE, nullptr);
    // Selecting events also makes the socket non-blocking.
    if (netEvent == WSA_INVALID_EVENT || stop == nullptr ||
        ::WSAEventSelect(s, netEvent, FD_READ | FD_WRITE | FD_CONNECT | FD_CLOSE) != 0) {
        if (netEvent != WSA_INVALID_EVENT) ::WSACloseEvent(netEvent);
        if (stop != nullptr) ::CloseHandle(stop);
        ::closesocket(s);
        return false;
    }
    System& sys = Sys();
    sys.netEvent = netEvent;
    sys.stop = stop;
    m_bShutdown = false;
    sys.timeoutMs = 0;
    sys.socket = static_cast<std::uintptr_t>(s);
    return true;
}

bool TcpSocket::IsValid() const {
    return AsSocket(Sys().socket.load()) != INVALID_SOCKET;
}

bool TcpSocket::SetBufferSizes(std::uint32_t sendBytes, std::uint32_t receiveBytes) {
    const SOCKET s = AsSocket(Sys().socket.load());
    return s != INVALID_SOCKET && SetIntOption(s, SOL_SOCKET, SO_SNDBUF, ClampToInt(sendBytes)) &&
           SetIntOption(s, SOL_SOCKET, SO_RCVBUF, ClampToInt(receiveBytes));
}

bool TcpSocket::SetNoDelay(bool on) {
    const SOCKET s = AsSocket(Sys().socket.load());
    return s != INVALID_SOCKET && SetIntOption(s, IPPROTO_TCP, TCP_NODELAY, on ? 1 : 0);
}

bool TcpSocket::SetLingerOff() {
    const SOCKET s = AsSocket(Sys().socket.load());
    linger l{};
    l.l_onoff = 0;
    l.l_linger = 0;
    return s != INVALID_SOCKET &&
           ::setsockopt(s, SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&l), sizeof l) == 0;
}

bool TcpSocket::SetTimeouts(std::uint32_t ms) {
    if (!IsValid()) return false;
    Sys().timeoutMs = ms;
    return true;
}

namespace {

std::uint64_t DeadlineFromTimeout(std::uint32_t timeoutMs) {
    return timeoutMs == 0 ? 0 : ::GetTickCount64() + timeoutMs;
}

}  // namespace

int TcpSocket::System::WaitFor(TcpSocket& owner, std::uint64_t deadline, long& happened) {
    happened = 0;
    DWORD wait = INFINITE;
    if (deadline != 0) {
        const std::uint64_t now = ::GetTickCount64();
        if (now >= deadline) return 0;
        wait = static_cast<DWORD>(deadline - now);
    }
    if (owner.m_bShutdown.load()) return -1;
    System& sys = owner.Sys();
    const HANDLE waits[2] = {static_cast<HANDLE>(sys.netEvent), static_cast<HANDLE>(sys.stop)};
    const DWORD result = ::WaitForMultipleObjects(2, waits, FALSE, wait);
    if (result == WAIT_TIMEOUT) return 0;
    if (result != WAIT_OBJECT_0 || owner.m_bShutdown.load()) return -1;
    WSANETWORKEVENTS events{};
    if (::WSAEnumNetworkEvents(AsSocket(sys.socket.load()), static_cast<WSAEVENT>(sys.netEvent), &events) !=
        0) {
        return -1;
    }
    happened = events.lNetworkEvents;
    if ((happened & FD_CONNECT) != 0 && events.iErrorCode[FD_CONNECT_BIT] != 0) {
        sys.connectError = events.iErrorCode[FD_CONNECT_BIT];
        return -1;
    }
    return 1;
}

namespace {

ConnectOutcome OutcomeOfError(int error) {
    switch (error) {
        case WSAECONNREFUSED:
            return ConnectOutcome::Refused;
        case WSAETIMEDOUT:
            return ConnectOutcome::TimedOut;
        case WSAENETUNREACH:
        case WSAEHOSTUNREACH:
            return ConnectOutcome::Unreachable;
        default:
            return ConnectOutcome::Failed;
    }
}

}  // namespace

bool TcpSocket::Connect(std::uint32_t address, std::uint16_t port, std::uint32_t timeoutMs) {
    m_lastConnect = ConnectOutcome::Failed;
    System& sys = Sys();
    sys.connectError = 0;
    const SOCKET s = AsSocket(Sys().socket.load());
    if (s == INVALID_SOCKET) return false;
    if (m_bShutdown.load()) {
        m_lastConnect = ConnectOutcome::Stopped;
        return false;
    }
    sockaddr_in sin{};
    sin.sin_family = AF_INET;
    sin.sin_port = ::htons(port);
    sin.sin_addr.s_addr = address;
    bool connected = ::connect(s, reinterpret_cast<const sockaddr*>(&sin), sizeof sin) == 0;
    if (!connected) {
        if (!WouldBlock()) {
            m_lastConnect = OutcomeOfError(::WSAGetLastError());
            return false;
        }
        // The outcome comes as the connect event, with an error code when no peer accepted. A
        // Shutdown before or during the attempt sets the stop event, which ends the wait.
        const std::uint64_t deadline = DeadlineFromTimeout(timeoutMs);
        long happened = 0;
        int waited = 0;
        while ((waited = System::WaitFor(*this, deadline, happened)) > 0) {
            if ((happened & FD_CONNECT) != 0) break;
        }
        connected = waited > 0;
        if (waited == 0) m_lastConnect = ConnectOutcome::TimedOut;
        if (waited < 0 && sys.connectError != 0) m_lastConnect = OutcomeOfError(sys.connectError);
    }
    if (m_bShutdown.load()) {
        m_lastConnect = ConnectOutcome::Stopped;
        return false;
    }
    if (connected) m_lastConnect = ConnectOutcome::Connected;
    return connected;
}

long TcpSocket::Recv(void* buffer, long count) {
    const SOCKET s = AsSocket(Sys().socket.load());
    if (s == INVALID_SOCKET || count < 0 || m_bShutdown.load()) return -1;
    const int wanted = count > INT_MAX ? INT_MAX : static_cast<int>(count);
    const std::uint64_t deadline = DeadlineFromTimeout(Sys().timeoutMs.load());
    long happened = 0;
    for (;;) {
        const int n = ::recv(s, static_cast<char*>(buffer), wanted, 0);
        if (n >= 0) return n;
        // Nothing there: wait for data or the peer's close, up to the time-out.
        if (!WouldBlock() || System::WaitFor(*this, deadline, happened) <= 0) return -1;
    }
}

long TcpSocket::Send(const void* buffer, long count) {
    const SOCKET s = AsSocket(Sys().socket.load());
    if (s == INVALID_SOCKET || count < 0 || m_bShutdown.load()) return -1;
    const auto* p = static_cast<const char*>(buffer);
    std::uint64_t deadline = DeadlineFromTimeout(Sys().timeoutMs.load());
    long happened = 0;
    long done = 0;
    // Carry on with the rest as long as the socket makes progress within the time-out, so a frame
    // is never cut short by chance (as a blocking send with a send time-out behaves on POSIX).
    while (done < count) {
        const long rest = count - done;
        const int n = ::send(s, p + done, rest > INT_MAX ? INT_MAX : static_cast<int>(rest), 0);
        if (n > 0) {
            done += n;
            deadline = DeadlineFromTimeout(Sys().timeoutMs.load());  // the time-out bounds a stall
            continue;
        }
        if (n < 0 && WouldBlock() && System::WaitFor(*this, deadline, happened) > 0) continue;
        break;
    }
    if (count == 0) return ::send(s, p, 0, 0) == SOCKET_ERROR ? -1 : 0;
    return done > 0 ? done : -1;
}

std::size_t TcpSocket::DiscardPending(std::size_t limit) {
    const SOCKET s = AsSocket(Sys().socket.load());
    if (s == INVALID_SOCKET) return 0;
    char scratch[4096];
    std::size_t dropped = 0;
    while (dropped < limit) {
        const int n = ::recv(s, scratch, sizeof scratch, 0);
        if (n <= 0) break;
        dropped += static_cast<std::size_t>(n);
    }
    return dropped;
}

std::size_t TcpSocket::Pending() {
    const SOCKET s = AsSocket(Sys().socket.load());
    u_long n = 0;
    if (s == INVALID_SOCKET || ::ioctlsocket(s, FIONREAD, &n) != 0) return 0;
    return static_cast<std::size_t>(n);
}

void TcpSocket::Shutdown() {
    const SOCKET s = AsSocket(Sys().socket.load());
    if (s == INVALID_SOCKET) return;
    m_bShutdown = true;
    ::SetEvent(static_cast<HANDLE>(Sys().stop));
    ::shutdown(s, SD_BOTH);
}

void TcpSocket::Close() {
    System& sys = Sys();
    const SOCKET s = AsSocket(sys.socket.exchange(~std::uintptr_t{0}));
    if (s == INVALID_SOCKET) return;
    ::closesocket(s);
    ::WSACloseEvent(static_cast<WSAEVENT>(sys.netEvent));
    ::CloseHandle(static_cast<HANDLE>(sys.stop));
    sys.netEvent = nullptr;
    sys.stop = nullptr;
}

}  // namespace platform
