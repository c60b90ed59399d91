// The Level 2 wire records: a data block (8-byte header, then wBlockSize data bytes) and the
// 6-byte acknowledgement. The 16-bit fields are in the device's byte order on the wire; the
// driver passes them through DrvBase::Swap, so these structures hold them as they travel.
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr std::uint16_t LZS_16_BLOCK_IDENTITY = 0xAAAA;
inline constexpr std::uint16_t LZS_16_ACK_IDENTITY = 0x5555;
inline constexpr std::uint16_t ACKN_OK = 10;
inline constexpr std::uint16_t ACKN_REPEAT = 20;

#pragma pack(push, 1)
struct LZS_16_BLOCK_HEADER {
    std::uint16_t wBlockIdentification;  // LZS_16_BLOCK_IDENTITY
    std::uint16_t wBlockSize;            // data bytes after the header
    std::uint16_t wBlockNumber;          // 1 for the first block of a request or answer
    std::uint8_t byChecksum;             // low byte of the sum of header (this byte as 0) and data
    std::uint8_t byLastBlock;            // non-zero on the last block
};

struct LZS_16_ACK_BLOCK {
    std::uint16_t wAckIdentification;  // LZS_16_ACK_IDENTITY
    std::uint16_t wAckCode;            // ACKN_OK or ACKN_REPEAT
    std::uint16_t wBlockNumber;        // 0 closes a request or an answer
};
#pragma pack(pop)

static_assert(sizeof(LZS_16_BLOCK_HEADER) == 8);
static_assert(sizeof(LZS_16_ACK_BLOCK) == 6);
static_assert(offsetof(LZS_16_BLOCK_HEADER, byChecksum) == 6);

// Offset of byChecksum in a block as it lies in a byte buffer.
inline constexpr std::size_t LZS_16_CHECKSUM_OFFSET = 6;

// Low 8 bits of the sum of `size` bytes, the byte at `skip` counted as 0 (pass a value beyond the
// range to count every byte).
std::uint8_t Level2Checksum(const std::uint8_t* bytes, std::size_t size, std::size_t skip);
