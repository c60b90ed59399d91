#include "platform/posix/PosixTcpClient.h"

#include <fcntl.h>
#include <linux/sockios.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "core/ResponsiveWait.h"

namespace fwflash {
namespace {

struct AddrInfoDeleter {
    void operator()(addrinfo* list) const { ::freeaddrinfo(list); }
};

// Waits until `fd` is ready for `events`; false on time-out (errno ETIMEDOUT) or failure. With a
// pump, the window keeps answering meanwhile.
bool WaitFor(int fd, short events, int timeoutMs, MessagePump* pump) {
    pollfd p{fd, events, 0};
    ResponsiveWait wait(std::chrono::milliseconds(timeoutMs), pump);
    for (;;) {
        const int n = ::poll(&p, 1, wait.NextSliceMs());
        // Also true when poll reports an error or a hang-up; the socket call that follows then
        // brings out the cause.
        if (n > 0) return true;
        // A poll interrupted by a signal is treated like a slice that ran out.
        if (n < 0 && errno != EINTR) return false;
        if (wait.Expired()) {
            errno = ETIMEDOUT;
            return false;
        }
        wait.Breathe();
    }
}

}  // namespace

PosixTcpClient::~PosixTcpClient() {
    Disconnect();
}

bool PosixTcpClient::Fail(const std::string& text) {
    error_ = text;
    return false;
}

bool PosixTcpClient::Connect() {
    Disconnect();
    if (host_.empty()) return Fail("no module address given");
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const int rc = ::getaddrinfo(host_.c_str(), nullptr, &hints, &found);
    if (rc != 0) return Fail("unknown address \"" + host_ + "\": " + ::gai_strerror(rc));
    std::unique_ptr<addrinfo, AddrInfoDeleter> list(found);
    for (const addrinfo* a = list.get(); a != nullptr; a = a->ai_next) {
        // The hints admit IPv4 only, so the address is a sockaddr_in. It is copied to set the
        // port, which getaddrinfo leaves open without a service name.
        sockaddr_in target{};
        std::memcpy(&target, a->ai_addr, sizeof target);
        target.sin_port = htons(port_);
        if (ConnectTo(&target, sizeof target)) return true;
    }
    // The error text is that of the last address tried.
    return false;
}

bool PosixTcpClient::ConnectTo(const void* address, unsigned length) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return Fail(std::string("no socket: ") + std::strerror(errno));
    int rc = ::connect(fd, static_cast<const sockaddr*>(address), length);
    // A non-blocking connect normally goes on in the background. Becoming writable only means that
    // it has ended; SO_ERROR tells how, and goes into errno for the shared error path below. After
    // a failed wait, rc is still -1 and errno is WaitFor's.
    if (rc != 0 && errno == EINPROGRESS) {
        if (WaitFor(fd, POLLOUT, connectTimeoutMs_, Pump())) {
            int error = 0;
            socklen_t size = sizeof error;
            ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size);
            errno = error;
            rc = error == 0 ? 0 : -1;
        }
    }
    if (rc != 0) {
        // Saved first, since close may change errno.
        const int error = errno;
        ::close(fd);
        return Fail(error == ETIMEDOUT ? "no answer within " + std::to_string(connectTimeoutMs_) + " ms"
                                       : std::strerror(error));
    }
    // Sends small writes at once instead of holding them back to be merged.
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    fd_ = fd;
    return true;
}

bool PosixTcpClient::Write(const std::uint8_t* data, std::size_t size) {
    if (fd_ < 0) return Fail("not connected");
    std::size_t done = 0;
    while (done < size) {
        // MSG_NOSIGNAL turns a write to a closed connection into an EPIPE error; without it
        // SIGPIPE would by default end the program.
        const ssize_t put = ::send(fd_, data + done, size - done, MSG_NOSIGNAL);
        if (put > 0) {
            done += static_cast<std::size_t>(put);
            continue;
        }
        if (put < 0 && errno == EINTR) continue;
        // A module that stops taking data is given as long as one that stops sending it.
        if (put < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) &&
            WaitFor(fd_, POLLOUT, readTimeoutMs_, Pump())) {
            continue;
        }
        return Fail(errno == ETIMEDOUT || errno == EAGAIN ? "the module stopped taking data"
                                                          : std::strerror(errno));
    }
    return true;
}

bool PosixTcpClient::ReadExactly(std::uint8_t* data, std::size_t size) {
    if (fd_ < 0) return Fail("not connected");
    std::size_t done = 0;
    while (done < size) {
        // The time limit starts anew for each wait, so it bounds the gaps and not the whole read:
        // with 1000 ms, three pieces arriving 900 ms apart are accepted.
        if (!WaitFor(fd_, POLLIN, readTimeoutMs_, Pump())) {
            return Fail(errno == ETIMEDOUT ? "no data within " + std::to_string(readTimeoutMs_) + " ms"
                                           : std::strerror(errno));
        }
        const ssize_t got = ::recv(fd_, data + done, size - done, 0);
        if (got > 0) {
            done += static_cast<std::size_t>(got);
            continue;
        }
        if (got == 0) return Fail("the module closed the connection");
        // A socket reported ready may still have nothing to read, so this waits again.
        if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
        return Fail(std::strerror(errno));
    }
    return true;
}

TcpClient::Delivery PosixTcpClient::Outstanding() {
    Delivery d;
    if (fd_ < 0) {
        d.broken = true;
        return d;
    }
    // A reset (or a connection the system gave up on) shows as an error or a hang-up; a close of
    // the peer's side alone does neither, and what it has acknowledged still counts.
    pollfd p{fd_, 0, 0};
    if (::poll(&p, 1, 0) > 0 && (p.revents & (POLLERR | POLLHUP)) != 0) {
        int error = 0;
        socklen_t size = sizeof error;
        ::getsockopt(fd_, SOL_SOCKET, SO_ERROR, &error, &size);
        d.broken = true;
        error_ = error == ECONNRESET || error == 0 ? "the module reset the connection" : std::strerror(error);
    }
    int queued = 0;
    if (::ioctl(fd_, SIOCOUTQ, &queued) == 0 && queued > 0)
        d.unacknowledged = static_cast<std::size_t>(queued);
    return d;
}

TcpClient::PeerEvent PosixTcpClient::AwaitPeer(int milliseconds) {
    if (fd_ < 0) return PeerEvent::Reset;
    if (!WaitFor(fd_, POLLIN, milliseconds, Pump()))
        return errno == ETIMEDOUT ? PeerEvent::Quiet : PeerEvent::Reset;
    std::uint8_t byte = 0;
    for (;;) {
        const ssize_t got = ::recv(fd_, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
        if (got > 0) return PeerEvent::Data;
        if (got == 0) return PeerEvent::Closed;
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) return PeerEvent::Quiet;
        error_ = errno == ECONNRESET ? "the module reset the connection" : std::strerror(errno);
        return PeerEvent::Reset;
    }
}

void PosixTcpClient::Abort() {
    if (fd_ >= 0) {
        const linger now{1, 0};
        ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &now, sizeof now);
    }
    Disconnect();
}

void PosixTcpClient::Disconnect() {
    if (fd_ >= 0) {
        ::close(fd_);
        // Marks the client as unconnected: another Disconnect does nothing, and Write and
        // ReadExactly fail with "not connected".
        fd_ = -1;
    }
}

}  // namespace fwflash
