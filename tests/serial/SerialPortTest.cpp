// The POSIX serial port layer over a pseudo-terminal: the read time-out behaviour the tunnel counts
// on, exclusive use, purging, the wake-up that lets Close end a read on a silent line, and the loss
// of a port whose device goes away (closing the terminal's other end is what a pulled USB adapter
// looks like to the port).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "platform/SerialPort.h"

namespace {

constexpr int kHangBoundMs = 10000;

class PtyPair {
  public:
    PtyPair() {
        master = ::posix_openpt(O_RDWR | O_NOCTTY);
        if (master >= 0 && ::grantpt(master) == 0 && ::unlockpt(master) == 0) path = ::ptsname(master);
    }
    ~PtyPair() { Pull(); }
    // Closes the other end, as a pulled adapter does.
    void Pull() {
        if (master >= 0) ::close(master);
        master = -1;
    }
    void Put(const std::string& bytes) const {
        ASSERT_EQ(::write(master, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }

    int master = -1;
    std::string path;
};

class SerialPortTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_FALSE(pty.path.empty());
        ASSERT_TRUE(port.Open(pty.path));
        EXPECT_TRUE(port.Configure(platform::SerialSettings{}));
        port.SetReadTimeout(50);
    }
    long Read(std::string& out, std::size_t count = 64) {
        char buffer[64];
        const long n = port.Read(buffer, count);
        out.assign(buffer, n > 0 ? static_cast<std::size_t>(n) : 0);
        return n;
    }

    PtyPair pty;
    platform::SerialPort port;
};

TEST_F(SerialPortTest, AReadGivesWhatHasArrivedOrNothingAfterTheTimeOut) {
    std::string got;
    EXPECT_EQ(Read(got), 0);
    // A read returns as soon as bytes are there; the long time-out only catches a hang, so the
    // test does not depend on how soon the terminal hands the bytes on.
    port.SetReadTimeout(kHangBoundMs);
    pty.Put("abc");
    EXPECT_EQ(Read(got), 3);
    EXPECT_EQ(got, "abc");
    pty.Put("defgh");
    EXPECT_EQ(Read(got, 2), 2);
    EXPECT_EQ(got, "de");
    EXPECT_EQ(Read(got), 3);
}

TEST_F(SerialPortTest, WritesReachTheOtherEnd) {
    EXPECT_EQ(port.Write("xyz", 3), 3);
    char buffer[8] = {};
    pollfd ready{pty.master, POLLIN, 0};
    ASSERT_EQ(::poll(&ready, 1, kHangBoundMs), 1);
    EXPECT_EQ(::read(pty.master, buffer, sizeof buffer), 3);
    EXPECT_EQ(std::string(buffer, 3), "xyz");
}

TEST_F(SerialPortTest, PurgeDiscardsWhatHasArrived) {
    pty.Put("stale");
    // The terminal hands a short write on in one piece: once its first byte is readable, all of
    // it has arrived.
    port.SetReadTimeout(kHangBoundMs);
    std::string got;
    ASSERT_EQ(Read(got, 1), 1);
    port.Purge(true, false);
    port.SetReadTimeout(50);
    EXPECT_EQ(Read(got), 0);
}

TEST_F(SerialPortTest, IsUsedByOneOwnerAtATime) {
    platform::SerialPort second;
    EXPECT_FALSE(second.Open(pty.path));
    port.Close();
    EXPECT_TRUE(second.Open(pty.path));
}

TEST_F(SerialPortTest, InterruptEndsAReadOnASilentLineAtOnce) {
    port.SetReadTimeout(60000);
    long result = 0;
    std::thread reader([&] {
        char buffer[8];
        result = port.Read(buffer, sizeof buffer);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    port.Interrupt();
    reader.join();  // a hang here is the fault
    EXPECT_EQ(result, -1);
    char buffer[8];
    EXPECT_EQ(port.Read(buffer, sizeof buffer), -1);
    EXPECT_EQ(port.Write("x", 1), -1);
    port.Close();
    ASSERT_TRUE(port.Open(pty.path));  // a new open starts clean
    EXPECT_EQ(port.Write("x", 1), 1);
}

// Each way a pull meets the port: a read waiting on a silent line, a read after the pull, a write. The port
// is lost from then on, each later call fails at once, and it says so until it is opened again.
TEST_F(SerialPortTest, APulledDeviceIsALostPortThatFailsEveryCallAtOnce) {
    enum class Meets { WaitingRead, LaterRead, Write };
    for (Meets meets : {Meets::WaitingRead, Meets::LaterRead, Meets::Write}) {
        SCOPED_TRACE(static_cast<int>(meets));
        PtyPair line;
        platform::SerialPort lost;
        ASSERT_TRUE(lost.Open(line.path));
        lost.SetReadTimeout(kHangBoundMs);
        char buffer[8];
        long result = 0;
        if (meets == Meets::WaitingRead) {
            std::thread reader([&] { result = lost.Read(buffer, sizeof buffer); });
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            line.Pull();
            reader.join();  // a hang here is the fault
        } else if (meets == Meets::LaterRead) {
            line.Pull();
            result = lost.Read(buffer, sizeof buffer);
        } else {
            line.Pull();
            result = lost.Write("x", 1);
        }
        EXPECT_EQ(result, -1);
        EXPECT_NE(lost.Loss(), platform::SerialLoss::None);
        EXPECT_FALSE(lost.LossText().empty());
        // A read that took this for a silent line would wait its time-out and give 0.
        EXPECT_EQ(lost.Read(buffer, sizeof buffer), -1);
        EXPECT_EQ(lost.Write("x", 1), -1);
        // The device node went with the other end: the port cannot be opened again.
        EXPECT_FALSE(lost.Open(line.path));
        EXPECT_EQ(lost.Loss(), platform::SerialLoss::None);
    }
}

TEST_F(SerialPortTest, ATimeOutOrAnInterruptionIsNoLoss) {
    std::string got;
    EXPECT_EQ(Read(got), 0);
    EXPECT_EQ(port.Loss(), platform::SerialLoss::None);
    port.Interrupt();
    EXPECT_EQ(Read(got), -1);
    EXPECT_EQ(port.Loss(), platform::SerialLoss::None);
    EXPECT_EQ(port.LossText(), "");
}

TEST(SerialPort, FailsOnAPathThatIsNoPort) {
    platform::SerialPort port;
    EXPECT_FALSE(port.Open("/nonexistent/tty"));
    char buffer[4];
    EXPECT_EQ(port.Read(buffer, 4), -1);
    EXPECT_EQ(port.Write(buffer, 4), -1);
}

}  // namespace
