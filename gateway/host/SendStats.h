// What became of the requests of one gwhost send run, for --stats and --stats-json.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <ostream>
#include <vector>

namespace gwhost {

// Why a request ended without an answer.
enum class Failure {
    Error,          // NotifyError, with its code
    Unanswered,     // its buffer came back without an answer or an error
    TimedOut,       // nothing came within the bound
    NotAccepted,    // Send refused it without an error (the queue was full)
    NotHandedBack,  // the device closed and its buffer was still not back
};

class SendStats {
  public:
    using Duration = std::chrono::steady_clock::duration;

    void Start();
    void Stop();
    void Answered(Duration latency, std::size_t bytesMoved);
    void Failed(Failure why, std::int32_t code, Duration latency);
    void WrongAnswer() { ++m_wrong; }
    void Reopened() { ++m_reopens; }
    void ReopenFailed() { ++m_reopenFailures; }
    // An answer or error that came when no request was waiting for one.
    void Unmatched() { ++m_unmatched; }
    void SetViolations(std::size_t count) { m_violations = count; }
    void NoteMemory(std::optional<std::uint64_t> warmKib, std::optional<std::uint64_t> endKib);

    std::uint64_t Requests() const { return m_answered + m_failed; }

    // One summary, two lines of text.
    void PrintText(std::ostream& out) const;
    // One line of JSON.
    void PrintJson(std::ostream& out) const;

  private:
    struct Latency {
        double min = 0, median = 0, p99 = 0, max = 0;
    };
    Latency Latencies() const;
    double Seconds() const;

    std::chrono::steady_clock::time_point m_start{}, m_stop{};
    std::uint64_t m_answered = 0, m_failed = 0, m_wrong = 0, m_reopens = 0, m_reopenFailures = 0;
    std::uint64_t m_unmatched = 0, m_bytes = 0;
    std::size_t m_violations = 0;
    std::map<std::int32_t, std::uint64_t> m_byCode;
    std::map<Failure, std::uint64_t> m_byKind;
    std::vector<double> m_latencyMs;
    std::optional<std::uint64_t> m_warmKib, m_endKib;
};

}  // namespace gwhost
