// The pauses the operations make (pacing of the upload, the wait before reading an answer).
// Behind an interface so that tests can record them instead of waiting.
#pragma once

#include <chrono>

namespace fwflash {

class Sleeper {
  public:
    virtual ~Sleeper() = default;

    virtual void Sleep(std::chrono::milliseconds duration) = 0;
};

class RealSleeper final : public Sleeper {
  public:
    void Sleep(std::chrono::milliseconds duration) override;
};

}  // namespace fwflash
