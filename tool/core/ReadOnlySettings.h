// Settings read like the stored ones but never written: the command line and the window's
// self-test run the tool's steps without changing what the user saved.
#pragma once

#include <optional>
#include <string>

#include "core/SettingsStore.h"

namespace fwflash {

class ReadOnlySettings final : public SettingsStore {
  public:
    explicit ReadOnlySettings(SettingsStore& stored) : stored_(stored) {}
    std::optional<std::string> ReadString(const std::string& name) override {
        auto text = stored_.ReadString(name);
        error_ = stored_.LastError();
        return text;
    }
    // Accepted and dropped, so that the steps go on as after a good write.
    bool WriteString(const std::string&, const std::string&) override {
        error_.clear();
        return true;
    }
    std::string LastError() const override { return error_; }

  private:
    SettingsStore& stored_;
    std::string error_;
};

}  // namespace fwflash
