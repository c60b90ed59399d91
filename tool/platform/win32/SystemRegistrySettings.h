// The tool's settings as one key under HKEY_CURRENT_USER in the system registry: string values
// (REG_SZ, UTF-16, stored with their terminating zero). Reading never creates the key; writing
// creates it when needed, replaces the one value and leaves every other value of the key alone.
// A missing key or value, or one that is not a string, reads as nothing without an error; only a
// key that is there but cannot be read leaves a reason in LastError().
#pragma once

#include <string>

#include "core/SettingsStore.h"

namespace fwflash {

inline constexpr const wchar_t* kSettingsSubkey = L"SOFTWARE\\veltrona\\RM7402";

class SystemRegistrySettings final : public SettingsStore {
  public:
    explicit SystemRegistrySettings(std::wstring subkey) : subkey_(std::move(subkey)) {}

    std::optional<std::string> ReadString(const std::string& name) override;
    bool WriteString(const std::string& name, const std::string& text) override;
    std::string LastError() const override { return error_; }

  private:
    std::optional<std::string> Unreadable(long code);

    std::wstring subkey_;
    std::string error_;
};

}  // namespace fwflash
