// What gwhost needs of the operating system: loading the plug-in, finding it, pointing it at its
// registry, and setting up the process as a host does. POSIX in posix/, Windows in win32/.
#pragma once

#include <string>

namespace gwhost {

// An entry point as the system hands it out; the caller casts it to the function's real type.
using EntryPoint = void (*)();

bool FileExists(const std::string& path);
// Loads a shared library; null with `error` saying why when it cannot be loaded. Libraries it
// needs are looked for beside it first.
void* LoadSharedLibrary(const std::string& path, std::string& error);
EntryPoint FindEntryPoint(void* library, const char* name);
void UnloadSharedLibrary(void* library);

// The plug-in as installed with gwhost: libgwlink.so in ../lib on POSIX, gwlink.dll beside
// gwhost.exe on Windows.
std::string DefaultPluginPath();
// A bare file name names the file in the current directory, not a search of the system's paths.
std::string PathForLoading(const std::string& path);

// Makes the plug-in read the registry file `file`. False, with `error` saying what to do instead,
// where the plug-in reads the system's own registry (Windows).
bool UseRegistryFile(const std::string& file, std::string& error);

// What a host process sets up before it loads a plug-in, for as long as it lives: on Windows the
// socket library, which the plug-in relies on and never initialises itself.
class HostProcess {
  public:
    HostProcess();
    ~HostProcess();
    HostProcess(const HostProcess&) = delete;
    HostProcess& operator=(const HostProcess&) = delete;
    // False, with `error` set, when the set-up failed.
    bool Ready(std::string& error) const;

  private:
    bool m_ready = false;
    std::string m_error;
};

}  // namespace gwhost
