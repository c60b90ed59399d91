// Writing a file back is fwflash's alone (gwlink only reads): a file of its own, so that the
// plug-in's link takes nothing of it.
#include <cstdint>

#include "regtext/RegistryText.h"

namespace regtext {
namespace {

constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";
constexpr std::string_view kUtf16LeBom = "\xFF\xFE";

std::uint8_t Byte(std::string_view s, std::size_t i) {
    return static_cast<std::uint8_t>(s[i]);
}

void AppendUtf16Le(std::string& out, std::uint32_t c) {
    const auto unit = [&out](std::uint32_t u) {
        out.push_back(static_cast<char>(u & 0xFF));
        out.push_back(static_cast<char>(u >> 8));
    };
    if (c < 0x10000) {
        unit(c);
    } else {
        unit(0xD800 + ((c - 0x10000) >> 10));
        unit(0xDC00 + ((c - 0x10000) & 0x3FF));
    }
}

// The text is well-formed UTF-8: it was decoded, or written by the tool from such text.
std::uint32_t NextCharacter(std::string_view s, std::size_t& i) {
    const std::uint8_t b = Byte(s, i);
    std::size_t length = Utf8CharLength(s, i);
    if (length == 0) length = 1;  // not reached for decoded text; passes the byte on
    std::uint32_t c = length == 1 ? b : b & (0x7Fu >> length);
    for (std::size_t k = 1; k < length; ++k) c = (c << 6) | (Byte(s, i + k) & 0x3Fu);
    i += length;
    return c;
}

}  // namespace

std::string EncodeRegistryText(const RegistryText& text) {
    switch (text.encoding) {
        case RegistryText::Encoding::Utf8:
            return text.text;
        case RegistryText::Encoding::Utf8WithBom:
            return std::string(kUtf8Bom) + text.text;
        case RegistryText::Encoding::Utf16LeWithBom:
            break;
    }
    std::string out(kUtf16LeBom);
    out.reserve(2 + 2 * text.text.size());
    for (std::size_t i = 0; i < text.text.size();) AppendUtf16Le(out, NextCharacter(text.text, i));
    return out;
}

}  // namespace regtext
