#include "ResidentMemory.h"

#include <fstream>
#include <string>

namespace gwhost {

std::optional<std::uint64_t> ResidentKib() {
    // Linux: "VmRSS:     1234 kB" in /proc/self/status. Elsewhere the file is missing.
    std::ifstream status("/proc/self/status");
    std::string word;
    while (status >> word) {
        if (word == "VmRSS:") {
            std::uint64_t kib = 0;
            if (status >> kib) return kib;
            return std::nullopt;
        }
    }
    return std::nullopt;
}

}  // namespace gwhost
