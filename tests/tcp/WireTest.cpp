// The wire records byte for byte, in both byte orders.
#include <gtest/gtest.h>

#include <vector>

#include "protocols/L4Wire.h"
#include "protocols/RtsWire.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// The identity 0xBBBB reads the same in either byte order, so the first encoding can only show the
// size being swapped. The second uses 0x1234, which would expose a wrong order there too, and its
// bytes then serve as the input for decoding.
TEST(L4Wire, HeaderBytesInBothOrders) {
    Bytes out(6);
    l4wire::EncodeHeader(out.data(), L4_IDENTITY, 0x01020304, false);
    EXPECT_EQ(out, (Bytes{0xBB, 0xBB, 0x04, 0x03, 0x02, 0x01}));
    l4wire::EncodeHeader(out.data(), 0x1234, 0x01020304, true);
    EXPECT_EQ(out, (Bytes{0x12, 0x34, 0x01, 0x02, 0x03, 0x04}));
    const L4_MESSAGE_HEADER h = l4wire::DecodeHeader(out.data(), true);
    // Copies: the header is packed, and the test macros bind references to their arguments.
    const std::uint16_t identity = h.wIdentity;
    const std::uint32_t size = h.ulDataSize;
    EXPECT_EQ(identity, 0x1234);
    EXPECT_EQ(size, 0x01020304u);
}

// The fields after the identity hold the running bytes 0x01 to 0x16, so a swapped or misplaced
// byte shows up by its value. The big-endian line reads as the layout itself: block at offset 2,
// length at 4, checksum at 8, target at 12, channel at 16, control at 20.
TEST(RtsWire, FieldsAtTheirOffsetsInBothOrders) {
    rtswire::Fields f;
    f.identity = RTS_IDENT_BLOCK;
    f.block = 0x0102;
    f.length = 0x03040506;
    f.checksum = 0x0708090A;
    f.target = 0x0B0C0D0E;
    f.channel = 0x0F101112;
    f.control = 0x13141516;
    Bytes little(24), big(24);
    rtswire::Encode(f, little.data(), false);
    rtswire::Encode(f, big.data(), true);
    EXPECT_EQ(big, (Bytes{0xCC, 0xCC, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A,
                          0x0B, 0x0C, 0x0D, 0x0E, 0x0F, 0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16}));
    EXPECT_EQ(little, (Bytes{0xCC, 0xCC, 0x02, 0x01, 0x06, 0x05, 0x04, 0x03, 0x0A, 0x09, 0x08, 0x07,
                             0x0E, 0x0D, 0x0C, 0x0B, 0x12, 0x11, 0x10, 0x0F, 0x16, 0x15, 0x14, 0x13}));
    // Control is the last field, so its value coming back shows that decoding reaches the end of
    // the 24 bytes.
    const rtswire::Fields back = rtswire::Decode(big.data(), true);
    EXPECT_EQ(back.block, f.block);
    EXPECT_EQ(back.control, f.control);
}

// The expected sum is 959, more than a byte can hold, so a sum cut to 8 bits would fail. Target
// and channel keep their defaults and must add nothing.
TEST(RtsWire, ChecksumIsAByteSumIndependentOfOrderAndSkipsItsOwnField) {
    rtswire::Fields f;
    f.identity = RTS_IDENT_BLOCK;
    f.block = 1;
    f.length = 3;
    f.control = RTS_CTRL_LAST | RTS_CTRL_DATA | (3u << 8);
    const Bytes data{0xFF, 0xFF, 0x01};
    Bytes little(24), big(24);
    rtswire::EncodeWithChecksum(f, data.data(), data.size(), little.data(), false);
    rtswire::EncodeWithChecksum(f, data.data(), data.size(), big.data(), true);
    // 0xCC + 0xCC + 1 + 3 + (0x01 + 0x20 + 0x03) + 0xFF + 0xFF + 0x01
    const std::uint32_t expected = 0xCC + 0xCC + 1 + 3 + 0x01 + 0x20 + 0x03 + 0xFF + 0xFF + 0x01;
    EXPECT_EQ(rtswire::Decode(little.data(), false).checksum, expected);
    EXPECT_EQ(rtswire::Decode(big.data(), true).checksum, expected);
    EXPECT_TRUE(rtswire::ChecksumValid(big.data(), data.data(), data.size(), true));
    // Byte 4 is the top byte of the big-endian length. Flipping its lowest bit raises the byte sum
    // by one to 960, while the stored checksum still says 959.
    big[4] ^= 0x01;
    EXPECT_FALSE(rtswire::ChecksumValid(big.data(), data.data(), data.size(), true));
}

}  // namespace
