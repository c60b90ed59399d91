// The channel table: rows of 13 system DWords plus the user DWords, selected by the low 24 bits
// of the channel number; 0xFFFFFFFF stands for every row in the setters.
#include <gtest/gtest.h>

#include "CoreTestSupport.h"
#include "transports/DrvTemplateCustom.h"

namespace {

using coretest::MakeDescription;
using testsupport::RecordingGateway;

class ChannelTableTest : public ::testing::Test {
  protected:
    DeviceDescription desc = MakeDescription(false, 2);
    RecordingGateway gw;
    DrvTemplateCustom driver{&gw, nullptr, &desc};
};

TEST_F(ChannelTableTest, AddChannelCreatesZeroRowsUpToItAndReportsTheFirstInUse) {
    EXPECT_EQ(driver.AddChannel(5), 1);
    for (std::uint32_t row = 0; row < 5; ++row) {
        for (std::uint32_t i = 0; i < SYSTEM_DWORDS; ++i)
            EXPECT_EQ(driver.GetDWord(row, i), 0u) << row << "/" << i;
        EXPECT_EQ(driver.GetUserDWord(row, 0), 0u);
        EXPECT_EQ(driver.GetUserDWord(row, 1), 0u);
    }
    const std::uint32_t expected[SYSTEM_DWORDS] = {1, 3, 1000, 0, 0, 0xFFFFFFFFu, 0, 0, 0, 0, 0, 0, 0};
    for (std::uint32_t i = 0; i < SYSTEM_DWORDS; ++i) EXPECT_EQ(driver.GetDWord(5, i), expected[i]) << i;
    // Row 6 does not exist: reading it gives 0 and writing it writes nothing.
    EXPECT_EQ(driver.SetDWord(6, 0, 1), 0u);
    EXPECT_EQ(driver.SetDWord(ALL_CHANNELS, 2, 1), 6u);

    EXPECT_EQ(driver.AddChannel(7), 0);  // a second channel in use
    EXPECT_EQ(driver.AddChannel(ALL_CHANNELS), 0);
    EXPECT_EQ(driver.SetDWord(ALL_CHANNELS, 2, 1), 8u);  // 0xFFFFFFFF created no rows
}

TEST_F(ChannelTableTest, TopByteOfTheChannelNumberSharesTheRow) {
    driver.AddChannel(3);
    EXPECT_EQ(driver.SetDWord(0x01000003u, 9, 42), 1u);
    EXPECT_EQ(driver.GetDWord(3, 9), 42u);
    EXPECT_EQ(driver.GetDWord(0xFF000003u, 9), 42u);
    // Adding the same row under another top byte counts one channel in use.
    EXPECT_EQ(driver.AddChannel(0x02000003u), 1);
}

TEST_F(ChannelTableTest, SettersAndGettersRespectTheirBounds) {
    struct Case {
        const char* what;
        std::uint32_t channel, index, value, expectSet;
    };
    const Case cases[] = {
        {"system index 12", 1, 12, 5, 1},
        {"system index 13", 1, 13, 5, 0},
        {"row beyond the table", 9, 0, 5, 0},
        {"all rows, index 13", ALL_CHANNELS, 13, 5, 0},
        {"all rows, index 2", ALL_CHANNELS, 2, 500, 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DrvTemplateCustom fresh(&gw, nullptr, &desc);
        EXPECT_EQ(fresh.SetDWord(ALL_CHANNELS, 2, 500), 0u);  // no rows yet
        fresh.AddChannel(7);
        EXPECT_EQ(fresh.SetDWord(c.channel, c.index, c.value), c.expectSet);
        if (c.expectSet != 0 && c.channel != ALL_CHANNELS) {
            EXPECT_EQ(fresh.GetDWord(c.channel, c.index), c.value);
        }
        if (c.channel == ALL_CHANNELS && c.expectSet != 0) {
            for (std::uint32_t row = 0; row < 8; ++row) EXPECT_EQ(fresh.GetDWord(row, c.index), c.value);
        }
        EXPECT_EQ(fresh.GetDWord(c.channel, 13), 0u);
    }
}

TEST_F(ChannelTableTest, UserDWordsAreSeparateFromSystemDWordsAndBoundedByTheDescription) {
    driver.AddChannel(2);
    EXPECT_EQ(driver.SetUserDWord(2, 0, 7), 1u);
    EXPECT_EQ(driver.GetUserDWord(2, 0), 7u);
    EXPECT_EQ(driver.GetDWord(2, 0), 1u);         // system DWord 0 untouched
    EXPECT_EQ(driver.SetUserDWord(2, 2, 7), 0u);  // only two user DWords
    EXPECT_EQ(driver.GetUserDWord(2, 2), 0u);
    EXPECT_EQ(driver.SetUserDWord(ALL_CHANNELS, 1, 9), 3u);
    EXPECT_EQ(driver.GetUserDWord(0, 1), 9u);
    EXPECT_EQ(driver.GetUserDWord(2, 1), 9u);
    EXPECT_EQ(driver.GetDWord(2, SYSTEM_DWORDS - 1), 0u);  // the last system DWord is not a user DWord

    // RemoveChannel clears the system DWords and keeps the user DWords.
    driver.RemoveChannel(2);
    for (std::uint32_t i = 0; i < SYSTEM_DWORDS; ++i) EXPECT_EQ(driver.GetDWord(2, i), 0u);
    EXPECT_EQ(driver.GetUserDWord(2, 0), 7u);

    DeviceDescription none = MakeDescription(false, 0);
    DrvTemplateCustom noUser(&gw, nullptr, &none);
    noUser.AddChannel(0);
    EXPECT_EQ(noUser.SetUserDWord(0, 0, 1), 0u);
    EXPECT_EQ(noUser.GetUserDWord(0, 0), 0u);
}

TEST_F(ChannelTableTest, RemoveChannelOnAClosedDeviceAlwaysReportsTheLast) {
    driver.AddChannel(1);
    driver.AddChannel(2);
    EXPECT_EQ(driver.RemoveChannel(1), 1);   // closed: 1 even with channel 2 in use
    EXPECT_EQ(driver.RemoveChannel(40), 1);  // beyond the table: nothing happens
}

TEST(ChannelTableOpen, RemoveChannelReportsWhetherItWasTheLastInUse) {
    DeviceDescription desc = MakeDescription(true);
    RecordingGateway gw;
    testsupport::FakeLinkDriver driver(&gw, nullptr, &desc);
    ASSERT_EQ(driver.Open(), 1);
    EXPECT_EQ(driver.AddChannel(1), 1);
    EXPECT_EQ(driver.GetDWord(1, DW_SWAP), 1u);  // the byte order taken at Open
    EXPECT_EQ(driver.AddChannel(2), 0);
    EXPECT_EQ(driver.RemoveChannel(1), 0);
    EXPECT_EQ(driver.RemoveChannel(2), 1);
    driver.Close();
}

// A derived driver takes an operation over through its hook; AddChannel's own writes go through
// the hooks as well.
class HookedDriver : public DrvTemplateCustom {
  public:
    using DrvTemplateCustom::DrvTemplateCustom;
    int SetDWordVirt(std::uint32_t /*channel*/, std::uint32_t index, std::uint32_t /*value*/,
                     std::uint32_t& result) override {
        if (index != DW_TRIES) return 0;
        result = 77;
        return 1;
    }
    int RemoveChannelVirt(std::uint32_t channel, int& result) override {
        if (channel != 99) return 0;
        presetSeen = result;
        result = 5;
        return 1;
    }
    int presetSeen = -1;
};

TEST(ChannelTableHooks, AHookThatHandlesTheOperationDecidesItsResult) {
    DeviceDescription desc = MakeDescription();
    RecordingGateway gw;
    HookedDriver driver(&gw, nullptr, &desc);
    driver.AddChannel(0);
    EXPECT_EQ(driver.GetDWord(0, DW_TRIES), 0u);  // AddChannel's write of 3 went to the hook
    EXPECT_EQ(driver.GetDWord(0, DW_TIMEOUT), 1000u);
    EXPECT_EQ(driver.SetDWord(0, DW_TRIES, 5), 77u);
    EXPECT_EQ(driver.RemoveChannel(99), 5);
    EXPECT_EQ(driver.presetSeen, 1);  // RemoveChannel's result is preset to 1
    EXPECT_EQ(driver.RemoveChannel(0), 1);
    EXPECT_EQ(driver.GetDWord(0, DW_IN_USE), 0u);
}

TEST(ChannelCounters, TransferCounterCarriesIntoItsHighWord) {
    DeviceDescription desc = MakeDescription();
    RecordingGateway gw;
    testsupport::FakeLinkDriver driver(&gw, nullptr, &desc);
    driver.AddChannel(4);
    driver.SetDWord(4, DW_TRANSFERS_LOW, 0xFFFFFFFEu);
    driver.CountTransfer(4);
    EXPECT_EQ(driver.GetDWord(4, DW_TRANSFERS_LOW), 0xFFFFFFFFu);
    EXPECT_EQ(driver.GetDWord(4, DW_TRANSFERS_HIGH), 0u);
    driver.CountTransfer(0x01000004u);
    EXPECT_EQ(driver.GetDWord(4, DW_TRANSFERS_LOW), 0u);
    EXPECT_EQ(driver.GetDWord(4, DW_TRANSFERS_HIGH), 1u);
    driver.CountError(4);
    driver.CountError(4);
    EXPECT_EQ(driver.GetDWord(4, DW_ERRORS), 2u);
}

}  // namespace
