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
    Overdue,        // wait for the overdue time (past the driver's time-out) before answering
    Duplicate,      // Level 4: send the answer twice, in one write
    Replay,         // routing: before the answer, send the previous exchange's last block and
                    // closing acknowledgement again, in one write with the first answer block
    LateAck,        // routing: wait for the pause before the closing acknowledgement
};

// Which exchanges are faulted: each with probability `probability` (drawn from a generator seeded
// with `seed`), at most `count` of them (0: no limit). Within a faulted exchange the fault is
// played `repeat` times (routing peer; every resend of the driver meets it again until then).
// With `mix` given, each faulted exchange plays one of its kinds, drawn from the same generator.
class FaultPlan {
  public:
    Fault fault = Fault::None;
    std::vector<Fault> mix;
    double probability = 1.0;
    std::uint32_t count = 0;
    std::uint32_t skip = 0;  // exchanges left alone before the draw begins (tests)
    std::uint32_t repeat = 1;
    std::uint32_t seed = 1;

    // The fault to play in the next exchange, or Fault::None.
    Fault Decide();
    // True when `kind` is the fault or one of the mix.
    bool Includes(Fault kind) const;
    // "N faults played (kind: n, ...)", for the end of a run.
    std::string Summary();

  private:
    std::mutex m_mutex;
    std::optional<std::mt19937> m_rng;
    std::uint32_t m_faulted = 0;
    std::uint32_t m_skipped = 0;
    std::vector<std::pair<Fault, std::uint32_t>> m_played;
};

// Every request a peer has taken whole, in order; tests compare them with what the driver was
// given, which shows a byte sent twice or a header inside data. Also the data of every request
// frame (Level 4) or request block (routing) as it arrived, of requests never completed too.
class RequestJournal {
  public:
    void Add(const std::vector<std::uint8_t>& request);
    std::vector<std::vector<std::uint8_t>> Requests() const;
    void AddData(const std::vector<std::uint8_t>& data);
    std::vector<std::vector<std::uint8_t>> Data() const;

  private:
    mutable std::mutex m_mutex;
    std::vector<std::vector<std::uint8_t>> m_requests;
    std::vector<std::vector<std::uint8_t>> m_data;
};

struct PeerConfig {
    std::string address = "127.0.0.1";
    std::uint16_t port = 1200;
    std::string portFile;  // the port actually used is written here (useful with --port 0)
    bool motorola = false;
    AnswerSpec answer;
    std::uint32_t pauseMs = 2000;       // the pause of the slow-reader, late-answer and late-ack faults
    std::uint32_t overdueMs = 3000;     // the wait of the overdue fault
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
