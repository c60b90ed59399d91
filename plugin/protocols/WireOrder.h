// Byte order of the protocol headers on the wire: Motorola order (most significant byte first)
// when the flag is set, little-endian otherwise. Pure functions over byte arrays, independent of
// the machine's own order and of alignment.
#pragma once

#include <cstdint>

namespace wire {

inline void Put16(std::uint8_t* p, std::uint16_t v, bool motorola) {
    const auto lo = static_cast<std::uint8_t>(v & 0xFF);
    const auto hi = static_cast<std::uint8_t>(v >> 8);
    p[0] = motorola ? hi : lo;
    p[1] = motorola ? lo : hi;
}

inline void Put32(std::uint8_t* p, std::uint32_t v, bool motorola) {
    for (int i = 0; i < 4; ++i) {
        const int shift = motorola ? (3 - i) * 8 : i * 8;
        p[i] = static_cast<std::uint8_t>((v >> shift) & 0xFF);
    }
}

inline std::uint16_t Get16(const std::uint8_t* p, bool motorola) {
    return motorola ? static_cast<std::uint16_t>((p[0] << 8) | p[1])
                    : static_cast<std::uint16_t>((p[1] << 8) | p[0]);
}

inline std::uint32_t Get32(const std::uint8_t* p, bool motorola) {
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i) {
        const int shift = motorola ? (3 - i) * 8 : i * 8;
        v |= static_cast<std::uint32_t>(p[i]) << shift;
    }
    return v;
}

}  // namespace wire
