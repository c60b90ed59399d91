/*
 * Decides what happens to each reply on its way out. Apply numbers the reply, draws at most one
 * random fault, and adds the faults listed for that number; damage is done to the frame's bytes,
 * while timing faults are handed back for the sender to carry out. The draws and the noise share
 * one generator, so the order of the calls to it determines what a given seed produces. The seed
 * is read at the first Apply and must be set before it.
 */
#include "Faults.h"

#include <algorithm>
#include <cstdlib>
#include <iterator>

#include "transports/ModbusFrames.h"

// Numbers go into the set as each item is read: "2-5,9" adds 2, 3, 4, 5 and 9. On failure the
// items before the bad one stay in the set.
bool ReplyFaults::ParseList(const std::string& text, std::set<unsigned long>& out) {
    std::size_t pos = 0;
    // The test includes pos == size so that the empty item after a trailing comma, as in "3,", is
    // seen and refused.
    while (pos <= text.size()) {
        const std::size_t comma = text.find(',', pos);
        const std::string item =
            text.substr(pos, comma == std::string::npos ? std::string::npos : comma - pos);
        char* end = nullptr;
        const unsigned long first = std::strtoul(item.c_str(), &end, 10);
        unsigned long last = first;
        if (end == item.c_str() || first == 0) return false;
        if (*end == '-') {
            const char* second = end + 1;
            last = std::strtoul(second, &end, 10);
            // The limit on the span keeps a mistyped range from filling the set with a huge number
            // of entries.
            if (end == second || last < first || last - first > 100000) return false;
        }
        if (*end != '\0') return false;
        for (unsigned long n = first; n <= last; ++n) out.insert(n);
        if (comma == std::string::npos) break;
        pos = comma + 1;
    }
    return true;
}

// Recomputes the CRC over all but the last two bytes and stores it there, low byte first. A
// receiver then finds a valid CRC and has to notice the changed field itself. The frame must hold
// at least those two bytes.
void ReplyFaults::Reseal(Bytes& frame) {
    const std::uint16_t crc = ModbusCrc16(frame.data(), frame.size() - 2);
    frame[frame.size() - 2] = static_cast<std::uint8_t>(crc & 0xFFu);
    frame[frame.size() - 1] = static_cast<std::uint8_t>(crc >> 8);
}

const std::vector<std::string>& ReplyFaults::AllKinds() {
    static const std::vector<std::string> kKinds{
        "drop", "corrupt", "wrong-address", "wrong-function", "garble", "late", "twice", "pause", "trickle"};
    return kKinds;
}

bool ReplyFaults::ParseKinds(const std::string& text) {
    std::vector<std::string> kinds;
    std::size_t pos = 0;
    while (pos <= text.size()) {
        const std::size_t comma = text.find(',', pos);
        const std::string kind =
            text.substr(pos, comma == std::string::npos ? std::string::npos : comma - pos);
        const auto& all = AllKinds();
        if (std::find(all.begin(), all.end(), kind) == all.end()) return false;
        kinds.push_back(kind);
        if (comma == std::string::npos) break;
        pos = comma + 1;
    }
    // Assigned after the whole list has been accepted, so a bad list leaves the former kinds in
    // place. A kind named twice is kept twice: "late,late,drop" draws late two times out of three.
    drawKinds = kinds;
    return !drawKinds.empty();
}

std::string ReplyFaults::DrawFault() {
    // Returning before the generator is used means that a run without a fault rate spends no
    // random numbers here.
    if (faultRate <= 0.0 || drawKinds.empty()) return {};
    std::uniform_real_distribution<double> chance(0.0, 1.0);
    if (chance(m_random) >= faultRate) return {};
    std::uniform_int_distribution<std::size_t> pick(0, drawKinds.size() - 1);
    return drawKinds[pick(m_random)];
}

std::string ReplyFaults::Summary() const {
    std::string text = std::to_string(m_faulted) + " replies faulted";
    std::string kinds;
    // One reply can carry several faults, so these counts may add up to more than the number of
    // faulted replies.
    for (const auto& [kind, count] : m_played)
        kinds += (kinds.empty() ? " (" : ", ") + kind + ": " + std::to_string(count);
    return kinds.empty() ? text : text + kinds + ")";
}

ReplyFaults::Action ReplyFaults::Apply(Bytes& frame, std::string& what, Timing& timing) {
    if (!m_seeded) {
        m_random.seed(seed);
        m_seeded = true;
    }
    // Dropped replies are counted too, so the numbers in the lists refer to the replies that would
    // have been sent.
    const unsigned long n = ++m_count;
    const std::string drawn = DrawFault();
    what.clear();
    timing = Timing{};
    // Adds the fault to the comma-separated log text and to the totals that Summary prints.
    auto note = [this, &what](const char* fault) {
        what += what.empty() ? fault : std::string(",") + fault;
        ++m_played[fault];
    };
    // A dropped reply ends here, so other faults due for it are neither applied nor counted.
    if (silent || drop.count(n) != 0 || drawn == "drop") {
        note(silent ? "silent" : "drop");
        ++m_faulted;
        return Action::Drop;
    }
    if (wrongAddress.count(n) != 0 || drawn == "wrong-address") {
        frame[0] = static_cast<std::uint8_t>(frame[0] + 1);
        Reseal(frame);
        note("wrong-address");
    }
    if (wrongFunction.count(n) != 0 || drawn == "wrong-function") {
        frame[1] = 0x03;
        Reseal(frame);
        note("wrong-function");
    }
    // This comes after the resealing faults; a Reseal later on would give the damaged frame a
    // matching CRC again.
    if (corrupt.count(n) != 0 || drawn == "corrupt") {
        frame[frame.size() / 2] ^= 0x5A;
        note("corrupt");
    }
    if (drawn == "garble") {
        std::uniform_int_distribution<std::size_t> where(0, frame.size() - 1);
        // Zero is left out because an XOR with 0 would leave the byte as it was.
        std::uniform_int_distribution<int> flip(1, 255);
        const std::size_t at = where(m_random);
        frame[at] = static_cast<std::uint8_t>(frame[at] ^ flip(m_random));
        note("garble");
    }
    if (noiseRate > 0.0) {
        std::uniform_real_distribution<double> chance(0.0, 1.0);
        std::uniform_int_distribution<int> flip(1, 255);
        bool garbled = false;
        for (std::uint8_t& byte : frame) {
            if (chance(m_random) < noiseRate) {
                byte = static_cast<std::uint8_t>(byte ^ flip(m_random));
                garbled = true;
            }
        }
        if (garbled) note("noise");
    }
    if (late.count(n) != 0 || drawn == "late") {
        timing.lateMs = lateMs;
        note("late");
    }
    if (pause.count(n) != 0 || drawn == "pause") {
        timing.pause = true;
        note("pause");
    }
    if (trickle.count(n) != 0 || drawn == "trickle") {
        timing.trickle = true;
        note("trickle");
    }
    if (twice.count(n) != 0 || drawn == "twice") {
        timing.twice = true;
        note("twice");
    }
    if (what.empty()) {
        what = "none";
    } else {
        ++m_faulted;
    }
    return Action::Send;
}
