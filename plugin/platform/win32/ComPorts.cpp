#include "platform/ComPorts.h"

#include <windows.h>

namespace platform {

// The names are the system's own (no mapping in the registry). Always through the device namespace: Windows
// opens COM10 and above only by that name, and it serves COM1 to COM9 the same way.
std::string ComPortPath(const Registry& /*registry*/, const std::string& /*mapKey*/, unsigned n) {
    if (n == 0) return std::string();
    return "\\\\.\\COM" + std::to_string(n);
}

bool ComPortPresent(const Registry& registry, const std::string& mapKey, unsigned n) {
    const std::string path = ComPortPath(registry, mapKey, n);
    if (path.empty()) return false;
    const HANDLE port =
        ::CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (port == INVALID_HANDLE_VALUE) return ::GetLastError() != ERROR_FILE_NOT_FOUND;
    // A port whose state cannot be read has no device behind its name (Wine maps every COM name,
    // also to device files that are missing).
    DCB state{};
    state.DCBlength = sizeof state;
    const bool present = ::GetCommState(port, &state) != 0;
    ::CloseHandle(port);
    return present;
}

}  // namespace platform
