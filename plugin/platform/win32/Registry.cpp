// The Windows registry, read only: every key is opened for reading and closed again at once, and
// nothing is ever written. Values and defaults are those the POSIX build reads from its file. The
// system registry is read where it stands, so a loaded Registry holds nothing of its own.
#include "platform/Registry.h"

#include <windows.h>

#include <cstdio>
#include <cstring>
#include <mutex>
#include <set>
#include <string_view>

#include "platform/Mutex.h"

namespace platform {

namespace {

constexpr std::string_view kMachineHive = "HKEY_LOCAL_MACHINE\\";

bool IsText(DWORD type) {
    return type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ;
}

// An open key, closed when it goes. The plug-in reads only HKEY_LOCAL_MACHINE.
class ReadOnlyKey {
  public:
    explicit ReadOnlyKey(const std::string& keyPath) {
        if (keyPath.size() < kMachineHive.size() ||
            ::_strnicmp(keyPath.c_str(), kMachineHive.data(), kMachineHive.size()) != 0) {
            return;
        }
        const std::string subKey = keyPath.substr(kMachineHive.size());
        if (::RegOpenKeyExA(HKEY_LOCAL_MACHINE, subKey.c_str(), 0, KEY_READ, &m_key) != ERROR_SUCCESS) {
            m_key = nullptr;
        }
    }
    ~ReadOnlyKey() {
        if (m_key != nullptr) ::RegCloseKey(m_key);
    }
    ReadOnlyKey(const ReadOnlyKey&) = delete;
    ReadOnlyKey& operator=(const ReadOnlyKey&) = delete;

    bool IsOpen() const { return m_key != nullptr; }
    // The value's type and up to `size` bytes of its data (none with a null `data`); false when it
    // is missing or longer than `size`.
    bool Query(const std::string& valueName, DWORD& type, BYTE* data, DWORD& size) const {
        return m_key != nullptr &&
               ::RegQueryValueExA(m_key, valueName.c_str(), nullptr, &type, data, &size) == ERROR_SUCCESS;
    }

  private:
    HKEY m_key = nullptr;
};

}  // namespace

struct Registry::Contents {};

Registry::Registry(std::unique_ptr<const Contents> contents) : m_contents(std::move(contents)) {}
Registry::Registry(Registry&&) noexcept = default;
Registry& Registry::operator=(Registry&&) noexcept = default;
Registry::~Registry() = default;

Registry Registry::Load() {
    return Registry(std::make_unique<const Contents>());
}

bool Registry::KeyExists(const std::string& keyPath) const {
    return ReadOnlyKey(keyPath).IsOpen();
}

bool Registry::ValueExists(const std::string& keyPath, const std::string& valueName) const {
    DWORD type = REG_NONE;
    DWORD size = 0;
    return ReadOnlyKey(keyPath).Query(valueName, type, nullptr, size);
}

bool Registry::ReadUInt32(const std::string& keyPath, const std::string& valueName,
                          std::uint32_t& value) const {
    BYTE data[4] = {};
    DWORD size = sizeof data;
    DWORD type = REG_NONE;
    if (!ReadOnlyKey(keyPath).Query(valueName, type, data, size) || IsText(type)) return false;
    // The bytes land on the variable from its low byte up, as a read into a 4-byte buffer does.
    std::uint32_t result = value;
    for (DWORD i = 0; i < size; ++i) {
        const unsigned shift = static_cast<unsigned>(8 * i);
        result = (result & ~(0xFFu << shift)) | (static_cast<std::uint32_t>(data[i]) << shift);
    }
    value = result;
    return true;
}

bool Registry::ReadString(const std::string& keyPath, const std::string& valueName, char* buffer,
                          std::size_t capacity) const {
    if (buffer == nullptr || capacity == 0) return false;
    // Room for the text, its terminator, and one more byte, so that a text that is one byte too
    // long is told from one that fits whether or not it was stored with its terminator.
    std::string data(capacity + 1, '\0');
    DWORD size = static_cast<DWORD>(data.size());
    DWORD type = REG_NONE;
    if (!ReadOnlyKey(keyPath).Query(valueName, type, reinterpret_cast<BYTE*>(data.data()), size) ||
        type != REG_SZ) {
        return false;
    }
    std::size_t length = size;
    while (length > 0 && data[length - 1] == '\0') --length;
    if (length + 1 > capacity) return false;
    std::memcpy(buffer, data.data(), length);
    buffer[length] = '\0';
    return true;
}

namespace {
// Each complaint is said once per process, however many rounds meet it: the set of what was said
// is process-wide by nature. Made when the library loads rather than on first use: a first use
// goes through the run-time's guard, which takes a thread-local-storage slot at every load of the
// DLL and never gives it back.
platform::Mutex g_complaintsLock;
std::set<std::string> g_complaintsSaid;
}  // namespace

void Registry::Complain(const std::string& text) const {
    std::lock_guard<platform::Mutex> lock(g_complaintsLock);
    std::set<std::string>& said = g_complaintsSaid;
    if (!said.insert(text).second) return;
    std::fprintf(stderr, "gwlink: registry: %s\n", text.c_str());
}

}  // namespace platform
