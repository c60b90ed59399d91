// Starting a driver's communication thread.
#pragma once

#include <thread>

namespace platform {

// Starts entry(arg) on a new thread with the default stack size and stores it in `thread`, which
// must not hold a thread. False (and `thread` untouched) when the system refuses to start one.
bool StartThread(std::thread& thread, void (*entry)(void*), void* arg) noexcept;

namespace testing {
// Makes the next `count` calls of StartThread fail, so that tests can reach the paths that
// handle a refused thread. Never called outside tests.
void FailNextThreadStarts(int count);
}  // namespace testing

}  // namespace platform
