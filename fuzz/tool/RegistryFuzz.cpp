// The settings file as found on disk: parse it, read the tool's values, write one, and check that
// the written value reads back and that a value elsewhere is not disturbed.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/RegistryDocument.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using fwflash::RegistryDocument;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const std::string key = "HKEY_CURRENT_USER\\SOFTWARE\\veltrona\\RM7402";
    const std::string other = "HKEY_CURRENT_USER\\SOFTWARE\\Other";

    RegistryDocument doc = RegistryDocument::Parse(text);
    (void)doc.ReadString(key, "file1");
    const auto before = doc.ReadString(other, "file1");

    const std::string value = "/home/user/fw \"x\" \\ y.bin";
    if (!doc.WriteString(key, "file1", value)) std::abort();
    const RegistryDocument again = RegistryDocument::Parse(doc.Serialize());
    if (again.ReadString(key, "file1") != value) std::abort();
    if (again.ReadString(other, "file1") != before) std::abort();
    return 0;
}
