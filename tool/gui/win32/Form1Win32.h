// The native window of fwflash on Windows: the fixed dialog "RM7402 - обновление ПО" with its
// controls, bound to the window unit's handlers. Every text goes to the system as UTF-16.
// Its code is split by concern: Form1Layout.cpp (controls, layout, what the window shows),
// Form1Messages.cpp (message handling, closing), Form1Keyboard.cpp (the keyboard) and
// Form1Window.cpp (the program's window run and its self-tests).
#pragma once

#include <windows.h>
// After windows.h:
#include <commctrl.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "cli/CommandLine.h"
#include "cli/WindowScript.h"
#include "core/Form1.h"
#include "core/WindowClosing.h"
#include "gui/win32/Win32Controls.h"
#include "platform/win32/Utf16.h"

namespace fwflash {

class Form1Window final : public FormView {
  public:
    using Clock = std::chrono::steady_clock;

    Form1Window(SettingsStore& settings, CommandRunner& addressCacheReset, const CommandLine& commandLine);
    ~Form1Window() override;
    Form1Window(const Form1Window&) = delete;
    Form1Window& operator=(const Form1Window&) = delete;

    bool Created() const { return window_ != nullptr; }

    void Show();

    Win32MessagePump& Pump() { return pump_; }

    // Lets the window paint all it has to.
    void Settle();

    // Presses a button the way the mouse does; it returns when the button's handler has.
    void Click(const char* name);

    // Runs `press` (which starts "Версия") and reports whether any operation button could be
    // pressed while the query ran.
    bool WatchButtonsDuring(const std::function<void()>& press);

    // The controls and their texts, one per line, as the self-test lists them.
    void List(std::FILE* out) const;

    // The keyboard's tab order, from the address box round to it again, as Tab keys walk it.
    void ListTabOrder(std::FILE* out);
    // A key as the window's thread receives it, handled through the window's message loop.
    void PressKey(WPARAM key);
    // Focus on a control by its name.
    void Focus(const char* name);
    // The name of the control that has the keyboard; "?" for none of them.
    std::string FocusName() const;
    bool Alive() const { return window_ != nullptr; }

    // Settings that could not be read are told once the window is up.
    void TellStartupProblem();
    // Runs a scripted self-test (cli/WindowScript.h) and reports on standard output.
    int RunScript(const WindowScript& script);

    // The client area's picture, as it is on the screen, as a PNG file.
    bool SaveScreenshot(const std::string& path) const;

    // FormView
    void StatusChanged(const std::string& text) override;
    void GaugeChanged(int progress, Rgb color) override;
    void VersionChanged(const std::string& text) override;
    // The status line has no room for the reason: it goes into the line's tooltip (and to the
    // console, when there is one).
    void Problem(const std::string& text) override;
    void CloseRequested() override;

  private:
    // As a dialog: the window paints its background under the controls too, since the group box
    // draws only its frame and caption.
    static constexpr DWORD kStyle = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU;
    static constexpr DWORD kExStyle = WS_EX_DLGMODALFRAME | WS_EX_WINDOWEDGE | WS_EX_CONTROLPARENT;

    struct Control {
        const char* name;
        HWND hwnd;
        bool inGroup;
    };

    static LRESULT CALLBACK WindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);

    LRESULT Handle(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);

    void Command(int id, int notification);

    LRESULT ColorFor(HWND control, HDC dc);

    void SyncAddress();

    // Asked to close by any means: the settings are stored, and the window goes when it may (an
    // upload that runs keeps it, with a notice, until it has ended).
    void Close();
    void Take(WindowClosing::Step step);
    // A notice the user must see before going on: a message box over the window.
    void Tell(const char* heading, const std::string& reason);
    // The scripted self-test's click on "Выход", due script_->clickAfterMs from now.
    void ArmClick();
    static void CALLBACK ScriptedClick(HWND hwnd, UINT message, UINT_PTR id, DWORD time);
    HWND Named(const char* name) const;
    // The memo passes Tab on and leaves Escape to the window, as a read-only text in a dialog.
    static LRESULT CALLBACK MemoProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);

    // The window is gone: what an operation still shows goes nowhere.
    void ForgetControls();

    // One operation at a time: the buttons that start one rest while it runs. "Выход" and the
    // close box still close the window.
    void RunOperation(void (TForm1::*handler)(), WindowClosing::Operation operation);

    // The tooltip's entry for the error field; its text is tooltipText_.
    TTTOOLINFOW ErrorFieldTool();

    void SetTooltip(const std::string& text);

    static bool WindowClassIs(HWND hwnd, const wchar_t* name);

    static int Width(HWND hwnd);

    // Labels grow with their text, as the original's auto-sized labels do.
    void FitLabel(HWND label, int minimumWidth) const;

    static HFONT Font(const wchar_t* face, int height, int weight);

    void MakeFonts();

    HWND Add(const char* name, bool inGroup, const wchar_t* windowClass, const std::string& text, DWORD style,
             DWORD exStyle, int x, int y, int w, int h, int id, HFONT font, void* param = nullptr) {
        const int gx = inGroup ? kGroupX : 0;
        const int gy = inGroup ? kGroupY : 0;
        const HWND hwnd = ::CreateWindowExW(exStyle, windowClass, Widen(text).c_str(),
                                            WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS | style, gx + x, gy + y,
                                            w, h, window_, reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)),
                                            ::GetModuleHandleW(nullptr), param);
        ::SendMessageW(hwnd, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
        controls_.push_back({name, hwnd, inGroup});
        return hwnd;
    }

    HWND Label(const char* name, bool inGroup, int x, int y, int w, int h, const std::string& text,
               HFONT font) {
        return Add(name, inGroup, L"STATIC", text, SS_LEFTNOWORDWRAP | SS_NOPREFIX, 0, x, y, w, h,
                   kIdFirstLabel + static_cast<int>(controls_.size()), font);
    }

    HWND Button(const char* name, int x, int y, const char* text, int id, bool operation);

    void Build();

    void MakeTooltip();

    static std::string MemoText();

    std::unique_ptr<TcpClient> versionClient_;
    std::unique_ptr<TcpClient> uploadClient_;
    OpenFileDialog dialog_;
    Win32MessagePump pump_;
    RealSleeper sleeper_{&pump_};
    GaugeState gauge_;
    TForm1 form_;

    HFONT windowFont_ = nullptr;
    HFONT boldFont_ = nullptr;
    HFONT memoFont_ = nullptr;
    HWND window_ = nullptr;
    HWND ip_adr_ = nullptr;
    HWND label8_ = nullptr;
    HWND label3_ = nullptr;
    HWND version_ = nullptr;
    HWND Gauge1_ = nullptr;
    HWND tcperr_ = nullptr;
    HWND memo_ = nullptr;
    HWND tooltip_ = nullptr;
    std::wstring tooltipText_ = L" ";
    std::vector<Control> controls_;
    std::vector<HWND> operationButtons_;
    WNDPROC memoDefault_ = nullptr;
    WindowClosing closing_;
    bool noticeShown_ = false;
    bool selfTest_;
    bool operationRunning_ = false;
    bool hiddenDuringOperation_ = false;
    // The scripted self-test's click on "Выход" and the window's reaction to it.
    const WindowScript* script_ = nullptr;
    Clock::time_point clickDue_{};
    Clock::time_point reacted_{};
    bool clickArmed_ = false;
    std::string screenshot_;  // a scripted self-test's picture of the closing notice
};

}  // namespace fwflash
