#include "platform/DetachedCommand.h"

#include <windows.h>

#include <vector>

#include "platform/win32/Utf16.h"

namespace fwflash {
namespace {

// The null device, inheritable, for the command's input and output; closed on every way out.
class NullDevice {
  public:
    explicit NullDevice(DWORD access) {
        SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
        handle_ = ::CreateFileW(L"NUL", access, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    }
    ~NullDevice() {
        if (handle_ != INVALID_HANDLE_VALUE) ::CloseHandle(handle_);
    }
    NullDevice(const NullDevice&) = delete;
    NullDevice& operator=(const NullDevice&) = delete;
    HANDLE get() const { return handle_; }

  private:
    HANDLE handle_ = INVALID_HANDLE_VALUE;
};

}  // namespace

DetachedCommand::~DetachedCommand() = default;

// Nothing to reap: the process and thread handles are closed as soon as it has started.
void DetachedCommand::ReapFinished() {}

void DetachedCommand::Start() {
    if (argv_.empty()) return;
    NullDevice input(GENERIC_READ);
    NullDevice output(GENERIC_WRITE);
    if (input.get() == INVALID_HANDLE_VALUE || output.get() == INVALID_HANDLE_VALUE) return;

    // Only the two null handles pass to the command, not every inheritable handle of ours.
    HANDLE inherited[] = {input.get(), output.get()};
    SIZE_T listSize = 0;
    ::InitializeProcThreadAttributeList(nullptr, 1, 0, &listSize);
    std::vector<unsigned char> listBuffer(listSize);
    auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(listBuffer.data());
    if (!::InitializeProcThreadAttributeList(list, 1, 0, &listSize)) return;
    const bool limited = ::UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited,
                                                     sizeof inherited, nullptr, nullptr) != 0;

    STARTUPINFOEXW startup{};
    startup.StartupInfo.cb = sizeof startup;
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES | STARTF_USESHOWWINDOW;
    startup.StartupInfo.wShowWindow = SW_HIDE;
    startup.StartupInfo.hStdInput = input.get();
    startup.StartupInfo.hStdOutput = output.get();
    startup.StartupInfo.hStdError = output.get();
    startup.lpAttributeList = limited ? list : nullptr;

    // The words as one command line; the program is found by the system's search, never by a
    // command interpreter.
    std::wstring commandLine = Widen(WindowsCommandLine(argv_));
    PROCESS_INFORMATION process{};
    // Whether it starts and how it ends are of no concern to the operations.
    if (::CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, TRUE,
                         CREATE_NO_WINDOW | CREATE_NEW_PROCESS_GROUP | CREATE_UNICODE_ENVIRONMENT |
                             (limited ? EXTENDED_STARTUPINFO_PRESENT : 0),
                         nullptr, nullptr, &startup.StartupInfo, &process)) {
        ::CloseHandle(process.hThread);
        ::CloseHandle(process.hProcess);
    }
    ::DeleteProcThreadAttributeList(list);
}

}  // namespace fwflash
