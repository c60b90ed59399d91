#include "platform/System.h"

#include <windows.h>
// After windows.h:
#include <io.h>
#include <shellapi.h>

#include <cstdio>
#include <cstdlib>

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

ProgressBar StandardErrorProgressBar() {
    const HANDLE err = ::GetStdHandle(STD_ERROR_HANDLE);
    DWORD mode = 0;
    if (err == INVALID_HANDLE_VALUE || err == nullptr || !::GetConsoleMode(err, &mode))
        return ProgressBar::Off;
    // Consoles before Windows 10 take no terminal sequences: the bar is then redrawn with
    // carriage returns alone.
    const bool sequences = (mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0 ||
                           ::SetConsoleMode(err, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
    return sequences ? ProgressBar::Terminal : ProgressBar::Plain;
}

void WriteText(std::FILE* stream, const std::string& utf8) {
    const HANDLE handle = reinterpret_cast<HANDLE>(::_get_osfhandle(::_fileno(stream)));
    DWORD mode = 0;
    if (handle == INVALID_HANDLE_VALUE || !::GetConsoleMode(handle, &mode)) {
        std::fputs(utf8.c_str(), stream);
        return;
    }
    // A console shows characters, whatever its code page: hand them over as UTF-16.
    std::fflush(stream);
    const std::wstring text = Widen(utf8);
    DWORD written = 0;
    ::WriteConsoleW(handle, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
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

std::optional<std::string> EnvironmentValue(const char* name) {
    const wchar_t* value = ::_wgetenv(Widen(name).c_str());
    if (value == nullptr) return std::nullopt;
    return Narrow(value);
}

void PrepareConsole() {
    // A console gets its texts through WriteText; a pipe or file gets UTF-8, whole lines at a time.
    std::setvbuf(stdout, nullptr, _IOFBF, 4096);
    std::setvbuf(stderr, nullptr, _IOFBF, 4096);
}

}  // namespace fwflash
