/*
 * Implements the file dialog, the text helpers and the gauge's window procedure. Text is UTF-8
 * style `std::string` on the program's side and is converted to UTF-16 at each system call. The
 * gauge keeps no data of its own: it paints from a GaugeState that its creator passes in and that
 * must outlive the control, so a change shows at the next repaint.
 */
#include "gui/win32/Win32Controls.h"

#include <commdlg.h>

#include <algorithm>
#include <vector>

#include "platform/win32/Utf16.h"

namespace fwflash {

// Opens the dialog at the stored choice: "C:\fw\a.bin" is split into the folder "C:\fw" and the
// name "a.bin". The stored name is replaced only when the dialog succeeds; on cancel or failure it
// stays as it was.
bool OpenFileDialog::Execute() {
    const std::wstring current = Widen(fileName_);
    const auto slash = current.find_last_of(L"\\/");
    std::wstring folder = slash == std::wstring::npos ? std::wstring() : current.substr(0, slash);
    std::wstring name = slash == std::wstring::npos ? current : current.substr(slash + 1);
    // The dialog reads the initial name from this buffer and writes the chosen path back into it.
    // The copy below leaves at least one zero at the end.
    std::vector<wchar_t> buffer(32768, L'\0');
    name.copy(buffer.data(), std::min(name.size(), buffer.size() - 1));

    OPENFILENAMEW dialog{};
    dialog.lStructSize = sizeof dialog;
    dialog.hwndOwner = owner_;
    // Pairs of label and pattern; the list ends with two zeros, the second being the literal's own
    // terminator.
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

COLORREF ToColorRef(Rgb c) {
    return RGB(c.r, c.g, c.b);
}

std::string WindowText(HWND hwnd) {
    const int length = ::GetWindowTextLengthW(hwnd);
    std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
    const int got = ::GetWindowTextW(hwnd, text.data(), length + 1);
    // The length asked for first can be larger than the text really is, so the string is cut to
    // what was copied.
    text.resize(static_cast<std::size_t>(got > 0 ? got : 0));
    return Narrow(text);
}

void SetText(HWND hwnd, const std::string& text) {
    if (hwnd != nullptr) ::SetWindowTextW(hwnd, Widen(text).c_str());
}

LRESULT CALLBACK GaugeProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    // Null until WM_NCCREATE has stored the pointer, which is why painting checks it.
    auto* state = reinterpret_cast<GaugeState*>(::GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    switch (message) {
        case WM_NCCREATE: {
            const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lParam);
            ::SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
            // The default procedure must still see this message, since its result lets the
            // creation go on.
            break;
        }
        case WM_ERASEBKGND:
            // Claims the erasing as done: WM_PAINT covers the whole client area, and a separate
            // erase would flicker.
            return 1;
        case WM_PAINT: {
            PAINTSTRUCT paint;
            const HDC target = ::BeginPaint(hwnd, &paint);
            RECT all;
            ::GetClientRect(hwnd, &all);
            // Drawn off screen first, so that the frequent updates of an upload do not flicker.
            const HDC dc = ::CreateCompatibleDC(target);
            // Made from the window's DC, because a new memory DC holds a monochrome bitmap and
            // would give a bitmap without colours.
            const HBITMAP bitmap = ::CreateCompatibleBitmap(target, all.right, all.bottom);
            const HGDIOBJ oldBitmap = ::SelectObject(dc, bitmap);
            ::FillRect(dc, &all, static_cast<HBRUSH>(::GetStockObject(WHITE_BRUSH)));
            if (state != nullptr) {
                RECT bar = all;
                // Multiplied before dividing, so whole numbers suffice: 45 percent of 200 pixels
                // is 90.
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

}  // namespace fwflash
