/*
 * Adds up a record's bytes into a one-byte checksum.
 */
#include "protocols/Level2Records.h"

std::uint8_t Level2Checksum(const std::uint8_t* bytes, std::size_t size, std::size_t skip) {
    unsigned sum = 0;
    for (std::size_t i = 0; i < size; ++i) {
        if (i != skip) sum += bytes[i];
    }
    // Wraparound of sum cannot disturb these low bits; 0x1FE gives 0xFE.
    return static_cast<std::uint8_t>(sum & 0xFFu);
}
