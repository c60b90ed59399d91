// The millisecond clock of the drivers: monotonic, unaffected by changes of the wall clock.
#pragma once

#include <cstdint>

namespace platform {

// Milliseconds since an arbitrary fixed point (the platform's tick count).
std::uint64_t TickCountMs();

// Sleeps for ms milliseconds (no wake-up; a thread that must stay stoppable waits on an event).
void SleepMs(std::uint32_t ms);

}  // namespace platform
