#include "platform/Event.h"

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace platform {

namespace {
struct EventState {
    std::mutex mutex;
    std::condition_variable cond;
    bool signalled = false;
};
static_assert(InPlace<EVENT_ROOM>::Fits<EventState>(), "room for the event's state");
}  // namespace

Event::Event(bool manualReset) : m_bManualReset(manualReset) {
    m_state.Make<EventState>();
}

Event::~Event() {
    m_state.Destroy<EventState>();
}

void Event::Set() {
    EventState& state = m_state.Get<EventState>();
    {
        std::lock_guard<std::mutex> lock(state.mutex);
        state.signalled = true;
    }
    // An auto-reset signal is consumed by one waiter, so waking more would be wasted.
    if (m_bManualReset) {
        state.cond.notify_all();
    } else {
        state.cond.notify_one();
    }
}

void Event::Reset() {
    EventState& state = m_state.Get<EventState>();
    std::lock_guard<std::mutex> lock(state.mutex);
    state.signalled = false;
}

bool Event::IsSet() {
    EventState& state = m_state.Get<EventState>();
    std::lock_guard<std::mutex> lock(state.mutex);
    return state.signalled;
}

void Event::Wait() {
    EventState& state = m_state.Get<EventState>();
    std::unique_lock<std::mutex> lock(state.mutex);
    state.cond.wait(lock, [&state] { return state.signalled; });
    if (!m_bManualReset) state.signalled = false;
}

bool Event::WaitFor(std::uint32_t ms) {
    EventState& state = m_state.Get<EventState>();
    std::unique_lock<std::mutex> lock(state.mutex);
    // A zero wait is a poll: a timed wait would still cost a system call for a limit already past,
    // and pauses set to zero are asked for between every pair of partial reads.
    if (ms == 0) {
        const bool signalled = state.signalled;
        if (signalled && !m_bManualReset) state.signalled = false;
        return signalled;
    }
    if (!state.cond.wait_for(lock, std::chrono::milliseconds(ms), [&state] { return state.signalled; }))
        return false;
    if (!m_bManualReset) state.signalled = false;
    return true;
}

}  // namespace platform
