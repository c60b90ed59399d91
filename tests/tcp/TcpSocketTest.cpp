// The POSIX socket layer on loopback through the life the TCP transports give it: a socket that is
// made again after a Close or a Shutdown is a new one, a Shutdown (also one that comes before the
// connect) ends only its own socket's connection, and a closed socket refuses every call.
#include <gtest/gtest.h>

#include "TcpTestSupport.h"
#include "platform/TcpSocket.h"

namespace {

using platform::ConnectOutcome;
using platform::TcpSocket;

std::uint32_t Loopback() {
    std::uint32_t address = 0;
    EXPECT_TRUE(platform::ParseIPv4("127.0.0.1", address));
    return address;
}

bool Connect(TcpSocket& socket, std::uint16_t port) {
    return socket.Create() && socket.SetTimeouts(50) && socket.Connect(Loopback(), port, 10000);
}

TEST(TcpSocket, ASocketMadeAgainIsANewOneAndAShutdownEndsOnlyItsOwn) {
    // Each connection has a listener of its own: a silent listener's queue holds only two.
    tcptest::SilentListener listener;
    ASSERT_NE(listener.Port(), 0);
    const char byte = 1;
    char buffer[4];

    TcpSocket socket;
    EXPECT_FALSE(socket.IsValid());
    EXPECT_EQ(socket.Send(&byte, 1), -1);
    EXPECT_FALSE(socket.Connect(Loopback(), listener.Port(), 10000));

    TcpSocket other;
    ASSERT_TRUE(Connect(other, listener.Port()));
    const struct {
        const char* what;
        bool shutdown;
        bool close;
    } ends[] = {{"closed", false, true}, {"shut down", true, false}, {"shut down and closed", true, true}};
    for (const auto& end : ends) {
        SCOPED_TRACE(end.what);
        tcptest::SilentListener own;
        ASSERT_TRUE(Connect(socket, own.Port()));
        EXPECT_TRUE(socket.IsValid());
        EXPECT_EQ(socket.LastConnectOutcome(), ConnectOutcome::Connected);
        EXPECT_EQ(socket.Send(&byte, 1), 1);
        EXPECT_EQ(socket.Recv(buffer, sizeof buffer), -1);  // the time-out of a silent peer
        if (end.shutdown) socket.Shutdown();
        if (end.close) {
            socket.Close();
            socket.Close();
            EXPECT_FALSE(socket.IsValid());
        }
        EXPECT_EQ(socket.Send(&byte, 1), -1);
        // The other socket's connection goes on.
        EXPECT_EQ(other.Send(&byte, 1), 1);
    }

    // A Shutdown that comes between Create and Connect stops the attempt; the next Create clears it.
    tcptest::SilentListener last;
    ASSERT_TRUE(socket.Create());
    socket.Shutdown();
    EXPECT_FALSE(socket.Connect(Loopback(), last.Port(), 10000));
    EXPECT_EQ(socket.LastConnectOutcome(), ConnectOutcome::Stopped);
    EXPECT_TRUE(Connect(socket, last.Port()));
}

}  // namespace
