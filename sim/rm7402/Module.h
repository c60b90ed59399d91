// The simulated RM7402: its two services, each on its own thread, and the state they share
// (the version it answers with and whether it is restarting).
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <mutex>

#include "SimOptions.h"

namespace rm7402 {

class Module {
  public:
    Module(const SimOptions& options, std::FILE* log) : o_(options), log_(log), version_(options.version) {}

    // Listens on both ports (those given as 0 get free ones); false with a message on failure.
    bool Listen();
    std::uint16_t VersionPort() const { return versionPort_; }
    std::uint16_t UploadPort() const { return uploadPort_; }

    // Serves until Stop(); each runs on its own thread.
    void ServeVersion();
    void ServeUpload();
    void Stop() { stop_ = true; }

  private:
    using Clock = std::chrono::steady_clock;

    bool Available();
    void AnswerVersion(int fd);
    void TakeUpload(int fd);
    void Restart();
    void Log(const char* format, ...) __attribute__((format(printf, 2, 3)));
    // Takes the next connection on `listener`; while the module restarts it takes none (and with
    // restartRefuses closes the listener until the restart is over). -1 when there is none.
    int Accept(int& listener, std::uint16_t port, bool offered);
    // Waits as long as the module takes to read on: the stall at stallAt, and the pace of
    // takeRate. False when stopping.
    bool PaceReading(std::size_t received, Clock::time_point start, bool& stalled);
    void HoldSilent(int fd);
    bool WaitForData(int fd, int timeoutMs);  // false on time-out or when stopping

    const SimOptions o_;
    std::FILE* log_;
    std::atomic<bool> stop_{false};
    int versionListener_ = -1;
    int uploadListener_ = -1;
    std::uint16_t versionPort_ = 0;
    std::uint16_t uploadPort_ = 0;

    std::mutex mutex_;  // guards what follows and the log
    std::uint16_t version_;
    Clock::time_point restartEnds_{};
    bool gone_ = false;  // NoRestart after an upload
};

}  // namespace rm7402
