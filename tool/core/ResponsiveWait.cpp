/*
 * Cuts a wait into slices against a deadline fixed in the constructor; the caller waits
 * NextSliceMs(), tests Expired(), and calls Breathe() before the next slice.
 */
#include "core/ResponsiveWait.h"

#include <algorithm>

namespace fwflash {

ResponsiveWait::ResponsiveWait(std::chrono::milliseconds total, MessagePump* pump)
    : deadline_(std::chrono::steady_clock::now() + total), pump_(pump) {}

int ResponsiveWait::NextSliceMs() const {
    using std::chrono::milliseconds;
    // Rounding up keeps a rest of 0.3 ms from becoming 0, which would mean the time is over.
    const auto left = std::chrono::ceil<milliseconds>(deadline_ - std::chrono::steady_clock::now());
    if (left <= milliseconds::zero()) return 0;
    return static_cast<int>((pump_ == nullptr ? left : std::min(left, kSlice)).count());
}

bool ResponsiveWait::Expired() const {
    return std::chrono::steady_clock::now() >= deadline_;
}

void ResponsiveWait::Breathe() {
    if (pump_ != nullptr) pump_->ProcessMessages();
}

}  // namespace fwflash
