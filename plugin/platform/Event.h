// Events for the communication thread: an auto-reset event that wakes it for the next request,
// and a manual-reset event that tells it to stop (its sleeps return at once once it is set).
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace platform {

// A signal with the two reset behaviours of the platform's events. Auto-reset: one Wait consumes
// the signal; a Set with nobody waiting stays until the next Wait; several Sets before a Wait
// count as one. Manual-reset: stays signalled from Set until Reset, and every waiter sees it.
class Event {
  public:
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
    explicit Event(bool manualReset) : m_bManualReset(manualReset) {}

  private:
    const bool m_bManualReset;
    std::mutex m_mutex;
    std::condition_variable m_cond;
    bool m_bSignalled = false;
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
