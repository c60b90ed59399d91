// The Win32 window's controls: how they are made and laid out, and what they show.
#include <algorithm>

#include "core/FormTexts.h"
#include "gui/win32/Form1Win32.h"
#include "gui/win32/PngImage.h"
#include "platform/System.h"

namespace fwflash {

Form1Window::Form1Window(SettingsStore& settings, CommandRunner& addressCacheReset,
                         const CommandLine& commandLine)
    : versionClient_(NewTcpClient()),
      uploadClient_(NewTcpClient()),
      form_({*versionClient_, *uploadClient_, dialog_, settings, addressCacheReset, pump_, sleeper_, *this},
            commandLine.ports, commandLine.uploadWait),
      selfTest_(commandLine.command == CommandLine::Command::SelfTestWindow) {
    MakeFonts();
    Build();
    form_.FormCreate();
    if (commandLine.address) form_.SetAddressText(*commandLine.address);
    SetText(ip_adr_, form_.AddressText());
    if (!commandLine.script.empty()) screenshot_ = commandLine.screenshot;
}

// The window goes before the fonts, which its controls still use. A window closed earlier is not
// destroyed again, because ForgetControls has set window_ to null on WM_DESTROY.
Form1Window::~Form1Window() {
    if (window_ != nullptr) ::DestroyWindow(window_);
    for (const HFONT font : {windowFont_, boldFont_, memoFont_}) {
        if (font != nullptr) ::DeleteObject(font);
    }
}

void Form1Window::Show() {
    // The layout counts in client pixels, so the frame is added around them. Left and top come out
    // negative: with borders of 3 pixels the frame runs from -3 to kWidth + 3, and w is kWidth +
    // 6.
    RECT frame{0, 0, kWidth, kHeight};
    ::AdjustWindowRectEx(&frame, kStyle, FALSE, kExStyle);
    const int w = frame.right - frame.left;
    const int h = frame.bottom - frame.top;
    ::SetWindowPos(window_, nullptr, (::GetSystemMetrics(SM_CXSCREEN) - w) / 2,
                   (::GetSystemMetrics(SM_CYSCREEN) - h) / 2, w, h, SWP_NOZORDER);
    ::ShowWindow(window_, SW_SHOWNORMAL);
    ::UpdateWindow(window_);
}

// Gives the window at least 400 ms (20 rounds of 20 ms) to handle its messages and paint what is
// invalid. window_ is tested in each round because a handled message may have closed the window.
void Form1Window::Settle() {
    for (int i = 0; i < 20; ++i) {
        pump_.ProcessMessages();
        if (window_ != nullptr) ::RedrawWindow(window_, nullptr, nullptr, RDW_UPDATENOW | RDW_ALLCHILDREN);
        ::Sleep(20);
    }
}

// BM_CLICK is sent, not posted, so the button's WM_COMMAND and the operation it starts run inside
// this call.
void Form1Window::Click(const char* name) {
    for (const Control& c : controls_) {
        if (std::string(c.name) == name) ::SendMessageW(c.hwnd, BM_CLICK, 0, 0);
    }
}

void Form1Window::List(std::FILE* out) const {
    RECT client;
    ::GetClientRect(window_, &client);
    std::fprintf(out, "Form1 \"%s\" %ldx%ld\n", WindowText(window_).c_str(), client.right, client.bottom);
    // Controls of the group box are listed relative to its corner, in the coordinates Build gives
    // them: the address box appears at 32,21 and not at its place in the window.
    for (const Control& c : controls_) {
        RECT r;
        ::GetWindowRect(c.hwnd, &r);
        ::MapWindowPoints(nullptr, window_, reinterpret_cast<POINT*>(&r), 2);
        const int dx = c.inGroup ? kGroupX : 0;
        const int dy = c.inGroup ? kGroupY : 0;
        // The memo's text has many lines; it is left empty here and listed line by line below.
        const std::string text = c.hwnd == memo_ ? std::string() : WindowText(c.hwnd);
        std::fprintf(out, "%s \"%s\" %ld,%ld %ldx%ld%s%s\n", c.name, text.c_str(), r.left - dx, r.top - dy,
                     r.right - r.left, r.bottom - r.top, ::IsWindowVisible(c.hwnd) ? "" : " hidden",
                     ::IsWindowEnabled(c.hwnd) ? "" : " inactive");
    }
    const std::string memo = WindowText(memo_);
    std::size_t start = 0;
    // Splits at each "\r\n". For "ab\r\ncd" the first round prints "ab" and moves start to 4; the
    // second finds no break, so substr takes the rest, "cd". An empty memo gives one empty line.
    for (int line = 1;; ++line) {
        const auto end = memo.find("\r\n", start);
        std::fprintf(out, "Memo1[%d] \"%s\"\n", line, memo.substr(start, end - start).c_str());
        if (end == std::string::npos) break;
        start = end + 2;
    }
    const auto items = ::SendMessageW(ip_adr_, CB_GETCOUNT, 0, 0);
    for (LRESULT i = 0; i < items; ++i) {
        // One character more than the length, for the zero that CB_GETLBTEXT writes; the resize
        // below drops it again, and an error (a negative count) gives an empty entry.
        std::wstring item(static_cast<std::size_t>(::SendMessageW(ip_adr_, CB_GETLBTEXTLEN, i, 0)) + 1,
                          L'\0');
        const auto got = ::SendMessageW(ip_adr_, CB_GETLBTEXT, i, reinterpret_cast<LPARAM>(item.data()));
        item.resize(static_cast<std::size_t>(got > 0 ? got : 0));
        std::fprintf(out, "ip_adr.list \"%s\"\n", Narrow(item).c_str());
    }
}

// Copies the client area through the window's own device context, so the picture holds what has
// been painted by then; a caller with fresh changes redraws first, as ScriptedClick does. False
// means that the copy or the writing failed.
bool Form1Window::SaveScreenshot(const std::string& path) const {
    const HDC screen = ::GetDC(window_);
    const HDC dc = ::CreateCompatibleDC(screen);
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = kWidth;
    info.bmiHeader.biHeight = -kHeight;  // top row first
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    const HBITMAP bitmap = ::CreateDIBSection(dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    bool ok = bitmap != nullptr;
    if (ok) {
        const HGDIOBJ old = ::SelectObject(dc, bitmap);
        // GDI may hold drawing back in a batch; the flush after the copy completes it before the
        // pixels are read straight from memory.
        ok = ::BitBlt(dc, 0, 0, kWidth, kHeight, screen, 0, 0, SRCCOPY) != 0;
        ::GdiFlush();
        ::SelectObject(dc, old);
    }
    std::vector<std::uint8_t> rgb;
    if (ok) {
        // A 32-bit pixel lies in memory as blue, green, red and an unused byte: 10 20 30 00
        // becomes 30 20 10. Rows of four-byte pixels need no padding, so one running index covers
        // the picture.
        const auto* bgra = static_cast<const std::uint8_t*>(bits);
        for (std::size_t i = 0; i < static_cast<std::size_t>(kWidth) * kHeight; ++i) {
            rgb.insert(rgb.end(), {bgra[4 * i + 2], bgra[4 * i + 1], bgra[4 * i]});
        }
    }
    // The memory behind bits belongs to the bitmap and goes with it, so the pixels had to be
    // copied to rgb before this.
    if (bitmap != nullptr) ::DeleteObject(bitmap);
    ::DeleteDC(dc);
    ::ReleaseDC(window_, screen);
    if (!ok) return false;
    const std::vector<std::uint8_t> png = EncodePng(rgb.data(), kWidth, kHeight);
    FILE* file = ::_wfopen(Widen(path).c_str(), L"wb");
    if (file == nullptr) return false;
    ok = std::fwrite(png.data(), 1, png.size(), file) == png.size();
    // fclose comes first in the condition, so the file is closed after a short write too. It also
    // writes out buffered data, so its failure counts as a failed save.
    return std::fclose(file) == 0 && ok;
}

// gauge_ is the state handed to the gauge control in Build. The percentage is also set as the
// control's text, which is where List reads it; the repaint itself waits for the next WM_PAINT.
void Form1Window::GaugeChanged(int progress, Rgb color) {
    gauge_.progress = progress;
    gauge_.color = ToColorRef(color);
    SetText(Gauge1_, std::to_string(progress) + "%");
    if (Gauge1_ != nullptr) ::InvalidateRect(Gauge1_, nullptr, FALSE);
}

// 15 is the width Build gives this label: it grows with a longer version text and shrinks back,
// but not below that.
void Form1Window::VersionChanged(const std::string& text) {
    SetText(version_, text);
    FitLabel(version_, 15);
}

// The reason goes to standard error and into the error field's tooltip, where it stays until the
// next operation or another text replaces it.
void Form1Window::Problem(const std::string& text) {
    std::fprintf(stderr, "fwflash: %s\n", text.c_str());
    std::fflush(stderr);
    SetTooltip(text);
}

// Describes the one tool of the tooltip, the error field. Adding and updating must name the same
// hwnd and uId, so both take it from here. lpszText points into tooltipText_, so the structure is
// good only until that string changes.
TTTOOLINFOW Form1Window::ErrorFieldTool() {
    TTTOOLINFOW tool{};
    tool.cbSize = sizeof tool;
    tool.hwnd = window_;
    tool.uFlags = TTF_IDISHWND | TTF_SUBCLASS;
    tool.uId = reinterpret_cast<UINT_PTR>(tcperr_);
    tool.lpszText = tooltipText_.data();
    return tool;
}

void Form1Window::SetTooltip(const std::string& text) {
    if (tooltip_ == nullptr || tcperr_ == nullptr) return;
    // The string changes before ErrorFieldTool takes its pointer; the other way round the tool
    // could point to freed memory. An empty text switches the tooltip off.
    tooltipText_ = Widen(text);
    TTTOOLINFOW tool = ErrorFieldTool();
    ::SendMessageW(tooltip_, TTM_UPDATETIPTEXTW, 0, reinterpret_cast<LPARAM>(&tool));
    ::SendMessageW(tooltip_, TTM_ACTIVATE, text.empty() ? FALSE : TRUE, 0);
}

// Compares without regard to case, since the system may report a class as "Static" though the
// control was created as "STATIC".
bool Form1Window::WindowClassIs(HWND hwnd, const wchar_t* name) {
    wchar_t found[32] = {};
    ::GetClassNameW(hwnd, found, 32);
    return ::lstrcmpiW(found, name) == 0;
}

int Form1Window::Width(HWND hwnd) {
    RECT r;
    ::GetWindowRect(hwnd, &r);
    return r.right - r.left;
}

// Sets the label's width to its text in its own font, but at least minimumWidth: with a minimum of
// 15, a text of 40 pixels gives 40 and one of 9 gives 15. Position and height stay.
void Form1Window::FitLabel(HWND label, int minimumWidth) const {
    if (label == nullptr) return;
    const HDC dc = ::GetDC(label);
    // A fresh device context carries the system's default font, which would measure a different
    // width; the label's font is selected for the measuring and put back before the release.
    const HGDIOBJ old = ::SelectObject(dc, reinterpret_cast<HFONT>(::SendMessageW(label, WM_GETFONT, 0, 0)));
    const std::wstring text = Widen(WindowText(label));
    SIZE size{};
    ::GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &size);
    ::SelectObject(dc, old);
    ::ReleaseDC(label, dc);
    RECT before;
    ::GetWindowRect(label, &before);
    ::SetWindowPos(label, nullptr, 0, 0, std::max<int>(minimumWidth, size.cx), before.bottom - before.top,
                   SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    // What the label covered and covers now is painted again, the controls there included.
    RECT after;
    ::GetWindowRect(label, &after);
    // The union covers both directions: when a label shrinks from 40 to 15 pixels, the 25 it
    // leaves are painted too. The rectangles are in screen coordinates and are mapped to the
    // window's for RedrawWindow.
    RECT both;
    ::UnionRect(&both, &before, &after);
    ::MapWindowPoints(nullptr, window_, reinterpret_cast<POINT*>(&both), 2);
    ::RedrawWindow(window_, &both, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN);
}

// A negative height asks CreateFontW for the height of the characters themselves, without the
// internal leading. The Russian character set is requested for the window's Cyrillic texts.
HFONT Form1Window::Font(const wchar_t* face, int height, int weight) {
    return ::CreateFontW(-height, 0, 0, 0, weight, FALSE, FALSE, FALSE, RUSSIAN_CHARSET, OUT_DEFAULT_PRECIS,
                         CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, DEFAULT_PITCH | FF_SWISS, face);
}

void Form1Window::MakeFonts() {
    windowFont_ = Font(L"MS Sans Serif", 11, FW_NORMAL);
    boldFont_ = Font(L"MS Sans Serif", 12, FW_BOLD);
    memoFont_ = Font(L"Arial", 9, FW_NORMAL);
    // The gauge only borrows this font; the destructor deletes it once, as windowFont_.
    gauge_.font = windowFont_;
}

// Buttons with operation set are those RunOperation disables while a handler runs and
// WatchButtonsDuring checks. "Выход" is not among them, so it can be clicked during an upload.
HWND Form1Window::Button(const char* name, int x, int y, const char* text, int id, bool operation) {
    const HWND b =
        Add(name, false, L"BUTTON", text, BS_PUSHBUTTON | WS_TABSTOP, 0, x, y, 78, 20, id, windowFont_);
    if (operation) operationButtons_.push_back(b);
    return b;
}

void Form1Window::Build() {
    const HINSTANCE instance = ::GetModuleHandleW(nullptr);
    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof windowClass;
    windowClass.lpfnWndProc = WindowProc;
    windowClass.hInstance = instance;
    windowClass.hIcon = ::LoadIconW(nullptr, IDI_APPLICATION);
    windowClass.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
    // A class background may be a system colour's index plus one instead of a brush handle.
    windowClass.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<INT_PTR>(COLOR_BTNFACE + 1));
    windowClass.lpszClassName = kWindowClass;
    ::RegisterClassExW(&windowClass);
    WNDCLASSEXW gaugeClass{};
    gaugeClass.cbSize = sizeof gaugeClass;
    gaugeClass.lpfnWndProc = GaugeProc;
    gaugeClass.hInstance = instance;
    gaugeClass.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
    gaugeClass.lpszClassName = kGaugeClass;
    ::RegisterClassExW(&gaugeClass);

    // The last argument reaches WindowProc with WM_NCCREATE and ties the window to this object, so
    // Handle already serves messages sent during creation.
    window_ = ::CreateWindowExW(kExStyle, kWindowClass, Widen(kCaption).c_str(), kStyle, CW_USEDEFAULT,
                                CW_USEDEFAULT, kWidth, kHeight, nullptr, nullptr, instance, this);
    if (window_ == nullptr) return;
    ::SendMessageW(window_, WM_SETFONT, reinterpret_cast<WPARAM>(windowFont_), FALSE);
    // The pump needs the window before any handler runs; ForgetControls takes it back when the
    // window is destroyed.
    pump_.SetWindow(window_);
    dialog_.SetOwner(window_);

    // Created in the keyboard tab order: the group box (the address box), the memo,
    // "SD update", "Версия", "Выход", "Обновить".
    const HWND group = Add("GroupBox2", false, L"BUTTON", "Обновление прошивки RM7402", BS_GROUPBOX, 0,
                           kGroupX, kGroupY, 408, 97, kIdFirstLabel + 99, windowFont_);
    label8_ = Label("Label8", true, 13, 24, 13, 13, "IP", boldFont_);
    // For a drop-down box the height of 120 includes the opened list; the closed field takes its
    // height from the font.
    ip_adr_ = Add("ip_adr", true, L"COMBOBOX", "", CBS_DROPDOWN | CBS_AUTOHSCROLL | WS_VSCROLL | WS_TABSTOP,
                  0, 32, 21, 105, 120, kIdAddress, windowFont_);
    for (const char* a : kAddressList) {
        ::SendMessageW(ip_adr_, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(Widen(a).c_str()));
    }
    label3_ = Label("Label3", true, 157, 25, 48, 13, "Версия:", boldFont_);
    version_ = Label("version", true, 211, 24, 15, 13, form_.VersionText(), windowFont_);
    Gauge1_ = Add("Gauge1", true, kGaugeClass, "", 0, WS_EX_CLIENTEDGE, 13, 50, 383, 15, kIdFirstLabel + 98,
                  windowFont_, &gauge_);
    GaugeChanged(form_.GaugeProgress(), form_.GaugeColor());
    // SS_NOTIFY lets the static control receive the mouse, without which the tooltip would not
    // notice the pointer over it. SS_NOPREFIX shows an "&" in a message as it is.
    tcperr_ = Add("tcperr", true, L"STATIC", "", SS_LEFTNOWORDWRAP | SS_NOPREFIX | SS_NOTIFY, 0, 11, 71, 387,
                  13, kIdFirstLabel + 97, boldFont_);
    memo_ = Add("Memo1", false, L"EDIT", MemoText(),
                ES_MULTILINE | ES_READONLY | ES_AUTOVSCROLL | WS_VSCROLL | WS_TABSTOP, WS_EX_CLIENTEDGE, 1,
                103, 560, 282, kIdMemo, memoFont_);
    ::SetWindowLongPtrW(memo_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    // MemoProc looks up this object in the memo's user data, so the pointer is stored above before
    // the procedure is exchanged. The former procedure is kept because MemoProc passes the edit's
    // work on to it.
    memoDefault_ = reinterpret_cast<WNDPROC>(
        ::SetWindowLongPtrW(memo_, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&Form1Window::MemoProc)));
    Button("Button2", 415, 55, "SD update", kIdButton2, true);
    Button("ver", 415, 7, "Версия", kIdVer, true);
    Button("Button1", 415, 80, "Выход", kIdButton1, false);
    Button("Button4", 415, 31, "Обновить", kIdButton4, true);
    Label("Label1", false, 498, 3, 54, 13, kReleaseDate, windowFont_);
    Label("Label2", false, 497, 15, 57, 13, kMakerAddress, windowFont_);
    // A font wider than the original's must not cut a label's text.
    for (const Control& c : controls_) {
        // With its present width as the minimum, a label can only grow. The error field keeps its
        // fixed width, and the version label is fitted by VersionChanged.
        if (c.hwnd != tcperr_ && c.hwnd != version_ && WindowClassIs(c.hwnd, L"Static"))
            FitLabel(c.hwnd, Width(c.hwnd));
    }
    // The group box lies under the controls it frames.
    ::SetWindowPos(group, HWND_BOTTOM, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    // Comes after the error field is created, since the tooltip is attached to its handle.
    MakeTooltip();
}

void Form1Window::MakeTooltip() {
    INITCOMMONCONTROLSEX controls{sizeof controls, ICC_WIN95_CLASSES};
    ::InitCommonControlsEx(&controls);
    // The tooltip is owned by the window and destroyed with it. It starts inactive, until
    // SetTooltip gets a text; the maximum width of 400 lets long reasons wrap.
    tooltip_ = ::CreateWindowExW(WS_EX_TOPMOST, TOOLTIPS_CLASSW, nullptr, WS_POPUP | TTS_ALWAYSTIP, 0, 0, 0,
                                 0, window_, nullptr, ::GetModuleHandleW(nullptr), nullptr);
    if (tooltip_ == nullptr) return;
    TTTOOLINFOW tool = ErrorFieldTool();
    ::SendMessageW(tooltip_, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&tool));
    ::SendMessageW(tooltip_, TTM_SETMAXTIPWIDTH, 0, 400);
    ::SendMessageW(tooltip_, TTM_ACTIVATE, FALSE, 0);
}

// An edit control breaks lines only at "\r\n", so "a\nb" becomes "a\r\nb"; List splits the memo at
// the same pair.
std::string Form1Window::MemoText() {
    std::string text;
    for (const char* c = kInstructions; *c != '\0'; ++c) {
        if (*c == '\n') text.push_back('\r');
        text.push_back(*c);
    }
    return text;
}

void Form1Window::StatusChanged(const std::string& text) {
    // Arms the scripted click at the first status equal to the awaited one; clickArmed_ keeps a
    // repeated status from starting a second timer.
    if (script_ != nullptr && !clickArmed_ && script_->waitStatus != nullptr && text == script_->waitStatus) {
        ArmClick();
    }
    // The notice that the window closes after the upload stays until it does.
    if (!noticeShown_) SetText(tcperr_, text);
}

// Runs press with a check hooked into the pump and tells whether the operation buttons were
// disabled at each check; a single enabled one makes the result false for good. If no check falls
// within an operation, the result is true.
bool Form1Window::WatchButtonsDuring(const std::function<void()>& press) {
    bool rested = true;
    pump_.watch = [&] {
        // RunOperation sets this flag after disabling the buttons and clears it before enabling
        // them, so the checks fall only where they must be disabled.
        if (!operationRunning_) return;
        for (const HWND b : operationButtons_) rested = rested && !::IsWindowEnabled(b);
    };
    press();
    // The hook refers to the local rested and must be gone before the function returns.
    pump_.watch = nullptr;
    return rested;
}

}  // namespace fwflash
