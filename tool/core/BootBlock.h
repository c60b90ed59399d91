// The boot block: start-up code for the module's processor that leads every firmware image. It is
// built into the program from tool/data/boot_block.bin (or the file named by FWFLASH_BOOT_BLOCK),
// whose size and layout fields the build checks.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace fwflash {

inline constexpr std::size_t kBootBlockSize = 4097;

extern const std::array<std::uint8_t, kBootBlockSize> boot_block;

}  // namespace fwflash
