#include "platform/Event.h"

#include <windows.h>

#include <new>

namespace platform {

Event::Event(bool manualReset)
    : m_bManualReset(manualReset),
      m_handle(::CreateEventW(nullptr, manualReset ? TRUE : FALSE, FALSE, nullptr)) {
    if (m_handle == nullptr) throw std::bad_alloc();
}

Event::~Event() {
    ::CloseHandle(m_handle);
}

void Event::Set() {
    ::SetEvent(m_handle);
}

void Event::Reset() {
    ::ResetEvent(m_handle);
}

bool Event::IsSet() {
    if (::WaitForSingleObject(m_handle, 0) != WAIT_OBJECT_0) return false;
    // Looking must not consume an auto-reset signal: it is set again for the waiter it is meant for.
    if (!m_bManualReset) ::SetEvent(m_handle);
    return true;
}

void Event::Wait() {
    ::WaitForSingleObject(m_handle, INFINITE);
}

bool Event::WaitFor(std::uint32_t ms) {
    // A zero wait is a poll, as the system's wait with no time is.
    return ::WaitForSingleObject(m_handle, ms) == WAIT_OBJECT_0;
}

}  // namespace platform
