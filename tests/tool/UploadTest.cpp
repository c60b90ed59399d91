// The network upload: the stream byte for byte, its pacing, its delivery, the answer wait, the
// confirmation polls and every way it can end.
#include <gtest/gtest.h>

#include <algorithm>

#include "ExpectedImages.h"
#include "FakeServices.h"
#include "TempDir.h"

namespace fwflash::testing {
namespace {

// The length is 406 chunks of 1280 bytes and a last one of 519: 519680 + 519 = 520199.
constexpr std::size_t kStream = 520199;

struct UploadFixture : ::testing::Test {
    UploadFixture() {
        h.form.SetAddressText("192.168.7.9");
        h.dialog.choice = dir / "RM7402_bios_update.bin";
        WriteBytes(*h.dialog.choice, Firmware(1000));
        // The version before the upload, then the restarted module's.
        h.versionClient.answers.push_back(VersionAnswer(0x4C, 0x00));
        h.versionClient.answers.push_back(VersionAnswer(0x4D, 0x00));
    }
    TempDir dir;
    FormHarness h;
};

TEST_F(UploadFixture, StreamIsByteForByteTheImageForEveryFirmwareSize) {
    for (const std::size_t size :
         {std::size_t{0}, std::size_t{1000}, std::size_t{516090}, std::size_t{516096}, std::size_t{600000}}) {
        SCOPED_TRACE(size);
        FormHarness run;
        run.dialog.choice = dir / ("fw" + std::to_string(size) + ".bin");
        const auto firmware = Firmware(size);
        WriteBytes(*run.dialog.choice, firmware);
        run.versionClient.answers.push_back(VersionAnswer(1, 0));
        run.versionClient.answers.push_back(VersionAnswer(2, 0));

        run.form.Button4Click();

        ASSERT_EQ(run.uploadClient.written.size(), kStream);
        EXPECT_TRUE(run.uploadClient.written == ExpectedStream(firmware));
        EXPECT_EQ(run.form.StatusText(), "Программирование - Ок");
    }
}

TEST_F(UploadFixture, EmptyFirmwareLeavesTheBootBlockTailFillAndZeroEnd) {
    WriteBytes(*h.dialog.choice, {});
    h.form.Button4Click();
    const auto& s = h.uploadClient.written;
    ASSERT_EQ(s.size(), kStream);
    EXPECT_EQ(s[4102], 0x00);  // the boot block's last byte
    // From 4103 up to 520192 there are 516089 fill bytes. The seven bytes after them are zero, not
    // FF, when no firmware covers them.
    EXPECT_TRUE(std::all_of(s.begin() + 4103, s.begin() + 520192, [](auto b) { return b == 0xFF; }));
    EXPECT_TRUE(std::all_of(s.begin() + 520192, s.end(), [](auto b) { return b == 0x00; }));
}

TEST_F(UploadFixture, ChunksArePacedWithALongerPauseAfterTheFirst) {
    h.form.Button4Click();

    std::vector<std::string> pacing;
    for (const auto& e : h.log) {
        if (e.rfind("upload write", 0) == 0 || e.rfind("sleep", 0) == 0) pacing.push_back(e);
    }
    // The version read before the upload makes its pause before its read.
    std::vector<std::string> expected = {"sleep 10", "upload write 1280", "sleep 10", "sleep 100"};
    for (int j = 1; j < 406; ++j) {
        expected.push_back("upload write 1280");
        expected.push_back("sleep 10");
    }
    expected.push_back("upload write 519");
    expected.push_back("sleep 10");
    expected.push_back("sleep 10");  // the version poll's pause before its read
    EXPECT_EQ(pacing, expected);
    EXPECT_EQ(h.Events("upload flush").size(), 407u);
}

TEST_F(UploadFixture, ConnectsWithLongTimeoutsWaitsForTheAnswerThenPolls) {
    h.form.Button4Click();

    EXPECT_EQ(h.Events("upload connect"), std::vector<std::string>{"upload connect 192.168.7.9:1200 15000"});
    // After the last chunk: the restart status, then the wait for the module's word, which
    // here is a close.
    const auto lastWrite = std::find(h.log.begin(), h.log.end(), "upload write 519");
    const auto wait = std::find(h.log.begin(), h.log.end(), "upload await 2000 closed");
    ASSERT_NE(wait, h.log.end());
    EXPECT_LT(lastWrite, wait);
    EXPECT_EQ(h.uploadClient.readTimeoutMs, 30000);
    EXPECT_EQ(h.Events("upload disconnect").size(), 1u);
    // Once before the upload, once after.
    EXPECT_EQ(h.Events("version connect"),
              std::vector<std::string>(2, "version connect 192.168.7.9:800 1000"));
    EXPECT_LT(std::find(h.log.begin(), h.log.end(), "version connect 192.168.7.9:800 1000"),
              std::find(h.log.begin(), h.log.end(), "upload connect 192.168.7.9:1200 15000"));

    EXPECT_EQ(h.view.statuses, (std::vector<std::string>{
                                   "Программирование - подключение", "Программирование - передача данных",
                                   "Программирование - перезагрузка", "Программирование - чтение версии",
                                   "Программирование - Ок"}));
    std::vector<int> progress = {0, 3, 6};
    for (int j = 0; j <= 406; ++j) {
        if (progress.back() != 10 + j * 50 / 406) progress.push_back(10 + j * 50 / 406);
    }
    progress.push_back(70);
    progress.push_back(100);
    EXPECT_EQ(h.view.progresses, progress);
    EXPECT_EQ(h.form.VersionText(), "77");
    EXPECT_EQ(h.view.versions, (std::vector<std::string>{"", "77"}));
}

TEST_F(UploadFixture, PollsUntilTheModuleAnswersAgain) {
    h.versionClient.answers = {VersionAnswer(0x4C, 0x00), VersionAnswer(0x50, 0x00)};
    h.versionClient.connectResults = {true, false, false, true};

    h.form.Button4Click();

    EXPECT_EQ(h.versionClient.connects, 4);
    EXPECT_EQ(h.form.StatusText(), "Программирование - Ок");
    EXPECT_EQ(h.form.VersionText(), "80");
    const std::vector<int> tail(h.view.progresses.end() - 4, h.view.progresses.end());
    EXPECT_EQ(tail, (std::vector<int>{70, 72, 74, 100}));
}

TEST_F(UploadFixture, APollRefusedAtOnceStillTakesItsSlot) {
    h.versionClient.answers = {VersionAnswer(0x4C, 0x00)};
    h.versionClient.connectResults = {true};
    h.versionClient.defaultConnect = false;

    h.form.Button4Click();

    // 15 polls, each given 2 s, so that together they span the module's restart.
    std::vector<std::string> afterStream;
    const auto restart = std::find(h.log.begin(), h.log.end(), "upload await 2000 closed");
    for (auto e = restart; e != h.log.end(); ++e) {
        if (e->rfind("sleep", 0) == 0 || e->rfind("version", 0) == 0) afterStream.push_back(*e);
    }
    std::vector<std::string> expected;
    for (int k = 1; k <= 15; ++k) {
        expected.push_back("version refused 192.168.7.9:800 1000");
        if (k < 15) expected.push_back("sleep 2000");
    }
    EXPECT_EQ(afterStream, expected);
    EXPECT_EQ(h.form.StatusText(), "Программирование - ошибка");
}

TEST_F(UploadFixture, ClosingTheWindowDuringThePollsLeavesTheRestartUnconfirmed) {
    h.versionClient.answers = {VersionAnswer(0x4C, 0x00)};
    h.versionClient.connectResults = {true};
    h.versionClient.defaultConnect = false;
    h.versionClient.onConnect = [this] {
        if (h.versionClient.connects == 2) closing = true;
    };

    h.form.Button4Click();

    // Stopped before the next attempt; nothing confirmed the restart, so no "Ок".
    EXPECT_EQ(h.versionClient.connects, 2);
    EXPECT_EQ(h.form.StatusText(), "Программирование - ошибка");
    EXPECT_EQ(h.form.GaugeColor(), kGaugeRed);
    EXPECT_EQ(h.form.GaugeProgress(), 100);
    ASSERT_FALSE(h.view.problems.empty());
    EXPECT_NE(h.view.problems.back().find("closed before the module was seen to restart"), std::string::npos);
}

// The gauge shows what the module has acknowledged, and the restart is awaited only once it has
// the whole stream: here it takes at most 200,000 bytes while the stream is written, then
// 100,000 more each time the tool looks.
TEST_F(UploadFixture, TheGaugeFollowsWhatTheModuleTookAndTheRestartWaitsForAllOfIt) {
    std::size_t looksAfterWriting = 0;
    h.uploadClient.onOutstanding = [&] {
        const std::size_t written = h.uploadClient.written.size();
        std::size_t taken = std::min<std::size_t>(written, 200000);
        if (written == kStream) taken = std::min(kStream, taken + 100000 * looksAfterWriting++);
        return TcpClient::Delivery{false, written - taken};
    };
    std::vector<std::pair<std::string, int>> seen;  // status and gauge at each gauge change
    h.pump.hook = [&] { seen.emplace_back(h.form.StatusText(), h.form.GaugeProgress()); };

    h.form.Button4Click();

    EXPECT_EQ(h.form.StatusText(), "Программирование - Ок");
    int highestWhileWriting = 0;
    int atRestart = -1;
    for (const auto& [status, progress] : seen) {
        if (status == "Программирование - передача данных" && h.uploadClient.written.size() < kStream) {
            highestWhileWriting = std::max(highestWhileWriting, progress);
        }
        if (status == "Программирование - перезагрузка" && atRestart < 0) atRestart = progress;
    }
    EXPECT_LE(highestWhileWriting, 10 + 155 * 50 / 406);  // chunk 155 is the last within 200,000 bytes
    EXPECT_EQ(atRestart, 60);
    // Once everything was written the tool kept looking until the module had it all.
    EXPECT_FALSE(h.Events("sleep 20").empty());
    EXPECT_EQ(h.uploadClient.aborts, 0);
}

// Every way an upload can end: status, gauge value and colour, and how far it went.
TEST_F(UploadFixture, FailureTable) {
    using Delivery = TcpClient::Delivery;
    using PeerEvent = TcpClient::PeerEvent;
    struct Row {
        const char* what;
        std::function<void(FormHarness&, TempDir&)> arrange;
        const char* status;
        int progress;
        Rgb color;
        int uploadConnects;
        int versionConnects;  // the one before the upload, the probes and the polls
        int addressResets;
        bool aborted;              // the connection was dropped with what the module had not taken
        const char* problem = "";  // part of what the user is told
    };
    const auto old = [](FormHarness& r, int answers) {
        for (int i = 0; i < answers; ++i) r.versionClient.answers.push_back(VersionAnswer(76, 0));
    };
    const std::vector<Row> rows = {
        {"file named RM7402_boot.bin",
         [](FormHarness& r, TempDir& d) {
             r.dialog.choice = d / "RM7402_boot.bin";
             WriteBytes(*r.dialog.choice, Firmware(10));
         },
         "Неверный файл", 0, kGaugeSkyBlue, 0, 0, 0, false},
        {"firmware file cannot be read",
         [](FormHarness& r, TempDir& d) { r.dialog.choice = d / "missing.bin"; }, "Программирование - ошибка",
         0, kGaugeRed, 0, 0, 1, false},
        {"connection refused", [](FormHarness& r, TempDir&) { r.uploadClient.defaultConnect = false; },
         "Программирование - ошибка", 3, kGaugeSkyBlue, 1, 1, 1, false},
        {"a chunk cannot be sent", [](FormHarness& r, TempDir&) { r.uploadClient.failWriteAt = 5; },
         "Программирование - ошибка", 70, kGaugeRed, 1, 1, 2, true,
         "(6400 of 520199 bytes had reached the module)"},
        {"module answers with 8 bytes",
         [](FormHarness& r, TempDir&) {
             r.uploadClient.answers.push_back(std::vector<std::uint8_t>(8, 0x55));
         },
         "Программирование - ошибка", 70, kGaugeRed, 1, 1, 2, false, "answered instead of restarting"},
        {"module resets the connection once it has the stream",
         [](FormHarness& r, TempDir&) { r.uploadClient.lastEvent = PeerEvent::Reset; },
         "Программирование - ошибка", 70, kGaugeRed, 1, 1, 2, false, "reset the connection after the stream"},
        {"module resets the connection with bytes not taken",
         [](FormHarness& r, TempDir&) {
             r.uploadClient.deliveries = {Delivery{false, 199}, Delivery{true, 199}};
         },
         "Программирование - ошибка", 70, kGaugeRed, 1, 1, 2, true,
         "reset the connection during the upload (520000 of 520199 bytes had reached"},
        {"module stops taking data",
         [](FormHarness& r, TempDir&) {
             r.uploadClient.delivery = Delivery{false, 258000};
         },
         "Программирование - ошибка", 70, kGaugeRed, 1, 1, 2, true, "stopped taking data for 30 s"},
        {"no version answer in 15 polls",
         [](FormHarness& r, TempDir&) { r.versionClient.defaultConnect = false; },
         "Программирование - ошибка", 100, kGaugeRed, 1, 1 + 15, 1 + 15 + 15 + 1, false, "did not answer"},
        {"module answers the first poll with a new version",
         [](FormHarness& r, TempDir&) {
             r.versionClient.answers.push_back(VersionAnswer(76, 0));
             r.versionClient.answers.push_back(VersionAnswer(77, 0));
         },
         "Программирование - Ок", 100, kGaugeSkyBlue, 1, 2, 1 + 1 + 1, false},
        {"module keeps answering its old version", [old](FormHarness& r, TempDir&) { old(r, 16); },
         "Программирование - ошибка", 100, kGaugeRed, 1, 16, 1 + 15 + 15 + 1, false,
         "still answers version 76 and was never seen restarting"},
        {"module away, then back with its old version",
         [old](FormHarness& r, TempDir&) {
             old(r, 2);
             r.versionClient.connectResults = {true, false, false, true};
         },
         "Программирование - Ок", 100, kGaugeSkyBlue, 1, 4, 1 + 3 + 2 + 1, false},
        {"module that did not answer before the upload answers after it",
         [](FormHarness& r, TempDir&) {
             r.versionClient.connectResults = {false};
             r.versionClient.answers.push_back(VersionAnswer(76, 0));
         },
         "Программирование - Ок", 100, kGaugeSkyBlue, 1, 2, 1 + 1 + 1, false},
        {"silent module seen away by a probe, back with its old version",
         [old](FormHarness& r, TempDir&) {
             r.uploadClient.lastEvent = PeerEvent::Quiet;
             old(r, 1 + 13 + 1);
             r.versionClient.connectResults = {true, true, false};  // before, the probes
         },
         "Программирование - Ок", 100, kGaugeSkyBlue, 1, 1 + 14 + 1, 1 + 1 + 1, false},
        {"silent module that never went away, with its old version",
         [old](FormHarness& r, TempDir&) {
             r.uploadClient.lastEvent = PeerEvent::Quiet;
             old(r, 1 + 14 + 15);
         },
         "Программирование - ошибка", 100, kGaugeRed, 1, 1 + 14 + 15, 1 + 15 + 15 + 1, false,
         "never seen restarting"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        FormHarness r;
        r.dialog.choice = dir / "RM7402_bios_update.bin";
        row.arrange(r, dir);

        r.form.Button4Click();

        EXPECT_EQ(r.form.StatusText(), row.status);
        EXPECT_EQ(r.form.GaugeProgress(), row.progress);
        EXPECT_EQ(r.form.GaugeColor(), row.color);
        EXPECT_EQ(r.uploadClient.connects, row.uploadConnects);
        EXPECT_EQ(r.versionClient.connects, row.versionConnects);
        EXPECT_EQ(r.runner.starts, row.addressResets);
        // A connection that was opened is always closed again.
        EXPECT_EQ(r.uploadClient.disconnects, row.uploadConnects);
        EXPECT_EQ(r.uploadClient.aborts, row.aborted ? 1 : 0);
        const std::string told = r.view.problems.empty() ? "" : r.view.problems.back();
        EXPECT_NE(told.find(row.problem), std::string::npos) << told;
        if (std::string(row.status) == "Программирование - ошибка" && row.progress >= 70) {
            // The last steps are always shown before the failure.
            ASSERT_GE(r.view.statuses.size(), 3u);
            EXPECT_EQ(r.view.statuses[r.view.statuses.size() - 3], "Программирование - перезагрузка");
            EXPECT_EQ(r.view.statuses[r.view.statuses.size() - 2], "Программирование - чтение версии");
        }
    }
}

TEST_F(UploadFixture, AChunkThatFailsStopsTheStreamButTheGaugeRunsOn) {
    h.uploadClient.failWriteAt = 5;
    h.form.Button4Click();
    // The failing index counts from zero: writes 0 to 4 succeed, giving 6400 bytes, and the sixth
    // call fails and is the last.
    EXPECT_EQ(h.uploadClient.writes, 6u);
    EXPECT_EQ(h.uploadClient.written.size(), 5u * 1280);
    EXPECT_TRUE(h.Events("upload read").empty());  // no answer wait
    // 60 is the gauge value of the final chunk, reached although no more chunks were sent.
    EXPECT_NE(std::find(h.view.progresses.begin(), h.view.progresses.end(), 60), h.view.progresses.end());
}

TEST_F(UploadFixture, CancellingTheDialogOnlyResetsTheGauge) {
    h.uploadClient.defaultConnect = true;
    h.uploadClient.failWriteAt = 0;
    h.form.Button4Click();  // a failed upload leaves the gauge red
    ASSERT_EQ(h.form.GaugeColor(), kGaugeRed);
    // Remembers the log length so that the second click's events can be separated from those of
    // the failed upload.
    const std::size_t events = h.log.size();

    h.dialog.choice.reset();
    h.form.Button4Click();

    EXPECT_EQ(h.form.GaugeColor(), kGaugeSkyBlue);
    EXPECT_EQ(h.form.GaugeProgress(), 0);
    // The status is still that of the first upload, because cancelling resets the gauge but leaves
    // the text alone.
    EXPECT_EQ(h.form.StatusText(), "Программирование - ошибка");
    // Only the repaint; no address reset, no connection.
    EXPECT_EQ(std::vector<std::string>(h.log.begin() + static_cast<std::ptrdiff_t>(events), h.log.end()),
              std::vector<std::string>{"pump"});
}

TEST_F(UploadFixture, OnlyTheExactBootLoaderNameIsRefused) {
    for (const char* name : {"RM7402_Boot.bin", "rm7402_boot.bin", "RM7402_boot.bin.bak"}) {
        FormHarness r;
        r.dialog.choice = dir / name;
        WriteBytes(*r.dialog.choice, Firmware(10));
        r.versionClient.answers.push_back(VersionAnswer(1, 0));
        r.versionClient.answers.push_back(VersionAnswer(2, 0));
        r.form.Button4Click();
        EXPECT_EQ(r.form.StatusText(), "Программирование - Ок") << name;
    }
}

}  // namespace
}  // namespace fwflash::testing
