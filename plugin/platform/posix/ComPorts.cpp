#include "platform/ComPorts.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/Registry.h"
#include "platform/RegistryPaths.h"

namespace platform {

std::string ComPortPath(unsigned n) {
    if (n == 0) return std::string();
    const std::string name = "COM" + std::to_string(n);
    char mapped[260] = {};
    if (RegistryReadString(DeviceTypeKey("RM7000 serial") + "\\Ports", name, mapped, sizeof mapped) &&
        mapped[0] != '\0') {
        return mapped;
    }
    return "/dev/ttyS" + std::to_string(n - 1);
}

bool ComPortPresent(unsigned n) {
    const std::string path = ComPortPath(n);
    if (path.empty()) return false;
    // Non-blocking, so that a modem line without carrier does not hold the probe; no controlling tty.
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return errno != ENOENT;
    ::close(fd);
    return true;
}

}  // namespace platform
