/*
 * Hands out each request as a reference to one member buffer, which the next call overwrites in
 * random mode, so a caller copies what it wants to keep.
 */
#include "RequestSource.h"

#include <utility>

namespace gwhost {

RequestSource::RequestSource(std::vector<std::uint8_t> fixed) : m_current(std::move(fixed)) {}

RequestSource::RequestSource(const RandomSizes& sizes, std::uint32_t seed)
    : m_random(true), m_sizes(sizes), m_generator(seed) {}

const std::vector<std::uint8_t>& RequestSource::Next() {
    if (!m_random) return m_current;
    std::uniform_int_distribution<std::uint32_t> size(m_sizes.min, m_sizes.max);
    m_current.resize(size(m_generator));
    // Four bytes a draw: a long request costs a quarter of the draws.
    std::size_t i = 0;
    // A size of 7 takes bytes 0 to 3 from one word here and bytes 4 to 6 from the low end of a
    // second word below.
    for (; i + 4 <= m_current.size(); i += 4) {
        const auto word = static_cast<std::uint32_t>(m_generator());
        for (std::size_t b = 0; b < 4; ++b) m_current[i + b] = static_cast<std::uint8_t>(word >> (8 * b));
    }
    if (i < m_current.size()) {
        const auto word = static_cast<std::uint32_t>(m_generator());
        for (std::size_t b = 0; i + b < m_current.size(); ++b)
            m_current[i + b] = static_cast<std::uint8_t>(word >> (8 * b));
    }
    return m_current;
}

}  // namespace gwhost
