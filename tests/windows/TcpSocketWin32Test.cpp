// The Windows socket layer against listeners in this process, on loopback: a blocked connect,
// read or write ends at once on Shutdown, and the time-outs and the peer's close are reported as
// on POSIX.
#include <gtest/gtest.h>
#include <winsock2.h>
#include <ws2tcpip.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <thread>
#include <vector>

#include "platform/TcpSocket.h"

namespace {

using Clock = std::chrono::steady_clock;
// Only a hang bound: every wake-up here is immediate, and the waits it cuts short are minutes.
constexpr auto kHangBound = std::chrono::seconds(10);

// Windows Sockets for the test process, as a host sets them up before it loads the plug-in.
class Win32TcpSocket : public ::testing::Test {
  protected:
    // Done once for all tests of the fixture, since socket calls fail until WSAStartup has
    // succeeded. TearDownTestSuite gives back that one start.
    static void SetUpTestSuite() {
        WSADATA data{};
        ASSERT_EQ(::WSAStartup(MAKEWORD(2, 2), &data), 0);
    }
    static void TearDownTestSuite() { ::WSACleanup(); }
};

// A listening socket on 127.0.0.1 with a free port.
class Listener {
  public:
    explicit Listener(int backlog = 4) {
        m_socket = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in sin{};
        sin.sin_family = AF_INET;
        sin.sin_addr.s_addr = ::htonl(INADDR_LOOPBACK);
        int length = sizeof sin;
        // sin_port is still 0 here, so bind lets the system choose a free port and getsockname
        // reads it back. If a step fails, m_port stays 0, which a test can check for.
        if (::bind(m_socket, reinterpret_cast<sockaddr*>(&sin), sizeof sin) == 0 &&
            ::listen(m_socket, backlog) == 0 &&
            ::getsockname(m_socket, reinterpret_cast<sockaddr*>(&sin), &length) == 0) {
            m_port = ::ntohs(sin.sin_port);
        }
    }
    // The listener owns the accepted sockets too. Tests must not close them, and a peer stays
    // connected for as long as its Listener lives.
    ~Listener() {
        for (SOCKET s : m_accepted) ::closesocket(s);
        ::closesocket(m_socket);
    }
    std::uint16_t Port() const { return m_port; }
    // Blocks until a connection is there. The tests call it after a successful connect, which the
    // system completes from the queue without waiting for accept.
    SOCKET Accept() {
        const SOCKET s = ::accept(m_socket, nullptr, nullptr);
        m_accepted.push_back(s);
        return s;
    }

  private:
    SOCKET m_socket = INVALID_SOCKET;
    std::uint16_t m_port = 0;
    std::vector<SOCKET> m_accepted;
};

// The address is in network byte order, as the address test at the end shows.
std::uint32_t Loopback() {
    std::uint32_t address = 0;
    EXPECT_TRUE(platform::ParseIPv4("127.0.0.1", address));
    return address;
}

bool Connect(platform::TcpSocket& socket, std::uint16_t port) {
    return socket.Create() && socket.Connect(Loopback(), port, 10000);
}

TEST_F(Win32TcpSocket, CountsAndReadsWhatArrivesThenZeroWhenThePeerCloses) {
    Listener listener;
    ASSERT_NE(listener.Port(), 0);
    platform::TcpSocket socket;
    ASSERT_TRUE(Connect(socket, listener.Port()));
    const SOCKET peer = listener.Accept();
    EXPECT_EQ(socket.Pending(), 0u);
    ASSERT_EQ(::send(peer, "abc", 3, 0), 3);
    // What has arrived is counted without being read.
    const auto until = Clock::now() + kHangBound;
    while (socket.Pending() < 3 && Clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(socket.Pending(), 3u);
    char buffer[16];
    EXPECT_EQ(socket.Recv(buffer, sizeof buffer), 3);
    EXPECT_EQ(socket.Pending(), 0u);
    EXPECT_EQ(std::string(buffer, 3), "abc");
    ::shutdown(peer, SD_SEND);
    EXPECT_EQ(socket.Recv(buffer, sizeof buffer), 0);
}

TEST_F(Win32TcpSocket, AReadOnASilentPeerEndsAtTheTimeOutOrAtShutdown) {
    Listener listener;
    platform::TcpSocket socket;
    ASSERT_TRUE(Connect(socket, listener.Port()));
    // The result can be dropped because the listener keeps the socket open; a closed peer would
    // end the read with 0 instead of leaving it waiting.
    listener.Accept();
    char buffer[16];
    ASSERT_TRUE(socket.SetTimeouts(100));
    EXPECT_EQ(socket.Recv(buffer, sizeof buffer), -1);

    ASSERT_TRUE(socket.SetTimeouts(0));  // no limit: only Shutdown ends the read
    // A future from std::async waits in its destructor for its task. Being declared after `socket`
    // and `buffer`, it goes before them, so the task cannot outlive what it uses.
    auto read = std::async(std::launch::async, [&] { return socket.Recv(buffer, sizeof buffer); });
    // No result after 200 ms means that the read has not ended by itself, so what ends it below is
    // the Shutdown.
    EXPECT_EQ(read.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
    const auto start = Clock::now();
    socket.Shutdown();
    ASSERT_EQ(read.wait_for(kHangBound), std::future_status::ready);
    const auto woke = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
    EXPECT_EQ(read.get(), -1);
    RecordProperty("shutdown_wakes_read_ms", static_cast<int>(woke.count()));
    EXPECT_EQ(socket.Recv(buffer, sizeof buffer), -1);  // and every later call fails at once
    EXPECT_EQ(socket.Send("x", 1), -1);
}

TEST_F(Win32TcpSocket, AWriteToAPeerThatReadsNothingEndsAtShutdown) {
    Listener listener;
    platform::TcpSocket socket;
    ASSERT_TRUE(Connect(socket, listener.Port()));
    // Small buffers fill early, so the write soon depends on a peer that takes nothing.
    ASSERT_TRUE(socket.SetBufferSizes(4096, 4096));
    listener.Accept();
    const std::vector<char> block(64 * 1024 * 1024, 'x');  // more than both buffers hold
    auto write = std::async(std::launch::async,
                            [&] { return socket.Send(block.data(), static_cast<long>(block.size())); });
    EXPECT_EQ(write.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
    socket.Shutdown();
    ASSERT_EQ(write.wait_for(kHangBound), std::future_status::ready);
    const long written = write.get();
    EXPECT_LT(written, static_cast<long>(block.size()));  // cut short: what went, or -1 if nothing did
}

TEST_F(Win32TcpSocket, WritesAFrameWholeToAPeerThatReadsSlowly) {
    Listener listener;
    platform::TcpSocket socket;
    ASSERT_TRUE(Connect(socket, listener.Port()));
    ASSERT_TRUE(socket.SetBufferSizes(4096, 4096));
    const SOCKET peer = listener.Accept();
    std::vector<char> block(2 * 1024 * 1024);
    // The pattern repeats only every 256 bytes, because 7 is odd: byte 37 is 259, kept as 3. A
    // piece lost or moved by another distance therefore shows up as a mismatch.
    for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>(i * 7);
    std::atomic<std::size_t> received{0};
    std::thread reader([&] {
        char chunk[8192];
        std::size_t sum = 0;
        int n;
        // The loop ends when recv gives 0, once the sender has closed and all its data has been
        // read.
        while ((n = ::recv(peer, chunk, sizeof chunk, 0)) > 0) {
            for (int i = 0; i < n; ++i) EXPECT_EQ(chunk[i], block[sum + static_cast<std::size_t>(i)]);
            sum += static_cast<std::size_t>(n);
        }
        received = sum;
    });
    ASSERT_TRUE(socket.SetTimeouts(10000));
    // One Send must go on through partial writes until the whole 2 MiB is handed over, far more
    // than the buffers take at once.
    EXPECT_EQ(socket.Send(block.data(), static_cast<long>(block.size())), static_cast<long>(block.size()));
    // Close has to come before join: the reader waits for the end of the stream, and joining first
    // would wait for ever.
    socket.Close();
    reader.join();
    EXPECT_EQ(received.load(), block.size());
}

TEST_F(Win32TcpSocket, ConnectFailsWithoutAListenerAndEndsAtShutdown) {
    std::uint16_t closedPort = 0;
    {
        // The listener is closed at the end of this block, which leaves a port number that was
        // free a moment ago and has nobody listening.
        Listener gone;
        closedPort = gone.Port();
    }
    platform::TcpSocket refused;
    EXPECT_FALSE(Connect(refused, closedPort));

    // A listener whose queue is full takes no more connections: the next attempt waits.
    Listener full(1);
    // The connected sockets are kept so that they go on filling the queue. Holding them by pointer
    // keeps each address fixed while the vector grows and a task uses it.
    std::vector<std::unique_ptr<platform::TcpSocket>> queued;
    std::future<bool> attempt;
    // How many connections a queue of 1 really takes is up to the system, so the loop tries until
    // one attempt is still waiting after 300 ms, at most 16 times.
    for (int i = 0; i < 16; ++i) {
        queued.push_back(std::make_unique<platform::TcpSocket>());
        if (!queued.back()->Create()) break;
        auto* socket = queued.back().get();
        auto tried = std::async(std::launch::async,
                                [&, socket] { return socket->Connect(Loopback(), full.Port(), 60000); });
        if (tried.wait_for(std::chrono::milliseconds(300)) == std::future_status::timeout) {
            // Moved out before the break, because the destructor of `tried` would otherwise wait
            // here for the connect, up to its 60 seconds.
            attempt = std::move(tried);
            break;
        }
    }
    if (!attempt.valid()) GTEST_SKIP() << "this system accepted every connection; no connect could be held";
    // The loop stopped at the attempt that hung, so the last socket is the one whose connect is
    // waiting.
    queued.back()->Shutdown();
    ASSERT_EQ(attempt.wait_for(kHangBound), std::future_status::ready);
    EXPECT_FALSE(attempt.get());
}

TEST(Win32Address, DottedFormsAndTheBroadcastAddress) {
    std::uint32_t address = 0;
    EXPECT_TRUE(platform::ParseIPv4("127.0.0.1", address));
    EXPECT_EQ(address, ::htonl(INADDR_LOOPBACK));
    EXPECT_TRUE(platform::ParseIPv4("255.255.255.255", address));
    // The broadcast address is valid and yet equal to IPV4_NONE, so success must be told from the
    // returned bool and not from the address.
    EXPECT_EQ(address, platform::IPV4_NONE);
    // Host names are refused, not looked up.
    EXPECT_FALSE(platform::ParseIPv4("example.invalid", address));
    EXPECT_FALSE(platform::ParseIPv4("", address));
}

}  // namespace
