// The scripts of the answer fuzz targets that found faults, replayed through the same harness: the
// TCP/IP device on a line played from the script in its own time, against an echo peer, judged by
// the answer oracle (a violation aborts the test with the request table). Each row also says how
// many requests were answered and how many connections the peer saw. The scripts' layout is at
// the top of fuzz/tcp/AnswerRun.h; fuzz/tcp/answer_seeds.py writes them as named seeds too.
#include <gtest/gtest.h>

#include <string>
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

}  // namespace
