#include "platform/FileAccess.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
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
    int release() {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }

  private:
    int fd_;
};

}  // namespace

FileResult ReadFileHead(const std::string& path, std::uint8_t* data, std::size_t limit) {
    FileResult result;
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
        if (got == 0) break;
        result.size += static_cast<std::size_t>(got);
    }
    result.ok = true;
    return result;
}

FileResult ReplaceFile(const std::string& path, const std::uint8_t* data, std::size_t size, unsigned mode) {
    FileResult result;
    std::string temporary = path + ".XXXXXX";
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

}  // namespace fwflash
