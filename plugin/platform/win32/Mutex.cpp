// The system's own locks. The C++ library's sit there on a statically linked thread library that
// allocates each lock's state (and under contention a system event) when it is first taken and
// never frees them, since the library's locks are never destroyed: every driver made and deleted,
// and every load of the plug-in, would leave them behind.
#include "platform/Mutex.h"

#include <windows.h>

namespace platform {

static_assert(InPlace<LOCK_ROOM>::Fits<SRWLOCK>(), "room for an SRWLOCK");
static_assert(InPlace<LOCK_ROOM>::Fits<CRITICAL_SECTION>(), "room for a CRITICAL_SECTION");

// An SRWLOCK starts all zero (made value-initialised) and needs no clean-up.
Mutex::Mutex() noexcept {
    m_lock.Make<SRWLOCK>();
}

Mutex::~Mutex() = default;

void Mutex::lock() {
    ::AcquireSRWLockExclusive(&m_lock.Get<SRWLOCK>());
}

bool Mutex::try_lock() {
    return ::TryAcquireSRWLockExclusive(&m_lock.Get<SRWLOCK>()) != 0;
}

void Mutex::unlock() {
    ::ReleaseSRWLockExclusive(&m_lock.Get<SRWLOCK>());
}

RecursiveMutex::RecursiveMutex() {
    ::InitializeCriticalSection(&m_lock.Make<CRITICAL_SECTION>());
}

RecursiveMutex::~RecursiveMutex() {
    ::DeleteCriticalSection(&m_lock.Get<CRITICAL_SECTION>());
    m_lock.Destroy<CRITICAL_SECTION>();
}

void RecursiveMutex::lock() {
    ::EnterCriticalSection(&m_lock.Get<CRITICAL_SECTION>());
}

bool RecursiveMutex::try_lock() {
    return ::TryEnterCriticalSection(&m_lock.Get<CRITICAL_SECTION>()) != 0;
}

void RecursiveMutex::unlock() {
    ::LeaveCriticalSection(&m_lock.Get<CRITICAL_SECTION>());
}

}  // namespace platform
