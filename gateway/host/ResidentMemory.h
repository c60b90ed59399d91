// The resident memory of this process, where the system tells it.
#pragma once

#include <cstdint>
#include <optional>

namespace gwhost {

// Kibibytes of this process's resident set, or nothing where it cannot be read.
std::optional<std::uint64_t> ResidentKib();

}  // namespace gwhost
