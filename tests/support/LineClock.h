// A driver's clock for a harness that plays the line in a time of its own: milliseconds that move
// only when the line moves them (a read that waits, a reply that arrives) or the driver pauses, so
// that seconds of line time cost nothing and a script always plays the same way.
//
// The line keeps its time and the clock reads it. Until a driver is attached (Attach, before
// Open) only NowMs may be used. The pauses are the driver's own unless pausesOnLine; the wait for
// the next request always is, with an optional watch around a wait that can block.
#pragma once

#include <cstdint>
#include <functional>

#include "core/DrvClock.h"

class LineClock final : public DrvClock {
  public:
    explicit LineClock(std::uint64_t& lineTime) : m_time(lineTime) {}
    LineClock(const LineClock&) = delete;
    LineClock& operator=(const LineClock&) = delete;

    // The driver's own clock, and whether Close has asked its thread to stop.
    void Attach(DrvClock& own, std::function<bool()> stopping) {
        m_own = &own;
        m_stopping = std::move(stopping);
    }

    std::uint64_t NowMs() override { return m_time; }
    // On the line, a pause passes at once in line time; false without it once stopping, as the
    // driver's own pause returns.
    bool PauseMs(std::uint32_t ms) override {
        if (!pausesOnLine) return m_own->PauseMs(ms);
        if (m_stopping()) return false;
        m_time += ms;
        return true;
    }
    // Once stopping, the thread goes on to its end, and that is the host's to wait for: only a
    // wait that can block is watched.
    void WaitForRequest() override {
        if (!waitWatch || m_stopping()) {
            m_own->WaitForRequest();
            return;
        }
        waitWatch(true);
        m_own->WaitForRequest();
        waitWatch(false);
    }

    // Line time passing, as a pause of the device does.
    void Pass(std::uint32_t ms) { m_time += ms; }

    bool pausesOnLine = false;
    // Told when the thread begins to wait for the next request (true) and when it is woken (false).
    std::function<void(bool waits)> waitWatch;

  private:
    std::uint64_t& m_time;
    DrvClock* m_own = nullptr;
    std::function<bool()> m_stopping;
};

// The clock of a line without a time of its own, under a tunnel without a driver: it stands
// still at 0, so the tunnel's line waits end by what the reads bring, as without a clock.
class StillClock final : public DrvClock {
  public:
    std::uint64_t NowMs() override { return 0; }
    bool PauseMs(std::uint32_t /*ms*/) override { return true; }
    void WaitForRequest() override {}
};
