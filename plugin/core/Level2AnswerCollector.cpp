#include "core/Level2AnswerCollector.h"

#include <algorithm>
#include <cstdlib>
#include <limits>

Level2AnswerCollector::Level2AnswerCollector(Sizes sizes, Tries tries) : m_sizes(sizes), m_tries(tries) {
    m_sizes.step = std::max<std::size_t>(m_sizes.step, 1);
    m_answer = static_cast<std::uint8_t*>(std::malloc(m_sizes.step));
    if (m_answer != nullptr) m_capacity = m_sizes.step;
}

Level2AnswerCollector::~Level2AnswerCollector() {
    std::free(m_answer);
}

std::uint8_t* Level2AnswerCollector::Release() {
    std::uint8_t* answer = m_answer;
    m_answer = nullptr;
    return answer;
}

void Level2AnswerCollector::Free(void* answer) {
    std::free(answer);
}

// The other side decides how long an answer is: it grows in steps up to the bound, never without end
// and never past what this process can address.
bool Level2AnswerCollector::MakeRoom() {
    while (m_capacity - m_received < m_sizes.blockRoom) {
        if (m_received > m_sizes.limit) return false;
        if (m_sizes.step > std::numeric_limits<std::size_t>::max() - m_capacity) return false;
        auto* grown = static_cast<std::uint8_t*>(std::realloc(m_answer, m_capacity + m_sizes.step));
        if (grown == nullptr) return false;
        m_answer = grown;
        m_capacity += m_sizes.step;
    }
    return true;
}

template <class WriteOnce>
Level2AnswerWire::Write Level2AnswerCollector::UntilOut(Level2AnswerWire& wire, WriteOnce write) {
    Write result = write();
    while (result == Write::Failed && TriesLeft() && !wire.GivenUp()) {
        ++m_triesUsed;
        result = write();
    }
    return result;
}

Level2AnswerWire::Write Level2AnswerCollector::Acknowledge(Level2AnswerWire& wire, Ackn code,
                                                           std::uint16_t number) {
    m_lastCode = code;
    m_lastNumber = number;
    return UntilOut(wire, [&] { return wire.SendAckn(code, number); });
}

Level2AnswerCollector::Outcome Level2AnswerCollector::Collect(Level2AnswerWire& wire) {
    if (m_answer == nullptr) return Outcome::TooLong;
    for (;;) {
        if (wire.GivenUp()) return Outcome::Failed;
        if (!MakeRoom()) return Outcome::TooLong;
        int last = 0;
        const long r = wire.ReadBlock(m_answer + m_received, m_block, &last);
        if (r == BLOCK_READ_BROKEN) return Outcome::Failed;
        if (r >= 0 || IsRepeatedBlock(r)) {
            // An earlier block that came again is acknowledged under its own number, and not kept.
            const std::uint16_t number = r >= 0 ? m_block : RepeatedBlockNumber(r);
            // An acknowledgement that went out on the last try leaves none for the next block.
            if (Acknowledge(wire, Ackn::Taken, number) != Write::Done || !TriesLeft()) return Outcome::Failed;
            m_triesUsed = 0;
            if (r >= 0) {
                m_received += static_cast<std::size_t>(r);
                ++m_block;
            }
            if (last != 0) return Close(wire);
            continue;
        }
        if (r == BLOCK_READ_ACKN_REFUSED) {
            const auto previous = static_cast<std::uint16_t>(m_block - 1);
            const Ackn code = m_lastCode;
            if (UntilOut(wire, [&] { return wire.AnswerRefusal(code, previous); }) == Write::Broken)
                return Outcome::RefusalUnanswered;
        } else if (wire.BlockArriving()) {
            continue;
        } else if (Acknowledge(wire, Ackn::Again, m_block) == Write::Broken) {
            return Outcome::Failed;
        }
        if (++m_triesUsed >= m_tries.perBlock) return Outcome::Failed;
    }
}

Level2AnswerCollector::Outcome Level2AnswerCollector::Close(Level2AnswerWire& wire) {
    bool confirmed = wire.ReadClosingAckn();
    for (std::uint32_t again = 1; !confirmed && again < m_tries.closing && !wire.GivenUp(); ++again) {
        if (wire.SendAckn(m_lastCode, m_lastNumber) == Write::Done) confirmed = wire.ReadClosingAckn();
    }
    return confirmed ? Outcome::Complete : Outcome::Failed;
}
