// The network upload: the stream byte for byte, its pacing, the answer wait, the confirmation
// polls and every way it can end.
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
    // Prepares an upload that succeeds: a readable 1000-byte firmware and one queued version
    // answer, whose first byte 4D shows as "77". Tests change these parts before the click to get
    // another outcome.
    UploadFixture() {
        h.form.SetAddressText("192.168.7.9");
        h.dialog.choice = dir / "RM7402_bios_update.bin";
        WriteBytes(*h.dialog.choice, Firmware(1000));
        h.versionClient.answers.push_back(VersionAnswer(0x4D, 0x00));
    }
    TempDir dir;
    FormHarness h;
};

TEST_F(UploadFixture, StreamIsByteForByteTheImageForEveryFirmwareSize) {
    // 516096 bytes placed after the first 4103 fill the stream exactly to 520199, while 516090
    // would end at 520193, one byte into the last seven. The 600000-byte file has to be cut to
    // keep the length fixed.
    for (const std::size_t size :
         {std::size_t{0}, std::size_t{1000}, std::size_t{516090}, std::size_t{516096}, std::size_t{600000}}) {
        SCOPED_TRACE(size);
        // A separate harness for each size starts with an empty record of written bytes, so the
        // streams do not add up.
        FormHarness run;
        run.dialog.choice = dir / ("fw" + std::to_string(size) + ".bin");
        const auto firmware = Firmware(size);
        WriteBytes(*run.dialog.choice, firmware);
        run.versionClient.answers.push_back(VersionAnswer(1, 0));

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
        // rfind with position 0 tests for a prefix, so the log is reduced to writes and sleeps in
        // their original order.
        if (e.rfind("upload write", 0) == 0 || e.rfind("sleep", 0) == 0) pacing.push_back(e);
    }
    std::vector<std::string> expected = {"upload write 1280", "sleep 10", "sleep 100"};
    // The first chunk is listed above with its extra 100 ms pause; the loop adds the other 405
    // full ones.
    for (int j = 1; j < 406; ++j) {
        expected.push_back("upload write 1280");
        expected.push_back("sleep 10");
    }
    expected.push_back("upload write 519");
    expected.push_back("sleep 10");
    expected.push_back("sleep 10");  // the version poll's pause before its read
    EXPECT_EQ(pacing, expected);
    // One flush for each of the 407 writes, the short last one included.
    EXPECT_EQ(h.Events("upload flush").size(), 407u);
}

TEST_F(UploadFixture, ConnectsWithLongTimeoutsWaitsForTheAnswerThenPolls) {
    h.form.Button4Click();

    EXPECT_EQ(h.Events("upload connect"), std::vector<std::string>{"upload connect 192.168.7.9:1200 15000"});
    // After the last chunk: the restart status, then one wait of up to 30 s for 8 bytes.
    const auto lastWrite = std::find(h.log.begin(), h.log.end(), "upload write 519");
    // The read is expected to fail: a module that stays silent has accepted the image, and an
    // 8-byte answer counts as an error, as the failure table shows.
    const auto read = std::find(h.log.begin(), h.log.end(), "upload read 8 30000 failed");
    ASSERT_NE(read, h.log.end());
    // If the last write were missing, lastWrite would be the end iterator and this check would
    // fail too.
    EXPECT_LT(lastWrite, read);
    EXPECT_EQ(h.Events("upload disconnect").size(), 1u);
    EXPECT_EQ(h.Events("version connect"), std::vector<std::string>{"version connect 192.168.7.9:800 1000"});

    EXPECT_EQ(h.view.statuses, (std::vector<std::string>{
                                   "Программирование - подключение", "Программирование - передача данных",
                                   "Программирование - перезагрузка", "Программирование - чтение версии",
                                   "Программирование - Ок"}));
    std::vector<int> progress = {0, 3, 6};
    for (int j = 0; j <= 406; ++j) {
        // Integer division repeats values, and the view is told only about changes: j = 8 still
        // gives 10 because 400 / 406 is 0, j = 9 gives 11, and j = 406 gives 60.
        if (progress.back() != 10 + j * 50 / 406) progress.push_back(10 + j * 50 / 406);
    }
    progress.push_back(70);
    progress.push_back(100);
    EXPECT_EQ(h.view.progresses, progress);
    EXPECT_EQ(h.form.VersionText(), "77");
    // The shown version is cleared first, so an old number does not remain while the upload runs.
    EXPECT_EQ(h.view.versions, (std::vector<std::string>{"", "77"}));
}

TEST_F(UploadFixture, PollsUntilTheModuleAnswersAgain) {
    h.versionClient.answers.clear();
    // The results are used up in order: two refused connections, then one that succeeds and takes
    // the answer queued below.
    h.versionClient.connectResults = {false, false, true};
    h.versionClient.answers.push_back(VersionAnswer(0x50, 0x00));

    h.form.Button4Click();

    EXPECT_EQ(h.versionClient.connects, 3);
    EXPECT_EQ(h.form.StatusText(), "Программирование - Ок");
    EXPECT_EQ(h.form.VersionText(), "80");
    const std::vector<int> tail(h.view.progresses.end() - 4, h.view.progresses.end());
    // A failed poll moves the gauge on by 2, so two failures lead from 70 to 74. Fifteen would
    // reach 100, which is why the table expects a full gauge for that failure.
    EXPECT_EQ(tail, (std::vector<int>{70, 72, 74, 100}));
}

TEST_F(UploadFixture, ClosingTheWindowStopsThePollingBeforeTheNextAttempt) {
    h.versionClient.answers.clear();
    h.versionClient.defaultConnect = false;
    // The flag is set in the middle of the first attempt, which then fails. The loop has to look
    // at it before trying again, or the remaining polls would follow.
    h.versionClient.onConnect = [] { closing = true; };

    h.form.Button4Click();

    EXPECT_EQ(h.versionClient.connects, 1);
    // The wait is given up, not failed: nothing marked the upload as failed.
    EXPECT_EQ(h.form.StatusText(), "Программирование - Ок");
    EXPECT_EQ(h.form.GaugeProgress(), 100);
}

// Every way an upload can end: status, gauge value and colour, and how far it went.
TEST_F(UploadFixture, FailureTable) {
    struct Row {
        const char* what;
        // Runs after the row's default file choice is set, so a row can replace that choice as
        // well as change the fakes.
        std::function<void(FormHarness&, TempDir&)> arrange;
        const char* status;
        int progress;
        Rgb color;
        int uploadConnects;
        int polls;
        int addressResets;
    };
    const std::vector<Row> rows = {
        {"file named RM7402_boot.bin",
         [](FormHarness& r, TempDir& d) {
             r.dialog.choice = d / "RM7402_boot.bin";
             WriteBytes(*r.dialog.choice, Firmware(10));
         },
         "Неверный файл", 0, kGaugeSkyBlue, 0, 0, 0},
        {"firmware file cannot be read",
         [](FormHarness& r, TempDir& d) { r.dialog.choice = d / "missing.bin"; }, "Программирование - ошибка",
         0, kGaugeRed, 0, 0, 1},
        {"connection refused", [](FormHarness& r, TempDir&) { r.uploadClient.defaultConnect = false; },
         "Программирование - ошибка", 3, kGaugeSkyBlue, 1, 0, 1},
        {"a chunk cannot be sent", [](FormHarness& r, TempDir&) { r.uploadClient.failWriteAt = 5; },
         "Программирование - ошибка", 70, kGaugeRed, 1, 0, 2},
        {"module answers with 8 bytes",
         [](FormHarness& r, TempDir&) {
             r.uploadClient.answers.push_back(std::vector<std::uint8_t>(8, 0x55));
         },
         "Программирование - ошибка", 70, kGaugeRed, 1, 0, 2},
        {"no version answer in 15 polls",
         [](FormHarness& r, TempDir&) { r.versionClient.defaultConnect = false; },
         "Программирование - ошибка", 100, kGaugeRed, 1, 15, 1 + 15 + 15 + 1},
        {"module answers the first poll",
         [](FormHarness& r, TempDir&) { r.versionClient.answers.push_back(VersionAnswer(76, 0)); },
         "Программирование - Ок", 100, kGaugeSkyBlue, 1, 1, 1 + 1 + 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // The fixture's queued version answer is not in this harness, so a row that should succeed
        // queues its own.
        FormHarness r;
        r.dialog.choice = dir / "RM7402_bios_update.bin";
        row.arrange(r, dir);

        r.form.Button4Click();

        EXPECT_EQ(r.form.StatusText(), row.status);
        EXPECT_EQ(r.form.GaugeProgress(), row.progress);
        EXPECT_EQ(r.form.GaugeColor(), row.color);
        EXPECT_EQ(r.uploadClient.connects, row.uploadConnects);
        EXPECT_EQ(r.versionClient.connects, row.polls);
        // The count depends on the path taken: one for a refused connection, 1 + 1 + 1 = 3 when
        // the first poll is answered, and 1 + 15 + 15 + 1 = 32 when all fifteen polls fail.
        EXPECT_EQ(r.runner.starts, row.addressResets);
        // A connection that was opened is always closed again.
        EXPECT_EQ(r.uploadClient.disconnects, row.uploadConnects);
        // Failures below 70 end before the restart and version steps, so they are left out here.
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
    // Two names differ in case and one has a suffix, so a comparison that ignored case or looked
    // at the beginning alone would wrongly refuse them.
    for (const char* name : {"RM7402_Boot.bin", "rm7402_boot.bin", "RM7402_boot.bin.bak"}) {
        FormHarness r;
        r.dialog.choice = dir / name;
        WriteBytes(*r.dialog.choice, Firmware(10));
        r.versionClient.answers.push_back(VersionAnswer(1, 0));
        r.form.Button4Click();
        EXPECT_EQ(r.form.StatusText(), "Программирование - Ок") << name;
    }
}

}  // namespace
}  // namespace fwflash::testing
