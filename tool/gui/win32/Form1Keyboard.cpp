// The Win32 window's keyboard: Tab walks the controls in the dialog's order, the read-only memo
// passes Tab on, and Escape never closes the window (an operation may be running).
#include "gui/win32/Form1Win32.h"

namespace fwflash {

LRESULT CALLBACK Form1Window::MemoProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    auto* self = reinterpret_cast<Form1Window*>(::GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    // A multi-line edit asks for every key, Tab and Escape included, and closes its dialog on
    // Escape; this one is read-only and has no use for either.
    if ((message == WM_KEYDOWN || message == WM_CHAR) && (wParam == VK_ESCAPE || wParam == 0x1B)) return 0;
    const LRESULT result = ::CallWindowProcW(self->memoDefault_, hwnd, message, wParam, lParam);
    if (message == WM_GETDLGCODE) return result & ~static_cast<LRESULT>(DLGC_WANTALLKEYS | DLGC_WANTTAB);
    return result;
}

void Form1Window::PressKey(WPARAM key) {
    const HWND focus = ::GetFocus();
    const HWND target = focus != nullptr ? focus : window_;
    const auto scan = static_cast<LPARAM>(::MapVirtualKeyW(static_cast<UINT>(key), MAPVK_VK_TO_VSC));
    ::PostMessageW(target, WM_KEYDOWN, key, 1 | (scan << 16));
    ::PostMessageW(target, WM_KEYUP, key, static_cast<LPARAM>(1 | (scan << 16) | 0xC0000000U));
    pump_.ProcessMessages();
}

void Form1Window::Focus(const char* name) {
    const HWND control = Named(name);
    if (control != nullptr) ::SetFocus(control);
    pump_.ProcessMessages();
}

std::string Form1Window::FocusName() const {
    const HWND focus = ::GetFocus();
    for (const Control& c : controls_) {
        // The address box's typing field is a child of the box.
        if (focus != nullptr && (c.hwnd == focus || c.hwnd == ::GetParent(focus))) return c.name;
    }
    return "?";
}

void Form1Window::ListTabOrder(std::FILE* out) {
    Focus("ip_adr");
    std::string order = FocusName();
    for (std::size_t step = 0; step < controls_.size(); ++step) {
        PressKey(VK_TAB);
        const std::string name = FocusName();
        if (name == "ip_adr") break;
        order += " " + name;
    }
    std::fprintf(out, "tab order: %s\n", order.c_str());
}

}  // namespace fwflash
