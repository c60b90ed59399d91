// The Windows registry, read only: nothing is ever written. Values and defaults are those the POSIX
// build reads from its file. A loaded Registry is one look-up round: the first look-up in a key
// opens it for reading, takes all its values at once and closes it again, and the round answers
// every later look-up in that key from what it took, so that the values of one round agree with
// each other even while someone edits the key. The next round reads the key again.
#include "platform/Registry.h"

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <string_view>
#include <vector>

#include "platform/Mutex.h"
#include "platform/RegistryFile.h"

namespace platform {

namespace {

constexpr std::string_view kMachineHive = "HKEY_LOCAL_MACHINE\\";

bool IsText(DWORD type) {
    return type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ;
}

struct KeyValue {
    DWORD type = REG_NONE;
    std::vector<BYTE> data;  // text as the system hands it to the ANSI functions
};

// One key as it stood when the round first looked into it.
struct KeySnapshot {
    bool exists = false;
    std::map<std::string, KeyValue, FoldedLess> values;  // by folded name
};

// Every value of an open key. A key whose values change while it is read is read as the system
// hands it out value by value; a value that grew meanwhile is asked for again with room for it.
void TakeValues(HKEY key, KeySnapshot& snapshot) {
    DWORD maxName = 0;
    DWORD maxData = 0;
    if (::RegQueryInfoKeyA(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &maxName,
                           &maxData, nullptr, nullptr) != ERROR_SUCCESS) {
        return;
    }
    std::vector<char> name(maxName + 1);
    std::vector<BYTE> data(maxData + 1);
    for (DWORD index = 0;;) {
        DWORD nameSize = static_cast<DWORD>(name.size());
        DWORD dataSize = static_cast<DWORD>(data.size());
        DWORD type = REG_NONE;
        const LONG result =
            ::RegEnumValueA(key, index, name.data(), &nameSize, nullptr, &type, data.data(), &dataSize);
        if (result == ERROR_MORE_DATA) {
            name.resize(name.size() * 2 + 256);
            data.resize(std::max<std::size_t>(data.size() * 2, dataSize + 1));
            continue;
        }
        if (result != ERROR_SUCCESS) return;  // ERROR_NO_MORE_ITEMS at the end
        KeyValue& value = snapshot.values[FoldCase(std::string_view(name.data(), nameSize))];
        value.type = type;
        value.data.assign(data.begin(), data.begin() + dataSize);
        ++index;
    }
}

}  // namespace

struct Registry::Contents {
    // Filled as the round looks keys up; a Registry is const to its users.
    mutable Mutex mutex;
    mutable std::map<std::string, KeySnapshot, FoldedLess> keys;  // by folded path

    const KeySnapshot& Key(const Registry& registry, const std::string& keyPath) const;
};

// The plug-in reads only HKEY_LOCAL_MACHINE. A key that is there but may not be read is said once:
// its values silently falling back to their defaults would look like settings that are ignored.
const KeySnapshot& Registry::Contents::Key(const Registry& registry, const std::string& keyPath) const {
    std::lock_guard<Mutex> lock(mutex);
    const auto known = keys.find(keyPath);
    if (known != keys.end()) return known->second;
    KeySnapshot& snapshot = keys[FoldCase(keyPath)];
    if (keyPath.size() < kMachineHive.size() ||
        ::_strnicmp(keyPath.c_str(), kMachineHive.data(), kMachineHive.size()) != 0) {
        return snapshot;
    }
    HKEY key = nullptr;
    const LONG opened =
        ::RegOpenKeyExA(HKEY_LOCAL_MACHINE, keyPath.c_str() + kMachineHive.size(), 0, KEY_READ, &key);
    if (opened == ERROR_SUCCESS) {
        snapshot.exists = true;
        TakeValues(key, snapshot);
        ::RegCloseKey(key);
    } else if (opened != ERROR_FILE_NOT_FOUND && opened != ERROR_PATH_NOT_FOUND) {
        snapshot.exists = true;
        registry.Complain("the key " + keyPath + " cannot be opened for reading (" +
                          (opened == ERROR_ACCESS_DENIED ? std::string("access denied")
                                                         : "error " + std::to_string(opened)) +
                          "); its values are not read and their defaults count. Give the host's account "
                          "read access to it.");
    }
    return snapshot;
}

Registry::Registry(std::unique_ptr<const Contents> contents) : m_contents(std::move(contents)) {}
Registry::Registry(Registry&&) noexcept = default;
Registry& Registry::operator=(Registry&&) noexcept = default;
Registry::~Registry() = default;

Registry Registry::Load() {
    return Registry(std::make_unique<const Contents>());
}

bool Registry::KeyExists(const std::string& keyPath) const {
    return m_contents->Key(*this, keyPath).exists;
}

bool Registry::ValueExists(const std::string& keyPath, const std::string& valueName) const {
    const KeySnapshot& key = m_contents->Key(*this, keyPath);
    return key.values.find(valueName) != key.values.end();
}

bool Registry::ReadUInt32(const std::string& keyPath, const std::string& valueName,
                          std::uint32_t& value) const {
    const KeySnapshot& key = m_contents->Key(*this, keyPath);
    const auto found = key.values.find(valueName);
    if (found == key.values.end() || IsText(found->second.type) || found->second.data.size() > 4)
        return false;
    // The bytes land on the variable from its low byte up, as a read into a 4-byte buffer does.
    const std::vector<BYTE>& data = found->second.data;
    std::uint32_t result = value;
    for (std::size_t i = 0; i < data.size(); ++i) {
        const unsigned shift = static_cast<unsigned>(8 * i);
        result = (result & ~(0xFFu << shift)) | (static_cast<std::uint32_t>(data[i]) << shift);
    }
    value = result;
    return true;
}

bool Registry::ReadString(const std::string& keyPath, const std::string& valueName, char* buffer,
                          std::size_t capacity) const {
    if (buffer == nullptr || capacity == 0) return false;
    const KeySnapshot& key = m_contents->Key(*this, keyPath);
    const auto found = key.values.find(valueName);
    if (found == key.values.end() || found->second.type != REG_SZ) return false;
    // Stored with its terminator or without one, as writers differ.
    const std::vector<BYTE>& data = found->second.data;
    std::size_t length = data.size();
    while (length > 0 && data[length - 1] == '\0') --length;
    if (length + 1 > capacity) return false;
    if (length != 0) std::memcpy(buffer, data.data(), length);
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
