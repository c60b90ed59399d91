// A registry file in the registry editor's export format (version 5, or REGEDIT4), as text:
// sections [HKEY_...\...] and values "Name"="text", "Name"=dword:.., "Name"=hex:.. (continued over
// lines ending in a backslash), ; comments. Key and value names compare without regard to (ASCII)
// case. Changing a value leaves every other line of the file as it was, line ends included.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace fwflash {

class RegistryDocument {
  public:
    // `text` is the file's text in UTF-8, without a byte-order mark (see RegistryEncoding.h).
    static RegistryDocument Parse(std::string_view text);

    // The text of the value, when the last assignment to it in the key is a string; nothing when
    // the key or the value is missing, deleted, or of another type.
    std::optional<std::string> ReadString(std::string_view key, std::string_view name) const;

    // Makes the value a string: in the place of the assignment that counts (the last one in the
    // key), the others removed; after the last line of the key's first section when the key has
    // none; in a new section at the end when the key is missing. False (and nothing changed) for a
    // text the format cannot hold on one line, or that is not UTF-8.
    bool WriteString(std::string_view key, std::string_view name, std::string_view text);

    std::string Serialize() const;

  private:
    enum class Kind { Other, Section, Value };
    struct Entry {
        Kind kind = Kind::Other;
        std::string raw;                  // the entry's lines as read, with the line ends between them
        std::string end;                  // the line end after its last line ("" at the end of the file)
        std::string key;                  // Section: the key path
        std::string name;                 // Value: the value's name
        std::optional<std::string> text;  // Value: the string, when it is one
    };

    static Entry ParseEntry(std::string raw, std::string end);

    std::vector<Entry> entries_;
    std::string lineEnd_ = "\n";  // the file's own, for the lines the tool adds
};

}  // namespace fwflash
