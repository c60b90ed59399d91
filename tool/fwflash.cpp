// fwflash: the RM7402 processor module's service tool. Without a command it opens its window;
// with one it runs that operation and reports on the terminal.
#include <cstdio>
#include <string>
#include <vector>

#include "cli/CommandLine.h"
#include "cli/RunCommand.h"
#include "platform/System.h"

#ifdef FWFLASH_WITH_WINDOW
#include "gui/Form1Window.h"
#endif

int main(int argc, char** argv) {
    using fwflash::CommandLine;
    fwflash::PrepareConsole();
    const std::vector<std::string> args = fwflash::ProgramArguments(argc, argv);
    std::string error;
    const auto commandLine = fwflash::ParseCommandLine(args, error);
    if (!commandLine) {
        std::fprintf(stderr, "fwflash: %s\n%s", error.c_str(), fwflash::UsageText());
        return 2;
    }
    switch (commandLine->command) {
        case CommandLine::Command::Help:
            std::fputs(fwflash::UsageText(), stdout);
            return 0;
        case CommandLine::Command::Window:
        case CommandLine::Command::SelfTestWindow:
#ifdef FWFLASH_WITH_WINDOW
            return fwflash::RunWindow(*commandLine);
#else
            std::fprintf(stderr, "fwflash: this build has no window; use a command\n%s",
                         fwflash::UsageText());
            return 2;
#endif
        default:
            return fwflash::RunCommand(*commandLine);
    }
}
