// The plug-in's locks: a plain one and a re-entrant one, usable with std::lock_guard. Each holds
// the system's own lock in place (platform/InPlace.h); locking is one call into the platform's
// source, which does nothing but take the lock.
#pragma once

#include "platform/InPlace.h"

namespace platform {

// Room for the largest lock of the supported systems (the C++ library's on Linux, a
// CRITICAL_SECTION on Windows); each platform source checks its own.
inline constexpr std::size_t LOCK_ROOM = 64;

class Mutex {
  public:
    Mutex() noexcept;
    ~Mutex();
    Mutex(const Mutex&) = delete;
    Mutex& operator=(const Mutex&) = delete;
    void lock();
    bool try_lock();
    void unlock();

  private:
    InPlace<LOCK_ROOM> m_lock;
};

class RecursiveMutex {
  public:
    RecursiveMutex();
    ~RecursiveMutex();
    RecursiveMutex(const RecursiveMutex&) = delete;
    RecursiveMutex& operator=(const RecursiveMutex&) = delete;
    void lock();
    bool try_lock();
    void unlock();

  private:
    InPlace<LOCK_ROOM> m_lock;
};

}  // namespace platform
