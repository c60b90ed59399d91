// What the program needs of the operating system beyond the operations' own interfaces: a TCP
// client, the stored settings, the terminal and the program's arguments. One implementation per
// system (platform/posix, platform/win32).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "core/SettingsStore.h"
#include "core/TcpClient.h"

namespace fwflash {

std::unique_ptr<TcpClient> NewTcpClient();

// The settings kept between runs under HKEY_CURRENT_USER\SOFTWARE\veltrona\RM7402: in the
// registry file of SettingsFilePath() on POSIX, in the system registry on Windows.
std::unique_ptr<SettingsStore> NewStoredSettings();

bool StandardErrorIsTerminal();

// The program's arguments after its name, as UTF-8 (on Windows from the wide command line, so
// that any file name survives).
std::vector<std::string> ProgramArguments(int argc, char** argv);

// Lets a console show the UTF-8 texts the program prints.
void PrepareConsole();

}  // namespace fwflash
