// Feeds arbitrary bytes to the registry file reader and looks up what a driver would read.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/RegistryFile.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    std::size_t reported = 0;
    const platform::RegistryFile file =
        platform::RegistryFile::Parse(text, [&reported, &text](std::size_t line, const std::string&) {
            // Lines are counted from 1 and never beyond the text.
            if (line == 0 || line > text.size() + 1) __builtin_trap();
            ++reported;
        });
    static const char* const kDrivers = "HKEY_LOCAL_MACHINE\\Software\\HostVendor\\Gateway Server\\Drivers";
    static const char* const kSerial =
        "HKEY_LOCAL_MACHINE\\Software\\HostVendor\\Gateway Server\\Drivers\\RM7000\\Settings\\RM7000 serial";
    static const char* const kPorts =
        "HKEY_LOCAL_MACHINE\\Software\\HostVendor\\Gateway Server\\Drivers\\RM7000\\Settings\\RM7000 "
        "serial\\Ports";
    static const char* const kKeys[] = {
        kDrivers, kSerial, kPorts, "HKEY_LOCAL_MACHINE", "HKEY_LOCAL_MACHINE\\a", "a", ""};
    static const char* const kNames[] = {"Enable", "Port", "Debug", "COM1", "", "a"};
    for (const char* key : kKeys) {
        if (!file.KeyExists(key)) {
            // A key that does not exist holds no values.
            if (file.Find(key, kNames[0]) != nullptr || file.Find(key, "") != nullptr) __builtin_trap();
            continue;
        }
        for (const char* name : kNames) {
            if (const platform::RegistryValue* value = file.Find(key, name)) {
                // A value never holds more bytes than the text it came from, and its key exists.
                if (value->data.size() > size || !file.KeyExists(key)) __builtin_trap();
            }
        }
    }
    // A key exists with its parents.
    if (file.KeyExists(kPorts) && !(file.KeyExists(kSerial) && file.KeyExists(kDrivers))) __builtin_trap();
    if (file.KeyExists(kSerial) && !file.KeyExists(kDrivers)) __builtin_trap();
    return 0;
}
