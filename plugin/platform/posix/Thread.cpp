/*
 * Wraps a standard thread so that a failed start is a false result and joining or detaching
 * without a thread does nothing.
 */
#include "platform/Thread.h"

#include <new>
#include <system_error>

namespace platform {

ThreadId CurrentThreadId() noexcept {
    return std::this_thread::get_id();
}

Thread::~Thread() {
    // Destroying a joinable std::thread ends the process; once detached, the thread may outlive
    // this object.
    if (m_thread.joinable()) m_thread.detach();
}

bool Thread::Joinable() const noexcept {
    return m_thread.joinable();
}

void Thread::Join() noexcept {
    if (m_thread.joinable()) m_thread.join();
}

void Thread::Detach() noexcept {
    if (m_thread.joinable()) m_thread.detach();
}

ThreadId Thread::Id() const noexcept {
    return m_thread.get_id();
}

bool Thread::Start(void (*entry)(void*), void* arg) noexcept {
    try {
        // Any earlier thread must be joined or detached first, because assigning over a joinable
        // one ends the process.
        m_thread = std::thread(entry, arg);
        return true;
    } catch (const std::system_error&) {
        return false;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

}  // namespace platform
