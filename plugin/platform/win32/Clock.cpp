#include "platform/Clock.h"

#include <windows.h>

namespace platform {

std::uint64_t TickCountMs() {
    return ::GetTickCount64();
}

void SleepMs(std::uint32_t ms) {
    ::Sleep(ms);
}

}  // namespace platform
