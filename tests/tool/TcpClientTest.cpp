// What the upload learns of the module through the POSIX client: how much of what was written
// the module has acknowledged, how the module ended the connection, and a drop that the module
// sees as a reset.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>
#include <vector>

#include "platform/posix/PosixTcpClient.h"

namespace fwflash {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
using PeerEvent = TcpClient::PeerEvent;

// A loopback peer: the client connects, the test holds the accepted end.
class Peer {
  public:
    explicit Peer(int rcvbuf = 0) {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (rcvbuf > 0) ::setsockopt(listener_, SOL_SOCKET, SO_RCVBUF, &rcvbuf, sizeof rcvbuf);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(listener_, 1);
        socklen_t size = sizeof a;
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &size);
        client.SetHost("127.0.0.1");
        client.SetPort(ntohs(a.sin_port));
        client.SetReadTimeout(300);
        connected = client.Connect();
        end = ::accept(listener_, nullptr, nullptr);
    }
    ~Peer() {
        client.Disconnect();
        if (end >= 0) ::close(end);
        ::close(listener_);
    }
    // Closes the peer's end with a reset.
    void Reset() {
        const linger now{1, 0};
        ::setsockopt(end, SOL_SOCKET, SO_LINGER, &now, sizeof now);
        ::close(end);
        end = -1;
    }
    std::size_t ReadAll() {
        std::size_t got = 0;
        std::vector<std::uint8_t> sink(1 << 16);
        for (ssize_t n; (n = ::recv(end, sink.data(), sink.size(), MSG_DONTWAIT)) > 0;)
            got += static_cast<std::size_t>(n);
        return got;
    }

    PosixTcpClient client;
    bool connected = false;
    int end = -1;

  private:
    int listener_ = -1;
};

TEST(TcpClient, OutstandingCountsWhatThePeerHasNotAcknowledged) {
    Peer peer(4096);
    ASSERT_TRUE(peer.connected) << peer.client.LastError();
    // Far more than the peer's window: most of it waits on the client's side.
    const std::vector<std::uint8_t> data(200000, 0x5A);
    ASSERT_TRUE(peer.client.Write(data.data(), data.size())) << peer.client.LastError();
    const auto waiting = peer.client.Outstanding();
    EXPECT_FALSE(waiting.broken);
    EXPECT_GT(waiting.unacknowledged, data.size() / 2);
    EXPECT_LE(waiting.unacknowledged, data.size());

    // Once the peer has read everything, nothing is outstanding.
    std::size_t read = 0;
    const auto limit = Clock::now() + std::chrono::seconds(20);
    while ((read < data.size() || peer.client.Outstanding().unacknowledged > 0) && Clock::now() < limit) {
        read += peer.ReadAll();
        std::this_thread::sleep_for(milliseconds(1));
    }
    EXPECT_EQ(read, data.size());
    EXPECT_EQ(peer.client.Outstanding().unacknowledged, 0u);

    // A reset breaks the delivery.
    peer.Reset();
    std::this_thread::sleep_for(milliseconds(50));
    EXPECT_TRUE(peer.client.Outstanding().broken);
}

TEST(TcpClient, AwaitPeerTellsHowThePeerEndedWithoutReading) {
    struct Case {
        const char* what;
        void (*act)(Peer&);
        PeerEvent expected;
    };
    const Case cases[] = {
        {"silent", [](Peer&) {}, PeerEvent::Quiet},
        {"sends", [](Peer& p) { ::send(p.end, "12345678", 8, 0); }, PeerEvent::Data},
        {"closes",
         [](Peer& p) {
             ::close(p.end);
             p.end = -1;
         },
         PeerEvent::Closed},
        {"resets", [](Peer& p) { p.Reset(); }, PeerEvent::Reset},
        // A reset that meets data the client sent: the usual way a module drops an upload.
        {"resets with data unread",
         [](Peer& p) {
             const std::uint8_t chunk[1280] = {};
             p.client.Write(chunk, sizeof chunk);
             std::this_thread::sleep_for(milliseconds(20));
             p.Reset();
         },
         PeerEvent::Reset},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Peer peer;
        ASSERT_TRUE(peer.connected);
        c.act(peer);
        const auto start = Clock::now();
        EXPECT_EQ(peer.client.AwaitPeer(300), c.expected);
        if (c.expected == PeerEvent::Quiet) {
            EXPECT_GE(Clock::now() - start, milliseconds(300));
        }
        // Nothing was read: data is still there for the read that follows.
        if (c.expected == PeerEvent::Data) {
            std::uint8_t answer[8];
            EXPECT_TRUE(peer.client.ReadExactly(answer, sizeof answer));
        }
    }
}

TEST(TcpClient, AbortDropsTheConnectionWithAReset) {
    Peer peer(4096);
    ASSERT_TRUE(peer.connected);
    const std::vector<std::uint8_t> data(100000, 0x5A);
    ASSERT_TRUE(peer.client.Write(data.data(), data.size()));
    peer.client.Abort();
    // The peer gets what had reached it, then the reset, never the rest.
    std::vector<std::uint8_t> sink(1 << 16);
    std::size_t got = 0;
    ssize_t n = 0;
    while ((n = ::recv(peer.end, sink.data(), sink.size(), 0)) > 0) got += static_cast<std::size_t>(n);
    EXPECT_EQ(n, -1);
    EXPECT_EQ(errno, ECONNRESET);
    EXPECT_LT(got, data.size());
}

}  // namespace
}  // namespace fwflash
