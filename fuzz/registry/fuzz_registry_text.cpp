// Feeds arbitrary bytes to the first step of reading the registry file, decoding them into UTF-8
// text, and the text on to the parser as the registry does.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/RegistryFile.h"
#include "regtext/RegistryText.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    std::string why;
    const auto decoded = regtext::DecodeRegistryText(bytes, why);
    if (!decoded) {
        if (why.empty()) __builtin_trap();  // a refusal always says why
        return 0;
    }
    const std::string* text = &decoded->text;
    // UTF-8 input is passed on as it is, less its byte-order mark.
    const bool utf16 = size >= 2 && data[0] == 0xFF && data[1] == 0xFE;
    const bool marked = size >= 3 && data[0] == 0xEF && data[1] == 0xBB && data[2] == 0xBF;
    if (!utf16 && *text != bytes.substr(marked ? 3 : 0)) __builtin_trap();
    // What comes out is well-formed UTF-8: decoding it again changes nothing (unless it starts with
    // a byte-order mark of its own, which is taken off again).
    std::string whyAgain;
    const auto again = regtext::DecodeRegistryText(*text, whyAgain);
    const std::string_view expected =
        std::string_view(*text).substr(text->rfind("\xEF\xBB\xBF", 0) == 0 ? 3 : 0);
    if (!again || again->text != expected) __builtin_trap();
    (void)platform::RegistryFile::Parse(*text);
    return 0;
}
