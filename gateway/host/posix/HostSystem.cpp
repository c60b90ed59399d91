#include "HostSystem.h"

#include <dlfcn.h>
#include <limits.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

namespace gwhost {

bool FileExists(const std::string& path) {
    return ::access(path.c_str(), F_OK) == 0;
}

void* LoadSharedLibrary(const std::string& path, std::string& error) {
    void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char* why = ::dlerror();
        error = why != nullptr ? why : "unknown reason";
    }
    return handle;
}

EntryPoint FindEntryPoint(void* library, const char* name) {
    return reinterpret_cast<EntryPoint>(::dlsym(library, name));
}

void UnloadSharedLibrary(void* library) {
    ::dlclose(library);
}

bool DefaultPluginPath(std::string& path, std::string& error) {
    // Any length: the buffer grows until the whole name fits.
    std::string self(PATH_MAX, '\0');
    for (;;) {
        const ssize_t length = ::readlink("/proc/self/exe", self.data(), self.size());
        if (length <= 0) {
            error =
                "cannot find the plug-in in ../lib: gwhost's own path cannot be had; name the plug-in "
                "with --plugin PATH";
            return false;
        }
        if (static_cast<std::size_t>(length) < self.size()) {
            self.resize(static_cast<std::size_t>(length));
            break;
        }
        self.resize(self.size() * 2);
    }
    const std::size_t slash = self.rfind('/');
    self.resize(slash == std::string::npos ? 0 : slash);
    path = self + "/../lib/libgwlink.so";
    return true;
}

std::vector<std::string> CommandLineWords(int argc, char** argv) {
    return std::vector<std::string>(argv + 1, argv + argc);
}

std::filesystem::path FilePath(const std::string& utf8) {
    return std::filesystem::path(utf8);
}

std::string PluginTextToUtf8(const std::string& text) {
    return text;
}

std::optional<std::string> Utf8ToPluginText(const std::string& utf8) {
    return utf8;
}

std::string PathForLoading(const std::string& path) {
    return path.find('/') == std::string::npos ? "./" + path : path;
}

bool UseRegistryFile(const std::string& file, std::string& error) {
    // The plug-in reads the file again for every round of look-ups (the catalogue, each device),
    // so a pipe would give it the settings once and defaults afterwards. A missing file is an
    // empty registry.
    struct stat info {};
    if (::stat(file.c_str(), &info) == 0 && !S_ISREG(info.st_mode)) {
        error = "--registry " + file +
                " is not a regular file (a pipe, a device or a directory); save the settings to a file and "
                "name that file";
        return false;
    }
    if (::setenv("GWLINK_REGISTRY", file.c_str(), 1) == 0) return true;
    error = "cannot set GWLINK_REGISTRY";
    return false;
}

// A reader of gwhost's output that goes away (`gwhost send ... | head -n 1`) must not kill the
// process with SIGPIPE: the write then fails, gwhost says so, closes the device and exits 1.
HostProcess::HostProcess() {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    ::sigemptyset(&ignore.sa_mask);
    if (::sigaction(SIGPIPE, &ignore, nullptr) == 0) {
        m_ready = true;
    } else {
        m_error = "cannot ignore SIGPIPE";
    }
}

HostProcess::~HostProcess() = default;

bool HostProcess::Ready(std::string& error) const {
    if (!m_ready) error = m_error;
    return m_ready;
}

}  // namespace gwhost
