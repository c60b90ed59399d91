// Bytes as hex text and back.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace gwhost {

// Lowercase hex, two digits a byte, no separators.
std::string ToHex(const std::uint8_t* data, std::size_t size);

// Pairs of hex digits; blanks and ':' between bytes are allowed. Null on anything else.
std::optional<std::vector<std::uint8_t>> ParseHex(const std::string& text);

}  // namespace gwhost
