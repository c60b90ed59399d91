#include "HostSystem.h"

#include <dlfcn.h>
#include <limits.h>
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

std::string DefaultPluginPath() {
    char self[PATH_MAX];
    const ssize_t length = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (length <= 0) return "../lib/libgwlink.so";
    std::string dir(self, static_cast<std::size_t>(length));
    const std::size_t slash = dir.rfind('/');
    dir.resize(slash == std::string::npos ? 0 : slash);
    return dir + "/../lib/libgwlink.so";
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

HostProcess::HostProcess() : m_ready(true) {}

HostProcess::~HostProcess() = default;

bool HostProcess::Ready(std::string& error) const {
    if (!m_ready) error = m_error;
    return m_ready;
}

}  // namespace gwhost
