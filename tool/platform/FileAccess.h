// The few file operations the tool needs: read the head of a firmware file, and write a file so
// that it either appears whole or not at all.
#pragma once

#include <sys/types.h>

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
FileResult ReplaceFile(const std::string& path, const std::uint8_t* data, std::size_t size,
                       mode_t mode = 0644);

// Writes a file that the user keeps, as ReplaceFile does (whole or not at all), but: a symbolic
// link is followed to the file it names, which is the one replaced (the link stays a link); a file
// that is read-only, or that this user may not write, is refused and left as it is; a file keeps
// its permissions, and a new one gets `newFileMode`.
FileResult RewriteFile(const std::string& path, const std::uint8_t* data, std::size_t size,
                       mode_t newFileMode);

}  // namespace fwflash
