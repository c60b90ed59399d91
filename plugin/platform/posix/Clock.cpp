/*
 * Reads a monotonic clock in whole milliseconds and pauses the calling thread; the count's
 * starting point is unspecified, so compare differences.
 */
#include "platform/Clock.h"

#include <chrono>
#include <thread>

namespace platform {

std::uint64_t TickCountMs() {
    const auto now = std::chrono::steady_clock::now().time_since_epoch();
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
}

void SleepMs(std::uint32_t ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

}  // namespace platform
