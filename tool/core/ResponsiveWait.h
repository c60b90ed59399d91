// A wait that keeps the window answering. The operations run on the window's thread, so a connect
// or read that blocks for seconds would freeze the window: the waiting time is handed out in
// short slices instead, and between them the window processes its messages (repaint, clicks, a
// close). The deadline is fixed when the wait begins, so a wait lasts as long as it would without
// a pump; the time spent in the pump counts against it.
#pragma once

#include <chrono>

#include "core/MessagePump.h"

namespace fwflash {

class ResponsiveWait {
  public:
    // The longest the window goes without processing its messages while an operation waits.
    static constexpr std::chrono::milliseconds kSlice{20};

    // Without a pump the whole wait is one slice.
    ResponsiveWait(std::chrono::milliseconds total, MessagePump* pump);

    // How long to wait next, in milliseconds; 0 once the deadline has passed (one last look).
    int NextSliceMs() const;
    bool Expired() const;
    // Called between two slices.
    void Breathe();

  private:
    std::chrono::steady_clock::time_point deadline_;
    MessagePump* pump_;
};

}  // namespace fwflash
