// The FLTK window of fwflash: the fixed dialog "RM7402 - обновление ПО" with its controls,
// bound to the window unit's handlers.
#pragma once

#include <string>

namespace fwflash {

// Runs the window until it is closed; the process's exit status. With `selfTest` the window is
// built, shown and painted, its controls are listed on standard output (and, with a screenshot
// path, its picture saved as PNG), and it closes again without touching the stored settings.
int RunWindow(bool selfTest, const std::string& screenshot);

}  // namespace fwflash
