// What gwhost needs of the operating system: loading the plug-in, finding it, pointing it at its
// registry, and setting up the process as a host does. POSIX in posix/, Windows in win32/.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace gwhost {

// An entry point as the system hands it out; the caller casts it to the function's real type.
using EntryPoint = void (*)();

// gwhost holds paths and its own texts as UTF-8. The words of its command line, as UTF-8: on
// Windows taken from the system's wide command line, as the ANSI one loses every character
// outside its code page.
std::vector<std::string> CommandLineWords(int argc, char** argv);
// The file a UTF-8 path names, for the standard library's file streams.
std::filesystem::path FilePath(const std::string& utf8);

// The plug-in's texts (names, values) are in the host's code page: the ANSI code page on Windows,
// UTF-8 elsewhere. As UTF-8, and from UTF-8; nothing when the text cannot be said in that code page.
std::string PluginTextToUtf8(const std::string& text);
std::optional<std::string> Utf8ToPluginText(const std::string& utf8);

bool FileExists(const std::string& path);
// Loads a shared library from exactly that file; null with `error` saying why when it cannot be
// loaded. Libraries it needs are looked for beside it first, and never in the working directory.
void* LoadSharedLibrary(const std::string& path, std::string& error);
EntryPoint FindEntryPoint(void* library, const char* name);
void UnloadSharedLibrary(void* library);

// The plug-in as installed with gwhost, by its full path: libgwlink.so in ../lib on POSIX,
// gwlink.dll beside gwhost.exe on Windows. False, with `error` saying what to do, when gwhost's
// own path cannot be had: a bare name would be looked for in the working directory.
bool DefaultPluginPath(std::string& path, std::string& error);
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
