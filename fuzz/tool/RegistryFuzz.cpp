// The settings file as found on disk, through the writer as the window uses it at closing: decode
// it, write both values, encode it again. Checked: decoding and encoding give back the very bytes;
// both values read back as written; and nothing else changed: every other line of the file is
// still there, in order, with its line end and under the same key, and every added line is one of
// the two values, a blank line, or the key's header (or the file's header, for an empty file).
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/RegistryDocument.h"
#include "platform/RegistryEncoding.h"

namespace {

const std::string kKey = "HKEY_CURRENT_USER\\SOFTWARE\\veltrona\\RM7402";

void Check(bool ok) {
    if (!ok) std::abort();
}

// An account of the file's lines of its own, kept apart from the writer's so that it checks it.
struct Line {
    std::string_view content;
    std::string_view end;
    std::string section;  // the key the line stands under, folded; "" before the first
};

std::string_view Trim(std::string_view s) {
    const auto first = s.find_first_not_of(" \t\r");
    if (first == std::string_view::npos) return {};
    return s.substr(first, s.find_last_not_of(" \t\r") - first + 1);
}

std::string Fold(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    return out;
}

std::vector<Line> Lines(std::string_view text) {
    std::vector<Line> lines;
    std::string section;
    while (!text.empty()) {
        const auto newline = text.find('\n');
        Line line;
        if (newline == std::string_view::npos) {
            line.content = text;
            text = {};
        } else {
            const std::size_t endLength = newline > 0 && text[newline - 1] == '\r' ? 2 : 1;
            line.content = text.substr(0, newline + 1 - endLength);
            line.end = text.substr(newline + 1 - endLength, endLength);
            text.remove_prefix(newline + 1);
        }
        const std::string_view t = Trim(line.content);
        if (t.size() >= 2 && t.front() == '[' && t.back() == ']' && t[1] != '-') {
            section = Fold(Trim(t.substr(1, t.size() - 2)));
        }
        line.section = section;
        lines.push_back(line);
    }
    return lines;
}

// The folded name of a "name"=... line, with the escapes the format knows.
std::optional<std::string> AssignedName(std::string_view line, std::string_view& data) {
    line = Trim(line);
    if (line.empty() || line.front() != '"') return std::nullopt;
    std::string name;
    std::size_t i = 1;
    for (; i < line.size() && line[i] != '"'; ++i) {
        if (line[i] == '\\' && i + 1 < line.size()) ++i;
        name.push_back(line[i]);
    }
    if (i >= line.size()) return std::nullopt;
    const std::string_view rest = Trim(line.substr(i + 1));
    if (rest.empty() || rest.front() != '=') return std::nullopt;
    data = Trim(rest.substr(1));
    return Fold(name);
}

// Which lines of the file make up the tool's two values in its key (hex data may run on).
std::vector<bool> ToolValueLines(const std::vector<Line>& lines) {
    std::vector<bool> ours(lines.size(), false);
    const std::string key = Fold(kKey);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        std::string_view data;
        const auto name = AssignedName(lines[i].content, data);
        if (!name || (*name != "file1" && *name != "file2") || lines[i].section != key) continue;
        ours[i] = true;
        if (Fold(data.substr(0, 3)) != "hex") continue;
        while (i + 1 < lines.size() && !Trim(lines[i].content).empty() &&
               Trim(lines[i].content).back() == '\\') {
            const std::string_view next = Trim(lines[i + 1].content);
            if (next.empty() || next.front() == '[' || next.front() == '"' || next.front() == '@' ||
                next.front() == ';') {
                break;
            }
            ours[++i] = true;
        }
    }
    return ours;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace fwflash;
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    std::string why;
    auto file = DecodeRegistryText(bytes, why);
    if (!file) return 0;  // not written at all
    Check(EncodeRegistryText(*file) == bytes);

    const std::string value1 = "/home/user/fw \"x\" \\ y — прошивка.bin";
    const std::string value2 = "192.168.0.161";
    const std::string line1 = "\"file1\"=\"/home/user/fw \\\"x\\\" \\\\ y — прошивка.bin\"";
    const std::string line2 = "\"file2\"=\"192.168.0.161\"";

    RegistryDocument doc = RegistryDocument::Parse(file->text);
    Check(doc.WriteString(kKey, "file1", value1));
    Check(doc.WriteString(kKey, "file2", value2));
    const std::string before = file->text;
    file->text = doc.Serialize();
    const std::string written = EncodeRegistryText(*file);

    auto again = DecodeRegistryText(written, why);
    Check(again && again->encoding == file->encoding && again->text == file->text);
    const RegistryDocument reread = RegistryDocument::Parse(again->text);
    Check(reread.ReadString(kKey, "file1") == value1);
    Check(reread.ReadString(kKey, "file2") == value2);

    const std::vector<Line> old = Lines(before);
    const std::vector<Line> now = Lines(again->text);
    const std::vector<bool> replaced = ToolValueLines(old);
    std::size_t next = 0;  // the next line of the old file to find
    const auto skipReplaced = [&] {
        while (next < old.size() && replaced[next]) ++next;
    };
    skipReplaced();
    // The old bytes of a line, and its line end, stay; only a last line without a line end may get
    // one (which may take a carriage return at its end into it).
    const auto kept = [&](const Line& line, const Line& was, bool last) {
        if (line.section != was.section) return false;
        if (!last || !was.end.empty()) return line.content == was.content && line.end == was.end;
        const std::string bytes = std::string(line.content) + std::string(line.end);
        if (bytes.rfind(was.content, 0) != 0) return false;
        const std::string_view added = std::string_view(bytes).substr(was.content.size());
        return added.empty() || added == "\n" || added == "\r\n";
    };
    for (const Line& line : now) {
        if (next < old.size() && kept(line, old[next], next + 1 == old.size())) {
            ++next;
            skipReplaced();
            continue;
        }
        const bool added = line.content == line1 || line.content == line2 || Trim(line.content).empty() ||
                           line.content == "[" + kKey + "]" ||
                           (old.empty() && line.content == "Windows Registry Editor Version 5.00");
        Check(added);
    }
    Check(next == old.size());
    return 0;
}
