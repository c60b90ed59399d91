// The Level 4 frame header: every request and every answer is one frame, this 6-byte header
// followed by ulDataSize data bytes. Both fields travel in the device's byte order (Motorola
// order when "Motorola byteorder" is "Yes", the machine's little-endian order when "No"); the
// data bytes are never converted.
//
// The helpers here are pure functions over bytes, shared by the driver's tests, the Level 4 peer
// and the fuzz targets; the driver itself converts its fields through DrvBase::Swap.
#pragma once

#include <cstddef>
#include <cstdint>

#include "protocols/WireOrder.h"

#pragma pack(push, 1)
struct L4_MESSAGE_HEADER {
    std::uint16_t wIdentity;
    std::uint32_t ulDataSize;
};
#pragma pack(pop)
static_assert(sizeof(L4_MESSAGE_HEADER) == 6, "the Level 4 header is packed");

inline constexpr std::uint16_t L4_IDENTITY = 0xBBBB;
inline constexpr std::size_t L4_HEADER_SIZE = sizeof(L4_MESSAGE_HEADER);

namespace l4wire {

// Writes the 6 header bytes to out.
inline void EncodeHeader(std::uint8_t* out, std::uint16_t identity, std::uint32_t dataSize, bool motorola) {
    wire::Put16(out, identity, motorola);
    wire::Put32(out + 2, dataSize, motorola);
}

inline L4_MESSAGE_HEADER DecodeHeader(const std::uint8_t* in, bool motorola) {
    L4_MESSAGE_HEADER h{};
    h.wIdentity = wire::Get16(in, motorola);
    h.ulDataSize = wire::Get32(in + 2, motorola);
    return h;
}

}  // namespace l4wire
