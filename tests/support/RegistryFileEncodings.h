// One registry file as users carry it over from Windows, in each encoding the two registry readers
// (gwlink's registry file, fwflash's settings file) meet, with what both must make of it. Both test
// suites run the same table against their own reader, so the readers cannot drift apart.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace registry_encodings {

inline const std::string kToolKey = "HKEY_CURRENT_USER\\SOFTWARE\\veltrona\\RM7402";
inline const std::string kDriverKey = "HKEY_LOCAL_MACHINE\\Software\\V\\K";

// What the readers must find in the file.
inline const std::string kFile1 = "C:\\Прошивки\\RM7402_bios_update.bin";
inline const std::string kFile2 = "192.168.0.175";
inline const std::string kPort = "COM3 — порт";
inline constexpr std::uint32_t kEnable = 0;

// The file as UTF-8 text with CR LF line ends, as the registry editor lays it out.
inline std::string ExportText(const std::string& file2Line = "\"file2\"=\"192.168.0.175\"") {
    return "Windows Registry Editor Version 5.00\r\n"
           "\r\n"
           "[HKEY_CURRENT_USER\\SOFTWARE\\veltrona\\RM7402]\r\n"
           "\"file1\"=\"C:\\\\Прошивки\\\\RM7402_bios_update.bin\"\r\n" +
           file2Line +
           "\r\n"
           "\r\n"
           "[HKEY_LOCAL_MACHINE\\Software\\V\\K]\r\n"
           "\"Port\"=\"COM3 — порт\"\r\n"
           "\"Enable\"=dword:00000000\r\n"
           "\r\n";
}

// The characters of well-formed UTF-8 text.
inline std::vector<std::uint32_t> CodePoints(std::string_view utf8) {
    std::vector<std::uint32_t> out;
    for (std::size_t i = 0; i < utf8.size();) {
        const auto b = static_cast<std::uint8_t>(utf8[i]);
        const std::size_t length = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
        std::uint32_t c = length == 1 ? b : b & (0x7Fu >> length);
        for (std::size_t k = 1; k < length; ++k)
            c = (c << 6) | (static_cast<std::uint8_t>(utf8[i + k]) & 0x3Fu);
        out.push_back(c);
        i += length;
    }
    return out;
}

inline std::string Utf16(std::string_view utf8, bool bigEndian) {
    std::string out;
    const auto unit = [&](std::uint32_t u) {
        const char low = static_cast<char>(u & 0xFF), high = static_cast<char>(u >> 8);
        out += bigEndian ? std::string{high, low} : std::string{low, high};
    };
    for (const std::uint32_t c : CodePoints(utf8)) {
        if (c < 0x10000) {
            unit(c);
        } else {
            unit(0xD800 + ((c - 0x10000) >> 10));
            unit(0xDC00 + ((c - 0x10000) & 0x3FF));
        }
    }
    return out;
}

// An ANSI export made on a Russian Windows: Windows-1251 (enough of it for this file).
inline std::string Windows1251(std::string_view utf8) {
    std::string out;
    for (const std::uint32_t c : CodePoints(utf8)) {
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
        } else if (c >= 0x410 && c <= 0x44F) {
            out.push_back(static_cast<char>(0xC0 + (c - 0x410)));
        } else {
            out.push_back(static_cast<char>(0x97));  // the dash
        }
    }
    return out;
}

struct Case {
    const char* what;
    std::function<std::string(const std::string& text)> bytesOf;  // the file's bytes for a text
    const char* report;  // nothing: the values are read; else what the one report says
};

inline std::vector<Case> Cases() {
    return {
        {"UTF-8", [](const std::string& t) { return t; }, nullptr},
        {"UTF-8 with a byte-order mark", [](const std::string& t) { return "\xEF\xBB\xBF" + t; }, nullptr},
        {"UTF-16LE with a byte-order mark, as the registry editor exports",
         [](const std::string& t) { return "\xFF\xFE" + Utf16(t, false); }, nullptr},
        {"REGEDIT4 with plain line ends",
         [](std::string t) {
             t.replace(0, t.find('\r'), "REGEDIT4");
             std::string out;
             for (const char c : t) {
                 if (c != '\r') out.push_back(c);
             }
             return out;
         },
         nullptr},
        {"Windows-1251, as an ANSI export", [](const std::string& t) { return Windows1251(t); },
         "is neither UTF-8 nor UTF-16LE with a byte-order mark (byte offset 99 is not UTF-8)"},
        {"UTF-16 big-endian", [](const std::string& t) { return "\xFE\xFF" + Utf16(t, true); },
         "is UTF-16 big-endian, which is not read"},
        {"UTF-16LE without its byte-order mark", [](const std::string& t) { return Utf16(t, false); },
         "holds a zero character at byte offset 1"},
    };
}

// The decoding step's edge cases: bytes, and the UTF-8 text they give, or a part of the report.
struct DecoderCase {
    std::string bytes;
    std::string text;    // when `report` is null
    const char* report;  // nothing: decoded
};

inline std::vector<DecoderCase> DecoderCases() {
    using namespace std::string_literals;
    return {
        {"", "", nullptr},
        {"\xEF\xBB\xBF", "", nullptr},
        {"\xFF\xFE", "", nullptr},
        {"\xFF\xFE\x3D\xD8\x00\xDE"s, "\xF0\x9F\x98\x80", nullptr},  // a pair of surrogates: U+1F600
        {"\xFF\xFE\x41\x00\x42"s, "", "ends in half a character"},
        {"\xFF\xFE\x00\xDE\x41\x00"s, "", "a broken character at byte offset 2"},  // a lone low surrogate
        {"\xFF\xFE\x3D\xD8\x41\x00"s, "", "a broken character at byte offset 2"},  // a lone high surrogate
        {"\xFF\xFE\x00\x00"s, "", "zero character at byte offset 2"},
        {"ab\xC0\xAF", "", "byte offset 2 is not UTF-8"},              // an overlong '/'
        {"\xED\xA0\x80", "", "byte offset 0 is not UTF-8"},            // a surrogate in UTF-8
        {"\xEF\xBB\xBFok\xE2\x82", "", "byte offset 5 is not UTF-8"},  // cut off inside a character
    };
}

}  // namespace registry_encodings
