/*
 * Turns the raw bytes of a registry text into checked UTF-8, or into a reason for refusing them.
 * DecodeRegistryText chooses the path by the byte-order mark: UTF-8 is validated and copied,
 * UTF-16LE is converted character by character, and big-endian UTF-16 is refused. Both decoding
 * paths reject zero characters, and the offsets they report count from the start of the input,
 * mark included. The reasons are phrases without a subject.
 */
#include <cstdint>
#include <utility>

#include "regtext/RegistryText.h"

namespace regtext {
namespace {

constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";
constexpr std::string_view kUtf16LeBom = "\xFF\xFE";
constexpr std::string_view kUtf16BeBom = "\xFE\xFF";

const char* const kWhatToDo = "save it as UTF-8, or export it again with the registry editor";

// Plain char may be signed; without the cast a byte such as 0xEF could turn negative and fail the
// range tests and shifts.
std::uint8_t Byte(std::string_view s, std::size_t i) {
    return static_cast<std::uint8_t>(s[i]);
}

// Expects a code point up to 0x10FFFF that is no surrogate, which FromUtf16Le makes sure of.
// 0x20AC takes the three-byte branch and becomes E2 82 AC.
void AppendUtf8(std::string& out, std::uint32_t c) {
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

std::string ZeroCharacter(std::size_t offset) {
    return "holds a zero character at byte offset " + std::to_string(offset) +
           " (UTF-16 without a byte-order mark?); " + kWhatToDo;
}

// `offset` is the size of the mark already cut off: behind a three-byte mark, a bad byte at index
// 0 is reported as offset 3.
std::optional<std::string> FromUtf8(std::string_view bytes, std::size_t offset, std::string& why) {
    for (std::size_t i = 0; i < bytes.size();) {
        // Tested separately because Utf8CharLength accepts zero as a one-byte character. Latin
        // text in UTF-16 shows up here: "R" is 52 00, so the zero is found at offset 1.
        if (bytes[i] == '\0') {
            why = ZeroCharacter(offset + i);
            return std::nullopt;
        }
        const std::size_t length = Utf8CharLength(bytes, i);
        if (length == 0) {
            why = "is neither UTF-8 nor UTF-16LE with a byte-order mark (byte offset " +
                  std::to_string(offset + i) + " is not UTF-8); " + kWhatToDo;
            return std::nullopt;
        }
        i += length;
    }
    return std::string(bytes);
}

std::optional<std::string> FromUtf16Le(std::string_view bytes, std::size_t offset, std::string& why) {
    // An even size also keeps the read of byte i + 1 below within bounds.
    if (bytes.size() % 2 != 0) {
        why = "is UTF-16LE but ends in half a character (the file is cut off); " + std::string(kWhatToDo);
        return std::nullopt;
    }
    std::string out;
    out.reserve(bytes.size());
    for (std::size_t i = 0; i < bytes.size(); i += 2) {
        std::uint32_t unit = Byte(bytes, i) | (static_cast<std::uint32_t>(Byte(bytes, i + 1)) << 8);
        // A low surrogate is valid only as the second half of a pair, and those are consumed
        // together with their first half.
        bool broken = unit >= 0xDC00 && unit <= 0xDFFF;
        if (unit >= 0xD800 && unit <= 0xDBFF) {
            const std::uint32_t next =
                i + 3 < bytes.size()
                    ? Byte(bytes, i + 2) | (static_cast<std::uint32_t>(Byte(bytes, i + 3)) << 8)
                    : 0;
            // A high surrogate at the very end has `next` 0 and so fails here too.
            broken = next < 0xDC00 || next > 0xDFFF;
            if (!broken) {
                // D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
                unit = 0x10000 + ((unit - 0xD800) << 10) + (next - 0xDC00);
                // Skips the second half. A broken pair does not advance, so the reported offset is
                // that of its first half.
                i += 2;
            }
        }
        if (broken) {
            why = "is not valid UTF-16LE (a broken character at byte offset " + std::to_string(offset + i) +
                  "); " + kWhatToDo;
            return std::nullopt;
        }
        if (unit == 0) {
            why = ZeroCharacter(offset + i);
            return std::nullopt;
        }
        AppendUtf8(out, unit);
    }
    return out;
}

}  // namespace

// Returns 0 for a malformed or cut-off character, so a caller must test for it before advancing.
// `i` must lie inside `s`.
std::size_t Utf8CharLength(std::string_view s, std::size_t i) {
    const std::uint8_t b = Byte(s, i);
    if (b < 0x80) return 1;
    std::size_t length = 0;
    std::uint8_t low = 0x80, high = 0xBF;  // the range of the second byte
    if (b >= 0xC2 && b <= 0xDF) {
        length = 2;
    } else if (b >= 0xE0 && b <= 0xEF) {
        length = 3;
        // The narrowed ranges shut out overlong forms (after E0 and F0), surrogates (after ED: ED
        // A0 80 would be D800) and values above 0x10FFFF (after F4).
        if (b == 0xE0) low = 0xA0;
        if (b == 0xED) high = 0x9F;
    } else if (b >= 0xF0 && b <= 0xF4) {
        length = 4;
        if (b == 0xF0) low = 0x90;
        if (b == 0xF4) high = 0x8F;
    } else {
        return 0;
    }
    // Must come before the reads of the following bytes.
    if (i + length > s.size()) return 0;
    if (Byte(s, i + 1) < low || Byte(s, i + 1) > high) return 0;
    for (std::size_t k = 2; k < length; ++k) {
        if ((Byte(s, i + k) & 0xC0) != 0x80) return 0;
    }
    return length;
}

std::optional<RegistryText> DecodeRegistryText(std::string_view bytes, std::string& why) {
    RegistryText result;
    std::optional<std::string> text;
    // substr clips to the available bytes, so short input needs no size test; empty input reaches
    // the last branch and decodes to an empty text.
    if (bytes.substr(0, kUtf8Bom.size()) == kUtf8Bom) {
        result.encoding = RegistryText::Encoding::Utf8WithBom;
        text = FromUtf8(bytes.substr(kUtf8Bom.size()), kUtf8Bom.size(), why);
    } else if (bytes.substr(0, kUtf16LeBom.size()) == kUtf16LeBom) {
        result.encoding = RegistryText::Encoding::Utf16LeWithBom;
        text = FromUtf16Le(bytes.substr(kUtf16LeBom.size()), kUtf16LeBom.size(), why);
    } else if (bytes.substr(0, kUtf16BeBom.size()) == kUtf16BeBom) {
        // `text` stays unset, which makes the test below return the failure.
        why =
            "is UTF-16 big-endian, which is not read; save it as UTF-16LE (as the registry editor "
            "exports) or as UTF-8";
    } else {
        text = FromUtf8(bytes, 0, why);
    }
    if (!text) return std::nullopt;
    result.text = std::move(*text);
    return result;
}

// A leading UTF-8 mark passes as an ordinary character here, and an empty text is accepted.
bool IsRegistryText(std::string_view text) {
    std::string ignored;
    return FromUtf8(text, 0, ignored).has_value();
}

}  // namespace regtext
