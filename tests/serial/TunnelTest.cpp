// The tunnel between DrvLevel2 and the line: frames it puts out for each Level 2 record written,
// and the acknowledgements and answer blocks it hands back from the controller's replies.
#include <gtest/gtest.h>

#include <algorithm>

#include "ScriptedPort.h"
#include "protocols/Level2Records.h"
#include "transports/ModbusFrames.h"
#include "transports/ModbusTunnel.h"

namespace {

Bytes Block(std::uint16_t number, bool last, const Bytes& data) {
    Bytes b(8 + data.size());
    b[0] = 0xAA;
    b[1] = 0xAA;
    b[2] = static_cast<std::uint8_t>(data.size() & 0xFF);
    b[3] = static_cast<std::uint8_t>(data.size() >> 8);
    b[4] = static_cast<std::uint8_t>(number & 0xFF);
    b[5] = static_cast<std::uint8_t>(number >> 8);
    b[7] = last ? 1 : 0;
    std::copy(data.begin(), data.end(), b.begin() + 8);
    b[6] = Level2Checksum(b.data(), b.size(), LZS_16_CHECKSUM_OFFSET);
    return b;
}

Bytes Ackn(std::uint16_t code, std::uint16_t number) {
    return {0x55,
            0x55,
            static_cast<std::uint8_t>(code),
            0x00,
            static_cast<std::uint8_t>(number & 0xFF),
            static_cast<std::uint8_t>(number >> 8)};
}

Bytes Reply(std::uint8_t address, bool last, const Bytes& data) {
    std::uint8_t frame[TUNNEL_FRAME_BUFFER];
    const std::size_t n = BuildTunnelReply(address, last, data.data(), data.size(), frame);
    return Bytes(frame, frame + n);
}

Bytes Request(std::uint8_t address, std::uint8_t flag, std::uint16_t block, const Bytes& data) {
    std::uint8_t frame[TUNNEL_FRAME_BUFFER];
    const std::size_t n = BuildTunnelRequest(address, flag, block, data.data(), data.size(), frame);
    return Bytes(frame, frame + n);
}

class TunnelTest : public ::testing::Test {
  protected:
    void SetUp() override {
        tunnel.SetConfiguredAddress(1);
        tunnel.TunnelTransfer(TUNNEL_RESET, nullptr, 0, &port);
    }
    int Write(Bytes record) {
        return tunnel.TunnelTransfer(TUNNEL_WRITE, record.data(), static_cast<int>(record.size()), &port);
    }
    // Reads count bytes; empty when the tunnel fails the read.
    Bytes Read(int count) {
        Bytes out(static_cast<std::size_t>(count));
        const int n = tunnel.TunnelTransfer(TUNNEL_READ, out.data(), count, &port);
        if (n < 0) return {};
        out.resize(static_cast<std::size_t>(n));
        return out;
    }
    // Reads one answer block as DrvLevel2 does: header, then its data.
    Bytes ReadAnswerBlock() {
        Bytes header = Read(8);
        if (header.size() != 8) return {};
        const Bytes data = Read(header[2]);
        Bytes block(header.size() + data.size());
        std::copy(header.begin(), header.end(), block.begin());
        std::copy(data.begin(), data.end(), block.begin() + 8);
        return block;
    }

    ModbusTunnel tunnel;
    ScriptedPort port;
};

TEST_F(TunnelTest, CarriesAMultiBlockRequestAndAnswer) {
    const Bytes part1(128, 0x31), part2(44, 0x32), answer1(244, 0x41), answer2(10, 0x42);

    port.Arrive(Reply(1, false, {0x00}));
    EXPECT_EQ(Write(Block(1, false, part1)), 136);
    EXPECT_EQ(Read(6), Ackn(ACKN_OK, 1));

    port.Arrive(Reply(1, false, answer1));
    EXPECT_EQ(Write(Block(2, true, part2)), 52);
    EXPECT_EQ(Read(6), Ackn(ACKN_OK, 2));

    EXPECT_EQ(Write(Ackn(ACKN_OK, 0)), 6);
    EXPECT_EQ(ReadAnswerBlock(), Block(1, false, answer1));

    port.Arrive(Reply(1, true, answer2));
    EXPECT_EQ(Write(Ackn(ACKN_OK, 1)), 6);
    EXPECT_EQ(ReadAnswerBlock(), Block(2, true, answer2));

    EXPECT_EQ(Write(Ackn(ACKN_OK, 2)), 6);
    EXPECT_EQ(Read(6), Ackn(ACKN_OK, 0));

    // k + m - 1 request frames: two request blocks and one next-block request.
    ASSERT_EQ(port.written.size(), 3u);
    EXPECT_EQ(port.written[0], Request(1, 0, 1, part1));
    EXPECT_EQ(port.written[1], Request(1, 1, 2, part2));
    EXPECT_EQ(port.written[2], Request(1, 0, 2, {0x00}));
    EXPECT_EQ(tunnel.State(), TunnelIdle);
}

TEST_F(TunnelTest, StoresTheKnownReplyAsALastAnswerBlock) {
    port.Arrive({0x01, 0x46, 0x03, 0x01, 0xAB, 0xCD, 0x67, 0x24});
    Write(Block(1, true, {0x11, 0x22}));
    EXPECT_EQ(port.written.at(0), (Bytes{0x01, 0x46, 0xFF, 0x05, 0x00, 0x01, 0x01, 0x11, 0x22, 0x50, 0x55}));
    EXPECT_EQ(Read(6), Ackn(ACKN_OK, 1));
    EXPECT_EQ(Write(Ackn(ACKN_OK, 0)), 6);
    EXPECT_EQ(ReadAnswerBlock(), Block(1, true, {0xAB, 0xCD}));
    // A single-block answer ends without further traffic.
    EXPECT_EQ(Write(Ackn(ACKN_OK, 1)), 6);
    EXPECT_EQ(Read(6), Ackn(ACKN_OK, 0));
    EXPECT_EQ(port.written.size(), 1u);
}

TEST_F(TunnelTest, GathersAReplyThatArrivesInPieces) {
    const Bytes reply = Reply(1, true, Bytes(100, 0x77));
    port.Arrive(Bytes(reply.begin(), reply.begin() + 3));
    port.Arrive(Bytes(reply.begin() + 3, reply.begin() + 60));
    port.Arrive(Bytes(reply.begin() + 60, reply.end()));
    Write(Block(1, true, {0x01}));
    EXPECT_EQ(Read(6), Ackn(ACKN_OK, 1));
}

TEST_F(TunnelTest, TreatsEveryUnfitReplyAsNoReply) {
    Bytes badCrc = Reply(1, true, {0xAB, 0xCD});
    badCrc.back() ^= 0xFF;
    Bytes zeroCount = Reply(1, true, {0xAB});
    zeroCount[2] = 0;
    Bytes bigCount = Reply(1, true, Bytes(249, 0));
    bigCount[2] = 251;
    const Bytes cases[] = {
        badCrc,
        Reply(2, true, {0xAB, 0xCD}),                      // another station
        {0x01, 0x03, 0x03, 0x01, 0xAB, 0xCD, 0x00, 0x00},  // another function
        Reply(1, false, {}),                               // neither data nor last flag
        zeroCount,
        bigCount,
        {0x01, 0x46},  // cut short
        {},            // silence
    };
    for (const Bytes& reply : cases) {
        SetUp();
        port.arrivals.clear();
        if (!reply.empty()) port.Arrive(reply);
        EXPECT_EQ(Write(Block(1, true, {0x11})), 9);
        EXPECT_TRUE(Read(6).empty());
        EXPECT_EQ(tunnel.State(), TunnelIdle);
    }
}

// Another station's frame on an RS-485 bus: a function-3 reply of two registers.
Bytes OtherStation(std::uint8_t address) {
    Bytes frame{address, 0x03, 0x04, 0x12, 0x34, 0x56, 0x78};
    const std::uint16_t crc = ModbusCrc16(frame.data(), frame.size());
    frame.push_back(static_cast<std::uint8_t>(crc & 0xFF));
    frame.push_back(static_cast<std::uint8_t>(crc >> 8));
    return frame;
}

Bytes Joined(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

// Whole, sound frames of other stations (a broadcast at address 0 too) before the reply are passed
// over, in reads of their own or run together with the reply; a damaged one is noise that costs
// the try, as any other noise does.
TEST_F(TunnelTest, SkipsWholeFramesOfOtherStationsBeforeTheReply) {
    const Bytes reply = Reply(1, true, {0xAB, 0xCD});
    const Bytes station2 = OtherStation(2);
    Bytes damaged = station2;
    damaged.back() ^= 0x01;
    struct Case {
        const char* what;
        std::vector<Bytes> arrivals;
        bool taken;
    } cases[] = {
        {"station 2, then the reply", {OtherStation(2), reply}, true},
        {"a broadcast, then the reply", {OtherStation(0), reply}, true},
        {"two stations and the reply in one read",
         {Joined({OtherStation(7), OtherStation(247), reply})},
         true},
        {"station 2 split over reads",
         {Bytes{0x02, 0x03}, Joined({Bytes(station2.begin() + 2, station2.end()), reply})},
         true},
        {"a damaged frame of station 2, then the reply", {damaged, reply}, false},
        {"station 2 and nothing else", {OtherStation(2)}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        port.arrivals.clear();
        for (const Bytes& bytes : c.arrivals) port.Arrive(bytes);
        EXPECT_EQ(Write(Block(1, true, {0x11})), 9);
        if (c.taken) {
            EXPECT_EQ(Read(6), Ackn(ACKN_OK, 1));
            EXPECT_EQ(Write(Ackn(ACKN_OK, 0)), 6);
            EXPECT_EQ(ReadAnswerBlock(), Block(1, true, {0xAB, 0xCD}));
        } else {
            EXPECT_TRUE(Read(6).empty());
        }
    }
}

// A line with local echo hands the frame back before the reply: read back and passed over when
// the tunnel is told so, byte for byte; without that, or when the echo differs, the try fails (and
// never takes a wrong reply).
TEST_F(TunnelTest, ReadsBackItsOwnFrameOnALineWithLocalEcho) {
    const Bytes reply = Reply(1, true, {0xAB, 0xCD});
    const Bytes frame = Request(1, 1, 1, {0x11});
    Bytes garbledEcho = frame;
    garbledEcho[4] ^= 0x10;
    struct Case {
        const char* what;
        bool echoOn;
        std::vector<Bytes> arrivals;
        bool taken;
    } cases[] = {
        {"echo, then the reply", true, {frame, reply}, true},
        {"echo and reply in one read", true, {Joined({frame, reply})}, true},
        {"a garbled echo", true, {garbledEcho, reply}, false},
        {"no echo where one is due", true, {reply}, false},
        {"an echo the tunnel was not told of", false, {frame, reply}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        tunnel = ModbusTunnel();
        SetUp();
        tunnel.SetLocalEcho(c.echoOn);
        port.arrivals.clear();
        for (const Bytes& bytes : c.arrivals) port.Arrive(bytes);
        EXPECT_EQ(Write(Block(1, true, {0x11})), 9);
        if (c.taken) {
            EXPECT_EQ(Read(6), Ackn(ACKN_OK, 1));
        } else {
            EXPECT_TRUE(Read(6).empty());
        }
    }
}

TEST_F(TunnelTest, AReplyThatStopsShortFailsAtTheFirstSilentRead) {
    // Line noise turned a byte count of 2 into 200: the frame ends long before that count. Each
    // silent read costs a whole read time-out, so waiting for 200 of them would hold the device
    // for minutes; a frame never pauses that long, so the first silent read ends it.
    Bytes garbled = Reply(1, true, {0xAB, 0xCD});
    garbled[2] = 200;
    port.Arrive(garbled);
    EXPECT_EQ(Write(Block(1, true, {0x11})), 9);
    EXPECT_TRUE(Read(6).empty());
    EXPECT_LE(port.reads, 3);
}

TEST_F(TunnelTest, RefusesUnfitRecordsWithoutTouchingTheLine) {
    Bytes wrongLength = Block(1, true, {1, 2, 3});
    wrongLength[2] = 4;
    wrongLength[6] = Level2Checksum(wrongLength.data(), wrongLength.size(), 6);
    Bytes wrongSum = Block(1, true, {1, 2, 3});
    wrongSum[6] ^= 0x01;
    // "Motorola byteorder" at "Yes": the length arrives as length * 256.
    Bytes bigEndian = Block(1, true, {1, 2, 3});
    std::swap(bigEndian[2], bigEndian[3]);
    std::swap(bigEndian[4], bigEndian[5]);
    const Bytes cases[] = {wrongLength,
                           wrongSum,
                           bigEndian,
                           Ackn(ACKN_REPEAT, 1),
                           {0x12, 0x34, 0, 0, 0, 0},
                           Block(1, true, Bytes(245, 0))};
    for (const Bytes& record : cases) {
        EXPECT_EQ(Write(record), -1);
        EXPECT_EQ(tunnel.State(), TunnelIdle);
    }
    EXPECT_TRUE(port.written.empty());
    EXPECT_EQ(tunnel.TunnelTransfer(7, nullptr, 0, &port), -1);
    EXPECT_TRUE(Read(6).empty());  // idle
}

TEST_F(TunnelTest, AFailedPortWriteFailsTheRecord) {
    port.failWrites = true;
    EXPECT_EQ(Write(Block(1, false, Bytes(128, 1))), -1);
    EXPECT_EQ(tunnel.State(), TunnelIdle);
}

// A lost reply to the last request block, then the repeat: the driver must get the answer the
// controller sent to the repeat, not an earlier exchange's page or an empty one.
TEST_F(TunnelTest, ALostLastReplyDoesNotShiftTheAnswerPages) {
    port.Arrive(Reply(1, true, {0xA1, 0xA2}));
    Write(Block(1, true, {0x01}));
    Read(6);
    Write(Ackn(ACKN_OK, 0));
    EXPECT_EQ(ReadAnswerBlock(), Block(1, true, {0xA1, 0xA2}));
    Write(Ackn(ACKN_OK, 1));
    Read(6);

    Write(Block(1, true, {0x02}));
    EXPECT_TRUE(Read(6).empty());   // reply lost
    Write(Block(1, true, {0x02}));  // the repeat, once the line has been quiet
    port.Arrive(Reply(1, true, {0xB1, 0xB2, 0xB3}));
    EXPECT_EQ(Read(6), Ackn(ACKN_OK, 1));
    Write(Ackn(ACKN_OK, 0));
    EXPECT_EQ(ReadAnswerBlock(), Block(1, true, {0xB1, 0xB2, 0xB3}));
}

TEST_F(TunnelTest, NeverHandsOutAnAnswerThatThisExchangeDidNotReceive) {
    port.Arrive(Reply(1, true, {0xA1}));
    Write(Block(1, true, {0x01}));
    Read(6);
    Write(Ackn(ACKN_OK, 0));
    ReadAnswerBlock();
    Write(Ackn(ACKN_OK, 1));
    Read(6);

    // A request of 0 bytes sends no block: closing it must fail, not deliver the old page.
    EXPECT_EQ(Write(Ackn(ACKN_OK, 0)), -1);
    EXPECT_TRUE(Read(8).empty());

    // A last block whose reply never came: closing the request fails as well.
    Write(Block(1, true, {0x02}));
    Read(6);
    EXPECT_EQ(Write(Ackn(ACKN_OK, 0)), -1);
}

TEST_F(TunnelTest, ALostNextBlockReplyFailsTheHeaderRead) {
    port.Arrive(Reply(1, false, Bytes(244, 0x41)));
    Write(Block(1, true, {0x01}));
    Read(6);
    Write(Ackn(ACKN_OK, 0));
    ReadAnswerBlock();
    Write(Ackn(ACKN_OK, 1));  // asks for block 2; no reply comes
    EXPECT_TRUE(Read(8).empty());
    EXPECT_EQ(Write(Ackn(ACKN_REPEAT, 2)), -1);
    EXPECT_TRUE(Read(8).empty());
}

// The frames carry no request number, so a reply is checked against what its frame can get back:
// a request block one byte (its acknowledgement, not the last), an answer block never that shape,
// and after block 1 the controller's block length (the last block no longer).
TEST_F(TunnelTest, RefusesRepliesThatCannotBelongToTheFrame) {
    struct Case {
        const char* what;
        bool lastRequestBlock;
        Bytes firstAnswerBlock;  // for the next-block cases: answer block 1's reply
        Bytes reply;
        bool taken;
    };
    const Bytes block244(244, 0x41);
    const Case cases[] = {
        {"acknowledgement", false, {}, Reply(1, false, {0x00}), true},
        {"two bytes for an acknowledgement", false, {}, Reply(1, false, {0x00, 0x00}), false},
        {"a last block for an acknowledgement", false, {}, Reply(1, true, {0x00}), false},
        {"an answer block", true, {}, Reply(1, false, block244), true},
        {"a one-byte last answer", true, {}, Reply(1, true, {0x07}), true},
        {"an acknowledgement for an answer block", true, {}, Reply(1, false, {0x00}), false},
        {"block 2 of block 1's length", true, Reply(1, false, block244), Reply(1, false, block244), true},
        {"a shorter last block 2", true, Reply(1, false, block244), Reply(1, true, Bytes(10, 2)), true},
        {"block 2 shorter, not the last", true, Reply(1, false, block244), Reply(1, false, Bytes(10, 2)),
         false},
        {"block 2 longer than block 1", true, Reply(1, false, Bytes(100, 1)), Reply(1, true, Bytes(101, 2)),
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        port.arrivals.clear();
        if (c.firstAnswerBlock.empty()) {
            Write(Block(1, c.lastRequestBlock, {0x11}));
            port.Arrive(c.reply);
            EXPECT_EQ(!Read(6).empty(), c.taken);
            continue;
        }
        Write(Block(1, true, {0x11}));
        port.Arrive(c.firstAnswerBlock);
        ASSERT_EQ(Read(6), Ackn(ACKN_OK, 1));
        Write(Ackn(ACKN_OK, 0));
        ASSERT_EQ(ReadAnswerBlock().size(), c.firstAnswerBlock.size() + 2);
        Write(Ackn(ACKN_OK, 1));
        port.Arrive(c.reply);
        EXPECT_EQ(!Read(8).empty(), c.taken);
    }
}

// The transport waits for a quiet line before it closes or reopens while a frame's reply is owed:
// owed from the moment a frame has left until its own reply is taken, through the read-back of
// an echo too, and never for a frame that did not go out.
TEST_F(TunnelTest, AReplyIsOwedFromItsFrameUntilItIsTaken) {
    const Bytes frame = Request(1, 1, 1, {0x11});
    const Bytes reply = Reply(1, true, {0xAB, 0xCD});
    struct Case {
        const char* what;
        bool echoOn;
        bool failWrites;
        std::vector<Bytes> arrivals;
        bool owedAfterWrite;
        bool owedAfterRead;
    } cases[] = {
        {"the reply taken", false, false, {reply}, true, false},
        {"silence", false, false, {}, true, true},
        {"a reply of the wrong shape", false, false, {Reply(1, false, {0x00})}, true, true},
        {"echo, then the reply", true, false, {frame, reply}, true, false},
        {"the echo, then silence", true, false, {frame}, true, true},
        {"no echo where one is due", true, false, {reply}, true, true},
        {"a frame the port refused", false, true, {reply}, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        tunnel = ModbusTunnel();
        port = ScriptedPort();
        SetUp();
        EXPECT_FALSE(tunnel.ReplyOwed());
        tunnel.SetLocalEcho(c.echoOn);
        port.failWrites = c.failWrites;
        for (const Bytes& bytes : c.arrivals) port.Arrive(bytes);
        Write(Block(1, true, {0x11}));
        EXPECT_EQ(tunnel.ReplyOwed(), c.owedAfterWrite);
        Read(6);
        EXPECT_EQ(tunnel.ReplyOwed(), c.owedAfterRead);
        tunnel.TunnelTransfer(TUNNEL_RESET, nullptr, 0, &port);
        EXPECT_FALSE(tunnel.ReplyOwed());
    }
}

TEST_F(TunnelTest, ReadsGiveNoMoreThanTheRecordHolds) {
    port.Arrive(Reply(1, true, {0xA1, 0xA2}));
    Write(Block(1, true, {0x01}));
    EXPECT_EQ(Read(64).size(), 6u);
    Write(Ackn(ACKN_OK, 0));
    EXPECT_EQ(Read(64).size(), 10u);  // header and its two data bytes
    EXPECT_EQ(Read(64), (Bytes{0xA1, 0xA2}));
}

}  // namespace
