#include "platform/posix/RegistrySettings.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <utility>

#include "platform/FileAccess.h"
#include "platform/RegistryDocument.h"
#include "platform/RegistryEncoding.h"

namespace fwflash {
namespace {

// A settings file is a few hundred bytes; anything far larger is not ours to load.
constexpr std::size_t kMaxSettingsFileSize = 1 << 20;

enum class Load { Missing, Read, Failed };

Load LoadBytes(const std::string& path, std::string& bytes, std::string& error) {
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
    bytes = content.str();
    return Load::Read;
}

// The file's text; a missing file reads as an empty one, in the encoding a new file gets.
Load LoadText(const std::string& path, RegistryText& text, std::string& error) {
    std::string bytes;
    const Load load = LoadBytes(path, bytes, error);
    if (load != Load::Read) return load;
    std::string why;
    auto decoded = DecodeRegistryText(bytes, why);
    if (!decoded) {
        error = "cannot read " + path + ": it " + why;
        return Load::Failed;
    }
    text = std::move(*decoded);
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
    error_.clear();
    RegistryText text;
    if (LoadText(path_, text, error_) != Load::Read) return std::nullopt;
    return RegistryDocument::Parse(text.text).ReadString(key_, name);
}

bool RegistrySettings::WriteString(const std::string& name, const std::string& text) {
    error_.clear();
    RegistryText content;
    // A file that cannot be read is left alone: replacing it would lose what it holds.
    if (LoadText(path_, content, error_) == Load::Failed) return false;
    RegistryDocument doc = RegistryDocument::Parse(content.text);
    if (!doc.WriteString(key_, name, text)) {
        error_ = "the value of \"" + name +
                 "\" holds a line break or is not UTF-8 text, which the settings file cannot keep";
        return false;
    }
    if (!MakeParentFolders(path_, error_)) return false;
    // Back in the file's own encoding, with its own line ends and header.
    content.text = doc.Serialize();
    const std::string out = EncodeRegistryText(content);
    const FileResult written =
        RewriteFile(path_, reinterpret_cast<const std::uint8_t*>(out.data()), out.size(), 0600);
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
