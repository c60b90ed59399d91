// Starting a driver's communication thread, and telling threads apart.
#pragma once

#include <cstdint>

#include "platform/InPlace.h"

namespace platform {

// The system's id of a thread; 0 is no thread.
using ThreadId = std::uintptr_t;

// The calling thread's id; ThreadId() is no thread.
ThreadId CurrentThreadId() noexcept;

// Room for the system's thread (a handle and an id on Windows, the C++ library's thread
// elsewhere); each platform source checks its own.
inline constexpr std::size_t THREAD_ROOM = 2 * sizeof(void*);

// One thread of execution, or none. A thread still running when the object goes is left to run.
class Thread {
  public:
    Thread() noexcept;
    ~Thread();
    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;

    bool Joinable() const noexcept;
    // Waits until the thread has ended; afterwards the object holds no thread.
    void Join() noexcept;
    // Lets the thread run on by itself; afterwards the object holds no thread.
    void Detach() noexcept;
    ThreadId Id() const noexcept;

  private:
    friend bool StartThread(Thread& thread, void (*entry)(void*), void* arg) noexcept;
    bool Start(void (*entry)(void*), void* arg) noexcept;

    InPlace<THREAD_ROOM> m_thread;
};

// Starts entry(arg) on a new thread with the default stack size and stores it in `thread`, which
// must not hold a thread. False (and `thread` untouched) when the system refuses to start one.
bool StartThread(Thread& thread, void (*entry)(void*), void* arg) noexcept;

namespace testing {
// Makes the next `count` calls of StartThread fail, so that tests can reach the paths that
// handle a refused thread. Never called outside tests.
void FailNextThreadStarts(int count);
}  // namespace testing

}  // namespace platform
