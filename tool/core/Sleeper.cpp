#include "core/Sleeper.h"

#include <thread>

namespace fwflash {

void RealSleeper::Sleep(std::chrono::milliseconds duration) {
    std::this_thread::sleep_for(duration);
}

}  // namespace fwflash
