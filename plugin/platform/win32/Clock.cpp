#include "platform/Clock.h"

#include <windows.h>

namespace platform {

// The performance counter rather than GetTickCount64, which moves in steps of 10 to 16 ms: the
// protocols time frames and pauses of a few milliseconds.
std::uint64_t TickCountMs() {
    LARGE_INTEGER frequency{};
    LARGE_INTEGER counter{};
    ::QueryPerformanceFrequency(&frequency);
    ::QueryPerformanceCounter(&counter);
    const auto perSecond = static_cast<std::uint64_t>(frequency.QuadPart);
    const auto ticks = static_cast<std::uint64_t>(counter.QuadPart);
    return ticks / perSecond * 1000u + ticks % perSecond * 1000u / perSecond;
}

void SleepMs(std::uint32_t ms) {
    ::Sleep(ms);
}

}  // namespace platform
