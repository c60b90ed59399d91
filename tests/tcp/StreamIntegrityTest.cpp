// The TCP byte stream stays in step: peers that stall, pause inside a block, answer late or send
// ahead. Whatever the peer does, no answer that the host receives differs from what the peer sent
// for that request, the peer never takes a byte twice or a header inside data, and every request
// buffer comes back once.
#include <fcntl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "TcpTestSupport.h"
#include "frame/DrvBaseInterface.h"
#include "frame/DrvTemplateL2RouteTcpIpInterface.h"
#include "frame/DrvTemplateL4TcpIpInterface.h"
#include "protocols/DrvLevel4.h"
#include "support/RecordingGateway.h"

namespace {

using namespace tcptest;
using testsupport::RecordingGateway;
using E = RecordingGateway::Error;
constexpr const char* kLevel4 = "Tcp/Ip Template (Level 4)";
constexpr const char* kRoute = "Tcp/Ip Template (Level 2 routing)";

std::string Line(const char* type, int channel, const std::string& text) {
    return std::string("[") + type + "(" + std::to_string(channel) + ")] " + text;
}

// Every request the peer took whole is one the host sent.
void ExpectOnlySentRequests(const tcppeer::RequestJournal& journal, const std::vector<Bytes>& sent) {
    for (const Bytes& taken : journal.Requests()) {
        EXPECT_NE(std::find(sent.begin(), sent.end(), taken), sent.end())
            << "the peer took a request of " << taken.size() << " bytes that the host never sent";
    }
}

// Every answer the host got is the peer's echo of the request sent on that answer's channel
// (channel i carries requests[i - 1]).
void ExpectAnswersMatchTheirRequests(const RecordingGateway& gw, const std::vector<Bytes>& requests) {
    for (const auto& a : gw.Answers()) {
        ASSERT_GE(a.channel, 1u);
        ASSERT_LE(a.channel, requests.size());
        EXPECT_EQ(a.data, requests[a.channel - 1]) << "answer on channel " << a.channel;
    }
}

struct Level4Device {
    Level4Device(RecordingGateway& gw, std::uint16_t port)
        : desc(TcpDescription(DeviceType::TcpLevel4, "127.0.0.1", port, false)), iface(&gw, &desc) {}
    DeviceDescription desc;
    DrvTemplateL4TcpIpInterface iface;
};

struct RouteDevice {
    RouteDevice(RecordingGateway& gw, std::uint16_t port)
        : desc(TcpDescription(DeviceType::TcpLevel2Route, "127.0.0.1", port, false)), iface(&gw, &desc) {}
    DeviceDescription desc;
    DrvTemplateL2RouteTcpIpInterface iface;
};

void AddChannels(DrvBaseInterface& iface, std::uint32_t count, std::uint32_t tries, std::uint32_t timeoutMs) {
    for (std::uint32_t ch = 1; ch <= count; ++ch) {
        iface.AddChannel(ch);
        iface.SetDWord(ch, 1, tries);
        iface.SetDWord(ch, 2, timeoutMs);
    }
}

// The peer reads a frame's header and then stops reading for longer than the send time-out, so
// the driver's write of an 8 MiB frame is cut short. Writing the frame again would put its header
// into the data the peer is reading: the exchange fails instead and the device closes.
TEST(StreamIntegrity, Level4FrameCutShortIsNeverWrittenAgain) {
    ScopedRegistry registry(kLevel4, {});
    tcppeer::RequestJournal journal;
    Peer peer(tcppeer::Protocol::Level4);
    peer.config.journal = &journal;
    peer.config.pauseMs = 1500;
    peer.plan.fault = tcppeer::Fault::SlowReader;
    peer.plan.count = 1;
    RecordingGateway gw;
    Level4Device dev(gw, peer.Start());
    ASSERT_EQ(dev.iface.Open(), 1);
    AddChannels(dev.iface, 1, 10, 300);
    const Bytes request = Counting(8u << 20, 1);
    ASSERT_EQ(gw.Send(dev.iface, 1, 0, request), 1);
    ASSERT_TRUE(gw.WaitFor([&] { return gw.ErrorCount() != 0; }));
    ASSERT_TRUE(PollUntil([&] { return peer.SessionsEnded() == 1; }));

    EXPECT_EQ(gw.Errors(), (std::vector<E>{{1, 1, 0}}));
    EXPECT_EQ(gw.AnswerCount(), 0u);
    EXPECT_EQ(gw.CountLines(Line(kLevel4, 1, "Send: Write error #1\n")), 1u);
    EXPECT_EQ(gw.CountLines(Line(kLevel4, 1, "Send: Write error #2\n")), 0u);
    EXPECT_TRUE(journal.Requests().empty());
    ExpectOnlySentRequests(journal, {request});
    dev.iface.Close();
    EXPECT_EQ(gw.OutstandingCount(), 0u);
    EXPECT_TRUE(gw.Faults().empty());
}

// The routing peer pauses inside a 16 MiB block. The block is not sent again on that connection:
// the request fails, the connection is replaced, and the next request is answered on the new one.
TEST(StreamIntegrity, RouteBlockCutShortIsNeverWrittenAgain) {
    ScopedRegistry registry(kRoute, {Dword("Blocksize", 16u << 20)});
    tcppeer::RequestJournal journal;
    Peer peer(tcppeer::Protocol::Level2Route);
    peer.config.journal = &journal;
    peer.config.pauseMs = 1500;
    peer.plan.fault = tcppeer::Fault::SlowReader;
    peer.plan.count = 1;
    RecordingGateway gw;
    RouteDevice dev(gw, peer.Start());
    ASSERT_EQ(dev.iface.Open(), 1);
    AddChannels(dev.iface, 2, 10, 300);
    const std::vector<Bytes> requests{Counting(16u << 20, 2), Counting(100, 3)};
    ASSERT_EQ(gw.Send(dev.iface, 1, 0, requests[0]), 1);
    ASSERT_TRUE(gw.WaitFor([&] { return gw.ErrorCount() == 1; }));
    ASSERT_EQ(gw.Send(dev.iface, 2, 0, requests[1]), 1);
    ASSERT_TRUE(gw.WaitFor([&] { return gw.AnswerCount() + gw.ErrorCount() == 2; }));
    ASSERT_TRUE(PollUntil([&] { return peer.SessionsEnded() >= 1; }));

    EXPECT_EQ(gw.Errors(), (std::vector<E>{{1, 1, 0}}));
    EXPECT_EQ(gw.AnswerCount(), 1u);
    ExpectAnswersMatchTheirRequests(gw, requests);
    EXPECT_EQ(gw.CountLines(Line(kRoute, 1, "Send block header 1")), 1u);
    EXPECT_EQ(peer.Connections(), 2u);
    ExpectOnlySentRequests(journal, requests);
    dev.iface.Close();
    EXPECT_EQ(gw.OutstandingCount(), 0u);
    EXPECT_TRUE(gw.Faults().empty());
}

struct StaleCase {
    const char* name;
    tcppeer::Fault fault;
    std::uint32_t repeat;
    std::uint32_t timeoutMs;
    std::uint32_t pauseMs;
};

class RouteAfterAFailedExchange : public ::testing::TestWithParam<StaleCase> {};

// The first exchange fails while the peer still has an answer for it under way; the next requests
// must never receive that answer. Request i goes on channel i.
TEST_P(RouteAfterAFailedExchange, NoAnswerOfTheFailedExchangeIsDelivered) {
    const StaleCase& c = GetParam();
    ScopedRegistry registry(kRoute, {});
    tcppeer::RequestJournal journal;
    Peer peer(tcppeer::Protocol::Level2Route);
    peer.config.journal = &journal;
    peer.config.pauseMs = c.pauseMs;
    peer.plan.fault = c.fault;
    peer.plan.repeat = c.repeat;
    peer.plan.count = 1;
    RecordingGateway gw;
    RouteDevice dev(gw, peer.Start());
    ASSERT_EQ(dev.iface.Open(), 1);
    AddChannels(dev.iface, 3, 3, c.timeoutMs);
    const std::vector<Bytes> requests{Bytes(16, 0xAA), Bytes(16, 0xBB), Bytes(16, 0xCC)};
    for (std::uint32_t ch = 1; ch <= 3; ++ch) ASSERT_EQ(gw.Send(dev.iface, ch, 0, requests[ch - 1]), 1);
    ASSERT_TRUE(gw.WaitFor([&] { return gw.AnswerCount() + gw.ErrorCount() == 3; }));

    ExpectAnswersMatchTheirRequests(gw, requests);
    EXPECT_EQ(gw.Errors(), (std::vector<E>{{1, 1, 0}}));
    EXPECT_EQ(gw.AnswerCount(), 2u);
    EXPECT_EQ(peer.Connections(), 2u);
    ExpectOnlySentRequests(journal, requests);
    dev.iface.Close();
    EXPECT_EQ(gw.OutstandingCount(), 0u);
    EXPECT_TRUE(gw.Faults().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Peers, RouteAfterAFailedExchange,
    ::testing::Values(
        // Three wrongly numbered answer blocks use up the tries; the peer then sends the right one.
        StaleCase{"WrongBlockThreeTimes", tcppeer::Fault::WrongBlock, 3, 1000, 0},
        // The answer comes long after the driver has given up on it.
        StaleCase{"LateAnswer", tcppeer::Fault::LateAnswer, 1, 100, 2500}),
    [](const auto& p) { return p.param.name; });

// A peer may send the closing acknowledgement in the same write as the last answer block, before
// it has the driver's acknowledgement of that block. Nothing of it may be thrown away.
TEST(StreamIntegrity, RouteClosingAcknowledgementSentWithTheLastBlock) {
    ScopedRegistry registry(kRoute, {Dword("Blocksize", 1000)});
    Peer peer(tcppeer::Protocol::Level2Route);
    peer.config.blockSize = 700;
    peer.config.pipelinedAck = true;
    RecordingGateway gw;
    RouteDevice dev(gw, peer.Start());
    ASSERT_EQ(dev.iface.Open(), 1);
    AddChannels(dev.iface, 3, 3, 300);
    const std::vector<Bytes> requests{Counting(10, 4), Counting(700, 5), Counting(2500, 6)};
    for (std::uint32_t ch = 1; ch <= 3; ++ch) ASSERT_EQ(gw.Send(dev.iface, ch, 0, requests[ch - 1]), 1);
    ASSERT_TRUE(gw.WaitFor([&] { return gw.AnswerCount() + gw.ErrorCount() == 3; }));
    EXPECT_EQ(gw.ErrorCount(), 0u);
    EXPECT_EQ(gw.AnswerCount(), 3u);
    ExpectAnswersMatchTheirRequests(gw, requests);
    EXPECT_EQ(gw.CountLines("Wrong Ack size"), 0u);
    EXPECT_EQ(peer.Connections(), 1u);
    dev.iface.Close();
    EXPECT_EQ(gw.OutstandingCount(), 0u);
}

// After a failed exchange the connection is opened again before the next request. While the peer
// cannot be reached, requests fail one by one, cleanly; once it is back, they are answered.
TEST(StreamIntegrity, RouteRequestsFailCleanlyUntilTheConnectionIsBack) {
    ScopedRegistry registry(kRoute, {});
    auto first = std::make_unique<Peer>(tcppeer::Protocol::Level2Route);
    first->plan.fault = tcppeer::Fault::WrongBlock;
    first->plan.repeat = 3;
    const std::uint16_t port = first->Start();
    ASSERT_NE(port, 0);
    RecordingGateway gw;
    RouteDevice dev(gw, port);
    ASSERT_EQ(dev.iface.Open(), 1);
    AddChannels(dev.iface, 3, 3, 1000);
    const std::vector<Bytes> requests{Bytes(16, 0xAA), Bytes(16, 0xBB), Bytes(16, 0xCC)};

    ASSERT_EQ(gw.Send(dev.iface, 1, 0, requests[0]), 1);
    ASSERT_TRUE(gw.WaitFor([&] { return gw.ErrorCount() == 1; }));
    first.reset();
    ASSERT_EQ(gw.Send(dev.iface, 2, 0, requests[1]), 1);
    ASSERT_TRUE(gw.WaitFor([&] { return gw.ErrorCount() == 2; }));
    EXPECT_EQ(gw.CountLines(Line(kRoute, 2, "Connect: Error, the peer cannot be reached\n")), 1u);
    EXPECT_EQ(dev.iface.Connection(), 1);

    Peer second(tcppeer::Protocol::Level2Route);
    ASSERT_EQ(second.Start(port), port);
    ASSERT_EQ(gw.Send(dev.iface, 3, 0, requests[2]), 1);
    ASSERT_TRUE(gw.WaitFor([&] { return gw.AnswerCount() == 1; }));
    EXPECT_EQ(gw.Errors(), (std::vector<E>{{1, 1, 0}, {2, 1, 0}}));
    ExpectAnswersMatchTheirRequests(gw, requests);
    dev.iface.Close();
    EXPECT_EQ(gw.OutstandingCount(), 0u);
    EXPECT_TRUE(gw.Faults().empty());
}

// Fills a listener's backlog, so that the next connection attempt to it waits unanswered: a peer
// that cannot be reached. The connections go with the object.
class FullBacklog {
  public:
    explicit FullBacklog(std::uint16_t port) {
        for (int i = 0; i < 3; ++i) {
            const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
            sockaddr_in sin{};
            sin.sin_family = AF_INET;
            sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            sin.sin_port = htons(port);
            (void)connect(fd, reinterpret_cast<sockaddr*>(&sin), sizeof sin);
            m_fds.push_back(fd);
        }
    }
    ~FullBacklog() {
        for (int fd : m_fds) close(fd);
    }
    FullBacklog(const FullBacklog&) = delete;
    FullBacklog& operator=(const FullBacklog&) = delete;

  private:
    std::vector<int> m_fds;
};

// While the peer cannot be reached, one connection attempt (bounded by tries x time-out) stands
// for every request queued when it began: the seven queued behind the failed exchange fail
// after the one attempt of the first of them, and the trace says "cannot be reached" once for the
// whole outage. A request that comes later tries again; once a connection succeeds, the trace
// says so and requests are answered.
TEST(StreamIntegrity, RouteOutageFailsTheQueuedRequestsWithOneAttemptAndOneWord) {
    ScopedRegistry registry(kRoute, {});
    auto silent = std::make_unique<SilentListener>();
    const std::uint16_t port = silent->Port();
    ASSERT_NE(port, 0);
    RecordingGateway gw;
    RouteDevice dev(gw, port);
    ASSERT_EQ(dev.iface.Open(), 1);
    AddChannels(dev.iface, 1, 3, 100);
    auto backlog = std::make_unique<FullBacklog>(port);
    for (std::uint8_t i = 0; i < 8; ++i) ASSERT_EQ(gw.Send(dev.iface, 1, 0, {i}), 1);
    ASSERT_TRUE(gw.WaitFor([&] { return gw.ErrorCount() == 8; }));
    const std::string attempt = Line(kRoute, 1, "Connect: opening the connection again\n");
    const std::string unreachable = Line(kRoute, 1, "Connect: Error, the peer cannot be reached\n");
    EXPECT_EQ(gw.CountLines(attempt), 1u);
    EXPECT_EQ(gw.CountLines(unreachable), 1u);

    ASSERT_EQ(gw.Send(dev.iface, 1, 0, {9}), 1);
    ASSERT_TRUE(gw.WaitFor([&] { return gw.ErrorCount() == 9; }));
    EXPECT_EQ(gw.CountLines(attempt), 2u);
    EXPECT_EQ(gw.CountLines(unreachable), 1u);

    backlog.reset();
    silent.reset();
    Peer peer(tcppeer::Protocol::Level2Route);
    ASSERT_EQ(peer.Start(port), port);
    ASSERT_EQ(gw.Send(dev.iface, 1, 0, {10}), 1);
    ASSERT_TRUE(gw.WaitFor([&] { return gw.AnswerCount() == 1; }));
    EXPECT_EQ(gw.Answers()[0].data, Bytes{10});
    EXPECT_EQ(gw.CountLines(Line(kRoute, 1, "Connect: the peer can be reached again\n")), 1u);
    EXPECT_EQ(gw.CountLines(unreachable), 1u);
    dev.iface.Close();
    EXPECT_EQ(gw.OutstandingCount(), 0u);
    EXPECT_TRUE(gw.Faults().empty());
}

// A connection attempt that hangs (the peer's backlog is full, so its SYNs go unanswered) does
// not hold Close up, and Close is no failure: the trace says it stopped the attempt.
TEST(StreamIntegrity, CloseWakesAConnectionAttemptInProgress) {
    ScopedRegistry registry(kRoute, {});
    SilentListener silent;
    ASSERT_NE(silent.Port(), 0);
    RecordingGateway gw;
    RouteDevice dev(gw, silent.Port());
    ASSERT_EQ(dev.iface.Open(), 1);
    AddChannels(dev.iface, 1, 3, 50);
    FullBacklog backlog(silent.Port());
    ASSERT_EQ(gw.Send(dev.iface, 1, 0, {1, 2, 3}), 1);
    ASSERT_TRUE(gw.WaitFor([&] { return gw.ErrorCount() == 1; }));
    // A time-out long enough that the attempt (bounded by tries x time-out) is still under way.
    dev.iface.SetDWord(1, 2, 5000);
    ASSERT_EQ(gw.Send(dev.iface, 1, 0, {4, 5, 6}), 1);
    ASSERT_TRUE(gw.WaitFor(
        [&] { return gw.CountLines(Line(kRoute, 1, "Connect: opening the connection again\n")) == 1; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // Still connecting: the second request has not sent its block.
    EXPECT_EQ(gw.CountLines(Line(kRoute, 1, "Send block header 1")), 1u);
    const auto start = std::chrono::steady_clock::now();
    dev.iface.Close();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));  // a hang bound only
    EXPECT_EQ(gw.OutstandingCount(), 0u);
    EXPECT_TRUE(gw.Faults().empty());
    EXPECT_EQ(gw.CountLines(Line(kRoute, 1, "Connect: the connection attempt was stopped by Close\n")), 1u);
    EXPECT_EQ(gw.CountLines(Line(kRoute, 1, "Connect: Error, the peer cannot be reached\n")), 0u);
}

// A Level 4 driver over a scripted byte channel: each write reports the next scripted result
// (kWhole: the whole frame), and once a frame is whole the reads deliver its echo.
class ScriptedLevel4 : public DrvLevel4 {
  public:
    static constexpr long kWhole = -100;
    explicit ScriptedLevel4(GatewayInterface* gw) : DrvLevel4(gw, nullptr, nullptr) {}
    ~ScriptedLevel4() override { ScriptedLevel4::Close(); }
    int DeviceCompatible(DeviceDescription*) override { return 0; }
    int SetTimeout(std::uint32_t) override { return 1; }
    long DrvWrite(void* buffer, long count) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        const long r = m_next < writes.size() ? writes[m_next++] : kWhole;
        ++writeCalls;
        if (r != kWhole) return r;
        m_input.assign(static_cast<std::uint8_t*>(buffer), static_cast<std::uint8_t*>(buffer) + count);
        return count;
    }
    long DrvRead(void* buffer, long count) override {
        if (readDelayMs != 0) std::this_thread::sleep_for(std::chrono::milliseconds(readDelayMs));
        std::lock_guard<std::mutex> lock(m_mutex);
        const long n = std::min({count, readChunk, static_cast<long>(m_input.size())});
        if (n <= 0) return 0;
        std::copy_n(m_input.begin(), n, static_cast<std::uint8_t*>(buffer));
        m_input.erase(m_input.begin(), m_input.begin() + n);
        return n;
    }

    std::vector<long> writes;
    std::size_t writeCalls = 0;
    // Reads hand out at most readChunk bytes, each after readDelayMs.
    long readChunk = 1L << 30;
    unsigned readDelayMs = 0;

  private:
    std::mutex m_mutex;
    std::size_t m_next = 0;
    Bytes m_input;
};

// A write that put nothing on the wire is tried again; one that put part of the frame there is not.
TEST(StreamIntegrity, Level4WriteRetryOnlyWhenNothingWentOut) {
    struct Case {
        const char* name;
        std::vector<long> writes;
        bool answered;
        std::size_t writeCalls;
    };
    const Case cases[] = {
        {"nothing, then whole", {-1, ScriptedLevel4::kWhole}, true, 2},
        {"nothing twice, then whole", {-1, 0, ScriptedLevel4::kWhole}, true, 3},
        {"part of the header", {3}, false, 1},
        {"part of the data", {-1, 9}, false, 2},
    };
    for (const Case& c : cases) {
        RecordingGateway gw;
        ScriptedLevel4 drv(&gw);
        drv.writes = c.writes;
        ASSERT_EQ(drv.Open(), 1);
        drv.AddChannel(1);
        drv.SetDWord(1, 1, 5);
        ASSERT_EQ(gw.Send(drv, 1, 0, Counting(10, 7)), 1);
        ASSERT_TRUE(gw.WaitFor([&] { return gw.AnswerCount() + gw.ErrorCount() == 1; })) << c.name;
        EXPECT_EQ(gw.AnswerCount() == 1, c.answered) << c.name;
        drv.Close();
        EXPECT_EQ(drv.writeCalls, c.writeCalls) << c.name;
        for (auto& [buffer, size] : gw.TakeKeptAnswers()) drv.Delete(buffer);
        EXPECT_EQ(gw.OutstandingCount(), 0u) << c.name;
    }
}

// The answer header a byte per read: with one try it is accepted while it arrives within the
// time-out, and refused once it trickles for longer.
TEST(StreamIntegrity, Level4HeaderIsBoundedByTimeNotByReads) {
    struct Case {
        const char* name;
        unsigned readDelayMs;
        std::uint32_t timeoutMs;
        bool answered;
    };
    const Case cases[] = {
        {"a byte per read, in time", 0, 5000, true},
        {"a byte per read, too slowly", 30, 50, false},
    };
    for (const Case& c : cases) {
        RecordingGateway gw;
        ScriptedLevel4 drv(&gw);
        drv.readChunk = 1;
        drv.readDelayMs = c.readDelayMs;
        ASSERT_EQ(drv.Open(), 1);
        drv.AddChannel(1);
        drv.SetDWord(1, 1, 1);
        drv.SetDWord(1, 2, c.timeoutMs);
        ASSERT_EQ(gw.Send(drv, 1, 0, Counting(4, 3)), 1);
        ASSERT_TRUE(gw.WaitFor([&] { return gw.AnswerCount() + gw.ErrorCount() == 1; })) << c.name;
        EXPECT_EQ(gw.AnswerCount() == 1, c.answered) << c.name;
        if (!c.answered) {
            EXPECT_EQ(gw.CountLines("[(1)] Receive: Read error (read header); 1 bytes read\n") +
                          gw.CountLines("[(1)] Receive: Read error (read header); 2 bytes read\n"),
                      1u)
                << c.name;
        }
        drv.Close();
        for (auto& [buffer, size] : gw.TakeKeptAnswers()) drv.Delete(buffer);
        EXPECT_EQ(gw.OutstandingCount(), 0u) << c.name;
    }
}

}  // namespace
