// FWFLASH_ARP_COMMAND as the environment hands it over: split into words without a shell.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/DetachedCommand.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const auto words = fwflash::SplitCommandWords(text);
    if (!words) return 0;
    std::size_t total = 0;
    for (const auto& w : *words) total += w.size();
    // Quotes and separators only ever disappear; nothing is added.
    if (total > size) std::abort();
    return 0;
}
