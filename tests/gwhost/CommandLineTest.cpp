/*
 * Tests three parts of gwhost in process: the command-line parser, the limit on waiting for an
 * answer, and the conversion between bytes and hex text. ParseCommandLine returns its options
 * together with an error text, and the parser tests tell success from refusal by whether that text
 * is empty. WaitBound and the hex functions are checked against tables of inputs, with the edge
 * values of their ranges among them.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "CommandLine.h"
#include "HexText.h"
#include "SendRunner.h"

namespace {

using gwhost::Command;
using gwhost::ParseCommandLine;
using Args = std::vector<std::string>;

TEST(CommandLine, ReadsListAndSendWithTheirOptions) {
    // Options of the program come before the command word and those of the command after it. A
    // value may be the next word, as for --plugin, or follow '=', as for --registry.
    auto r = ParseCommandLine({"--plugin", "p.so", "--registry=r.reg", "--trace", "list", "--json"});
    ASSERT_EQ(r.error, "");
    EXPECT_EQ(r.options.command, Command::List);
    EXPECT_EQ(r.options.plugin, "p.so");
    EXPECT_EQ(r.options.registry, "r.reg");
    EXPECT_TRUE(r.options.trace);
    EXPECT_TRUE(r.options.json);

    // Numbers may be written in hexadecimal, so channel 0x10 is read as 16.
    r = ParseCommandLine({"send", "--device", "RM7000 serial", "--param", "Port=COM3", "--param",
                          "Address=0=1", "--channel", "0x10", "--tries", "2", "--timeout", "500", "--data",
                          "01 02", "--repeat", "3", "--output", "out.txt"});
    ASSERT_EQ(r.error, "");
    const auto& o = r.options;
    EXPECT_EQ(o.command, Command::Send);
    EXPECT_EQ(o.device, "RM7000 serial");
    // Stops the test here if the count is wrong, because the next lines index the second entry.
    ASSERT_EQ(o.params.size(), 2u);
    EXPECT_EQ(o.params[1].first, "Address");
    EXPECT_EQ(o.params[1].second, "0=1");  // the value is everything after the first '='
    EXPECT_EQ(o.channel, 16u);
    EXPECT_EQ(o.tries, 2u);
    EXPECT_EQ(o.timeoutMs, 500u);
    EXPECT_EQ(o.dataHex, "01 02");
    EXPECT_EQ(o.repeat, 3u);
    EXPECT_EQ(o.output, "out.txt");
    EXPECT_FALSE(r.options.tries == std::nullopt);

    r = ParseCommandLine({"list", "--help"});
    EXPECT_TRUE(r.options.help);
}

TEST(CommandLine, RefusesWhatItDoesNotKnow) {
    // An option in the wrong place counts as unknown: --device after list, or --json before it. A
    // send needs a device and exactly one source of data, and 4294967296 is one more than 32 bits
    // hold.
    const Args bad[] = {
        {},
        {"frob"},
        {"list", "extra"},
        {"list", "--device", "x"},
        {"--json", "list"},
        {"--plugin"},
        {"--trace=yes", "list"},
        {"send", "--data", "01"},
        {"send", "--device", "d"},
        {"send", "--device", "d", "--data", "01", "--data-file", "f"},
        {"send", "--device", "d", "--data", "01", "--repeat", "0"},
        {"send", "--device", "d", "--data", "01", "--channel", "-1"},
        {"send", "--device", "d", "--data", "01", "--tries", "4294967296"},
        {"send", "--device", "d", "--data", "01", "--param", "=x"},
        {"send", "--device", "d", "--data", "01", "--param", "noequals"},
        {"send", "--device", "d", "--data", "01", "list"},
    };
    for (const Args& args : bad) {
        std::string joined;
        for (const auto& a : args) joined += a + " ";
        EXPECT_NE(ParseCommandLine(args).error, "") << joined;
    }
}

TEST(CommandLine, RepeatNamesTheRangeItAccepts) {
    // Text that is no number gets the same message as a number out of range; 1000000 itself is
    // still accepted.
    for (const char* bad : {"0", "abc", "1000001", "4294967296"}) {
        const auto r = ParseCommandLine({"send", "--device", "d", "--data", "01", "--repeat", bad});
        EXPECT_NE(r.error.find("--repeat needs a number from 1 to 1000000"), std::string::npos) << r.error;
    }
    EXPECT_EQ(ParseCommandLine({"send", "--device", "d", "--data", "01", "--repeat", "1000000"}).error, "");
}

TEST(SendLimits, TheWaitGrowsWithTriesAndTimeOutUpToADay) {
    using std::chrono::milliseconds;
    struct Case {
        std::optional<std::uint32_t> tries;
        std::optional<std::uint32_t> timeoutMs;
        milliseconds bound;
    };
    const milliseconds day = std::chrono::hours(24);
    // The bound is 60000 ms plus twice tries times time-out, cut off at a day. Two tries of 100 ms
    // give 60000 + 2 * 2 * 100 = 60400; one try of 43170000 ms gives 60000 + 86340000 = 86400000,
    // the day itself.
    const Case cases[] = {
        {std::nullopt, std::nullopt, milliseconds(60000 + 2 * 3 * 5000)},  // the driver's own values
        {2, 100, milliseconds(60400)},
        {0, 0, milliseconds(60000)},
        {1, 43170000, day},               // exactly a day
        {100000, 4294967295u, day},       // would be 27,000 years
        {4294967295u, 4294967295u, day},  // twice the product would not fit 64 bits
    };
    for (const Case& c : cases) {
        gwhost::Options o;
        o.tries = c.tries;
        o.timeoutMs = c.timeoutMs;
        EXPECT_EQ(gwhost::WaitBound(o, gwhost::SendLimits{}), c.bound)
            << c.tries.value_or(0) << " x " << c.timeoutMs.value_or(0);
    }
}

TEST(HexText, ParsesPairsWithSeparatorsAndRefusesTheRest) {
    EXPECT_EQ(gwhost::ParseHex("0102fF"), (std::vector<std::uint8_t>{1, 2, 0xff}));
    EXPECT_EQ(gwhost::ParseHex("01 02:03"), (std::vector<std::uint8_t>{1, 2, 3}));
    EXPECT_EQ(gwhost::ParseHex(""), std::vector<std::uint8_t>{});
    // Separators may stand between pairs but not inside one, so "0 1" is refused.
    for (const char* bad : {"1", "012", "0g", "0 1", "0x01"}) EXPECT_FALSE(gwhost::ParseHex(bad)) << bad;
    const std::uint8_t bytes[] = {0x00, 0xab, 0x7f};
    EXPECT_EQ(gwhost::ToHex(bytes, 3), "00ab7f");
}

}  // namespace
