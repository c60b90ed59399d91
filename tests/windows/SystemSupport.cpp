/*
 * Detects Wine and writes the registry values that the tests let the plug-in read. A ScratchKey
 * works through one handle opened in its constructor; the setters note each name they write, and
 * the destructor uses those notes to undo the work. Callers must check IsOpen before they set
 * anything.
 */
#include "SystemSupport.h"

#include <windows.h>

namespace {
HKEY AsKey(void* key) {
    return static_cast<HKEY>(key);
}
}  // namespace

bool RunningUnderWine() {
    // Wine's ntdll exports this function and that of Windows does not.
    const HMODULE ntdll = ::GetModuleHandleA("ntdll.dll");
    return ntdll != nullptr && ::GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

ScratchKey::ScratchKey(std::string subKey, bool removeTree)
    : m_subKey(std::move(subKey)), m_removeTree(removeTree) {
    HKEY key = nullptr;
    // Opens the key if it exists and creates it otherwise. On failure m_key stays null and the
    // destructor has nothing to undo.
    if (::RegCreateKeyExA(HKEY_LOCAL_MACHINE, m_subKey.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                          nullptr) == ERROR_SUCCESS) {
        m_key = key;
    }
}

ScratchKey::~ScratchKey() {
    if (m_key == nullptr) return;
    // Access comes back first, since RegDeleteTreeA opens the key anew by name and would be
    // refused. The handle itself still works, because rights are checked when a key is opened.
    if (m_denied) DenyEveryone(false);
    // A name set twice is listed twice; its second deletion finds nothing and does no harm.
    for (const std::string& name : m_set) ::RegDeleteValueA(AsKey(m_key), name.c_str());
    ::RegCloseKey(AsKey(m_key));
    if (m_removeTree) ::RegDeleteTreeA(HKEY_LOCAL_MACHINE, m_subKey.c_str());
}

void ScratchKey::Set(const std::string& name, unsigned long type, const void* data, std::size_t size) {
    ::RegSetValueExA(AsKey(m_key), name.c_str(), 0, type, static_cast<const BYTE*>(data),
                     static_cast<DWORD>(size));
    m_set.push_back(name);
}

void ScratchKey::SetDword(const std::string& name, std::uint32_t value) {
    Set(name, REG_DWORD, &value, sizeof value);
}

void ScratchKey::SetBinary(const std::string& name, const std::vector<std::uint8_t>& bytes) {
    Set(name, REG_BINARY, bytes.data(), bytes.size());
}

void ScratchKey::SetRaw(const std::string& name, std::uint32_t type, const std::vector<std::uint8_t>& bytes) {
    // The wide function stores the bytes as they are; the ANSI one would convert text types.
    const std::wstring wide(name.begin(), name.end());
    ::RegSetValueExW(AsKey(m_key), wide.c_str(), 0, type, bytes.data(), static_cast<DWORD>(bytes.size()));
    m_set.push_back(name);
}

bool ScratchKey::DenyEveryone(bool deny) {
    // An empty access list grants nothing to anyone; without one (null), everyone has full access.
    ACL empty{};
    if (deny && ::InitializeAcl(&empty, sizeof empty, ACL_REVISION) == 0) return false;
    SECURITY_DESCRIPTOR sd{};
    if (::InitializeSecurityDescriptor(&sd, SECURITY_DESCRIPTOR_REVISION) == 0 ||
        ::SetSecurityDescriptorDacl(&sd, TRUE, deny ? &empty : nullptr, FALSE) == 0) {
        return false;
    }
    if (::RegSetKeySecurity(AsKey(m_key), DACL_SECURITY_INFORMATION, &sd) != ERROR_SUCCESS) return false;
    // Noted only after the system accepted the change, so the destructor restores access just when
    // it was taken.
    m_denied = deny;
    return true;
}

void ScratchKey::SetText(const std::string& name, const std::string& text, bool terminated) {
    // c_str() has a zero after the text, so the extra byte is in bounds: "COM3" is stored as 5
    // bytes, or 4 unterminated.
    Set(name, REG_SZ, text.c_str(), text.size() + (terminated ? 1 : 0));
}
