/*
 * Compares GUIDs and converts them to text and back. Reading walks the text once from left to
 * right with a shared position that the helpers move past what they accept, and the first mismatch
 * ends it.
 */
#include <cstdio>
#include <cstring>

#include "host/GUtil.h"

#if !defined(_WIN32)
// Windows has its own (the system's, declared with its GUID).
bool IsEqualGUID(const GUID& a, const GUID& b) {
    return a.Data1 == b.Data1 && a.Data2 == b.Data2 && a.Data3 == b.Data3 &&
           std::memcmp(a.Data4, b.Data4, sizeof a.Data4) == 0;
}
#endif

std::string GuidToString(const GUID& guid) {
    // The text takes 38 characters: 32 digits, 4 dashes and 2 braces, plus the terminator.
    char text[40];
    std::snprintf(text, sizeof text, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
                  static_cast<unsigned>(guid.Data1), static_cast<unsigned>(guid.Data2),
                  static_cast<unsigned>(guid.Data3), guid.Data4[0], guid.Data4[1], guid.Data4[2],
                  guid.Data4[3], guid.Data4[4], guid.Data4[5], guid.Data4[6], guid.Data4[7]);
    return text;
}

namespace {

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Reads exactly `digits` hex digits from `text` at `pos`.
bool ReadHex(const char* text, std::size_t& pos, int digits, std::uint32_t& out) {
    std::uint32_t value = 0;
    for (int i = 0; i < digits; ++i) {
        // The terminator is no hex digit, so a text that is too short ends the loop here and is
        // not read past its end.
        const int d = HexDigit(text[pos]);
        if (d < 0) return false;
        value = (value << 4) | static_cast<std::uint32_t>(d);
        ++pos;
    }
    out = value;
    return true;
}

bool Expect(const char* text, std::size_t& pos, char c) {
    if (text[pos] != c) return false;
    ++pos;
    return true;
}

}  // namespace

// Takes the form with or without braces, but an opening brace demands the closing one. The
// caller's GUID is written only after the whole text has matched, so a failure leaves it as it
// was.
bool GuidFromString(const char* text, GUID& out) {
    if (text == nullptr) return false;
    std::size_t pos = 0;
    const bool braced = text[0] == '{';
    if (braced) ++pos;
    GUID guid{};
    std::uint32_t v = 0;
    if (!ReadHex(text, pos, 8, v)) return false;
    guid.Data1 = v;
    if (!Expect(text, pos, '-') || !ReadHex(text, pos, 4, v)) return false;
    guid.Data2 = static_cast<std::uint16_t>(v);
    if (!Expect(text, pos, '-') || !ReadHex(text, pos, 4, v)) return false;
    guid.Data3 = static_cast<std::uint16_t>(v);
    if (!Expect(text, pos, '-')) return false;
    for (int i = 0; i < 8; ++i) {
        // The last dash stands after the first two bytes of Data4.
        if (i == 2 && !Expect(text, pos, '-')) return false;
        if (!ReadHex(text, pos, 2, v)) return false;
        guid.Data4[i] = static_cast<std::uint8_t>(v);
    }
    if (braced && !Expect(text, pos, '}')) return false;
    if (text[pos] != '\0') return false;
    out = guid;
    return true;
}
