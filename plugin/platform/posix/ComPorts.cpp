#include "platform/ComPorts.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace platform {

namespace {

// Room for a mapped path with its terminator, as the platform's text buffers have.
constexpr std::size_t kMappedPathBuffer = 260;

}  // namespace

std::string ComPortPath(const Registry& registry, const std::string& key, unsigned n) {
    if (n == 0) return std::string();
    const std::string name = "COM" + std::to_string(n);
    char mapped[kMappedPathBuffer] = {};
    if (registry.ReadString(key, name, mapped, sizeof mapped)) {
        if (mapped[0] != '\0') return mapped;
        // An empty mapping names no device: the port keeps its usual name.
    } else if (registry.ValueExists(key, name)) {
        registry.Complain("the value \"" + name + "\" under " + key +
                          " is not a device path (it must be "
                          "text of at most 259 bytes); " +
                          name + " is left out until it is mended.");
        return std::string();
    }
    return "/dev/ttyS" + std::to_string(n - 1);
}

bool ComPortPresent(const Registry& registry, const std::string& mapKey, unsigned n) {
    const std::string path = ComPortPath(registry, mapKey, n);
    if (path.empty()) return false;
    // Non-blocking, so that a modem line without carrier does not hold the probe; no controlling tty.
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return errno != ENOENT;
    ::close(fd);
    return true;
}

}  // namespace platform
