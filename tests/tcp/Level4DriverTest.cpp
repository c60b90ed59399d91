// The Level 4 device against the Level 4 peer, through its interface object: exchanges of all
// sizes in both byte orders, the failure exits, Close waking a blocked read, Open and
// DeviceCompatible.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>
#include <utility>
#include <vector>

#include "TcpTestSupport.h"
#include "frame/DrvTemplateL4TcpIpInterface.h"
#include "protocols/DrvLevel4.h"
#include "support/LineClock.h"
#include "support/RecordingGateway.h"

namespace {

using namespace tcptest;
using testsupport::RecordingGateway;
constexpr const char* kType = "Tcp/Ip Template (Level 4)";

struct Level4Device {
    Level4Device(RecordingGateway& gw, std::uint16_t port, bool motorola)
        : desc(TcpDescription(DeviceType::TcpLevel4, "127.0.0.1", port, motorola)), iface(&gw, &desc) {}
    DeviceDescription desc;
    DrvTemplateL4TcpIpInterface iface;
};

std::string Line(const char* text) {
    return std::string("[") + kType + "(1)] " + text;
}

class Level4Exchange : public ::testing::TestWithParam<bool> {};

TEST_P(Level4Exchange, ManyRequestsOfAllSizesOnOneConnection) {
    const bool motorola = GetParam();
    ScopedRegistry registry(kType, {});
    Peer peer(tcppeer::Protocol::Level4);
    peer.config.motorola = motorola;
    RecordingGateway gw;
    Level4Device dev(gw, peer.Start(), motorola);
    ASSERT_EQ(dev.iface.Open(), 1);
    dev.iface.AddChannel(1);
    const std::vector<Bytes> requests{Bytes{}, Counting(5, 1), Counting(65536, 2), Counting(3u << 20, 3),
                                      Bytes{}, Counting(1, 4)};
    for (const auto& r : requests) ASSERT_EQ(gw.Send(dev.iface, 1, 0, r), 1);
    ASSERT_TRUE(gw.WaitFor([&] { return gw.AnswerCount() == requests.size(); }));
    const auto answers = gw.Answers();
    for (std::size_t i = 0; i < requests.size(); ++i)
        EXPECT_EQ(answers[i].data, requests[i]) << "request " << i;
    EXPECT_EQ(gw.ErrorCount(), 0u);
    // A write and a header read each, and at least one data read for the four non-empty answers.
    EXPECT_GE(dev.iface.GetDWord(1, 6), 2 * requests.size() + 4);

    // The frame of the 5-byte request, header in the configured byte order.
    const auto frames = gw.DumpsAfter(Line("Send 11 bytes"));
    ASSERT_EQ(frames.size(), 1u);
    ASSERT_GE(frames[0].size(), 6u);
    const Bytes expected = motorola ? Bytes{0xBB, 0xBB, 0, 0, 0, 5} : Bytes{0xBB, 0xBB, 5, 0, 0, 0};
    EXPECT_EQ(Bytes(frames[0].begin(), frames[0].begin() + 6), expected);
    dev.iface.Close();
    EXPECT_EQ(gw.OutstandingCount(), 0u);
    EXPECT_TRUE(gw.Faults().empty());
}

TEST_P(Level4Exchange, EmptyRequestGetsSeveralMebibytes) {
    ScopedRegistry registry(kType, {});
    Peer peer(tcppeer::Protocol::Level4);
    peer.config.motorola = GetParam();
    peer.config.answer.kind = tcppeer::AnswerKind::Pattern;
    peer.config.answer.size = 5u << 20;
    RecordingGateway gw;
    Level4Device dev(gw, peer.Start(), GetParam());
    ASSERT_EQ(dev.iface.Open(), 1);
    dev.iface.AddChannel(1);
    // Each read may wait long: under ThreadSanitizer beside a CPU hog the peer's thread can stall
    // for longer than the default second between two pieces of the answer.
    dev.iface.SetDWord(1, 2, 30000);
    ASSERT_EQ(gw.Send(dev.iface, 1, 0, Bytes{}), 1);
    ASSERT_TRUE(gw.WaitFor([&] { return gw.AnswerCount() + gw.ErrorCount() == 1; }));
    ASSERT_EQ(gw.AnswerCount(), 1u);
    EXPECT_EQ(gw.Answers()[0].data, Pattern(5u << 20));
    dev.iface.Close();
}

INSTANTIATE_TEST_SUITE_P(ByteOrder, Level4Exchange, ::testing::Values(false, true),
                         [](const auto& p) { return p.param ? "Motorola" : "Intel"; });

struct FailureCase {
    const char* name;
    tcppeer::Fault fault;
    std::uint32_t tries;
    std::uint32_t maxAnswer;  // registry "MaxAnswerSize", 0 for none
    std::size_t answerSize;   // 0: echo
    const char* line;
};

class Level4Failure : public ::testing::TestWithParam<FailureCase> {};

// Any failure ends the thread: every channel in use hears of it, the device is closed, what was
// queued goes back, and later sends are refused as not connected.
TEST_P(Level4Failure, ClosesTheDeviceAndTellsEveryChannel) {
    const FailureCase& c = GetParam();
    ScopedRegistry registry(kType, c.maxAnswer ? std::vector<std::string>{Dword("MaxAnswerSize", c.maxAnswer)}
                                               : std::vector<std::string>{});
    Peer peer(tcppeer::Protocol::Level4);
    peer.plan.fault = c.fault;
    if (c.answerSize != 0) {
        peer.config.answer.kind = tcppeer::AnswerKind::Pattern;
        peer.config.answer.size = c.answerSize;
    }
    RecordingGateway gw;
    Level4Device dev(gw, peer.Start(), false);
    ASSERT_EQ(dev.iface.Open(), 1);
    dev.iface.AddChannel(1);
    dev.iface.AddChannel(2);
    dev.iface.SetDWord(1, 1, c.tries);
    // Requests that arrive after the failure are already refused as not connected.
    int refused = 0;
    for (int i = 0; i < 3; ++i)
        refused += 1 - gw.Send(dev.iface, 1, 0, Counting(1000, static_cast<unsigned>(i)));
    ASSERT_TRUE(
        gw.WaitFor([&] { return gw.CountLines(std::string("[") + kType + "] End send thread\n") == 1; }));
    EXPECT_EQ(gw.CountLines(Line(c.line)), 1u);
    using E = RecordingGateway::Error;
    std::vector<E> expected{{1, 1, 0}, {2, 1, 0}};
    for (int i = 0; i < refused; ++i) expected.push_back({1, 1, 2});
    EXPECT_EQ(gw.Errors(), expected);
    EXPECT_EQ(gw.AnswerCount(), 0u);
    EXPECT_EQ(gw.OutstandingCount(), 0u);
    EXPECT_EQ(dev.iface.Connection(), 0);

    EXPECT_EQ(gw.Send(dev.iface, 2, 0, {1, 2, 3}), 0);
    EXPECT_EQ(gw.Errors().back(), (E{2, 1, 2}));
    dev.iface.Close();
    EXPECT_TRUE(gw.Faults().empty());
}

INSTANTIATE_TEST_SUITE_P(Exits, Level4Failure,
                         ::testing::Values(FailureCase{"WrongIdentity", tcppeer::Fault::WrongIdentity, 3, 0,
                                                       0, "Receive: Read error (header identity)\n"},
                                           FailureCase{"CloseEarly", tcppeer::Fault::CloseEarly, 3, 0, 0,
                                                       "Receive: Read error (data size)\n"},
                                           FailureCase{"AnswerAboveTheBound", tcppeer::Fault::None, 3, 1000,
                                                       1001, "Receive: Read error (data size)\n"}),
                         [](const auto& p) { return p.param.name; });

// Time bounds the header, not the number of pieces: three pieces with one try are accepted. Over a
// real socket the pieces may reach the driver's reads merged (the peer cannot know when a read has
// taken a piece), so the exact count is checked on the scripted reads below.
TEST(Level4Driver, HeaderInMorePiecesThanTriesIsAcceptedAndCounted) {
    ScopedRegistry registry(kType, {Dword("MaxAnswerSize", 1000)});
    Peer peer(tcppeer::Protocol::Level4);
    peer.plan.fault = tcppeer::Fault::SplitHeader;
    RecordingGateway gw;
    Level4Device dev(gw, peer.Start(), false);
    ASSERT_EQ(dev.iface.Open(), 1);
    dev.iface.AddChannel(1);
    dev.iface.SetDWord(1, 1, 1);
    dev.iface.SetDWord(1, 2, 2000);
    ASSERT_EQ(gw.Send(dev.iface, 1, 0, Counting(1000, 9)), 1);  // an answer right at the bound
    ASSERT_TRUE(gw.WaitFor([&] { return gw.AnswerCount() == 1; }));
    EXPECT_EQ(gw.Answers()[0].data, Counting(1000, 9));
    EXPECT_LE(dev.iface.GetDWord(1, 8), 2u);  // at most two incomplete header reads
    dev.iface.Close();
}

// The header phase on reads played from a list: each read brings the next piece (empty: a read that
// timed out) and takes the given milliseconds of the driver's clock.
class PiecewiseLevel4 : public DrvLevel4 {
  public:
    struct Piece {
        std::size_t bytes;
        std::uint64_t ms;
    };
    PiecewiseLevel4(GatewayInterface* gw, DeviceDescription* desc, std::vector<Piece> pieces)
        : DrvLevel4(gw, nullptr, desc), m_pieces(std::move(pieces)) {
        AddChannel(1);
        m_clock.Attach(OwnClock(), [this] { return StopRequested(); });
        UseClock(m_clock);
    }
    int Open() override { return 0; }
    void Close() override {}
    int DeviceCompatible(DeviceDescription*) override { return 0; }
    int SetTimeout(std::uint32_t) override { return 1; }
    long DrvWrite(void*, long count) override { return count; }
    long DrvRead(void* buffer, long count) override {
        if (m_next >= m_pieces.size()) return 0;
        const Piece piece = m_pieces[m_next++];
        m_now += piece.ms;
        const std::size_t take =
            std::min({piece.bytes, static_cast<std::size_t>(count), m_frame.size() - m_sent});
        std::memcpy(buffer, m_frame.data() + m_sent, take);
        m_sent += take;
        return static_cast<long>(take);
    }

    // True when the answer (the frame's 3 data bytes) came whole.
    bool Read(std::uint32_t tries, std::uint32_t timeoutMs) {
        std::uint8_t* answer = nullptr;
        std::uint32_t size = 0;
        if (!ReadAnswer(1, tries, timeoutMs, &answer, &size)) return false;
        const bool whole = size == 3 && std::equal(answer, answer + 3, m_frame.end() - 3);
        Delete(answer);
        return whole;
    }

  private:
    // Identity 0xBBBB, 3 data bytes, Intel byte order.
    const Bytes m_frame{0xBB, 0xBB, 3, 0, 0, 0, 7, 8, 9};
    std::vector<Piece> m_pieces;
    std::size_t m_next = 0;
    std::size_t m_sent = 0;
    std::uint64_t m_now = 0;
    LineClock m_clock{m_now};
};

struct HeaderPiecesCase {
    const char* name;
    std::vector<PiecewiseLevel4::Piece> pieces;
    std::uint32_t tries;
    std::uint32_t timeoutMs;
    bool accepted;
    std::uint32_t errors;  // reads that left the header incomplete
};

void PrintTo(const HeaderPiecesCase& c, std::ostream* os) {
    *os << c.name;
}

class Level4HeaderPieces : public ::testing::TestWithParam<HeaderPiecesCase> {};

TEST_P(Level4HeaderPieces, TimeAndEmptyReadsBoundTheHeaderNotItsPieces) {
    const HeaderPiecesCase& c = GetParam();
    ScopedRegistry registry(kType, {});
    DeviceDescription desc = TcpDescription(DeviceType::TcpLevel4, "127.0.0.1", 1, false);
    RecordingGateway gw;
    PiecewiseLevel4 driver(&gw, &desc, c.pieces);
    EXPECT_EQ(driver.Read(c.tries, c.timeoutMs), c.accepted);
    EXPECT_EQ(driver.GetDWord(1, 8), c.errors);
}

INSTANTIATE_TEST_SUITE_P(
    Level4Driver, Level4HeaderPieces,
    ::testing::Values(
        HeaderPiecesCase{"ThreePiecesOneTry", {{2, 10}, {2, 10}, {2, 10}, {3, 0}}, 1, 100, true, 2},
        HeaderPiecesCase{
            "SixPiecesOneTry", {{1, 0}, {1, 0}, {1, 0}, {1, 0}, {1, 0}, {1, 0}, {3, 0}}, 1, 100, true, 5},
        // A read that brings nothing uses up a try, also between pieces.
        HeaderPiecesCase{
            "EmptyReadBetweenPiecesWithOneTry", {{2, 0}, {0, 100}, {4, 0}, {3, 0}}, 1, 100, false, 2},
        HeaderPiecesCase{
            "EmptyReadBetweenPiecesWithTwoTries", {{2, 0}, {0, 100}, {4, 0}, {3, 0}}, 2, 100, true, 2},
        // A peer that trickles a byte at a time cannot hold the thread past tries time-outs.
        HeaderPiecesCase{
            "TrickleOutlastsTheTime", {{1, 60}, {1, 60}, {1, 60}, {1, 60}, {2, 0}, {3, 0}}, 2, 100, false, 4},
        // Without a time-out only the empty reads count, however long the pieces take.
        HeaderPiecesCase{
            "TrickleWithoutTimeOut", {{1, 60}, {1, 60}, {1, 60}, {1, 60}, {2, 0}, {3, 0}}, 1, 0, true, 4}),
    [](const auto& p) { return std::string(p.param.name); });

// A peer that accepts and never answers: Close must wake the read blocked in the socket, without
// waiting for the channel's long time-out.
TEST(Level4Driver, CloseWakesAReadBlockedOnASilentPeer) {
    ScopedRegistry registry(kType, {});
    SilentListener silent;
    ASSERT_NE(silent.Port(), 0);
    RecordingGateway gw;
    Level4Device dev(gw, silent.Port(), false);
    ASSERT_EQ(dev.iface.Open(), 1);
    dev.iface.AddChannel(1);
    dev.iface.SetDWord(1, 2, 60000);
    ASSERT_EQ(gw.Send(dev.iface, 1, 0, {1, 2, 3}), 1);
    ASSERT_TRUE(gw.WaitFor([&] { return gw.CountLines(Line("Send 9 bytes")) == 1; }));
    const auto start = std::chrono::steady_clock::now();
    dev.iface.Close();
    // Only a hang bound: the wake-up is immediate, the time-out would be a minute.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    EXPECT_EQ(gw.OutstandingCount(), 0u);
    EXPECT_EQ(dev.iface.Connection(), 0);
}

// A silent peer and a 100 ms time-out: normally the header read gives up; in debug mode no
// time-out is applied and the read waits until Close.
TEST(Level4Driver, DebugModeAppliesNoTimeOut) {
    for (bool debug : {false, true}) {
        ScopedRegistry registry(kType, {}, debug);
        SilentListener silent;
        RecordingGateway gw;
        Level4Device dev(gw, silent.Port(), false);
        ASSERT_EQ(dev.iface.Open(), 1);
        dev.iface.AddChannel(1);
        dev.iface.SetDWord(1, 1, 1);
        dev.iface.SetDWord(1, 2, 100);
        ASSERT_EQ(gw.Send(dev.iface, 1, 0, {1}), 1);
        if (debug) {
            // Five times the time-out passes without a failure.
            EXPECT_FALSE(gw.WaitFor([&] { return gw.ErrorCount() != 0; }, std::chrono::milliseconds(500)));
        } else {
            EXPECT_TRUE(gw.WaitFor([&] { return gw.ErrorCount() != 0; }));
        }
        dev.iface.Close();
    }
}

TEST(Level4Driver, OpenFailsWithoutAPeerOrAnAddressAndRefusesASecondOpen) {
    ScopedRegistry registry(kType, {});
    RecordingGateway gw;
    Peer peer(tcppeer::Protocol::Level4);
    const std::uint16_t port = peer.Start();
    {
        Level4Device dev(gw, port, false);
        ASSERT_EQ(dev.iface.Open(), 1);
        EXPECT_EQ(dev.iface.Open(), 0);
        dev.iface.Close();
        EXPECT_EQ(dev.iface.Open(), 1);  // and again after Close
        dev.iface.Close();
    }
    peer.Stop();
    Level4Device closedPort(gw, port, false);
    EXPECT_EQ(closedPort.iface.Open(), 0);
    DeviceDescription unknown = TcpDescription(DeviceType::TcpLevel4, "no-such-host.invalid", port, false);
    DrvTemplateL4TcpIpInterface unresolvable(&gw, &unknown);
    EXPECT_EQ(unresolvable.Open(), 0);
    EXPECT_EQ(unresolvable.Connection(), 0);
}

TEST(Level4Driver, BuffersizeBecomesDWord4OfNewChannels) {
    RecordingGateway gw;
    {
        ScopedRegistry registry(kType, {});
        Level4Device dev(gw, 1, false);
        dev.iface.AddChannel(1);
        EXPECT_EQ(dev.iface.GetDWord(1, 4), 0u);
    }
    ScopedRegistry registry(kType, {Dword("Buffersize", 5000)});
    Level4Device dev(gw, 1, false);
    dev.iface.AddChannel(1);
    EXPECT_EQ(dev.iface.GetDWord(1, 4), 5000u);
}

TEST(TcpDeviceCompatible, ComparesTypeDestinationAndByteOrder) {
    ScopedRegistry registry(kType, {});
    RecordingGateway gw;
    DeviceDescription own = TcpDescription(DeviceType::TcpLevel4, "127.0.0.1", 1200, false);
    DrvTemplateL4TcpIpInterface iface(&gw, &own);
    struct Case {
        const char* name;
        DeviceDescription other;
        int expected;
    };
    const Case cases[] = {
        {"same", TcpDescription(DeviceType::TcpLevel4, "127.0.0.1", 1200, false), 3},
        {"same address by name", TcpDescription(DeviceType::TcpLevel4, "localhost", 1200, false), 3},
        {"other port", TcpDescription(DeviceType::TcpLevel4, "127.0.0.1", 1201, false), 2},
        {"other address", TcpDescription(DeviceType::TcpLevel4, "127.0.0.2", 1200, false), 2},
        {"other byte order", TcpDescription(DeviceType::TcpLevel4, "127.0.0.1", 1200, true), 0},
        {"other unresolvable", TcpDescription(DeviceType::TcpLevel4, "no-such-host.invalid", 1200, false), 0},
        {"other device type", TcpDescription(DeviceType::TcpLevel2Route, "127.0.0.1", 1200, false), 1},
    };
    for (auto c : cases) EXPECT_EQ(iface.DeviceCompatible(&c.other), c.expected) << c.name;
}

}  // namespace
