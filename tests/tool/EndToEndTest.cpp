// fwflash's command line against the simulated module over loopback, in real time.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <sstream>

#include "ChildProcess.h"
#include "ExpectedImages.h"
#include "TempDir.h"

namespace fwflash::testing {
namespace {

using Lines = std::vector<std::string>;
using Clock = std::chrono::steady_clock;

// The simulator on free ports, stopped at the end of the test.
class Simulator {
  public:
    // Port 0 lets the system pick, so the real numbers are known only from the first output line.
    // Waiting for that line also holds the test back until the simulator has announced its ports.
    // If the start or the parsing fails, the ports stay 0.
    explicit Simulator(std::vector<std::string> options) {
        options.insert(options.begin(), {RM7402_SIM, "--version-port", "0", "--upload-port", "0"});
        process_ = std::make_unique<ChildProcess>(options);
        std::string line;
        if (process_->Started() && process_->ReadLine(line)) {
            std::sscanf(line.c_str(), "listening version=%d upload=%d", &versionPort, &uploadPort);
        }
    }
    // Everything it said, once it is stopped.
    Lines Stop() {
        // The order matters: reading to the end of the output would block while the simulator
        // still runs and holds the pipe open. Lines already written stay readable after it has
        // exited.
        process_->Stop();
        return process_->RemainingLines();
    }
    int versionPort = 0;
    int uploadPort = 0;

  private:
    std::unique_ptr<ChildProcess> process_;
};

struct Outcome {
    int status;
    Lines out;
    double seconds;
    std::string err;
};

template <typename Base>
struct WithFwflash : Base {
    Outcome Fwflash(std::vector<std::string> args) {
        args.insert(args.begin(), FWFLASH);
        const auto start = Clock::now();
        ChildProcess p(args, {{"FWFLASH_ARP_COMMAND", "true"}, {"FWFLASH_REGISTRY", dir / "registry.reg"}},
                       dir / "stderr.txt");
        Lines out = p.RemainingLines();
        const int status = p.Wait();
        const auto err = ReadBytes(dir / "stderr.txt");
        return {status, out, std::chrono::duration<double>(Clock::now() - start).count(),
                std::string(err.begin(), err.end())};
    }
    std::vector<std::string> Ports(const Simulator& sim) {
        return {"--ip",           "127.0.0.1",
                "--version-port", std::to_string(sim.versionPort),
                "--upload-port",  std::to_string(sim.uploadPort)};
    }
    TempDir dir;
};
using EndToEnd = WithFwflash<::testing::Test>;

// "key=value" fields of the simulator's timing line.
std::map<std::string, double> TimingOf(const Lines& simLog) {
    std::map<std::string, double> fields;
    for (const auto& line : simLog) {
        // Only lines that begin with the seven characters of the prefix count, and a later timing
        // line overwrites fields of the same name from an earlier one.
        if (line.rfind("timing:", 0) != 0) continue;
        std::istringstream words(line.substr(7));
        for (std::string w; words >> w;) {
            // Words must have the form name=value. The answers yes and no become 1 and 0 so that
            // all fields fit one numeric map; other values must start with a number, or the
            // conversion throws.
            const auto eq = w.find('=');
            const std::string value = w.substr(eq + 1);
            fields[w.substr(0, eq)] = value == "yes" ? 1 : value == "no" ? 0 : std::stod(value);
        }
    }
    return fields;
}

TEST_F(EndToEnd, UploadIsPacedTakenAndConfirmedByTheNewVersion) {
    Simulator sim(
        {"--version", "76", "--new-version", "77", "--restart-ms", "1000", "--store", dir / "stored.bin"});
    // Port 0 here means the simulator never announced itself, and the upload would have nothing to
    // connect to.
    ASSERT_NE(sim.uploadPort, 0);
    const auto firmware = Firmware(100000);
    WriteBytes(dir / "fw.bin", firmware);

    std::vector<std::string> args = {"upload", dir / "fw.bin"};
    for (const auto& p : Ports(sim)) args.push_back(p);
    const Outcome run = Fwflash(args);
    const Lines simLog = sim.Stop();

    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, (Lines{"Программирование - подключение", "Программирование - передача данных",
                              "Программирование - перезагрузка", "Программирование - чтение версии", "77",
                              "Программирование - Ок"}));
    EXPECT_TRUE(ReadBytes(dir / "stored.bin") == ExpectedStream(firmware));

    // What the module saw: chunks of 1,280 bytes, each followed by a pause, a longer one after the
    // first. Generous bounds: a busy machine may merge two chunks, never split one.
    const auto timing = TimingOf(simLog);
    // The length does not depend on the firmware's 100,000 bytes: the stream is a 7-byte header
    // plus 520,192 bytes of padded image. A field missing from the log makes at() throw, which
    // fails the test.
    EXPECT_EQ(timing.at("bytes"), 520199);
    EXPECT_EQ(timing.at("chunk_aligned"), 1);
    EXPECT_EQ(timing.at("first_burst"), 1280);
    EXPECT_GE(timing.at("first_pause_ms"), 80);
    // The stream makes 406 full chunks and a last one of 519 bytes, 407 in all. If each pair were
    // merged, 204 bursts would remain, still above this bound.
    EXPECT_GE(timing.at("bursts"), 200);
    EXPECT_GE(timing.at("total_ms"), 4000);
    // The paced minimum (4.2 s) plus the restart (1 s); the upper bound only catches a hang.
    EXPECT_GE(run.seconds, 5.0);
    EXPECT_LT(run.seconds, 60.0);
    std::printf("upload and confirmation took %.2f s; %s\n", run.seconds,
                [&] {
                    for (const auto& l : simLog)
                        if (l.rfind("timing:", 0) == 0) return l;
                    // Both returns must have the same type for the lambda's result to be deduced,
                    // so a bare string literal would not compile here.
                    return std::string();
                }()
                    .c_str());
    // The command line reads the settings but never writes them.
    EXPECT_FALSE(std::filesystem::exists(dir / "registry.reg"));
}

TEST_F(EndToEnd, VersionQueryAgainstAWellAndABadlyBehavedModule) {
    struct Case {
        const char* fault;
        int status;
        Lines out;
    };
    // Both faults must look the same to the user: the error status as the last line, no version
    // line, and exit status 1.
    const Case cases[] = {
        {nullptr, 0, {"Чтение версии", "Чтение версии - Ок", "76"}},
        {"version-short", 1, {"Чтение версии", "Чтение версии - ошибка"}},
        {"version-close", 1, {"Чтение версии", "Чтение версии - ошибка"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fault ? c.fault : "no fault");
        std::vector<std::string> options = {"--version", "76"};
        // A null fault leaves the option out, so the simulator answers normally.
        if (c.fault) options.insert(options.end(), {"--fail", c.fault});
        Simulator sim(options);
        std::vector<std::string> args = {"version"};
        for (const auto& p : Ports(sim)) args.push_back(p);
        const Outcome run = Fwflash(args);
        sim.Stop();
        EXPECT_EQ(run.status, c.status);
        EXPECT_EQ(run.out, c.out);
        EXPECT_LT(run.seconds, 30.0);
    }
    // This run has no simulator. It relies on nothing listening on port 1 of the local machine, so
    // the connection itself fails.
    const Outcome refused = Fwflash({"version", "--ip", "127.0.0.1", "--version-port", "1"});
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.out, (Lines{"Чтение версии", "Чтение версии - ошибка"}));
}

TEST_F(EndToEnd, UploadThatBreaksOffOrFindsNoModuleFails) {
    WriteBytes(dir / "fw.bin", Firmware(5000));
    {
        SCOPED_TRACE("module drops the connection during the stream");
        // The drop comes after ten chunks of 1,280 bytes. The firmware is only 5,000 bytes, but
        // the stream is padded to its full length, so the break still falls well inside the
        // transfer.
        Simulator sim({"--fail", "upload-close-after=12800"});
        std::vector<std::string> args = {"upload", dir / "fw.bin"};
        for (const auto& p : Ports(sim)) args.push_back(p);
        const Outcome run = Fwflash(args);
        const Lines simLog = sim.Stop();
        EXPECT_EQ(run.status, 1);
        // Calling back() on an empty list is undefined, so the test must stop here if there was no
        // output.
        ASSERT_FALSE(run.out.empty());
        EXPECT_EQ(run.out.back(), "Программирование - ошибка");
        // The simulator's own log ties the failure to the scripted drop and rules out an earlier
        // one, such as a refused connection.
        EXPECT_NE(
            std::find(simLog.begin(), simLog.end(), "upload: dropping the connection after 12800 bytes"),
            simLog.end());
    }
    {
        SCOPED_TRACE("nothing listens");
        const Outcome run = Fwflash({"upload", dir / "fw.bin", "--ip", "127.0.0.1", "--upload-port", "1"});
        EXPECT_EQ(run.status, 1);
        // No data transfer status may appear between the two lines, since the connection never
        // came about.
        EXPECT_EQ(run.out, (Lines{"Программирование - подключение", "Программирование - ошибка"}));
    }
}

TEST_F(EndToEnd, CommandLineExitStatus) {
    WriteBytes(dir / "RM7402_boot.bin", Firmware(10));
    WriteBytes(dir / "fw.bin", Firmware(1000));
    struct Case {
        std::vector<std::string> args;
        int status;
        Lines out;
    };
    // Exit status 1 stands for an operation that failed and 2 for a command line that was not
    // understood, which prints nothing on standard output. The boot file exists but is turned down
    // before any connecting status appears, so that row needs no address.
    const Case cases[] = {
        {{"sd", dir / "fw.bin"}, 0, {"SD update", "SD update - Ок"}},
        {{"sd", dir / "missing.bin"}, 1, {"SD update", "SD update - ошибка"}},
        {{"upload", dir / "RM7402_boot.bin"}, 1, {"Неверный файл"}},
        {{"upload", dir / "missing.bin", "--ip", "127.0.0.1", "--upload-port", "1"},
         1,
         {"Программирование - подключение", "Программирование - ошибка"}},
        {{"flash", "fw.bin"}, 2, {}},
        {{"--help"}, 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[0]);
        const Outcome run = Fwflash(c.args);
        EXPECT_EQ(run.status, c.status);
        // For the help text only the exit status is checked, and the empty list in its row is not
        // compared.
        if (c.args[0] != "--help") {
            EXPECT_EQ(run.out, c.out);
        }
    }
    // The first row wrote this file next to its input. Checking it after the loop also shows that
    // the failed run on the missing file, which uses the same directory, left it intact.
    EXPECT_EQ(ReadBytes(dir / "BOOT.PRG"), ExpectedBootPrg(Firmware(1000)));
}

// Conditions met in the field, each played by the simulated module over loopback. The waits that
// take half a minute there are played short: the tool's upload wait (--upload-wait-ms) and the
// module's stall are scaled down together, so that every row keeps its meaning.
struct FieldRow {
    const char* name;
    std::vector<std::string> sim;      // options of rm7402-sim
    std::vector<std::string> fwflash;  // further options of fwflash
    int status;                        // exit status: 0 "Ок", 1 "ошибка"
    const char* version;               // the version line printed, or nullptr for none
    const char* told;                  // part of standard error ("" when nothing is expected)
    const char* simSaid;               // part of a line of the simulator's log
    double atLeastSeconds;             // the run cannot have been shorter (0: no bound)
};

std::ostream& operator<<(std::ostream& os, const FieldRow& row) {
    return os << row.name;
}

const FieldRow kFieldRows[] = {
    // The module stops reading at 261,120 bytes for longer than the tool waits: the tool gives up
    // and drops the connection, and the module never gets the image whole.
    {"StallLongerThanTheWait",
     {"--stall-at", "261120", "--stall-ms", "8000"},
     {"--upload-wait-ms", "2000"},
     1,
     nullptr,
     "stopped taking data",
     "upload: rejected",
     0},
    // The same stall, shorter than the wait: the tool waits for the module to take the rest.
    {"StallShorterThanTheWait",
     {"--stall-at", "261120", "--stall-ms", "3000"},
     {},
     0,
     "77",
     "",
     "upload: accepted 520199 bytes",
     4.2 + 1.5},
    // The module resets the connection with 199 bytes not taken.
    {"ResetNearTheEnd",
     {"--fail", "upload-close-after=520000"},
     {},
     1,
     nullptr,
     "reset the connection",
     "dropping the connection after 520000 bytes",
     0},
    // A line slower than the writes: the module is still taking the image when the last chunk has
    // been written and for longer than the answer wait; the tool follows it to the end.
    {"SlowLine",
     {"--take-rate", "60000"},
     {"--upload-wait-ms", "2000"},
     0,
     "77",
     "",
     "upload: accepted 520199 bytes",
     520199.0 / 60000},
    // A module that closes the connection as a restarting one would, but keeps its old firmware.
    {"NoRestart",
     {"--no-restart"},
     {},
     1,
     "76",
     "still answers version 76 and was never seen restarting",
     "no restart",
     15 * 2.0 - 2},
    // A module that refuses connections while it restarts: the polls keep their slots and find it.
    {"RestartRefusesConnections",
     {"--restart-refuses", "--restart-ms", "3000"},
     {},
     0,
     "77",
     "",
     "restart: 3000 ms",
     4.2 + 3},
    // The same version written again: the module is seen away and back, which confirms it.
    {"SameVersionAgain", {"--new-version", "76"}, {}, 0, "76", "", "restart: 1500 ms, then version 76", 0},
};

using FieldCondition = WithFwflash<::testing::TestWithParam<FieldRow>>;

TEST_P(FieldCondition, OkOnlyWhenTheModuleTookTheImageAndRestarted) {
    const FieldRow& row = GetParam();
    std::vector<std::string> options = {"--version", "76"};
    options.insert(options.end(), row.sim.begin(), row.sim.end());
    Simulator sim(options);
    ASSERT_NE(sim.uploadPort, 0);
    WriteBytes(dir / "fw.bin", Firmware(100000));

    std::vector<std::string> args = {"upload", dir / "fw.bin"};
    for (const auto& p : Ports(sim)) args.push_back(p);
    args.insert(args.end(), row.fwflash.begin(), row.fwflash.end());
    const Outcome run = Fwflash(args);
    const Lines simLog = sim.Stop();

    EXPECT_EQ(run.status, row.status) << run.err;
    ASSERT_FALSE(run.out.empty());
    EXPECT_EQ(run.out.back(), row.status == 0 ? "Программирование - Ок" : "Программирование - ошибка");
    const bool versionShown =
        std::find(run.out.begin(), run.out.end(), row.version ? row.version : "") != run.out.end();
    if (row.version) {
        EXPECT_TRUE(versionShown) << "no version " << row.version;
    }
    EXPECT_NE(run.err.find(row.told), std::string::npos) << run.err;
    EXPECT_TRUE(std::any_of(simLog.begin(), simLog.end(),
                            [&](const std::string& l) { return l.find(row.simSaid) != std::string::npos; }))
        << "the simulator did not say \"" << row.simSaid << "\"";
    // A failed upload never leaves the module restarting with the image.
    if (row.status != 0) {
        EXPECT_TRUE(std::none_of(simLog.begin(), simLog.end(),
                                 [](const std::string& l) { return l.rfind("restart:", 0) == 0; }));
    }
    EXPECT_GE(run.seconds, row.atLeastSeconds);
    std::printf("%s: exit %d after %.1f s\n", row.name, run.status, run.seconds);
}

INSTANTIATE_TEST_SUITE_P(Rows, FieldCondition, ::testing::ValuesIn(kFieldRows),
                         [](const ::testing::TestParamInfo<FieldRow>& row) {
                             return std::string(row.param.name);
                         });

}  // namespace
}  // namespace fwflash::testing
