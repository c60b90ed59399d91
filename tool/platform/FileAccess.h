// The few file operations the tool needs: read the head of a firmware file, and write a file so
// that it either appears whole or not at all. Paths are UTF-8 on every system.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace fwflash {

struct FileResult {
    bool ok = false;
    std::size_t size = 0;  // bytes read (ReadFileHead)
    std::string error;     // plain words when !ok
};

// Reads the file's first bytes, at most `limit`, into `data`.
FileResult ReadFileHead(const std::string& path, std::uint8_t* data, std::size_t limit);

// Writes `size` bytes as the file `path`, replacing a file of that name. The bytes go to a new
// file beside it first, so a failed write leaves the old file (or none) and no partial one.
// `mode` is the POSIX permission of a new file; Windows files take their folder's rights.
FileResult ReplaceFile(const std::string& path, const std::uint8_t* data, std::size_t size,
                       unsigned mode = 0644);

// The characters that end a folder name in a path: also the backslash on Windows.
#ifdef _WIN32
inline constexpr const char* kPathSeparators = "\\/";
#else
inline constexpr const char* kPathSeparators = "/";
#endif

// Writes a file that the user keeps, as ReplaceFile does (whole or not at all), but: a symbolic
// link is followed to the file it names, which is the one replaced (the link stays a link); a file
// that is read-only, or that this user may not write, is refused and left as it is; a file keeps
// its permissions, and a new one gets `newFileMode`.
FileResult RewriteFile(const std::string& path, const std::uint8_t* data, std::size_t size,
                       unsigned newFileMode);

}  // namespace fwflash
