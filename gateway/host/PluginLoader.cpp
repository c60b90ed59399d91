/*
 * Loads a driver plug-in and ties its entry points to the lifetime of one Plugin object. Load
 * checks the path, opens the library and looks up every function, giving either a complete Plugin
 * or null with a reason. It does not call Init; the destructor calls Exit if m_initialised is set,
 * then unloads.
 */
#include "PluginLoader.h"

#include "HostSystem.h"

namespace gwhost {

namespace {

template <typename Fn>
bool Resolve(void* handle, const char* name, Fn& out, std::string& missing) {
    // The cast checks nothing: Fn must match the function's real signature.
    out = reinterpret_cast<Fn>(FindEntryPoint(handle, name));
    // Keeps the first missing name, so the message names one entry point even if several are
    // absent.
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
    const std::string file = PathForLoading(path);
    if (!FileExists(file)) {
        reason = "cannot load the plug-in " + path + ": no such file (give the right one with --plugin PATH)";
        return nullptr;
    }
    std::string error;
    void* handle = LoadSharedLibrary(file, error);
    if (handle == nullptr) {
        reason = "cannot load the plug-in " + path + ": " + error;
        return nullptr;
    }
    // From here the object owns the handle, so the early return below unloads the library through
    // the destructor.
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
    // Exit is code inside the library, so it has to run before the unload.
    if (m_initialised) Exit();
    UnloadSharedLibrary(m_handle);
}

}  // namespace gwhost
