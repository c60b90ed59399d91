// Runs one operation of the command line through the window's own handlers, without a window.
#pragma once

#include "cli/CommandLine.h"

namespace fwflash {

// The process's exit status: 0 done, 1 failed, 2 unusable environment.
int RunCommand(const CommandLine& commandLine);

}  // namespace fwflash
