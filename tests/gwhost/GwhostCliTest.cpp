// Runs the gwhost program itself, as scripts and users do.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "MiniJson.h"

namespace {

// An exit of -1 means there was no exit status; a real one lies between 0 and 255.
struct RunResult {
    int exit = -1;
    std::string out;
    std::string err;
};

// Makes one word the shell takes literally. A single quote cannot stand inside single quotes, so
// each one closes the quoting, adds an escaped quote and opens it again: it's becomes 'it'\''s'.
// An empty word becomes '' and still reaches the program, which the empty --data case needs.
std::string Quote(const std::string& word) {
    std::string quoted = "'";
    for (char c : word) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

// Keeps the bytes as written. A file that cannot be opened gives an empty string, not an error.
std::string Slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// GoogleTest makes a new fixture object for each test, so each has a directory of its own and
// cannot meet another test's files, even when both run at once. Runs within one test share the
// names out and err, which Gwhost reads back before the next run overwrites them.
class GwhostCli : public testing::Test {
  protected:
    GwhostCli() {
        std::string pattern = (std::filesystem::temp_directory_path() / "gwhost-cli-XXXXXX").string();
        m_dir = ::mkdtemp(pattern.data());
    }
    ~GwhostCli() override {
        // With an error_code a failed removal is not thrown; an exception out of a destructor
        // would end the test program.
        std::error_code ignored;
        std::filesystem::remove_all(m_dir, ignored);
    }

    // Where standard output goes (a file read back afterwards unless named), and what the
    // command line starts with (an environment setting).
    struct Shell {
        std::string out;
        // Goes directly before the program's name, so a setting has to end with a space, as in
        // "FAKE_PLUGIN_INIT_FAILS=1 ".
        std::string prefix;
    };

    // Joins program, quoted arguments and redirections into one command line and waits for the
    // shell to finish it. Standard input is /dev/null, so a run cannot hang on a terminal.
    RunResult Gwhost(const std::vector<std::string>& args, const Shell& shell = {}) const {
        std::string command = shell.prefix + Quote(GWHOST_BINARY);
        for (const auto& a : args) command += " " + Quote(a);
        const std::string out = shell.out.empty() ? m_dir + "/out" : shell.out;
        const std::string err = m_dir + "/err";
        command += " >" + Quote(out) + " 2>" + Quote(err) + " </dev/null";
        const int status = std::system(command.c_str());
        RunResult run;
        // std::system returns a wait status, not the exit code, and WEXITSTATUS means something
        // only when WIFEXITED holds. A program killed by a signal gives -1, or 128 plus the
        // signal's number if the shell reports it, so it cannot pass for the 0, 1 or 2 the tests
        // expect.
        run.exit = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        // A named target is not read back: /dev/full delivers zero bytes without end, so reading
        // it would never finish.
        if (shell.out.empty()) run.out = Slurp(out);
        run.err = Slurp(err);
        return run;
    }

    // Puts the header of a .reg export above the given sections. The stream is a temporary, closed
    // at the end of its statement, so the file is complete before gwhost opens it. A second call
    // replaces the file.
    std::string Registry(const std::string& text) const {
        const std::string path = m_dir + "/registry.reg";
        std::ofstream(path) << "Windows Registry Editor Version 5.00\n\n" << text;
        return path;
    }

    std::string Missing() const { return m_dir + "/missing.reg"; }

    std::string m_dir;
};

// Lacks the opening bracket and ends with a backslash, so a test writes "[" before it and the
// device name and "]" after it. GWLINK_HOST_VENDOR has to be a string literal to be joined here.
const std::string kSettings =
    "HKEY_LOCAL_MACHINE\\Software\\" GWLINK_HOST_VENDOR "\\Gateway Server\\Drivers\\RM7000\\Settings\\";

// Null when the catalogue has no such device, which a test may also expect. The result points into
// doc, so doc must outlive it.
const minijson::Value* Device(const minijson::Value& doc, const std::string& name) {
    for (const auto& d : doc["devices"].items) {
        if (d["name"].text == name) return &d;
    }
    return nullptr;
}

const minijson::Value* Param(const minijson::Value& device, const std::string& name) {
    for (const auto& p : device["parameters"].items) {
        if (p["name"].text == name) return &p;
    }
    return nullptr;
}

TEST_F(GwhostCli, ListJsonShowsTheCatalogueWithDefaults) {
    const RunResult run = Gwhost({"--plugin", GWLINK_PLUGIN, "--registry", Missing(), "list", "--json"});
    ASSERT_EQ(run.exit, 0) << run.err;
    const minijson::Value doc = minijson::Parse(run.out);
    ASSERT_EQ(doc["devices"].items.size(), 4u);
    const auto* serial = Device(doc, "RM7000 serial");
    ASSERT_NE(serial, nullptr);
    EXPECT_EQ((*serial)["guid"].text, "{E99546A0-C30E-4398-9C4B-C3A6A2A937E6}");
    EXPECT_EQ((*serial)["info"].text, "Veltrona RM7000 serial driver");
    const auto* parity = Param(*serial, "Parity");
    ASSERT_NE(parity, nullptr);
    // Ids and choice numbers are JSON numbers, while the value is the text of the chosen entry:
    // Even, not the 2 that stands beside it in choices.
    EXPECT_EQ((*parity)["id"].number, 1002);
    EXPECT_EQ((*parity)["value"].text, "Even");
    ASSERT_EQ((*parity)["choices"].items.size(), 3u);
    EXPECT_EQ((*parity)["choices"][1]["number"].number, 2);
    EXPECT_EQ((*parity)["choices"][1]["text"].text, "Even");

    const auto* level4 = Device(doc, "Tcp/Ip Template (Level 4)");
    ASSERT_NE(level4, nullptr);
    EXPECT_EQ((*level4)["guid"].text, "{C4C5DA97-63F0-4E4A-A07F-88280E4E9AFD}");
    EXPECT_EQ((*Param(*level4, "Address"))["value"].text, "localhost");
    EXPECT_FALSE(Param(*level4, "Address")->Has("choices"));
    EXPECT_EQ((*Param(*level4, "Port"))["value"].text, "1200");
    const auto* route = Device(doc, "Tcp/Ip Template (Level 2 routing)");
    ASSERT_NE(route, nullptr);
    EXPECT_EQ((*route)["guid"].text, "{0A2DA57E-A87A-4BFC-84B2-6C8DF45B39AA}");
    const auto* custom = Device(doc, "Template (Custom)");
    ASSERT_NE(custom, nullptr);
    EXPECT_EQ((*custom)["guid"].text, "{D7564DD2-0190-45FD-9B65-852EBA3269CA}");
    EXPECT_TRUE((*custom)["parameters"].items.empty());
}

TEST_F(GwhostCli, ListFollowsTheRegistryFile) {
    const std::string registry =
        Registry("[" + kSettings + "RM7000 serial]\n\"Enable\"=dword:00000000\n[" + kSettings +
                 "Tcp/Ip Template (Level 4)]\n\"Port\"=dword:00011170\n" + "\"Address\"=\"plc \\\"7\\\"\"\n");
    const RunResult run = Gwhost({"--plugin", GWLINK_PLUGIN, "--registry", registry, "list", "--json"});
    ASSERT_EQ(run.exit, 0) << run.err;
    const minijson::Value doc = minijson::Parse(run.out);
    EXPECT_EQ(doc["devices"].items.size(), 3u);
    EXPECT_EQ(Device(doc, "RM7000 serial"), nullptr);
    const auto* level4 = Device(doc, "Tcp/Ip Template (Level 4)");
    ASSERT_NE(level4, nullptr);
    // The registry's dword 0x11170 is 70000, too large for a 16-bit port, and its low 16 bits are
    // taken: 70000 - 65536 = 4464. The same number given with --param is refused instead, as the
    // usage test shows.
    EXPECT_EQ((*Param(*level4, "Port"))["value"].text, "4464");
    EXPECT_EQ((*Param(*level4, "Address"))["value"].text, "plc \"7\"");

    const RunResult text = Gwhost({"--plugin", GWLINK_PLUGIN, "--registry", registry, "list"});
    EXPECT_EQ(text.exit, 0);
    EXPECT_NE(text.out.find("1000 Port = 4464"), std::string::npos) << text.out;
}

TEST_F(GwhostCli, UsageErrorsAndUnusablePluginsExitTwoWithTheReason) {
    struct Case {
        std::vector<std::string> args;
        const char* said;
    };
    // Each row pairs a command line with words its error must contain. The rows go from malformed
    // command lines through three unusable plug-ins (no file, a library of another kind, a
    // program) to a device, parameter, choice, number or data that does not fit.
    const Case cases[] = {
        {{"frob"}, "usage:"},
        {{"list", "--verbose"}, "usage:"},
        {{"send", "--device", "x"}, "usage:"},
        {{"--plugin", m_dir + "/none.so", "list"}, "no such file"},
        {{"--plugin", GUTIL_LIBRARY, "list"}, "not a gateway driver plug-in"},
        {{"--plugin", GWHOST_BINARY, "list"}, "cannot load the plug-in"},
        {{"--plugin", GWLINK_PLUGIN, "--registry", Missing(), "send", "--device", "Nope", "--data", "01"},
         "unknown device type 'Nope'"},
        {{"--plugin", GWLINK_PLUGIN, "--registry", Missing(), "send", "--device", "Tcp/Ip Template (Level 4)",
          "--param", "Colour=red", "--data", "01"},
         "has no parameter 'Colour'"},
        {{"--plugin", GWLINK_PLUGIN, "--registry", Missing(), "send", "--device", "Tcp/Ip Template (Level 4)",
          "--param", "Motorola byteorder=Maybe", "--data", "01"},
         "choose one of: No, Yes"},
        {{"--plugin", GWLINK_PLUGIN, "--registry", Missing(), "send", "--device", "Tcp/Ip Template (Level 4)",
          "--param", "Port=70000", "--data", "01"},
         "from 0 to 65535"},
        {{"--plugin", GWLINK_PLUGIN, "send", "--device", "Template (Custom)", "--data", "0g"}, "hex bytes"},
    };
    for (const Case& c : cases) {
        const RunResult run = Gwhost(c.args);
        EXPECT_EQ(run.exit, 2) << c.args.back() << ": " << run.err;
        EXPECT_NE(run.err.find(c.said), std::string::npos) << run.err;
    }
    const RunResult help = Gwhost({"--help"});
    EXPECT_EQ(help.exit, 0);
    EXPECT_NE(help.out.find("usage:"), std::string::npos);
}

TEST_F(GwhostCli, DeviceThatCannotBeOpenedFailsWithExitOne) {
    // The custom template is never opened; until the drivers are built in it cannot even be made.
    const RunResult run = Gwhost({"--plugin", GWLINK_PLUGIN, "--registry", Missing(), "send", "--device",
                                  "Template (Custom)", "--data", "01"});
    EXPECT_EQ(run.exit, 1) << run.err;
    EXPECT_TRUE(run.err.find("did not open") != std::string::npos ||
                run.err.find("could not be created") != std::string::npos)
        << run.err;
}

TEST_F(GwhostCli, SendPrintsEachAnswerAsHex) {
    const RunResult run = Gwhost({"--plugin", FAKE_PLUGIN, "send", "--device", "Fake", "--data", "010203",
                                  "--repeat", "3", "--tries", "2", "--timeout", "100"});
    EXPECT_EQ(run.exit, 0) << run.err;
    // The fake answers with the request's bytes reversed, one line for each repeat.
    EXPECT_EQ(run.out, "030201\n030201\n030201\n");

    const std::string answers = m_dir + "/answers.txt";
    const std::string request = m_dir + "/request.bin";
    // The length is given because the second byte is zero; without it the string would end after
    // 0xAB.
    std::ofstream(request, std::ios::binary) << std::string("\xAB\x00\xCD", 3);
    const RunResult toFile = Gwhost({"--plugin", FAKE_PLUGIN, "--trace", "send", "--device", "Fake",
                                     "--data-file", request, "--output", answers});
    EXPECT_EQ(toFile.exit, 0) << toFile.err;
    EXPECT_EQ(toFile.out, "");
    EXPECT_EQ(Slurp(answers), "cd00ab\n");
    EXPECT_NE(toFile.err.find("[Fake(1)] request of 3 bytes: ab 00 cd\n"), std::string::npos) << toFile.err;

    const RunResult empty = Gwhost({"--plugin", FAKE_PLUGIN, "send", "--device", "Fake", "--data", ""});
    EXPECT_EQ(empty.exit, 0) << empty.err;
    EXPECT_EQ(empty.out, "\n");  // an empty answer is an empty line
}

// /dev/full can be opened but refuses each write as if the disk were full, so the failure shows
// only when output is written or flushed. A program that ignored it would exit 0 with its answers
// lost.
TEST_F(GwhostCli, AnswersThatCannotBeWrittenAreAFailure) {
    const RunResult send =
        Gwhost({"--plugin", FAKE_PLUGIN, "send", "--device", "Fake", "--data", "01"}, {"/dev/full", ""});
    EXPECT_EQ(send.exit, 1) << send.err;
    EXPECT_NE(send.err.find("could not be written to standard output"), std::string::npos) << send.err;
    const RunResult toFile = Gwhost(
        {"--plugin", FAKE_PLUGIN, "send", "--device", "Fake", "--data", "01", "--output", "/dev/full"});
    EXPECT_EQ(toFile.exit, 1) << toFile.err;
    EXPECT_NE(toFile.err.find("/dev/full"), std::string::npos) << toFile.err;
    const RunResult list = Gwhost({"--plugin", FAKE_PLUGIN, "list"}, {"/dev/full", ""});
    EXPECT_EQ(list.exit, 1) << list.err;
    EXPECT_NE(list.err.find("could not be written"), std::string::npos) << list.err;
}

// A reader that goes away after the first line: gwhost is not killed by SIGPIPE but says the
// answer could not be written, closes the device, destroys it and exits 1. The answers (1.3 MB)
// are far more than a pipe holds, so gwhost is still writing when the reader has gone.
TEST_F(GwhostCli, AReaderThatGoesAwayEndsTheRunWithExitOne) {
    // 256 digits are 128 bytes. An answer line has 257 characters with its end, and 5000 of them
    // make 1,285,000.
    const std::string data(256, 'a');
    const std::string err = m_dir + "/err";
    const std::string status = m_dir + "/status";
    // PIPESTATUS belongs to bash, while std::system runs sh, so sh starts bash. The inner quotes
    // are for bash; the outer ones bring the script through sh as a single argument. PIPESTATUS[0]
    // is gwhost's exit code, where the pipeline's own would be that of head.
    const std::string command =
        "bash -c " + Quote(Quote(GWHOST_BINARY) + " --plugin " + Quote(FAKE_PLUGIN) +
                           " --trace send --device Fake --data " + data + " --repeat 5000 2>" + Quote(err) +
                           " | head -n 1 >/dev/null; echo ${PIPESTATUS[0]} >" + Quote(status));
    // This 0 is the status of the closing echo; gwhost's own is in the status file.
    ASSERT_EQ(std::system(command.c_str()), 0);
    EXPECT_EQ(Slurp(status), "1\n");
    const std::string said = Slurp(err);
    // Each search starts where the one before found its text, which proves the order: complaint,
    // closed, destroyed. After a text that is absent the next search starts at 0, so each missing
    // line is reported for itself.
    const std::size_t cannot = said.find("could not be written to standard output");
    const std::size_t closed = said.find("[Fake] closed\n", cannot == std::string::npos ? 0 : cannot);
    EXPECT_NE(cannot, std::string::npos) << said;
    EXPECT_NE(closed, std::string::npos) << said;
    EXPECT_NE(said.find("[Fake] destroyed\n", closed == std::string::npos ? 0 : closed), std::string::npos)
        << said;
}

TEST_F(GwhostCli, TheLongestTriesAndTimeOutsStillWaitForTheAnswer) {
    // tries x time-out far beyond any clock's range: the wait is capped, not wrapped round to none.
    for (const char* tries : {"100000", "4294967295"}) {
        const RunResult run = Gwhost({"--plugin", FAKE_PLUGIN, "send", "--device", "Fake", "--data", "0102",
                                      "--tries", tries, "--timeout", "4294967295"});
        EXPECT_EQ(run.exit, 0) << tries << ": " << run.err;
        EXPECT_EQ(run.out, "0201\n") << tries;
    }
}

TEST_F(GwhostCli, ARegistryThatIsNotAFileOrACatalogueThatFailedStopsWithTheReason) {
    const std::string fifo = m_dir + "/fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // A named pipe without a writer: refused at once rather than waited on.
    for (const std::string& registry : {fifo, std::string("/dev/null")}) {
        // /dev/null would read as an empty file, so without the check it could pass for a registry
        // with no settings.
        const RunResult run = Gwhost({"--plugin", GWLINK_PLUGIN, "--registry", registry, "list"});
        EXPECT_EQ(run.exit, 2) << registry << ": " << run.err;
        EXPECT_NE(run.err.find("not a regular file"), std::string::npos) << run.err;
        EXPECT_EQ(run.out, "") << registry;
    }
    const RunResult failed = Gwhost({"--plugin", FAKE_PLUGIN, "list"}, {"", "FAKE_PLUGIN_INIT_FAILS=1 "});
    EXPECT_EQ(failed.exit, 2) << failed.err;
    EXPECT_NE(failed.err.find("could not build its list of device types"), std::string::npos) << failed.err;
    EXPECT_EQ(failed.out, "");  // not "no device types"
}

TEST_F(GwhostCli, AMisspeltRegistryFileIsSaidAndEverySettingKeepsItsDefault) {
    const RunResult run = Gwhost({"--plugin", GWLINK_PLUGIN, "--registry", Missing(), "list"});
    EXPECT_EQ(run.exit, 0) << run.err;
    // Compared whole, so this notice must be the only thing on standard error. The exit code stays
    // 0 all the same.
    EXPECT_EQ(run.err,
              "gwlink: registry file " + Missing() + " does not exist: every setting at its default\n");
    EXPECT_NE(run.out.find("1000 Port = 1200"), std::string::npos) << run.out;
}

TEST_F(GwhostCli, ASerialPortThatCannotBeOpenedIsNamedInTheTraceWithTheReason) {
    const std::string gone = m_dir + "/ttyUSB9";
    // The Ports section maps COM1, which the device uses here although the command line names no
    // port, to a path in the test's new directory that cannot exist.
    const std::string registry =
        Registry("[" + kSettings + "RM7000 serial\\Ports]\n\"COM1\"=\"" + gone + "\"\n");
    const RunResult run = Gwhost({"--plugin", GWLINK_PLUGIN, "--registry", registry, "--trace", "send",
                                  "--device", "RM7000 serial", "--data", "01"});
    EXPECT_EQ(run.exit, 1) << run.err;
    EXPECT_NE(
        run.err.find("[RM7000 serial] Open: COM1 (" + gone + ") cannot be opened: No such file or directory"),
        std::string::npos)
        << run.err;
    EXPECT_NE(run.err.find("--trace shows more"), std::string::npos) << run.err;
}

TEST_F(GwhostCli, FailuresAndBrokenBufferRulesExitOne) {
    struct Case {
        const char* mode;
        const char* said;
    };
    // Mode is a parameter of the fake device. "not lent" is HostGateway's complaint about a buffer
    // it has already taken back.
    const Case cases[] = {
        {"Fail", "error: the transfer failed (class 1, code 0)"},
        {"Twice", "not lent"},
        {"NoOpen", "did not open"},
    };
    for (const Case& c : cases) {
        const RunResult run = Gwhost({"--plugin", FAKE_PLUGIN, "send", "--device", "Fake", "--param",
                                      std::string("Mode=") + c.mode, "--data", "01"});
        EXPECT_EQ(run.exit, 1) << c.mode << ": " << run.err;
        EXPECT_NE(run.err.find(c.said), std::string::npos) << c.mode << ": " << run.err;
    }
}

// The summary's JSON line, the last line of standard error.
minijson::Value StatsOf(const RunResult& run) {
    // Takes the last match, so earlier messages do no harm, and parses to the end, so nothing may
    // follow the summary.
    const std::size_t start = run.err.rfind("{\"requests\"");
    return start == std::string::npos ? minijson::Value{} : minijson::Parse(run.err.substr(start));
}

TEST_F(GwhostCli, FailedRequestsDoNotStopTheRunAndEachOutcomeIsSaidInOrder) {
    // Every third request fails; the others are answered, in order, in a window of four.
    const RunResult run =
        Gwhost({"--plugin", FAKE_PLUGIN, "send", "--device", "Fake", "--param", "Mode=Flaky", "--data",
                "0102", "--repeat", "7", "--window", "4", "--stats", "--stats-json"});
    EXPECT_EQ(run.exit, 1) << run.err;
    // Requests 3 and 6 of the seven fail, which leaves five lines; a failure writes nothing to
    // standard output.
    EXPECT_EQ(run.out, "0201\n0201\n0201\n0201\n0201\n");
    const minijson::Value stats = StatsOf(run);
    EXPECT_EQ(stats["requests"].number, 7);
    EXPECT_EQ(stats["answered"].number, 5);
    EXPECT_EQ(stats["failed_by_code"]["0"].number, 2);
    EXPECT_EQ(stats["buffer_violations"].number, 0);
    EXPECT_NE(run.err.find("gwhost: 7 requests: 5 answered, 2 failed (code 0: 2)"), std::string::npos)
        << run.err;
}

TEST_F(GwhostCli, ReopenBringsBackADeviceThatDroppedItsConnection) {
    // Every third request the device fails and closes itself, handing its queue back unanswered.
    for (const bool reopen : {false, true}) {
        std::vector<std::string> args = {"--plugin", FAKE_PLUGIN, "send",   "--device",    "Fake",
                                         "--param",  "Mode=Drop", "--data", "00",          "--repeat",
                                         "12",       "--window",  "3",      "--stats-json"};
        if (reopen) args.push_back("--reopen");
        const RunResult run = Gwhost(args);
        EXPECT_EQ(run.exit, 1) << run.err;
        const minijson::Value stats = StatsOf(run);
        EXPECT_EQ(stats["requests"].number, 12) << run.err;
        // The failed count includes requests that were refused or came back unanswered, so the two
        // add up to 12.
        EXPECT_EQ(stats["answered"].number + stats["failed"].number, 12);
        EXPECT_EQ(stats["buffer_violations"].number, 0);
        EXPECT_EQ(stats["unmatched"].number, 0);
        if (reopen) {
            // How many requests are lost at a drop depends on timing, so these are lower bounds.
            // In a window of three, at most two others wait when one fails. If both are lost each
            // time, 1 and 2 are answered, 3 fails, 4 and 5 are lost, 6 and 7 are answered, 8
            // fails, 9 and 10 are lost, 11 and 12 are answered: six answers, two drops.
            EXPECT_GE(stats["reopens"].number, 2) << run.err;
            EXPECT_GE(stats["answered"].number, 6) << run.err;
        } else {
            // Without re-opening, what was queued at the drop comes back unanswered and everything
            // after it is refused as not connected.
            EXPECT_EQ(stats["answered"].number, 2) << run.err;
            // Request 3 brought the drop. Each of the nine after it is either handed back or
            // refused with code 2; the split depends on how many were queued at that moment, so
            // only the sum is fixed.
            EXPECT_EQ(stats["failed_by_code"]["2"].number + stats["unanswered"].number, 12 - 3) << run.err;
        }
    }
}

TEST_F(GwhostCli, ExpectEchoCountsWrongAnswersAndRandomRequestsFollowTheSeed) {
    // The fake answers the request reversed: an echo only for a palindrome.
    const RunResult right = Gwhost({"--plugin", FAKE_PLUGIN, "send", "--device", "Fake", "--data", "010201",
                                    "--repeat", "2", "--expect", "echo"});
    EXPECT_EQ(right.exit, 0) << right.err;
    const RunResult wrong = Gwhost({"--plugin", FAKE_PLUGIN, "send", "--device", "Fake", "--data", "0102",
                                    "--repeat", "2", "--expect", "echo", "--stats-json"});
    EXPECT_EQ(wrong.exit, 1);
    EXPECT_EQ(StatsOf(wrong)["wrong_answers"].number, 2);
    EXPECT_NE(wrong.err.find("request 1: wrong answer"), std::string::npos) << wrong.err;

    const std::vector<std::string> random = {
        "--plugin", FAKE_PLUGIN, "send", "--device", "Fake", "--random-sizes", "3-40", "--seed",
        "9",        "--repeat",  "20",   "--window", "5"};
    const RunResult first = Gwhost(random);
    const RunResult again = Gwhost(random);
    EXPECT_EQ(first.exit, 0) << first.err;
    EXPECT_EQ(first.out, again.out);
    std::istringstream lines(first.out);
    std::set<std::string> distinct;
    for (std::string line; std::getline(lines, line);) {
        // Two hex digits a byte: 3 to 40 bytes give 6 to 80 characters.
        EXPECT_GE(line.size(), 6u);
        EXPECT_LE(line.size(), 80u);
        distinct.insert(line);
    }
    // Shows that each request is drawn anew rather than one being repeated. The fixed seed keeps
    // this from failing now and then by chance.
    EXPECT_EQ(distinct.size(), 20u);
}

}  // namespace
