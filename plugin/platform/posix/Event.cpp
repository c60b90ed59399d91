#include "platform/Event.h"

#include <chrono>

namespace platform {

Event::Event(bool manualReset) : m_bManualReset(manualReset) {}

Event::~Event() = default;

void Event::Set() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_bSignalled = true;
    }
    // An auto-reset signal is consumed by one waiter, so waking more would be wasted.
    if (m_bManualReset) {
        m_cond.notify_all();
    } else {
        m_cond.notify_one();
    }
}

void Event::Reset() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_bSignalled = false;
}

bool Event::IsSet() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_bSignalled;
}

void Event::Wait() {
    std::unique_lock<std::mutex> lock(m_mutex);
    m_cond.wait(lock, [this] { return m_bSignalled; });
    if (!m_bManualReset) m_bSignalled = false;
}

bool Event::WaitFor(std::uint32_t ms) {
    std::unique_lock<std::mutex> lock(m_mutex);
    // A zero wait is a poll: a timed wait would still cost a system call for a limit already past,
    // and pauses set to zero are asked for between every pair of partial reads.
    if (ms == 0) {
        const bool signalled = m_bSignalled;
        if (signalled && !m_bManualReset) m_bSignalled = false;
        return signalled;
    }
    if (!m_cond.wait_for(lock, std::chrono::milliseconds(ms), [this] { return m_bSignalled; })) return false;
    if (!m_bManualReset) m_bSignalled = false;
    return true;
}

}  // namespace platform
