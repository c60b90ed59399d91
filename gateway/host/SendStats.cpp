/*
 * Collects the outcomes of a run and prints them as text or as one line of JSON. Start and Stop
 * frame the time that the throughput is worked out over, Answered and Failed add one request each,
 * and the two printers only read. Each latency is kept until the end, so the percentiles come from
 * real values and the list grows with the number of requests.
 */
#include "SendStats.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

namespace gwhost {

namespace {

// These names are also keys of the JSON output, so renaming one changes what its readers must look
// for.
const char* KindName(Failure why) {
    switch (why) {
        case Failure::Error:
            return "error";
        case Failure::Unanswered:
            return "unanswered";
        case Failure::TimedOut:
            return "timed_out";
        case Failure::NotAccepted:
            return "not_accepted";
        case Failure::NotHandedBack:
            return "not_handed_back";
    }
    return "error";
}

// Text beyond 63 characters is cut off, not written past the buffer.
std::string Fixed(double value, int decimals) {
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

}  // namespace

void SendStats::Start() {
    m_start = std::chrono::steady_clock::now();
}

void SendStats::Stop() {
    m_stop = std::chrono::steady_clock::now();
}

void SendStats::Answered(Duration latency, std::size_t bytesMoved) {
    ++m_answered;
    m_bytes += bytesMoved;
    m_latencyMs.push_back(std::chrono::duration<double, std::milli>(latency).count());
}

// A driver error is counted under its code, any other failure under its kind with the code
// ignored. The latency joins the same list as the answered ones, so a time-out raises p99 and max,
// but no bytes are added to the throughput.
void SendStats::Failed(Failure why, std::int32_t code, Duration latency) {
    ++m_failed;
    if (why == Failure::Error) {
        ++m_byCode[code];
    } else {
        ++m_byKind[why];
    }
    m_latencyMs.push_back(std::chrono::duration<double, std::milli>(latency).count());
}

void SendStats::NoteMemory(std::optional<std::uint64_t> warmKib, std::optional<std::uint64_t> endKib) {
    m_warmKib = warmKib;
    m_endKib = endKib;
}

// Means something only after both Start and Stop.
double SendStats::Seconds() const {
    return std::chrono::duration<double>(m_stop - m_start).count();
}

SendStats::Latency SendStats::Latencies() const {
    Latency l;
    // Taking front() of an empty vector would be undefined, so a run without requests gets the
    // default Latency.
    if (m_latencyMs.empty()) return l;
    std::vector<double> sorted = m_latencyMs;
    std::sort(sorted.begin(), sorted.end());
    const auto at = [&sorted](double fraction) {
        // Picks the nearest rank without interpolating: of 10 values the median is index
        // lround(4.5) = 5, the sixth smallest, and p99 is index lround(8.91) = 9, the largest.
        const auto index =
            static_cast<std::size_t>(std::lround(fraction * static_cast<double>(sorted.size() - 1)));
        return sorted[std::min(index, sorted.size() - 1)];
    };
    l.min = sorted.front();
    l.median = at(0.5);
    l.p99 = at(0.99);
    l.max = sorted.back();
    return l;
}

void SendStats::PrintText(std::ostream& out) const {
    out << "gwhost: " << Requests() << " requests: " << m_answered << " answered, " << m_failed << " failed";
    std::string detail;
    // Two errors of code 5 and one time-out read "code 5: 2, timed_out: 1".
    for (const auto& [code, count] : m_byCode)
        detail += (detail.empty() ? "" : ", ") + std::string("code ") + std::to_string(code) + ": " +
                  std::to_string(count);
    for (const auto& [why, count] : m_byKind)
        detail += (detail.empty() ? "" : ", ") + std::string(KindName(why)) + ": " + std::to_string(count);
    if (!detail.empty()) out << " (" << detail << ")";
    out << ", " << m_wrong << " wrong answers, " << m_reopens << " re-opens";
    if (m_reopenFailures != 0) out << " (" << m_reopenFailures << " failed)";
    out << ", " << m_violations << " buffer-rule violations";
    if (m_unmatched != 0) out << ", " << m_unmatched << " answers or errors for no request";
    out << "\n";
    const Latency l = Latencies();
    const double seconds = Seconds();
    out << "gwhost: latency ms: min " << Fixed(l.min, 1) << ", median " << Fixed(l.median, 1) << ", p99 "
        << Fixed(l.p99, 1) << ", max " << Fixed(l.max, 1) << "; "
        << Fixed(seconds > 0 ? static_cast<double>(m_bytes) / seconds : 0.0, 0) << " bytes/s over "
        << Fixed(seconds, 1) << " s";
    // The text shows memory only as a pair to compare; the JSON gives each figure by itself.
    if (m_warmKib && m_endKib)
        out << "; memory " << *m_warmKib << " KiB after warm-up, " << *m_endKib << " KiB at the end";
    out << "\n";
}

void SendStats::PrintJson(std::ostream& out) const {
    const Latency l = Latencies();
    const double seconds = Seconds();
    out << "{\"requests\":" << Requests() << ",\"answered\":" << m_answered << ",\"failed\":" << m_failed
        << ",\"failed_by_code\":{";
    bool first = true;
    for (const auto& [code, count] : m_byCode) {
        // JSON keys must be strings, so the code is quoted and its count is not.
        out << (first ? "" : ",") << "\"" << code << "\":" << count;
        first = false;
    }
    out << "}";
    // Failure::Error is left out because failed_by_code covers it. Kinds that never occurred are
    // written as 0, which keeps the set of keys the same for every run.
    for (Failure why :
         {Failure::Unanswered, Failure::TimedOut, Failure::NotAccepted, Failure::NotHandedBack}) {
        const auto it = m_byKind.find(why);
        out << ",\"" << KindName(why) << "\":" << (it == m_byKind.end() ? 0 : it->second);
    }
    out << ",\"wrong_answers\":" << m_wrong << ",\"reopens\":" << m_reopens
        << ",\"reopen_failures\":" << m_reopenFailures << ",\"buffer_violations\":" << m_violations
        << ",\"unmatched\":" << m_unmatched << ",\"latency_ms\":{\"min\":" << Fixed(l.min, 3)
        << ",\"median\":" << Fixed(l.median, 3) << ",\"p99\":" << Fixed(l.p99, 3)
        << ",\"max\":" << Fixed(l.max, 3)
        << "},\"bytes_per_second\":" << Fixed(seconds > 0 ? static_cast<double>(m_bytes) / seconds : 0.0, 0)
        << ",\"seconds\":" << Fixed(seconds, 3) << ",\"memory_kib\":{\"after_warmup\":";
    // An unmeasured figure becomes null, so the key stays and cannot be taken for 0 KiB.
    if (m_warmKib) {
        out << *m_warmKib;
    } else {
        out << "null";
    }
    out << ",\"end\":";
    if (m_endKib) {
        out << *m_endKib;
    } else {
        out << "null";
    }
    out << "}}\n";
}

}  // namespace gwhost
