// Read-only access to the registry. On POSIX the registry is a text file in the registry
// editor's export format (version 5), named by GWLINK_REGISTRY, else /etc/gwlink/registry.reg;
// a missing file is an empty registry. Key and value names compare without regard to case.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace platform {

// The registry as it stood when it was loaded: one look-up round (building the catalogue,
// creating a driver, opening a port) loads it once and reads every value it needs from it, so
// that the values of one round agree with each other and the file is read once, not per value.
// The next round loads it again and sees what changed.
class Registry {
  public:
    // On POSIX reads the registry file now. A file that cannot be used (unreadable, too large,
    // a pipe or a device rather than a regular file) is said on standard error once and counts
    // as an empty registry. On Windows each key is read when the round first looks into it, all
    // its values at once; a key that exists but may not be read is said once and counts as empty.
    static Registry Load();

    Registry(Registry&&) noexcept;
    Registry& operator=(Registry&&) noexcept;
    ~Registry();

    // Key paths are full, hive included, backslash-separated:
    // "HKEY_LOCAL_MACHINE\\Software\\HostVendor\\Gateway Server\\Drivers".
    bool KeyExists(const std::string& keyPath) const;

    // Whether the value is there at all, whatever its type or size.
    bool ValueExists(const std::string& keyPath, const std::string& valueName) const;

    // Reads a 4-byte number. A dword value gives its number; other data of at most 4 bytes is
    // laid over `value` from its low byte, as the platform's read into a 4-byte buffer does.
    // Anything else (missing key or value, text of any of the three text types, longer data)
    // returns false and leaves `value`.
    bool ReadUInt32(const std::string& keyPath, const std::string& valueName, std::uint32_t& value) const;

    // Reads a text value into `buffer` of `capacity` bytes, terminator included. A missing value,
    // a value that is not text, or a text that does not fit returns false and leaves the buffer.
    bool ReadString(const std::string& keyPath, const std::string& valueName, char* buffer,
                    std::size_t capacity) const;

    // Says a problem with the registry's contents on standard error, naming where they come
    // from; each text once per process, however many rounds meet it.
    void Complain(const std::string& text) const;

  private:
    struct Contents;
    explicit Registry(std::unique_ptr<const Contents> contents);

    std::unique_ptr<const Contents> m_contents;
};

}  // namespace platform
