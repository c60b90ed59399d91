// Registry values of every type a settings file may carry, with what a number read and a text
// read make of each. The POSIX suite writes them into a registry file as hex(type) lines, the
// Windows suite into the system registry as raw data of that type, and both run this one table,
// so that the two registry layers cannot drift apart on value types.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace registry_types {

// The preset a number read starts from: what it did not overwrite shows.
inline constexpr std::uint32_t kPreset = 0xAABBCCDD;

struct Case {
    const char* name;
    std::uint32_t type;  // the registry's type number, as in hex(type)
    std::vector<std::uint8_t> data;
    bool readsAsNumber;
    std::uint32_t number;  // after the read, starting from kPreset
    const char* text;      // what a text read into 16 bytes gives; null when it refuses
};

// Text types stay text whatever their bytes: "Enable"=hex(2):00,00 must not switch a device type
// off, as it does not on Windows.
inline const std::vector<Case>& Cases() {
    static const std::vector<Case> cases = {
        {"Dword", 4, {0x70, 0x11, 0x01, 0x00}, true, 0x00011170, nullptr},
        {"Binary", 3, {0x34, 0x12}, true, 0xAABB1234, nullptr},
        {"EmptyBinary", 3, {}, true, kPreset, nullptr},
        {"LongBinary", 3, {1, 2, 3, 4, 5}, false, kPreset, nullptr},
        {"None", 0, {0x05}, true, 0xAABBCC05, nullptr},
        {"BigEndianDword", 5, {0x00, 0x00, 0x00, 0x01}, true, 0x01000000, nullptr},
        {"Qword", 11, {1, 0, 0, 0, 0, 0, 0, 0}, false, kPreset, nullptr},
        {"ExpandText", 2, {0x00, 0x00}, false, kPreset, nullptr},
        {"ExpandTextShort", 2, {0x31, 0x00}, false, kPreset, nullptr},
        {"MultiText", 7, {0x00, 0x00, 0x00, 0x00}, false, kPreset, nullptr},
        {"TextAsHex", 1, {0x35, 0x00, 0x00, 0x00}, false, kPreset, "5"},
    };
    return cases;
}

// "Name"=hex(t):.. as a registry file carries the value.
// The types in the table are below 16: one hex digit.
inline std::string FileLine(const Case& c) {
    static const char* const kDigits = "0123456789abcdef";
    std::string line = "\"" + std::string(c.name) + "\"=hex(" + kDigits[c.type & 0x0F] + "):";
    for (std::size_t i = 0; i < c.data.size(); ++i) {
        if (i != 0) line += ',';
        line += kDigits[c.data[i] >> 4];
        line += kDigits[c.data[i] & 0x0F];
    }
    return line + "\n";
}

}  // namespace registry_types
