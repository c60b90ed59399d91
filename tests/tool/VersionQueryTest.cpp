// The version query: request bytes, byte order of the answer, and what each outcome shows.
#include <gtest/gtest.h>

#include "FakeServices.h"

namespace fwflash::testing {
namespace {

TEST(VersionQuery, SendsTheFixedRequestToPort800AndReadsElevenBytes) {
    FormHarness h;
    // Spaces pasted around the address are not part of it; the box keeps what was typed.
    h.form.SetAddressText(" 10.1.2.3\t ");
    h.versionClient.answers.push_back(VersionAnswer(0x4C, 0x00));

    EXPECT_EQ(h.form.ver_rd(1), 0);
    EXPECT_EQ(h.form.AddressText(), " 10.1.2.3\t ");

    EXPECT_EQ(h.versionClient.written, (std::vector<std::uint8_t>{0x00, 0x00, 0x00, 0x00, 0x06, 0x00, 0xFF,
                                                                  0x03, 0xF7, 0x97, 0x00, 0x01}));
    EXPECT_EQ(h.Events("version"),
              (std::vector<std::string>{"version connect 10.1.2.3:800 1000", "version write 12",
                                        "version flush", "version read 11 1000", "version disconnect"}));
    // The address-cache reset comes first, the answer is read only after a pause.
    EXPECT_EQ(h.log.front(), "arp");
    const auto flush = std::find(h.log.begin(), h.log.end(), "version flush");
    ASSERT_NE(flush, h.log.end());
    EXPECT_EQ(*(flush + 1), "sleep 10");
}

TEST(VersionQuery, TakesByteNineAsTheLowByte) {
    struct Case {
        std::uint8_t b9, b10;
        const char* shown;
    };
    for (const Case c : {Case{0x4C, 0x00, "76"}, Case{0x00, 0x4C, "19456"}, Case{0xFF, 0xFF, "65535"},
                         Case{0x00, 0x00, "0"}}) {
        FormHarness h;
        // Nothing but bytes 9 and 10 counts: another transaction id or function code still reads.
        auto answer = VersionAnswer(c.b9, c.b10);
        answer[0] = 0x12;
        answer[7] = 0x83;
        h.versionClient.answers.push_back(answer);
        EXPECT_EQ(h.form.ver_rd(1), 0);
        EXPECT_EQ(h.form.VersionText(), c.shown);
    }
}

// Each row: what the module does, and what the verbose query shows.
TEST(VersionQuery, FailureTable) {
    struct Row {
        const char* what;
        bool connects;
        std::vector<std::uint8_t> answer;
        bool writeFails;
        int result;
        const char* status;
        std::vector<int> progresses;
        int disconnects;
    };
    const std::vector<Row> rows = {
        {"refused", false, {}, false, 1, "Чтение версии - ошибка", {0}, 0},
        {"exception answer of 9 bytes",
         true,
         {0, 0, 0, 0, 3, 0, 0xFF, 0x83, 0x02},
         false,
         1,
         "Чтение версии - ошибка",
         {0, 10, 100},
         1},
        {"silence", true, {}, false, 1, "Чтение версии - ошибка", {0, 10, 100}, 1},
        {"send fails", true, VersionAnswer(1, 0), true, 1, "Чтение версии - ошибка", {0, 10, 100}, 1},
        {"answer", true, VersionAnswer(0x4D, 0x00), false, 0, "Чтение версии - Ок", {0, 10, 100}, 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        FormHarness h;
        h.versionClient.defaultConnect = row.connects;
        h.versionClient.answers.push_back(row.answer);
        if (row.writeFails) h.versionClient.failWriteAt = 0;

        EXPECT_EQ(h.form.ver_rd(1), row.result);
        EXPECT_EQ(h.form.StatusText(), row.status);
        EXPECT_EQ(h.view.statuses.front(), "Чтение версии");
        EXPECT_EQ(h.view.progresses, row.progresses);
        EXPECT_EQ(h.versionClient.disconnects, row.disconnects);
        EXPECT_EQ(h.form.VersionText(), row.result == 0 ? "77" : "");
        EXPECT_EQ(h.form.GaugeColor(), kGaugeSkyBlue);
    }
}

TEST(VersionQuery, SilentQueryLeavesStatusAndGaugeButShowsTheVersion) {
    FormHarness h;
    h.versionClient.answers.push_back(VersionAnswer(0x4C, 0x00));
    EXPECT_EQ(h.form.ver_rd(0), 0);
    EXPECT_EQ(h.form.ver_rd(0), 1);  // no second answer scripted
    EXPECT_TRUE(h.view.statuses.empty());
    EXPECT_TRUE(h.view.progresses.empty());
    // Emptied at the start of each call, the number only after a successful one.
    EXPECT_EQ(h.view.versions, (std::vector<std::string>{"", "76", ""}));
    EXPECT_EQ(h.pump.calls, 2);
}

}  // namespace
}  // namespace fwflash::testing
