// The first step of reading a registry file: its bytes as UTF-8 text. The registry editor exports
// version 5 files as UTF-16LE with a byte-order mark, and people save them again as UTF-8 (with or
// without a mark); anything else is refused with the reason rather than read as garbage.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace platform {

// The text in UTF-8 without a byte-order mark; nothing when the bytes are in an encoding this
// reader does not take, with `why` in plain words (what is wrong and what to do).
std::optional<std::string> DecodeRegistryText(std::string_view bytes, std::string& why);

}  // namespace platform
