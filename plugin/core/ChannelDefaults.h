// What the system words of a channel start with when the host adds it. The swap word is the
// number of the device parameter "Motorola byteorder", read at Open under the one id every
// device type with a byte order gives it.
#pragma once

#include <cstdint>

inline constexpr std::uint32_t DEFAULT_CHANNEL_TIMEOUT_MS = 1000;
inline constexpr std::uint32_t DEFAULT_CHANNEL_TRIES = 3;
// The host's own word: all ones until the host sets it.
inline constexpr std::uint32_t DEFAULT_HOST_RESERVED = 0xFFFFFFFFu;
inline constexpr std::uint32_t MOTOROLA_PARAMETER = 100;
