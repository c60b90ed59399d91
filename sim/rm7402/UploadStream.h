// What the simulated module makes of an upload: it collects the stream as it arrives, checks the
// header, the length and the boot block's layout, and keeps the arrival times of the data so that
// it can tell how the sender paced it.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace rm7402 {

inline constexpr std::size_t kHeaderSize = 6;
inline constexpr std::uint32_t kImageLength = 520192;
inline constexpr std::size_t kStreamSize = kHeaderSize + kImageLength + 1;  // one trailing byte
inline constexpr std::size_t kChunkSize = 1280;

class UploadStream {
  public:
    using Clock = std::chrono::steady_clock;

    // Takes the next bytes received; returns how many it used (it stops at the stream's end).
    // After a bad header it takes nothing more.
    std::size_t Add(const std::uint8_t* data, std::size_t size, Clock::time_point when);

    bool HeaderRejected() const { return !headerError_.empty(); }
    bool Complete() const { return bytes_.size() == kStreamSize; }
    std::size_t Received() const { return bytes_.size(); }
    const std::vector<std::uint8_t>& Bytes() const { return bytes_; }

    // Empty when the complete stream is a valid image; otherwise why not.
    std::string Check() const;

    // One line about the pacing the stream arrived with: bursts of data separated by pauses of
    // at least `pause`, whether every burst ended on a chunk boundary, the first burst and the
    // pause after it, the shortest and the typical pause, and the whole time.
    std::string TimingReport(std::chrono::milliseconds pause = std::chrono::milliseconds(4)) const;

  private:
    struct Arrival {
        Clock::time_point when;
        std::size_t end;  // stream offset after these bytes
    };
    std::vector<std::uint8_t> bytes_;
    std::vector<Arrival> arrivals_;
    std::string headerError_;
};

}  // namespace rm7402
