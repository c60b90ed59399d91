/*
 * Reads the start of a regular file, and replaces files by renaming a finished temporary one over
 * them. RewriteFile finds the real file with FinalTarget, checks its permissions and passes the
 * resolved path and mode to ReplaceFile, which does the writing. Descriptor closes the open file
 * on early returns, and failures come back as text in the result.
 */
#include "platform/FileAccess.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

namespace fwflash {
namespace {

std::string Reason(const std::string& what, const std::string& path, int error) {
    return what + " " + path + ": " + std::strerror(error);
}

// Closes a descriptor on every way out.
class Descriptor {
  public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }
    // Hands the descriptor to the caller, who must close it; the destructor then does nothing.
    int release() {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }

  private:
    int fd_;
};

// Follows symbolic links from `path` to the name of the file they finally point to (which need not
// exist yet); `path` itself when it is no link.
bool FinalTarget(const std::string& path, std::string& target, std::string& error) {
    constexpr int kMaxLinks = 40;  // as the system's own limit for one path
    target = path;
    for (int links = 0;; ++links) {
        struct stat info {};
        if (::lstat(target.c_str(), &info) != 0) {
            // A name that does not exist yet is a valid target: the file will be created there.
            if (errno == ENOENT) return true;
            error = Reason("cannot write", path, errno);
            return false;
        }
        if (!S_ISLNK(info.st_mode)) return true;
        // Up to 40 links are followed; the limit also ends a circle of links.
        if (links == kMaxLinks) {
            error = Reason("cannot write", path, ELOOP);
            return false;
        }
        // Some file systems, such as /proc, report a link's size as 0, so PATH_MAX serves as the
        // buffer size then.
        std::string link(static_cast<std::size_t>(info.st_size > 0 ? info.st_size : PATH_MAX), '\0');
        const ssize_t length = ::readlink(target.c_str(), link.data(), link.size());
        if (length <= 0 || static_cast<std::size_t>(length) > link.size()) {
            error = Reason("cannot write", path, length < 0 ? errno : EINVAL);
            return false;
        }
        link.resize(static_cast<std::size_t>(length));
        const auto slash = target.find_last_of('/');
        // A relative link counts from the folder that holds it: /a/b pointing to c/d gives /a/c/d.
        target =
            link.front() == '/' || slash == std::string::npos ? link : target.substr(0, slash + 1) + link;
    }
}

}  // namespace

FileResult ReadFileHead(const std::string& path, std::uint8_t* data, std::size_t limit) {
    FileResult result;
    // O_NONBLOCK keeps the open from waiting for a writer when the path is a named pipe, which the
    // check below then refuses.
    Descriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (fd.get() < 0) {
        result.error = Reason("cannot open", path, errno);
        return result;
    }
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) {
        result.error = "cannot read " + path + ": not a regular file";
        return result;
    }
    while (result.size < limit) {
        const ssize_t got = ::read(fd.get(), data + result.size, limit - result.size);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            result.error = Reason("cannot read", path, errno);
            return result;
        }
        // A file shorter than `limit` is no error; `size` tells how much was read.
        if (got == 0) break;
        result.size += static_cast<std::size_t>(got);
    }
    result.ok = true;
    return result;
}

FileResult ReplaceFile(const std::string& path, const std::uint8_t* data, std::size_t size, unsigned mode) {
    FileResult result;
    // The temporary file is in the target's folder because rename works only within one file
    // system.
    std::string temporary = path + ".XXXXXX";
    // mkostemp writes the chosen name into `temporary` and creates the file for its owner alone;
    // fchmod then sets the wanted mode, unaffected by the umask.
    Descriptor fd(::mkostemp(temporary.data(), O_CLOEXEC));
    if (fd.get() < 0) {
        result.error = Reason("cannot create", path, errno);
        return result;
    }
    ::fchmod(fd.get(), static_cast<mode_t>(mode));

    std::size_t done = 0;
    while (done < size) {
        const ssize_t put = ::write(fd.get(), data + done, size - done);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) {
            result.error = Reason("cannot write", path, put < 0 ? errno : ENOSPC);
            ::unlink(temporary.c_str());
            return result;
        }
        done += static_cast<std::size_t>(put);
    }
    // The data must be on the disk before the rename makes it visible under the name. Closing is
    // checked too, as some file systems report a write error only then, and release() prevents a
    // second close.
    if (::fsync(fd.get()) != 0 || ::close(fd.release()) != 0) {
        result.error = Reason("cannot write", path, errno);
        ::unlink(temporary.c_str());
        return result;
    }
    if (::rename(temporary.c_str(), path.c_str()) != 0) {
        result.error = Reason("cannot replace", path, errno);
        ::unlink(temporary.c_str());
        return result;
    }
    result.ok = true;
    result.size = size;
    return result;
}

FileResult RewriteFile(const std::string& path, const std::uint8_t* data, std::size_t size,
                       unsigned newFileMode) {
    FileResult result;
    std::string target;
    if (!FinalTarget(path, target, result.error)) return result;
    auto mode = static_cast<mode_t>(newFileMode);
    struct stat info {};
    // When stat fails, the file is taken as new and keeps `newFileMode`.
    if (::stat(target.c_str(), &info) == 0) {
        // Judged by the file, not by its folder (which a rename needs): a file its user made
        // read-only stays as it is, even for a user whom the system would let write it.
        if ((info.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) {
            result.error = "cannot write " + path + ": the file is read-only";
            return result;
        }
        // AT_EACCESS asks for the effective user, the one the system checks on a real write; plain
        // access() would use the real one.
        if (::faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0) {
            result.error = Reason("cannot write", path, errno);
            return result;
        }
        // Keeps the permission bits alone: 0100640 becomes 0640.
        mode = info.st_mode & 0777;
    }
    return ReplaceFile(target, data, size, mode);
}

}  // namespace fwflash
