// Replies out of step with their frames: a controller that answers late, twice, with a pause inside
// a reply, or a byte at a time, and requests cleared while their answer comes in. The frames carry
// no request number, so each of these once handed a request another request's bytes as a success.
// The device runs its real thread and tunnel against the simulated controller on a line with its
// own clock (MemoryLine.h): every case is exact and costs no real waiting.
#include <gtest/gtest.h>

#include <atomic>
#include <random>

#include "MemoryLine.h"
#include "support/RecordingGateway.h"

namespace {

using testsupport::RecordingGateway;

// A request that says which one it is in every byte, so that an answer from another request, or
// from two, cannot pass for its own.
Bytes Tagged(std::size_t size, int tag) {
    Bytes b(size);
    for (std::size_t i = 0; i < size; ++i) b[i] = static_cast<std::uint8_t>(tag * 37 + i * 11 + (i >> 8));
    return b;
}

// Calls a function from the driver's trace, on the driver's own thread, when a given line is written.
class TracingGateway : public RecordingGateway {
  public:
    TracingGateway() {
        OnLine([this](const std::string& text) {
            if (onLine && text == trigger && !fired.exchange(true)) onLine();
        });
    }
    std::string trigger;
    std::function<void()> onLine;
    std::atomic<bool> fired{false};
};

class LineInStep : public ::testing::Test {
  protected:
    void Start(std::uint32_t tries, const std::string& handler = "echo") {
        gwp = std::make_unique<TracingGateway>();
        line = std::make_unique<ControllerLine>(MakeAnswerHandler(handler));
        drv = std::make_unique<MemoryRs232>(gwp.get(), &desc, *line);
        ASSERT_EQ(drv->Open(), 1);
        for (std::uint32_t channel : {1u, 2u}) {
            drv->AddChannel(channel);
            drv->SetDWord(channel, DW_TRIES, tries);
            drv->SetDWord(channel, DW_TIMEOUT, 100);
        }
    }
    std::size_t Outcomes() const { return gw().AnswerCount() + gw().ErrorCount(); }
    // Queues the requests four at a time, as a busy host does, and waits for all outcomes.
    void CarryAll(const std::vector<Bytes>& requests, std::uint32_t channel = 1) {
        std::size_t sent = 0;
        while (sent < requests.size()) {
            // One look at the count per round: the thread moves it on meanwhile, and a wait for
            // more outcomes than requests sent would never end.
            const std::size_t done = Outcomes();
            const std::size_t upTo = std::min(requests.size(), done + 4);
            for (; sent < upTo; ++sent) ASSERT_EQ(gw().Send(*drv, channel, 0, requests[sent]), 1);
            const std::size_t want = std::min(sent, done + 1);
            ASSERT_TRUE(gw().WaitFor([&] { return Outcomes() >= want; }, std::chrono::seconds(60)));
        }
        ASSERT_TRUE(gw().WaitFor([&] { return Outcomes() == requests.size(); }, std::chrono::seconds(60)));
    }
    // Answers that are not some request's own bytes: another request's, or pieces of several.
    std::size_t WrongAnswers(const std::vector<Bytes>& requests) const {
        std::size_t wrong = 0;
        std::size_t next = 0;
        for (const auto& answer : gw().Answers()) {
            // Answers come in request order; a failed request leaves a gap.
            while (next < requests.size() && answer.data != requests[next]) ++next;
            if (next == requests.size()) {
                ++wrong;
                next = 0;
            } else {
                ++next;
            }
        }
        return wrong;
    }
    std::size_t Repeats() const {
        std::size_t n = 0;
        for (const auto& f : line->frames) n += f.kind == Rm7000Controller::Kind::Repeat ? 1 : 0;
        return n;
    }
    // Closes the device and checks the buffer rule: every request back once.
    void Finish() {
        if (!drv) return;
        drv->Close();
        for (auto& [buffer, size] : gw().TakeKeptAnswers()) drv->Delete(buffer);
        EXPECT_EQ(gw().Faults(), std::vector<std::string>{});
        EXPECT_EQ(gw().OutstandingCount(), 0u);
        drv.reset();
    }
    void TearDown() override { Finish(); }
    TracingGateway& gw() { return *gwp; }
    const TracingGateway& gw() const { return *gwp; }

    std::unique_ptr<TracingGateway> gwp;
    DeviceDescription desc{"RM7000 serial"};
    std::unique_ptr<ControllerLine> line;
    std::unique_ptr<MemoryRs232> drv;
};

std::vector<Bytes> Requests(std::initializer_list<std::size_t> sizes) {
    std::vector<Bytes> requests;
    int tag = 1;
    for (std::size_t size : sizes) requests.push_back(Tagged(size, tag++));
    return requests;
}

// A line in step pays nothing: each frame costs the controller's 10 ms and no more, and nothing is
// ever dropped from the line.
TEST_F(LineInStep, TheHappyPathWaitsForNothing) {
    Start(3);
    const auto requests = Requests({300, 50, 600, 10, 244, 1000});
    CarryAll(requests);
    ASSERT_EQ(gw().AnswerCount(), requests.size());
    EXPECT_EQ(WrongAnswers(requests), 0u);
    EXPECT_EQ(line->clock.NowMs(), 10 * line->frames.size());
    EXPECT_EQ(drv->Tunnel().DiscardedBytes(), 0u);
    EXPECT_EQ(Repeats(), 0u);
}

// Time-out 100 ms, the controller answers in 10 ms except for the faulted replies. Replies are
// counted from 1 as the controller sends them: 300 bytes is three request blocks (replies 1 to 3,
// the third carrying the first answer block), then one next-block request.
TEST_F(LineInStep, RepliesOutOfStepNeverAnswerAnotherRequest) {
    struct Case {
        const char* what;
        std::uint32_t tries;
        void (*fault)(ReplyFaults&);
        std::size_t answered;  // of the eight requests
        bool repeated;         // some frame had to go out again
    };
    const Case cases[] = {
        {"one reply 650 ms late", 3, [](ReplyFaults& f) { f.late = {2}, f.lateMs = 650; }, 8, true},
        {"one reply 650 ms late, one try", 1, [](ReplyFaults& f) { f.late = {2}, f.lateMs = 650; }, 7, false},
        {"the answer block 650 ms late", 3, [](ReplyFaults& f) { f.late = {3}, f.lateMs = 650; }, 8, true},
        {"a late next answer block", 3, [](ReplyFaults& f) { f.late = {4}, f.lateMs = 650; }, 7, false},
        {"a 150 ms pause inside a reply", 3, [](ReplyFaults& f) { f.pause = {2}, f.pauseMs = 150; }, 8, true},
        {"a 90 ms pause inside a reply", 3, [](ReplyFaults& f) { f.pause = {2}, f.pauseMs = 90; }, 8, false},
        {"an acknowledgement sent twice", 3, [](ReplyFaults& f) { f.twice = {1}; }, 8, true},
        {"every reply 150 ms late", 3,
         [](ReplyFaults& f) { f.faultRate = 1, f.drawKinds = {"late"}, f.lateMs = 140; }, 0, true},
        {"replies 80 ms late, a byte a millisecond", 3,
         [](ReplyFaults& f) {
             f.lateMs = 80, f.trickleMs = 1, f.late = {1, 2, 3, 4, 5}, f.trickle = {1, 2, 3, 4, 5};
         },
         8, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Start(c.tries);
        c.fault(line->faults);
        const auto requests = Requests({300, 40, 20, 300, 60, 5, 250, 30});
        CarryAll(requests);
        EXPECT_EQ(WrongAnswers(requests), 0u);
        EXPECT_EQ(gw().AnswerCount(), c.answered);
        EXPECT_EQ(Repeats() > 0, c.repeated);
        Finish();
    }
}

// 1 % of the replies late by more than the time-out, among requests of every size up to four
// blocks each way: some requests fail, none is answered with another one's bytes.
TEST_F(LineInStep, OnePercentLateRepliesInALongRun) {
    Start(3);
    line->faults.faultRate = 0.01;
    line->faults.drawKinds = {"late", "pause", "trickle"};
    line->faults.lateMs = 600;
    line->faults.seed = 5;
    std::mt19937 random(7);
    std::uniform_int_distribution<std::size_t> size(1, 1000);
    std::vector<Bytes> requests;
    for (int i = 0; i < 500; ++i) requests.push_back(Tagged(size(random), i));
    CarryAll(requests);
    EXPECT_EQ(WrongAnswers(requests), 0u);
    EXPECT_GT(gw().AnswerCount(), 490u);
    EXPECT_GT(drv->Tunnel().DiscardedBytes(), 0u);
}

// A reply missed on a channel with a long time-out may come that late: the quiet wait before the
// next frame, on a channel with a short one, must still cover it. Channel 2 waits 2 s and gets
// its reply 3 s late; the next request, on channel 1 (100 ms), must get its own answer.
TEST_F(LineInStep, AMissedReplyIsWaitedForWithTheTimeOutOfItsOwnFrame) {
    Start(1);
    drv->SetDWord(2, DW_TIMEOUT, 2000);
    line->faults.late = {1};
    line->faults.lateMs = 3000;
    const Bytes missed = Tagged(20, 1);
    const Bytes next = Tagged(20, 2);
    ASSERT_EQ(gw().Send(*drv, 2, 0, missed), 1);
    ASSERT_EQ(gw().Send(*drv, 1, 0, next), 1);
    ASSERT_TRUE(gw().WaitFor([&] { return Outcomes() == 2; }));
    ASSERT_EQ(gw().ErrorCount(), 1u);
    EXPECT_EQ(gw().Errors()[0].channel, 2u);
    ASSERT_EQ(gw().AnswerCount(), 1u);
    EXPECT_EQ(gw().Answers()[0].channel, 1u);
    EXPECT_EQ(gw().Answers()[0].data, next);
}

// A request cleared while its answer comes in leaves nothing behind for the next request, on
// another channel: not the cleared one's next answer block, which the acknowledgement of block 1
// has already asked the controller for, and not its answer stored from the reply to its last block,
// which a request of 0 bytes (it sends nothing) once took as its own.
TEST_F(LineInStep, ARequestClearedWhileItsAnswerComesInLeavesNothingBehind) {
    struct Case {
        const char* what;
        const char* trigger;
        bool all;  // ClearAll, else ClearQueue of the request's channel
        std::size_t cleared;
        std::size_t next;  // 0 bytes cannot be carried: it fails
    };
    const Case cases[] = {
        {"ClearQueue at the acknowledgement of answer block 1", "[RM7000 serial(1)] Send Ack for block 1",
         false, 600, 20},
        {"ClearAll at the acknowledgement of answer block 1", "[RM7000 serial(1)] Send Ack for block 1", true,
         600, 20},
        {"ClearQueue once its answer is stored, then 0 bytes",
         "[RM7000 serial(1)] Read Ack for block 1, 6 bytes", false, 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Start(3);
        const Bytes cleared = Tagged(c.cleared, 1);
        const Bytes next = Tagged(c.next, 2);
        gw().trigger = c.trigger;
        gw().onLine = [&, all = c.all] {
            if (all) {
                drv->ClearAll();
            } else {
                drv->ClearQueue(1);
            }
        };
        ASSERT_EQ(gw().Send(*drv, 1, 0, cleared), 1);
        ASSERT_TRUE(gw().WaitFor([&] { return gw().ReturnedCount() == 1; }));
        ASSERT_EQ(gw().Send(*drv, 2, 0, next), 1);
        ASSERT_TRUE(gw().WaitFor([&] { return Outcomes() == 1; }));
        EXPECT_TRUE(gw().fired.load());
        if (c.next > 0) {
            ASSERT_EQ(gw().AnswerCount(), 1u);
            EXPECT_EQ(gw().Answers()[0].channel, 2u);
            EXPECT_EQ(gw().Answers()[0].data, next);
            EXPECT_EQ(gw().ErrorCount(), 0u);
        } else {
            EXPECT_EQ(gw().AnswerCount(), 0u);
            ASSERT_EQ(gw().ErrorCount(), 1u);
            EXPECT_EQ(gw().Errors()[0].channel, 2u);
        }
        Finish();
    }
}

}  // namespace
