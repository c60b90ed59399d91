// The POSIX registry: one text file in the registry editor's export format, read anew on each
// query so that a changed file (or a changed GWLINK_REGISTRY) counts at once. The file is small
// and read only while the catalogue is built and when a device opens.
#include "platform/Registry.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <tuple>

#include "platform/RegistryFile.h"

namespace platform {

namespace {

constexpr const char* kDefaultRegistryFile = "/etc/gwlink/registry.reg";
// A registry export of gwlink's few keys is a few kilobytes; anything near this is not one.
constexpr std::size_t kMaxRegistryFileSize = 4 * 1024 * 1024;

std::string RegistryFileName() {
    const char* name = std::getenv("GWLINK_REGISTRY");
    return (name != nullptr && name[0] != '\0') ? name : kDefaultRegistryFile;
}

// Each complaint about the registry file is said once per process, however often the file is
// read: the set of what was said is process-wide by nature, so it is the one global here.
void WarnOnce(const std::string& file, std::size_t line, const std::string& text) {
    static std::mutex mutex;
    static std::set<std::tuple<std::string, std::size_t, std::string>> said;
    std::lock_guard<std::mutex> lock(mutex);
    if (!said.emplace(file, line, text).second) return;
    if (line != 0) {
        std::fprintf(stderr, "gwlink: registry file %s, line %zu skipped: %s\n", file.c_str(), line,
                     text.c_str());
    } else {
        std::fprintf(stderr, "gwlink: registry file %s: %s\n", file.c_str(), text.c_str());
    }
}

// Reads the whole file into `text`; an errno value on failure, 0 on success.
int ReadWholeFile(const std::string& name, std::string& text, bool& tooLarge) {
    const int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return errno;
    char chunk[16 * 1024];
    int error = 0;
    while (true) {
        const ssize_t got = ::read(fd, chunk, sizeof chunk);
        if (got < 0) {
            if (errno == EINTR) continue;
            error = errno;
            break;
        }
        if (got == 0) break;
        text.append(chunk, static_cast<std::size_t>(got));
        if (text.size() > kMaxRegistryFileSize) {
            tooLarge = true;
            break;
        }
    }
    ::close(fd);
    return error;
}

// A missing file is an empty registry; an unreadable one is too, with a warning.
RegistryFile LoadRegistry() {
    const std::string name = RegistryFileName();
    std::string text;
    bool tooLarge = false;
    const int error = ReadWholeFile(name, text, tooLarge);
    if (error == ENOENT) return RegistryFile{};
    if (error != 0) {
        WarnOnce(name, 0,
                 std::string("cannot be read (") + std::strerror(error) +
                     "); using no registry values. Check the path and its permissions.");
        return RegistryFile{};
    }
    if (tooLarge) {
        WarnOnce(name, 0, "is larger than 4 MiB and is ignored; is GWLINK_REGISTRY the right file?");
        return RegistryFile{};
    }
    return RegistryFile::Parse(
        text, [&name](std::size_t line, const std::string& why) { WarnOnce(name, line, why); });
}

}  // namespace

bool RegistryKeyExists(const std::string& keyPath) {
    return LoadRegistry().KeyExists(keyPath);
}

bool RegistryReadUInt32(const std::string& keyPath, const std::string& valueName, std::uint32_t& value) {
    const RegistryFile file = LoadRegistry();
    const RegistryValue* found = file.Find(keyPath, valueName);
    if (found == nullptr || found->type == REG_TYPE_SZ || found->data.size() > 4) return false;
    // The bytes land on the variable from its low byte up, as a read into a 4-byte buffer does;
    // bytes not written keep what the variable held.
    std::uint32_t result = value;
    for (std::size_t i = 0; i < found->data.size(); ++i) {
        const unsigned shift = static_cast<unsigned>(8 * i);
        result = (result & ~(0xFFu << shift)) | (static_cast<std::uint32_t>(found->data[i]) << shift);
    }
    value = result;
    return true;
}

bool RegistryReadString(const std::string& keyPath, const std::string& valueName, char* buffer,
                        std::size_t capacity) {
    if (buffer == nullptr || capacity == 0) return false;
    const RegistryFile file = LoadRegistry();
    const RegistryValue* found = file.Find(keyPath, valueName);
    if (found == nullptr || found->type != REG_TYPE_SZ || found->data.size() + 1 > capacity) return false;
    if (!found->data.empty()) std::memcpy(buffer, found->data.data(), found->data.size());
    buffer[found->data.size()] = '\0';
    return true;
}

}  // namespace platform
