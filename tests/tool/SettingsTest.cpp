// The settings: the registry file reader and writer, and the window's start and close with them.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>

#include "FakeServices.h"
#include "TempDir.h"
#include "platform/RegistryDocument.h"
#include "platform/RegistryEncoding.h"
#include "platform/posix/RegistrySettings.h"
#include "support/RegistryFileEncodings.h"

namespace fwflash::testing {
namespace {

// The sample in the first test spells this key with other capitals, so its lookups succeed only if
// key names are matched without regard to case.
const std::string kKey = "HKEY_CURRENT_USER\\SOFTWARE\\veltrona\\RM7402";

// Reads in binary mode, so carriage returns and non-ASCII bytes arrive unchanged and can be
// compared exactly. A file that cannot be opened gives an empty string.
std::string Text(const std::string& path) {
    const auto bytes = ReadBytes(path);
    return {bytes.begin(), bytes.end()};
}

// Writes in binary mode without line end translation. The parent folder has to exist already,
// because an output stream does not create it; the tests call create_directories first.
void WriteText(const std::string& path, const std::string& text) {
    WriteBytes(path, std::vector<std::uint8_t>(text.begin(), text.end()));
}

TEST(RegistryDocument, ReadsStringsByKeyAndNameWithoutRegardToCase) {
    const auto doc = RegistryDocument::Parse(
        "Windows Registry Editor Version 5.00\r\n"
        "\r\n"
        "[HKEY_CURRENT_USER\\Software\\Veltrona\\rm7402]\r\n"
        "\"File1\"=\"C:\\\\fw\\\\a \\\"b\\\".bin\"\r\n"
        "\"file2\"=dword:0000000a\r\n"
        "\"file3\"=hex:01,02,\\\r\n"
        "  03,04\r\n"
        "\"file4\"=\"first\"\r\n"
        "\"file4\"=\"second\"\r\n"
        "\"file5\"=\"x\"\r\n"
        "\"file5\"=-\r\n"
        "[HKEY_CURRENT_USER\\Other]\r\n"
        "\"file6\"=\"elsewhere\"\r\n");
    // In the file each backslash and each inner quote carries a backslash before it; reading
    // removes that one level.
    EXPECT_EQ(doc.ReadString(kKey, "file1"), "C:\\fw\\a \"b\".bin");
    EXPECT_EQ(doc.ReadString(kKey, "file2"), std::nullopt);  // not a string
    // The bytes of file3 run on over a trailing backslash into the next line. Both lines belong to
    // one binary value, which does not read as a string.
    EXPECT_EQ(doc.ReadString(kKey, "file3"), std::nullopt);
    EXPECT_EQ(doc.ReadString(kKey, "file4"), "second");      // the last assignment counts
    EXPECT_EQ(doc.ReadString(kKey, "file5"), std::nullopt);  // deleted
    // A value belongs to the section it stands in, so file6 under another key is not found here.
    EXPECT_EQ(doc.ReadString(kKey, "file6"), std::nullopt);
    // A key that does not exist gives no value, the same result as a missing name, and not an
    // empty string.
    EXPECT_EQ(doc.ReadString("HKEY_CURRENT_USER\\Missing", "file1"), std::nullopt);
}

TEST(RegistryDocument, WritingAValueKeepsEveryOtherLine) {
    const std::string before =
        "Windows Registry Editor Version 5.00\n"
        "; kept comment\n"
        "\n"
        "[HKEY_CURRENT_USER\\SOFTWARE\\veltrona\\RM7402]\n"
        "\"file1\"=hex(2):41,00,\\\n"
        "  42,00\n"
        "\"Other\"=dword:00000001\n"
        "\n"
        "[HKEY_LOCAL_MACHINE\\Elsewhere]\n"
        "\"file1\"=\"not ours\"\n";
    // The old file1 value covers two lines, joined by a trailing backslash. Replacing it has to
    // remove both, or "42,00" would be left behind as a stray line. The replacement takes the
    // caller's spelling of the name, FILE1, and the file1 under the other key stays untouched.
    auto doc = RegistryDocument::Parse(before);
    // In the place of the old value (of whatever type); a new one after the key's last line.
    ASSERT_TRUE(doc.WriteString(kKey, "FILE1", "/home/u/fw.bin"));
    // The new value goes in after "Other" and before the blank line, so the gap between the two
    // sections is kept.
    ASSERT_TRUE(doc.WriteString(kKey, "file2", "10.0.0.1"));
    EXPECT_EQ(doc.Serialize(),
              "Windows Registry Editor Version 5.00\n"
              "; kept comment\n"
              "\n"
              "[HKEY_CURRENT_USER\\SOFTWARE\\veltrona\\RM7402]\n"
              "\"FILE1\"=\"/home/u/fw.bin\"\n"
              "\"Other\"=dword:00000001\n"
              "\"file2\"=\"10.0.0.1\"\n"
              "\n"
              "[HKEY_LOCAL_MACHINE\\Elsewhere]\n"
              "\"file1\"=\"not ours\"\n");

    // With nothing to edit, the writer has to create the header, the key and the value itself, and
    // it ends the lines with a plain line feed.
    auto empty = RegistryDocument::Parse("");
    ASSERT_TRUE(empty.WriteString(kKey, "file2", "a\"b\\c"));
    EXPECT_EQ(empty.Serialize(),
              "Windows Registry Editor Version 5.00\n\n[" + kKey + "]\n\"file2\"=\"a\\\"b\\\\c\"\n");
    // Reading the serialized text back proves that escaping and unescaping are inverses for quotes
    // and backslashes.
    EXPECT_EQ(RegistryDocument::Parse(empty.Serialize()).ReadString(kKey, "file2"), "a\"b\\c");

    // A line break has no place inside a quoted one-line value, so the write is refused. In the
    // next call, byte E9 followed by "t" is not valid UTF-8 and is refused as well. Neither
    // refusal changes the value already stored, as the last check shows.
    EXPECT_FALSE(empty.WriteString(kKey, "file2", "two\nlines"));
    EXPECT_FALSE(empty.WriteString(kKey, "file2", "/fw/\xE9t\xE9.bin"));  // a Latin-1 file name
    EXPECT_EQ(empty.ReadString(kKey, "file2"), "a\"b\\c");
}

// Damaged files found by fuzzing: what a value reads must not change by writing another one.
TEST(RegistryDocument, DamagedLinesReadTheSameAfterAWrite) {
    const struct {
        const char* what;
        std::string text;
    } cases[] = {
        {"a line ended by a stray carriage return", "[HKEY_CURRENT_USER\\Other]\r\n\"file1\"=\"x\"\r\r\n"},
        {"a binary value cut off at the end of the key's section", "[" + kKey + "]\n\"file2\"=hex:01,\\"},
    };
    // In the first case the write adds a new key to a document with an odd line end. In the
    // second, the new line lands right after a trailing backslash, where it could be taken for the
    // continuation of the cut-off binary value and be lost.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto doc = RegistryDocument::Parse(c.text);
        // The second case has no such key, so this is empty there. What matters is that the result
        // is equal before and after the write, not what it is.
        const auto other = doc.ReadString("HKEY_CURRENT_USER\\Other", "file1");
        ASSERT_TRUE(doc.WriteString(kKey, "file1", "/fw.bin"));
        const auto again = RegistryDocument::Parse(doc.Serialize());
        EXPECT_EQ(again.ReadString(kKey, "file1"), "/fw.bin");
        EXPECT_EQ(again.ReadString("HKEY_CURRENT_USER\\Other", "file1"), other);
    }
}

// The settings path lies two folders below the temporary one, and neither folder exists at first.
// A test that does not create them therefore also relies on the writer to do so. The folder member
// comes before the path because the path's initializer uses it.
struct SettingsFixture : ::testing::Test {
    TempDir dir;
    std::string file = dir / "config/fwflash/registry.reg";

    // One window's life: start, optionally change something, close.
    struct Window {
        // The harness supplies the fakes, but the form under test is built anew with the real
        // file-backed store, so tests must go through this form and not the harness's own. Members
        // are destroyed in reverse order, so the form goes before the harness and the store it was
        // given.
        explicit Window(const std::string& path) : store(path, kKey), h() { Rebind(); }
        void Rebind() {
            form = std::make_unique<TForm1>(FormServices{h.versionClient, h.uploadClient, h.dialog, store,
                                                         h.runner, h.pump, h.sleeper, h.view});
        }
        RegistrySettings store;
        FormHarness h;
        std::unique_ptr<TForm1> form;
    };
};

TEST_F(SettingsFixture, FirstStartUsesDefaultsAndClosingStoresBothValues) {
    Window w(file);
    w.form->FormCreate();
    EXPECT_EQ(w.h.dialog.FileName(), "RM7402_bios_update.bin");
    EXPECT_EQ(w.form->AddressText(), "192.168.0.161");

    // Starting from false makes the later check prove that the close query sets the flag itself.
    bool canClose = false;
    w.form->FormCloseQuery(canClose);
    EXPECT_TRUE(canClose);
    EXPECT_TRUE(closing);
    // A newly made store has to take the value from disk, so this does not depend on what the
    // window's store holds in memory.
    EXPECT_EQ(RegistrySettings(file, kKey).ReadString("file1"), "RM7402_bios_update.bin");
    EXPECT_EQ(RegistrySettings(file, kKey).ReadString("file2"), "192.168.0.161");
}

TEST_F(SettingsFixture, RoundTripThroughExitAndThroughTheCloseBoxAlike) {
    for (const bool exitButton : {true, false}) {
        SCOPED_TRACE(exitButton ? "Выход" : "close box");
        {
            // The inner scope ends this window before the next one starts, so the file is the one
            // thing that carries the values over.
            Window w(file);
            w.form->FormCreate();
            w.h.dialog.SetFileName("/data/fw dir/RM7402_v2_bios_update.bin");
            w.form->SetAddressText("module-7.local");  // typed, not one of the list's entries
            if (exitButton) {
                // No close query is made on this branch, so the button's own handler must already
                // have stored both values.
                w.form->Button1Click();
                EXPECT_EQ(w.h.view.closeRequests, 1);
            } else {
                bool canClose = true;
                w.form->FormCloseQuery(canClose);
            }
            EXPECT_TRUE(closing);
        }
        Window next(file);
        next.form->FormCreate();
        EXPECT_EQ(next.h.dialog.FileName(), "/data/fw dir/RM7402_v2_bios_update.bin");
        EXPECT_EQ(next.form->AddressText(), "module-7.local");
        // Without this, the second pass would find the values of the first and succeed even if the
        // close box stored nothing.
        std::filesystem::remove(file);
    }
}

TEST_F(SettingsFixture, EmptyOrForeignValuesMeanDefaultsAndOtherContentSurvives) {
    std::filesystem::create_directories(std::filesystem::path(file).parent_path());
    WriteText(file,
              "Windows Registry Editor Version 5.00\n\n"
              "[HKEY_CURRENT_USER\\SOFTWARE\\veltrona\\RM7402]\n"
              "\"file1\"=\"\"\n"
              "\"file2\"=dword:00000010\n"
              "\"keep\"=\"me\"\n\n"
              "[HKEY_CURRENT_USER\\SOFTWARE\\Another]\n"
              "\"x\"=hex:00,01\n");
    Window w(file);
    w.form->FormCreate();
    // An empty file name counts as missing, and so does an address of a non-string type; both fall
    // back to the defaults.
    EXPECT_EQ(w.h.dialog.FileName(), "RM7402_bios_update.bin");
    EXPECT_EQ(w.form->AddressText(), "192.168.0.161");

    w.form->SetAddressText("192.168.1.175");
    bool canClose = true;
    w.form->FormCloseQuery(canClose);
    const std::string after = Text(file);
    EXPECT_NE(after.find("\"keep\"=\"me\"\n"), std::string::npos);
    EXPECT_NE(after.find("[HKEY_CURRENT_USER\\SOFTWARE\\Another]\n\"x\"=hex:00,01\n"), std::string::npos);
    EXPECT_NE(after.find("\"file2\"=\"192.168.1.175\"\n"), std::string::npos);
    // The numeric file2 was replaced by the string, not kept beside it.
    EXPECT_EQ(after.find("dword"), std::string::npos);
    // Replaced in one step: nothing but the file is left in its folder.
    EXPECT_EQ(
        std::distance(std::filesystem::directory_iterator(std::filesystem::path(file).parent_path()), {}), 1);
}

TEST_F(SettingsFixture, AFileThatCannotBeReadIsNotReplacedAndTheWindowStillCloses) {
    // Opening a folder as a file fails whatever the user's rights are, so the test also holds for
    // an administrator.
    std::filesystem::create_directories(file);  // a folder where the file should be
    Window w(file);
    w.form->FormCreate();
    EXPECT_EQ(w.form->AddressText(), "192.168.0.161");
    bool canClose = false;
    w.form->FormCloseQuery(canClose);
    EXPECT_TRUE(canClose);
    EXPECT_TRUE(closing);
    // Said once at start, and once at closing for both writes.
    ASSERT_EQ(w.h.view.problems.size(), 2u);
    // A result of 0 means the message begins with this text; a text found further in or not at all
    // gives another number.
    EXPECT_EQ(w.h.view.problems[0].find("the settings could not be read: cannot read " + file), 0u);
    EXPECT_EQ(w.h.view.problems[1].find("the settings could not be saved: "), 0u);
    EXPECT_TRUE(std::filesystem::is_directory(file));
}

TEST_F(SettingsFixture, ReadsTheEncodingsOfTheRegistryEditorAndReportsOthersOnce) {
    namespace enc = registry_encodings;
    std::filesystem::create_directories(std::filesystem::path(file).parent_path());
    // Each case overwrites the same file and opens a new window on it. A null report marks an
    // encoding that must be read; otherwise it is a fragment that the error message must contain.
    for (const enc::Case& c : enc::Cases()) {
        SCOPED_TRACE(c.what);
        WriteText(file, c.bytesOf(enc::ExportText()));
        Window w(file);
        w.form->FormCreate();
        if (c.report == nullptr) {
            EXPECT_EQ(w.h.dialog.FileName(), enc::kFile1);
            EXPECT_EQ(w.form->AddressText(), enc::kFile2);
            EXPECT_TRUE(w.h.view.problems.empty());
        } else {
            EXPECT_EQ(w.h.dialog.FileName(), "RM7402_bios_update.bin");
            EXPECT_EQ(w.form->AddressText(), "192.168.0.161");
            // Two values are wanted at start, yet the unreadable file is reported once. The check
            // is fatal because the next lines index the list.
            ASSERT_EQ(w.h.view.problems.size(), 1u);
            EXPECT_NE(w.h.view.problems[0].find(file), std::string::npos) << w.h.view.problems[0];
            EXPECT_NE(w.h.view.problems[0].find(c.report), std::string::npos) << w.h.view.problems[0];
        }
    }
}

// Written back, a file keeps its encoding, line ends and header: only the value's line changes.
// A file that cannot be read is not written at all.
TEST_F(SettingsFixture, WritingKeepsEveryOtherByteInEachEncoding) {
    namespace enc = registry_encodings;
    std::filesystem::create_directories(std::filesystem::path(file).parent_path());
    for (const enc::Case& c : enc::Cases()) {
        SCOPED_TRACE(c.what);
        const std::string before = c.bytesOf(enc::ExportText());
        WriteText(file, before);
        RegistrySettings store(file, kKey);
        // The value holds Cyrillic letters and a dash, so it must pass through the file's own
        // encoding instead of being added as raw UTF-8. No read comes first: the store has to load
        // the file by itself before it writes.
        EXPECT_EQ(store.WriteString("file2", "10.0.0.7 — стенд"), c.report == nullptr) << store.LastError();
        // The expected bytes come from the same export text with its file2 line swapped, put
        // through the same encoding. That covers the header and line ends in one comparison.
        EXPECT_EQ(Text(file),
                  c.report ? before : c.bytesOf(enc::ExportText("\"file2\"=\"10.0.0.7 — стенд\"")));
    }
}

TEST(RegistryEncoding, EdgesOfBothEncodingsAndExactRoundTrips) {
    for (const auto& c : registry_encodings::DecoderCases()) {
        std::string why;
        const auto text = DecodeRegistryText(c.bytes, why);
        if (c.report == nullptr) {
            ASSERT_TRUE(text.has_value()) << why;
            EXPECT_EQ(text->text, c.text);
            // The whole decoded object goes back to the encoder, not just its text, so it must
            // carry whatever is needed to rebuild the exact input bytes.
            EXPECT_EQ(EncodeRegistryText(*text), c.bytes);
        } else {
            EXPECT_FALSE(text.has_value()) << c.report;
            EXPECT_NE(why.find(c.report), std::string::npos) << why;
        }
    }
}

// Faults of the writer: each one start and close of the window.
TEST_F(SettingsFixture, ATextValueEndingInABackslashDoesNotSwallowTheNextKey) {
    std::filesystem::create_directories(std::filesystem::path(file).parent_path());
    const std::string kept =
        "Windows Registry Editor Version 5.00\n\n"
        "[HKEY_CURRENT_USER\\SOFTWARE\\veltrona\\RM7402]\n"
        "\"file1\"=\"/fw/a.bin\"\n";
    const std::string next =
        "[HKEY_CURRENT_USER\\SOFTWARE\\Other]\n"
        "\"keep\"=\"me\"\n";
    // The value has no closing quote and ends in a backslash. Treated as a continuation, as it is
    // for binary values, that backslash would pull the header of the next key into file2, and
    // replacing file2 would then delete the header and leave "keep" under the wrong key.
    WriteText(file, kept + "\"file2\"=\"192.168.0.17\\\n" + next);
    Window w(file);
    w.form->FormCreate();
    EXPECT_EQ(w.form->AddressText(), "192.168.0.161");  // the damaged value reads as missing
    bool canClose = false;
    w.form->FormCloseQuery(canClose);
    EXPECT_EQ(Text(file), kept + "\"file2\"=\"192.168.0.161\"\n" + next);
}

TEST_F(SettingsFixture, AReadOnlyFileStaysAsItIsAndTheFailureIsShown) {
    std::filesystem::create_directories(std::filesystem::path(file).parent_path());
    const std::string before =
        "Windows Registry Editor Version 5.00\n\n[" + kKey + "]\n\"file2\"=\"10.1.1.1\"\n";
    WriteText(file, before);
    ::chmod(file.c_str(), 0444);
    Window w(file);
    w.form->FormCreate();
    w.form->SetAddressText("10.2.2.2");
    // "Выход" stores the settings twice, once itself and once on the way out; the user hears once.
    w.form->Button1Click();
    bool canClose = false;
    w.form->FormCloseQuery(canClose);  // the window's own close query
    EXPECT_TRUE(canClose);
    EXPECT_EQ(Text(file), before);
    struct stat info {};
    ASSERT_EQ(::stat(file.c_str(), &info), 0);
    // The mask drops the file type bits and leaves the permissions, which must still be those set
    // above.
    EXPECT_EQ(info.st_mode & 0777, 0444u);
    const std::string told =
        "the settings could not be saved: cannot write " + file + ": the file is read-only";
    // Comparing the whole list also checks the count: two attempts to store, one message.
    EXPECT_EQ(w.h.view.problems, std::vector<std::string>{told});
    EXPECT_EQ(w.form->SettingsProblem(), told);  // what the window tells before it closes
}

TEST_F(SettingsFixture, ASymbolicLinkIsWrittenThroughToItsTarget) {
    namespace fs = std::filesystem;
    const std::string target = dir / "kept/settings.reg";
    fs::create_directories(fs::path(target).parent_path());
    fs::create_directories(fs::path(file).parent_path());
    WriteText(target, "Windows Registry Editor Version 5.00\n\n[" + kKey + "]\n\"file2\"=\"10.1.1.1\"\n");
    ::chmod(target.c_str(), 0640);
    // The link's text is resolved from the folder that holds the link: up two levels from
    // config/fwflash, then into kept. Resolving it from the working directory would miss the
    // target.
    fs::create_symlink("../../kept/settings.reg", file);  // relative, as links usually are
    {
        Window w(file);
        w.form->FormCreate();
        EXPECT_EQ(w.form->AddressText(), "10.1.1.1");
        w.form->SetAddressText("10.2.2.2");
        bool canClose = false;
        w.form->FormCloseQuery(canClose);
        EXPECT_TRUE(w.h.view.problems.empty());
    }
    // Renaming a new file over the link's own path would have turned the link into a plain file
    // and left the target with its old address.
    EXPECT_TRUE(fs::is_symlink(file));
    EXPECT_EQ(RegistrySettings(target, kKey).ReadString("file2"), "10.2.2.2");
    // A replacement file starts with permissions of its own, so the target's 0640 has to be
    // carried over to it.
    EXPECT_EQ(fs::status(target).permissions(), fs::perms(0640));
    // Replaced in one step: no file is left beside the target or the link.
    EXPECT_EQ(std::distance(fs::directory_iterator(fs::path(target).parent_path()), {}), 1);
    EXPECT_EQ(std::distance(fs::directory_iterator(fs::path(file).parent_path()), {}), 1);
}

TEST(SettingsFilePath, RegistryVariableThenXdgThenHome) {
    // The value is copied because a later setenv may invalidate the pointer from getenv. An empty
    // optional means the variable was not set, which differs from being set to an empty string.
    const auto keep = [](const char* name) {
        const char* v = std::getenv(name);
        return v ? std::optional<std::string>(v) : std::nullopt;
    };
    const auto registry = keep("FWFLASH_REGISTRY"), xdg = keep("XDG_CONFIG_HOME"), home = keep("HOME");

    ::setenv("FWFLASH_REGISTRY", "/x/settings.reg", 1);
    // This variable names the file itself and is used as it stands; the other two name folders to
    // which a fixed path is added.
    EXPECT_EQ(SettingsFilePath(), "/x/settings.reg");
    ::unsetenv("FWFLASH_REGISTRY");
    ::setenv("XDG_CONFIG_HOME", "/cfg", 1);
    EXPECT_EQ(SettingsFilePath(), "/cfg/fwflash/registry.reg");
    ::setenv("XDG_CONFIG_HOME", "relative", 1);
    ::setenv("HOME", "/home/someone", 1);
    // A relative XDG_CONFIG_HOME is passed over, and the path falls back to .config under HOME.
    EXPECT_EQ(SettingsFilePath(), "/home/someone/.config/fwflash/registry.reg");

    // The environment is shared by all tests in the process, so a variable that was unset before
    // must be unset again, not left empty. The checks above are non-fatal, so a failed one does
    // not skip this step.
    const auto restore = [](const char* name, const std::optional<std::string>& v) {
        v ? ::setenv(name, v->c_str(), 1) : ::unsetenv(name);
    };
    restore("FWFLASH_REGISTRY", registry);
    restore("XDG_CONFIG_HOME", xdg);
    restore("HOME", home);
}

}  // namespace
}  // namespace fwflash::testing
