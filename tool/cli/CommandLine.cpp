#include "cli/CommandLine.h"

#include <charconv>

#include "cli/WindowScript.h"

namespace fwflash {
namespace {

// The whole text must be a decimal number from 1 to 65535: "800x" stops short of the end, "70000"
// is out of range, and "+80" or an empty text does not parse. `port` is changed only on success.
bool ParsePort(const std::string& text, std::uint16_t& port) {
    unsigned value = 0;
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value);
    if (ec != std::errc() || ptr != end || value == 0 || value > 65535) return false;
    port = static_cast<std::uint16_t>(value);
    return true;
}

}  // namespace

const char* UsageText() {
    return "usage: fwflash                              open the window\n"
           "       fwflash version [--ip ADDR]          read the module's firmware version\n"
           "       fwflash upload FILE [--ip ADDR]      upload FILE as the module's firmware\n"
           "       fwflash sd FILE                      write BOOT.PRG for an SD card beside FILE\n"
           "  options: --version-port N (default 800), --upload-port N (default 1200),\n"
           "           --upload-wait-ms N (default 30000: how long an upload waits on the module)\n"
           "  ADDR defaults to the address stored by the window; the stored settings are not changed.\n"
           "  Exit status: 0 done, 1 failed, 2 wrong command line.\n";
}

std::optional<CommandLine> ParseCommandLine(const std::vector<std::string>& args, std::string& error) {
    CommandLine cl;
    std::vector<std::string> positional;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        auto value = [&](std::string& out) {
            if (i + 1 >= args.size()) {
                error = a + " needs a value";
                return false;
            }
            out = args[++i];
            return true;
        };
        std::string v;
        if (a == "--help" || a == "-h") {
            cl.command = CommandLine::Command::Help;
            return cl;
        } else if (a == "--ip") {
            if (!value(v)) return std::nullopt;
            if (v.empty()) {
                error = "--ip needs an address";
                return std::nullopt;
            }
            cl.address = v;
        } else if (a == "--version-port" || a == "--upload-port") {
            if (!value(v)) return std::nullopt;
            if (!ParsePort(v, a == "--version-port" ? cl.ports.version : cl.ports.upload)) {
                error = a + " needs a port number from 1 to 65535, not \"" + v + "\"";
                return std::nullopt;
            }
        } else if (a == "--upload-wait-ms") {
            if (!value(v)) return std::nullopt;
            unsigned ms = 0;
            const char* end = v.data() + v.size();
            const auto [ptr, ec] = std::from_chars(v.data(), end, ms);
            if (ec != std::errc() || ptr != end || ms < 100 || ms > 600000) {
                error = "--upload-wait-ms needs milliseconds from 100 to 600000, not \"" + v + "\"";
                return std::nullopt;
            }
            cl.uploadWait = std::chrono::milliseconds(ms);
        } else if (a == "--screenshot") {
            if (!value(cl.screenshot)) return std::nullopt;
        } else if (a == "--self-test-script") {
            if (!value(cl.script)) return std::nullopt;
            if (!FindWindowScript(cl.script)) {
                error = "unknown self-test script \"" + cl.script + "\"";
                return std::nullopt;
            }
            cl.command = CommandLine::Command::SelfTestWindow;
        } else if (a == "--self-test-window") {
            cl.command = CommandLine::Command::SelfTestWindow;
        } else if (a.size() > 1 && a[0] == '-') {
            error = "unknown option " + a;
            return std::nullopt;
        } else {
            positional.push_back(a);
        }
    }

    if (cl.command == CommandLine::Command::SelfTestWindow) {
        if (!positional.empty()) {
            error = "--self-test-window takes no command";
            return std::nullopt;
        }
        return cl;
    }
    if (!cl.screenshot.empty() || !cl.script.empty()) {
        error = "--screenshot and --self-test-script belong to --self-test-window";
        return std::nullopt;
    }
    if (positional.empty()) return cl;  // the window: --ip fills its address box
    const std::string& command = positional[0];
    const std::size_t operands = positional.size() - 1;
    if (command == "version" && operands == 0) {
        cl.command = CommandLine::Command::Version;
    } else if ((command == "upload" || command == "sd") && operands == 1) {
        cl.command = command == "upload" ? CommandLine::Command::Upload : CommandLine::Command::Sd;
        cl.file = positional[1];
        if (cl.file.empty()) {
            error = command + " needs a firmware file";
            return std::nullopt;
        }
    } else if (command == "version" || command == "upload" || command == "sd") {
        error = command == "version" ? "version takes no file" : command + " needs exactly one firmware file";
        return std::nullopt;
    } else {
        error = "unknown command \"" + command + "\"";
        return std::nullopt;
    }
    if (cl.command == CommandLine::Command::Sd && cl.address) {
        error = "sd does not use the network; --ip belongs to version and upload";
        return std::nullopt;
    }
    return cl;
}

}  // namespace fwflash
