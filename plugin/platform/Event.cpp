/*
 * Builds both events from a flag guarded by a mutex and a condition variable that wakes waiters to
 * look at the flag again.
 */
#include "platform/Event.h"

#include <chrono>

namespace platform {

void AutoResetEvent::Set() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_bSignalled = true;
    }
    // Notifying after the lock is released lets the woken thread take the mutex at once.
    m_cond.notify_one();
}

void AutoResetEvent::Reset() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_bSignalled = false;
}

void AutoResetEvent::Wait() {
    std::unique_lock<std::mutex> lock(m_mutex);
    // The predicate returns at once for an earlier Set and ignores spurious wake-ups.
    m_cond.wait(lock, [this] { return m_bSignalled; });
    m_bSignalled = false;
}

bool AutoResetEvent::WaitFor(std::uint32_t ms) {
    std::unique_lock<std::mutex> lock(m_mutex);
    // A timeout consumes nothing; with ms 0 this only polls the flag.
    if (!m_cond.wait_for(lock, std::chrono::milliseconds(ms), [this] { return m_bSignalled; })) return false;
    m_bSignalled = false;
    return true;
}

void ManualResetEvent::Set() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_bSignalled = true;
    }
    // Wakes every waiter, as none of them clears the flag.
    m_cond.notify_all();
}

void ManualResetEvent::Reset() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_bSignalled = false;
}

bool ManualResetEvent::IsSet() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_bSignalled;
}

void ManualResetEvent::Wait() {
    std::unique_lock<std::mutex> lock(m_mutex);
    m_cond.wait(lock, [this] { return m_bSignalled; });
}

bool ManualResetEvent::WaitFor(std::uint32_t ms) {
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_cond.wait_for(lock, std::chrono::milliseconds(ms), [this] { return m_bSignalled; });
}

}  // namespace platform
