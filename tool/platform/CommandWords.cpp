// The words of a command, split from text and joined into a Windows command line; no shell is
// ever involved.
#include "platform/DetachedCommand.h"

namespace fwflash {

// Splits at spaces, tabs and newlines. Quotes only group text, so a"b c"d is the single word ab
// cd, and a backslash outside double quotes is an ordinary character, which keeps Windows paths
// intact. An unterminated quote yields nullopt, while blank text yields an empty list.
std::optional<std::vector<std::string>> SplitCommandWords(std::string_view text) {
    std::vector<std::string> words;
    std::string word;
    bool inWord = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == ' ' || c == '\t' || c == '\n') {
            if (inWord) words.push_back(std::move(word));
            word.clear();
            inWord = false;
        } else if (c == '\'') {
            const auto end = text.find('\'', i + 1);
            if (end == std::string_view::npos) return std::nullopt;
            word.append(text.substr(i + 1, end - i - 1));
            i = end;
            // Set even when nothing stood between the quotes, so '' yields an empty word instead
            // of vanishing.
            inWord = true;
        } else if (c == '"') {
            for (++i;; ++i) {
                if (i >= text.size()) return std::nullopt;
                if (text[i] == '"') break;
                // Inside double quotes a backslash escapes only a quote or another backslash;
                // before anything else it is kept.
                if (text[i] == '\\' && i + 1 < text.size() && (text[i + 1] == '"' || text[i + 1] == '\\'))
                    ++i;
                word.push_back(text[i]);
            }
            inWord = true;
        } else {
            word.push_back(c);
            inWord = true;
        }
    }
    if (inWord) words.push_back(std::move(word));
    return words;
}

// The default applies only when the variable is unset. A set but blank one gives an empty list,
// and a broken quote gives nullopt, which RunWindow reports before it exits.
std::optional<std::vector<std::string>> ArpCommandWords(const char* envValue) {
#ifdef _WIN32
    if (envValue == nullptr) return std::vector<std::string>{"ARP", "-d"};
#else
    if (envValue == nullptr) return std::vector<std::string>{"ip", "neigh", "flush", "all"};
#endif
    return SplitCommandWords(envValue);
}

std::string WindowsCommandLine(const std::vector<std::string>& words) {
    std::string line;
    for (const std::string& word : words) {
        if (!line.empty()) line.push_back(' ');
        // An empty word needs quotes too, or it would disappear from the line.
        if (!word.empty() && word.find_first_of(" \t\n\v\"") == std::string::npos) {
            line += word;
            continue;
        }
        line.push_back('"');
        // Counts the backslashes held back until the next character shows whether they need
        // doubling.
        std::size_t backslashes = 0;
        for (const char c : word) {
            if (c == '\\') {
                ++backslashes;
                continue;
            }
            // Backslashes are literal unless a quote follows: then each is doubled, and the quote
            // gets one more.
            line.append(c == '"' ? 2 * backslashes + 1 : backslashes, '\\');
            backslashes = 0;
            line.push_back(c);
        }
        // Without the doubling, the last backslash of "C:\my dir\" would escape the closing quote
        // and the word would run on.
        line.append(2 * backslashes, '\\');  // before the closing quote
        line.push_back('"');
    }
    return line;
}

}  // namespace fwflash
