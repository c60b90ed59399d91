#include "cli/RunCommand.h"

#include <cstdio>
#include <cstdlib>

#include "cli/ConsoleView.h"
#include "core/ReadOnlySettings.h"
#include "platform/DetachedCommand.h"
#include "platform/System.h"

namespace fwflash {
namespace {

// The file named on the command line stands in for the user's choice in the dialog.
class GivenFile final : public FileDialog {
  public:
    explicit GivenFile(std::string file) : file_(std::move(file)) {}
    // An empty name acts like a cancelled dialog, so the handler stops before it reads a file.
    bool Execute() override { return !file_.empty(); }
    std::string FileName() const override { return file_; }
    // The stored name is read at start-up but must not replace the one given.
    void SetFileName(const std::string&) override {}

  private:
    std::string file_;
};

class NoMessages final : public MessagePump {
  public:
    void ProcessMessages() override {}
};

}  // namespace

int RunCommand(const CommandLine& commandLine) {
    const auto arpSetting = EnvironmentValue("FWFLASH_ARP_COMMAND");
    const auto arp = ArpCommandWords(arpSetting ? arpSetting->c_str() : nullptr);
    if (!arp) {
        std::fputs("fwflash: FWFLASH_ARP_COMMAND has an unterminated quote; fix or unset it\n", stderr);
        return 2;
    }
    const auto versionClient = NewTcpClient();
    const auto uploadClient = NewTcpClient();
    GivenFile dialog(commandLine.file);
    const auto stored = NewStoredSettings();
    ReadOnlySettings settings(*stored);
    DetachedCommand addressCacheReset(*arp);
    NoMessages pump;
    RealSleeper sleeper;
    ConsoleView view(stdout, stderr, StandardErrorProgressBar());

    TForm1 form({*versionClient, *uploadClient, dialog, settings, addressCacheReset, pump, sleeper, view},
                commandLine.ports, commandLine.uploadWait);
    form.FormCreate();
    if (commandLine.address) form.SetAddressText(*commandLine.address);

    switch (commandLine.command) {
        case CommandLine::Command::Version:
            form.verClick();
            break;
        case CommandLine::Command::Upload:
            form.Button4Click();
            break;
        case CommandLine::Command::Sd:
            form.Button2Click();
            break;
        default:
            return 2;
    }
    return ExitStatusFor(form.StatusText());
}

}  // namespace fwflash
