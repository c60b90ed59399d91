#include "PeerConfig.h"

#include <algorithm>
#include <charconv>
#include <cstring>

namespace tcppeer {

// The result is a fresh vector on each call, which for a large answer means a full copy.
// AnswerSource therefore calls this once with an empty request for the kinds that ignore the
// request, and bypasses it for Echo.
std::vector<std::uint8_t> AnswerSpec::For(const std::vector<std::uint8_t>& request) const {
    switch (kind) {
        case AnswerKind::Echo:
            return request;
        case AnswerKind::Fixed:
            return fixed;
        case AnswerKind::Pattern: {
            std::vector<std::uint8_t> out(size);
            // Bytes wrap at 256: the sequence starts 3, 10, 17, reaches 255 at i = 36 and goes on
            // with 6 at i = 37.
            for (std::size_t i = 0; i < size; ++i) out[i] = PatternByte(i);
            return out;
        }
    }
    // Reached only if kind holds a value outside the enumerators; it gives every path a return
    // value.
    return request;
}

void RequestJournal::Add(const std::vector<std::uint8_t>& request) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_requests.push_back(request);
}

// Returns a copy made under the lock, so the caller can walk it while sessions go on adding.
std::vector<std::vector<std::uint8_t>> RequestJournal::Requests() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_requests;
}

// Locked separately from Add. The Level 4 session calls this first, so a reader that gets in
// between the two calls sees one more entry in Data than in Requests.
void RequestJournal::AddData(const std::vector<std::uint8_t>& data) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_data.push_back(data);
}

std::vector<std::vector<std::uint8_t>> RequestJournal::Data() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_data;
}

// Call once per exchange, since each call moves the counters on. The tests run in a fixed order:
// skip, then count, then the draw. With skip = 2, count = 1 and probability 1, exchanges one and
// two pass, the third is faulted and the rest pass. The counters belong to the plan, so sessions
// sharing it also share these limits.
Fault FaultPlan::Decide() {
    // A plan without faults leaves before the lock and counts nothing, not even skipped exchanges.
    if (fault == Fault::None && mix.empty()) return Fault::None;
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_skipped < skip) {
        ++m_skipped;
        return Fault::None;
    }
    if (count != 0 && m_faulted >= count) return Fault::None;
    // Seeded at the first draw rather than at construction, because the parser sets seed after the
    // plan exists.
    if (!m_rng) m_rng.emplace(seed);
    std::uniform_real_distribution<double> draw(0.0, 1.0);
    // The draw lies in [0, 1), so a probability of 0 never faults. At 1.0 no number is taken from
    // the generator, which changes the sequence that the pick from the mix sees.
    if (probability < 1.0 && draw(*m_rng) >= probability) return Fault::None;
    ++m_faulted;
    Fault chosen = fault;
    if (!mix.empty()) {
        // Both bounds are inclusive, hence the minus one; the check for an empty mix keeps it from
        // wrapping around.
        std::uniform_int_distribution<std::size_t> pick(0, mix.size() - 1);
        chosen = mix[pick(*m_rng)];
    }
    // Tallies per kind sit in a small vector searched linearly, which keeps them in the order in
    // which the kinds were first played.
    auto it = m_played.begin();
    while (it != m_played.end() && it->first != chosen) ++it;
    // Inserting may move the elements, so the iterator has to be taken from the result.
    if (it == m_played.end()) it = m_played.insert(m_played.end(), {chosen, 0});
    ++it->second;
    return chosen;
}

bool FaultPlan::Includes(Fault kind) const {
    return fault == kind || std::find(mix.begin(), mix.end(), kind) != mix.end();
}

// Gives for example "3 faults played (nak: 2, bad-ack: 1)", or just "0 faults played" without
// parentheses when nothing was played.
std::string FaultPlan::Summary() {
    std::lock_guard<std::mutex> lock(m_mutex);
    std::string text = std::to_string(m_faulted) + " faults played";
    for (std::size_t i = 0; i < m_played.size(); ++i) {
        text += (i == 0 ? " (" : ", ") + std::string(FaultName(m_played[i].first)) + ": " +
                std::to_string(m_played[i].second);
    }
    return m_played.empty() ? text : text + ")";
}

namespace {

// Which peers play a fault.
enum class Played { ByBoth, ByLevel4, ByRouting };

struct FaultEntry {
    const char* name;
    Fault fault;
    Played by;
};

constexpr FaultEntry kFaults[] = {
    {"close-early", Fault::CloseEarly, Played::ByBoth},
    {"wrong-identity", Fault::WrongIdentity, Played::ByBoth},
    {"split-header", Fault::SplitHeader, Played::ByBoth},
    {"nak", Fault::Nak, Played::ByRouting},
    {"wrong-block", Fault::WrongBlock, Played::ByRouting},
    {"bad-checksum", Fault::BadChecksum, Played::ByRouting},
    {"bad-ack", Fault::BadAck, Played::ByRouting},
    {"slow-reader", Fault::SlowReader, Played::ByBoth},
    {"late-answer", Fault::LateAnswer, Played::ByBoth},
    {"overdue", Fault::Overdue, Played::ByBoth},
    {"duplicate", Fault::Duplicate, Played::ByLevel4},
    {"replay", Fault::Replay, Played::ByRouting},
    {"late-ack", Fault::LateAck, Played::ByRouting},
};

// For a fault that belongs to one peer, the two comparisons must agree: ByLevel4 with Level4 gives
// false == false and is accepted, ByLevel4 with Level2Route gives false == true and is refused.
bool PlayedBy(const FaultEntry& e, Protocol protocol) {
    if (e.by == Played::ByBoth) return true;
    return (e.by == Played::ByRouting) == (protocol == Protocol::Level2Route);
}

// Accepts decimal digits only and requires the whole text to be used, so "12x", "-1", " 5" and an
// empty text fail, as does a number too large for the wide type. The check against max comes
// before the narrowing cast: 65536 for a port is refused instead of becoming 0. On failure out
// keeps its old value.
template <typename T>
bool ParseUnsigned(const std::string& text, T& out, T max) {
    unsigned long long v = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size() || v > max) return false;
    out = static_cast<T>(v);
    return true;
}

// Takes two digits per byte, in either case and without separators: "0aFF" gives 10 and 255. An
// empty text succeeds with no bytes. After a failure out may hold the bytes read so far.
bool ParseHex(const std::string& text, std::vector<std::uint8_t>& out) {
    if (text.size() % 2 != 0) return false;
    out.clear();
    for (std::size_t i = 0; i < text.size(); i += 2) {
        unsigned v = 0;
        const auto [end, ec] = std::from_chars(text.data() + i, text.data() + i + 2, v, 16);
        // Both characters must be consumed; in "0x" the conversion stops after the 0, so a prefix
        // is refused.
        if (ec != std::errc() || end != text.data() + i + 2) return false;
        out.push_back(static_cast<std::uint8_t>(v));
    }
    return true;
}

// "KIND" or "KIND,KIND,...": one fault, or a mix drawn from per faulted exchange.
bool ParseFaults(Protocol protocol, const std::string& text, FaultPlan& plan) {
    std::vector<Fault> kinds;
    std::size_t start = 0;
    // The bound includes text.size() so that an empty text or a trailing comma yields one empty
    // name, which matches no row and fails.
    while (start <= text.size()) {
        // find returns npos for the last name, and min turns that into the end of the text.
        const std::size_t comma = std::min(text.find(',', start), text.size());
        const std::string name = text.substr(start, comma - start);
        bool known = false;
        for (const auto& e : kFaults) {
            if (name == e.name && PlayedBy(e, protocol)) {
                kinds.push_back(e.fault);
                known = true;
            }
        }
        if (!known) return false;
        start = comma + 1;
    }
    plan.fault = kinds.front();
    // A single kind leaves the mix empty, so Decide uses plan.fault. Repeated names are kept and
    // act as weights: "nak,nak,bad-ack" picks nak in two of three faulted exchanges on average.
    plan.mix = kinds.size() > 1 ? kinds : std::vector<Fault>{};
    return true;
}

constexpr std::size_t kMaxPatternAnswer = 256u * 1024u * 1024u;

bool ParseAnswer(const std::string& text, AnswerSpec& answer) {
    if (text == "echo") {
        answer.kind = AnswerKind::Echo;
        return true;
    }
    if (text.rfind("hex:", 0) == 0) {
        answer.kind = AnswerKind::Fixed;
        return ParseHex(text.substr(4), answer.fixed);
    }
    if (text.rfind("size:", 0) == 0) {
        answer.kind = AnswerKind::Pattern;
        return ParseUnsigned<std::size_t>(text.substr(5), answer.size, kMaxPatternAnswer);
    }
    return false;
}

}  // namespace

const char* FaultName(Fault f) {
    for (const auto& e : kFaults) {
        if (e.fault == f) return e.name;
    }
    return "none";
}

// Stops at the first error, with earlier options already stored in the config and the plan. A
// repeated option overrides its earlier value, and asking for help doesn't end the parsing, so
// help and error can both be set.
ParsedCommandLine ParseCommandLine(Protocol protocol, int argc, char** argv, FaultPlan& plan) {
    ParsedCommandLine r;
    PeerConfig& c = r.config;
    for (int i = 1; i < argc && r.error.empty(); ++i) {
        const std::string word = argv[i];
        if (word == "--help" || word == "-h") {
            r.help = true;
            continue;
        }
        if (word == "--motorola") {
            c.motorola = true;
            continue;
        }
        if (word == "--checksum" && protocol == Protocol::Level2Route) {
            c.checksum = true;
            continue;
        }
        if (word == "--pipelined-ack" && protocol == Protocol::Level2Route) {
            c.pipelinedAck = true;
            continue;
        }
        if (i + 1 >= argc) {
            r.error = word.rfind("--", 0) == 0 ? word + " needs a value" : "unknown argument: " + word;
            break;
        }
        const std::string value = argv[++i];
        bool ok = true;
        if (word == "--address") {
            c.address = value;
        } else if (word == "--port") {
            ok = ParseUnsigned<std::uint16_t>(value, c.port, 65535);
        } else if (word == "--port-file") {
            c.portFile = value;
        } else if (word == "--answer") {
            ok = ParseAnswer(value, c.answer);
        } else if (word == "--pause") {
            ok = ParseUnsigned<std::uint32_t>(value, c.pauseMs, 600000);
        } else if (word == "--overdue") {
            ok = ParseUnsigned<std::uint32_t>(value, c.overdueMs, 600000);
        } else if (word == "--seed") {
            ok = ParseUnsigned<std::uint32_t>(value, plan.seed, 0xFFFFFFFFu);
        } else if (word == "--fault-count") {
            ok = ParseUnsigned<std::uint32_t>(value, plan.count, 0xFFFFFFFFu);
        } else if (word == "--fault-repeat") {
            ok = ParseUnsigned<std::uint32_t>(value, plan.repeat, 0xFFFFFFFFu);
        } else if (word == "--fault-rate") {
            std::uint32_t percent = 0;
            ok = ParseUnsigned<std::uint32_t>(value, percent, 100);
            // 25 becomes 0.25, and 100 becomes exactly 1.0, the value at which Decide skips the
            // draw.
            plan.probability = percent / 100.0;
        } else if (word == "--block-size" && protocol == Protocol::Level2Route) {
            // Zero passes the range check and is therefore refused separately.
            ok = ParseUnsigned<std::uint32_t>(value, c.blockSize, 64u * 1024u * 1024u) && c.blockSize != 0;
        } else if (word == "--fault") {
            ok = ParseFaults(protocol, value, plan);
        } else {
            r.error = "unknown option: " + word;
            break;
        }
        if (!ok) {
            r.error = "bad value for ";
            r.error += word;
            r.error += ": ";
            r.error += value;
        }
    }
    return r;
}

std::string HelpText(Protocol protocol, const char* program) {
    const bool routing = protocol == Protocol::Level2Route;
    std::string t = std::string("Usage: ") + program + " [options]\n\n";
    t += routing ? "A Level 2 routing peer: a TCP server that reads requests sent as acknowledged blocks\n"
                   "(24-byte headers, identity 0xCCCC; acknowledgements 0x6666), answers each in blocks,\n"
                   "and ends every exchange with a closing acknowledgement.\n\n"
                 : "A Level 4 peer: a TCP server that reads request frames (6-byte header, identity 0xBBBB,\n"
                   "data size, data) and answers each with one frame of the same shape.\n\n";
    t += "Options:\n"
         "  --address A        listen on this dotted IPv4 address (default 127.0.0.1)\n"
         "  --port N           listen on this port (default 1200; 0 picks a free one)\n"
         "  --port-file PATH   write the port in use to PATH once listening\n"
         "  --motorola         header fields most significant byte first (\"Motorola byteorder\" Yes)\n"
         "  --answer ANSWER    echo (default: the request back), hex:HEX (these bytes),\n"
         "                     size:N (N bytes, byte i = (7*i + 3) mod 256)\n";
    if (routing) {
        t += "  --block-size N     data bytes per answer block (default 4096; must not exceed the\n"
             "                     driver's Blocksize + 24)\n"
             "  --checksum         put a checksum into every block and acknowledgement sent\n"
             "  --pipelined-ack    send the closing acknowledgement in one write with the last\n"
             "                     answer block, before the driver has acknowledged that block\n";
    }
    t += "  --fault KIND       play a fault: close-early, wrong-identity, split-header,\n"
         "                     slow-reader, late-answer, overdue";
    t += routing ? ", nak, wrong-block,\n                     bad-checksum, bad-ack, replay, late-ack\n"
                 : ", duplicate\n";
    t += "                     (KIND,KIND,...: each faulted exchange plays one of them)\n";
    t += routing ? "                     replay: before answering, send the last block and the closing\n"
                   "                     acknowledgement of the connection's previous exchange again;\n"
                   "                     late-ack: wait for the pause before the closing acknowledgement\n"
                 : "                     duplicate: send the answer twice\n";
    t += "  --pause MS         how long slow-reader stops reading and late-answer (routing:\n"
         "                     and late-ack) waits\n"
         "                     (default 2000)\n"
         "  --overdue MS       how long overdue waits before answering (default 3000): set it\n"
         "                     past the driver's time-out\n";
    t += "  --fault-rate P     fault each exchange with probability P percent (default 100)\n"
         "  --fault-count N    fault at most N exchanges (default: no limit)\n";
    if (routing) {
        t += "  --fault-repeat N   play the fault N times within a faulted exchange (default 1)\n";
    }
    t += "  --seed S           seed of the fault draw (default 1), to reproduce a run\n"
         "  --help             this text\n";
    return t;
}

}  // namespace tcppeer
