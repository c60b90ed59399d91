// Events for the communication thread: an auto-reset event that wakes it for the next request,
// and a manual-reset event that tells it to stop (its sleeps return at once once it is set).
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace platform {

// Signalled by Set; one Wait consumes the signal and resets it. A Set with nobody waiting stays
// until the next Wait; several Sets before a Wait count as one.
class AutoResetEvent {
  public:
    AutoResetEvent() = default;
    AutoResetEvent(const AutoResetEvent&) = delete;
    AutoResetEvent& operator=(const AutoResetEvent&) = delete;

    void Set();
    void Reset();
    // Waits without a time limit.
    void Wait();
    // True when the event was signalled within ms milliseconds (and is now reset), false at the limit.
    bool WaitFor(std::uint32_t ms);

  private:
    std::mutex m_mutex;
    std::condition_variable m_cond;
    bool m_bSignalled = false;
};

// Stays signalled from Set until Reset; every waiter sees it.
class ManualResetEvent {
  public:
    ManualResetEvent() = default;
    ManualResetEvent(const ManualResetEvent&) = delete;
    ManualResetEvent& operator=(const ManualResetEvent&) = delete;

    void Set();
    void Reset();
    bool IsSet();
    void Wait();
    // True when the event is (or becomes) signalled within ms milliseconds.
    bool WaitFor(std::uint32_t ms);

  private:
    std::mutex m_mutex;
    std::condition_variable m_cond;
    bool m_bSignalled = false;
};

}  // namespace platform
