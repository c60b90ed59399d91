// The scripted runs of the window's self-test (--self-test-script NAME): a button is clicked as a
// user would, and "Выход" is clicked a set time into one of the operation's waits. The window
// then reports how soon it reacted: gone, or showing that it closes after the upload.
#pragma once

#include <optional>
#include <string>

#include "core/FormView.h"

namespace fwflash {

struct WindowScript {
    enum class Start { Idle, Version, Upload, Sd };
    Start start = Start::Idle;
    // "Выход" is clicked this long after the status line first shows `waitStatus`; no click
    // when it is null. With Start::Idle, the time counts from the window's start.
    const char* waitStatus = nullptr;
    int clickAfterMs = 0;
};

std::optional<WindowScript> FindWindowScript(const std::string& name);

// The gauge as a script reports it when the operation has ended: "gauge: 70% red".
std::string GaugeReport(int progress, Rgb color);

// The name of the button the script clicks first; null for Start::Idle.
const char* StartButton(WindowScript::Start start);

}  // namespace fwflash
