// Socket plumbing of the TCP peers: a listening server that hands each accepted connection to a
// session function on its own thread, and whole reads and writes.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace tcppeer {

bool ReadExact(int fd, void* buffer, std::size_t count);
bool WriteAll(int fd, const void* buffer, std::size_t count);
// Writes a header and its data with as few system calls as the socket allows.
bool WriteTwo(int fd, const void* first, std::size_t firstCount, const void* second, std::size_t secondCount);
void PauseMs(unsigned ms);
// A small, fixed receive buffer: a peer that stops reading then holds up the sender soon, as a
// slow device on a real network does.
void ShrinkReceiveBuffer(int fd);

class PeerServer {
  public:
    using Session = std::function<void(int fd)>;

    PeerServer() = default;
    ~PeerServer();
    PeerServer(const PeerServer&) = delete;
    PeerServer& operator=(const PeerServer&) = delete;

    // Listens on address:port (port 0: a free one) and serves each connection with session.
    // False with a reason in error when the address cannot be used.
    bool Start(const std::string& address, std::uint16_t port, Session session, std::string& error);
    std::uint16_t Port() const { return m_port; }
    // Connections accepted so far.
    std::size_t Connections() const { return m_connections.load(); }
    // Connections whose session has ended.
    std::size_t Ended() const { return m_ended.load(); }
    // Stops accepting, shuts every open connection down and waits for the sessions to end.
    void Stop();

  private:
    void AcceptLoop();

    int m_listen = -1;
    std::uint16_t m_port = 0;
    Session m_session;
    std::atomic<bool> m_stopping{false};
    std::atomic<std::size_t> m_connections{0};
    std::atomic<std::size_t> m_ended{0};
    std::thread m_acceptor;
    std::mutex m_mutex;
    std::set<int> m_open;
    std::vector<std::thread> m_sessions;
};

}  // namespace tcppeer
