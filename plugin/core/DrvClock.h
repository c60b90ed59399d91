// DrvClock: the time of a driver's communication thread - the clock its exchanges and line waits
// are bounded by, its pauses, and its wait for the next request.
//
// Every driver has its own over the platform's clock and its events (DrvBase). A harness that
// plays the line, or the host, in a time of its own puts another in its place before Open, so that
// seconds of line time cost nothing and a script always plays the same way.
#pragma once

#include <cstdint>

class DrvClock {
  public:
    // Milliseconds on a monotonic clock, from a fixed point.
    virtual std::uint64_t NowMs() = 0;
    // Pauses up to ms; false, at once, when Close has asked the thread to stop.
    virtual bool PauseMs(std::uint32_t ms) = 0;
    // Waits for the next request, or for Close; returns at once once Close has asked the thread
    // to stop.
    virtual void WaitForRequest() = 0;

  protected:
    ~DrvClock() = default;
};
