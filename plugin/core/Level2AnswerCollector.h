// The answer of a Level 2 exchange, collected block by block: blocks numbered from 1, each
// acknowledged, read one after the other into one growing buffer until the block marked last, then
// the other side's closing acknowledgement. A block that does not come right is asked for again
// until the tries run out. Both Level 2 protocols collect their answers this way; what differs is
// how a block is read and acknowledged on their wire, which each gives as a Level2AnswerWire.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/BlockReadResult.h"

// What the collector asks of a protocol's wire.
class Level2AnswerWire {
  public:
    // What an acknowledgement says: the block was taken, or is asked for again.
    enum class Ackn { Taken, Again };
    // What a write came to: it went out whole; it did not, and may be written again; or the
    // exchange cannot go on at all.
    enum class Write { Done, Failed, Broken };

    // Close or a clear of the request ended the exchange, or the link is gone.
    virtual bool GivenUp() = 0;
    // Reads the block expected into `into`, which has room for the largest block the wire takes:
    // its data length, or a result of core/BlockReadResult.h.
    virtual long ReadBlock(std::uint8_t* into, std::uint16_t number, int* last) = 0;
    // After a block that failed: true when it is arriving after all, so that it is read again
    // at once, without a try and without asking for it.
    virtual bool BlockArriving() { return false; }
    virtual Write SendAckn(Ackn code, std::uint16_t number) = 0;
    // The other side refused what we sent last: our last acknowledgement (its code, and the
    // number of the block before the one expected), or the last block of the request.
    virtual Write AnswerRefusal(Ackn lastCode, std::uint16_t previous) = 0;
    // The other side's acknowledgement of the whole answer.
    virtual bool ReadClosingAckn() = 0;

  protected:
    ~Level2AnswerWire() = default;
};

class Level2AnswerCollector {
  public:
    enum class Outcome {
        Complete,  // every block taken and acknowledged, and the closing acknowledgement read
        Failed,    // the tries ran out, the wire broke off, or the exchange was given up
        TooLong,   // the answer outgrew its bound (or the memory there is)
        // The wire could not answer a refusal; it has said so itself.
        RefusalUnanswered,
    };

    struct Sizes {
        std::size_t step;       // the buffer grows in steps of this many bytes
        std::size_t blockRoom;  // room kept free for each block read
        std::uint64_t limit;    // no growth once more than this many bytes are held
    };

    struct Tries {
        std::uint32_t perBlock;  // failed reads and writes that did not go out, per answer block
        // Reads of the closing acknowledgement; each one after the first sends the
        // acknowledgement of the last block again.
        std::uint32_t closing;
    };

    Level2AnswerCollector(Sizes sizes, Tries tries);
    ~Level2AnswerCollector();
    Level2AnswerCollector(const Level2AnswerCollector&) = delete;
    Level2AnswerCollector& operator=(const Level2AnswerCollector&) = delete;

    // False when not even the first step of the buffer could be had.
    bool Ready() const { return m_answer != nullptr; }
    Outcome Collect(Level2AnswerWire& wire);

    std::uint32_t Size() const { return static_cast<std::uint32_t>(m_received); }
    // Hands the answer over; it goes back through Free.
    std::uint8_t* Release();
    static void Free(void* answer);

  private:
    using Ackn = Level2AnswerWire::Ackn;
    using Write = Level2AnswerWire::Write;

    bool MakeRoom();
    // Writes again while a write does not go out and tries are left, a try each time.
    template <class WriteOnce>
    Write UntilOut(Level2AnswerWire& wire, WriteOnce write);
    Write Acknowledge(Level2AnswerWire& wire, Ackn code, std::uint16_t number);
    Outcome Close(Level2AnswerWire& wire);
    bool TriesLeft() const { return m_triesUsed < m_tries.perBlock; }

    Sizes m_sizes;
    Tries m_tries;
    std::uint8_t* m_answer = nullptr;
    std::size_t m_capacity = 0;
    std::size_t m_received = 0;
    std::uint16_t m_block = 1;
    std::uint32_t m_triesUsed = 0;
    // Our last acknowledgement, for the other side that asks for it again.
    Ackn m_lastCode = Ackn::Taken;
    std::uint16_t m_lastNumber = 0;
};
