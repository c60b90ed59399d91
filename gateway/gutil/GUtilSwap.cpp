#include <algorithm>
#include <bit>

#include "host/GUtil.h"

void GUtilSwap(std::uint32_t flag, void* data, std::uint32_t size) {
    if (flag == 0 || data == nullptr || (size != 2 && size != 4)) return;
    // Motorola order is big-endian: on a big-endian machine there is nothing to turn.
    if constexpr (std::endian::native == std::endian::big) return;
    auto* bytes = static_cast<unsigned char*>(data);
    std::reverse(bytes, bytes + size);
}
