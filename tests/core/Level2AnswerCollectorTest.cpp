// The Level 2 answer collector against a scripted wire. Each row is the conversation the collector
// must hold, call by call, with what each call returns; a call out of turn fails the row. The wire
// fills the whole room the collector promises before each block, so that a promise not kept shows
// under AddressSanitizer, and the answer is read back after the collector is gone.
#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

#include "core/Level2AnswerCollector.h"

namespace {

using Ackn = Level2AnswerWire::Ackn;
using Write = Level2AnswerWire::Write;
using Outcome = Level2AnswerCollector::Outcome;

// Read, Acknowledge, Refusal and Closing are demands: the collector must make exactly that call at
// that point. Arriving and GiveUp are offers, used up only if the collector asks at that moment.
// The numeric value of a call appears in the fault text, so a new entry in the middle shifts those
// numbers.
enum class Call { Read, Acknowledge, Refusal, Closing, Arriving, GiveUp };

// One expected call together with the wire's reply to it. The fields a call does not use keep
// their defaults, so one struct serves every kind of step.
struct Step {
    Call call;
    std::uint16_t number = 0;  // the block read, or the number acknowledged
    long result = 0;           // what the read returns
    std::string data{};        // the bytes of a block read
    bool last = false;
    // The code the collector must pass; Written compares it.
    Ackn code = Ackn::Taken;
    // What the wire replies to that write. In the rows, Failed makes the collector write again
    // while tries last, and Broken ends the run.
    Write write = Write::Done;
    bool confirmed = true;  // the closing acknowledgement came
};

// The length is taken before data is moved into the step, since a moved-from string no longer has
// a dependable size.
Step Block(std::uint16_t n, std::string data, bool last = false) {
    const long length = static_cast<long>(data.size());
    return {.call = Call::Read, .number = n, .result = length, .data = std::move(data), .last = last};
}
// A read that brings no block. The data stays empty, so the buffer holds only the wire's filler
// and none of it may reach the answer.
Step Read(std::uint16_t n, long result) {
    return {.call = Call::Read, .number = n, .result = result};
}
// The collector asks for block expected, but the wire delivers block came once more. The bytes
// "old" appear in no expected answer, so keeping them by mistake fails the comparison.
Step Repeated(std::uint16_t expected, std::uint16_t came, bool last = false) {
    return {.call = Call::Read,
            .number = expected,
            .result = RepeatedBlockResult(came),
            .data = "old",
            .last = last};
}
Step Ack(Ackn code, std::uint16_t n, Write write = Write::Done) {
    return {.call = Call::Acknowledge, .number = n, .code = code, .write = write};
}
// previous is the number of the last block taken, or 0 when none has been taken yet, as in
// Refusal(A, 0) after a first read that failed.
Step Refusal(Ackn code, std::uint16_t previous, Write write = Write::Done) {
    return {.call = Call::Refusal, .number = previous, .code = code, .write = write};
}
Step Closing(bool confirmed) {
    return {.call = Call::Closing, .confirmed = confirmed};
}
const Step kArriving{.call = Call::Arriving};
const Step kGiveUp{.call = Call::GiveUp};
constexpr Ackn T = Ackn::Taken;
constexpr Ackn A = Ackn::Again;

// Plays the steps strictly in order through one cursor, m_next. A mismatch does not stop the test
// at once: the wire notes it, answers as broken and reports itself given up, so that Collect
// returns and Fault can tell what went wrong.
class ScriptedWire final : public Level2AnswerWire {
  public:
    ScriptedWire(std::vector<Step> steps, std::size_t room) : m_steps(std::move(steps)), m_room(room) {}

    // Giving up and a late block are asked for at the collector's own moments: they are taken when
    // they are the next step, and are otherwise no.
    bool GivenUp() override {
        // Giving up is sticky: the step is used up once, and every later question is answered yes
        // as well.
        if (Next(Call::GiveUp)) m_givenUp = true;
        return m_givenUp;
    }
    // Says yes once for each kArriving step, then no until the cursor meets another.
    bool BlockArriving() override { return Next(Call::Arriving); }

    long ReadBlock(std::uint8_t* into, std::uint16_t number, int* last) override {
        const Step* s = Take(Call::Read, number);
        if (s == nullptr) return BLOCK_READ_BROKEN;
        // The filler goes in before the block's bytes and also on failed reads. Any byte counted
        // beyond the block's length therefore shows up as 0xA5 in the answer. The scripted data
        // must itself fit into m_room.
        std::memset(into, 0xA5, m_room);
        std::memcpy(into, s->data.data(), s->data.size());
        *last = s->last ? 1 : 0;
        return s->result;
    }
    Write SendAckn(Ackn code, std::uint16_t number) override {
        return Written(Call::Acknowledge, code, number);
    }
    Write AnswerRefusal(Ackn code, std::uint16_t previous) override {
        return Written(Call::Refusal, code, previous);
    }
    bool ReadClosingAckn() override {
        // The closing read carries no block number; 0 matches the default that Closing leaves in
        // its step.
        const Step* s = Take(Call::Closing, 0);
        return s != nullptr && s->confirmed;
    }

    // Empty when the whole script was played. A mismatch is reported ahead of leftover steps,
    // because it is the cause of them. An offer the collector never asked about also counts as
    // left over, so a row with kArriving or kGiveUp proves that the question was put.
    std::string Fault() const {
        if (!m_fault.empty()) return m_fault;
        if (m_next != m_steps.size()) return "stopped before step " + std::to_string(m_next);
        return {};
    }

  private:
    // For the offers: a call that is not next leaves the cursor alone and records no fault.
    bool Next(Call call) {
        if (m_next >= m_steps.size() || m_steps[m_next].call != call) return false;
        ++m_next;
        return true;
    }
    // For the demands: both the kind and the number must match. On a mismatch the cursor stays put
    // and only the first fault is kept, since later ones merely follow from it. The pointer refers
    // into m_steps, which does not change after construction.
    const Step* Take(Call call, std::uint16_t number) {
        if (m_next >= m_steps.size() || m_steps[m_next].call != call || m_steps[m_next].number != number) {
            if (m_fault.empty()) {
                m_fault = "step " + std::to_string(m_next) + ": unexpected call " +
                          std::to_string(static_cast<int>(call)) + " for block " + std::to_string(number);
            }
            m_givenUp = true;  // ends the run
            return nullptr;
        }
        return &m_steps[m_next++];
    }
    Write Written(Call call, Ackn code, std::uint16_t number) {
        const Step* s = Take(call, number);
        if (s == nullptr) return Write::Broken;
        // Take has already moved the cursor on, so the step just played is m_next - 1. A wrong
        // code is noted, but the scripted reply is still given and the run goes on.
        if (s->code != code && m_fault.empty())
            m_fault = "step " + std::to_string(m_next - 1) + ": wrong code";
        return s->write;
    }

    std::vector<Step> m_steps;
    std::size_t m_room;
    // Index of the next step to play; equal to the number of steps once the script is finished.
    std::size_t m_next = 0;
    bool m_givenUp = false;
    std::string m_fault;
};

constexpr std::uint64_t kNoLimit = std::numeric_limits<std::uint64_t>::max();

// A row names only what differs from the defaults: three tries, one closing try, and an answer
// growing by 8 bytes with room for 4-byte blocks.
struct Case {
    const char* name;
    std::vector<Step> steps;
    Outcome outcome;
    std::string answer{};  // when Complete
    std::uint32_t tries = 3;
    std::uint32_t closingTries = 1;
    Level2AnswerCollector::Sizes sizes{.step = 8, .blockRoom = 4, .limit = kNoLimit};
};

// Tries are shared by reads and writes. With two tries, a failed read spends one and an unsent
// acknowledgement the other, so the acknowledgement that then goes out comes too late and the row
// fails. The limit holds back further reading, not the last block: with a limit of 8, three blocks
// of 4 bytes complete with 12 bytes if the third is the last, and end as TooLong if it is not.
const Case kCases[] = {
    {.name = "BlocksInOrder",
     .steps = {Block(1, "ab"), Ack(T, 1), Block(2, "cd"), Ack(T, 2), Block(3, "e", true), Ack(T, 3),
               Closing(true)},
     .outcome = Outcome::Complete,
     .answer = "abcde"},
    {.name = "EmptyLastBlock",
     .steps = {Block(1, "", true), Ack(T, 1), Closing(true)},
     .outcome = Outcome::Complete},
    {.name = "RepeatedBlockAcknowledgedUnderItsNumberNotKept",
     .steps = {Block(1, "ab"), Ack(T, 1), Repeated(2, 1), Ack(T, 1), Block(2, "cd", true), Ack(T, 2),
               Closing(true)},
     .outcome = Outcome::Complete,
     .answer = "abcd"},
    {.name = "RefusalAnsweredWithTheLastAcknowledgementOfTheBlockBefore",
     .steps = {Block(1, "ab"), Ack(T, 1), Read(2, BLOCK_READ_ACKN_REFUSED), Refusal(T, 1),
               Block(2, "cd", true), Ack(T, 2), Closing(true)},
     .outcome = Outcome::Complete,
     .answer = "abcd"},
    {.name = "RefusalAfterAskingAgainRepeatsTheAsking",
     .steps = {Read(1, BLOCK_READ_FAILED), Ack(A, 1), Read(1, BLOCK_READ_ACKN_REFUSED), Refusal(A, 0),
               Block(1, "ab", true), Ack(T, 1), Closing(true)},
     .outcome = Outcome::Complete,
     .answer = "ab"},
    {.name = "TriesRunOutOnFailedReads",
     .steps = {Read(1, BLOCK_READ_FAILED), Ack(A, 1), Read(1, BLOCK_READ_FAILED), Ack(A, 1),
               Read(1, BLOCK_READ_FAILED), Ack(A, 1)},
     .outcome = Outcome::Failed},
    {.name = "TriesRunOutOnRefusals",
     .steps = {Block(1, "a"), Ack(T, 1), Read(2, BLOCK_READ_ACKN_REFUSED), Refusal(T, 1),
               Read(2, BLOCK_READ_ACKN_REFUSED), Refusal(T, 1)},
     .outcome = Outcome::Failed,
     .tries = 2},
    {.name = "BlockTakenGivesTheNextItsTriesAgain",
     .steps = {Read(1, BLOCK_READ_FAILED), Ack(A, 1), Block(1, "a"), Ack(T, 1), Read(2, BLOCK_READ_FAILED),
               Ack(A, 2), Block(2, "b", true), Ack(T, 2), Closing(true)},
     .outcome = Outcome::Complete,
     .answer = "ab",
     .tries = 2},
    {.name = "AcknowledgementNotOutIsWrittenAgainATryEach",
     .steps = {Block(1, "a", true), Ack(T, 1, Write::Failed), Ack(T, 1, Write::Failed), Ack(T, 1),
               Closing(true)},
     .outcome = Outcome::Complete,
     .answer = "a"},
    {.name = "AcknowledgementOutOnTheLastTryStillFails",
     .steps = {Read(1, BLOCK_READ_FAILED), Ack(A, 1), Block(1, "a", true), Ack(T, 1, Write::Failed),
               Ack(T, 1)},
     .outcome = Outcome::Failed,
     .tries = 2},
    {.name = "AskingAgainThatNeverGoesOutUsesUpTheTries",
     .steps = {Read(1, BLOCK_READ_FAILED), Ack(A, 1, Write::Failed), Ack(A, 1, Write::Failed),
               Ack(A, 1, Write::Failed), Ack(A, 1, Write::Failed)},
     .outcome = Outcome::Failed},
    {.name = "LateBlockReadAgainWithoutATry",
     .steps = {Read(1, BLOCK_READ_FAILED), kArriving, Block(1, "a", true), Ack(T, 1), Closing(true)},
     .outcome = Outcome::Complete,
     .answer = "a",
     .tries = 1},
    {.name = "ClosingWaitedForAgainAfterTheLastAcknowledgementAgain",
     .steps = {Block(1, "a"), Ack(T, 1), Repeated(2, 1, true), Ack(T, 1), Closing(false), Ack(T, 1),
               Closing(true)},
     .outcome = Outcome::Complete,
     .answer = "a",
     .closingTries = 3},
    {.name = "ClosingThatNeverComesFails",
     .steps = {Block(1, "a", true), Ack(T, 1), Closing(false), Ack(T, 1, Write::Failed), Ack(T, 1),
               Closing(false)},
     .outcome = Outcome::Failed,
     .closingTries = 3},
    {.name = "ClosingReadOnceWhenTheWireWaitsItself",
     .steps = {Block(1, "a", true), Ack(T, 1), Closing(false)},
     .outcome = Outcome::Failed},
    {.name = "GivenUpBetweenBlocks",
     .steps = {Block(1, "a"), Ack(T, 1), kGiveUp},
     .outcome = Outcome::Failed},
    {.name = "GivenUpStopsWritingAgain",
     .steps = {Block(1, "a", true), Ack(T, 1, Write::Failed), kGiveUp},
     .outcome = Outcome::Failed},
    {.name = "BrokenReadEndsAtOnce", .steps = {Read(1, BLOCK_READ_BROKEN)}, .outcome = Outcome::Failed},
    {.name = "BrokenAskingEndsAtOnce",
     .steps = {Read(1, BLOCK_READ_FAILED), Ack(A, 1, Write::Broken)},
     .outcome = Outcome::Failed},
    {.name = "RefusalTheWireCannotAnswer",
     .steps = {Read(1, BLOCK_READ_ACKN_REFUSED), Refusal(T, 0, Write::Broken)},
     .outcome = Outcome::RefusalUnanswered},
    {.name = "GrowsInStepsUpToTheLimit",
     .steps = {Block(1, "aaaa"), Ack(T, 1), Block(2, "bbbb"), Ack(T, 2), Block(3, "cccc", true), Ack(T, 3),
               Closing(true)},
     .outcome = Outcome::Complete,
     .answer = "aaaabbbbcccc",
     .sizes = {.step = 4, .blockRoom = 4, .limit = 8}},
    {.name = "AnswerOverTheLimit",
     .steps = {Block(1, "aaaa"), Ack(T, 1), Block(2, "bbbb"), Ack(T, 2), Block(3, "cccc"), Ack(T, 3)},
     .outcome = Outcome::TooLong,
     .sizes = {.step = 4, .blockRoom = 4, .limit = 8}},
    {.name = "RoomForABlockLargerThanTheStep",
     .steps = {Block(1, "abcde"), Ack(T, 1), Block(2, "fghij", true), Ack(T, 2), Closing(true)},
     .outcome = Outcome::Complete,
     .answer = "abcdefghij",
     .sizes = {.step = 2, .blockRoom = 5, .limit = kNoLimit}},
};

// GoogleTest finds this by argument type and prints the row's name in messages instead of the raw
// bytes of the struct.
void PrintTo(const Case& c, std::ostream* os) {
    *os << c.name;
}

class CollectorCase : public ::testing::TestWithParam<Case> {};

TEST_P(CollectorCase, HoldsTheConversation) {
    const Case& c = GetParam();
    // The wire fills exactly the blockRoom given to the collector; a larger value here would
    // overrun a correct buffer.
    ScriptedWire wire(c.steps, c.sizes.blockRoom);
    std::uint8_t* answer = nullptr;
    std::uint32_t size = 0;
    {
        Level2AnswerCollector collector(c.sizes, {c.tries, c.closingTries});
        ASSERT_TRUE(collector.Ready());
        EXPECT_EQ(collector.Collect(wire), c.outcome);
        size = collector.Size();
        // Only a complete answer is released; after any other outcome the buffer stays with the
        // collector. A released one belongs to the test, which frees it below.
        if (c.outcome == Outcome::Complete) answer = collector.Release();
    }
    EXPECT_EQ(wire.Fault(), "");
    if (c.outcome == Outcome::Complete) {
        // Holds for EmptyLastBlock too: an answer of size 0 must still come with a buffer.
        ASSERT_NE(answer, nullptr);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(answer), size), c.answer);
        Level2AnswerCollector::Free(answer);
    }
}

// The row's name becomes part of the test's name, so it must be unique and made of letters, digits
// and underscores only.
INSTANTIATE_TEST_SUITE_P(Level2Answer, CollectorCase, ::testing::ValuesIn(kCases),
                         [](const auto& p) { return std::string(p.param.name); });

}  // namespace
