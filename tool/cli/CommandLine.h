// The command line of fwflash:
//   fwflash [--ip ADDR]                      the window
//   fwflash version [--ip ADDR]
//   fwflash upload FILE [--ip ADDR]
//   fwflash sd FILE
//           [--version-port N] [--upload-port N] [--upload-wait-ms N]
//   fwflash --self-test-window [--screenshot FILE.png] [--ip ADDR] [--self-test-script NAME]
// The window takes the port options too.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "core/Form1.h"

namespace fwflash {

struct CommandLine {
    enum class Command { Window, Help, Version, Upload, Sd, SelfTestWindow };
    Command command = Command::Window;
    std::string file;
    std::optional<std::string> address;
    ModulePorts ports;
    std::chrono::milliseconds uploadWait = kUploadWait;
    std::string screenshot;
    std::string script;  // a scripted self-test run (cli/WindowScript.h)
};

// Parses argv[1..]; nothing (and the reason in `error`) when the words make no command.
std::optional<CommandLine> ParseCommandLine(const std::vector<std::string>& args, std::string& error);

const char* UsageText();

}  // namespace fwflash
