/*
 * Keeps a registry export as a list of entries that hold their raw lines and line end, so that
 * untouched text comes back as it was. Parse cuts the text into lines, joins the lines of a hex
 * value into one entry and has ParseEntry classify the result. ReadString and WriteString walk the
 * entries in file order and track whether the latest section header names the wanted key.
 * Serialize writes only the raw text and line ends, so a change has to replace or insert a whole
 * entry; altering a parsed field alone would not reach the file.
 */
#include "platform/RegistryDocument.h"

#include <algorithm>
#include <utility>

#include "platform/RegistryEncoding.h"

namespace fwflash {
namespace {

constexpr std::string_view kHeader = "Windows Registry Editor Version 5.00";

// Maps ASCII letters only, whatever the locale; the bytes of a multi-byte UTF-8 character pass
// unchanged.
char Lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// The sizes have to be compared first, since std::equal takes its length from `a` and would read
// past a shorter `b`.
bool SameName(std::string_view a, std::string_view b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return Lower(x) == Lower(y); });
}

// A stray carriage return (a line ended "\r\r\n" by some editor) counts as blank space.
std::string_view Trim(std::string_view s) {
    const auto first = s.find_first_not_of(" \t\r");
    if (first == std::string_view::npos) return {};
    const auto last = s.find_last_not_of(" \t\r");
    return s.substr(first, last - first + 1);
}

// Reads a quoted string with \\ and \" escapes at s[pos] == '"'; pos ends after the closing quote.
std::optional<std::string> ReadQuoted(std::string_view s, std::size_t& pos) {
    if (pos >= s.size() || s[pos] != '"') return std::nullopt;
    std::string out;
    for (++pos; pos < s.size(); ++pos) {
        const char c = s[pos];
        if (c == '"') {
            ++pos;
            return out;
        }
        // A backslash makes the next character literal, whichever it is. One at the very end of
        // the text has nothing to escape and is kept, but the string is then unterminated and
        // yields no value.
        if (c == '\\' && pos + 1 < s.size()) ++pos;
        out.push_back(s[pos]);
    }
    return std::nullopt;
}

// The inverse of ReadQuoted: C:\a becomes "C:\\a", quotes included.
std::string Quote(std::string_view text) {
    std::string out = "\"";
    for (const char c : text) {
        if (c == '\\' || c == '"') out.push_back('\\');
        out.push_back(c);
    }
    out.push_back('"');
    return out;
}

// The name is an unescaped copy, while `data` points into the line that was read, which must
// outlive it.
struct Assignment {
    std::string name;
    std::string_view data;  // what follows '=', trimmed
};

// "Name"=data
std::optional<Assignment> ReadAssignment(std::string_view line) {
    line = Trim(line);
    std::size_t pos = 0;
    auto name = ReadQuoted(line, pos);
    if (!name) return std::nullopt;
    // Blanks around the equals sign are accepted: "A" = "x" gives the name A and the data "x".
    const std::string_view rest = Trim(line.substr(pos));
    if (rest.empty() || rest.front() != '=') return std::nullopt;
    return Assignment{std::move(*name), Trim(rest.substr(1))};
}

// Only the first three letters of the data are compared, so typed forms such as hex(2): count as
// well as hex:.
bool IsHexValue(std::string_view line) {
    const auto assignment = ReadAssignment(line);
    return assignment && assignment->data.size() >= 3 && Lower(assignment->data[0]) == 'h' &&
           Lower(assignment->data[1]) == 'e' && Lower(assignment->data[2]) == 'x';
}

bool EndsInBackslash(std::string_view line) {
    line = Trim(line);
    return !line.empty() && line.back() == '\\';
}

// Hex data goes on in a line of more bytes; a blank line, a key, a value or a comment ends it,
// so that a damaged value never swallows what comes after it.
bool ContinuesHex(std::string_view line) {
    line = Trim(line);
    return !line.empty() && line.front() != '[' && line.front() != '"' && line.front() != '@' &&
           line.front() != ';';
}

struct Line {
    std::string_view content;
    std::string_view end;  // "\r\n", "\n", or "" for a last line without one
};

// The parts are views into `text`. A line end at the very end adds no empty line: "a\r\nb\n" gives
// two lines, a and b.
std::vector<Line> SplitLines(std::string_view text) {
    std::vector<Line> lines;
    while (!text.empty()) {
        const auto newline = text.find('\n');
        if (newline == std::string_view::npos) {
            lines.push_back({text, {}});
            break;
        }
        // For "ab\r\n" the newline is at 3 and the end is 2 long, so the content is the first 2
        // characters and the end starts at 2.
        const std::size_t endLength = newline > 0 && text[newline - 1] == '\r' ? 2 : 1;
        lines.push_back(
            {text.substr(0, newline + 1 - endLength), text.substr(newline + 1 - endLength, endLength)});
        text.remove_prefix(newline + 1);
    }
    return lines;
}

}  // namespace

RegistryDocument::Entry RegistryDocument::ParseEntry(std::string raw, std::string end) {
    Entry entry;
    const std::string_view line = Trim(raw);
    // The size check comes first because line[1] is read last; a line that is neither a section
    // nor an assignment stays Other.
    if (line.size() >= 2 && line.front() == '[' && line.back() == ']' && line[1] != '-') {
        entry.kind = Kind::Section;
        entry.key = std::string(Trim(line.substr(1, line.size() - 2)));
    } else if (auto assignment = ReadAssignment(line)) {
        entry.kind = Kind::Value;
        entry.name = std::move(assignment->name);
        std::size_t at = 0;
        auto text = ReadQuoted(assignment->data, at);
        // The string counts only when nothing but blanks follows its closing quote. Otherwise the
        // entry is still a Value, but without text, like a dword or a deletion ("Name"=-).
        if (text && Trim(assignment->data.substr(at)).empty()) entry.text = std::move(text);
    }
    // `line` and the assignment's data point into `raw`, so it may be moved only after their last
    // use.
    entry.raw = std::move(raw);
    entry.end = std::move(end);
    return entry;
}

RegistryDocument RegistryDocument::Parse(std::string_view text) {
    RegistryDocument doc;
    const std::vector<Line> lines = SplitLines(text);
    // The first line decides the line end for added lines; a text without one there keeps the
    // default "\n".
    if (!lines.empty() && !lines.front().end.empty()) doc.lineEnd_ = lines.front().end;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        std::string raw(lines[i].content);
        // Binary values run over several lines, each but the last ending in a backslash; text
        // values never do.
        if (IsHexValue(lines[i].content)) {
            // The index moves along with the joined lines, so the outer loop goes on after them
            // and `lines[i].end` below is the end of the last one. The line ends in between become
            // part of the raw text.
            while (EndsInBackslash(lines[i].content) && i + 1 < lines.size() &&
                   ContinuesHex(lines[i + 1].content)) {
                raw += lines[i].end;
                ++i;
                raw += lines[i].content;
            }
        }
        doc.entries_.push_back(ParseEntry(std::move(raw), std::string(lines[i].end)));
    }
    return doc;
}

std::optional<std::string> RegistryDocument::ReadString(std::string_view key, std::string_view name) const {
    std::optional<std::string> result;
    bool inKey = false;
    for (const Entry& e : entries_) {
        if (e.kind == Kind::Section) inKey = SameName(e.key, key);
        // A later assignment replaces an earlier one even when it is no string: "A"="x" followed
        // by "A"=dword:1 gives nothing. Sections that repeat the key are searched too.
        if (inKey && e.kind == Kind::Value && SameName(e.name, name)) result = e.text;
    }
    return result;
}

bool RegistryDocument::WriteString(std::string_view key, std::string_view name, std::string_view text) {
    constexpr std::string_view kLineBreaks("\r\n", 2);
    // Both checks come before the first change to the entries, so a refusal leaves the document as
    // it was.
    if (text.find_first_of(kLineBreaks) != std::string_view::npos || !IsRegistryText(text)) return false;
    if (name.find_first_of(kLineBreaks) != std::string_view::npos || !IsRegistryText(name)) return false;
    Entry value = ParseEntry(Quote(name) + "=" + Quote(text), lineEnd_);

    std::vector<std::size_t> assignments;
    bool inKey = false;
    for (std::size_t i = 0; i < entries_.size(); ++i) {
        if (entries_[i].kind == Kind::Section) inKey = SameName(entries_[i].key, key);
        if (inKey && entries_[i].kind == Kind::Value && SameName(entries_[i].name, name))
            assignments.push_back(i);
    }
    if (!assignments.empty()) {
        // The new value takes over the old line end, so a last line without one stays that way.
        value.end = entries_[assignments.back()].end;
        entries_[assignments.back()] = std::move(value);
        assignments.pop_back();
        // Erasing goes from the back so that the remaining indexes stay valid: with assignments at
        // 3, 7 and 9, entry 9 is replaced, then 7 and 3 are erased. Erasing 3 first would move 7
        // to 6.
        for (auto i = assignments.rbegin(); i != assignments.rend(); ++i) {
            entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(*i));
        }
        return true;
    }

    // Into the first section of the key, after its last non-blank line.
    for (std::size_t i = 0; i < entries_.size(); ++i) {
        if (entries_[i].kind != Kind::Section || !SameName(entries_[i].key, key)) continue;
        // Starts at the header itself, for a section without lines. Blank lines before the next
        // section stay behind the new value and go on separating the two.
        std::size_t last = i;
        for (std::size_t j = i + 1; j < entries_.size() && entries_[j].kind != Kind::Section; ++j) {
            if (!Trim(entries_[j].raw).empty()) last = j;
        }
        entries_.insert(entries_.begin() + static_cast<std::ptrdiff_t>(last + 1), std::move(value));
        return true;
    }
    // An empty document thus becomes the format header, a blank line, the section and the value.
    if (entries_.empty()) entries_.push_back(ParseEntry(std::string(kHeader), lineEnd_));
    if (!Trim(entries_.back().raw).empty()) entries_.push_back(ParseEntry(std::string(), lineEnd_));
    entries_.push_back(ParseEntry("[" + std::string(key) + "]", lineEnd_));
    entries_.push_back(std::move(value));
    return true;
}

std::string RegistryDocument::Serialize() const {
    std::string out;
    for (std::size_t i = 0; i < entries_.size(); ++i) {
        out += entries_[i].raw;
        // A last line without a line end gets one when the tool adds a line after it.
        out += entries_[i].end.empty() && i + 1 < entries_.size() ? lineEnd_ : entries_[i].end;
    }
    return out;
}

}  // namespace fwflash
