/*
 * Reads the first bytes of a file and replaces a file's whole content, with paths given in UTF-8.
 * Both functions hold their handle in a File, move data in pieces of at most 1 MiB and report
 * through a FileResult, whose ok is set only after the last step has worked. A replacement is
 * written, flushed and closed under a temporary name before it is renamed, so a failed write
 * leaves the old file as it was.
 */
#include "platform/FileAccess.h"

#include <windows.h>
// The system names its own file replacement so; ours is meant here.
#undef ReplaceFile

#include "platform/win32/Utf16.h"

namespace fwflash {
namespace {

std::string Reason(const std::string& what, const std::string& path, DWORD error) {
    return what + " " + path + ": " + SystemErrorText(error);
}

// Closes a file handle on every way out.
class File {
  public:
    explicit File(HANDLE handle) : handle_(handle) {}
    ~File() { Close(); }
    File(const File&) = delete;
    File& operator=(const File&) = delete;
    HANDLE get() const { return handle_; }
    bool valid() const { return handle_ != INVALID_HANDLE_VALUE; }
    // Safe to repeat: the handle is forgotten after the first call, so the destructor does not
    // close it again.
    bool Close() {
        const bool ok = !valid() || ::CloseHandle(handle_) != 0;
        handle_ = INVALID_HANDLE_VALUE;
        return ok;
    }

  private:
    HANDLE handle_;
};

}  // namespace

FileResult ReadFileHead(const std::string& path, std::uint8_t* data, std::size_t limit) {
    FileResult result;
    File file(::CreateFileW(Widen(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.valid()) {
        result.error = Reason("cannot open", path, ::GetLastError());
        return result;
    }
    // Pipes and consoles can be opened by name too, but have no fixed content to read.
    if (::GetFileType(file.get()) != FILE_TYPE_DISK) {
        result.error = "cannot read " + path + ": not a regular file";
        return result;
    }
    while (result.size < limit) {
        const std::size_t want = limit - result.size;
        DWORD got = 0;
        // ReadFile takes a 32-bit count, so large reads are split: a limit of 3,000,000 asks for
        // 1,048,576, again 1,048,576, then 902,848.
        const DWORD ask = want > 1U << 20 ? 1U << 20 : static_cast<DWORD>(want);
        if (!::ReadFile(file.get(), data + result.size, ask, &got, nullptr)) {
            result.error = Reason("cannot read", path, ::GetLastError());
            return result;
        }
        // End of file before the limit is a success; result.size tells how much there was.
        if (got == 0) break;
        result.size += got;
    }
    result.ok = true;
    return result;
}

FileResult ReplaceFile(const std::string& path, const std::uint8_t* data, std::size_t size, unsigned) {
    FileResult result;
    const std::wstring target = Widen(path);
    // A new file beside the old one, unique to this process, seen by nobody else until renamed.
    const std::wstring temporary = target + L"." + std::to_wstring(::GetCurrentProcessId()) + L".new";
    File file(::CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.valid()) {
        result.error = Reason("cannot create", path, ::GetLastError());
        return result;
    }
    std::size_t done = 0;
    DWORD error = ERROR_SUCCESS;
    while (done < size && error == ERROR_SUCCESS) {
        const std::size_t rest = size - done;
        const DWORD ask = rest > 1U << 20 ? 1U << 20 : static_cast<DWORD>(rest);
        DWORD put = 0;
        if (!::WriteFile(file.get(), data + done, ask, &put, nullptr)) {
            error = ::GetLastError();
        } else if (put == 0) {
            // A write that succeeds without taking a byte would keep this loop running forever, so
            // it counts as a full disk.
            error = ERROR_DISK_FULL;
        }
        done += put;
    }
    if (error == ERROR_SUCCESS && !::FlushFileBuffers(file.get())) error = ::GetLastError();
    // The file was opened without sharing, so it must be closed before the rename. An earlier
    // error is kept, as it is the real cause.
    if (!file.Close() && error == ERROR_SUCCESS) error = ::GetLastError();
    if (error != ERROR_SUCCESS) {
        result.error = Reason("cannot write", path, error);
        ::DeleteFileW(temporary.c_str());
        return result;
    }
    if (!::MoveFileExW(temporary.c_str(), target.c_str(),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        result.error = Reason("cannot replace", path, ::GetLastError());
        ::DeleteFileW(temporary.c_str());
        return result;
    }
    result.ok = true;
    result.size = size;
    return result;
}

}  // namespace fwflash
