// The pieces the Win32 window is made of besides the window itself: its constants, the file
// dialog, the message pump that operations call, and the gauge control.
#pragma once

#include <windows.h>

#include <functional>
#include <string>

#include "core/FileDialog.h"
#include "core/FormView.h"
#include "core/MessagePump.h"

namespace fwflash {

inline constexpr int kWidth = 561;
inline constexpr int kHeight = 387;
inline constexpr int kGroupX = 1;  // GroupBox2's place: the controls in it are placed from here
inline constexpr int kGroupY = 0;
inline constexpr COLORREF kGreen = RGB(0, 128, 0);
inline constexpr COLORREF kBlue = RGB(0, 0, 255);

inline const wchar_t* const kWindowClass = L"fwflash.TForm1";
inline const wchar_t* const kGaugeClass = L"fwflash.TGauge";

// Control identifiers; none is IDOK or IDCANCEL, so Enter and Escape start nothing.
enum Id : int { kIdAddress = 101, kIdVer, kIdButton4, kIdButton2, kIdButton1, kIdMemo, kIdFirstLabel = 200 };

COLORREF ToColorRef(Rgb c);

std::string WindowText(HWND hwnd);

void SetText(HWND hwnd, const std::string& text);

// The platform's file-open dialog, filtered to "*.bin" and "*.*".
class OpenFileDialog final : public FileDialog {
  public:
    void SetOwner(HWND owner) { owner_ = owner; }
    bool Execute() override;
    std::string FileName() const override { return fileName_; }
    void SetFileName(const std::string& name) override { fileName_ = name; }

  private:
    HWND owner_ = nullptr;
    std::string fileName_;
};

// Lets the window handle its pending messages in the middle of an operation. A quit message
// met there is kept for the main loop, which ends once the operation has returned.
class Win32MessagePump final : public MessagePump {
  public:
    void SetWindow(HWND window) { window_ = window; }
    void ProcessMessages() override {
        MSG msg;
        while (!quit && ::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            if (msg.message == WM_QUIT) {
                quit = true;
                break;
            }
            Dispatch(msg);
        }
        if (watch) watch();
    }
    void Dispatch(MSG& msg) const {
        // Tab and the arrow keys move between the controls, as in a dialog.
        if (window_ != nullptr && ::IsWindow(window_) && ::IsDialogMessageW(window_, &msg)) return;
        ::TranslateMessage(&msg);
        ::DispatchMessageW(&msg);
    }
    // Runs until the window has gone.
    void Run() {
        MSG msg;
        while (!quit && ::GetMessageW(&msg, nullptr, 0, 0) > 0) Dispatch(msg);
        quit = true;
    }

    bool quit = false;
    std::function<void()> watch;  // the self-test looks at the window here

  private:
    HWND window_ = nullptr;
};

// The gauge: a white bar over 0 to 100 that fills from the left in its colour, the percentage
// written in its middle.
struct GaugeState {
    int progress = 0;
    COLORREF color = RGB(166, 202, 240);
    HFONT font = nullptr;
};

LRESULT CALLBACK GaugeProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);

}  // namespace fwflash
