// The simulated controller's side of the tunnel: how it collects request blocks, takes repeats
// and serves answer blocks. Tests and benchmarks of the driver rely on it behaving like this.
#include <gtest/gtest.h>

#include "Controller.h"
#include "Faults.h"
#include "FrameAssembler.h"
#include "transports/ModbusFrames.h"

namespace {

// Drives the simulated controller, its reply faults and its frame assembler directly with frames
// built in memory, so no port or thread is involved. Request builds what the driver's side would
// send, and ReplyData cuts the data out of what the controller returns. The controller and the
// fault object both keep state between calls, so the order of the calls within a test matters.
Bytes Request(std::uint8_t flag, std::uint16_t block, const Bytes& data, std::uint8_t address = 1) {
    std::uint8_t frame[TUNNEL_FRAME_BUFFER];
    return Bytes(frame, frame + BuildTunnelRequest(address, flag, block, data.data(), data.size(), frame));
}

// Drops the four bytes before the data and the two CRC bytes after it. The reply must have at
// least six bytes, which is the size of one without data.
Bytes ReplyData(const Bytes& reply) {
    return Bytes(reply.begin() + 4, reply.end() - 2);
}

TEST(SimController, CollectsBlocksTakesRepeatsAndServesTheAnswerInBlocks) {
    Rm7000Controller c(1, MakeAnswerHandler("echo"), 244);
    Bytes request;
    for (std::uint16_t b = 1; b <= 3; ++b) {
        const Bytes data(200, static_cast<std::uint8_t>(b));
        request.insert(request.end(), data.begin(), data.end());
        auto out = c.OnFrame(Request(0, b, data));
        EXPECT_EQ(out.kind, Rm7000Controller::Kind::Data);
        // Acknowledged with one byte, not last: the tunnel counts that as a reply.
        ASSERT_EQ(out.reply.size(), 7u);
        EXPECT_EQ(ReplyData(out.reply), Bytes{0x00});
        EXPECT_EQ(out.reply[3], 0x00);
    }
    // Block 3 again (its reply was lost): replaces, does not append.
    EXPECT_EQ(c.OnFrame(Request(0, 3, Bytes(200, 3))).kind, Rm7000Controller::Kind::Repeat);
    // This block makes the request 3 * 200 + 100 = 700 bytes. Had the repeated block 3 been
    // appended, the echo would be 200 bytes longer and the final comparison would fail.
    const Bytes tail(100, 4);
    request.insert(request.end(), tail.begin(), tail.end());
    auto out = c.OnFrame(Request(1, 4, tail));
    ASSERT_FALSE(out.reply.empty());
    // The last request block is answered with the first answer block itself, not with a one-byte
    // acknowledgement.
    EXPECT_EQ(ReplyData(out.reply), Bytes(request.begin(), request.begin() + 244));
    EXPECT_FALSE(out.replyLast);

    Bytes answer = ReplyData(out.reply);
    // Starts at 2 because answer block 1 has already arrived. The 700 bytes come as 244, 244 and
    // 212, so the loop asks for blocks 2 and 3.
    for (std::uint16_t j = 2; !out.replyLast; ++j) {
        out = c.OnFrame(Request(0, j, {0x00}));
        EXPECT_EQ(out.kind, Rm7000Controller::Kind::Next);
        const Bytes part = ReplyData(out.reply);
        answer.insert(answer.end(), part.begin(), part.end());
    }
    EXPECT_EQ(answer, request);
}

TEST(SimController, IgnoresOtherStationsBadFramesAndOutOfOrderBlocks) {
    Rm7000Controller c(5, MakeAnswerHandler("echo"), 244);
    EXPECT_EQ(c.OnFrame(Request(1, 1, {1}, 6)).kind, Rm7000Controller::Kind::Ignored);
    Bytes bad = Request(1, 1, {1}, 5);
    // Damages the CRC only; address and content would otherwise be accepted.
    bad.back() ^= 1;
    EXPECT_TRUE(c.OnFrame(bad).reply.empty());
    EXPECT_FALSE(c.OnFrame(Request(0, 1, Bytes(128, 1), 5)).reply.empty());
    // Block 2 was skipped, so block 3 gets no reply, although block 1 was just taken.
    EXPECT_TRUE(c.OnFrame(Request(0, 3, Bytes(128, 1), 5)).reply.empty());
}

TEST(SimController, AnEmptyAnswerIsOneLastBlockWithoutData) {
    Rm7000Controller c(1, MakeAnswerHandler("pattern:0"), 244);
    const auto out = c.OnFrame(Request(1, 1, {9}));
    // Four leading bytes and two of CRC. An acknowledgement has seven, so the two cannot be
    // confused.
    EXPECT_EQ(out.reply.size(), 6u);
    EXPECT_TRUE(out.replyLast);
}

TEST(SimFaults, PicksRepliesByNumberAndKeepsOthersIntact) {
    ReplyFaults f;
    ASSERT_TRUE(ReplyFaults::ParseList("2,4-5", f.drop));
    ASSERT_TRUE(ReplyFaults::ParseList("3", f.wrongAddress));
    // Replies are numbered from 1, so 0 is refused, as is a range without a numeric end.
    EXPECT_FALSE(ReplyFaults::ParseList("0", f.corrupt));
    EXPECT_FALSE(ReplyFaults::ParseList("3-x", f.corrupt));
    std::uint8_t frame[TUNNEL_FRAME_BUFFER];
    const std::uint8_t data[] = {1, 2, 3};
    const Bytes reply(frame, frame + BuildTunnelReply(1, true, data, 3, frame));
    std::string what;
    std::vector<bool> sent;
    for (int i = 0; i < 6; ++i) {
        // Apply changes the reply in place, so each round needs a fresh copy.
        Bytes r = reply;
        sent.push_back(f.Apply(r, what) == ReplyFaults::Action::Send);
        if (i == 2) {
            EXPECT_EQ(r[0], 2);
            // The changed address comes with a matching CRC, so a receiver can refuse this reply
            // only by its address.
            EXPECT_TRUE(TunnelCrcMatches(r.data(), r.size()));
        } else if (sent.back()) {
            EXPECT_EQ(r, reply);
        }
    }
    // Dropped replies still count: 2, 4 and 5 are missing, and the wrong address falls on reply 3,
    // at index 2.
    EXPECT_EQ(sent, (std::vector<bool>{true, false, true, false, false, true}));
}

// The timing faults leave the reply's bytes as they are and only say when they go out; the rate
// draws only from the kinds asked for.
TEST(SimFaults, TimingFaultsByNumberAndByRate) {
    ReplyFaults f;
    ASSERT_TRUE(ReplyFaults::ParseList("1", f.late));
    ASSERT_TRUE(ReplyFaults::ParseList("2", f.twice));
    ASSERT_TRUE(ReplyFaults::ParseList("3", f.pause));
    ASSERT_TRUE(ReplyFaults::ParseList("4", f.trickle));
    f.lateMs = 700;
    std::uint8_t frame[TUNNEL_FRAME_BUFFER];
    const std::uint8_t data[] = {1, 2, 3};
    const Bytes reply(frame, frame + BuildTunnelReply(1, true, data, 3, frame));
    std::vector<std::string> what(5);
    std::vector<ReplyFaults::Timing> timing(5);
    for (int i = 0; i < 5; ++i) {
        Bytes r = reply;
        ASSERT_EQ(f.Apply(r, what[i], timing[i]), ReplyFaults::Action::Send);
        EXPECT_EQ(r, reply);
    }
    EXPECT_EQ(what, (std::vector<std::string>{"late", "twice", "pause", "trickle", "none"}));
    EXPECT_EQ(timing[0].lateMs, 700u);
    EXPECT_TRUE(timing[1].twice);
    EXPECT_TRUE(timing[2].pause);
    EXPECT_TRUE(timing[3].trickle);
    // The delay is reported only for the reply it applies to; the fifth is in no list.
    EXPECT_EQ(timing[4].lateMs, 0u);

    ReplyFaults rate;
    EXPECT_FALSE(rate.ParseKinds("late,slow"));
    EXPECT_FALSE(rate.ParseKinds(""));
    ASSERT_TRUE(rate.ParseKinds("late"));
    // At a rate of 1.0 with one kind allowed, the random choice has a single outcome and the test
    // can be exact.
    rate.faultRate = 1.0;
    for (int i = 0; i < 20; ++i) {
        Bytes r = reply;
        std::string kind;
        ReplyFaults::Timing t;
        ASSERT_EQ(rate.Apply(r, kind, t), ReplyFaults::Action::Send);
        EXPECT_EQ(kind, "late");
    }
    EXPECT_EQ(rate.Summary(), "20 replies faulted (late: 20)");
}

TEST(SimFrameAssembler, FindsFramesBehindNoiseAndWaitsForPartialOnes) {
    FrameAssembler a;
    const Bytes f1 = Request(1, 1, {7, 8}), f2 = Request(0, 1, Bytes(130, 2));
    // The noise contains 0x46 0xFF, the two bytes that follow the address in a request, so it
    // looks like a frame start.
    Bytes stream{0x00, 0x46, 0xFF, 0x13};
    stream.insert(stream.end(), f1.begin(), f1.end());
    // The second frame is 139 bytes long, 130 of data and 9 around them; 129 arrive now.
    stream.insert(stream.end(), f2.begin(), f2.end() - 10);
    a.Feed(stream.data(), stream.size());
    Bytes frame;
    ASSERT_TRUE(a.Next(frame));
    EXPECT_EQ(frame, f1);
    // An incomplete frame must stay buffered, or the ten bytes fed next could not complete it.
    EXPECT_FALSE(a.Next(frame));
    a.Feed(f2.data() + f2.size() - 10, 10);
    ASSERT_TRUE(a.Next(frame));
    EXPECT_EQ(frame, f2);
}

}  // namespace
