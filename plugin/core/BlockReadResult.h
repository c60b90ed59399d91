// What a Level 2 block read returns when it did not get the block it expected. Both Level 2
// protocols read their answers block by block this way, and their answer loops tell these apart:
// a data length (0 or more) is the expected block, everything below 0 is one of these.
#pragma once

#include <cstdint>

// The block did not arrive whole, or was refused (wrong identity, size, number or checksum).
inline constexpr long BLOCK_READ_FAILED = -1;
// A negative acknowledgement came where a block header was expected. Level 2: the other side wants
// our last acknowledgement again; Level 2 routing: it refused our last request block.
inline constexpr long BLOCK_READ_ACKN_REFUSED = -2;
// The exchange cannot go on (its stream is out of step, or Close or a clear ended the read): nothing
// more is read or asked for. Only an answer collector's wire gives it (core/Level2AnswerCollector.h).
inline constexpr long BLOCK_READ_BROKEN = -3;
// An earlier block came again, whole and sound: BLOCK_READ_REPEATED - its number. Every result at
// or below BLOCK_READ_REPEATED is one, so the number travels in the result itself.
inline constexpr long BLOCK_READ_REPEATED = -10;

inline constexpr long RepeatedBlockResult(std::uint16_t block) {
    return BLOCK_READ_REPEATED - static_cast<long>(block);
}
inline constexpr bool IsRepeatedBlock(long result) {
    return result <= BLOCK_READ_REPEATED;
}
inline constexpr std::uint16_t RepeatedBlockNumber(long result) {
    return static_cast<std::uint16_t>(BLOCK_READ_REPEATED - result);
}
