// The semaphores that the C++ run-time's own locks are made of, closed when the module goes.
//
// The unwinder linked into this module makes a lock for its list of exception frames when the
// module's frames are registered at load, and never destroys it: every load would leave one
// semaphore behind. The module's calls of CreateSemaphoreW and CloseHandle come here instead of
// going to the system directly (these definitions of the import pointers take the place of the
// system library's), so that the module knows which semaphores it made and has not closed, and
// closes them after its last object is gone. Nothing else of the calls changes.
// 64-bit code unwinds through the system's tables: there is no frame list, and no lock to close.
#if defined(__i386__)

#include <windows.h>

namespace {

// The run-time makes two; room for more, and any beyond the room are simply not tracked.
constexpr int kTracked = 16;

SRWLOCK g_lock = SRWLOCK_INIT;
HANDLE g_made[kTracked] = {};

using CloseFunction = BOOL(WINAPI*)(HANDLE);

// The system's CloseHandle, whose import pointer this module defines itself.
CloseFunction SystemCloseHandle() {
    static const auto close = reinterpret_cast<CloseFunction>(
        reinterpret_cast<void (*)()>(::GetProcAddress(::GetModuleHandleW(L"kernel32.dll"), "CloseHandle")));
    return close;
}

void Track(HANDLE handle) {
    ::AcquireSRWLockExclusive(&g_lock);
    for (HANDLE& slot : g_made) {
        if (slot == nullptr) {
            slot = handle;
            break;
        }
    }
    ::ReleaseSRWLockExclusive(&g_lock);
}

void Forget(HANDLE handle) {
    ::AcquireSRWLockExclusive(&g_lock);
    for (HANDLE& slot : g_made) {
        if (slot == handle) slot = nullptr;
    }
    ::ReleaseSRWLockExclusive(&g_lock);
}

HANDLE WINAPI MakeSemaphore(LPSECURITY_ATTRIBUTES attributes, LONG initial, LONG maximum, LPCWSTR name) {
    const HANDLE made = ::CreateSemaphoreExW(attributes, initial, maximum, name, 0, SEMAPHORE_ALL_ACCESS);
    if (made != nullptr) {
        const DWORD error = ::GetLastError();  // ERROR_ALREADY_EXISTS for a named one is the caller's
        Track(made);
        ::SetLastError(error);
    }
    return made;
}

BOOL WINAPI CloseSomeHandle(HANDLE handle) {
    Forget(handle);
    const CloseFunction close = SystemCloseHandle();
    if (close == nullptr) {
        ::SetLastError(ERROR_PROC_NOT_FOUND);
        return FALSE;
    }
    return close(handle);
}

// Made first, so that it goes last, after every other object of the module; the unwinder's lock
// is then taken only uncontended, which never touches its semaphore.
class SemaphoresLeft {
  public:
    SemaphoresLeft() { SystemCloseHandle(); }
    ~SemaphoresLeft() {
        for (HANDLE& slot : g_made) {
            if (slot != nullptr) CloseSomeHandle(slot);
        }
    }
    SemaphoresLeft(const SemaphoresLeft&) = delete;
    SemaphoresLeft& operator=(const SemaphoresLeft&) = delete;
};

SemaphoresLeft g_semaphoresLeft __attribute__((init_priority(101)));

}  // namespace

// The import pointers through which every call of the two functions in this module goes.
extern "C" {
extern void* const g_createSemaphoreImport __asm__("__imp__CreateSemaphoreW@16");
extern void* const g_closeHandleImport __asm__("__imp__CloseHandle@4");
void* const g_createSemaphoreImport = reinterpret_cast<void*>(&MakeSemaphore);
void* const g_closeHandleImport = reinterpret_cast<void*>(&CloseSomeHandle);
}

#endif
