// Wire bytes of the Modbus function-70 frames and the Level 2 checksum, against known vectors.
#include <gtest/gtest.h>

#include <string>

#include "ScriptedPort.h"
#include "protocols/Level2Records.h"
#include "transports/ModbusFrames.h"

// Checks the frame builders and both checksum functions against literal bytes, not against each
// other, so a mistake shared by the building and the checking side still shows.
TEST(ModbusCrc, MatchesTheStandardCheckValue) {
    const std::string text = "123456789";
    EXPECT_EQ(ModbusCrc16(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()), 0x4B37);
}

TEST(TunnelFrames, RequestsAndRepliesMatchTheKnownBytes) {
    std::uint8_t frame[TUNNEL_FRAME_BUFFER];

    const std::uint8_t next = 0x00;
    std::size_t n = BuildTunnelRequest(1, 0, 2, &next, 1, frame);
    // The fourth byte counts the data plus three: 4 for one byte here, 5 for two below. The block
    // number follows, high byte first.
    EXPECT_EQ(Bytes(frame, frame + n), (Bytes{0x01, 0x46, 0xFF, 0x04, 0x00, 0x02, 0x00, 0x00, 0xE2, 0x0C}));

    const std::uint8_t data[] = {0x11, 0x22};
    n = BuildTunnelRequest(1, 1, 1, data, 2, frame);
    EXPECT_EQ(Bytes(frame, frame + n),
              (Bytes{0x01, 0x46, 0xFF, 0x05, 0x00, 0x01, 0x01, 0x11, 0x22, 0x50, 0x55}));

    const std::uint8_t answer[] = {0xAB, 0xCD};
    n = BuildTunnelReply(1, true, answer, 2, frame);
    // In a reply the third byte counts the data plus one, and the last-block flag comes after it.
    EXPECT_EQ(Bytes(frame, frame + n), (Bytes{0x01, 0x46, 0x03, 0x01, 0xAB, 0xCD, 0x67, 0x24}));
    EXPECT_TRUE(TunnelCrcMatches(frame, n));
    frame[4] ^= 0x01;
    EXPECT_FALSE(TunnelCrcMatches(frame, n));
}

TEST(TunnelFrames, RefusesDataBeyondTheFrameBounds) {
    std::uint8_t frame[TUNNEL_FRAME_BUFFER];
    const Bytes data(250, 0x5A);
    EXPECT_EQ(BuildTunnelRequest(1, 0, 1, data.data(), 244, frame), 253u);
    // A request adds 9 bytes to its data and a reply 6, so the largest frames are 244 + 9 = 253
    // and 249 + 6 = 255. One data byte more yields length 0, which callers must take as a refusal.
    EXPECT_EQ(BuildTunnelRequest(1, 0, 1, data.data(), 245, frame), 0u);
    EXPECT_EQ(BuildTunnelReply(1, false, data.data(), 249, frame), 255u);
    EXPECT_EQ(BuildTunnelReply(1, false, data.data(), 250, frame), 0u);
}

TEST(Level2Checksum, SumsEveryByteButTheChecksumItself) {
    // Block 1, last, data 01 02 03, fields low byte first.
    const Bytes block{0xAA, 0xAA, 0x03, 0x00, 0x01, 0x00, 0x77, 0x01, 0x01, 0x02, 0x03};
    // The other bytes add up to 0x15F, of which the low byte is kept. Including the stored 0x77
    // would give 0xD6.
    EXPECT_EQ(Level2Checksum(block.data(), block.size(), LZS_16_CHECKSUM_OFFSET), 0x5F);
}
