// The scripts of the answer fuzz targets that found faults, and of a slow or broken network,
// replayed through the same harness: the
// TCP/IP device on a line played from the script in its own time, against an echo peer, judged by
// the answer oracle (a violation aborts the test with the request table). Each row also says how
// many requests were answered and how many connections the peer saw. The scripts' layout is at
// the top of fuzz/tcp/AnswerRun.h; fuzz/tcp/answer_seeds.py writes them as named seeds too.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "TcpAnswerTargets.h"

namespace {

struct ScriptRow {
    const char* name;
    bool route;  // else Level 4
    std::vector<std::uint8_t> script;
    std::size_t answered;
    std::size_t connections;
};

std::vector<std::uint8_t> Hex(const std::string& text) {
    std::vector<std::uint8_t> bytes;
    for (std::size_t i = 0; i + 1 < text.size(); i += 2)
        bytes.push_back(static_cast<std::uint8_t>(std::stoul(text.substr(i, 2), nullptr, 16)));
    return bytes;
}

class ScriptedAnswers : public ::testing::TestWithParam<ScriptRow> {};

TEST_P(ScriptedAnswers, EveryAnswerIsItsRequestsOwn) {
    const ScriptRow& row = GetParam();
    const tcpfuzz::Outcome outcome = row.route
                                         ? tcpfuzz::RunRouteScript(row.script.data(), row.script.size())
                                         : tcpfuzz::RunLevel4Script(row.script.data(), row.script.size());
    EXPECT_EQ(outcome.answered, row.answered);
    EXPECT_EQ(outcome.connections, row.connections);
}

INSTANTIATE_TEST_SUITE_P(
    FoundByFuzzing, ScriptedAnswers,
    ::testing::Values(
        // Level 4. After an empty request is answered, the host clears everything from inside its
        // FreeSendData, again from inside FreeSendData of the next request, and queues request 6
        // from inside FreeSendData of the last one cleared. Request 6 came after the first clear:
        // it stays queued and is answered.
        ScriptRow{"ClearInsideAClearThenQueue", false,
                  Hex("3f000000340505302791000000281e00911e00005c010000"), 3, 2},
        // Routing, two requests of 16 bytes on one channel; the peer refuses each last request
        // block once and sends the closing acknowledgement with the last answer block. Request 1's
        // answer comes 4 time-outs late; the driver asks for it again and the peer sends it again,
        // as late. The first copy completes request 1; the second was still on its way when
        // request 2 went out on the same connection and was taken for its answer. The connection
        // is now replaced after an exchange that asked for a block again.
        ScriptRow{"CopyAskedForAgainArrivesAfterTheExchange", true, Hex("02fc0100100000100000003a3a3a00"), 2,
                  2}),
    [](const auto& p) { return std::string(p.param.name); });

// Routing on a slow or broken link, in the line's own time (time-out 250 ms, 3 tries), so that
// what arrives when is exact.
INSTANTIATE_TEST_SUITE_P(
    Network, ScriptedAnswers,
    ::testing::Values(
        // Two requests; request 1's answer block comes 375 ms late, during the pause before the
        // negative acknowledgement: it is taken, nothing is asked for again, request 2 goes out on
        // the same connection.
        ScriptRow{"LateBlockTakenBeforeTheNegativeAcknowledgement", true,
                  Hex("06000100050000050000120000000000"), 2, 1},
        // The closing acknowledgement comes 500 ms late: its wait spans the tries.
        ScriptRow{"LateClosingAcknowledgementWithinTheTries", true, Hex("06000000050000001a00"), 1, 1},
        // Two requests of 0 bytes: each asks for its answer at once, on the one connection.
        ScriptRow{"EmptyRequestsAskForTheirAnswersAtOnce", true, Hex("0600010000000000000000000000"), 2, 1},
        // Four requests; the peer never answers the first, and the connection opened again after it
        // is refused. The three others were queued when that attempt failed: they fail with it,
        // without an attempt of their own.
        ScriptRow{"OutageOneAttemptForTheQueuedRequests", true,
                  Hex("06000300050000050000050000050000060606"
                      "06ff00"),
                  0, 1}),
    [](const auto& p) { return std::string(p.param.name); });

// Routing. The host closes the device from inside the trace line of its own Send and queues again;
// the device's thread, winding down, hands back the queued buffers, and the host queues one more
// from inside that FreeSendData. Its refusal's error comes nested in FreeSendData, with the
// device's lock held, while the host waits for that lock to queue its next request: the harness
// made the error wait for the host's turn, and both waited for ever. How the two threads meet
// differs from run to run (about one run in 250 met the deadlock), so the script is played many
// times, under a hang bound that fails the test with its name rather than holding it until the
// runner's time-out.
TEST(RacingScripts, SendInsideFreeSendDataWhileTheHostQueuesIsNeverStuck) {
    constexpr int kRuns = 1500;
    const std::vector<std::uint8_t> script =
        Hex("e2f40f0f0f0f6d030000000f0f0f0fffffffff0f0f0f0f0f0fcb0f0f0f0f0f0f0f0f0f0f0f0f0f0f0f02663c000f0f00"
            "0f0f0f"
            "270f0f0f02663c00280f2d3c0002ffbd00003b7f7f0fff0f0f08f1da5d");
    std::promise<void> done;
    std::future<void> finished = done.get_future();
    std::thread player([&] {
        for (int i = 0; i < kRuns; ++i) tcpfuzz::RunRouteScript(script.data(), script.size());
        done.set_value();
    });
    if (finished.wait_for(std::chrono::seconds(400)) != std::future_status::ready) {
        std::fprintf(stderr, "the script's runs are stuck: a deadlock between the host and the device\n");
        std::abort();
    }
    player.join();
}

}  // namespace
