#include "platform/TcpSocket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

namespace platform {

// The socket's descriptor; -1 when closed.
struct TcpSocket::System {
    std::atomic<int> fd{-1};
};

// The address comes out in network byte order, as Connect expects it. inet_aton also takes short
// forms: "10.1" means 10.0.0.1.
bool ParseIPv4(const char* text, std::uint32_t& address) {
    in_addr a{};
    if (text == nullptr || inet_aton(text, &a) == 0) return false;
    address = a.s_addr;
    return true;
}

bool ResolveIPv4(const char* text, std::uint32_t& address) {
    if (text == nullptr || *text == '\0') return false;
    // A numeric address is settled here without a name look-up.
    if (ParseIPv4(text, address)) return true;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    if (getaddrinfo(text, nullptr, &hints, &list) != 0 || list == nullptr) return false;
    bool found = false;
    // The first IPv4 entry wins; later ones are not tried.
    for (const addrinfo* ai = list; ai != nullptr; ai = ai->ai_next) {
        if (ai->ai_family == AF_INET && ai->ai_addrlen >= sizeof(sockaddr_in)) {
            sockaddr_in sin{};
            std::memcpy(&sin, ai->ai_addr, sizeof sin);
            address = sin.sin_addr.s_addr;
            found = true;
            break;
        }
    }
    freeaddrinfo(list);
    return found;
}

TcpSocket::TcpSocket() noexcept {
    static_assert(InPlace<TCP_SOCKET_ROOM>::Fits<System>(), "room for the socket's descriptor");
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
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    m_bShutdown = false;
    Sys().fd.store(fd);
    return true;
}

bool TcpSocket::IsValid() const {
    return Sys().fd.load() >= 0;
}

namespace {

bool SetIntOption(int fd, int level, int name, int value) {
    return ::setsockopt(fd, level, name, &value, sizeof value) == 0;
}

// A plain cast could turn large values negative, and poll reads a negative time-out as endless.
// 3000000000 becomes 2147483647.
int ClampToInt(std::uint32_t v) {
    return v > static_cast<std::uint32_t>(INT_MAX) ? INT_MAX : static_cast<int>(v);
}

}  // namespace

bool TcpSocket::SetBufferSizes(std::uint32_t sendBytes, std::uint32_t receiveBytes) {
    const int fd = Sys().fd.load();
    return fd >= 0 && SetIntOption(fd, SOL_SOCKET, SO_SNDBUF, ClampToInt(sendBytes)) &&
           SetIntOption(fd, SOL_SOCKET, SO_RCVBUF, ClampToInt(receiveBytes));
}

bool TcpSocket::SetNoDelay(bool on) {
    const int fd = Sys().fd.load();
    return fd >= 0 && SetIntOption(fd, IPPROTO_TCP, TCP_NODELAY, on ? 1 : 0);
}

bool TcpSocket::SetLingerOff() {
    const int fd = Sys().fd.load();
    linger l{};
    l.l_onoff = 0;
    l.l_linger = 0;
    return fd >= 0 && ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l) == 0;
}

bool TcpSocket::SetTimeouts(std::uint32_t ms) {
    const int fd = Sys().fd.load();
    if (fd < 0) return false;
    timeval tv{};
    tv.tv_sec = static_cast<time_t>(ms / 1000);
    tv.tv_usec = static_cast<suseconds_t>((ms % 1000) * 1000);
    return ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv) == 0 &&
           ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) == 0;
}

namespace {

ConnectOutcome OutcomeOfError(int error) {
    switch (error) {
        case ECONNREFUSED:
            return ConnectOutcome::Refused;
        case ETIMEDOUT:
            return ConnectOutcome::TimedOut;
        case ENETUNREACH:
        case EHOSTUNREACH:
            return ConnectOutcome::Unreachable;
        default:
            return ConnectOutcome::Failed;
    }
}

}  // namespace

bool TcpSocket::Connect(std::uint32_t address, std::uint16_t port, std::uint32_t timeoutMs) {
    m_lastConnect = ConnectOutcome::Failed;
    const int fd = Sys().fd.load();
    if (fd < 0) return false;
    sockaddr_in sin{};
    sin.sin_family = AF_INET;
    sin.sin_port = htons(port);
    sin.sin_addr.s_addr = address;

    // Connect without blocking and wait for the outcome with poll, so that the wait is bounded and
    // a Shutdown from another thread (which aborts a connection attempt) ends it at once.
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) return false;
    bool ok = false;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&sin), sizeof sin) == 0) {
        ok = true;
    } else if (errno != EINPROGRESS) {
        m_lastConnect = OutcomeOfError(errno);
    } else if (!m_bShutdown) {
        // A Shutdown from now on meets an attempt under way and aborts it; one that came before
        // found no attempt to abort, and is seen here.
        pollfd p{fd, POLLOUT, 0};
        int r;
        do {
            r = ::poll(&p, 1, ClampToInt(timeoutMs));
        } while (r < 0 && errno == EINTR);
        int error = 0;
        socklen_t len = sizeof error;
        ok = r == 1 && ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &len) == 0 && error == 0;
        if (r == 0) {
            m_lastConnect = ConnectOutcome::TimedOut;
        } else if (!ok && error != 0) {
            m_lastConnect = OutcomeOfError(error);
        }
        if (ok) {
            // A shut-down attempt may still look writable; only a real peer counts.
            sockaddr_in peer{};
            socklen_t plen = sizeof peer;
            ok = ::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &plen) == 0;
        }
    }
    if (::fcntl(fd, F_SETFL, flags) < 0) ok = false;
    if (m_bShutdown) {
        m_lastConnect = ConnectOutcome::Stopped;
        return false;
    }
    if (ok) m_lastConnect = ConnectOutcome::Connected;
    return ok;
}

long TcpSocket::Recv(void* buffer, long count) {
    const int fd = Sys().fd.load();
    // After Shutdown a receive reports failure, as on Windows, not the peer's close that a socket
    // shut down for reading reads as.
    if (fd < 0 || count < 0 || m_bShutdown) return -1;
    ssize_t n;
    do {
        n = ::recv(fd, buffer, static_cast<size_t>(count), 0);
    } while (n < 0 && errno == EINTR);
    return n < 0 ? -1 : static_cast<long>(n);
}

long TcpSocket::Send(const void* buffer, long count) {
    const int fd = Sys().fd.load();
    if (fd < 0 || count < 0) return -1;
    const auto* p = static_cast<const char*>(buffer);
    long done = 0;
    // A blocking send may stop early when a signal or the time-out interrupts it; carry on with the
    // rest as long as the socket makes progress, so a frame is never cut short by chance.
    while (done < count) {
        const ssize_t n = ::send(fd, p + done, static_cast<size_t>(count - done), MSG_NOSIGNAL);
        if (n > 0) {
            done += static_cast<long>(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            break;
        }
    }
    if (count == 0) {
        // A zero-length write still reports whether the socket can write.
        return ::send(fd, p, 0, MSG_NOSIGNAL) < 0 ? -1 : 0;
    }
    return done > 0 ? done : -1;
}

std::size_t TcpSocket::DiscardPending(std::size_t limit) {
    const int fd = Sys().fd.load();
    if (fd < 0) return 0;
    char scratch[4096];
    std::size_t dropped = 0;
    while (dropped < limit) {
        const ssize_t n = ::recv(fd, scratch, sizeof scratch, MSG_DONTWAIT);
        if (n > 0) {
            dropped += static_cast<std::size_t>(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            break;
        }
    }
    return dropped;
}

std::size_t TcpSocket::Pending() {
    const int fd = Sys().fd.load();
    int n = 0;
    if (fd < 0 || ::ioctl(fd, FIONREAD, &n) != 0 || n < 0) return 0;
    return static_cast<std::size_t>(n);
}

void TcpSocket::Shutdown() {
    m_bShutdown = true;
    const int fd = Sys().fd.load();
    if (fd >= 0) ::shutdown(fd, SHUT_RDWR);
}

void TcpSocket::Close() {
    const int fd = Sys().fd.exchange(-1);
    if (fd >= 0) ::close(fd);
}

}  // namespace platform
