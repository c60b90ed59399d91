#include "platform/Event.h"

#include <windows.h>

#include <new>

namespace platform {

static_assert(InPlace<EVENT_ROOM>::Fits<HANDLE>(), "room for an event handle");

Event::Event(bool manualReset) : m_bManualReset(manualReset) {
    const HANDLE handle = ::CreateEventW(nullptr, manualReset ? TRUE : FALSE, FALSE, nullptr);
    if (handle == nullptr) throw std::bad_alloc();
    m_state.Make<HANDLE>(handle);
}

Event::~Event() {
    ::CloseHandle(m_state.Get<HANDLE>());
}

void Event::Set() {
    ::SetEvent(m_state.Get<HANDLE>());
}

void Event::Reset() {
    ::ResetEvent(m_state.Get<HANDLE>());
}

bool Event::IsSet() {
    const HANDLE handle = m_state.Get<HANDLE>();
    if (::WaitForSingleObject(handle, 0) != WAIT_OBJECT_0) return false;
    // Looking must not consume an auto-reset signal: it is set again for the waiter it is meant for.
    if (!m_bManualReset) ::SetEvent(handle);
    return true;
}

void Event::Wait() {
    ::WaitForSingleObject(m_state.Get<HANDLE>(), INFINITE);
}

bool Event::WaitFor(std::uint32_t ms) {
    // A zero wait is a poll, as the system's wait with no time is.
    return ::WaitForSingleObject(m_state.Get<HANDLE>(), ms) == WAIT_OBJECT_0;
}

}  // namespace platform
