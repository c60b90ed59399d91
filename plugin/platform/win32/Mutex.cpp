/*
 * Builds Mutex on a slim reader/writer lock taken only in exclusive mode, and RecursiveMutex on a
 * critical section, both kept in storage inside the object itself.
 */
#include "platform/Mutex.h"

#include <windows.h>

namespace platform {

namespace {
// Casts the address of the member, not its value: the pointer-sized member is the lock.
PSRWLOCK AsLock(void*& lock) {
    return reinterpret_cast<PSRWLOCK>(&lock);
}

CRITICAL_SECTION* AsSection(unsigned char* storage) {
    return reinterpret_cast<CRITICAL_SECTION*>(storage);
}
}  // namespace

static_assert(sizeof(SRWLOCK) == sizeof(void*), "an SRWLOCK is one pointer");

// Not recursive: a thread that already holds the lock would wait here for itself.
void Mutex::lock() {
    ::AcquireSRWLockExclusive(AsLock(m_lock));
}

bool Mutex::try_lock() {
    return ::TryAcquireSRWLockExclusive(AsLock(m_lock)) != 0;
}

void Mutex::unlock() {
    ::ReleaseSRWLockExclusive(AsLock(m_lock));
}

RecursiveMutex::RecursiveMutex() {
    static_assert(sizeof(CRITICAL_SECTION) <= sizeof(m_section), "room for a CRITICAL_SECTION");
    ::InitializeCriticalSection(AsSection(m_section));
}

RecursiveMutex::~RecursiveMutex() {
    ::DeleteCriticalSection(AsSection(m_section));
}

// The owning thread may enter again, and each entry needs its own unlock.
void RecursiveMutex::lock() {
    ::EnterCriticalSection(AsSection(m_section));
}

bool RecursiveMutex::try_lock() {
    return ::TryEnterCriticalSection(AsSection(m_section)) != 0;
}

void RecursiveMutex::unlock() {
    ::LeaveCriticalSection(AsSection(m_section));
}

}  // namespace platform
