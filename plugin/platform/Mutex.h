// The plug-in's locks: a plain one and a re-entrant one, usable with std::lock_guard.
#pragma once

#if !defined(_WIN32)
#include <mutex>
#endif

namespace platform {

#if defined(_WIN32)
// The system's own locks. The C++ library's sit there on a statically linked thread library that
// allocates each lock's state (and under contention a system event) when it is first taken and
// never frees them, since the library's locks are never destroyed: every driver made and deleted,
// and every load of the plug-in, would leave them behind.
class Mutex {
  public:
    Mutex() = default;
    Mutex(const Mutex&) = delete;
    Mutex& operator=(const Mutex&) = delete;
    void lock();
    bool try_lock();
    void unlock();

  private:
    void* m_lock = nullptr;  // SRWLOCK, whose initial state is all zero and which needs no clean-up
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
    alignas(void*) unsigned char m_section[48];  // CRITICAL_SECTION
};
#else
using Mutex = std::mutex;
using RecursiveMutex = std::recursive_mutex;
#endif

}  // namespace platform
