// Faults the simulated controller injects into its replies, chosen by reply number (1 for the
// first reply it would send), plus random line noise, all reproducible through the seed. Besides
// damaging a reply, a fault may change when its bytes go out: late, twice, with a pause in the
// middle, or one byte at a time.
#pragma once

#include <cstdint>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "AnswerHandlers.h"

class ReplyFaults {
  public:
    enum class Action { Send, Drop };
    // How the bytes of one reply go out.
    struct Timing {
        unsigned lateMs = 0;   // extra wait before the reply
        bool twice = false;    // the reply again, twiceGapMs after its end
        bool pause = false;    // the first half, pauseMs, the rest
        bool trickle = false;  // one byte every trickleMs
    };

    // Parses "3", "3,7" or "2-5,9" into reply numbers. False on anything else.
    static bool ParseList(const std::string& text, std::set<unsigned long>& out);

    std::set<unsigned long> drop, corrupt, wrongAddress, wrongFunction;
    std::set<unsigned long> late, twice, pause, trickle;
    unsigned lateMs = 600;
    unsigned twiceGapMs = 20;
    unsigned pauseMs = 150;
    unsigned trickleMs = 2;
    bool silent = false;
    double noiseRate = 0.0;  // chance per byte sent that it is garbled
    // Chance per reply that it meets one fault drawn from drawKinds.
    double faultRate = 0.0;
    // What --fault-rate draws from; by default the faults that damage or lose a reply.
    std::vector<std::string> drawKinds{"drop", "corrupt", "wrong-address", "wrong-function", "garble"};
    // Every kind --fault-kinds accepts.
    static const std::vector<std::string>& AllKinds();
    // Parses "drop,late,..." into drawKinds. False on an unknown kind or an empty list.
    bool ParseKinds(const std::string& text);
    std::uint32_t seed = 1;

    // Applies the faults due for the next reply to `frame`; `what` names them for the log and
    // `timing` says how its bytes go out.
    Action Apply(Bytes& frame, std::string& what, Timing& timing);
    Action Apply(Bytes& frame, std::string& what) {
        Timing ignored;
        return Apply(frame, what, ignored);
    }
    // "N replies faulted (kind: n, ...)", for the end of a run.
    std::string Summary() const;

  private:
    void Reseal(Bytes& frame);
    // The fault --fault-rate draws for this reply, or empty.
    std::string DrawFault();

    unsigned long m_count = 0;
    std::mt19937 m_random{1};
    bool m_seeded = false;
    unsigned long m_faulted = 0;
    std::map<std::string, unsigned long> m_played;
};
