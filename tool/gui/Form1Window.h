// The window of fwflash: the fixed dialog "RM7402 - обновление ПО" with its controls, bound to
// the window unit's handlers (core/Form1.h). One implementation per toolkit: FLTK on Linux in
// gui/fltk/, the native window on Windows in gui/win32/.
#pragma once

#include "cli/CommandLine.h"

namespace fwflash {

// Runs the window until it is closed; the process's exit status. `--ip` fills the address box
// instead of the stored address; the ports are those of the module (or a simulator).
//
// The self-test (--self-test-window) builds, shows and paints the window and lists its controls
// on standard output, and the keyboard's tab order; then it clicks "Версия" as a user would and
// lists what the window shows afterwards and whether the operation buttons rested while the query
// ran; with a screenshot path it saves the window's picture as PNG. It never writes the stored
// settings.
int RunWindow(const CommandLine& commandLine);

}  // namespace fwflash
