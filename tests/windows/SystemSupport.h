// What the Windows tests need of the system beyond the plug-in. (The system's headers stay in
// SystemSupport.cpp: they declare their own GUID, which GUtil.h does too.)
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// True when the tests run under Wine rather than Windows, where some guarantees of the system are
// not given (a serial port opened without sharing can be opened a second time).
bool RunningUnderWine();

// A key of the system registry that a test fills and removes again. The plug-in only ever reads the
// registry; the tests write it to show what the plug-in then reads.
class ScratchKey {
  public:
    // subKey is below HKEY_LOCAL_MACHINE. With removeTree, the key and all below it go at the end;
    // otherwise only the values this object set.
    explicit ScratchKey(std::string subKey, bool removeTree = true);
    ~ScratchKey();
    ScratchKey(const ScratchKey&) = delete;
    ScratchKey& operator=(const ScratchKey&) = delete;

    bool IsOpen() const { return m_key != nullptr; }
    std::string Path() const { return "HKEY_LOCAL_MACHINE\\" + m_subKey; }

    void SetDword(const std::string& name, std::uint32_t value);
    void SetBinary(const std::string& name, const std::vector<std::uint8_t>& bytes);
    // Data of any type, stored byte for byte as given.
    void SetRaw(const std::string& name, std::uint32_t type, const std::vector<std::uint8_t>& bytes);
    // With `deny`, nobody may open the key any more (its owner can still give access back); without,
    // everyone may again. False when the system refused.
    bool DenyEveryone(bool deny);
    // Text as the registry editor stores it (with its terminator), or without one, as some writers do.
    void SetText(const std::string& name, const std::string& text, bool terminated = true);

  private:
    void Set(const std::string& name, unsigned long type, const void* data, std::size_t size);

    std::string m_subKey;
    bool m_removeTree;
    void* m_key = nullptr;  // HKEY
    std::vector<std::string> m_set;
    bool m_denied = false;
};
