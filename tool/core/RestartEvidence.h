// What the tool has seen of the module since the upload's stream ended, and what a version
// answer then proves. A module that took the image restarts: it is away for a while (its
// network down, its services not yet up) and comes back, usually with another version. A
// module that answers with the version it ran before and was never seen away has not been seen
// to restart: it may never have taken the image.
#pragma once

#include <cstdint>
#include <optional>

namespace fwflash {

class RestartEvidence {
  public:
    enum class Verdict { Restarted, NotSeenRestarting };

    // `before`: the version read before the upload; nothing when the module did not answer.
    explicit RestartEvidence(std::optional<std::uint16_t> before) : before_(before) {}

    // A version query found the module unreachable, or it did not answer.
    void SeenAway() { seenAway_ = true; }

    // What an answer with `version` proves. A module seen away and back has restarted whatever
    // its version (a firmware is often written again as it is); so has one whose version
    // changed, or that answers now though it did not before the upload.
    Verdict Judge(std::uint16_t version) const {
        if (seenAway_ || !before_ || version != *before_) return Verdict::Restarted;
        return Verdict::NotSeenRestarting;
    }

  private:
    std::optional<std::uint16_t> before_;
    bool seenAway_ = false;
};

}  // namespace fwflash
