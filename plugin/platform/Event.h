// Events for the communication thread: an auto-reset event that wakes it for the next request,
// and a manual-reset event that tells it to stop (its sleeps return at once once it is set).
#pragma once

#include <cstdint>

#include "platform/InPlace.h"

namespace platform {

// Room for the largest event state of the supported systems (a lock, a condition variable and a
// flag on Linux, a handle on Windows); each platform source checks its own.
inline constexpr std::size_t EVENT_ROOM = 128;

// A signal with the two reset behaviours of the platform's events. Auto-reset: one Wait consumes
// the signal; a Set with nobody waiting stays until the next Wait; several Sets before a Wait
// count as one. Manual-reset: stays signalled from Set until Reset, and every waiter sees it.
// On Windows it is the system's event (see win32/Thread.cpp for why the C++ library's waits are
// not used there); creating one throws std::bad_alloc when the system has none left.
class Event {
  public:
    ~Event();
    Event(const Event&) = delete;
    Event& operator=(const Event&) = delete;

    void Set();
    void Reset();
    bool IsSet();
    // Waits without a time limit.
    void Wait();
    // True when the event was (or became) signalled within ms milliseconds, false at the limit.
    bool WaitFor(std::uint32_t ms);

  protected:
    explicit Event(bool manualReset);

  private:
    const bool m_bManualReset;
    InPlace<EVENT_ROOM> m_state;
};

class AutoResetEvent : public Event {
  public:
    AutoResetEvent() : Event(false) {}
};

class ManualResetEvent : public Event {
  public:
    ManualResetEvent() : Event(true) {}
};

}  // namespace platform
