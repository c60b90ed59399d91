// The Win32 window's run: the program's window, and its self-tests.
#include "gui/Form1Window.h"

#include <cstdlib>

#include "core/FormTexts.h"
#include "core/ReadOnlySettings.h"
#include "gui/win32/Form1Win32.h"
#include "platform/DetachedCommand.h"
#include "platform/System.h"

namespace fwflash {
namespace {

// A window program started from the desktop gets a console of its own; it is not needed.
void ReleaseOwnConsole() {
    DWORD processes[2];
    if (::GetConsoleWindow() != nullptr && ::GetConsoleProcessList(processes, 2) == 1) ::FreeConsole();
}

BOOL CALLBACK AcceptIfFileDialog(HWND dialog, LPARAM) {
    wchar_t name[16] = {};
    ::GetClassNameW(dialog, name, 16);
    if (std::wstring(name) != L"#32770" || !::IsWindowVisible(dialog)) return TRUE;
    // The file name box of the dialog: a combo box (cmb13) or an edit (edt1).
    HWND field = ::GetDlgItem(dialog, 0x47C);
    if (field == nullptr) field = ::GetDlgItem(dialog, 0x480);
    std::printf("dialog: selected \"%s\"\n", field != nullptr ? WindowText(field).c_str() : "");
    std::fflush(stdout);
    ::PostMessageW(dialog, WM_COMMAND, IDOK, 0);
    return FALSE;
}

// The self-test's answer to the file dialog: it reports the file the dialog offers and takes it
// with Enter, as a user who accepts the stored choice.
void CALLBACK AcceptFileDialog(HWND, UINT, UINT_PTR, DWORD) {
    ::EnumThreadWindows(::GetCurrentThreadId(), AcceptIfFileDialog, 0);
}

}  // namespace

void Form1Window::TellStartupProblem() {
    if (!form_.SettingsProblem().empty()) Tell(kSettingsNotRead, form_.SettingsProblem());
}

int Form1Window::RunScript(const WindowScript& script) {
    script_ = &script;
    const char* button = StartButton(script.start);
    if (button == nullptr) {
        ArmClick();
        pump_.Run();
    } else {
        UINT_PTR dialogTimer = 0;
        if (script.start != WindowScript::Start::Version)
            dialogTimer = ::SetTimer(nullptr, 0, 500, AcceptFileDialog);
        // The operation runs inside the click, as it does for a user.
        Click(button);
        if (dialogTimer != 0) ::KillTimer(nullptr, dialogTimer);
        std::printf("operation ended: \"%s\"; the window %s while it ran\n", form_.StatusText().c_str(),
                    hiddenDuringOperation_ ? "closed" : "stayed");
        std::printf("%s\n", GaugeReport(form_.GaugeProgress(), form_.GaugeColor()).c_str());
    }
    std::printf("%s\n", Alive() ? "open" : "closed");
    std::fflush(stdout);
    if (Alive()) {
        Click("Button1");
        pump_.Run();
    }
    return 0;
}

int RunWindow(const CommandLine& commandLine) {
    const bool selfTest = commandLine.command == CommandLine::Command::SelfTestWindow;
    const auto arpSetting = EnvironmentValue("FWFLASH_ARP_COMMAND");
    const auto arp = ArpCommandWords(arpSetting ? arpSetting->c_str() : nullptr);
    if (!arp) {
        std::fputs("fwflash: FWFLASH_ARP_COMMAND has an unterminated quote; fix or unset it\n", stderr);
        return 2;
    }
    if (!selfTest) ReleaseOwnConsole();

    const auto stored = NewStoredSettings();
    ReadOnlySettings readOnly(*stored);
    DetachedCommand addressCacheReset(*arp);
    // A scripted self-test closes the window as a user does, settings included.
    const bool keepSettings = selfTest && commandLine.script.empty();
    Form1Window form(keepSettings ? static_cast<SettingsStore&>(readOnly) : *stored, addressCacheReset,
                     commandLine);
    if (!form.Created()) {
        const DWORD error = ::GetLastError();
        std::fprintf(stderr, "fwflash: the window could not be created: %s\n",
                     SystemErrorText(error).c_str());
        // What Wine answers when its server was started by a program without a display: that
        // server has no desktop to put a window on.
        if (error == ERROR_INVALID_WINDOW_HANDLE) {
            std::fputs(
                "fwflash: under Wine, the prefix's Wine server was started without a display and still "
                "runs: end it (wineserver -k) and start fwflash again, or start fwflash in a Wine prefix "
                "of its own (WINEPREFIX)\n",
                stderr);
        }
        return 1;
    }
    form.Show();
    if (!selfTest) {
        form.TellStartupProblem();
        form.Pump().Run();
        return 0;
    }

    form.Settle();
    form.TellStartupProblem();
    if (!commandLine.script.empty()) return form.RunScript(*FindWindowScript(commandLine.script));
    form.List(stdout);
    form.ListTabOrder(stdout);
    // Escape in the memo must not close the window.
    form.Focus("Memo1");
    form.PressKey(VK_ESCAPE);
    std::printf("escape: the window %s\n", form.Alive() ? "stayed" : "closed");
    // "Версия" from the keyboard: three Tabs from the address box, then Space.
    form.Focus("ip_adr");
    std::string reached;
    const bool rested = form.WatchButtonsDuring([&] {
        for (int i = 0; i < 3; ++i) form.PressKey(VK_TAB);
        reached = form.FocusName();
        form.PressKey(VK_SPACE);
    });
    std::printf("keyboard: Tab x3 reached %s\n", reached.c_str());
    form.Settle();
    std::printf("after ver: operation buttons %s while it ran\n", rested ? "rested" : "stayed usable");
    form.List(stdout);
    std::fflush(stdout);
    int status = 0;
    const std::string& screenshot = commandLine.screenshot;
    if (!screenshot.empty() && !form.SaveScreenshot(screenshot)) {
        std::fprintf(stderr, "fwflash: cannot save the screenshot %s\n", screenshot.c_str());
        status = 1;
    }
    // Leaves through "Выход", the way a user does.
    form.Click("Button1");
    form.Pump().Run();
    std::printf("closed\n");
    return status;
}

}  // namespace fwflash
