// The channel word in trace lines.
#pragma once

#include <cstdint>

// Read as the signed 32-bit number the host's own traces show (0xFFFFFFFF is -1): the driver's
// long is 32 bits wide on its home platform, so every trace line prints the channel as it would.
inline long TraceChannel(std::uint32_t channel) {
    return static_cast<long>(static_cast<std::int32_t>(channel));
}
