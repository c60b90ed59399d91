// The Level 2 exchange through the tunnel into the simulated controller, in memory: how requests
// are cut into blocks, how the block size adapts, how failures end a request, and that every
// request buffer comes back exactly once.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "MemoryLine.h"
#include "support/RecordingGateway.h"

namespace {

using testsupport::RecordingGateway;

// Multiplying by 7 makes the bytes repeat only after 256, so two neighbouring blocks of 128 bytes
// never look alike and an answer put together in the wrong order shows up.
Bytes Counting(std::size_t size) {
    Bytes b(size);
    for (std::size_t i = 0; i < size; ++i) b[i] = static_cast<std::uint8_t>(i * 7 + 3);
    return b;
}

class Level2Exchange : public ::testing::Test {
  protected:
    // The driver keeps a reference to the line, so a second Start in one test needs the old driver
    // gone first: replacing the line destroys the one it runs on.
    void Start(const std::string& handler = "echo", std::uint32_t tries = 3) {
        line = std::make_unique<ControllerLine>(MakeAnswerHandler(handler));
        drv = std::make_unique<MemoryRs232>(&gw, &desc, *line);
        ASSERT_EQ(drv->Open(), 1);
        drv->AddChannel(1);
        drv->SetDWord(1, DW_TRIES, tries);
    }
    // Sends and waits until the request has been answered or has failed.
    void Carry(const Bytes& request, std::uint32_t kind = 0) {
        // Counted before sending, since the driver's thread may answer before the wait begins. The
        // exact match below allows for just one request under way.
        const std::size_t before = Outcomes();
        ASSERT_EQ(gw.Send(*drv, 1, kind, request), 1);
        ASSERT_TRUE(gw.WaitFor([&] { return Outcomes() == before + 1; }));
    }
    std::size_t Outcomes() const { return gw.AnswerCount() + gw.ErrorCount(); }
    // Closing comes first so that the thread has stopped before the counts are read. Kept answers
    // go back through the driver's own Delete, which is why the driver must still exist here. A
    // test may have closed the device already, so Close has to bear a second call.
    void Finish() {
        drv->Close();
        for (auto& [buffer, size] : gw.TakeKeptAnswers()) drv->Delete(buffer);
        EXPECT_EQ(gw.Faults(), std::vector<std::string>{});
        EXPECT_EQ(gw.OutstandingCount(), 0u);
    }
    void TearDown() override {
        if (drv) Finish();
    }

    // Destruction runs upwards from the last member: the driver goes before the line, description
    // and gateway that it was given.
    RecordingGateway gw;
    DeviceDescription desc{"RM7000 serial"};
    std::unique_ptr<ControllerLine> line;
    std::unique_ptr<MemoryRs232> drv;
};

TEST_F(Level2Exchange, CarriesRequestsAndAnswersOfManySizesOnOneOpenDevice) {
    Start();
    // 128 just fills a starting request block and 244 just fills an answer block, while 300 leaves
    // a short last block both ways.
    const std::size_t sizes[] = {1, 128, 300, 244, 4000, 7000};
    for (std::size_t size : sizes) Carry(Counting(size));
    const auto answers = gw.Answers();
    ASSERT_EQ(answers.size(), std::size(sizes));
    for (std::size_t i = 0; i < std::size(sizes); ++i)
        EXPECT_EQ(answers[i].data, Counting(sizes[i])) << sizes[i];
    EXPECT_EQ(gw.ErrorCount(), 0u);
}

TEST_F(Level2Exchange, CutsARequestIntoBlocksAndReportsProgress) {
    Start();
    Carry(Counting(300));
    // The thread appends to the line's frames without a lock, so the device is closed before they
    // are read.
    drv->Close();
    EXPECT_EQ(line->RequestBlockLengths(), (std::vector<std::size_t>{128, 128, 44}));
    std::vector<std::uint8_t> flags;
    for (const auto& f : line->frames) {
        if (f.kind == Rm7000Controller::Kind::Data) flags.push_back(f.flag);
    }
    // Only the last block of a request carries flag 1.
    EXPECT_EQ(flags, (std::vector<std::uint8_t>{0, 0, 1}));
    std::vector<std::uint32_t> offsets;
    for (const auto& p : gw.Progresses()) offsets.push_back(p.offset);
    // An offset is where a block starts, not where it ends, so the first report is 0 and 300
    // itself is not reported.
    EXPECT_EQ(offsets, (std::vector<std::uint32_t>{0, 128, 256}));
}

TEST_F(Level2Exchange, NoProgressWhenTheChannelTurnsItOff) {
    Start();
    drv->SetDWord(1, DW_NO_PROGRESS, 1);
    Carry(Counting(300));
    EXPECT_TRUE(gw.Progresses().empty());
}

TEST_F(Level2Exchange, BlockSizeGrowsAfterTenGoodBlocksAndHalvesAfterFourFailures) {
    // One-byte answers fit into the reply to the last request block, so no next-block requests use
    // up reply numbers. Five tries leave one after the four failures.
    Start("pattern:1", 5);
    Carry(Counting(128 * 10 + 244 * 2));
    // Replies 1 to 12 acknowledge those blocks; replies 13 to 16 to the next request's first block
    // are damaged, the fifth attempt goes through.
    ASSERT_TRUE(ReplyFaults::ParseList("13-16", line->faults.corrupt));
    Carry(Counting(600));
    drv->Close();
    std::vector<std::size_t> expected(10, 128);
    expected.insert(expected.end(), {244, 244});                 // grown to the serial maximum
    expected.insert(expected.end(), {244, 244, 244, 244, 128});  // four failures halve it: 122 -> 128
    // After the 128 that got through, 472 of the 600 bytes remain: three blocks of 128 and one of
    // 88.
    expected.insert(expected.end(), {128, 128, 128, 88});
    EXPECT_EQ(line->RequestBlockLengths(), expected);
    EXPECT_EQ(gw.ErrorCount(), 0u);
    // DW_ERRORS counts failed attempts, not failed requests: four here, though both requests were
    // answered.
    EXPECT_EQ(drv->GetDWord(1, DW_ERRORS), 4u);
}

TEST_F(Level2Exchange, ALostOrDamagedReplyIsSurvivedByTheRepeat) {
    Start();
    // Reply 2 (the acknowledgement of request block 2) is lost; reply 4, which carries answer
    // block 1 in return for the last request block, is damaged.
    ASSERT_TRUE(ReplyFaults::ParseList("2", line->faults.drop));
    ASSERT_TRUE(ReplyFaults::ParseList("4", line->faults.corrupt));
    Carry(Counting(300));
    ASSERT_EQ(gw.AnswerCount(), 1u);
    // Had the controller stored a repeated block twice, the echo would be longer than the request.
    EXPECT_EQ(gw.Answers()[0].data, Counting(300));
    EXPECT_EQ(drv->GetDWord(1, DW_ERRORS), 2u);
}

TEST_F(Level2Exchange, FailuresEndTheRequestWithTransferFailed) {
    struct Case {
        const char* what;
        std::uint32_t tries;
        std::size_t size;
        const char* line;
    };
    // The gateway lives through both cases, so its counts add up. Each case expects a different
    // trace line, which is why each may be found exactly once.
    const Case cases[] = {
        {"tries 0", 0, 10, "[RM7000 serial(1)] Send: Error\n"},
        {"request of 0 bytes", 3, 0, "[RM7000 serial(1)] Send Ackn failed: Error\n"},
    };
    for (const Case& c : cases) {
        Start("echo", c.tries);
        Carry(Counting(c.size));
        EXPECT_EQ(gw.Errors().back(), (RecordingGateway::Error{1, 1, 0})) << c.what;
        EXPECT_EQ(gw.CountLines(c.line), 1u) << c.what;
        EXPECT_EQ(gw.AnswerCount(), 0u) << c.what;
        Finish();
        // The next Start replaces the line, and after the last case the empty pointer tells
        // TearDown that Finish has already run.
        drv.reset();
    }
}

TEST_F(Level2Exchange, ASilentControllerFailsTheRequestAfterTheTries) {
    Start();
    line->faults.silent = true;
    Carry(Counting(10));
    EXPECT_EQ(gw.Errors(), (std::vector<RecordingGateway::Error>{{1, 1, 0}}));
    EXPECT_EQ(gw.CountLines("[RM7000 serial(1)] Send: Error\n"), 1u);
    EXPECT_EQ(drv->GetDWord(1, DW_ERRORS), 3u);
    // An attempt counts as a transfer even when no reply comes.
    EXPECT_EQ(drv->GetDWord(1, DW_TRANSFERS_LOW), 3u);
    line->faults.silent = false;
    Carry(Counting(10));  // the next request starts clean
    EXPECT_EQ(gw.AnswerCount(), 1u);
}

TEST_F(Level2Exchange, ALostAnswerBlockFailsTheAnswer) {
    Start("pattern:600");
    // Reply 1 carries answer block 1 of 3; reply 2 (answer block 2) is lost and not asked again.
    ASSERT_TRUE(ReplyFaults::ParseList("2", line->faults.drop));
    Carry({1});
    EXPECT_EQ(gw.Errors(), (std::vector<RecordingGateway::Error>{{1, 1, 0}}));
    // The trace names Receive, not Send: the request itself had gone through, and one lost answer
    // block is enough to fail it despite three tries.
    EXPECT_EQ(gw.CountLines("[RM7000 serial(1)] Receive: Error\n"), 1u);
}

TEST_F(Level2Exchange, AnswersLongerThanTheBufferArriveWhole) {
    Start("sized");
    // The size goes low byte first: 0x70 + 0x17 * 256 = 112 + 5888 = 6000.
    Bytes request{0x70, 0x17};  // 6000 bytes
    Carry(request);
    ASSERT_EQ(gw.AnswerCount(), 1u);
    const Bytes answer = gw.Answers()[0].data;
    ASSERT_EQ(answer.size(), 6000u);
    for (std::size_t i = 0; i < answer.size(); ++i) ASSERT_EQ(answer[i], PatternByte(i)) << i;
}

TEST_F(Level2Exchange, RefusesAnotherKindOfRequest) {
    Start();
    Carry({1, 2, 3}, 3);
    // The last value is 1 for a refused kind, where a failed transfer gives 0.
    EXPECT_EQ(gw.Errors(), (std::vector<RecordingGateway::Error>{{1, 1, 1}}));
}

TEST_F(Level2Exchange, CloseHandsBackEveryQueuedRequestOnce) {
    Start();
    line->faults.silent = true;
    for (int i = 0; i < 5; ++i) ASSERT_EQ(gw.Send(*drv, 1, 0, Counting(500)), 1);
    drv->Close();
    // The request being tried when Close comes counts among the five, along with those still
    // waiting.
    EXPECT_EQ(gw.ReturnedCount(), 5u);
}

}  // namespace

namespace {

// A pulled adapter ends the device the way a failed connection ends a TCP device: the request fails
// at once however many tries it has, every channel in use hears of it, the thread ends and closes
// the device (the queued requests go back), and later requests are refused as not connected. Pulled
// while idle (met by the next request's first frame) or in the middle of an exchange.
TEST_F(Level2Exchange, APulledAdapterClosesTheDeviceAtOnceWhateverTheTries) {
    enum class When { Idle, AfterTheFirstBlock };
    for (const std::uint32_t tries : {3u, 0xFFFFFFFFu}) {
        for (const When when : {When::Idle, When::AfterTheFirstBlock}) {
            SCOPED_TRACE(std::to_string(tries) + (when == When::Idle ? " idle" : " mid-exchange"));
            Start("echo", tries);
            drv->AddChannel(2);
            // Both requests are queued before the first frame goes out; an adapter pulled while
            // idle is gone by then, but not before the second request is queued (the driver may look
            // at the port before it writes, and would close before that Send).
            std::atomic<bool> queued{false};
            line->beforeWrite = [&, when] {
                while (!queued) std::this_thread::yield();
                if (when == When::Idle) line->pulled = true;
            };
            if (when == When::AfterTheFirstBlock) {
                line->onOutcome = [this](const Rm7000Controller::Outcome&) { line->pulled = true; };
            }
            ASSERT_EQ(gw.Send(*drv, 1, 0, Counting(600)), 1);
            ASSERT_EQ(gw.Send(*drv, 1, 0, Counting(3)), 1);
            queued = true;
            const std::string ended = "[RM7000 serial] End send thread\n";
            ASSERT_TRUE(gw.WaitFor([&] { return gw.CountLines(ended) == 1 && gw.OutstandingCount() == 0; }));
            EXPECT_EQ(drv->Connection(), 0);
            const auto errors = gw.Errors();
            ASSERT_EQ(errors.size(), 2u);
            EXPECT_EQ(errors[0], (RecordingGateway::Error{1, 1, 0}));
            EXPECT_EQ(errors[1], (RecordingGateway::Error{2, 1, 0}));
            EXPECT_EQ(gw.AnswerCount(), 0u);
            EXPECT_EQ(
                gw.CountLines("[RM7000 serial(1)] Port: Error, COM1 is gone: the adapter was pulled out; "
                              "the device closes\n"),
                1u);
            // No try without its wait: the line saw at most the frame it was pulled at.
            EXPECT_LE(line->frames.size(), 1u);
            EXPECT_LE(line->reads, 2);
            EXPECT_EQ(gw.Send(*drv, 1, 0, Counting(3)), 0);
            EXPECT_EQ(gw.Errors().back(), (RecordingGateway::Error{1, 1, 2}));
            Finish();
            drv.reset();
            gw.ClearRecords();
        }
    }
}

}  // namespace
