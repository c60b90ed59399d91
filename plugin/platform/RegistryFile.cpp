/*
 * Turns registry export text into a map of keys, each holding a map of values, and answers
 * look-ups from it. Parse runs a Parser that cuts the text into lines and walks them once; a key
 * line picks the value map that the value lines after it fill. The walk and the hex reader share
 * one line index, so data spread over several lines is consumed as a single value. Names are
 * stored folded, and the map order folds again while comparing, so callers may ask in any case.
 */
#include "platform/RegistryFile.h"

#include <algorithm>
#include <cstring>
#include <optional>

namespace platform {

namespace {

// Matched exactly, case included, and merely skipped: neither header changes how the rest is
// parsed.
constexpr std::string_view kHeaderV5 = "Windows Registry Editor Version 5.00";
constexpr std::string_view kHeaderV4 = "REGEDIT4";
constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";

// Counting '\r' as blank is what lets files with CRLF line ends parse, since lines are cut at '\n'
// alone.
bool IsSpace(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v';
}

std::string_view Trim(std::string_view s) {
    while (!s.empty() && IsSpace(s.front())) s.remove_prefix(1);
    while (!s.empty() && IsSpace(s.back())) s.remove_suffix(1);
    return s;
}

char FoldChar(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// Folds `s` but not `prefix`, so the prefix must already be in lower case or it can never match.
bool StartsWithFolded(std::string_view s, std::string_view prefix) {
    if (s.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        if (FoldChar(s[i]) != prefix[i]) return false;
    }
    return true;
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// 1 to `maxDigits` hex digits, nothing else.
std::optional<std::uint32_t> ParseHexNumber(std::string_view s, std::size_t maxDigits) {
    // The length limit also keeps the shift below from losing bits: 8 digits fill the 32-bit
    // result exactly. "1f" gives 1, then 1 * 16 + 15 = 31.
    if (s.empty() || s.size() > maxDigits) return std::nullopt;
    std::uint32_t value = 0;
    for (char c : s) {
        const int d = HexDigit(c);
        if (d < 0) return std::nullopt;
        value = (value << 4) | static_cast<std::uint32_t>(d);
    }
    return value;
}

// Nothing after a value but blanks or a comment.
bool OnlyTrailer(std::string_view rest) {
    rest = Trim(rest);
    return rest.empty() || rest.front() == ';';
}

// A quoted text at the start of `s` with the escapes \\ and \". On success `s` is left after
// the closing quote.
std::optional<std::string> ParseQuoted(std::string_view& s, std::string& why) {
    if (s.empty() || s.front() != '"') {
        why = "expected '\"'";
        return std::nullopt;
    }
    std::string out;
    // Starts after the opening quote. `s` is changed on success alone; after a failure the caller
    // still has the whole line and can look for a trailing backslash.
    for (std::size_t i = 1; i < s.size(); ++i) {
        const char c = s[i];
        if (c == '"') {
            s.remove_prefix(i + 1);
            return out;
        }
        if (c == '\\') {
            // The bounds test comes first so that a backslash at the very end is refused instead
            // of reading past the text.
            if (i + 1 >= s.size() || (s[i + 1] != '\\' && s[i + 1] != '"')) {
                why = "a backslash in a quoted text must be written \\\\ (or \\\" for a quote)";
                return std::nullopt;
            }
            ++i;
            out.push_back(s[i]);
            continue;
        }
        out.push_back(c);
    }
    why = "quoted text without its closing '\"'";
    return std::nullopt;
}

// "01,ab,ff": bytes of two (or one) hex digits separated by commas; empty is no bytes.
std::optional<std::vector<std::uint8_t>> ParseHexBytes(std::string_view s, std::string& why) {
    std::vector<std::uint8_t> bytes;
    s = Trim(s);
    if (s.empty()) return bytes;
    while (true) {
        const std::size_t comma = s.find(',');
        const std::string_view token = Trim(s.substr(0, comma));
        const auto byte = ParseHexNumber(token, 2);
        // An empty token fails too, so "01,,02" and a trailing comma as in "01," are refused
        // rather than read as a zero byte.
        if (!byte) {
            why = "hex data must be bytes like 0a,ff separated by commas";
            return std::nullopt;
        }
        bytes.push_back(static_cast<std::uint8_t>(*byte));
        if (comma == std::string_view::npos) return bytes;
        s.remove_prefix(comma + 1);
    }
}

// A section path: "HKEY_...\a\b", no empty segment, not a deletion ("[-...]").
bool ValidKeyPath(std::string_view path) {
    if (path.empty() || path.front() == '-' || path.front() == '\\' || path.back() == '\\') return false;
    return path.find("\\\\") == std::string_view::npos;
}

class Parser {
  public:
    // Keeps a reference to `report` and views into `text`, so both must outlive the parser.
    Parser(std::string_view text, const RegistryFile::MalformedLine& report) : m_report(report) {
        if (text.substr(0, kUtf8Bom.size()) == kUtf8Bom) text.remove_prefix(kUtf8Bom.size());
        std::size_t start = 0;
        while (start <= text.size()) {
            const std::size_t end = text.find('\n', start);
            if (end == std::string_view::npos) {
                // Text ending in '\n' adds no empty last line: "a\n" gives one line, "a\nb" gives
                // two.
                if (start < text.size()) m_lines.push_back(text.substr(start));
                break;
            }
            m_lines.push_back(text.substr(start, end - start));
            start = end + 1;
        }
    }

    template <typename DeclareKey>
    void Run(DeclareKey declareKey) {
        bool seenContent = false;
        for (m_index = 0; m_index < m_lines.size(); ++m_index) {
            // Taken before the line is handled, because hex data may move m_index on; a problem is
            // then reported at the line where the value starts.
            const std::size_t lineNumber = m_index + 1;
            const std::string_view line = Trim(m_lines[m_index]);
            if (line.empty() || line.front() == ';') continue;
            // A header counts on the first line that is neither blank nor a comment. If that line
            // is something else it is parsed like the rest, so a file without a header still
            // works.
            if (!seenContent) {
                seenContent = true;
                if (line == kHeaderV5 || line == kHeaderV4) continue;
            }
            if (line.front() == '[') {
                Section(line, lineNumber, declareKey);
            } else if (line.front() == '"' || line.front() == '@') {
                Value(line, lineNumber);
            } else {
                Report(lineNumber, "not a [key], a \"name\"=value or a ; comment");
            }
        }
    }

  private:
    template <typename DeclareKey>
    void Section(std::string_view line, std::size_t lineNumber, DeclareKey declareKey) {
        // Dropped before any check, so that values under a refused key line cannot land in the key
        // before it.
        m_values = nullptr;
        m_inBadSection = true;
        // A lone '[' fails here too, which guarantees two characters below and keeps size() - 2
        // from wrapping round.
        if (line.back() != ']') {
            Report(lineNumber, "a key line must end with ']'");
            return;
        }
        const std::string_view path = Trim(line.substr(1, line.size() - 2));
        if (!ValidKeyPath(path)) {
            Report(lineNumber, "not a key path (deleting keys is not supported)");
            return;
        }
        // A key named twice gets the same map again, so its sections merge.
        m_values = declareKey(FoldCase(path));
        m_inBadSection = false;
    }

    void Value(std::string_view line, std::size_t lineNumber) {
        std::string why;
        std::string name;
        // '@' leaves the name empty, and the default value is stored under that empty name.
        if (line.front() == '@') {
            line.remove_prefix(1);
        } else {
            auto quoted = ParseQuoted(line, why);
            if (!quoted) {
                // Without this, the remaining lines of a multi-line hex value would each be
                // reported as malformed.
                SkipContinuation(line);
                return Report(lineNumber, why);
            }
            name = std::move(*quoted);
        }
        line = Trim(line);
        if (line.empty() || line.front() != '=')
            return Report(lineNumber, "expected '=' after the value name");
        line = Trim(line.substr(1));

        // Parsed even when there is no current key, so that continuation lines are consumed with
        // the value they belong to and bad data is still reported.
        std::optional<RegistryValue> value = DataOf(line, why);
        if (!value && why.empty()) {
            // "Name"=- deletes the value.
            if (m_values != nullptr) m_values->erase(FoldCase(name));
            return;
        }
        if (!value) return Report(lineNumber, why);
        // Reached with good data but no key to hold it. With a key, the assignment below replaces
        // an earlier value of the same name, so the last one in the file wins.
        if (m_values == nullptr) {
            // The values of a key line that was skipped go with it, without more noise.
            if (!m_inBadSection) Report(lineNumber, "a value before the first [key] line");
            return;
        }
        (*m_values)[FoldCase(name)] = std::move(*value);
    }

    // Parses the data after '='; an empty `why` with no value means "delete".
    std::optional<RegistryValue> DataOf(std::string_view data, std::string& why) {
        RegistryValue value;
        if (!data.empty() && data.front() == '"') {
            auto text = ParseQuoted(data, why);
            if (!text) return std::nullopt;
            if (!OnlyTrailer(data)) {
                why = "unexpected text after the closing '\"'";
                return std::nullopt;
            }
            value.type = REG_TYPE_SZ;
            value.data.assign(text->begin(), text->end());
            return value;
        }
        if (data == "-") return std::nullopt;
        if (StartsWithFolded(data, "dword:")) {
            std::string_view digits = data.substr(6);
            // The comment is cut off before the digits are trimmed: "dword:10 ; x" leaves "10",
            // which is 16.
            const std::size_t semicolon = digits.find(';');
            if (semicolon != std::string_view::npos) digits = digits.substr(0, semicolon);
            const auto number = ParseHexNumber(Trim(digits), 8);
            if (!number) {
                why = "dword: needs 1 to 8 hex digits";
                return std::nullopt;
            }
            value.type = REG_TYPE_DWORD;
            // Low byte first whatever the machine's own byte order: dword:0001c200 is stored as 00
            // c2 01 00.
            for (int i = 0; i < 4; ++i) value.data.push_back(static_cast<std::uint8_t>(*number >> (8 * i)));
            return value;
        }
        if (StartsWithFolded(data, "hex")) {
            std::string_view rest = data.substr(3);
            value.type = REG_TYPE_BINARY;
            if (!rest.empty() && rest.front() == '(') {
                const std::size_t close = rest.find(')');
                // The type is itself hexadecimal, so hex(a) is type 10. For "(2)" the bracket
                // closes at index 2 and substr(1, 1) yields "2"; "()" yields nothing and is
                // refused.
                const auto type = close == std::string_view::npos
                                      ? std::nullopt
                                      : ParseHexNumber(rest.substr(1, close - 1), 8);
                if (!type) {
                    SkipContinuation(rest);
                    why = "hex(type) needs a hex type number";
                    return std::nullopt;
                }
                value.type = *type;
                rest.remove_prefix(close + 1);
            }
            if (rest.empty() || rest.front() != ':') {
                SkipContinuation(rest);
                why = "expected ':' after hex";
                return std::nullopt;
            }
            rest.remove_prefix(1);
            const std::string joined = JoinContinuation(rest, why);
            // Tests `why` and not the text, since a failed join still returns the part it had
            // gathered. This relies on `why` being empty when DataOf is entered.
            if (!why.empty()) return std::nullopt;
            auto bytes = ParseHexBytes(joined, why);
            if (!bytes) return std::nullopt;
            value.data = std::move(*bytes);
            return value;
        }
        why = "a value must be \"text\", dword:, hex: or -";
        return std::nullopt;
    }

    // Hex data may go on over lines that each end in '\'. Consumes the lines it joins.
    std::string JoinContinuation(std::string_view first, std::string& why) {
        std::string joined;
        std::string_view part = Trim(first);
        // The backslash is removed and nothing put in its place, so the comma must stand in the
        // file: "01,\" followed by "02" joins to "01,02".
        while (!part.empty() && part.back() == '\\') {
            part.remove_suffix(1);
            joined.append(part);
            // Looks ahead before moving, so that a key or value line after a dangling backslash is
            // left for Run to handle.
            if (!NextIsContinuation()) {
                why = "hex data ends with '\\' but no continuation line follows";
                return joined;
            }
            // Run continues from this index, so a joined line is not parsed a second time as a
            // line of its own.
            ++m_index;
            part = Trim(m_lines[m_index]);
        }
        joined.append(part);
        return joined;
    }

    // A skipped value takes its continuation lines with it.
    void SkipContinuation(std::string_view rest) {
        rest = Trim(rest);
        if (rest.empty() || rest.back() != '\\') return;
        // A second problem found while skipping is discarded; the caller reports the first one.
        std::string ignored;
        JoinContinuation(rest, ignored);
    }

    // The next line continues hex data unless it is blank or starts a key, value or comment.
    bool NextIsContinuation() const {
        if (m_index + 1 >= m_lines.size()) return false;
        const std::string_view next = Trim(m_lines[m_index + 1]);
        if (next.empty()) return false;
        const char c = next.front();
        return c != '[' && c != '"' && c != '@' && c != ';';
    }

    void Report(std::size_t lineNumber, const std::string& why) {
        // The callback is optional, and calling an empty std::function would throw.
        if (m_report) m_report(lineNumber, why);
    }

    const RegistryFile::MalformedLine& m_report;
    std::vector<std::string_view> m_lines;
    std::size_t m_index = 0;
    // Null before the first key line and after a refused one; m_inBadSection tells the two apart.
    // Points into the RegistryFile being built, where std::map keeps its nodes in place as more
    // keys are added.
    std::map<std::string, RegistryValue, FoldedLess>* m_values = nullptr;
    bool m_inBadSection = false;
};

}  // namespace

std::string FoldCase(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = FoldChar(c);
    return out;
}

// Must agree with FoldCase: the maps hold folded names, and KeyExists counts on their order.
bool FoldedLess::operator()(std::string_view a, std::string_view b) const {
    const std::size_t n = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i) {
        if (a[i] == b[i]) continue;
        // Compared unsigned, so that UTF-8 bytes sort after ASCII whether or not the platform's
        // char is signed.
        const auto x = static_cast<unsigned char>(FoldChar(a[i]));
        const auto y = static_cast<unsigned char>(FoldChar(b[i]));
        if (x != y) return x < y;
    }
    // When one name is the beginning of the other, the shorter sorts first.
    return a.size() < b.size();
}

RegistryFile RegistryFile::Parse(std::string_view text, const MalformedLine& report) {
    RegistryFile file;
    Parser parser(text, report);
    parser.Run([&file](const std::string& foldedPath) { return &file.DeclareKey(foldedPath).values; });
    return file;
}

RegistryFile::Key& RegistryFile::DeclareKey(const std::string& foldedPath) {
    // Creates the key when it is new, so a key line with no values under it still makes the key
    // exist.
    return m_keys[foldedPath];
}

bool RegistryFile::KeyExists(std::string_view keyPath) const {
    if (m_keys.find(keyPath) != m_keys.end()) return true;
    // A key exists with all its parents, as in the registry itself. Parents are not stored (a deep
    // key would cost the square of its depth): a key exists when a key named in the file lies
    // below it, and those sort together, right after the key's own path and a backslash.
    const std::string below = FoldCase(keyPath) + '\\';
    // With "a\b-x" and "a\b\c" stored, asking for "A\B" searches from "a\b\" and lands on "a\b\c".
    // Searching from "a\b" would stop at "a\b-x", because '-' sorts before the backslash, and miss
    // the child.
    const auto next = m_keys.lower_bound(below);
    return next != m_keys.end() && StartsWithFolded(next->first, below);
}

const RegistryValue* RegistryFile::Find(std::string_view keyPath, std::string_view valueName) const {
    // A key that exists just as the parent of another has no entry here, so looking for a value in
    // it gives null although KeyExists says true. The returned pointer refers to storage owned by
    // this object.
    const auto key = m_keys.find(keyPath);
    if (key == m_keys.end()) return nullptr;
    const auto value = key->second.values.find(valueName);
    return value == key->second.values.end() ? nullptr : &value->second;
}

}  // namespace platform
