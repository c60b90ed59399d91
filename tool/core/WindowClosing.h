// What a window does when it is asked to close while an operation may be running. The settings
// are stored at the request (the close query); the window itself goes at once, unless an upload
// is running (the module is being written: the window stays with a notice until the upload has
// ended) or the user must first hear that the settings were not stored (told once, never from
// inside a running operation, whose waits would stall behind the notice).
#pragma once

#include <string>

namespace fwflash {

class WindowClosing {
  public:
    enum class Operation { Idle, Other, Upload };
    enum class Step {
        Stay,         // nothing to do now
        HideNow,      // the window goes
        TellAndHide,  // tell the settings problem, then the window goes
        ShowNotice,   // the window stays and shows that it closes after the upload
    };

    void OperationStarted(Operation operation) { running_ = operation; }
    // After an operation; the step for a close asked while it ran.
    Step OperationEnded();
    // A close was asked; `settingsProblem` is what the close query could not store (or empty).
    Step CloseAsked(const std::string& settingsProblem);

    bool Pending() const { return pending_; }
    const std::string& Problem() const { return problem_; }

  private:
    Step Leave();

    Operation running_ = Operation::Idle;
    bool pending_ = false;
    bool told_ = false;
    std::string problem_;
};

}  // namespace fwflash
