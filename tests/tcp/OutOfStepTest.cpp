// Peers that say more than they are asked: an answer sent twice, an answer long after the driver
// gave up, a block and closing acknowledgement of an earlier exchange sent again. Neither device
// may hand such bytes to the host as the answer to another request. Request i goes on channel
// channels[i] with bytes of its own, so an answer can be matched to the request it belongs to.
#include <gtest/gtest.h>

#include "TcpTestSupport.h"
#include "frame/DrvTemplateL2RouteTcpIpInterface.h"
#include "frame/DrvTemplateL4TcpIpInterface.h"
#include "support/RecordingGateway.h"

namespace {

using namespace tcptest;
using testsupport::RecordingGateway;
using E = RecordingGateway::Error;
constexpr const char* kLevel4 = "Tcp/Ip Template (Level 4)";
constexpr const char* kRoute = "Tcp/Ip Template (Level 2 routing)";

// Every answer is the echo of the request queued on its channel.
void ExpectOwnAnswers(const RecordingGateway& gw, const std::vector<std::uint32_t>& channels,
                      const std::vector<Bytes>& requests) {
    for (const auto& a : gw.Answers()) {
        bool own = false;
        for (std::size_t i = 0; i < channels.size(); ++i)
            own = own || (channels[i] == a.channel && a.data == requests[i]);
        EXPECT_TRUE(own) << "an answer on channel " << a.channel << " of " << a.data.size()
                         << " bytes is no request's own";
    }
}

// Trace lines that contain text (the byte counts of some vary with what has arrived).
std::size_t LinesWith(const RecordingGateway& gw, const std::string& text) {
    std::size_t n = 0;
    for (const auto& t : gw.Trace()) n += t.text.find(text) != std::string::npos ? 1 : 0;
    return n;
}

std::vector<Bytes> Requests(std::size_t count, std::size_t size) {
    std::vector<Bytes> out;
    for (std::size_t i = 0; i < count; ++i) out.push_back(Counting(size, static_cast<unsigned>(17 * i + 1)));
    return out;
}

struct Level4Device {
    Level4Device(RecordingGateway& gw, std::uint16_t port)
        : desc(TcpDescription(DeviceType::TcpLevel4, "127.0.0.1", port, false)), iface(&gw, &desc) {}
    DeviceDescription desc;
    DrvTemplateL4TcpIpInterface iface;
};

struct Level4Case {
    const char* name;
    tcppeer::Fault fault;
    std::uint32_t tries;
    std::uint32_t timeoutMs;
    std::size_t answered;     // of the five requests
    std::size_t connections;  // the peer has seen
    const char* line;         // what a trace line of the case holds
};

class Level4OutOfStep : public ::testing::TestWithParam<Level4Case> {};

// Five requests queued at once on one channel; the first exchange meets the fault.
TEST_P(Level4OutOfStep, NoRequestGetsAnotherOnesAnswer) {
    const Level4Case& c = GetParam();
    ScopedRegistry registry(kLevel4, {});
    Peer peer(tcppeer::Protocol::Level4);
    peer.plan.fault = c.fault;
    peer.plan.count = 1;
    peer.config.pauseMs = 3 * c.timeoutMs;     // late-answer: after one time-out, within the tries
    peer.config.overdueMs = 10 * c.timeoutMs;  // overdue: past all of them
    RecordingGateway gw;
    Level4Device dev(gw, peer.Start());
    ASSERT_EQ(dev.iface.Open(), 1);
    dev.iface.AddChannel(1);
    dev.iface.SetDWord(1, 1, c.tries);
    dev.iface.SetDWord(1, 2, c.timeoutMs);
    const std::vector<Bytes> requests = Requests(5, 40);
    for (const Bytes& r : requests) ASSERT_EQ(gw.Send(dev.iface, 1, 0, r), 1);
    const bool allAnswered = c.answered == requests.size();
    ASSERT_TRUE(
        gw.WaitFor([&] { return allAnswered ? gw.AnswerCount() == c.answered : gw.ErrorCount() != 0; }));
    ASSERT_TRUE(PollUntil([&] { return gw.OutstandingCount() == 0; }));

    const auto answers = gw.Answers();
    ASSERT_EQ(answers.size(), c.answered);
    for (std::size_t i = 0; i < answers.size(); ++i)
        EXPECT_EQ(answers[i].data, requests[i]) << "request " << i;
    const std::vector<E> errors = allAnswered ? std::vector<E>{} : std::vector<E>{{1, 1, 0}};
    EXPECT_EQ(gw.Errors(), errors);
    EXPECT_GE(LinesWith(gw, std::string("[") + kLevel4 + "(1)] " + c.line), 1u) << c.line;
    EXPECT_EQ(peer.Connections(), c.connections);
    dev.iface.Close();
    EXPECT_TRUE(gw.Faults().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Peers, Level4OutOfStep,
    ::testing::Values(
        // The second copy waits on the connection when request 2 is about to go: the connection
        // is replaced and requests 2 to 5 are answered on the new one.
        Level4Case{"AnswerSentTwice", tcppeer::Fault::Duplicate, 3, 1000, 5, 2,
                   "Receive: 46 bytes arrived unasked, the stream is out of step\n"},
        // The answer comes after one read time-out but within the tries: it is the answer.
        Level4Case{"LateWithinTheTries", tcppeer::Fault::LateAnswer, 10, 100, 5, 1, "Recv 40 bytes"},
        // The answer comes after the driver gave up: the device closed, what was queued went
        // back unanswered, and the late answer went nowhere.
        Level4Case{"AfterTheDriverGaveUp", tcppeer::Fault::Overdue, 2, 100, 0, 1,
                   "Receive: Read error (read header); 0 bytes read\n"}),
    [](const auto& p) { return p.param.name; });

// After the overdue answer closed the device, the next Open starts a new connection and the late
// answer never reaches the host.
TEST(Level4OutOfStepAfterReopen, TheOverdueAnswerIsNotTheNextOnesAnswer) {
    ScopedRegistry registry(kLevel4, {});
    Peer peer(tcppeer::Protocol::Level4);
    peer.plan.fault = tcppeer::Fault::Overdue;
    peer.plan.count = 1;
    peer.config.overdueMs = 600;
    RecordingGateway gw;
    Level4Device dev(gw, peer.Start());
    ASSERT_EQ(dev.iface.Open(), 1);
    dev.iface.AddChannel(1);
    dev.iface.SetDWord(1, 1, 1);
    dev.iface.SetDWord(1, 2, 100);
    const std::vector<Bytes> requests = Requests(2, 30);
    ASSERT_EQ(gw.Send(dev.iface, 1, 0, requests[0]), 1);
    ASSERT_TRUE(gw.WaitFor([&] { return gw.ErrorCount() == 1; }));
    // Connection reports the device gone as soon as its thread is stopping; Open succeeds once the
    // thread has closed it.
    ASSERT_TRUE(PollUntil([&] { return dev.iface.Open() == 1; }));
    dev.iface.SetDWord(1, 2, 2000);
    ASSERT_EQ(gw.Send(dev.iface, 1, 0, requests[1]), 1);
    ASSERT_TRUE(gw.WaitFor([&] { return gw.AnswerCount() == 1; }));
    EXPECT_EQ(gw.Answers()[0].data, requests[1]);
    EXPECT_EQ(gw.Errors(), (std::vector<E>{{1, 1, 0}}));
    dev.iface.Close();
    EXPECT_EQ(gw.OutstandingCount(), 0u);
}

struct RouteDevice {
    RouteDevice(RecordingGateway& gw, std::uint16_t port)
        : desc(TcpDescription(DeviceType::TcpLevel2Route, "127.0.0.1", port, false)), iface(&gw, &desc) {}
    DeviceDescription desc;
    DrvTemplateL2RouteTcpIpInterface iface;
};

struct ReplayCase {
    const char* name;
    std::vector<std::uint32_t> channels;  // of the four requests
    std::size_t size;                     // of each request (answer blocks of 1,000 bytes)
    std::vector<E> errors;
    std::size_t connections;
    const char* line;  // what a trace line of the case holds ("" for none)
};

class RouteReplay : public ::testing::TestWithParam<ReplayCase> {};

// Before answering request 2, the peer sends request 1's last answer block and closing
// acknowledgement again, in one write with request 2's first answer block.
TEST_P(RouteReplay, NoRequestGetsAnEarlierAnswer) {
    const ReplayCase& c = GetParam();
    ScopedRegistry registry(kRoute, {Dword("Blocksize", 1000)});
    Peer peer(tcppeer::Protocol::Level2Route);
    peer.config.blockSize = 1000;
    peer.plan.fault = tcppeer::Fault::Replay;
    peer.plan.skip = 1;
    peer.plan.count = 1;
    RecordingGateway gw;
    RouteDevice dev(gw, peer.Start());
    ASSERT_EQ(dev.iface.Open(), 1);
    for (std::uint32_t ch : c.channels) {
        dev.iface.AddChannel(ch);
        dev.iface.SetDWord(ch, 2, 1000);
    }
    const std::vector<Bytes> requests = Requests(c.channels.size(), c.size);
    for (std::size_t i = 0; i < requests.size(); ++i)
        ASSERT_EQ(gw.Send(dev.iface, c.channels[i], 0, requests[i]), 1);
    ASSERT_TRUE(gw.WaitFor([&] { return gw.AnswerCount() + gw.ErrorCount() == requests.size(); }));

    ExpectOwnAnswers(gw, c.channels, requests);
    EXPECT_EQ(gw.Errors(), c.errors);
    EXPECT_EQ(peer.Connections(), c.connections);
    if (*c.line != 0) {
        EXPECT_EQ(LinesWith(gw, c.line), 1u) << c.line;
    }
    dev.iface.Close();
    EXPECT_EQ(gw.OutstandingCount(), 0u);
    EXPECT_TRUE(gw.Faults().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Peers, RouteReplay,
    ::testing::Values(
        // Same channel, one-block answers: nothing in the replayed block tells it apart, but the
        // real answer follows the replayed closing acknowledgement unasked. Request 2 fails and
        // the connection is replaced.
        ReplayCase{"SameChannel",
                   {1, 1, 1, 1},
                   16,
                   {{1, 1, 0}},
                   2,
                   "bytes arrived after the closing acknowledgement, the stream is out of step\n"},
        // The replayed block names request 1's channel: refused at once.
        ReplayCase{"OtherChannel",
                   {1, 2, 3, 4},
                   16,
                   {{2, 1, 0}},
                   2,
                   "[Tcp/Ip Template (Level 2 routing)(2)] Receive: Error, block 1 of another channel\n"},
        // Request 1's last block is block 3, not the block 1 expected: refused, dropped with what
        // follows it, and request 2's answer read again. Block 1 was asked for again and may come
        // twice, so request 3 goes out on a new connection.
        ReplayCase{"LastOfSeveralBlocks",
                   {1, 1, 1, 1},
                   2500,
                   {},
                   2,
                   "a block sent or asked for again may still be answered, the stream is out of step\n"}),
    [](const auto& p) { return p.param.name; });

// The new fault kinds are taken only by the peer that can play them; --overdue sets their wait.
TEST(PeerFaults, EachPeerTakesOnlyTheKindsItPlays) {
    struct Case {
        tcppeer::Protocol protocol;
        const char* kinds;
        bool taken;
    };
    const Case cases[] = {
        {tcppeer::Protocol::Level4, "duplicate", true},
        {tcppeer::Protocol::Level2Route, "duplicate", false},
        {tcppeer::Protocol::Level2Route, "replay", true},
        {tcppeer::Protocol::Level4, "replay", false},
        {tcppeer::Protocol::Level4, "overdue,duplicate,close-early", true},
        {tcppeer::Protocol::Level2Route, "overdue,replay,nak", true},
    };
    for (const Case& c : cases) {
        std::vector<std::string> words{"peer", "--fault", c.kinds, "--overdue", "1234"};
        std::vector<char*> argv;
        for (std::string& w : words) argv.push_back(w.data());
        tcppeer::FaultPlan plan;
        const tcppeer::ParsedCommandLine parsed =
            tcppeer::ParseCommandLine(c.protocol, static_cast<int>(argv.size()), argv.data(), plan);
        EXPECT_EQ(parsed.error.empty(), c.taken) << c.kinds << ": " << parsed.error;
        if (c.taken) {
            EXPECT_EQ(parsed.config.overdueMs, 1234u) << c.kinds;
        }
    }
}

}  // namespace
