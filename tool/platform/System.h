// What the program needs of the operating system beyond the operations' own interfaces: a TCP
// client, the stored settings, the terminal and the program's arguments. One implementation per
// system (platform/posix, platform/win32).
#pragma once

#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/SettingsStore.h"
#include "core/TcpClient.h"

namespace fwflash {

std::unique_ptr<TcpClient> NewTcpClient();

// The settings kept between runs under HKEY_CURRENT_USER\SOFTWARE\veltrona\RM7402: in the
// registry file of SettingsFilePath() on POSIX, in the system registry on Windows.
std::unique_ptr<SettingsStore> NewStoredSettings();

// How a progress bar can be drawn on standard error: redrawn in place with terminal sequences,
// with carriage returns alone (a console that takes no sequences), or not at all (a pipe, a file).
enum class ProgressBar { Off, Plain, Terminal };
ProgressBar StandardErrorProgressBar();

// Writes UTF-8 text to `stream`: a console gets it as characters through the console's own
// wide-character output, a pipe or file as UTF-8 bytes.
void WriteText(std::FILE* stream, const std::string& utf8);

// The program's arguments after its name, as UTF-8 (on Windows from the wide command line, so
// that any file name survives).
std::vector<std::string> ProgramArguments(int argc, char** argv);

// The value of an environment variable as UTF-8 (on Windows from the wide environment, so that
// a command with any file name in it survives); nothing when it is not set.
std::optional<std::string> EnvironmentValue(const char* name);

// Prepares the standard streams for the texts the program prints.
void PrepareConsole();

}  // namespace fwflash
