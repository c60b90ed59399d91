/*
 * Checks reading settings from a registry file: which value types give numbers or text, which
 * files and encodings are accepted, and what is said on stderr. A test puts a file in place, calls
 * Registry::Load for a snapshot and reads values from that snapshot. Output variables are preset,
 * because a failed read must return false and leave them untouched. Where messages matter, stderr
 * is captured before the first Load and the reads are repeated, since a fault may be reported just
 * once. The last test calls the text decoder directly, without a file.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <fstream>
#include <string>

#include "TempRegistry.h"
#include "platform/Registry.h"
#include "regtext/RegistryText.h"
#include "support/RegistryFileEncodings.h"
#include "support/RegistryTypeCases.h"

namespace {

const std::string kKey = "HKEY_LOCAL_MACHINE\\Software\\V\\K";

std::string Section(const std::string& values) {
    return "Windows Registry Editor Version 5.00\n\n[" + kKey + "]\n" + values;
}

TEST(Registry, NumbersTakeDwordsAndShortBinaryOnly) {
    TempRegistry registry;
    // Binary data is read low byte first. The two bytes 34,12 replace just the low half of the
    // preset 0xAAAAAAAA, giving 0xAAAA1234; the four bytes 01,00,00,80 give 0x80000001. Five bytes
    // do not fit a 32-bit number and are refused, as is text, even when it spells a digit.
    registry.Write(
        Section("\"Dword\"=dword:00011170\n"
                "\"Short\"=hex:34,12\n"
                "\"Four\"=hex(4):01,00,00,80\n"
                "\"Long\"=hex:01,02,03,04,05\n"
                "\"Text\"=\"5\"\n"));
    struct Case {
        const char* name;
        bool read;
        std::uint32_t value;
    };
    // The preset stands for a default; what was not read leaves it.
    const platform::Registry read = platform::Registry::Load();
    const Case cases[] = {{"Dword", true, 70000},      {"Short", true, 0xAAAA1234},
                          {"Four", true, 0x80000001},  {"Long", false, 0xAAAAAAAA},
                          {"Text", false, 0xAAAAAAAA}, {"Missing", false, 0xAAAAAAAA}};
    for (const Case& c : cases) {
        std::uint32_t value = 0xAAAAAAAA;
        EXPECT_EQ(read.ReadUInt32(kKey, c.name, value), c.read) << c.name;
        EXPECT_EQ(value, c.value) << c.name;
    }
    std::uint32_t value = 7;
    // A value belongs to its own key: a subkey does not inherit it from the parent.
    EXPECT_FALSE(read.ReadUInt32(kKey + "\\Sub", "Dword", value));
    EXPECT_EQ(value, 7u);
}

// The same table runs against the system registry in the Windows suite.
TEST(Registry, ValueTypesReadAsTheSystemRegistryReadsThem) {
    TempRegistry registry;
    std::string values;
    for (const auto& c : registry_types::Cases()) values += registry_types::FileLine(c);
    registry.Write(Section(values));
    const platform::Registry read = platform::Registry::Load();
    for (const auto& c : registry_types::Cases()) {
        // Both outputs are preset anew for each case, so a refused read shows as an unchanged
        // value and nothing carries over from the case before.
        std::uint32_t number = registry_types::kPreset;
        EXPECT_EQ(read.ReadUInt32(kKey, c.name, number), c.readsAsNumber) << c.name;
        EXPECT_EQ(number, c.number) << c.name;
        char text[16] = "keep";
        // A null text in the table marks a type that must not read as a string.
        EXPECT_EQ(read.ReadString(kKey, c.name, text, sizeof text), c.text != nullptr) << c.name;
        EXPECT_STREQ(text, c.text != nullptr ? c.text : "keep") << c.name;
    }
}

TEST(Registry, TextMustBeTextAndFitTheBuffer) {
    TempRegistry registry;
    // The terminating zero counts towards the size: "abc" needs exactly the 4 bytes of the buffer,
    // "abcd" would need 5 and is refused rather than cut short.
    registry.Write(Section("\"Fits\"=\"abc\"\n\"TooLong\"=\"abcd\"\n\"Number\"=dword:1\n"));
    const platform::Registry read = platform::Registry::Load();
    char buffer[4];
    std::strcpy(buffer, "def");
    EXPECT_TRUE(read.ReadString(kKey, "FITS", buffer, sizeof buffer));
    EXPECT_STREQ(buffer, "abc");
    // The three refused reads below share this preset, so the one comparison after them proves
    // that none wrote even part of a value.
    std::strcpy(buffer, "def");
    EXPECT_FALSE(read.ReadString(kKey, "TooLong", buffer, sizeof buffer));
    EXPECT_FALSE(read.ReadString(kKey, "Number", buffer, sizeof buffer));
    EXPECT_FALSE(read.ReadString(kKey, "Missing", buffer, sizeof buffer));
    EXPECT_STREQ(buffer, "def");
}

TEST(Registry, MissingFileIsAnEmptyRegistryAndChangesCountFromTheNextRound) {
    TempRegistry registry;
    // Starts at 1 so that the 0 read from the file further down can be told from a value left
    // alone.
    std::uint32_t value = 1;
    testing::internal::CaptureStderr();
    EXPECT_FALSE(platform::Registry::Load().ReadUInt32(kKey, "Enable", value));
    EXPECT_FALSE(platform::Registry::Load().ReadUInt32(kKey, "Enable", value));
    // Named on purpose and not there: most likely a misspelt name, so it is said, once.
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "gwlink: registry file " + registry.File() + " does not exist: every setting at its default\n");

    registry.Write(Section("\"Enable\"=dword:0\n"));
    // Kept in a variable, unlike the temporaries above, so that it can be asked again after the
    // file has been rewritten.
    const platform::Registry round = platform::Registry::Load();
    EXPECT_TRUE(round.ReadUInt32(kKey, "Enable", value));
    EXPECT_EQ(value, 0u);

    // A round reads the file once: what changes later counts from the next round on.
    registry.Write(Section("\"Enable\"=dword:1\n\"Other\"=dword:3\n"));
    EXPECT_FALSE(round.ValueExists(kKey, "Other"));
    EXPECT_TRUE(platform::Registry::Load().ValueExists(kKey, "Other"));

    TempRegistry other;  // a new GWLINK_REGISTRY counts at once
    other.Write(Section("\"Enable\"=dword:2\n"));
    EXPECT_TRUE(platform::Registry::Load().ReadUInt32(kKey, "Enable", value));
    EXPECT_EQ(value, 2u);
}

TEST(Registry, WithoutGwlinkRegistryAMissingDefaultFileIsNoFault) {
    struct stat info {};
    // With a real file at the default path the outcome would depend on that machine's settings, so
    // the test steps aside.
    if (::stat("/etc/gwlink/registry.reg", &info) == 0)
        GTEST_SKIP() << "gwlink's settings are installed here";
    ::unsetenv("GWLINK_REGISTRY");
    std::uint32_t value = 1;
    // Silence is expected here, whereas a missing file that GWLINK_REGISTRY names is reported.
    testing::internal::CaptureStderr();
    EXPECT_FALSE(platform::Registry::Load().ReadUInt32(kKey, "Enable", value));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST(Registry, MalformedLineIsReportedOnceWithFileAndLine) {
    TempRegistry registry;
    registry.Write(Section("\"Good\"=dword:5\n\"Bad\"=dword:nothex\n"));
    std::uint32_t value = 0;
    testing::internal::CaptureStderr();
    EXPECT_TRUE(platform::Registry::Load().ReadUInt32(kKey, "Good", value));
    // This second Load meets the same bad line again, which is what puts the once-only report to
    // the test. The failed read leaves the 5 from Good in value.
    EXPECT_FALSE(platform::Registry::Load().ReadUInt32(kKey, "Bad", value));
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(value, 5u);
    EXPECT_NE(said.find(registry.File()), std::string::npos) << said;
    EXPECT_NE(said.find("line 5"), std::string::npos) << said;
    // Read twice, said once.
    EXPECT_EQ(said.find("line 5"), said.rfind("line 5")) << said;
}

TEST(Registry, WhatIsNotARegularFileIsEmptyWithAWarningAndNeverWaitedFor) {
    TempRegistry registry;
    const std::string fifo = registry.Dir() + "/fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    struct Case {
        std::string path;
        const char* said;
    };
    // A named pipe without a writer would hold a reader for ever; a pipe would give its settings
    // to the first round alone.
    const Case cases[] = {{registry.Dir(), "it is a directory"}, {fifo, "not a regular file"}};
    for (const Case& c : cases) {
        ::setenv("GWLINK_REGISTRY", c.path.c_str(), 1);
        // Declared inside the loop so that each path starts from 9 and a stray write in one case
        // cannot hide in the next.
        std::uint32_t value = 9;
        testing::internal::CaptureStderr();
        EXPECT_FALSE(platform::Registry::Load().ReadUInt32(kKey, "Enable", value));
        const std::string said = testing::internal::GetCapturedStderr();
        EXPECT_NE(said.find("cannot be read"), std::string::npos) << said;
        EXPECT_NE(said.find(c.said), std::string::npos) << said;
        EXPECT_EQ(value, 9u);
    }
}

TEST(Registry, ReadsTheEncodingsOfTheRegistryEditorAndReportsOthersOnce) {
    namespace enc = registry_encodings;
    for (const enc::Case& c : enc::Cases()) {
        SCOPED_TRACE(c.what);
        TempRegistry registry;
        // The bytes go out directly in binary mode, since they are the encoding under test. The
        // temporary stream is destroyed at the end of this statement, which flushes and closes the
        // file before the first Load.
        std::ofstream(registry.File(), std::ios::binary) << c.bytesOf(enc::ExportText());
        char port[64] = "COM1";
        std::uint32_t enable = 1;
        testing::internal::CaptureStderr();
        for (int round = 0; round < 2; ++round) {
            const platform::Registry read = platform::Registry::Load();
            // The report pointer is null for an encoding that must be read, so its negation is the
            // expected result; in both rounds the outcome must be the same.
            EXPECT_EQ(read.ReadString(enc::kDriverKey, "Port", port, sizeof port), !c.report);
            EXPECT_EQ(read.ReadUInt32(enc::kDriverKey, "Enable", enable), !c.report);
        }
        const std::string said = testing::internal::GetCapturedStderr();
        if (c.report == nullptr) {
            EXPECT_EQ(port, enc::kPort);
            EXPECT_EQ(enable, enc::kEnable);
            EXPECT_EQ(said, "");
        } else {
            EXPECT_STREQ(port, "COM1");
            EXPECT_EQ(enable, 1u);
            // One line, naming the file and saying why.
            EXPECT_EQ(said.find('\n'), said.size() - 1) << said;
            // This also catches complete silence. For empty output the check above compares npos
            // with 0 - 1, which are equal in unsigned arithmetic, so it would pass by itself.
            EXPECT_NE(said.find(registry.File()), std::string::npos) << said;
            EXPECT_NE(said.find(c.report), std::string::npos) << said;
        }
    }
}

TEST(RegistryTextDecoder, EdgesOfBothEncodings) {
    for (const auto& c : registry_encodings::DecoderCases()) {
        // Fresh for each case, so that a reason found below comes from this decoding and not from
        // an earlier one.
        std::string why;
        const auto text = regtext::DecodeRegistryText(c.bytes, why);
        if (c.report == nullptr) {
            // Has to be an ASSERT: the next line dereferences the optional, which is not allowed
            // when it is empty.
            ASSERT_TRUE(text.has_value()) << why;
            EXPECT_EQ(text->text, c.text);
        } else {
            EXPECT_FALSE(text.has_value()) << c.report;
            EXPECT_NE(why.find(c.report), std::string::npos) << why;
        }
    }
}

}  // namespace
