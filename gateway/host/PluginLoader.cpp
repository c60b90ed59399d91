#include "PluginLoader.h"

#include <dlfcn.h>
#include <limits.h>
#include <unistd.h>

namespace gwhost {

namespace {

template <typename Fn>
bool Resolve(void* handle, const char* name, Fn& out, std::string& missing) {
    out = reinterpret_cast<Fn>(::dlsym(handle, name));
    if (out == nullptr && missing.empty()) missing = name;
    return out != nullptr;
}

}  // namespace

std::unique_ptr<Plugin> Plugin::Load(const std::string& path, std::string& reason) {
    if (path.empty()) {
        reason = "no plug-in path given";
        return nullptr;
    }
    // A bare file name means the file here, not a search of the system's library path.
    const std::string file = path.find('/') == std::string::npos ? "./" + path : path;
    if (::access(file.c_str(), F_OK) != 0) {
        reason = "cannot load the plug-in " + path + ": no such file (give the right one with --plugin PATH)";
        return nullptr;
    }
    void* handle = ::dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char* error = ::dlerror();
        reason = "cannot load the plug-in " + path + ": " + (error != nullptr ? error : "unknown reason");
        return nullptr;
    }
    std::unique_ptr<Plugin> plugin(new Plugin(handle));
    std::string missing;
    Resolve(handle, "GDrvDllInfo", plugin->Info, missing);
    Resolve(handle, "GDrvDllDescription", plugin->Description, missing);
    Resolve(handle, "GDrvDllInit", plugin->Init, missing);
    Resolve(handle, "GDrvDllExit", plugin->Exit, missing);
    Resolve(handle, "GDrvDllCreateInterface", plugin->CreateInterface, missing);
    Resolve(handle, "GDrvDllDestroyInterface", plugin->DestroyInterface, missing);
    Resolve(handle, "GDrvDllAddInstances", plugin->AddInstances, missing);
    Resolve(handle, "GDrvDllAddDevices", plugin->AddDevices, missing);
    if (!missing.empty()) {
        reason = path + " is not a gateway driver plug-in: it has no " + missing + " entry point";
        return nullptr;
    }
    return plugin;
}

Plugin::~Plugin() {
    if (m_handle == nullptr) return;
    if (m_initialised) Exit();
    ::dlclose(m_handle);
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

}  // namespace gwhost
