#include "platform/System.h"

#include <windows.h>
// After windows.h:
#include <shellapi.h>

#include <cstdio>

#include "platform/win32/SystemRegistrySettings.h"
#include "platform/win32/Utf16.h"
#include "platform/win32/WinsockTcpClient.h"

namespace fwflash {

std::unique_ptr<TcpClient> NewTcpClient() {
    return std::make_unique<WinsockTcpClient>();
}

std::unique_ptr<SettingsStore> NewStoredSettings() {
    return std::make_unique<SystemRegistrySettings>(kSettingsSubkey);
}

bool StandardErrorIsTerminal() {
    // The progress bar redraws its line with terminal sequences: only a console that takes them.
    const HANDLE err = ::GetStdHandle(STD_ERROR_HANDLE);
    DWORD mode = 0;
    if (err == INVALID_HANDLE_VALUE || err == nullptr || !::GetConsoleMode(err, &mode)) return false;
    return (mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0 ||
           ::SetConsoleMode(err, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
}

std::vector<std::string> ProgramArguments(int argc, char** argv) {
    int count = 0;
    wchar_t** words = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    if (words == nullptr) return {argv + 1, argv + argc};
    std::vector<std::string> args;
    for (int i = 1; i < count; ++i) args.push_back(Narrow(words[i]));
    ::LocalFree(words);
    return args;
}

void PrepareConsole() {
    // The texts are UTF-8; a console shows them as such, and whole lines at a time keep their
    // multi-byte characters together.
    ::SetConsoleOutputCP(CP_UTF8);
    std::setvbuf(stdout, nullptr, _IOFBF, 4096);
    std::setvbuf(stderr, nullptr, _IOFBF, 4096);
}

}  // namespace fwflash
