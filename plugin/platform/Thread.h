// Starting a driver's communication thread, and telling threads apart.
#pragma once

#include <cstdint>
#if !defined(_WIN32)
#include <thread>
#endif

namespace platform {

// On Windows the plug-in's threads are the system's own, started through the run-time's thread
// start: the C++ library's threads sit there on a statically linked thread library that takes a
// thread-local-storage slot and memory at every load of a DLL and never gives them back, so a host
// that loads and frees the plug-in many times would run out of both.
#if defined(_WIN32)
using ThreadId = std::uint32_t;  // the system's thread id; 0 is no thread
#else
using ThreadId = std::thread::id;
#endif

// The calling thread's id; ThreadId() is no thread.
ThreadId CurrentThreadId() noexcept;

// One thread of execution, or none. A thread still running when the object goes is left to run.
class Thread {
  public:
    Thread() = default;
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

#if defined(_WIN32)
    void* m_handle = nullptr;  // HANDLE
    ThreadId m_id = 0;
#else
    std::thread m_thread;
#endif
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
