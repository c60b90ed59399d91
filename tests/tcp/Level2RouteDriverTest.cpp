// The Level 2 routing device against the routing peer, through its interface object: multi-block
// requests and answers with and without checksums in both byte orders, the peer's faults that the
// exchange recovers from, a failed exchange followed by a good one, and the block size bounds.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>

#include "TcpTestSupport.h"
#include "frame/DrvTemplateL2RouteTcpIpInterface.h"
#include "protocols/DrvLevel2Route.h"
#include "protocols/RtsWire.h"
#include "support/RecordingGateway.h"

namespace {

using namespace tcptest;
using testsupport::RecordingGateway;
constexpr const char* kType = "Tcp/Ip Template (Level 2 routing)";

struct RouteDevice {
    RouteDevice(RecordingGateway& gw, std::uint16_t port, bool motorola)
        : desc(TcpDescription(DeviceType::TcpLevel2Route, "127.0.0.1", port, motorola)), iface(&gw, &desc) {}
    DeviceDescription desc;
    DrvTemplateL2RouteTcpIpInterface iface;
};

std::string Line(const std::string& text) {
    return std::string("[") + kType + "(1)] " + text;
}

struct Order {
    bool motorola;
    bool checksum;
};

class RouteExchange : public ::testing::TestWithParam<Order> {};

TEST_P(RouteExchange, MultiBlockRequestsAndAnswers) {
    const Order o = GetParam();
    ScopedRegistry registry(kType, {Dword("Blocksize", 1000), Dword("Checksum", o.checksum ? 1 : 0)});
    Peer peer(tcppeer::Protocol::Level2Route);
    peer.config.motorola = o.motorola;
    peer.config.checksum = o.checksum;
    peer.config.blockSize = 700;
    RecordingGateway gw;
    RouteDevice dev(gw, peer.Start(), o.motorola);
    ASSERT_EQ(dev.iface.Open(), 1);
    dev.iface.AddChannel(1);
    EXPECT_EQ(dev.iface.GetDWord(1, 4), 1000u);

    const std::vector<Bytes> requests{Counting(1000, 1), Counting(1001, 2), Counting(2500, 3),
                                      Counting(100000, 4)};
    for (const auto& r : requests) ASSERT_EQ(gw.Send(dev.iface, 1, 0, r), 1);
    ASSERT_TRUE(gw.WaitFor([&] { return gw.AnswerCount() + gw.ErrorCount() == requests.size(); }));
    ASSERT_EQ(gw.ErrorCount(), 0u);
    const auto answers = gw.Answers();
    for (std::size_t i = 0; i < requests.size(); ++i)
        EXPECT_EQ(answers[i].data, requests[i]) << "request " << i;

    // Progress for every block but a lone one, with the bytes before it: 1001 -> 0, 1000;
    // 2500 -> 0, 1000, 2000; 100000 -> 0 .. 99000.
    const auto progress = gw.Progresses();
    ASSERT_EQ(progress.size(), 2u + 3u + 100u);
    EXPECT_EQ(progress[1].offset, 1000u);
    EXPECT_EQ(progress[4].offset, 2000u);
    EXPECT_EQ(progress.back().offset, 99000u);

    // The block header of the 1000-byte request, field by field.
    const auto headers = gw.DumpsAfter(Line("Send block header 1"));
    ASSERT_GE(headers.size(), 2u);
    const rtswire::Fields f = rtswire::Decode(headers[0].data(), o.motorola);
    EXPECT_EQ(f.identity, RTS_IDENT_BLOCK);
    EXPECT_EQ(f.length, 1000u);
    EXPECT_EQ(f.channel, 1u);
    const std::uint32_t noChecksum = o.checksum ? 0 : RTS_CTRL_NO_CHECKSUM;
    EXPECT_EQ(f.control, RTS_CTRL_LAST | noChecksum | RTS_CTRL_DATA | (1000u << 8));
    if (o.checksum) {
        EXPECT_TRUE(rtswire::ChecksumValid(headers[0].data(), requests[0].data(), 1000, o.motorola));
    }
    // Acknowledgements carry the answer block numbers and, with checksums, a valid sum.
    const auto acks = gw.DumpsAfter(Line("Send Ack for block 2"));
    ASSERT_FALSE(acks.empty());
    const rtswire::Fields a = rtswire::Decode(acks[0].data(), o.motorola);
    EXPECT_EQ(a.identity, RTS_IDENT_ACK);
    EXPECT_EQ(a.control, ACKN_OK | noChecksum);
    EXPECT_TRUE(rtswire::ChecksumValid(acks[0].data(), nullptr, 0, o.motorola));

    dev.iface.Close();
    EXPECT_EQ(gw.OutstandingCount(), 0u);
    EXPECT_TRUE(gw.Faults().empty());
}

INSTANTIATE_TEST_SUITE_P(Orders, RouteExchange,
                         ::testing::Values(Order{false, false}, Order{false, true}, Order{true, false},
                                           Order{true, true}),
                         [](const auto& p) {
                             return std::string(p.param.motorola ? "Motorola" : "Intel") +
                                    (p.param.checksum ? "WithChecksum" : "NoChecksum");
                         });

struct RecoveryCase {
    const char* name;
    tcppeer::Fault fault;
    const char* evidence;  // a trace line that only the fault's path writes, twice or more
};

class RouteRecovery : public ::testing::TestWithParam<RecoveryCase> {};

TEST_P(RouteRecovery, ExchangeStillSucceeds) {
    const RecoveryCase& c = GetParam();
    ScopedRegistry registry(kType, {Dword("Blocksize", 1000)});
    Peer peer(tcppeer::Protocol::Level2Route);
    peer.config.blockSize = 700;
    peer.plan.fault = c.fault;
    peer.plan.count = 1;
    RecordingGateway gw;
    RouteDevice dev(gw, peer.Start(), false);
    ASSERT_EQ(dev.iface.Open(), 1);
    dev.iface.AddChannel(1);
    ASSERT_EQ(gw.Send(dev.iface, 1, 0, Counting(2500, 7)), 1);
    ASSERT_TRUE(gw.WaitFor([&] { return gw.AnswerCount() + gw.ErrorCount() == 1; }));
    ASSERT_EQ(gw.AnswerCount(), 1u);
    EXPECT_EQ(gw.Answers()[0].data, Counting(2500, 7));
    EXPECT_EQ(gw.CountLines(Line(c.evidence)), 2u);
    dev.iface.Close();
}

INSTANTIATE_TEST_SUITE_P(
    Faults, RouteRecovery,
    ::testing::Values(
        // The last request block refused: it goes again under its own number.
        RecoveryCase{"NegativeAcknowledgement", tcppeer::Fault::Nak, "Send block header 3"},
        // A bad answer block is refused with a negative acknowledgement and read again.
        RecoveryCase{"WrongBlockNumber", tcppeer::Fault::WrongBlock, "Send Ack for block 1"},
        RecoveryCase{"BadChecksum", tcppeer::Fault::BadChecksum, "Send Ack for block 1"},
        RecoveryCase{"WrongIdentity", tcppeer::Fault::WrongIdentity, "Send Ack for block 1"}),
    [](const auto& p) { return p.param.name; });

// An empty request sends no block at all. The peer learns of it from the negative acknowledgement
// of answer block 1, which the driver sends at once instead of after a read time-out: with a
// time-out far beyond the hang bound the answers still come, each the only thing asked for, so
// the requests share one connection.
TEST(RouteDriver, EmptyRequestSendsNoBlockAndAsksForTheAnswerAtOnce) {
    ScopedRegistry registry(kType, {});
    Peer peer(tcppeer::Protocol::Level2Route);
    peer.config.answer.kind = tcppeer::AnswerKind::Fixed;
    peer.config.answer.fixed = {7, 8, 9};
    RecordingGateway gw;
    RouteDevice dev(gw, peer.Start(), false);
    ASSERT_EQ(dev.iface.Open(), 1);
    dev.iface.AddChannel(1);
    dev.iface.SetDWord(1, 2, 600000);
    ASSERT_EQ(gw.Send(dev.iface, 1, 0, Bytes{}), 1);
    ASSERT_EQ(gw.Send(dev.iface, 1, 0, Bytes{}), 1);
    ASSERT_TRUE(gw.WaitFor([&] { return gw.AnswerCount() + gw.ErrorCount() == 2; }));
    ASSERT_EQ(gw.AnswerCount(), 2u);
    EXPECT_EQ(gw.Answers()[0].data, (Bytes{7, 8, 9}));
    EXPECT_EQ(gw.CountLines(Line("Send block header 1")), 0u);
    EXPECT_EQ(gw.CountLines(Line("Connect: opening the connection again\n")), 0u);
    EXPECT_EQ(peer.Connections(), 1u);
    dev.iface.Close();
}

// Open makes a new connection: a connection dropped after a failure before Close is not opened
// again for the first request after the next Open.
TEST(RouteDriver, AfterCloseAndOpenTheFirstRequestUsesOpensConnection) {
    ScopedRegistry registry(kType, {Dword("Blocksize", 1000)});
    Peer peer(tcppeer::Protocol::Level2Route);
    peer.config.blockSize = 700;
    peer.plan.fault = tcppeer::Fault::BadAck;
    peer.plan.count = 1;
    peer.plan.repeat = 3;
    RecordingGateway gw;
    RouteDevice dev(gw, peer.Start(), false);
    ASSERT_EQ(dev.iface.Open(), 1);
    dev.iface.AddChannel(1);
    ASSERT_EQ(gw.Send(dev.iface, 1, 0, Counting(2500, 1)), 1);
    ASSERT_TRUE(gw.WaitFor([&] { return gw.ErrorCount() == 1; }));
    dev.iface.Close();
    ASSERT_EQ(dev.iface.Open(), 1);
    ASSERT_EQ(gw.Send(dev.iface, 1, 0, Counting(2500, 2)), 1);
    ASSERT_TRUE(gw.WaitFor([&] { return gw.AnswerCount() == 1; }));
    EXPECT_EQ(gw.Answers()[0].data, Counting(2500, 2));
    EXPECT_EQ(gw.CountLines(Line("Connect: opening the connection again\n")), 0u);
    EXPECT_EQ(peer.Connections(), 2u);
    dev.iface.Close();
}

TEST(RouteDriver, NegativeAcknowledgementOfAnAnswerBlockHasCode8) {
    ScopedRegistry registry(kType, {Dword("Blocksize", 1000)});
    Peer peer(tcppeer::Protocol::Level2Route);
    peer.plan.fault = tcppeer::Fault::BadChecksum;
    peer.plan.count = 1;
    RecordingGateway gw;
    RouteDevice dev(gw, peer.Start(), false);
    ASSERT_EQ(dev.iface.Open(), 1);
    dev.iface.AddChannel(1);
    ASSERT_EQ(gw.Send(dev.iface, 1, 0, {1, 2, 3}), 1);
    ASSERT_TRUE(gw.WaitFor([&] { return gw.AnswerCount() == 1; }));
    const auto acks = gw.DumpsAfter(Line("Send Ack for block 1"));
    ASSERT_EQ(acks.size(), 2u);
    EXPECT_EQ(rtswire::Decode(acks[0].data(), false).control, ACKN_ERROR | RTS_CTRL_NO_CHECKSUM);
    EXPECT_EQ(rtswire::Decode(acks[1].data(), false).control, ACKN_OK | RTS_CTRL_NO_CHECKSUM);
    dev.iface.Close();
}

// Three wrong acknowledgements of request block 1 use up the tries: that request fails alone, and
// the next one is answered, on a new connection so that nothing of the failed exchange can reach it.
TEST(RouteDriver, FailedExchangeThenAGoodOneOnANewConnection) {
    ScopedRegistry registry(kType, {Dword("Blocksize", 1000)});
    Peer peer(tcppeer::Protocol::Level2Route);
    peer.config.blockSize = 700;
    peer.plan.fault = tcppeer::Fault::BadAck;
    peer.plan.count = 1;
    peer.plan.repeat = 3;
    RecordingGateway gw;
    RouteDevice dev(gw, peer.Start(), false);
    ASSERT_EQ(dev.iface.Open(), 1);
    dev.iface.AddChannel(1);
    dev.iface.SetDWord(1, 1, 1);  // raised to 3
    ASSERT_EQ(gw.Send(dev.iface, 1, 0, Counting(2500, 1)), 1);
    ASSERT_EQ(gw.Send(dev.iface, 1, 0, Counting(2500, 2)), 1);
    ASSERT_TRUE(gw.WaitFor([&] { return gw.AnswerCount() + gw.ErrorCount() == 2; }));
    using E = RecordingGateway::Error;
    EXPECT_EQ(gw.Errors(), (std::vector<E>{{1, 1, 0}}));
    EXPECT_EQ(gw.CountLines(Line("Send: Error sending block failed: i=0, m_SendQueue[0].ulSize =2500\n")),
              1u);
    EXPECT_EQ(gw.CountLines("Wrong Ack Block number"), 3u);
    ASSERT_EQ(gw.AnswerCount(), 1u);
    EXPECT_EQ(gw.Answers()[0].data, Counting(2500, 2));
    EXPECT_EQ(dev.iface.Connection(), 1);
    EXPECT_EQ(peer.Connections(), 2u);
    dev.iface.Close();
    EXPECT_EQ(gw.OutstandingCount(), 0u);
}

// A peer that never answers: Close wakes the thread waiting for the first answer block, well
// before the channel's time-out, and the request goes back to the host.
TEST(RouteDriver, CloseWakesAReadBlockedOnASilentPeer) {
    ScopedRegistry registry(kType, {});
    SilentListener silent;
    ASSERT_NE(silent.Port(), 0);
    RecordingGateway gw;
    RouteDevice dev(gw, silent.Port(), false);
    ASSERT_EQ(dev.iface.Open(), 1);
    dev.iface.AddChannel(1);
    dev.iface.SetDWord(1, 2, 60000);
    ASSERT_EQ(gw.Send(dev.iface, 1, 0, {1, 2, 3}), 1);
    ASSERT_TRUE(gw.WaitFor([&] { return gw.CountLines(Line("Send block header 1")) == 1; }));
    const auto start = std::chrono::steady_clock::now();
    dev.iface.Close();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));  // a hang bound only
    EXPECT_EQ(gw.OutstandingCount(), 0u);
    EXPECT_EQ(dev.iface.Connection(), 0);
    EXPECT_TRUE(gw.Faults().empty());
}

TEST(RouteDriver, BlocksizeOutOfRangeFallsBackToTheDefault) {
    for (std::uint32_t bad : {0u, 0xFFFFFFF0u}) {
        ScopedRegistry registry(kType, {Dword("Blocksize", bad)});
        RecordingGateway gw;
        RouteDevice dev(gw, 1, false);
        char line[160];
        std::snprintf(line, sizeof line, "[%s] Blocksize %u is out of range (1 to 67108864), using 131072\n",
                      kType, bad);
        EXPECT_EQ(gw.CountLines(line), 1u);
        dev.iface.AddChannel(1);
        EXPECT_EQ(dev.iface.GetDWord(1, 4), 131072u);
    }
    ScopedRegistry registry(kType, {Dword("Blocksize", 1000), Dword("Buffersize", 777)});
    RecordingGateway gw;
    RouteDevice dev(gw, 1, false);
    dev.iface.AddChannel(1);
    EXPECT_EQ(dev.iface.GetDWord(1, 4), 777u);
}

// The block operations over a scripted byte channel: reads hand out at most readChunk bytes per
// call, writes report writeResult.
class ScriptedRoute : public DrvLevel2Route {
  public:
    explicit ScriptedRoute(GatewayInterface* gw) : DrvLevel2Route(gw, nullptr, nullptr) {
        m_pBlockBuffer = static_cast<std::uint8_t*>(std::malloc(m_ulBlockSize + RTS_HEADER_SIZE));
    }
    int Open() override { return 0; }
    void Close() override {}
    int DeviceCompatible(DeviceDescription*) override { return 0; }
    int SetTimeout(std::uint32_t) override { return 1; }
    long DrvRead(void* buffer, long count) override {
        const long n = std::min({count, readChunk, static_cast<long>(input.size() - readPos)});
        if (n <= 0) return 0;
        std::copy_n(input.begin() + static_cast<long>(readPos), n, static_cast<std::uint8_t*>(buffer));
        readPos += static_cast<std::size_t>(n);
        return n;
    }
    long DrvWrite(void*, long) override { return writeResult; }
    void Purge() override {}

    using DrvLevel2Route::ReadBlock;
    using DrvLevel2Route::SendBlock;
    void SetReadTimeout(std::uint32_t ms) { m_ulReadTimeout = ms; }

    Bytes input;
    std::size_t readPos = 0;
    long readChunk = 1 << 20;
    long writeResult = 0;
};

// The read time-out bounds the pause after each partial read, not the whole block: a block that
// keeps arriving a byte at a time, for longer than the time-out in all, is still read whole.
// Each byte comes after the driver's 5 ms pause, so 224 bytes take over twice the 500 ms time-out;
// a time-out that a loaded machine's 5 ms sleep can overrun would fail the read.
TEST(RouteBlocks, SlowlyArrivingBlockIsReadWhole) {
    RecordingGateway gw;
    ScriptedRoute route(&gw);
    route.SetReadTimeout(500);
    route.readChunk = 1;
    const Bytes data = Counting(200, 5);
    route.input.resize(RTS_HEADER_SIZE);
    rtswire::Fields f;
    f.identity = RTS_IDENT_BLOCK;
    f.block = 1;
    f.length = static_cast<std::uint32_t>(data.size());
    f.control = RTS_CTRL_LAST | RTS_CTRL_NO_CHECKSUM;
    rtswire::Encode(f, route.input.data(), false);
    route.input.insert(route.input.end(), data.begin(), data.end());
    Bytes buffer(data.size());
    int last = 0;
    EXPECT_EQ(route.ReadBlock(buffer.data(), 1, &last), 200);
    EXPECT_EQ(buffer, data);
    EXPECT_EQ(last, 1);
}

// SendBlock gives the write's result less the header, also for a failed or short write: the
// "lSent" trace of a failed re-send shows that number.
TEST(RouteBlocks, SendBlockResultIsTheWriteLessTheHeader) {
    RecordingGateway gw;
    ScriptedRoute route(&gw);
    const Bytes data = Counting(10, 1);
    for (const auto& [written, expected] : {std::pair{34L, 10}, std::pair{-1L, -25}, std::pair{10L, -14}}) {
        route.writeResult = written;
        EXPECT_EQ(route.SendBlock(data.data(), 10, 1, 1), expected) << written;
    }
}

}  // namespace
