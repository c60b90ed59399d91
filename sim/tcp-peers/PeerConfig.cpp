#include "PeerConfig.h"

#include <charconv>
#include <cstring>

namespace tcppeer {

std::vector<std::uint8_t> AnswerSpec::For(const std::vector<std::uint8_t>& request) const {
    switch (kind) {
        case AnswerKind::Echo:
            return request;
        case AnswerKind::Fixed:
            return fixed;
        case AnswerKind::Pattern: {
            std::vector<std::uint8_t> out(size);
            for (std::size_t i = 0; i < size; ++i) out[i] = PatternByte(i);
            return out;
        }
    }
    return request;
}

void RequestJournal::Add(const std::vector<std::uint8_t>& request) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_requests.push_back(request);
}

std::vector<std::vector<std::uint8_t>> RequestJournal::Requests() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_requests;
}

bool FaultPlan::Decide() {
    if (fault == Fault::None) return false;
    std::lock_guard<std::mutex> lock(m_mutex);
    if (count != 0 && m_faulted >= count) return false;
    if (!m_rng) m_rng.emplace(seed);
    std::uniform_real_distribution<double> draw(0.0, 1.0);
    if (probability < 1.0 && draw(*m_rng) >= probability) return false;
    ++m_faulted;
    return true;
}

namespace {

struct FaultEntry {
    const char* name;
    Fault fault;
    bool routingOnly;
};

constexpr FaultEntry kFaults[] = {
    {"close-early", Fault::CloseEarly, false},
    {"wrong-identity", Fault::WrongIdentity, false},
    {"split-header", Fault::SplitHeader, false},
    {"nak", Fault::Nak, true},
    {"wrong-block", Fault::WrongBlock, true},
    {"bad-checksum", Fault::BadChecksum, true},
    {"bad-ack", Fault::BadAck, true},
    {"slow-reader", Fault::SlowReader, false},
    {"late-answer", Fault::LateAnswer, false},
};

template <typename T>
bool ParseUnsigned(const std::string& text, T& out, T max) {
    unsigned long long v = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size() || v > max) return false;
    out = static_cast<T>(v);
    return true;
}

bool ParseHex(const std::string& text, std::vector<std::uint8_t>& out) {
    if (text.size() % 2 != 0) return false;
    out.clear();
    for (std::size_t i = 0; i < text.size(); i += 2) {
        unsigned v = 0;
        const auto [end, ec] = std::from_chars(text.data() + i, text.data() + i + 2, v, 16);
        if (ec != std::errc() || end != text.data() + i + 2) return false;
        out.push_back(static_cast<std::uint8_t>(v));
    }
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
        } else if (word == "--seed") {
            ok = ParseUnsigned<std::uint32_t>(value, plan.seed, 0xFFFFFFFFu);
        } else if (word == "--fault-count") {
            ok = ParseUnsigned<std::uint32_t>(value, plan.count, 0xFFFFFFFFu);
        } else if (word == "--fault-repeat") {
            ok = ParseUnsigned<std::uint32_t>(value, plan.repeat, 0xFFFFFFFFu);
        } else if (word == "--fault-rate") {
            std::uint32_t percent = 0;
            ok = ParseUnsigned<std::uint32_t>(value, percent, 100);
            plan.probability = percent / 100.0;
        } else if (word == "--block-size" && protocol == Protocol::Level2Route) {
            ok = ParseUnsigned<std::uint32_t>(value, c.blockSize, 64u * 1024u * 1024u) && c.blockSize != 0;
        } else if (word == "--fault") {
            ok = false;
            for (const auto& e : kFaults) {
                if (value == e.name && (!e.routingOnly || protocol == Protocol::Level2Route)) {
                    plan.fault = e.fault;
                    ok = true;
                }
            }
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
         "                     slow-reader, late-answer";
    t += routing ? ", nak, wrong-block, bad-checksum,\n                     bad-ack\n" : "\n";
    t += "  --pause MS         how long slow-reader stops reading and late-answer waits\n"
         "                     (default 2000)\n";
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
