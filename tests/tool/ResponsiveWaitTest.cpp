// The waits of an operation keep the window answering: a pause and a network read hand their
// time to the message pump in slices, and still last as long as without it.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

#include "core/Sleeper.h"
#include "platform/posix/PosixTcpClient.h"

namespace fwflash {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

class CountingPump final : public MessagePump {
  public:
    void ProcessMessages() override { ++calls; }
    int calls = 0;
};

TEST(ResponsiveWait, APauseProcessesMessagesAndLastsItsLength) {
    CountingPump pump;
    RealSleeper sleeper(&pump);
    const auto start = Clock::now();
    sleeper.Sleep(milliseconds(200));
    EXPECT_GE(Clock::now() - start, milliseconds(200));
    EXPECT_GE(pump.calls, 2);
}

TEST(ResponsiveWait, ASilentPeerTimesOutAfterTheReadTimeOutWhileMessagesAreProcessed) {
    // A loopback listener that accepts (in the kernel) and never answers.
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(listener, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener, 1), 0);
    socklen_t length = sizeof address;
    ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);

    CountingPump pump;
    PosixTcpClient client;
    client.KeepResponsive(&pump);
    client.SetHost("127.0.0.1");
    client.SetPort(ntohs(address.sin_port));
    client.SetReadTimeout(300);
    ASSERT_TRUE(client.Connect()) << client.LastError();
    std::uint8_t answer[11];
    const auto start = Clock::now();
    EXPECT_FALSE(client.ReadExactly(answer, sizeof answer));
    EXPECT_GE(Clock::now() - start, milliseconds(300));
    EXPECT_EQ(client.LastError(), "no data within 300 ms");
    EXPECT_GE(pump.calls, 2);
    client.Disconnect();
    ::close(listener);
}

}  // namespace
}  // namespace fwflash
