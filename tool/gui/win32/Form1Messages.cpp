// The Win32 window's messages: commands of its controls, colours, and closing.
#include <algorithm>

#include "core/FormTexts.h"
#include "gui/win32/Form1Win32.h"

namespace fwflash {
namespace {

// "#32770" is the system's class for dialogs, message boxes included. TRUE goes on to the thread's
// next window, FALSE stops at the first box. The key is posted, so the box's own message loop
// handles it.
BOOL CALLBACK PressEscapeInMessageBox(HWND box, LPARAM) {
    wchar_t name[16] = {};
    ::GetClassNameW(box, name, 16);
    if (std::wstring(name) != L"#32770") return TRUE;
    ::PostMessageW(box, WM_KEYDOWN, VK_ESCAPE, 0);
    ::PostMessageW(box, WM_KEYUP, VK_ESCAPE, 0);
    return FALSE;
}

// The self-test dismisses a message box with Escape, as a user may: the box is found among the
// thread's windows.
void CALLBACK DismissMessageBox(HWND, UINT, UINT_PTR id, DWORD) {
    ::KillTimer(nullptr, id);
    ::EnumThreadWindows(::GetCurrentThreadId(), PressEscapeInMessageBox, 0);
}

}  // namespace

// Finds the object behind the window. Messages that come before WM_NCCREATE has stored the
// pointer, such as WM_GETMINMAXINFO, get the default handling.
LRESULT CALLBACK Form1Window::WindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_NCCREATE) {
        const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lParam);
        ::SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    }
    auto* self = reinterpret_cast<Form1Window*>(::GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (self == nullptr) return ::DefWindowProcW(hwnd, message, wParam, lParam);
    return self->Handle(hwnd, message, wParam, lParam);
}

LRESULT Form1Window::Handle(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_COMMAND:
            Command(LOWORD(wParam), HIWORD(wParam));
            return 0;
        case WM_CTLCOLORSTATIC:
            return ColorFor(reinterpret_cast<HWND>(lParam), reinterpret_cast<HDC>(wParam));
        // Not passed to the default handling, which would destroy the window at once: Close
        // decides whether it goes, stays or first shows the notice.
        case WM_CLOSE:
            Close();
            return 0;
        case WM_QUERYENDSESSION: {
            // The session ends: the settings are stored as at any close.
            bool canClose = true;
            SyncAddress();
            form_.FormCloseQuery(canClose);
            // canClose is left aside here: the session's end is not held up.
            return TRUE;
        }
        case WM_DESTROY:
            ForgetControls();
            ::PostQuitMessage(0);
            return 0;
        default:
            return ::DefWindowProcW(hwnd, message, wParam, lParam);
    }
}

// Buttons lead to the form's handlers; the three that start an operation go through RunOperation.
// Only "Обновить" is announced as an upload, a difference closing_ is told for its decision on
// closing.
void Form1Window::Command(int id, int notification) {
    switch (id) {
        case kIdVer:
            RunOperation(&TForm1::verClick, WindowClosing::Operation::Other);
            break;
        case kIdButton4:
            RunOperation(&TForm1::Button4Click, WindowClosing::Operation::Upload);
            break;
        case kIdButton2:
            RunOperation(&TForm1::Button2Click, WindowClosing::Operation::Other);
            break;
        case kIdButton1:
            form_.Button1Click();
            break;
        case kIdAddress:
            // This notification comes after the typed change is in the box, so its text can be
            // read directly.
            if (notification == CBN_EDITCHANGE) SyncAddress();
            if (notification == CBN_SELCHANGE) {
                // The box's text changes only after this notification: take the chosen entry.
                const auto index = ::SendMessageW(ip_adr_, CB_GETCURSEL, 0, 0);
                // Without a selection the form keeps its address. Otherwise an entry of 12
                // characters gets a buffer of 13, for the closing zero, and is cut back to the 12
                // copied.
                if (index != CB_ERR) {
                    std::wstring item(
                        static_cast<std::size_t>(::SendMessageW(ip_adr_, CB_GETLBTEXTLEN, index, 0)) + 1,
                        L'\0');
                    const auto got =
                        ::SendMessageW(ip_adr_, CB_GETLBTEXT, index, reinterpret_cast<LPARAM>(item.data()));
                    item.resize(static_cast<std::size_t>(got > 0 ? got : 0));
                    form_.SetAddressText(Narrow(item));
                }
            }
            break;
        default:
            break;  // Enter and Escape (IDOK, IDCANCEL) do nothing
    }
}

// Sets the text colour and returns the brush for the control's background. System colour brushes
// belong to the system, so nothing is to be deleted.
LRESULT Form1Window::ColorFor(HWND control, HDC dc) {
    // A read-only edit asks for its colours with WM_CTLCOLORSTATIC, like a label; without this
    // branch the memo would get the grey of the window.
    if (control == memo_) {
        ::SetTextColor(dc, ::GetSysColor(COLOR_WINDOWTEXT));
        ::SetBkColor(dc, ::GetSysColor(COLOR_WINDOW));
        return reinterpret_cast<LRESULT>(::GetSysColorBrush(COLOR_WINDOW));
    }
    COLORREF color = ::GetSysColor(COLOR_WINDOWTEXT);
    if (control == label8_ || control == label3_) color = kGreen;
    if (control == tcperr_) color = kBlue;
    ::SetTextColor(dc, color);
    ::SetBkColor(dc, ::GetSysColor(COLOR_BTNFACE));
    ::SetBkMode(dc, TRANSPARENT);
    return reinterpret_cast<LRESULT>(::GetSysColorBrush(COLOR_BTNFACE));
}

// The form works with its own copy of the address, so this runs before an operation and before
// closing. Once the controls are forgotten, the form keeps the last address it was given.
void Form1Window::SyncAddress() {
    if (ip_adr_ != nullptr) form_.SetAddressText(WindowText(ip_adr_));
}

// The address is taken over first, so that the settings stored on closing hold what was typed
// last. Whether storing failed goes to closing_, which picks the step for Take.
void Form1Window::Close() {
    bool canClose = true;
    SyncAddress();
    form_.FormCloseQuery(canClose);
    if (canClose) Take(closing_.CloseAsked(form_.SettingsProblem()));
}

// Carries out the step closing_ chose: Stay and ShowNotice return with the window open, the other
// two go on to destroy it. It is reached from Close and again at the end of RunOperation, when the
// window may already be gone.
void Form1Window::Take(WindowClosing::Step step) {
    switch (step) {
        case WindowClosing::Step::Stay:
            return;
        case WindowClosing::Step::ShowNotice:
            reacted_ = Clock::now();
            SetText(tcperr_, kClosingAfterUpload);
            // Set after the notice is written; from here on StatusChanged leaves the field alone,
            // though the upload goes on reporting.
            noticeShown_ = true;
            SetTooltip(kClosingAfterUploadTip);
            return;
        case WindowClosing::Step::TellAndHide:
            // Noted before Tell, which returns only when the message box is dismissed; that wait
            // is not to count as reaction time.
            reacted_ = Clock::now();
            Tell(kSettingsNotSaved, closing_.Problem());
            break;
        case WindowClosing::Step::HideNow:
            reacted_ = Clock::now();
            break;
    }
    // DestroyWindow runs ForgetControls through WM_DESTROY before it returns, while an operation's
    // handler may still be running further up the stack.
    if (operationRunning_) hiddenDuringOperation_ = true;
    if (window_ != nullptr) ::DestroyWindow(window_);
}

void Form1Window::Tell(const char* heading, const std::string& reason) {
    // The timer is set before MessageBoxW, which blocks; the box's own message loop delivers it
    // after about 300 ms and DismissMessageBox closes the box.
    if (selfTest_) {
        std::printf("message: %s | %s\n", heading, reason.c_str());
        std::fflush(stdout);
        ::SetTimer(nullptr, 0, 300, DismissMessageBox);
    }
    const std::wstring text = Widen(std::string(heading) + "\n\n" + reason);
    ::MessageBoxW(window_, text.c_str(), Widen(kCaption).c_str(), MB_OK | MB_ICONWARNING);
}

// Compares the text of the names, not the pointers; null for an unknown name, and for every name
// after ForgetControls.
HWND Form1Window::Named(const char* name) const {
    for (const Control& c : controls_) {
        if (std::string(c.name) == name) return c.hwnd;
    }
    return nullptr;
}

void Form1Window::ArmClick() {
    clickArmed_ = true;
    // The reaction is measured from this time, so a pump that stands still counts as delay: with
    // 100 ms set and messages first handled after 250 ms, at least 150 ms are reported.
    clickDue_ = Clock::now() + std::chrono::milliseconds(script_->clickAfterMs);
    // The timer's message comes only while the window processes its messages.
    ::SetTimer(window_, 1, static_cast<UINT>(script_->clickAfterMs), &Form1Window::ScriptedClick);
}

// The timer would repeat, so it is stopped first and the click happens once.
void CALLBACK Form1Window::ScriptedClick(HWND hwnd, UINT, UINT_PTR id, DWORD) {
    ::KillTimer(hwnd, id);
    auto* self = reinterpret_cast<Form1Window*>(::GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (self == nullptr) return;
    // Read before the click, since the status may change while the reaction is awaited.
    const std::string during = self->form_.StatusText();
    // A timer may come a little before the due time; the reaction is looked for from the click on.
    const Clock::time_point clicked = Clock::now();
    // A click of the left mouse button on "Выход", through the message queue as the mouse's.
    const HWND button = self->Named("Button1");
    // The middle of a button of 78 by 20 pixels.
    const LPARAM middle = MAKELPARAM(39, 10);
    ::PostMessageW(button, WM_LBUTTONDOWN, MK_LBUTTON, middle);
    ::PostMessageW(button, WM_LBUTTONUP, 0, middle);
    const auto limit = Clock::now() + std::chrono::seconds(5);
    // The click is only posted, so messages must be processed here for it to take effect. An
    // earlier reaction does not count, and after five seconds the wait is given up.
    while (self->reacted_ < clicked && Clock::now() < limit) {
        self->pump_.ProcessMessages();
        ::Sleep(1);
    }
    if (self->reacted_ < clicked) {
        std::printf("close: \"Выход\" during \"%s\": no reaction\n", during.c_str());
    } else {
        // A reaction before the due time counts as 0 ms instead of a negative time; one 12 ms
        // after it gives 12.
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
            std::max(self->reacted_, self->clickDue_) - self->clickDue_);
        std::printf("close: \"Выход\" during \"%s\": reacted in %ld ms (%s)\n", during.c_str(),
                    static_cast<long>(ms.count()), self->noticeShown_ ? "notice shown" : "window closed");
    }
    std::fflush(stdout);
    // The picture of the window as it tells that it closes after the upload.
    if (self->noticeShown_ && !self->screenshot_.empty()) {
        ::RedrawWindow(hwnd, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW | RDW_ALLCHILDREN);
        if (!self->SaveScreenshot(self->screenshot_)) std::printf("screenshot failed\n");
    }
}

// Runs on WM_DESTROY, just before the system destroys the child windows. The null handles and
// empty lists are what later calls from a still running operation find.
void Form1Window::ForgetControls() {
    window_ = nullptr;
    ip_adr_ = tcperr_ = version_ = Gauge1_ = memo_ = label8_ = label3_ = tooltip_ = nullptr;
    controls_.clear();
    operationButtons_.clear();
    pump_.SetWindow(nullptr);
}

// The handler runs to its end inside this call, while messages may be processed in between; the
// operation buttons are therefore disabled so that no second operation starts within the first.
void Form1Window::RunOperation(void (TForm1::*handler)(), WindowClosing::Operation operation) {
    for (const HWND b : operationButtons_) ::EnableWindow(b, FALSE);
    SetTooltip(std::string());
    SyncAddress();
    closing_.OperationStarted(operation);
    operationRunning_ = true;
    (form_.*handler)();
    operationRunning_ = false;
    // If the window closed meanwhile, the list is empty and nothing is touched. OperationEnded
    // then yields the step that is due now, such as a close put off until the upload's end.
    for (const HWND b : operationButtons_) ::EnableWindow(b, TRUE);
    Take(closing_.OperationEnded());
}

// Sent, not posted, so Close has run when this returns; with the window gone it does nothing.
void Form1Window::CloseRequested() {
    if (window_ != nullptr) ::SendMessageW(window_, WM_CLOSE, 0, 0);
}

}  // namespace fwflash
