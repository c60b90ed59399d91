// Read-only access to the registry. On POSIX the registry is a text file in the registry
// editor's export format (version 5), named by GWLINK_REGISTRY, else /etc/gwlink/registry.reg;
// a missing file is an empty registry. Key and value names compare without regard to case.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace platform {

// Key paths are full, hive included, backslash-separated:
// "HKEY_LOCAL_MACHINE\\Software\\HostVendor\\Gateway Server\\Drivers".
bool RegistryKeyExists(const std::string& keyPath);

// Reads a 4-byte number. A dword value gives its number; binary data of at most 4 bytes is laid
// over `value` from its low byte, as the platform's read into a 4-byte buffer does. Anything else
// (missing key or value, text, longer data) returns false and leaves `value` as it was.
bool RegistryReadUInt32(const std::string& keyPath, const std::string& valueName, std::uint32_t& value);

// Reads a text value into `buffer` of `capacity` bytes, terminator included. A missing value, a
// value that is not text, or a text that does not fit returns false and leaves the buffer as it was.
bool RegistryReadString(const std::string& keyPath, const std::string& valueName, char* buffer,
                        std::size_t capacity);

}  // namespace platform
