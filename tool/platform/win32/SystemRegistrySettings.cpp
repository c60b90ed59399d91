#include "platform/win32/SystemRegistrySettings.h"

#include <windows.h>

#include <algorithm>
#include <vector>

#include "platform/win32/Utf16.h"

namespace fwflash {
namespace {

// A setting is a file name or an address; anything far larger is not ours.
constexpr DWORD kMaxValueBytes = 64 * 1024;

class Key {
  public:
    Key() = default;
    ~Key() {
        if (key_ != nullptr) ::RegCloseKey(key_);
    }
    Key(const Key&) = delete;
    Key& operator=(const Key&) = delete;
    HKEY* put() { return &key_; }
    HKEY get() const { return key_; }

  private:
    HKEY key_ = nullptr;
};

}  // namespace

std::optional<std::string> SystemRegistrySettings::ReadString(const std::string& name) {
    error_.clear();
    Key key;
    LONG rc = ::RegOpenKeyExW(HKEY_CURRENT_USER, subkey_.c_str(), 0, KEY_QUERY_VALUE, key.put());
    // A missing key or value is no fault: the caller takes its default.
    if (rc == ERROR_FILE_NOT_FOUND) return std::nullopt;
    if (rc != ERROR_SUCCESS) return Unreadable(rc);
    const std::wstring valueName = Widen(name);
    DWORD type = 0;
    DWORD bytes = 0;
    rc = ::RegQueryValueExW(key.get(), valueName.c_str(), nullptr, &type, nullptr, &bytes);
    if (rc == ERROR_FILE_NOT_FOUND) return std::nullopt;
    if (rc != ERROR_SUCCESS) return Unreadable(rc);
    if (type != REG_SZ || bytes > kMaxValueBytes) return std::nullopt;  // not one of ours: the default
    // The stored bytes need not end in a zero, nor be a whole number of characters.
    std::vector<wchar_t> text(bytes / sizeof(wchar_t) + 1, L'\0');
    DWORD got = bytes;
    rc = ::RegQueryValueExW(key.get(), valueName.c_str(), nullptr, &type,
                            reinterpret_cast<BYTE*>(text.data()), &got);
    if (rc == ERROR_FILE_NOT_FOUND) return std::nullopt;
    if (rc != ERROR_SUCCESS) return Unreadable(rc);
    if (type != REG_SZ) return std::nullopt;
    std::size_t length = std::min<std::size_t>(got / sizeof(wchar_t), text.size() - 1);
    // The text ends at its first zero, as the registry's own readers take it.
    for (std::size_t i = 0; i < length; ++i) {
        if (text[i] == L'\0') {
            length = i;
            break;
        }
    }
    return Narrow(std::wstring_view(text.data(), length));
}

std::optional<std::string> SystemRegistrySettings::Unreadable(long code) {
    error_ = "cannot read HKEY_CURRENT_USER\\" + Narrow(subkey_) + ": " +
             SystemErrorText(static_cast<unsigned long>(code));
    return std::nullopt;
}

bool SystemRegistrySettings::WriteString(const std::string& name, const std::string& text) {
    error_.clear();
    Key key;
    LONG rc = ::RegCreateKeyExW(HKEY_CURRENT_USER, subkey_.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                                KEY_SET_VALUE, nullptr, key.put(), nullptr);
    if (rc != ERROR_SUCCESS) {
        error_ = "cannot open HKEY_CURRENT_USER\\" + Narrow(subkey_) + ": " +
                 SystemErrorText(static_cast<unsigned long>(rc));
        return false;
    }
    const std::wstring valueName = Widen(name);
    // Whatever type the value had, it becomes a string; a value that is not there is no error.
    ::RegDeleteValueW(key.get(), valueName.c_str());
    const std::wstring value = Widen(text);
    const auto bytes = static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t));
    rc = ::RegSetValueExW(key.get(), valueName.c_str(), 0, REG_SZ,
                          reinterpret_cast<const BYTE*>(value.c_str()), bytes);
    if (rc != ERROR_SUCCESS) {
        error_ = "cannot store " + name + " under HKEY_CURRENT_USER\\" + Narrow(subkey_) + ": " +
                 SystemErrorText(static_cast<unsigned long>(rc));
        return false;
    }
    return true;
}

}  // namespace fwflash
