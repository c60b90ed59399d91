#include "platform/posix/RegistrySettings.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "platform/FileAccess.h"
#include "platform/RegistryDocument.h"

namespace fwflash {
namespace {

// A settings file is a few hundred bytes; anything far larger is not ours to load.
constexpr std::size_t kMaxSettingsFileSize = 1 << 20;

enum class Load { Missing, Read, Failed };

Load LoadText(const std::string& path, std::string& text, std::string& error) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        if (errno == ENOENT) return Load::Missing;
        error = "cannot read " + path + ": " + std::strerror(errno);
        return Load::Failed;
    }
    if (!S_ISREG(info.st_mode) || static_cast<std::size_t>(info.st_size) > kMaxSettingsFileSize) {
        error = "cannot read " + path + ": not a settings file (not a regular file, or larger than 1 MiB)";
        return Load::Failed;
    }
    std::ifstream in(path, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    if (!in.good() && !in.eof()) {
        error = "cannot read " + path;
        return Load::Failed;
    }
    text = content.str();
    return Load::Read;
}

// Creates the folders on the way to `path` (not the file itself).
bool MakeParentFolders(const std::string& path, std::string& error) {
    for (std::size_t slash = path.find('/', 1); slash != std::string::npos;
         slash = path.find('/', slash + 1)) {
        const std::string folder = path.substr(0, slash);
        if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
            error = "cannot create the folder " + folder + ": " + std::strerror(errno);
            return false;
        }
    }
    return true;
}

std::string HomeFolder() {
    if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/') return home;
    if (const passwd* user = ::getpwuid(::getuid()); user != nullptr && user->pw_dir != nullptr) {
        return user->pw_dir;
    }
    return ".";
}

}  // namespace

std::optional<std::string> RegistrySettings::ReadString(const std::string& name) {
    std::string text;
    if (LoadText(path_, text, error_) != Load::Read) return std::nullopt;
    return RegistryDocument::Parse(text).ReadString(key_, name);
}

bool RegistrySettings::WriteString(const std::string& name, const std::string& text) {
    std::string content;
    // A file that cannot be read is left alone: replacing it would lose what it holds.
    if (LoadText(path_, content, error_) == Load::Failed) return false;
    RegistryDocument doc = RegistryDocument::Parse(content);
    if (!doc.WriteString(key_, name, text)) {
        error_ = "the value of \"" + name + "\" holds a line break, which the settings file cannot keep";
        return false;
    }
    if (!MakeParentFolders(path_, error_)) return false;
    const std::string out = doc.Serialize();
    const FileResult written =
        ReplaceFile(path_, reinterpret_cast<const std::uint8_t*>(out.data()), out.size(), 0600);
    if (!written.ok) error_ = written.error;
    return written.ok;
}

std::string SettingsFilePath() {
    if (const char* file = std::getenv("FWFLASH_REGISTRY"); file != nullptr && file[0] != '\0') return file;
    const char* config = std::getenv("XDG_CONFIG_HOME");
    // A relative XDG_CONFIG_HOME is to be ignored.
    const std::string base = config != nullptr && config[0] == '/' ? config : HomeFolder() + "/.config";
    return base + "/fwflash/registry.reg";
}

}  // namespace fwflash
