#include "platform/RegistryDocument.h"

#include <algorithm>
#include <utility>

namespace fwflash {
namespace {

constexpr std::string_view kHeader = "Windows Registry Editor Version 5.00";
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

bool SameName(std::string_view a, std::string_view b) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) { return lower(x) == lower(y); });
}

// A stray carriage return (a line ended "\r\r\n" by some editor) counts as blank space, so that a
// value reads the same before and after the file is written back with plain line ends.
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
        if (c == '\\' && pos + 1 < s.size()) ++pos;
        out.push_back(s[pos]);
    }
    return std::nullopt;
}

std::string Quote(std::string_view text) {
    std::string out = "\"";
    for (const char c : text) {
        if (c == '\\' || c == '"') out.push_back('\\');
        out.push_back(c);
    }
    out.push_back('"');
    return out;
}

// A value whose last line ends in a backslash runs on into the next line; one cut off at the end
// of a damaged file would swallow whatever is written after it.
bool RunsOn(std::string_view raw) {
    const std::string_view line = Trim(raw);
    return !line.empty() && line.front() == '"' && line.back() == '\\';
}

}  // namespace

RegistryDocument::Entry RegistryDocument::ParseEntry(std::string raw) {
    Entry entry;
    const std::string_view line = Trim(raw);
    if (line.size() >= 2 && line.front() == '[' && line.back() == ']' && line[1] != '-') {
        entry.kind = Kind::Section;
        entry.key = std::string(Trim(line.substr(1, line.size() - 2)));
    } else if (!line.empty() && line.front() == '"') {
        std::size_t pos = 0;
        const auto name = ReadQuoted(line, pos);
        const std::string_view rest = name ? Trim(line.substr(pos)) : std::string_view();
        if (name && !rest.empty() && rest.front() == '=') {
            entry.kind = Kind::Value;
            entry.name = *name;
            const std::string_view data = Trim(rest.substr(1));
            std::size_t at = 0;
            auto text = ReadQuoted(data, at);
            if (text && Trim(data.substr(at)).empty()) entry.text = std::move(text);
        }
    }
    entry.raw = std::move(raw);
    return entry;
}

RegistryDocument RegistryDocument::Parse(std::string_view text) {
    RegistryDocument doc;
    if (text.substr(0, kByteOrderMark.size()) == kByteOrderMark) text.remove_prefix(kByteOrderMark.size());
    std::string pending;
    bool continuing = false;
    while (!text.empty()) {
        const auto end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);

        if (continuing) {
            pending += '\n';
            pending += line;
        } else {
            pending.assign(line);
        }
        // Binary values run over several lines, each but the last ending in a backslash.
        const std::string_view trimmed = Trim(pending);
        continuing =
            !trimmed.empty() && trimmed.front() == '"' && !Trim(line).empty() && Trim(line).back() == '\\';
        if (!continuing) doc.entries_.push_back(ParseEntry(std::exchange(pending, {})));
    }
    if (continuing) doc.entries_.push_back(ParseEntry(std::exchange(pending, {})));
    return doc;
}

bool RegistryDocument::InKey(std::size_t index, std::string_view key) const {
    for (std::size_t i = index + 1; i-- > 0;) {
        if (entries_[i].kind == Kind::Section) return SameName(entries_[i].key, key);
    }
    return false;
}

std::optional<std::string> RegistryDocument::ReadString(std::string_view key, std::string_view name) const {
    std::optional<std::string> result;
    bool inKey = false;
    for (const Entry& e : entries_) {
        if (e.kind == Kind::Section) inKey = SameName(e.key, key);
        if (inKey && e.kind == Kind::Value && SameName(e.name, name)) result = e.text;
    }
    return result;
}

bool RegistryDocument::WriteString(std::string_view key, std::string_view name, std::string_view text) {
    if (text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos) return false;
    if (name.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos) return false;

    for (std::size_t i = entries_.size(); i-- > 0;) {
        if (entries_[i].kind == Kind::Value && SameName(entries_[i].name, name) && InKey(i, key)) {
            entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(i));
        }
    }

    Entry value = ParseEntry(Quote(name) + "=" + Quote(text));
    // Into the first section of the key, after its last non-blank line.
    for (std::size_t i = 0; i < entries_.size(); ++i) {
        if (entries_[i].kind != Kind::Section || !SameName(entries_[i].key, key)) continue;
        std::size_t last = i;
        for (std::size_t j = i + 1; j < entries_.size() && entries_[j].kind != Kind::Section; ++j) {
            if (!Trim(entries_[j].raw).empty()) last = j;
        }
        auto at = entries_.begin() + static_cast<std::ptrdiff_t>(last + 1);
        if (RunsOn(entries_[last].raw)) at = entries_.insert(at, ParseEntry(std::string())) + 1;
        entries_.insert(at, std::move(value));
        return true;
    }
    if (entries_.empty()) entries_.push_back(ParseEntry(std::string(kHeader)));
    if (!Trim(entries_.back().raw).empty()) entries_.push_back(ParseEntry(std::string()));
    entries_.push_back(ParseEntry("[" + std::string(key) + "]"));
    entries_.push_back(std::move(value));
    return true;
}

std::string RegistryDocument::Serialize() const {
    std::string out;
    for (const Entry& e : entries_) {
        out += e.raw;
        out += '\n';
    }
    return out;
}

}  // namespace fwflash
