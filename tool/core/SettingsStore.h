// The key that keeps the tool's settings between runs: string values by name.
#pragma once

#include <optional>
#include <string>

namespace fwflash {

class SettingsStore {
  public:
    virtual ~SettingsStore() = default;

    // The value's text; nothing when the key or the value is missing or the value is not a string,
    // and nothing with the reason in LastError() when the settings cannot be read at all.
    virtual std::optional<std::string> ReadString(const std::string& name) = 0;
    // Replaces the value (of whatever type it had) by a string, creating the key when needed.
    // False, with the reason in LastError(), when the settings could not be stored.
    // LastError() is empty after a read or write that did not fail.
    virtual bool WriteString(const std::string& name, const std::string& text) = 0;
    virtual std::string LastError() const = 0;
};

}  // namespace fwflash
