// The native window of fwflash on Windows: the fixed dialog "RM7402 - обновление ПО" with its
// controls, bound to the window unit's handlers. Every text goes to the system as UTF-16.
#include "gui/Form1Window.h"

#include <windows.h>
// After windows.h:
#include <commctrl.h>
#include <commdlg.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/FormTexts.h"
#include "core/ReadOnlySettings.h"
#include "core/main.h"
#include "gui/win32/PngImage.h"
#include "platform/DetachedCommand.h"
#include "platform/System.h"
#include "platform/win32/Utf16.h"

namespace fwflash {
namespace {

constexpr int kWidth = 561;
constexpr int kHeight = 387;
constexpr int kGroupX = 1;  // GroupBox2's place: the controls in it are placed from here
constexpr int kGroupY = 0;
constexpr COLORREF kGreen = RGB(0, 128, 0);
constexpr COLORREF kBlue = RGB(0, 0, 255);

const wchar_t* const kWindowClass = L"fwflash.TForm1";
const wchar_t* const kGaugeClass = L"fwflash.TGauge";

// Control identifiers; none is IDOK or IDCANCEL, so Enter and Escape start nothing.
enum Id : int { kIdAddress = 101, kIdVer, kIdButton4, kIdButton2, kIdButton1, kIdMemo, kIdFirstLabel = 200 };

COLORREF ToColorRef(Rgb c) {
    return RGB(c.r, c.g, c.b);
}

std::string WindowText(HWND hwnd) {
    const int length = ::GetWindowTextLengthW(hwnd);
    std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
    const int got = ::GetWindowTextW(hwnd, text.data(), length + 1);
    text.resize(static_cast<std::size_t>(got > 0 ? got : 0));
    return Narrow(text);
}

void SetText(HWND hwnd, const std::string& text) {
    if (hwnd != nullptr) ::SetWindowTextW(hwnd, Widen(text).c_str());
}

// The platform's file-open dialog, filtered to "*.bin" and "*.*".
class OpenFileDialog final : public FileDialog {
  public:
    void SetOwner(HWND owner) { owner_ = owner; }
    bool Execute() override {
        const std::wstring current = Widen(fileName_);
        const auto slash = current.find_last_of(L"\\/");
        std::wstring folder = slash == std::wstring::npos ? std::wstring() : current.substr(0, slash);
        std::wstring name = slash == std::wstring::npos ? current : current.substr(slash + 1);
        std::vector<wchar_t> buffer(32768, L'\0');
        name.copy(buffer.data(), std::min(name.size(), buffer.size() - 1));

        OPENFILENAMEW dialog{};
        dialog.lStructSize = sizeof dialog;
        dialog.hwndOwner = owner_;
        dialog.lpstrFilter = L"*.bin\0*.bin\0*.*\0*.*\0";
        dialog.nFilterIndex = 1;
        dialog.lpstrFile = buffer.data();
        dialog.nMaxFile = static_cast<DWORD>(buffer.size());
        dialog.lpstrInitialDir = folder.empty() ? nullptr : folder.c_str();
        dialog.Flags = OFN_EXPLORER | OFN_HIDEREADONLY | OFN_ENABLESIZING;
        if (!::GetOpenFileNameW(&dialog)) return false;
        fileName_ = Narrow(buffer.data());
        return true;
    }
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

LRESULT CALLBACK GaugeProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    auto* state = reinterpret_cast<GaugeState*>(::GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    switch (message) {
        case WM_NCCREATE: {
            const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lParam);
            ::SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
            break;
        }
        case WM_ERASEBKGND:
            return 1;
        case WM_PAINT: {
            PAINTSTRUCT paint;
            const HDC target = ::BeginPaint(hwnd, &paint);
            RECT all;
            ::GetClientRect(hwnd, &all);
            // Drawn off screen first, so that the frequent updates of an upload do not flicker.
            const HDC dc = ::CreateCompatibleDC(target);
            const HBITMAP bitmap = ::CreateCompatibleBitmap(target, all.right, all.bottom);
            const HGDIOBJ oldBitmap = ::SelectObject(dc, bitmap);
            ::FillRect(dc, &all, static_cast<HBRUSH>(::GetStockObject(WHITE_BRUSH)));
            if (state != nullptr) {
                RECT bar = all;
                bar.right = all.right * state->progress / 100;
                const HBRUSH brush = ::CreateSolidBrush(state->color);
                ::FillRect(dc, &bar, brush);
                ::DeleteObject(brush);
                const HGDIOBJ oldFont = ::SelectObject(dc, state->font);
                ::SetBkMode(dc, TRANSPARENT);
                ::SetTextColor(dc, RGB(0, 0, 0));
                const std::wstring text = std::to_wstring(state->progress) + L"%";
                ::DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &all,
                            DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
                ::SelectObject(dc, oldFont);
            }
            ::BitBlt(target, 0, 0, all.right, all.bottom, dc, 0, 0, SRCCOPY);
            ::SelectObject(dc, oldBitmap);
            ::DeleteObject(bitmap);
            ::DeleteDC(dc);
            ::EndPaint(hwnd, &paint);
            return 0;
        }
        default:
            break;
    }
    return ::DefWindowProcW(hwnd, message, wParam, lParam);
}

class Form1Window final : public FormView {
  public:
    Form1Window(SettingsStore& settings, CommandRunner& addressCacheReset, const CommandLine& commandLine)
        : versionClient_(NewTcpClient()),
          uploadClient_(NewTcpClient()),
          form_(
              {*versionClient_, *uploadClient_, dialog_, settings, addressCacheReset, pump_, sleeper_, *this},
              commandLine.ports) {
        MakeFonts();
        Build();
        form_.FormCreate();
        if (commandLine.address) form_.SetAddressText(*commandLine.address);
        SetText(ip_adr_, form_.AddressText());
    }
    ~Form1Window() override {
        if (window_ != nullptr) ::DestroyWindow(window_);
        for (const HFONT font : {windowFont_, boldFont_, memoFont_}) {
            if (font != nullptr) ::DeleteObject(font);
        }
    }
    Form1Window(const Form1Window&) = delete;
    Form1Window& operator=(const Form1Window&) = delete;

    bool Created() const { return window_ != nullptr; }

    void Show() {
        RECT frame{0, 0, kWidth, kHeight};
        ::AdjustWindowRectEx(&frame, kStyle, FALSE, kExStyle);
        const int w = frame.right - frame.left;
        const int h = frame.bottom - frame.top;
        ::SetWindowPos(window_, nullptr, (::GetSystemMetrics(SM_CXSCREEN) - w) / 2,
                       (::GetSystemMetrics(SM_CYSCREEN) - h) / 2, w, h, SWP_NOZORDER);
        ::ShowWindow(window_, SW_SHOWNORMAL);
        ::UpdateWindow(window_);
    }

    Win32MessagePump& Pump() { return pump_; }

    // Lets the window paint all it has to.
    void Settle() {
        for (int i = 0; i < 20; ++i) {
            pump_.ProcessMessages();
            if (window_ != nullptr)
                ::RedrawWindow(window_, nullptr, nullptr, RDW_UPDATENOW | RDW_ALLCHILDREN);
            ::Sleep(20);
        }
    }

    // Presses a button the way the mouse does; it returns when the button's handler has.
    void Click(const char* name) {
        for (const Control& c : controls_) {
            if (std::string(c.name) == name) ::SendMessageW(c.hwnd, BM_CLICK, 0, 0);
        }
    }

    // Clicks "Версия" and reports whether any operation button could be pressed while it ran.
    bool ClickVersionAndWatchButtons() {
        bool rested = true;
        pump_.watch = [&] {
            for (const HWND b : operationButtons_) rested = rested && !::IsWindowEnabled(b);
        };
        Click("ver");
        pump_.watch = nullptr;
        return rested;
    }

    // The controls and their texts, one per line, as the self-test lists them.
    void List(std::FILE* out) const {
        RECT client;
        ::GetClientRect(window_, &client);
        std::fprintf(out, "Form1 \"%s\" %ldx%ld\n", WindowText(window_).c_str(), client.right, client.bottom);
        for (const Control& c : controls_) {
            RECT r;
            ::GetWindowRect(c.hwnd, &r);
            ::MapWindowPoints(nullptr, window_, reinterpret_cast<POINT*>(&r), 2);
            const int dx = c.inGroup ? kGroupX : 0;
            const int dy = c.inGroup ? kGroupY : 0;
            const std::string text = c.hwnd == memo_ ? std::string() : WindowText(c.hwnd);
            std::fprintf(out, "%s \"%s\" %ld,%ld %ldx%ld%s%s\n", c.name, text.c_str(), r.left - dx,
                         r.top - dy, r.right - r.left, r.bottom - r.top,
                         ::IsWindowVisible(c.hwnd) ? "" : " hidden",
                         ::IsWindowEnabled(c.hwnd) ? "" : " inactive");
        }
        const std::string memo = WindowText(memo_);
        std::size_t start = 0;
        for (int line = 1;; ++line) {
            const auto end = memo.find("\r\n", start);
            std::fprintf(out, "Memo1[%d] \"%s\"\n", line, memo.substr(start, end - start).c_str());
            if (end == std::string::npos) break;
            start = end + 2;
        }
        const auto items = ::SendMessageW(ip_adr_, CB_GETCOUNT, 0, 0);
        for (LRESULT i = 0; i < items; ++i) {
            std::wstring item(static_cast<std::size_t>(::SendMessageW(ip_adr_, CB_GETLBTEXTLEN, i, 0)) + 1,
                              L'\0');
            const auto got = ::SendMessageW(ip_adr_, CB_GETLBTEXT, i, reinterpret_cast<LPARAM>(item.data()));
            item.resize(static_cast<std::size_t>(got > 0 ? got : 0));
            std::fprintf(out, "ip_adr.list \"%s\"\n", Narrow(item).c_str());
        }
    }

    // The keyboard's tab order, from the address box round to it again, as the Tab key walks it.
    void ListTabOrder(std::FILE* out) const {
        std::string order;
        HWND at = ip_adr_;
        for (std::size_t step = 0; at != nullptr && step <= controls_.size(); ++step) {
            std::string name = "?";
            for (const Control& c : controls_) {
                if (c.hwnd == at) name = c.name;
            }
            order += (order.empty() ? "" : " ") + name;
            at = ::GetNextDlgTabItem(window_, at, FALSE);
            if (at == ip_adr_) break;
        }
        std::fprintf(out, "tab order: %s\n", order.c_str());
    }

    // The client area's picture, as it is on the screen, as a PNG file.
    bool SaveScreenshot(const std::string& path) const {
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
            ok = ::BitBlt(dc, 0, 0, kWidth, kHeight, screen, 0, 0, SRCCOPY) != 0;
            ::GdiFlush();
            ::SelectObject(dc, old);
        }
        std::vector<std::uint8_t> rgb;
        if (ok) {
            const auto* bgra = static_cast<const std::uint8_t*>(bits);
            for (std::size_t i = 0; i < static_cast<std::size_t>(kWidth) * kHeight; ++i) {
                rgb.insert(rgb.end(), {bgra[4 * i + 2], bgra[4 * i + 1], bgra[4 * i]});
            }
        }
        if (bitmap != nullptr) ::DeleteObject(bitmap);
        ::DeleteDC(dc);
        ::ReleaseDC(window_, screen);
        if (!ok) return false;
        const std::vector<std::uint8_t> png = EncodePng(rgb.data(), kWidth, kHeight);
        FILE* file = ::_wfopen(Widen(path).c_str(), L"wb");
        if (file == nullptr) return false;
        ok = std::fwrite(png.data(), 1, png.size(), file) == png.size();
        return std::fclose(file) == 0 && ok;
    }

    // FormView
    void StatusChanged(const std::string& text) override { SetText(tcperr_, text); }
    void GaugeChanged(int progress, Rgb color) override {
        gauge_.progress = progress;
        gauge_.color = ToColorRef(color);
        SetText(Gauge1_, std::to_string(progress) + "%");
        if (Gauge1_ != nullptr) ::InvalidateRect(Gauge1_, nullptr, FALSE);
    }
    void VersionChanged(const std::string& text) override {
        SetText(version_, text);
        FitLabel(version_, 15);
    }
    // The status line has no room for the reason: it goes into the line's tooltip (and to the
    // console, when there is one).
    void Problem(const std::string& text) override {
        std::fprintf(stderr, "fwflash: %s\n", text.c_str());
        std::fflush(stderr);
        SetTooltip(text);
    }
    void CloseRequested() override {
        if (window_ != nullptr) ::SendMessageW(window_, WM_CLOSE, 0, 0);
    }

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

    static LRESULT CALLBACK WindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
        if (message == WM_NCCREATE) {
            const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lParam);
            ::SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
        }
        auto* self = reinterpret_cast<Form1Window*>(::GetWindowLongPtrW(hwnd, GWLP_USERDATA));
        if (self == nullptr) return ::DefWindowProcW(hwnd, message, wParam, lParam);
        return self->Handle(hwnd, message, wParam, lParam);
    }

    LRESULT Handle(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
        switch (message) {
            case WM_COMMAND:
                Command(LOWORD(wParam), HIWORD(wParam));
                return 0;
            case WM_CTLCOLORSTATIC:
                return ColorFor(reinterpret_cast<HWND>(lParam), reinterpret_cast<HDC>(wParam));
            case WM_CLOSE:
                Close();
                return 0;
            case WM_QUERYENDSESSION: {
                // The session ends: the settings are stored as at any close.
                bool canClose = true;
                SyncAddress();
                form_.FormCloseQuery(canClose);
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

    void Command(int id, int notification) {
        switch (id) {
            case kIdVer:
                RunOperation(&TForm1::verClick);
                break;
            case kIdButton4:
                RunOperation(&TForm1::Button4Click);
                break;
            case kIdButton2:
                RunOperation(&TForm1::Button2Click);
                break;
            case kIdButton1:
                form_.Button1Click();
                break;
            case kIdAddress:
                if (notification == CBN_EDITCHANGE) SyncAddress();
                if (notification == CBN_SELCHANGE) {
                    // The box's text changes only after this notification: take the chosen entry.
                    const auto index = ::SendMessageW(ip_adr_, CB_GETCURSEL, 0, 0);
                    if (index != CB_ERR) {
                        std::wstring item(
                            static_cast<std::size_t>(::SendMessageW(ip_adr_, CB_GETLBTEXTLEN, index, 0)) + 1,
                            L'\0');
                        const auto got = ::SendMessageW(ip_adr_, CB_GETLBTEXT, index,
                                                        reinterpret_cast<LPARAM>(item.data()));
                        item.resize(static_cast<std::size_t>(got > 0 ? got : 0));
                        form_.SetAddressText(Narrow(item));
                    }
                }
                break;
            default:
                break;  // Enter and Escape (IDOK, IDCANCEL) do nothing
        }
    }

    LRESULT ColorFor(HWND control, HDC dc) {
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

    void SyncAddress() {
        if (ip_adr_ != nullptr) form_.SetAddressText(WindowText(ip_adr_));
    }

    // Asked to close by any means: the settings are stored and the window goes. An operation
    // that is running goes on to its end; the program ends after it.
    void Close() {
        bool canClose = true;
        SyncAddress();
        form_.FormCloseQuery(canClose);
        if (canClose && window_ != nullptr) ::DestroyWindow(window_);
    }

    // The window is gone: what an operation still shows goes nowhere.
    void ForgetControls() {
        window_ = nullptr;
        ip_adr_ = tcperr_ = version_ = Gauge1_ = memo_ = label8_ = label3_ = tooltip_ = nullptr;
        controls_.clear();
        operationButtons_.clear();
        pump_.SetWindow(nullptr);
    }

    // One operation at a time: the buttons that start one rest while it runs. "Выход" and the
    // close box still close the window.
    void RunOperation(void (TForm1::*handler)()) {
        for (const HWND b : operationButtons_) ::EnableWindow(b, FALSE);
        SetTooltip(std::string());
        SyncAddress();
        (form_.*handler)();
        for (const HWND b : operationButtons_) ::EnableWindow(b, TRUE);
    }

    // The tooltip's entry for the error field; its text is tooltipText_.
    TTTOOLINFOW ErrorFieldTool() {
        TTTOOLINFOW tool{};
        tool.cbSize = sizeof tool;
        tool.hwnd = window_;
        tool.uFlags = TTF_IDISHWND | TTF_SUBCLASS;
        tool.uId = reinterpret_cast<UINT_PTR>(tcperr_);
        tool.lpszText = tooltipText_.data();
        return tool;
    }

    void SetTooltip(const std::string& text) {
        if (tooltip_ == nullptr || tcperr_ == nullptr) return;
        tooltipText_ = Widen(text);
        TTTOOLINFOW tool = ErrorFieldTool();
        ::SendMessageW(tooltip_, TTM_UPDATETIPTEXTW, 0, reinterpret_cast<LPARAM>(&tool));
        ::SendMessageW(tooltip_, TTM_ACTIVATE, text.empty() ? FALSE : TRUE, 0);
    }

    static bool WindowClassIs(HWND hwnd, const wchar_t* name) {
        wchar_t found[32] = {};
        ::GetClassNameW(hwnd, found, 32);
        return ::lstrcmpiW(found, name) == 0;
    }

    static int Width(HWND hwnd) {
        RECT r;
        ::GetWindowRect(hwnd, &r);
        return r.right - r.left;
    }

    // Labels grow with their text, as the original's auto-sized labels do.
    void FitLabel(HWND label, int minimumWidth) const {
        if (label == nullptr) return;
        const HDC dc = ::GetDC(label);
        const HGDIOBJ old =
            ::SelectObject(dc, reinterpret_cast<HFONT>(::SendMessageW(label, WM_GETFONT, 0, 0)));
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
        RECT both;
        ::UnionRect(&both, &before, &after);
        ::MapWindowPoints(nullptr, window_, reinterpret_cast<POINT*>(&both), 2);
        ::RedrawWindow(window_, &both, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN);
    }

    static HFONT Font(const wchar_t* face, int height, int weight) {
        return ::CreateFontW(-height, 0, 0, 0, weight, FALSE, FALSE, FALSE, RUSSIAN_CHARSET,
                             OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY,
                             DEFAULT_PITCH | FF_SWISS, face);
    }

    void MakeFonts() {
        windowFont_ = Font(L"MS Sans Serif", 11, FW_NORMAL);
        boldFont_ = Font(L"MS Sans Serif", 12, FW_BOLD);
        memoFont_ = Font(L"Arial", 9, FW_NORMAL);
        gauge_.font = windowFont_;
    }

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

    HWND Button(const char* name, int x, int y, const char* text, int id, bool operation) {
        const HWND b =
            Add(name, false, L"BUTTON", text, BS_PUSHBUTTON | WS_TABSTOP, 0, x, y, 78, 20, id, windowFont_);
        if (operation) operationButtons_.push_back(b);
        return b;
    }

    void Build() {
        const HINSTANCE instance = ::GetModuleHandleW(nullptr);
        WNDCLASSEXW windowClass{};
        windowClass.cbSize = sizeof windowClass;
        windowClass.lpfnWndProc = WindowProc;
        windowClass.hInstance = instance;
        windowClass.hIcon = ::LoadIconW(nullptr, IDI_APPLICATION);
        windowClass.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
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

        window_ = ::CreateWindowExW(kExStyle, kWindowClass, Widen(kCaption).c_str(), kStyle, CW_USEDEFAULT,
                                    CW_USEDEFAULT, kWidth, kHeight, nullptr, nullptr, instance, this);
        if (window_ == nullptr) return;
        ::SendMessageW(window_, WM_SETFONT, reinterpret_cast<WPARAM>(windowFont_), FALSE);
        pump_.SetWindow(window_);
        dialog_.SetOwner(window_);

        // Created in the keyboard tab order: the group box (the address box), the memo,
        // "SD update", "Версия", "Выход", "Обновить".
        const HWND group = Add("GroupBox2", false, L"BUTTON", "Обновление прошивки RM7402", BS_GROUPBOX, 0,
                               kGroupX, kGroupY, 408, 97, kIdFirstLabel + 99, windowFont_);
        label8_ = Label("Label8", true, 13, 24, 13, 13, "IP", boldFont_);
        ip_adr_ =
            Add("ip_adr", true, L"COMBOBOX", "", CBS_DROPDOWN | CBS_AUTOHSCROLL | WS_VSCROLL | WS_TABSTOP, 0,
                32, 21, 105, 120, kIdAddress, windowFont_);
        for (const char* a : kAddressList) {
            ::SendMessageW(ip_adr_, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(Widen(a).c_str()));
        }
        label3_ = Label("Label3", true, 157, 25, 48, 13, "Версия:", boldFont_);
        version_ = Label("version", true, 211, 24, 15, 13, form_.VersionText(), windowFont_);
        Gauge1_ = Add("Gauge1", true, kGaugeClass, "", 0, WS_EX_CLIENTEDGE, 13, 50, 383, 15,
                      kIdFirstLabel + 98, windowFont_, &gauge_);
        GaugeChanged(form_.GaugeProgress(), form_.GaugeColor());
        tcperr_ = Add("tcperr", true, L"STATIC", "", SS_LEFTNOWORDWRAP | SS_NOPREFIX | SS_NOTIFY, 0, 11, 71,
                      387, 13, kIdFirstLabel + 97, boldFont_);
        memo_ = Add("Memo1", false, L"EDIT", MemoText(),
                    ES_MULTILINE | ES_READONLY | ES_AUTOVSCROLL | WS_VSCROLL | WS_TABSTOP, WS_EX_CLIENTEDGE,
                    1, 103, 560, 282, kIdMemo, memoFont_);
        Button("Button2", 415, 55, "SD update", kIdButton2, true);
        Button("ver", 415, 7, "Версия", kIdVer, true);
        Button("Button1", 415, 80, "Выход", kIdButton1, false);
        Button("Button4", 415, 31, "Обновить", kIdButton4, true);
        Label("Label1", false, 498, 3, 54, 13, kReleaseDate, windowFont_);
        Label("Label2", false, 497, 15, 57, 13, kMakerAddress, windowFont_);
        // A font wider than the original's must not cut a label's text.
        for (const Control& c : controls_) {
            if (c.hwnd != tcperr_ && c.hwnd != version_ && WindowClassIs(c.hwnd, L"Static"))
                FitLabel(c.hwnd, Width(c.hwnd));
        }
        // The group box lies under the controls it frames.
        ::SetWindowPos(group, HWND_BOTTOM, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
        MakeTooltip();
    }

    void MakeTooltip() {
        INITCOMMONCONTROLSEX controls{sizeof controls, ICC_WIN95_CLASSES};
        ::InitCommonControlsEx(&controls);
        tooltip_ = ::CreateWindowExW(WS_EX_TOPMOST, TOOLTIPS_CLASSW, nullptr, WS_POPUP | TTS_ALWAYSTIP, 0, 0,
                                     0, 0, window_, nullptr, ::GetModuleHandleW(nullptr), nullptr);
        if (tooltip_ == nullptr) return;
        TTTOOLINFOW tool = ErrorFieldTool();
        ::SendMessageW(tooltip_, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&tool));
        ::SendMessageW(tooltip_, TTM_SETMAXTIPWIDTH, 0, 400);
        ::SendMessageW(tooltip_, TTM_ACTIVATE, FALSE, 0);
    }

    static std::string MemoText() {
        std::string text;
        for (const char* c = kInstructions; *c != '\0'; ++c) {
            if (*c == '\n') text.push_back('\r');
            text.push_back(*c);
        }
        return text;
    }

    std::unique_ptr<TcpClient> versionClient_;
    std::unique_ptr<TcpClient> uploadClient_;
    OpenFileDialog dialog_;
    Win32MessagePump pump_;
    RealSleeper sleeper_;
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
};

// A window program started from the desktop gets a console of its own; it is not needed.
void ReleaseOwnConsole() {
    DWORD processes[2];
    if (::GetConsoleWindow() != nullptr && ::GetConsoleProcessList(processes, 2) == 1) ::FreeConsole();
}

}  // namespace

int RunWindow(const CommandLine& commandLine) {
    const bool selfTest = commandLine.command == CommandLine::Command::SelfTestWindow;
    const auto arp = ArpCommandWords(std::getenv("FWFLASH_ARP_COMMAND"));
    if (!arp) {
        std::fputs("fwflash: FWFLASH_ARP_COMMAND has an unterminated quote; fix or unset it\n", stderr);
        return 2;
    }
    if (!selfTest) ReleaseOwnConsole();

    const auto stored = NewStoredSettings();
    ReadOnlySettings readOnly(*stored);
    DetachedCommand addressCacheReset(*arp);
    Form1Window form(selfTest ? static_cast<SettingsStore&>(readOnly) : *stored, addressCacheReset,
                     commandLine);
    if (!form.Created()) {
        std::fprintf(stderr, "fwflash: the window could not be created: %s\n",
                     SystemErrorText(::GetLastError()).c_str());
        return 1;
    }
    form.Show();
    if (!selfTest) {
        form.Pump().Run();
        return 0;
    }

    form.Settle();
    form.List(stdout);
    form.ListTabOrder(stdout);
    const bool rested = form.ClickVersionAndWatchButtons();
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
