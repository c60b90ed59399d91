// The bytes of each request gwhost sends: the one request given, or seeded random ones.
#pragma once

#include <cstdint>
#include <random>
#include <vector>

#include "CommandLine.h"

namespace gwhost {

class RequestSource {
  public:
    // Every request is `fixed`.
    explicit RequestSource(std::vector<std::uint8_t> fixed);
    // Each request of a size drawn from `sizes`, filled with random bytes; the same seed gives
    // the same requests.
    RequestSource(const RandomSizes& sizes, std::uint32_t seed);

    const std::vector<std::uint8_t>& Next();

  private:
    std::vector<std::uint8_t> m_current;
    bool m_random = false;
    RandomSizes m_sizes;
    std::mt19937 m_generator;
};

}  // namespace gwhost
