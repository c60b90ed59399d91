#include "HostGateway.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "HexText.h"
#include "frame/DrvInterface.h"

namespace gwhost {

namespace {
constexpr std::size_t kRecentlyReturnedKept = 64;
}  // namespace

HostGateway::HostGateway(std::FILE* trace, std::FILE* complaints)
    : m_trace(trace), m_complaints(complaints) {}

HostGateway::~HostGateway() = default;

RequestHandle HostGateway::NewRequest(const std::vector<std::uint8_t>& data) {
    // At least one byte, so that even an empty request has an address of its own.
    auto buffer = std::make_unique<std::uint8_t[]>(data.empty() ? 1 : data.size());
    if (!data.empty()) std::memcpy(buffer.get(), data.data(), data.size());
    std::lock_guard<std::mutex> lock(m_mutex);
    RequestHandle handle{buffer.get(), m_nextId++};
    m_outstanding.emplace(handle.data, Request{handle.id, std::move(buffer)});
    return handle;
}

void HostGateway::TakeBackUnsent(const RequestHandle& request) {
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto it = m_outstanding.find(request.data);
    if (it != m_outstanding.end() && it->second.id == request.id) m_outstanding.erase(it);
}

RequestResult HostGateway::Wait(const RequestHandle& request, std::chrono::milliseconds bound,
                                std::chrono::milliseconds grace) {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + bound;
    std::optional<Clock::time_point> graceEnd;
    RequestResult result;
    std::unique_lock<std::mutex> lock(m_mutex);
    while (true) {
        const bool back = m_returned.count(request.id) != 0;
        const bool heard = !m_answers.empty() || !m_errors.empty();
        const Clock::time_point now = Clock::now();
        if (heard && back) break;
        if ((heard || back) && !graceEnd) graceEnd = now + grace;
        if (now >= deadline || (graceEnd && now >= *graceEnd)) break;
        m_changed.wait_until(lock, graceEnd ? std::min(*graceEnd, deadline) : deadline);
    }
    result.bufferBack = m_returned.erase(request.id) != 0;
    if (!m_answers.empty()) {
        const Answer answer = m_answers.front();
        m_answers.pop_front();
        lock.unlock();
        result.outcome = Outcome::Answered;
        if (answer.size != 0 && answer.data != nullptr)
            result.answer.assign(answer.data, answer.data + answer.size);
        GiveBack(answer);
        return result;
    }
    if (!m_errors.empty()) {
        result.outcome = Outcome::Failed;
        result.errorCode = m_errors.front();
        m_errors.pop_front();
        return result;
    }
    result.outcome = result.bufferBack ? Outcome::ReturnedSilent : Outcome::TimedOut;
    return result;
}

void HostGateway::ReturnUncollectedAnswers() {
    std::deque<Answer> answers;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        answers.swap(m_answers);
    }
    for (const Answer& answer : answers) GiveBack(answer);
}

std::size_t HostGateway::ReleaseOutstanding() {
    std::lock_guard<std::mutex> lock(m_mutex);
    const std::size_t count = m_outstanding.size();
    for (const auto& [data, request] : m_outstanding) {
        ComplainLocked("request " + std::to_string(request.id) +
                       ": the plug-in never handed its buffer back (FreeSendData)");
    }
    m_outstanding.clear();
    return count;
}

std::size_t HostGateway::Complaints() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_complaintCount;
}

std::optional<std::int32_t> HostGateway::TakeError() {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_errors.empty()) return std::nullopt;
    const std::int32_t code = m_errors.front();
    m_errors.pop_front();
    return code;
}

void HostGateway::GiveBack(const Answer& answer) {
    if (answer.source != nullptr && answer.data != nullptr) answer.source->Delete(answer.data);
}

void HostGateway::ComplainLocked(const std::string& text) {
    ++m_complaintCount;
    if (m_complaints != nullptr) std::fprintf(m_complaints, "gwhost: %s\n", text.c_str());
}

std::string HostGateway::ErrorText(std::int32_t code) {
    switch (code) {
        case GW_ERR_TRANSFER:
            return "the transfer failed";
        case GW_ERR_REFUSED:
            return "the request was refused";
        case GW_ERR_NOT_CONNECTED:
            return "the device is not connected";
        default:
            return "unknown error";
    }
}

// ---- callbacks ----

void HostGateway::StartDebugOut() {}

void HostGateway::EndDebugOut() {
    if (m_trace == nullptr) return;
    std::lock_guard<std::mutex> lock(m_traceMutex);
    if (m_traceLineOpen) {
        std::fputc('\n', m_trace);
        m_traceLineOpen = false;
        m_traceLastChar = '\n';
    }
    std::fflush(m_trace);
}

void HostGateway::Reserved() {}

void HostGateway::DebugOut(const char* format, va_list args) {
    if (m_trace == nullptr || format == nullptr) return;
    // Most lines fit the first buffer; a longer one is formatted again, from a copy of the
    // caller's arguments taken before the first pass used them.
    va_list again;
    va_copy(again, args);
    char first[512];
    const int length = std::vsnprintf(first, sizeof first, format, args);
    if (length < 0) {
        va_end(again);
        return;
    }
    std::string line;
    if (static_cast<std::size_t>(length) < sizeof first) {
        line.assign(first, static_cast<std::size_t>(length));
    } else {
        line.resize(static_cast<std::size_t>(length) + 1);
        (void)std::vsnprintf(line.data(), line.size(), format, again);
        line.resize(static_cast<std::size_t>(length));
    }
    va_end(again);
    TraceWrite(line);
}

void HostGateway::DebugOutData(const void* data, std::uint32_t size) {
    if (m_trace == nullptr || data == nullptr) return;
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    std::string text;
    text.reserve(size * 3 + 1);
    for (std::uint32_t i = 0; i < size; ++i) {
        if (i != 0) text.push_back(' ');
        text += ToHex(bytes + i, 1);
    }
    std::lock_guard<std::mutex> lock(m_traceMutex);
    // Bytes continue a line the record left open, else they stand on their own line.
    const char* lead = !m_traceLineOpen ? "  " : m_traceLastChar == ' ' ? "" : " ";
    std::fprintf(m_trace, "%s%s\n", lead, text.c_str());
    m_traceLineOpen = false;
    m_traceLastChar = '\n';
}

void HostGateway::TraceWrite(const std::string& text) {
    std::lock_guard<std::mutex> lock(m_traceMutex);
    std::fwrite(text.data(), 1, text.size(), m_trace);
    if (text.empty()) return;
    m_traceLineOpen = text.back() != '\n';
    m_traceLastChar = text.back();
}

void HostGateway::DataReceived(std::uint32_t /*channel*/, std::uint8_t* data, std::uint32_t size,
                               DrvInterface* source) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_answers.push_back(Answer{data, size, source});
    m_changed.notify_all();
}

void HostGateway::NotifyError(std::uint32_t /*channel*/, std::uint32_t errorClass, std::int32_t code) {
    if (m_complaints != nullptr) {
        std::fprintf(m_complaints, "error: %s (class %u, code %d)\n", ErrorText(code).c_str(),
                     static_cast<unsigned>(errorClass), static_cast<int>(code));
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    m_errors.push_back(code);
    m_changed.notify_all();
}

void HostGateway::NotifyProgress(std::uint32_t channel, std::uint32_t /*kind*/, std::uint32_t offset) {
    if (m_trace == nullptr) return;
    TraceWrite("progress: channel " + std::to_string(channel) + ", " + std::to_string(offset) +
               " bytes confirmed\n");
}

void HostGateway::FreeSendData(std::uint8_t* data) {
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto it = m_outstanding.find(data);
    if (it == m_outstanding.end()) {
        ComplainLocked(
            "the plug-in handed back a request buffer that was not lent to it (handed back twice?)");
        return;
    }
    m_returned.insert(it->second.id);
    m_recentlyReturned.push_back(std::move(it->second.buffer));
    if (m_recentlyReturned.size() > kRecentlyReturnedKept) m_recentlyReturned.pop_front();
    m_outstanding.erase(it);
    m_changed.notify_all();
}

}  // namespace gwhost
