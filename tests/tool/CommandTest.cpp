// The address-cache command (words, no shell), the command line's words, and its terminal output.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <thread>

#include "TempDir.h"
#include "cli/CommandLine.h"
#include "cli/ConsoleView.h"
#include "platform/DetachedCommand.h"

namespace fwflash::testing {
namespace {

using Words = std::vector<std::string>;

// The result tells three things apart: a list of words, an empty list for empty text, and no value
// at all for a quote left open, so a half-read command is never passed on as words.
TEST(CommandWords, SplitLikePlainShellWordsWithoutExpansion) {
    struct Case {
        const char* text;
        std::optional<Words> words;
    };
    // Quoted and bare pieces that touch form one word, so e"f"g gives efg, and a pair of quotes
    // with nothing between them still counts as a word. Shell operators and substitutions come
    // through as plain text.
    const Case cases[] = {
        {"true", Words{"true"}},
        {"  ip  neigh\tflush all ", Words{"ip", "neigh", "flush", "all"}},
        {"touch '/tmp/a b' \"c \\\"d\\\"\" e\"f\"g", Words{"touch", "/tmp/a b", "c \"d\"", "efg"}},
        {"echo $(id) `id` ; rm -rf x | y", Words{"echo", "$(id)", "`id`", ";", "rm", "-rf", "x", "|", "y"}},
        {"''", Words{""}},
        {"", Words{}},
        {"'open", std::nullopt},
        {"\"open", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(SplitCommandWords(c.text), c.words) << c.text;
    // A null pointer selects the built-in command, while given text replaces it entirely.
    EXPECT_EQ(ArpCommandWords(nullptr), (Words{"ip", "neigh", "flush", "all"}));
    EXPECT_EQ(ArpCommandWords("true"), Words{"true"});
}

// The Windows runner hands its words over as one command line, which the started program splits
// again by the C run-time's rules; every word must come back as it was.
TEST(CommandWords, JoinIntoAWindowsCommandLineThatSplitsBackAlike) {
    struct Case {
        Words words;
        const char* line;
    };
    const Case cases[] = {
        {{"ARP", "-d"}, "ARP -d"},
        {{"C:\\Program Files\\x.exe", "a b"}, "\"C:\\Program Files\\x.exe\" \"a b\""},
        {{"say", "\"hi\""}, "say \"\\\"hi\\\"\""},
        {{"end\\", "sp ace\\"}, "end\\ \"sp ace\\\\\""},
        {{"a\\\"b"}, "\"a\\\\\\\"b\""},
        {{"", "x"}, "\"\" x"},
        {{"a&b|c", "%PATH%"}, "a&b|c %PATH%"},
    };
    for (const Case& c : cases) EXPECT_EQ(WindowsCommandLine(c.words), c.line) << c.line;
}

// The file name holds a semicolon, a space and a substitution, each of which a shell would act on
// if the name reached it unquoted. Finding that exact name, and nothing else in the directory,
// shows that the word arrived whole.
TEST(DetachedCommand, StartsTheProgramItselfNotAShell) {
    TempDir dir;
    const std::string odd = dir / "a;b $(echo c)";
    // Dereferencing the result relies on the quotes being balanced, so the temporary directory's
    // path must not contain a single quote.
    DetachedCommand command(*SplitCommandWords("touch '" + odd + "'"));
    command.Start();
    // The command runs detached; wait for its file (bounded only to catch a hang).
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!std::filesystem::exists(odd) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_TRUE(std::filesystem::exists(odd));
    // A name broken at its space would leave more than one entry here.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);

    // Nothing is asserted for these two: the test passes if Start returns normally for a program
    // that does not exist and for an empty word list, where there is no program name to take.
    DetachedCommand missing(Words{"/nonexistent/program"});
    missing.Start();  // ignored, like any outcome
    DetachedCommand nothing(Words{});
    nothing.Start();
}

TEST(CommandLine, AcceptsTheDocumentedForms) {
    using C = CommandLine::Command;
    struct Case {
        Words args;
        C command;
        const char* file;
        const char* address;
        std::uint16_t versionPort, uploadPort;
        int uploadWaitMs = 30000;
    };
    const Case cases[] = {
        {{}, C::Window, "", nullptr, 800, 1200},
        {{"--ip", "h", "--version-port", "8800"}, C::Window, "", "h", 8800, 1200},
        {{"version"}, C::Version, "", nullptr, 800, 1200},
        {{"version", "--ip", "10.0.0.5"}, C::Version, "", "10.0.0.5", 800, 1200},
        {{"upload", "fw.bin", "--ip", "h", "--version-port", "8000", "--upload-port", "12000"},
         C::Upload,
         "fw.bin",
         "h",
         8000,
         12000},
        {{"--upload-port", "1", "upload", "/x/fw.bin"}, C::Upload, "/x/fw.bin", nullptr, 800, 1},
        {{"sd", "fw.bin"}, C::Sd, "fw.bin", nullptr, 800, 1200},
        {{"--help"}, C::Help, "", nullptr, 800, 1200},
        {{"--self-test-window", "--screenshot", "w.png"}, C::SelfTestWindow, "", nullptr, 800, 1200},
        {{"upload", "fw.bin", "--upload-wait-ms", "3000"}, C::Upload, "fw.bin", nullptr, 800, 1200, 3000},
    };
    for (const Case& c : cases) {
        std::string error;
        const auto cl = ParseCommandLine(c.args, error);
        ASSERT_TRUE(cl) << error;
        EXPECT_EQ(cl->command, c.command);
        EXPECT_EQ(cl->file, c.file);
        EXPECT_EQ(cl->address, c.address ? std::optional<std::string>(c.address) : std::nullopt);
        EXPECT_EQ(cl->ports.version, c.versionPort);
        EXPECT_EQ(cl->ports.upload, c.uploadPort);
        EXPECT_EQ(cl->uploadWait.count(), c.uploadWaitMs);
    }
}

TEST(CommandLine, RefusesWhatItCannotMean) {
    const Words cases[] = {
        {"flash"},
        {"version", "fw.bin"},
        {"upload"},
        {"upload", "a", "b"},
        {"sd", "fw.bin", "--ip", "h"},
        {"version", "--ip"},
        {"version", "--ip", ""},
        {"--version-port", "0", "version"},
        {"--upload-port", "65536", "upload", "f"},
        {"--upload-port", "12x", "upload", "f"},
        {"--upload-wait-ms", "0", "upload", "f"},
        {"--upload-wait-ms", "3s", "upload", "f"},
        {"--frobnicate"},
        {"version", "--screenshot", "x.png"},
        {"--self-test-script", "no-such-script"},
        {"--self-test-script", "close", "version"},
    };
    for (const Words& args : cases) {
        std::string error;
        EXPECT_FALSE(ParseCommandLine(args, error)) << args[0];
        EXPECT_FALSE(error.empty());
    }
}

TEST(ConsoleView, PrintsEachNewStatusAndEachVersionOnItsOwnLine) {
    std::FILE* out = std::tmpfile();
    std::FILE* err = std::tmpfile();
    {
        // The inner scope destroys the view before the streams are read back, so anything it
        // writes while being torn down is part of the compared text.
        ConsoleView view(out, err, ProgressBar::Off);
        view.StatusChanged("Программирование - чтение версии");
        // The repeated status and the empty version must add no line, and with the bar off the
        // gauge call must leave no trace on either stream.
        view.StatusChanged("Программирование - чтение версии");
        view.GaugeChanged(72, kGaugeSkyBlue);
        view.VersionChanged("");
        view.VersionChanged("77");
        view.Problem("something to do");
        view.StatusChanged("Программирование - Ок");
    }
    // Reading also closes the stream, so this can be called just once for each.
    const auto text = [](std::FILE* f) {
        std::rewind(f);
        std::string s;
        for (int c; (c = std::fgetc(f)) != EOF;) s.push_back(static_cast<char>(c));
        std::fclose(f);
        return s;
    };
    EXPECT_EQ(text(out), "Программирование - чтение версии\n77\nПрограммирование - Ок\n");
    EXPECT_EQ(text(err), "fwflash: something to do\n");

    // The exit status is derived from the final status text alone, so rewording a status can
    // change what scripts calling the program see.
    EXPECT_EQ(ExitStatusFor("Программирование - Ок"), 0);
    EXPECT_EQ(ExitStatusFor("Чтение версии - Ок"), 0);
    EXPECT_EQ(ExitStatusFor("SD update - ошибка"), 1);
    EXPECT_EQ(ExitStatusFor("Неверный файл"), 1);
}

// A console that takes no terminal sequences gets a bar redrawn with carriage returns alone.
TEST(ConsoleView, DrawsTheBarWithEscapeSequencesOnlyWhereTheyAreTaken) {
    // Both styles get the same calls, so a difference in the drawn text comes from the style.
    for (const ProgressBar style : {ProgressBar::Plain, ProgressBar::Terminal}) {
        std::FILE* err = std::tmpfile();
        std::FILE* out = std::tmpfile();
        {
            ConsoleView view(out, err, style);
            view.GaugeChanged(50, kGaugeSkyBlue);
            view.StatusChanged("SD update");
        }
        std::rewind(err);
        std::string drawn;
        for (int c; (c = std::fgetc(err)) != EOF;) drawn.push_back(static_cast<char>(c));
        std::fclose(err);
        std::fclose(out);
        EXPECT_NE(drawn.find("] 50%"), std::string::npos);
        // The octal 033 is the escape character that starts a terminal sequence. It must be
        // present for one style and absent for the other, so the comparison checks both
        // directions.
        EXPECT_EQ(drawn.find('\033') != std::string::npos, style == ProgressBar::Terminal);
    }
}

}  // namespace
}  // namespace fwflash::testing
