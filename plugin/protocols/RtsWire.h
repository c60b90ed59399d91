// The Level 2 routing block header. Data blocks (identity 0xCCCC) are this header followed by
// ulLength data bytes; acknowledgements (identity 0x6666) are the header alone. Every 2- and
// 4-byte field travels in the device's byte order; data bytes are never converted.
//
// The helpers here are pure functions over bytes, shared by the driver, its tests, the Level 2
// routing peer and the fuzz targets.
#pragma once

#include <cstddef>
#include <cstdint>

#include "protocols/WireOrder.h"

#pragma pack(push, 1)
struct RTS_BLOCK_HEADER {
    std::uint16_t wIdentity;
    std::uint16_t wBlock;
    std::uint32_t ulLength;
    std::uint32_t ulChecksum;
    std::uint32_t ulTarget;
    std::uint32_t ulChannel;
    std::uint32_t ulControl;
};
#pragma pack(pop)
static_assert(sizeof(RTS_BLOCK_HEADER) == 24, "the routing header is packed");

inline constexpr std::size_t RTS_HEADER_SIZE = sizeof(RTS_BLOCK_HEADER);
inline constexpr std::uint16_t RTS_IDENT_BLOCK = 0xCCCC;
inline constexpr std::uint16_t RTS_IDENT_ACK = 0x6666;

// Bits of ulControl.
inline constexpr std::uint32_t RTS_CTRL_LAST = 0x01;
inline constexpr std::uint32_t RTS_CTRL_NO_CHECKSUM = 0x02;
inline constexpr std::uint32_t RTS_CTRL_ACK_OK = 0x04;
inline constexpr std::uint32_t RTS_CTRL_ACK_ERROR = 0x08;
inline constexpr std::uint32_t RTS_CTRL_DATA = 0x20;
inline constexpr std::uint32_t RTS_CTRL_SIZE_SHIFT = 8;  // bits 8..31: request length mod 2^24

// Acknowledgement codes the driver sends.
inline constexpr std::uint32_t ACKN_OK = RTS_CTRL_ACK_OK;
inline constexpr std::uint32_t ACKN_ERROR = RTS_CTRL_ACK_ERROR;

// Identifier of the optional device parameter whose value goes into ulTarget.
inline constexpr std::uint32_t RTS_TARGET_PARAMETER = 1020;

namespace rtswire {

// Field offsets inside the 24 header bytes.
inline constexpr std::size_t OFF_IDENTITY = 0;
inline constexpr std::size_t OFF_BLOCK = 2;
inline constexpr std::size_t OFF_LENGTH = 4;
inline constexpr std::size_t OFF_CHECKSUM = 8;
inline constexpr std::size_t OFF_TARGET = 12;
inline constexpr std::size_t OFF_CHANNEL = 16;
inline constexpr std::size_t OFF_CONTROL = 20;

// The checksum: the wrapping 32-bit sum of the 24 header bytes, with the checksum field counted
// as zero, and of every data byte. A plain byte sum, so it does not depend on the byte order.
inline std::uint32_t ByteSum(const std::uint8_t* header, const std::uint8_t* data, std::size_t length) {
    std::uint32_t sum = 0;
    for (std::size_t i = 0; i < RTS_HEADER_SIZE; ++i) {
        if (i < OFF_CHECKSUM || i >= OFF_CHECKSUM + 4) sum += header[i];
    }
    for (std::size_t i = 0; i < length; ++i) sum += data[i];
    return sum;
}

struct Fields {
    std::uint16_t identity = 0;
    std::uint16_t block = 0;
    std::uint32_t length = 0;
    std::uint32_t checksum = 0;
    std::uint32_t target = 0;
    std::uint32_t channel = 0;
    std::uint32_t control = 0;
};

inline void Encode(const Fields& f, std::uint8_t* out, bool motorola) {
    wire::Put16(out + OFF_IDENTITY, f.identity, motorola);
    wire::Put16(out + OFF_BLOCK, f.block, motorola);
    wire::Put32(out + OFF_LENGTH, f.length, motorola);
    wire::Put32(out + OFF_CHECKSUM, f.checksum, motorola);
    wire::Put32(out + OFF_TARGET, f.target, motorola);
    wire::Put32(out + OFF_CHANNEL, f.channel, motorola);
    wire::Put32(out + OFF_CONTROL, f.control, motorola);
}

inline Fields Decode(const std::uint8_t* in, bool motorola) {
    Fields f;
    f.identity = wire::Get16(in + OFF_IDENTITY, motorola);
    f.block = wire::Get16(in + OFF_BLOCK, motorola);
    f.length = wire::Get32(in + OFF_LENGTH, motorola);
    f.checksum = wire::Get32(in + OFF_CHECKSUM, motorola);
    f.target = wire::Get32(in + OFF_TARGET, motorola);
    f.channel = wire::Get32(in + OFF_CHANNEL, motorola);
    f.control = wire::Get32(in + OFF_CONTROL, motorola);
    return f;
}

// Encodes the header and, unless the no-checksum bit is set in f.control, fills in the checksum
// over the header and the data.
inline void EncodeWithChecksum(Fields f, const std::uint8_t* data, std::size_t length, std::uint8_t* out,
                               bool motorola) {
    f.checksum = 0;
    Encode(f, out, motorola);
    if ((f.control & RTS_CTRL_NO_CHECKSUM) == 0) {
        wire::Put32(out + OFF_CHECKSUM, ByteSum(out, data, length), motorola);
    }
}

// True when the received header carries no checksum or a matching one.
inline bool ChecksumValid(const std::uint8_t* header, const std::uint8_t* data, std::size_t length,
                          bool motorola) {
    const Fields f = Decode(header, motorola);
    if (f.control & RTS_CTRL_NO_CHECKSUM) return true;
    return f.checksum == ByteSum(header, data, length);
}

}  // namespace rtswire
