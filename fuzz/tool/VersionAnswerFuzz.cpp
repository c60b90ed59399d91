// The module's answer to the version request: whatever arrives, only bytes 9 and 10 make the number.
#include <algorithm>
#include <cstdint>
#include <cstdlib>

#include "core/VersionQuery.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < fwflash::kVersionAnswerSize) return 0;
    std::array<std::uint8_t, fwflash::kVersionAnswerSize> answer{};
    std::copy_n(data, answer.size(), answer.begin());
    const unsigned version = fwflash::VersionFromAnswer(answer);
    if (version != static_cast<unsigned>(data[9] + 256 * data[10])) std::abort();
    return 0;
}
