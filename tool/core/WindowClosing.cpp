/*
 * Decides whether a close takes effect at once or waits, in pending_, until OperationEnded().
 */
#include "core/WindowClosing.h"

namespace fwflash {

WindowClosing::Step WindowClosing::CloseAsked(const std::string& settingsProblem) {
    // An empty problem does not erase an earlier one.
    if (!settingsProblem.empty()) problem_ = settingsProblem;
    if (running_ == Operation::Idle) return Leave();
    if (running_ == Operation::Upload || (!problem_.empty() && !told_)) {
        // Only the first close asked during an upload shows the notice; repeated ones return Stay.
        const bool first = !pending_;
        pending_ = true;
        return first && running_ == Operation::Upload ? Step::ShowNotice : Step::Stay;
    }
    return Step::HideNow;
}

WindowClosing::Step WindowClosing::OperationEnded() {
    running_ = Operation::Idle;
    if (!pending_) return Step::Stay;
    return Leave();
}

WindowClosing::Step WindowClosing::Leave() {
    pending_ = false;
    if (problem_.empty() || told_) return Step::HideNow;
    // told_ stays set, so later closes hide the window without telling again.
    told_ = true;
    return Step::TellAndHide;
}

}  // namespace fwflash
