#include "HostSystem.h"

// winsock2.h must come before windows.h.
#include <winsock2.h>
//
#include <windows.h>

namespace gwhost {

namespace {

std::string SystemMessage(DWORD code) {
    char* text = nullptr;
    const DWORD length = ::FormatMessageA(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
        code, 0, reinterpret_cast<char*>(&text), 0, nullptr);
    std::string message = length != 0 && text != nullptr ? std::string(text, length) : std::string();
    if (text != nullptr) ::LocalFree(text);
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r' || message.back() == ' ')) {
        message.pop_back();
    }
    return message.empty() ? "error " + std::to_string(code)
                           : message + " (error " + std::to_string(code) + ")";
}

bool HasDirectory(const std::string& path) {
    return path.find_first_of("\\/:") != std::string::npos;
}

}  // namespace

bool FileExists(const std::string& path) {
    return ::GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

void* LoadSharedLibrary(const std::string& path, std::string& error) {
    // With a directory in the path, the DLLs the plug-in imports (GUtil.dll) are found beside it.
    const HMODULE module =
        ::LoadLibraryExA(path.c_str(), nullptr, HasDirectory(path) ? LOAD_WITH_ALTERED_SEARCH_PATH : 0);
    if (module == nullptr) error = SystemMessage(::GetLastError());
    return reinterpret_cast<void*>(module);
}

EntryPoint FindEntryPoint(void* library, const char* name) {
    return reinterpret_cast<EntryPoint>(::GetProcAddress(static_cast<HMODULE>(library), name));
}

void UnloadSharedLibrary(void* library) {
    ::FreeLibrary(static_cast<HMODULE>(library));
}

std::string DefaultPluginPath() {
    char self[MAX_PATH + 1] = {};
    const DWORD length = ::GetModuleFileNameA(nullptr, self, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) return "gwlink.dll";
    std::string dir(self, length);
    const std::size_t slash = dir.find_last_of("\\/");
    dir.resize(slash == std::string::npos ? 0 : slash + 1);
    return dir + "gwlink.dll";
}

std::string PathForLoading(const std::string& path) {
    return HasDirectory(path) ? path : ".\\" + path;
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
