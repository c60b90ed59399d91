/*
 * Gathers an upload piece by piece and judges it in two stages. Add tests the header as soon as
 * its 6 bytes are there, so that a receiver can stop early, while Check examines the boot block
 * once the stream is complete. Each Add that takes bytes also records a time and an end offset,
 * from which TimingReport rebuilds the sender's bursts.
 */
#include "UploadStream.h"

#include <algorithm>
#include <cstdio>

namespace rm7402 {
namespace {

// Bytes 00 F0 07 00 give 0x0007F000 = 520192. The casts come before the shifts because a byte
// would otherwise widen to a signed int.
std::uint32_t Le32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

}  // namespace

std::size_t UploadStream::Add(const std::uint8_t* data, std::size_t size, Clock::time_point when) {
    if (HeaderRejected()) return 0;
    const std::size_t take = std::min(size, kStreamSize - bytes_.size());
    bytes_.insert(bytes_.end(), data, data + take);
    if (take > 0) arrivals_.push_back({when, bytes_.size()});
    if (bytes_.size() >= kHeaderSize && headerError_.empty()) {
        if (bytes_[0] != 0xBB || bytes_[1] != 0xBB) {
            headerError_ = "no start mark BB BB";
        } else if (Le32(&bytes_[2]) != kImageLength) {
            headerError_ = "image length " + std::to_string(Le32(&bytes_[2])) + ", expected 520192";
        }
    }
    return take;
}

std::string UploadStream::Check() const {
    if (!headerError_.empty()) return headerError_;
    // The boot block is read by fixed offsets below, which is valid only once the stream is
    // complete.
    if (!Complete()) return "stream cut after " + std::to_string(bytes_.size()) + " of 520199 bytes";
    const std::uint8_t* boot = bytes_.data() + kHeaderSize;
    if (boot[0] != 0x80 || boot[1] != 0 || boot[2] != 0 || boot[3] != 0)
        return "boot block does not start 80 00 00 00";
    if (Le32(boot + 8) != 56) return "boot block code offset is not 56";
    if (Le32(boot + 20) != 48) return "boot block FF offset is not 48";
    // The run covers bytes 48 to 55 and so ends where the code offset, 56, points.
    if (!std::all_of(boot + 48, boot + 56, [](std::uint8_t b) { return b == 0xFF; })) {
        return "boot block has no FF run at 48";
    }
    return {};
}

std::string UploadStream::TimingReport(std::chrono::milliseconds pause) const {
    using std::chrono::duration_cast;
    using Ms = std::chrono::duration<double, std::milli>;
    if (arrivals_.empty()) return "timing: nothing received";

    std::vector<std::size_t> burstEnds;
    std::vector<double> pauses;
    for (std::size_t i = 0; i < arrivals_.size(); ++i) {
        const bool last = i + 1 == arrivals_.size();
        // A burst ends where the next gap reaches the pause, or at the last arrival. Arrivals at
        // 0, 1 and 10 ms with a pause of 4 give two bursts and one pause of 9 ms.
        if (last || arrivals_[i + 1].when - arrivals_[i].when >= pause) {
            burstEnds.push_back(arrivals_[i].end);
            if (!last) pauses.push_back(duration_cast<Ms>(arrivals_[i + 1].when - arrivals_[i].when).count());
        }
    }
    const bool aligned = std::all_of(burstEnds.begin(), burstEnds.end(), [&](std::size_t end) {
        // Offsets count from the header's first byte. A full stream is 406 chunks of 1280 plus 519
        // bytes, so its end is allowed as well.
        return end % kChunkSize == 0 || end == bytes_.size();
    });
    // Sorting a copy keeps pauses in order of time, which the first pause in the report relies on.
    std::vector<double> sorted = pauses;
    std::sort(sorted.begin(), sorted.end());
    const double total = duration_cast<Ms>(arrivals_.back().when - arrivals_.front().when).count();
    char line[256];
    std::snprintf(line, sizeof line,
                  "timing: bytes=%zu bursts=%zu chunk_aligned=%s first_burst=%zu first_pause_ms=%.1f "
                  "min_pause_ms=%.1f median_pause_ms=%.1f total_ms=%.0f",
                  bytes_.size(), burstEnds.size(), aligned ? "yes" : "no", burstEnds.front(),
                  pauses.empty() ? 0.0 : pauses.front(), sorted.empty() ? 0.0 : sorted.front(),
                  sorted.empty() ? 0.0 : sorted[sorted.size() / 2], total);
    return line;
}

}  // namespace rm7402
