// The tool's settings as one key of a registry file. Every read takes the file as it is now;
// every write replaces the whole file atomically (a new file beside it, then a rename; through a
// symbolic link, the file it names), keeping every other key and value in it, and its encoding,
// line ends and header. A file that cannot be read, or that is read-only, is never replaced.
#pragma once

#include <string>

#include "core/SettingsStore.h"

namespace fwflash {

inline constexpr const char* kSettingsKey = "HKEY_CURRENT_USER\\SOFTWARE\\veltrona\\RM7402";

class RegistrySettings final : public SettingsStore {
  public:
    RegistrySettings(std::string path, std::string key) : path_(std::move(path)), key_(std::move(key)) {}

    std::optional<std::string> ReadString(const std::string& name) override;
    bool WriteString(const std::string& name, const std::string& text) override;
    std::string LastError() const override { return error_; }

    const std::string& Path() const { return path_; }

  private:
    std::string path_;
    std::string key_;
    std::string error_;
};

// FWFLASH_REGISTRY, else ${XDG_CONFIG_HOME:-~/.config}/fwflash/registry.reg.
std::string SettingsFilePath();

}  // namespace fwflash
