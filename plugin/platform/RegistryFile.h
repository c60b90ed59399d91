// The registry editor's export format (version 5), parsed from bytes. The POSIX registry is one
// such file; this class holds what it says and answers lookups. It never touches the file system,
// so the parser can be tested and fuzzed on a byte buffer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// Value types as the registry numbers them.
inline constexpr std::uint32_t REG_TYPE_SZ = 1;
inline constexpr std::uint32_t REG_TYPE_EXPAND_SZ = 2;
inline constexpr std::uint32_t REG_TYPE_BINARY = 3;
inline constexpr std::uint32_t REG_TYPE_DWORD = 4;
inline constexpr std::uint32_t REG_TYPE_MULTI_SZ = 7;

// The three text types (hex(2) and hex(7) in a file are text too, whatever their bytes), which a
// number read refuses as the system's registry layer does.
constexpr bool IsTextType(std::uint32_t type) {
    return type == REG_TYPE_SZ || type == REG_TYPE_EXPAND_SZ || type == REG_TYPE_MULTI_SZ;
}

struct RegistryValue {
    std::uint32_t type = REG_TYPE_BINARY;
    // Text values: the UTF-8 text without terminator; dword: 4 bytes, low byte first; hex: the bytes.
    std::vector<std::uint8_t> data;
};

// Orders names as their folded forms would sort, so that a look-up need not build a folded copy.
struct FoldedLess {
    using is_transparent = void;
    bool operator()(std::string_view a, std::string_view b) const;
};

class RegistryFile {
  public:
    // Told about each line that was skipped: its 1-based number and why.
    using MalformedLine = std::function<void(std::size_t line, const std::string& reason)>;

    // Parses the whole text. A malformed line is skipped (and reported); the rest still counts.
    static RegistryFile Parse(std::string_view text, const MalformedLine& report = nullptr);

    // Full key paths, backslash-separated; names compare without regard to case. A key exists
    // when the file names it or a key below it.
    bool KeyExists(std::string_view keyPath) const;
    // The value, or null when the key or the value is missing. "" names the key's default value.
    const RegistryValue* Find(std::string_view keyPath, std::string_view valueName) const;

  private:
    struct Key {
        std::map<std::string, RegistryValue, FoldedLess> values;  // by folded name
    };
    Key& DeclareKey(const std::string& foldedPath);

    // The keys the file names, by folded path; parents implied.
    std::map<std::string, Key, FoldedLess> m_keys;
};

// Folds ASCII letters to lower case; other bytes (UTF-8 included) stay as they are.
std::string FoldCase(std::string_view text);

}  // namespace platform
