// Faults the simulated controller injects into its replies, chosen by reply number (1 for the
// first reply it would send), plus random line noise, all reproducible through the seed.
#pragma once

#include <cstdint>
#include <map>
#include <random>
#include <set>
#include <string>

#include "AnswerHandlers.h"

class ReplyFaults {
  public:
    enum class Action { Send, Drop };

    // Parses "3", "3,7" or "2-5,9" into reply numbers. False on anything else.
    static bool ParseList(const std::string& text, std::set<unsigned long>& out);

    std::set<unsigned long> drop, corrupt, wrongAddress, wrongFunction;
    bool silent = false;
    double noiseRate = 0.0;  // chance per byte sent that it is garbled
    // Chance per reply that it meets one fault drawn from: drop, corrupt, wrong address, wrong
    // function, one garbled byte.
    double faultRate = 0.0;
    std::uint32_t seed = 1;

    // Applies the faults due for the next reply to `frame`; `what` names them for the log.
    Action Apply(Bytes& frame, std::string& what);
    // "N replies faulted (kind: n, ...)", for the end of a run.
    std::string Summary() const;

  private:
    void Reseal(Bytes& frame);
    // The fault --fault-rate draws for this reply, or null.
    const char* DrawFault();

    unsigned long m_count = 0;
    std::mt19937 m_random{1};
    bool m_seeded = false;
    unsigned long m_faulted = 0;
    std::map<std::string, unsigned long> m_played;
};
