// A registry file in the registry editor's export format (version 5), as text: sections
// [HKEY_...\...] and values "Name"="text", "Name"=dword:.., "Name"=hex:.. (continued over lines
// ending in a backslash), ; comments. Key and value names compare without regard to (ASCII)
// case. Changing a value leaves every other line of the file as it was.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace fwflash {

class RegistryDocument {
  public:
    static RegistryDocument Parse(std::string_view text);

    // The text of the value, when the last assignment to it in the key is a string; nothing when
    // the key or the value is missing, deleted, or of another type.
    std::optional<std::string> ReadString(std::string_view key, std::string_view name) const;

    // Replaces every assignment to the value in the key by one string value, adding the key when
    // it is missing. False (and nothing changed) for a text the format cannot hold on one line.
    bool WriteString(std::string_view key, std::string_view name, std::string_view text);

    std::string Serialize() const;

  private:
    enum class Kind { Other, Section, Value };
    struct Entry {
        Kind kind = Kind::Other;
        std::string raw;                  // the entry's lines as read, joined by '\n'
        std::string key;                  // Section: the key path
        std::string name;                 // Value: the value's name
        std::optional<std::string> text;  // Value: the string, when it is one
    };

    static Entry ParseEntry(std::string raw);
    bool InKey(std::size_t index, std::string_view key) const;

    std::vector<Entry> entries_;
};

}  // namespace fwflash
