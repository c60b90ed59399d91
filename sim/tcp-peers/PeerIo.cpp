/*
 * Repeats partial socket transfers until the full count has moved or the connection fails, and
 * runs an acceptor thread plus one thread per connection. The acceptor, the sessions and Stop
 * share the set of open descriptors under m_mutex. Stop ends the acceptor first and the sessions
 * after it.
 */
#include "PeerIo.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

namespace tcppeer {

// False when the other side closes (recv gives 0) as well as on an error; bytes read before that
// stay in buffer. A count of 0 succeeds without touching the socket.
bool ReadExact(int fd, void* buffer, std::size_t count) {
    auto* p = static_cast<char*>(buffer);
    std::size_t got = 0;
    while (got < count) {
        const ssize_t n = ::recv(fd, p + got, count - got, 0);
        if (n > 0) {
            got += static_cast<std::size_t>(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            return false;
        }
    }
    return true;
}

bool WriteAll(int fd, const void* buffer, std::size_t count) {
    const auto* p = static_cast<const char*>(buffer);
    std::size_t done = 0;
    while (done < count) {
        // MSG_NOSIGNAL makes a write to a closed connection fail with EPIPE instead of raising
        // SIGPIPE, which would end the process by default.
        const ssize_t n = ::send(fd, p + done, count - done, MSG_NOSIGNAL);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            return false;
        }
    }
    return true;
}

bool WriteTwo(int fd, const void* first, std::size_t firstCount, const void* second,
              std::size_t secondCount) {
    iovec parts[2] = {{const_cast<void*>(first), firstCount}, {const_cast<void*>(second), secondCount}};
    msghdr msg{};
    msg.msg_iov = parts;
    msg.msg_iovlen = 2;
    const std::size_t total = firstCount + secondCount;
    std::size_t done = 0;
    while (done < total) {
        const ssize_t n = ::sendmsg(fd, &msg, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
        // Step past what went out.
        std::size_t skip = static_cast<std::size_t>(n);
        // Parts sent whole are dropped, empty ones too, and the next is trimmed. With parts of 8
        // and 100 bytes and 20 sent, skip falls to 12, so the second part goes on at offset 12
        // with 88 bytes left.
        while (msg.msg_iovlen > 0 && skip >= msg.msg_iov[0].iov_len) {
            skip -= msg.msg_iov[0].iov_len;
            ++msg.msg_iov;
            --msg.msg_iovlen;
        }
        if (msg.msg_iovlen > 0) {
            msg.msg_iov[0].iov_base = static_cast<char*>(msg.msg_iov[0].iov_base) + skip;
            msg.msg_iov[0].iov_len -= skip;
        }
    }
    return true;
}

void PauseMs(unsigned ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

void ShrinkReceiveBuffer(int fd) {
    const int bytes = 64 * 1024;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes);
}

PeerServer::~PeerServer() {
    Stop();
}

bool PeerServer::Start(const std::string& address, std::uint16_t port, Session session, std::string& error) {
    sockaddr_in sin{};
    sin.sin_family = AF_INET;
    sin.sin_port = htons(port);
    if (inet_pton(AF_INET, address.c_str(), &sin.sin_addr) != 1) {
        error = "not a dotted IPv4 address: " + address;
        return false;
    }
    m_listen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (m_listen < 0) {
        error = std::string("socket: ") + std::strerror(errno);
        return false;
    }
    const int one = 1;
    ::setsockopt(m_listen, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (::bind(m_listen, reinterpret_cast<const sockaddr*>(&sin), sizeof sin) != 0 ||
        ::listen(m_listen, 16) != 0) {
        error = "cannot listen on " + address + ":" + std::to_string(port) + ": " + std::strerror(errno);
        ::close(m_listen);
        m_listen = -1;
        return false;
    }
    // Reads the bound address back, since for port 0 the system has picked the port.
    socklen_t len = sizeof sin;
    ::getsockname(m_listen, reinterpret_cast<sockaddr*>(&sin), &len);
    m_port = ntohs(sin.sin_port);
    m_session = std::move(session);
    m_acceptor = std::thread([this] { AcceptLoop(); });
    return true;
}

void PeerServer::AcceptLoop() {
    while (!m_stopping) {
        pollfd p{m_listen, POLLIN, 0};
        // The 100 ms timeout bounds how long an idle loop takes to notice m_stopping.
        if (::poll(&p, 1, 100) <= 0) continue;
        const int fd = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        const int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        std::lock_guard<std::mutex> lock(m_mutex);
        // Stop may have begun since the loop test; the connection is then dropped without a
        // session.
        if (m_stopping) {
            ::close(fd);
            break;
        }
        m_open.insert(fd);
        ++m_connections;
        m_sessions.emplace_back([this, fd] {
            m_session(fd);
            // Erasing and closing under one lock keeps Stop from shutting down a descriptor number
            // that is already in use again.
            std::lock_guard<std::mutex> inner(m_mutex);
            m_open.erase(fd);
            ::close(fd);
            ++m_ended;
        });
    }
}

void PeerServer::Stop() {
    if (m_listen < 0) return;
    m_stopping = true;
    // Once the acceptor has ended, no connection can be added behind the shutdown pass below.
    if (m_acceptor.joinable()) m_acceptor.join();
    std::vector<std::thread> sessions;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Wakes sessions blocked in recv or send; each still closes its own descriptor.
        for (int fd : m_open) ::shutdown(fd, SHUT_RDWR);
        sessions.swap(m_sessions);
    }
    // Joined without the lock, because each session takes it to finish.
    for (auto& t : sessions) t.join();
    ::close(m_listen);
    m_listen = -1;
}

}  // namespace tcppeer
