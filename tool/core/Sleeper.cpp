/*
 * Sleeps slice by slice until the deadline, processing messages between slices.
 */
#include "core/Sleeper.h"

#include <thread>

#include "core/ResponsiveWait.h"

namespace fwflash {

void RealSleeper::Sleep(std::chrono::milliseconds duration) {
    ResponsiveWait wait(duration, pump_);
    for (;;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(wait.NextSliceMs()));
        // Tested before Breathe(), so the last slice is not followed by message processing.
        if (wait.Expired()) return;
        wait.Breathe();
    }
}

}  // namespace fwflash
