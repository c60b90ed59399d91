// DrvLevel2's four block operations over a scripted byte channel: the bytes they write, what they
// accept and refuse when reading, and their trace lines.
#include <gtest/gtest.h>

#include <deque>

#include "protocols/DrvLevel2.h"
#include "support/RecordingGateway.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using testsupport::RecordingGateway;

// Puts a scripted transport under DrvLevel2, so that its block and acknowledgement operations run
// without a device. Tests queue incoming chunks in arrivals, call one operation, then compare its
// result with the recorded writes, the event order and the number of reads. The trace lines go to
// the gateway of the fixture, which all drivers of a test share, so the line counts at the end of
// a test add up over its cases.
class ScriptedLevel2 : public DrvLevel2 {
  public:
    ScriptedLevel2(GatewayInterface* gateway, DeviceDescription* desc, std::uint32_t swap = 0,
                   std::uint32_t blockSize = 128)
        : DrvLevel2(gateway, nullptr, desc), m_blockSize(blockSize) {
        m_ulSwap = swap;
        m_ulMaxBlockSize = 244;
        // Must run between the lines around it: it adjusts the maximum set above, for example from
        // 244 to 300 for a transport with 300-byte blocks, and the buffer below is sized from the
        // result plus 8 header bytes.
        CheckAndSetBlockSizes();
        m_pBlockBuffer = std::make_unique<std::uint8_t[]>(m_ulMaxBlockSize + 8);
    }
    int Open() override { return 0; }
    void Close() override {}
    int DeviceCompatible(DeviceDescription*) override { return 0; }
    int SetTimeout(std::uint32_t) override { return 0; }
    std::uint32_t GetBlockSize() override { return m_blockSize; }
    // Serves at most one chunk per call and keeps what the caller did not ask for, so a header and
    // its data can be read separately from one chunk. An empty chunk is used up by one read that
    // returns 0, which plays a silence before later data; an empty queue returns 0 every time.
    long DrvRead(void* buffer, long count) override {
        ++reads;
        if (arrivals.empty()) return 0;
        Bytes& chunk = arrivals.front();
        const long n = std::min<long>(count, static_cast<long>(chunk.size()));
        std::copy(chunk.begin(), chunk.begin() + n, static_cast<std::uint8_t*>(buffer));
        chunk.erase(chunk.begin(), chunk.begin() + n);
        if (chunk.empty()) arrivals.pop_front();
        return n;
    }
    long DrvWrite(void* buffer, long count) override {
        auto* bytes = static_cast<std::uint8_t*>(buffer);
        // Writes and purges go into the same list, which makes their relative order testable.
        events.push_back("write");
        written.emplace_back(bytes, bytes + count);
        return count;
    }
    void Purge() override { events.push_back("purge"); }

    std::uint32_t MinBlock() const { return m_ulMinBlockSize; }
    std::uint32_t MaxBlock() const { return m_ulMaxBlockSize; }

    std::deque<Bytes> arrivals;
    std::vector<Bytes> written;
    std::vector<std::string> events;
    int reads = 0;

  private:
    std::uint32_t m_blockSize;
};

// Builds a block with low byte first fields. Only the low bytes of size and number are filled in,
// so both must stay below 256.
Bytes Block(std::uint16_t number, std::uint8_t last, const Bytes& data) {
    Bytes b(8 + data.size());
    b[0] = b[1] = 0xAA;
    b[2] = static_cast<std::uint8_t>(data.size());
    b[4] = static_cast<std::uint8_t>(number);
    b[7] = last;
    std::copy(data.begin(), data.end(), b.begin() + 8);
    // The checksum byte is still zero while the sum is taken, so it does not count itself. Block
    // 1, last, with data 7 8 9 sums to 0x171 and stores 0x71.
    unsigned sum = 0;
    for (std::uint8_t x : b) sum += x;
    b[6] = static_cast<std::uint8_t>(sum);
    return b;
}

class Level2Blocks : public ::testing::Test {
  protected:
    DeviceDescription desc{"RM7000 serial"};
    RecordingGateway gw;
};

TEST_F(Level2Blocks, SendBlockWritesHeaderChecksumAndDataInTheDeviceByteOrder) {
    ScriptedLevel2 little(&gw, &desc);
    // The result is the number of data bytes, not the 11 bytes written.
    EXPECT_EQ(little.SendBlock(Bytes{1, 2, 3}.data(), 3, 1, 1), 3);
    EXPECT_EQ(little.written.at(0),
              (Bytes{0xAA, 0xAA, 0x03, 0x00, 0x01, 0x00, 0x5F, 0x01, 0x01, 0x02, 0x03}));
    EXPECT_EQ(gw.CountLines("[RM7000 serial(0)] Send block header 1"), 1u);
    EXPECT_EQ(gw.CountLines("[RM7000 serial(0)] Send block data 1  "), 1u);

    ScriptedLevel2 big(&gw, &desc, 1);
    big.SendBlock(Bytes{1, 2, 3}.data(), 3, 1, 1);
    // With swap set to 1 the block number 1 moves to the second byte of its field.
    EXPECT_EQ(big.written.at(0)[4], 0x00);
    EXPECT_EQ(big.written.at(0)[5], 0x01);
    EXPECT_EQ(big.written.at(0)[6], 0x5F);  // a byte sum does not care about the order
}

TEST_F(Level2Blocks, ReadBlockAcceptsTheExpectedBlockAndRefusesEverythingElse) {
    Bytes badSum = Block(1, 1, {7, 8, 9});
    badSum[6] ^= 1;
    Bytes badIdentity = Block(1, 1, {7});
    // The identity field now reads 0xAAAB, the value expected in the trace line below.
    badIdentity[0] = 0xAB;
    Bytes shortData = Block(1, 1, {7, 8, 9});
    shortData.pop_back();
    Bytes tooBig = Block(1, 1, {});
    tooBig[2] = 245;  // 245 > 244; nothing behind it may be read
    struct Case {
        const char* what;
        std::vector<Bytes> arrivals;
        std::uint16_t expected;
        // A positive result is the data length. The negative ones tell the cases apart: -12 for an
        // earlier block, -2 for a negative acknowledgement, -1 for other refusals.
        long result;
        // Two reads are one for the header and one for the data; a limit of 1 shows that a block
        // was refused on its header alone. Short data gets a third read, which finds nothing.
        int readsAtMost;
    };
    const Case cases[] = {
        {"the expected block", {Block(1, 1, {7, 8, 9})}, 1, 3, 2},
        {"silence first, then the block", {Bytes{}, Block(1, 1, {7, 8, 9})}, 1, 3, 3},
        {"an earlier block again", {Block(2, 0, {7, 8, 9})}, 3, -12, 2},
        {"a negative acknowledgement", {Bytes{0x55, 0x55, 0x14, 0x00, 0x03, 0x00}}, 3, -2, 1},
        {"six other bytes", {Bytes{0x55, 0x55, 0x0A, 0x00, 0x03, 0x00}}, 3, -1, 1},
        {"a wrong checksum", {badSum}, 1, -1, 2},
        {"a wrong identity", {badIdentity}, 1, -1, 1},
        {"a size above the maximum", {tooBig, Bytes(245, 0)}, 1, -1, 1},
        {"a number above the expected", {Block(4, 0, {1})}, 3, -1, 1},
        {"a short data part", {shortData}, 1, -1, 3},
    };
    for (const Case& c : cases) {
        ScriptedLevel2 drv(&gw, &desc);
        for (const Bytes& a : c.arrivals) drv.arrivals.push_back(a);
        // The filler value reveals any byte copied by mistake.
        Bytes destination(244, 0xEE);
        int last = -1;
        EXPECT_EQ(drv.ReadBlock(destination.data(), c.expected, &last), c.result) << c.what;
        EXPECT_LE(drv.reads, c.readsAtMost) << c.what;
        if (c.result == 3) {
            EXPECT_EQ(Bytes(destination.begin(), destination.begin() + 3), (Bytes{7, 8, 9}));
            EXPECT_EQ(last, 1);
        }
        if (c.result == -12) {
            EXPECT_EQ(destination[0], 0xEE) << "nothing is copied from an earlier block";
        }
    }
    EXPECT_EQ(gw.CountLines("[RM7000 serial(0)] Read block header block=3 failed (header.wBlockNumber=4)"),
              1u);
    EXPECT_EQ(gw.CountLines("[RM7000 serial(0)] Read block header block=1 failed (header.wBlockSize=245 > "
                            "m_ulMaxBlockSize=244)"),
              1u);
    EXPECT_EQ(gw.CountLines("[RM7000 serial(0)] Read block header block=1 failed "
                            "(header.wBlockIdentification=0xaaab != LZS_16_BLOCK_IDENTITY)"),
              1u);
    // Two cases leave this line, since both six-byte arrivals are shorter than a header, although
    // their results differ.
    EXPECT_EQ(gw.CountLines("[RM7000 serial(0)] Read block header block=3 failed (lRead=6 != "
                            "sizeof(LZS_16_BLOCK_HEADER))"),
              2u);
}

TEST_F(Level2Blocks, ReadAcknTakesOnlyAnOkForTheExpectedBlock) {
    struct Case {
        Bytes arrival;
        int result;
    };
    const Case cases[] = {
        {{0x55, 0x55, 0x0A, 0x00, 0x02, 0x00}, 1},
        {{0x55, 0x55, 0x14, 0x00, 0x02, 0x00}, 0},  // ACKN_REPEAT
        {{0x55, 0x55, 0x0A, 0x00, 0x03, 0x00}, 0},  // another block
        {{0x54, 0x55, 0x0A, 0x00, 0x02, 0x00}, 0},  // another identity
        {{0x55, 0x55, 0x0A, 0x00, 0x02}, 0},        // short
        {{}, 0},                                    // silence
    };
    for (const Case& c : cases) {
        ScriptedLevel2 drv(&gw, &desc);
        // For silence the queue stays empty and the read returns 0.
        if (!c.arrival.empty()) drv.arrivals.push_back(c.arrival);
        EXPECT_EQ(drv.ReadAckn(2), c.result);
    }
    EXPECT_EQ(gw.CountLines("Wrong Ack Identity"), 1u);
    // Four of the arrivals are six bytes long, and the line is traced whether or not the
    // acknowledgement is then accepted.
    EXPECT_EQ(gw.CountLines("[RM7000 serial(0)] Read Ack for block 2, 6 bytes"), 4u);
    EXPECT_EQ(gw.CountLines("[RM7000 serial(0)] Read Ack for block 2, 0 bytes"), 1u);
}

TEST_F(Level2Blocks, SendAcknPurgesBeforeItWrites) {
    ScriptedLevel2 drv(&gw, &desc);
    EXPECT_EQ(drv.SendAckn(ACKN_REPEAT, 4), 1);
    EXPECT_EQ(drv.SendAckn(ACKN_OK, 0), 1);
    // The order matters: a purge after the write could throw away what the other side sends in
    // response to the acknowledgement.
    EXPECT_EQ(drv.events, (std::vector<std::string>{"purge", "write", "purge", "write"}));
    // The kind is in the third byte, 0x14 for a repeat and 0x0A for an OK, and the block number in
    // the fifth.
    EXPECT_EQ(drv.written[0], (Bytes{0x55, 0x55, 0x14, 0x00, 0x04, 0x00}));
    EXPECT_EQ(drv.written[1], (Bytes{0x55, 0x55, 0x0A, 0x00, 0x00, 0x00}));
    EXPECT_EQ(gw.CountLines("[RM7000 serial(0)] Send Ack for block 4"), 1u);
}

TEST_F(Level2Blocks, BlockSizeBoundsFollowTheTransportsBlockSize) {
    ScriptedLevel2 serial(&gw, &desc, 0, 128);
    EXPECT_EQ(serial.MinBlock(), 128u);
    EXPECT_EQ(serial.MaxBlock(), 244u);
    ScriptedLevel2 small(&gw, &desc, 0, 16);
    // A transport block below 128 lowers the minimum, while one of 300 leaves it at 128 and raises
    // the maximum instead.
    EXPECT_EQ(small.MinBlock(), 16u);
    ScriptedLevel2 large(&gw, &desc, 0, 300);
    EXPECT_EQ(large.MinBlock(), 128u);
    EXPECT_EQ(large.MaxBlock(), 300u);
}

}  // namespace
