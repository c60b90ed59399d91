#include "HostSystem.h"

// winsock2.h must come before windows.h.
#include <winsock2.h>
//
#include <windows.h>
//
#include <shellapi.h>

namespace gwhost {

namespace {

// Paths and messages pass through gwhost as UTF-8 and reach the system as UTF-16, so that any
// name Windows can hold gets through, whatever the ANSI code page.
std::wstring Widen(const std::string& utf8) {
    if (utf8.empty()) return std::wstring();
    const int size =
        ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(size), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(), size);
    return wide;
}

std::string Narrow(const wchar_t* wide, std::size_t length, UINT codePage) {
    if (length == 0) return std::string();
    const int size =
        ::WideCharToMultiByte(codePage, 0, wide, static_cast<int>(length), nullptr, 0, nullptr, nullptr);
    std::string text(static_cast<std::size_t>(size), '\0');
    ::WideCharToMultiByte(codePage, 0, wide, static_cast<int>(length), text.data(), size, nullptr, nullptr);
    return text;
}

std::string ToUtf8(const std::wstring& wide) {
    return Narrow(wide.data(), wide.size(), CP_UTF8);
}

// The system's text for an error, with its "%1" (where it names the file) filled in with `file`.
std::string SystemMessage(DWORD code, const std::string& file = std::string()) {
    wchar_t* text = nullptr;
    const DWORD length = ::FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
        code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::string message = length != 0 && text != nullptr ? Narrow(text, length, CP_UTF8) : std::string();
    if (text != nullptr) ::LocalFree(text);
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r' || message.back() == ' ')) {
        message.pop_back();
    }
    for (std::size_t at = message.find("%1"); at != std::string::npos; at = message.find("%1", at)) {
        const std::string insert = file.empty() ? std::string("the file") : file;
        message.replace(at, 2, insert);
        at += insert.size();
    }
    return message.empty() ? "error " + std::to_string(code)
                           : message + " (error " + std::to_string(code) + ")";
}

// The full path of `path`, of any length; empty when the system cannot give it.
std::wstring FullPath(const std::wstring& path) {
    std::wstring full(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length =
            ::GetFullPathNameW(path.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
        if (length == 0) return std::wstring();
        if (length < full.size()) {
            full.resize(length);
            return full;
        }
        full.resize(length);  // the size it needs, terminator included
    }
}

}  // namespace

std::vector<std::string> CommandLineWords(int /*argc*/, char** /*argv*/) {
    // The ANSI words would have lost every character outside the code page already.
    int count = 0;
    wchar_t** words = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    std::vector<std::string> out;
    if (words == nullptr) return out;
    for (int i = 1; i < count; ++i) out.push_back(ToUtf8(words[i]));
    ::LocalFree(words);
    return out;
}

std::filesystem::path FilePath(const std::string& utf8) {
    return std::filesystem::path(Widen(utf8));
}

std::string PluginTextToUtf8(const std::string& text) {
    if (text.empty()) return text;
    const int size = ::MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(size), L'\0');
    ::MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), wide.data(), size);
    return ToUtf8(wide);
}

std::optional<std::string> Utf8ToPluginText(const std::string& utf8) {
    const std::wstring wide = Widen(utf8);
    if (wide.empty()) return std::string();
    BOOL lost = FALSE;
    const int size = ::WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide.data(),
                                           static_cast<int>(wide.size()), nullptr, 0, nullptr, &lost);
    if (size == 0 || lost != FALSE) return std::nullopt;
    std::string text(static_cast<std::size_t>(size), '\0');
    ::WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide.data(), static_cast<int>(wide.size()),
                          text.data(), size, nullptr, nullptr);
    return text;
}

bool FileExists(const std::string& path) {
    return ::GetFileAttributesW(Widen(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

void* LoadSharedLibrary(const std::string& path, std::string& error) {
    const std::wstring full = FullPath(Widen(path));
    if (full.empty()) {
        error = "its full path cannot be had: " + SystemMessage(::GetLastError(), path);
        return nullptr;
    }
    // From that very file, and the DLLs it imports (GUtil.dll) from beside it and the system's own
    // directories: never from the working directory, where any file of the name would do.
    HMODULE module = ::LoadLibraryExW(full.c_str(), nullptr,
                                      LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_DEFAULT_DIRS);
    if (module == nullptr && ::GetLastError() == ERROR_INVALID_PARAMETER) {
        // A system without those search flags (Windows 7 before its loader update): the altered
        // search looks beside the file first, and an empty DLL directory takes the working
        // directory out of the rest.
        ::SetDllDirectoryW(L"");
        module = ::LoadLibraryExW(full.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    }
    if (module == nullptr) error = SystemMessage(::GetLastError(), ToUtf8(full));
    return reinterpret_cast<void*>(module);
}

EntryPoint FindEntryPoint(void* library, const char* name) {
    return reinterpret_cast<EntryPoint>(::GetProcAddress(static_cast<HMODULE>(library), name));
}

void UnloadSharedLibrary(void* library) {
    ::FreeLibrary(static_cast<HMODULE>(library));
}

bool DefaultPluginPath(std::string& path, std::string& error) {
    // Any length: the buffer grows until the whole name fits.
    std::wstring self(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = ::GetModuleFileNameW(nullptr, self.data(), static_cast<DWORD>(self.size()));
        if (length == 0) {
            error = "cannot find the plug-in beside gwhost.exe: the program's own path cannot be had (" +
                    SystemMessage(::GetLastError()) + "); name the plug-in with --plugin PATH";
            return false;
        }
        if (length < self.size()) {
            self.resize(length);
            break;
        }
        if (self.size() >= 1u << 20) {
            error =
                "cannot find the plug-in beside gwhost.exe: the program's own path is too long; name "
                "the plug-in with --plugin PATH";
            return false;
        }
        self.resize(self.size() * 2);
    }
    const std::size_t slash = self.find_last_of(L"\\/");
    self.resize(slash == std::wstring::npos ? 0 : slash + 1);
    path = ToUtf8(self) + "gwlink.dll";
    return true;
}

std::string PathForLoading(const std::string& path) {
    return path.find_first_of("\\/:") != std::string::npos ? path : ".\\" + path;
}

bool UseRegistryFile(const std::string& file, std::string& error) {
    error =
        "--registry has no meaning on Windows: the plug-in reads the system registry. Import the "
        "file into it with `reg import " +
        file +
        "` (as an administrator; add /reg:32 for the 32-bit "
        "plug-in on 64-bit Windows), then run gwhost without --registry.";
    return false;
}

// The plug-in's sockets need Windows Sockets, which a host initialises for its whole process.
HostProcess::HostProcess() {
    WSADATA data{};
    const int result = ::WSAStartup(MAKEWORD(2, 2), &data);
    m_ready = result == 0;
    if (!m_ready) m_error = "cannot start Windows Sockets: " + SystemMessage(static_cast<DWORD>(result));
}

HostProcess::~HostProcess() {
    if (m_ready) ::WSACleanup();
}

bool HostProcess::Ready(std::string& error) const {
    if (!m_ready) error = m_error;
    return m_ready;
}

}  // namespace gwhost
