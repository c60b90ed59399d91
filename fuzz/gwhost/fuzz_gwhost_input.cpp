// What gwhost takes from outside: command-line words, hex request text, and registry texts that
// end up in its JSON output.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "CommandLine.h"
#include "HexText.h"
#include "ListPrinter.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);

    // Words are separated by zero bytes, as in argv.
    std::vector<std::string> words;
    std::string word;
    for (char c : input) {
        if (c == '\0') {
            words.push_back(word);
            word.clear();
        } else {
            word.push_back(c);
        }
    }
    words.push_back(word);
    (void)gwhost::ParseCommandLine(words);

    if (const auto bytes = gwhost::ParseHex(input)) {
        // What parses must print back to the same bytes.
        if (*gwhost::ParseHex(gwhost::ToHex(bytes->data(), bytes->size())) != *bytes) __builtin_trap();
    }

    // A JSON string holds no raw control character and no quote that ends it early.
    const std::string json = gwhost::JsonString(input);
    if (json.size() < 2 || json.front() != '"' || json.back() != '"') __builtin_trap();
    for (std::size_t i = 1; i + 1 < json.size(); ++i) {
        const auto c = static_cast<unsigned char>(json[i]);
        if (c < 0x20) __builtin_trap();
        if (c == '\\') {
            ++i;  // the escaped character
        } else if (c == '"') {
            __builtin_trap();
        }
    }
    return 0;
}
