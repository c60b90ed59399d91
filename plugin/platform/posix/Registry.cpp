// The POSIX registry: one text file in the registry editor's export format, read once per look-up
// round, so that a changed file (or a changed GWLINK_REGISTRY) counts from the next round on.
// The file is small and read only while the catalogue is built and when a device is made or opened.
#include "platform/Registry.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>

#include "platform/RegistryFile.h"
#include "regtext/RegistryText.h"

namespace platform {

namespace {

constexpr const char* kDefaultRegistryFile = "/etc/gwlink/registry.reg";
// A registry export of gwlink's few keys is a few kilobytes; anything near this is not one.
constexpr std::size_t kMaxRegistryFileSize = 4 * 1024 * 1024;

// The file GWLINK_REGISTRY names; empty when it names none.
std::string NamedRegistryFile() {
    const char* name = std::getenv("GWLINK_REGISTRY");
    return (name != nullptr && name[0] != '\0') ? name : std::string();
}

// Each complaint about the registry file is said once per process, however often the file is
// read: the set of what was said is process-wide by nature, so it is the one global here.
void SayOnce(const std::string& message) {
    static std::mutex mutex;
    static std::set<std::string> said;
    std::lock_guard<std::mutex> lock(mutex);
    if (said.insert(message).second) std::fprintf(stderr, "gwlink: %s\n", message.c_str());
}

void WarnOnce(const std::string& file, std::size_t line, const std::string& text) {
    if (line != 0) {
        SayOnce("registry file " + file + ", line " + std::to_string(line) + " skipped: " + text);
    } else {
        SayOnce("registry file " + file + ": " + text);
    }
}

// How the file came out of reading it.
struct FileRead {
    int error = 0;            // an errno value, 0 when read
    bool notRegular = false;  // a directory, a pipe or a device
    bool directory = false;
    bool tooLarge = false;
};

// Reads the whole file into `text`. Only a regular file is read: a pipe would give its bytes to the
// first round alone and leave every later one with defaults, and opening a named pipe without a
// writer would wait for ever (hence O_NONBLOCK, which a regular file ignores).
FileRead ReadWholeFile(const std::string& name, std::string& text) {
    FileRead result;
    const int fd = ::open(name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        result.error = errno;
        return result;
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        result.error = errno;
    } else if (!S_ISREG(info.st_mode)) {
        result.notRegular = true;
        result.directory = S_ISDIR(info.st_mode);
    } else if (info.st_size > static_cast<off_t>(kMaxRegistryFileSize)) {
        result.tooLarge = true;
    }
    char chunk[16 * 1024];
    while (result.error == 0 && !result.notRegular && !result.tooLarge) {
        const ssize_t got = ::read(fd, chunk, sizeof chunk);
        if (got < 0) {
            if (errno != EINTR) result.error = errno;
            continue;
        }
        if (got == 0) break;
        text.append(chunk, static_cast<std::size_t>(got));
        result.tooLarge = text.size() > kMaxRegistryFileSize;  // it may have grown since fstat
    }
    ::close(fd);
    return result;
}

}  // namespace

struct Registry::Contents {
    std::string source;  // the file's name, for messages
    RegistryFile file;
};

Registry::Registry(std::unique_ptr<const Contents> contents) : m_contents(std::move(contents)) {}
Registry::Registry(Registry&&) noexcept = default;
Registry& Registry::operator=(Registry&&) noexcept = default;
Registry::~Registry() = default;

// A missing file is an empty registry; one that cannot be used is too, with a warning.
Registry Registry::Load() {
    auto contents = std::make_unique<Contents>();
    const std::string named = NamedRegistryFile();
    contents->source = named.empty() ? kDefaultRegistryFile : named;
    const std::string& name = contents->source;
    std::string text;
    const FileRead read = ReadWholeFile(name, text);
    if (read.error == ENOENT) {
        // Without the default file gwlink is simply not configured yet; a file named on purpose
        // that is not there is most likely a misspelt name.
        if (!named.empty())
            SayOnce("registry file " + name + " does not exist: every setting at its default");
        return Registry(std::move(contents));
    }
    if (read.error != 0) {
        WarnOnce(name, 0,
                 std::string("cannot be read (") + std::strerror(read.error) +
                     "); using no registry values. Check the path and its permissions.");
    } else if (read.directory) {
        WarnOnce(name, 0, "cannot be read: it is a directory; using no registry values. Check the path.");
    } else if (read.notRegular) {
        WarnOnce(name, 0,
                 "cannot be read: it is a pipe or a device, not a regular file; using no registry "
                 "values. gwlink reads the file again each time it looks settings up: save them to a "
                 "file and name that file.");
    } else if (read.tooLarge) {
        WarnOnce(name, 0, "is larger than 4 MiB and is ignored; is GWLINK_REGISTRY the right file?");
    } else {
        std::string encodingProblem;
        const std::optional<regtext::RegistryText> decoded =
            regtext::DecodeRegistryText(text, encodingProblem);
        if (!decoded) {
            WarnOnce(name, 0, encodingProblem + "; using no registry values.");
        } else {
            contents->file = RegistryFile::Parse(
                decoded->text,
                [&name](std::size_t line, const std::string& why) { WarnOnce(name, line, why); });
        }
    }
    return Registry(std::move(contents));
}

bool Registry::KeyExists(const std::string& keyPath) const {
    return m_contents->file.KeyExists(keyPath);
}

bool Registry::ValueExists(const std::string& keyPath, const std::string& valueName) const {
    return m_contents->file.Find(keyPath, valueName) != nullptr;
}

bool Registry::ReadUInt32(const std::string& keyPath, const std::string& valueName,
                          std::uint32_t& value) const {
    const RegistryValue* found = m_contents->file.Find(keyPath, valueName);
    if (found == nullptr || IsTextType(found->type) || found->data.size() > 4) return false;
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

bool Registry::ReadString(const std::string& keyPath, const std::string& valueName, char* buffer,
                          std::size_t capacity) const {
    if (buffer == nullptr || capacity == 0) return false;
    const RegistryValue* found = m_contents->file.Find(keyPath, valueName);
    if (found == nullptr || found->type != REG_TYPE_SZ || found->data.size() + 1 > capacity) return false;
    if (!found->data.empty()) std::memcpy(buffer, found->data.data(), found->data.size());
    buffer[found->data.size()] = '\0';
    return true;
}

void Registry::Complain(const std::string& text) const {
    WarnOnce(m_contents->source, 0, text);
}

}  // namespace platform
