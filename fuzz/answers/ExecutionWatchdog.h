// A hang bound for a whole execution of an answer target.
//
// The harnesses bound each of their own waits, but a deadlock on a lock (the device's thread and
// the host each waiting for what the other holds) waits on nothing they bound. libFuzzer's own
// -timeout does not catch it either: its alarm signal goes to whichever thread the kernel picks,
// and libFuzzer ignores it on any thread but its own, so a run with the device's thread alive can
// stay stuck for good, a long campaign showing it only as a log that stops growing. The watchdog
// is a thread of its own that ends the process when one execution runs past the limit; the abort
// makes libFuzzer write the script as the crash artifact.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

namespace answers {

class ExecutionWatchdog {
  public:
    using Clock = std::chrono::steady_clock;
    using Stuck = std::function<void(Clock::duration ran)>;

    // `stuck` runs on the watchdog's thread, once, when an execution has run past `limit`.
    ExecutionWatchdog(Clock::duration limit, Stuck stuck)
        : m_limit(limit), m_stuck(std::move(stuck)), m_thread([this] { Watch(); }) {}
    ~ExecutionWatchdog() {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_stopping = true;
        }
        m_changed.notify_all();
        m_thread.join();
    }
    ExecutionWatchdog(const ExecutionWatchdog&) = delete;
    ExecutionWatchdog& operator=(const ExecutionWatchdog&) = delete;

    // Marks one execution, from its start to its end.
    class Execution {
      public:
        explicit Execution(ExecutionWatchdog& watchdog) : m_watchdog(watchdog) { m_watchdog.Begin(); }
        ~Execution() { m_watchdog.End(); }
        Execution(const Execution&) = delete;
        Execution& operator=(const Execution&) = delete;

      private:
        ExecutionWatchdog& m_watchdog;
    };

  private:
    void Begin() {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_started = Clock::now();
        }
        m_changed.notify_all();
    }
    void End() {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_started.reset();
    }

    void Watch() {
        std::unique_lock<std::mutex> lock(m_mutex);
        while (!m_stopping) {
            if (!m_started) {
                m_changed.wait(lock, [this] { return m_stopping || m_started.has_value(); });
                continue;
            }
            // Each execution is timed from its own start: a later one restarts the wait.
            const Clock::time_point started = *m_started;
            if (m_changed.wait_until(lock, started + m_limit,
                                     [&] { return m_stopping || m_started != started; })) {
                continue;
            }
            const Clock::duration ran = Clock::now() - started;
            lock.unlock();
            m_stuck(ran);
            return;
        }
    }

    const Clock::duration m_limit;
    const Stuck m_stuck;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::optional<Clock::time_point> m_started;
    bool m_stopping = false;
    std::thread m_thread;  // last: it starts with every other member ready
};

// The process's watchdog for an answer target's executions: longer than any wait the harnesses
// bound themselves (20 and 30 s), so those report first and name what they waited for. One per
// process, as libFuzzer runs one execution at a time through a plain function.
inline ExecutionWatchdog& TargetWatchdog() {
    static ExecutionWatchdog watchdog(std::chrono::seconds(120), [](ExecutionWatchdog::Clock::duration ran) {
        std::fprintf(stderr,
                     "answer target: one execution has run for %lld s without ending: the device or the "
                     "harness is stuck (a deadlock?); aborting so that libFuzzer keeps the script\n",
                     static_cast<long long>(std::chrono::duration_cast<std::chrono::seconds>(ran).count()));
        std::fflush(stderr);
        std::abort();
    });
    return watchdog;
}

}  // namespace answers
