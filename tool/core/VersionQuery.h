// The version query on the module's port 800: one Modbus TCP read of holding register 0xF797.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace fwflash {

// Always the same 12 bytes. The length field goes out low byte first (06 00), which is what the
// module's firmware expects, not the Modbus TCP order.
inline constexpr std::array<std::uint8_t, 12> kVersionRequest = {0x00, 0x00, 0x00, 0x00, 0x06, 0x00,
                                                                 0xFF, 0x03, 0xF7, 0x97, 0x00, 0x01};

// Header, function, byte count and one register.
inline constexpr std::size_t kVersionAnswerSize = 11;

// The module puts its version low byte first into the register: byte 9 low, byte 10 high. Nothing
// else of the answer is examined.
constexpr std::uint16_t VersionFromAnswer(const std::array<std::uint8_t, kVersionAnswerSize>& answer) {
    return static_cast<std::uint16_t>(answer[9] | (answer[10] << 8));
}

}  // namespace fwflash
