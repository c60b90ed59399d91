// The bytes of a registry export file as UTF-8 text, and back. The registry editor exports
// version 5 files as UTF-16LE with a byte-order mark, and people save them again as UTF-8 (with or
// without a mark). Anything else is refused with the reason rather than read as garbage.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace regtext {

struct RegistryText {
    enum class Encoding { Utf8, Utf8WithBom, Utf16LeWithBom };
    Encoding encoding = Encoding::Utf8;  // what the bytes were, so that a writer can keep it
    std::string text;                    // UTF-8, without a byte-order mark
};

// Nothing when the bytes are in an encoding that is not read, with `why` in plain words (what is
// wrong and what to do).
std::optional<RegistryText> DecodeRegistryText(std::string_view bytes, std::string& why);

// Well-formed UTF-8 without zero characters: text that a registry file can hold.
bool IsRegistryText(std::string_view text);

// The length of the well-formed UTF-8 character at s[i] (no overlong forms, no surrogates, at most
// U+10FFFF), or 0.
std::size_t Utf8CharLength(std::string_view s, std::size_t i);

// The bytes of the file in the text's encoding: a decoded file's text gives back the very bytes it
// came from.
std::string EncodeRegistryText(const RegistryText& text);

}  // namespace regtext
