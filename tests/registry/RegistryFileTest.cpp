/*
 * Feeds registry export text to RegistryFile::Parse and looks up what was kept. Parse reports each
 * line it cannot use through a callback and goes on with the next, so a test compares both the
 * surviving values and the numbers of the bad lines. Values come back as a type and raw bytes,
 * found by key path and name without regard to case. One test measures the heap to hold the stored
 * form of a deep key to a size in proportion to the text.
 */
#include <gtest/gtest.h>
#include <malloc.h>

#include <string>
#include <utility>
#include <vector>

#include "platform/RegistryFile.h"

namespace {

using platform::RegistryFile;
using platform::RegistryValue;
using Bytes = std::vector<std::uint8_t>;

const char* const kKey = "HKEY_LOCAL_MACHINE\\Software\\V\\K";

// The outcome of one parse: what was kept, and the numbers of the refused lines, counted from 1,
// in the order they were reported.
struct Parsed {
    RegistryFile file;
    std::vector<std::size_t> badLines;
};

// The callback refers to the local result, which is enough because it is needed only while Parse
// runs.
Parsed ParseText(const std::string& text) {
    Parsed parsed;
    parsed.file = RegistryFile::Parse(
        text, [&parsed](std::size_t line, const std::string&) { parsed.badLines.push_back(line); });
    return parsed;
}

// Adds no terminating null: the expected text data ends with its last character. Text outside
// ASCII is compared as its UTF-8 bytes.
Bytes TextBytes(const std::string& text) {
    return Bytes(text.begin(), text.end());
}

TEST(RegistryFile, ReadsEachKindOfValue) {
    struct Case {
        const char* line;
        std::uint32_t type;
        Bytes data;
    };
    // Number bytes are in little-endian order, so dword:0000000a is stored as 0a 00 00 00. The
    // type in hex(4) is taken over while its bytes stay as written, and a hex list may run over
    // several lines when each ends in a backslash.
    const Case cases[] = {
        {"\"V\"=dword:0000000a", platform::REG_TYPE_DWORD, {0x0a, 0, 0, 0}},
        {"\"V\"=DWORD:FFFFFFFF", platform::REG_TYPE_DWORD, {0xff, 0xff, 0xff, 0xff}},
        {"\"V\"=dword:1", platform::REG_TYPE_DWORD, {1, 0, 0, 0}},
        {"\"V\"=\"COM3\"", platform::REG_TYPE_SZ, TextBytes("COM3")},
        {"\"V\"=\"\"", platform::REG_TYPE_SZ, {}},
        {"\"V\"=\"a\\\\b \\\"q\\\" ; not a comment\"", platform::REG_TYPE_SZ,
         TextBytes("a\\b \"q\" ; not a comment")},
        {"\"V\"=\"Привет\"", platform::REG_TYPE_SZ, TextBytes("Привет")},
        {"\"V\"=hex:01,ab,FF", platform::REG_TYPE_BINARY, {0x01, 0xab, 0xff}},
        {"\"V\"=hex:", platform::REG_TYPE_BINARY, {}},
        {"\"V\"=hex(4):70,11,01,00", 4, {0x70, 0x11, 0x01, 0x00}},
        {"\"V\"=hex:01,02,\\\n  03,04,\\\n  05", platform::REG_TYPE_BINARY, {1, 2, 3, 4, 5}},
        {"  \"V\" = dword:00000002   ; trailing comment", platform::REG_TYPE_DWORD, {2, 0, 0, 0}},
        {"@=\"default\"", platform::REG_TYPE_SZ, TextBytes("default")},
    };
    for (const Case& c : cases) {
        // The value written as @ is the key's default and is found under the empty name. The
        // others are written as V and looked up as v.
        const std::string name = c.line[0] == '@' ? "" : "v";
        const Parsed parsed = ParseText(std::string("[") + kKey + "]\n" + c.line + "\n");
        const RegistryValue* value = parsed.file.Find(kKey, name);
        ASSERT_NE(value, nullptr) << c.line;
        EXPECT_EQ(value->type, c.type) << c.line;
        EXPECT_EQ(value->data, c.data) << c.line;
        EXPECT_TRUE(parsed.badLines.empty()) << c.line;
    }
}

TEST(RegistryFile, SkipsMalformedLinesAndKeepsTheRest) {
    // The line ends are CR LF, as in files from Windows, and must not become part of a value. The
    // numbers on the right are those expected in badLines.
    const std::string text =
        "Windows Registry Editor Version 5.00\r\n"  // 1
        "\"Early\"=dword:1\r\n"                     // 2 value before any key
        "[HKEY_LOCAL_MACHINE\\Software\\V\\K]\r\n"  // 3
        "\"A\"=dword:00000001\r\n"                  // 4
        "\"B\"=dword:123456789\r\n"                 // 5 nine digits
        "\"C\"=dword:xyz\r\n"                       // 6
        "\"D\"=\"unterminated\r\n"                  // 7
        "\"E\"=\"bad \\n escape\"\r\n"              // 8
        "\"F\"=hex:1,2g\r\n"                        // 9
        "\"G\"=hex:01,\\\r\n"                       // 10 continuation that never comes
        "\r\n"                                      // 11
        "\"H\" dword:1\r\n"                         // 12 no '='
        "\"I\"=qword:1\r\n"                         // 13
        "junk\r\n"                                  // 14
        "\"J\"=\"x\" trailing\r\n"                  // 15
        "[HKEY_LOCAL_MACHINE\\Unterminated\r\n"     // 16
        "\"InBadKey\"=dword:1\r\n"                  // 17 goes with the skipped key, silently
        "[HKEY_LOCAL_MACHINE\\Software\\V\\K]\r\n"  // 18
        "\"Z\"=\"last\"\r\n";                       // 19
    const Parsed parsed = ParseText(text);
    EXPECT_EQ(parsed.badLines, (std::vector<std::size_t>{2, 5, 6, 7, 8, 9, 10, 12, 13, 14, 15, 16}));
    ASSERT_NE(parsed.file.Find(kKey, "A"), nullptr);
    ASSERT_NE(parsed.file.Find(kKey, "Z"), nullptr);
    // Early is not looked up here, since it stood before any key and so has no path to ask for.
    for (const char* skipped : {"B", "C", "D", "E", "F", "G", "H", "I", "J", "InBadKey"}) {
        EXPECT_EQ(parsed.file.Find(kKey, skipped), nullptr) << skipped;
    }
}

TEST(RegistryFile, KeyAndValueNamesIgnoreCaseButTextKeepsIt) {
    // The first three bytes are the UTF-8 byte order mark, which must not make the header line a
    // bad one. The last escape ends at the W, as that is no hexadecimal digit.
    const Parsed parsed = ParseText(
        "\xEF\xBB\xBFWindows Registry Editor Version 5.00\n"
        "[HKEY_LOCAL_MACHINE\\Software\\Vendor\\Gateway Server\\Drivers]\n"
        "\"Debug\"=\"MiXeD\"\n");
    EXPECT_TRUE(parsed.badLines.empty());
    const RegistryValue* value =
        parsed.file.Find("hkey_local_machine\\SOFTWARE\\vendor\\GATEWAY SERVER\\drivers", "DEBUG");
    ASSERT_NE(value, nullptr);
    EXPECT_EQ(value->data, TextBytes("MiXeD"));
}

// The names are chosen to lie close together: a space sorts before a backslash, so "K b\Deep"
// comes between "K" and anything below "K". A lookup that compares only beginnings, or only the
// next name in order, would give wrong answers here.
TEST(RegistryFile, AKeyExistsWithItsParentsButNotItsNeighbours) {
    const Parsed parsed = ParseText(
        "[HKEY_LOCAL_MACHINE\\Software\\V\\K]\n"
        "[HKEY_LOCAL_MACHINE\\Software\\V\\K b\\Deep]\n"
        "[HKEY_LOCAL_MACHINE\\Software\\V\\Kc]\n");
    // A parent counts as a key even if no line names it alone, but a path must end at a whole
    // name: neither "Soft" nor a trailing backslash will do.
    const std::pair<const char*, bool> cases[] = {
        {"HKEY_LOCAL_MACHINE", true},
        {"hkey_local_machine\\SOFTWARE\\v", true},
        {"HKEY_LOCAL_MACHINE\\Software\\V\\K", true},
        {"HKEY_LOCAL_MACHINE\\Software\\V\\K b", true},  // named only as a parent
        {"HKEY_LOCAL_MACHINE\\Software\\V\\K b\\deep", true},
        {"HKEY_LOCAL_MACHINE\\Software\\V\\K\\Sub", false},
        {"HKEY_LOCAL_MACHINE\\Software\\V\\K c", false},
        {"HKEY_LOCAL_MACHINE\\Soft", false},  // part of a name is no key
        {"HKEY_LOCAL_MACHINE\\Software\\V\\", false},
        {"HKEY_LOCAL_MACHINE\\Software\\Other", false},
        {"", false},
    };
    for (const auto& [key, exists] : cases) EXPECT_EQ(parsed.file.KeyExists(key), exists) << key;
}

// Heap bytes in use, where the allocator says (not under the sanitizers' allocators).
std::size_t HeapInUse() {
    // Large blocks are mapped separately and counted in hblkhd rather than uordblks, so the sum is
    // needed to see them all.
    const struct mallinfo2 info = ::mallinfo2();
    return info.uordblks + info.hblkhd;
}

TEST(RegistryFile, AVeryDeepKeyCostsMemoryInProportionToItsLength) {
    // 20,000 levels in 40 KB: storing every parent's path would take some 400 MB.
    std::string path = "HKEY_LOCAL_MACHINE";
    // The path at half depth, which no line of the text names; it must exist as a parent.
    std::string middle;
    for (int level = 1; level <= 20000; ++level) {
        path += "\\a";
        if (level == 10000) middle = path;
    }
    const std::string text = "[" + path + "]\n\"V\"=dword:1\n";
    // The text is built before this and the parse result lives past the second reading, so the
    // difference is what the stored form keeps.
    const std::size_t before = HeapInUse();
    const Parsed parsed = ParseText(text);
    const std::size_t after = HeapInUse();
    // The counts are unsigned, so a heap that shrank must not turn into a huge growth.
    const std::size_t grown = after > before ? after - before : 0;
    EXPECT_TRUE(parsed.badLines.empty());
    EXPECT_NE(parsed.file.Find(path, "V"), nullptr);
    EXPECT_TRUE(parsed.file.KeyExists(middle));
    EXPECT_FALSE(parsed.file.KeyExists(path + "\\a"));
    // Zero means that the allocator reports nothing, and then there is no limit to check.
    // Otherwise the text of about 40 KB may cost at most some 640 KB.
    if (before != 0) {
        EXPECT_LT(grown, 16 * text.size()) << "bytes kept for a file of " << text.size();
    }
}

TEST(RegistryFile, LaterValuesWinAndMinusDeletes) {
    // "A" and "a" are one value, so the second line replaces 1 with 2. The minus sign removes B,
    // which was set just before it.
    const Parsed parsed =
        ParseText(std::string("[") + kKey + "]\n\"A\"=dword:1\n\"a\"=dword:2\n\"B\"=\"x\"\n\"B\"=-\n" + "[" +
                  kKey + "]\n\"C\"=dword:3\n");
    // Stops the test here if A is missing, as the next line reads through the pointer.
    ASSERT_NE(parsed.file.Find(kKey, "A"), nullptr);
    EXPECT_EQ(parsed.file.Find(kKey, "A")->data[0], 2);
    EXPECT_EQ(parsed.file.Find(kKey, "B"), nullptr);
    EXPECT_NE(parsed.file.Find(kKey, "C"), nullptr);  // a key named twice keeps both parts
}

}  // namespace
