// The pauses the operations make (pacing of the upload, the wait before reading an answer) and
// the clock they measure waits by. Behind an interface so that tests can record them instead of
// waiting, on a clock of their own.
#pragma once

#include <chrono>

#include "core/MessagePump.h"

namespace fwflash {

class Sleeper {
  public:
    virtual ~Sleeper() = default;

    virtual void Sleep(std::chrono::milliseconds duration) = 0;
    virtual std::chrono::steady_clock::time_point Now() { return std::chrono::steady_clock::now(); }
};

// Sleeps for real; with a pump, the window processes its messages during the pause (see
// ResponsiveWait) and the pause still ends when it would without.
class RealSleeper final : public Sleeper {
  public:
    explicit RealSleeper(MessagePump* pump = nullptr) : pump_(pump) {}
    void Sleep(std::chrono::milliseconds duration) override;

  private:
    MessagePump* pump_;
};

}  // namespace fwflash
