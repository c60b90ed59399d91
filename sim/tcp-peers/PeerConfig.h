// What a TCP peer answers and which faults it plays, shared by the Level 4 and the Level 2
// routing peer, with the command-line parser of both.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace tcppeer {

// The byte at position i of a generated answer ("--answer size:N").
inline std::uint8_t PatternByte(std::size_t i) {
    return static_cast<std::uint8_t>((i * 7 + 3) & 0xFF);
}

enum class AnswerKind { Echo, Fixed, Pattern };

struct AnswerSpec {
    AnswerKind kind = AnswerKind::Echo;
    std::vector<std::uint8_t> fixed;  // Fixed
    std::size_t size = 0;             // Pattern
    std::vector<std::uint8_t> For(const std::vector<std::uint8_t>& request) const;
};

// The answers of one connection. Fixed and generated answers are made once, not per request.
class AnswerSource {
  public:
    explicit AnswerSource(const AnswerSpec& answer) : m_spec(answer) {
        if (answer.kind != AnswerKind::Echo) m_cached = answer.For({});
    }
    const std::vector<std::uint8_t>& For(const std::vector<std::uint8_t>& request) const {
        return m_spec.kind == AnswerKind::Echo ? request : m_cached;
    }

  private:
    const AnswerSpec& m_spec;
    std::vector<std::uint8_t> m_cached;
};

enum class Fault {
    None,
    CloseEarly,     // close the connection halfway through the answer
    WrongIdentity,  // answer (block) with a wrong identity
    SplitHeader,    // send headers in small pieces with pauses between them
    Nak,            // routing: refuse the last request block with a negative acknowledgement
    WrongBlock,     // routing: number an answer block wrongly
    BadChecksum,    // routing: send an answer block with a wrong checksum
    BadAck,         // routing: acknowledge request blocks with a wrong block number
    SlowReader,     // stop reading for the pause after a request's (first block's) header
    LateAnswer,     // wait for the pause before answering a request
};

// Which exchanges are faulted: each with probability `probability` (drawn from a generator seeded
// with `seed`), at most `count` of them (0: no limit). Within a faulted exchange the fault is
// played `repeat` times (routing peer; every resend of the driver meets it again until then).
class FaultPlan {
  public:
    Fault fault = Fault::None;
    double probability = 1.0;
    std::uint32_t count = 0;
    std::uint32_t repeat = 1;
    std::uint32_t seed = 1;

    // True when the next exchange is to be faulted.
    bool Decide();

  private:
    std::mutex m_mutex;
    std::optional<std::mt19937> m_rng;
    std::uint32_t m_faulted = 0;
};

// Every request a peer has taken whole, in order; tests compare them with what the driver was
// given, which shows a byte sent twice or a header inside data.
class RequestJournal {
  public:
    void Add(const std::vector<std::uint8_t>& request);
    std::vector<std::vector<std::uint8_t>> Requests() const;

  private:
    mutable std::mutex m_mutex;
    std::vector<std::vector<std::uint8_t>> m_requests;
};

struct PeerConfig {
    std::string address = "127.0.0.1";
    std::uint16_t port = 1200;
    std::string portFile;  // the port actually used is written here (useful with --port 0)
    bool motorola = false;
    AnswerSpec answer;
    std::uint32_t pauseMs = 2000;       // the pause of the slow-reader and late-answer faults
    RequestJournal* journal = nullptr;  // tests only: where requests taken are recorded
    // Routing peer only.
    std::uint32_t blockSize = 4096;
    bool checksum = false;
    bool pipelinedAck = false;  // the closing acknowledgement goes out with the last answer block
};

enum class Protocol { Level4, Level2Route };

struct ParsedCommandLine {
    PeerConfig config;
    bool help = false;
    std::string error;  // empty when the command line was understood
};

// Parses the peer's command line into config and plan (the plan is not copyable).
ParsedCommandLine ParseCommandLine(Protocol protocol, int argc, char** argv, FaultPlan& plan);
std::string HelpText(Protocol protocol, const char* program);
const char* FaultName(Fault f);

}  // namespace tcppeer
