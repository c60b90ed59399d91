// The bytes of a settings file as UTF-8 text, and back. The registry editor exports version 5
// files as UTF-16LE with a byte-order mark, and people save them again as UTF-8 (with or without a
// mark); a file is written back in the encoding it was read in. Anything else is refused with the
// reason rather than read as garbage. (gwlink reads its registry file with a decoder of its own:
// the two programs share no code.)
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace fwflash {

struct RegistryText {
    enum class Encoding { Utf8, Utf8WithBom, Utf16LeWithBom };
    Encoding encoding = Encoding::Utf8;
    std::string text;  // UTF-8, without a byte-order mark
};

// Nothing when the bytes are in an encoding that is not read, with `why` in plain words.
std::optional<RegistryText> DecodeRegistryText(std::string_view bytes, std::string& why);

// Well-formed UTF-8 without zero characters: text that a settings file can hold.
bool IsRegistryText(std::string_view text);

// The bytes of the file: a decoded file's text gives back the very bytes it came from.
std::string EncodeRegistryText(const RegistryText& text);

}  // namespace fwflash
