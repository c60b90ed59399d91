/*
 * Binds the platform functions to their POSIX forms: a TCP client, settings in a registry file, a
 * progress bar only when standard error is a terminal. Text is passed through as bytes, with no
 * conversion.
 */
#include "platform/System.h"

#include <unistd.h>

#include <cstdlib>

#include "platform/posix/PosixTcpClient.h"
#include "platform/posix/RegistrySettings.h"

namespace fwflash {

std::unique_ptr<TcpClient> NewTcpClient() {
    return std::make_unique<PosixTcpClient>();
}

std::unique_ptr<SettingsStore> NewStoredSettings() {
    return std::make_unique<RegistrySettings>(SettingsFilePath(), kSettingsKey);
}

ProgressBar StandardErrorProgressBar() {
    return ::isatty(STDERR_FILENO) == 1 ? ProgressBar::Terminal : ProgressBar::Off;
}

void WriteText(std::FILE* stream, const std::string& utf8) {
    std::fputs(utf8.c_str(), stream);
}

std::vector<std::string> ProgramArguments(int argc, char** argv) {
    return {argv + 1, argv + argc};
}

std::optional<std::string> EnvironmentValue(const char* name) {
    const char* value = std::getenv(name);
    // An unset variable gives nothing; one set to nothing gives an empty string.
    if (value == nullptr) return std::nullopt;
    return std::string(value);
}

void PrepareConsole() {}

}  // namespace fwflash
