/*
 * Keeps the books between gwhost's own calls and the driver's callbacks, which may come on other
 * threads. Callbacks queue an event or take a buffer back under m_mutex, raise m_changes and wake
 * the waiter; the caller reads Changes(), tries the Take calls, then passes that count to
 * WaitForChange. Trace lines and complaints go out under m_traceMutex. Where both locks are held,
 * m_mutex is taken first, and a new path must keep that order. Answers are handed back to the
 * driver with m_mutex free.
 */
#include "HostGateway.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "HexText.h"
#include "frame/DrvInterface.h"

namespace gwhost {

namespace {
// While a returned buffer is kept, its address cannot be allocated again, so a second return of it
// finds no entry in m_outstanding. The 65th return frees the oldest.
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
    // Moving the unique_ptr leaves the bytes where they are, so handle.data stays valid as both
    // the map key and the pointer lent out.
    m_outstanding.emplace(handle.data, Request{handle.id, std::move(buffer)});
    return handle;
}

void HostGateway::TakeBackUnsent(const RequestHandle& request) {
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto it = m_outstanding.find(request.data);
    // The id must match too: the address may by now belong to a newer request, which a stale
    // handle must not erase.
    if (it != m_outstanding.end() && it->second.id == request.id) m_outstanding.erase(it);
}

std::optional<Heard> HostGateway::TakeHeard() {
    std::unique_lock<std::mutex> lock(m_mutex);
    if (m_heard.empty()) return std::nullopt;
    const Event event = m_heard.front();
    m_heard.pop_front();
    // GiveBack calls into the driver, and m_mutex is not recursive: a callback made from there
    // would deadlock if the lock were still held.
    lock.unlock();
    Heard heard;
    heard.failed = event.failed;
    heard.errorClass = event.errorClass;
    heard.errorCode = event.code;
    if (!event.failed) {
        if (event.answer.size != 0 && event.answer.data != nullptr)
            heard.answer.assign(event.answer.data, event.answer.data + event.answer.size);
        // Outside the size check, so that an empty answer's buffer goes back as well.
        GiveBack(event.answer);
    }
    return heard;
}

bool HostGateway::TakeReturned(const RequestHandle& request) {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_returned.erase(request.id) != 0;
}

std::uint64_t HostGateway::Changes() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_changes;
}

void HostGateway::WaitForChange(std::uint64_t seen, std::chrono::steady_clock::time_point until) {
    std::unique_lock<std::mutex> lock(m_mutex);
    // A change made after the caller read `seen` ends the wait at once, so no wake-up is lost. The
    // count must therefore be read before the queues are looked at.
    m_changed.wait_until(lock, until, [this, seen] { return m_changes != seen; });
}

void HostGateway::ReturnUncollectedAnswers() {
    std::deque<Event> heard;
    {
        // The queue is swapped out so that the driver is called without the lock. Queued errors
        // are dropped along with it.
        std::lock_guard<std::mutex> lock(m_mutex);
        heard.swap(m_heard);
    }
    for (const Event& event : heard) {
        if (!event.failed) GiveBack(event.answer);
    }
}

std::size_t HostGateway::ReleaseOutstanding() {
    std::lock_guard<std::mutex> lock(m_mutex);
    const std::size_t count = m_outstanding.size();
    // The map is ordered by address, so the complaints need not come out in order of request id.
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

std::optional<Heard> HostGateway::TakeLatestError() {
    std::lock_guard<std::mutex> lock(m_mutex);
    for (auto it = m_heard.rbegin(); it != m_heard.rend(); ++it) {
        if (!it->failed) continue;
        Heard heard;
        heard.failed = true;
        heard.errorClass = it->errorClass;
        heard.errorCode = it->code;
        // A reverse iterator's base() is one element further on. With the error at index 1 of
        // three, it.base() is index 2 and next(it).base() is index 1, the one to erase.
        m_heard.erase(std::next(it).base());
        ++m_changes;
        return heard;
    }
    return std::nullopt;
}

void HostGateway::GiveBack(const Answer& answer) {
    if (answer.source != nullptr && answer.data != nullptr) answer.source->Delete(answer.data);
}

void HostGateway::ComplainLocked(const std::string& text) {
    // The caller holds m_mutex, which guards the count. The breach is counted even when there is
    // no stream to write it to.
    ++m_complaintCount;
    WriteWhole(m_complaints, "gwhost: " + text + "\n");
}

void HostGateway::Say(const std::string& text) {
    if (text.empty()) return;
    WriteWhole(m_complaints, text.back() == '\n' ? text : text + "\n");
}

void HostGateway::WriteWhole(std::FILE* file, const std::string& text) {
    if (file == nullptr || text.empty()) return;
    std::lock_guard<std::mutex> lock(m_traceMutex);
    std::fwrite(text.data(), 1, text.size(), file);
    std::fflush(file);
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
    const auto it = m_openLines.find(std::this_thread::get_id());
    if (it == m_openLines.end()) return;
    // An entry exists here only for unfinished text, so a record that already ended in a newline
    // gets no blank line after it.
    it->second.push_back('\n');
    FlushWholeLines(it->second);
    m_openLines.erase(it);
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
    // The returned length leaves out the terminator: 511 characters fit, 512 need the second pass.
    if (static_cast<std::size_t>(length) < sizeof first) {
        line.assign(first, static_cast<std::size_t>(length));
    } else {
        // One more byte for the terminator vsnprintf writes, cut off again below.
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
    std::string& open = m_openLines[std::this_thread::get_id()];
    // Bytes continue a line the record left open, else they stand on their own line.
    const char* lead = open.empty() ? "  " : open.back() == ' ' ? "" : " ";
    // After "rx:" the bytes 0a ff give "rx: 0a ff"; after "rx: " no second blank is added.
    open += lead;
    open += text;
    open.push_back('\n');
    FlushWholeLines(open);
    // The newline just added made the flush empty this entry, so no text is lost, and ended
    // threads leave nothing in the map.
    m_openLines.erase(std::this_thread::get_id());
}

void HostGateway::TraceWrite(const std::string& text) {
    if (text.empty()) return;
    std::lock_guard<std::mutex> lock(m_traceMutex);
    const std::thread::id self = std::this_thread::get_id();
    std::string& open = m_openLines[self];
    open += text;
    FlushWholeLines(open);
    if (open.empty()) m_openLines.erase(self);
}

void HostGateway::FlushWholeLines(std::string& open) {
    // For "one\ntwo\nthr" the last newline is at 7: eight bytes go out and "thr" waits for the
    // rest of its line.
    const std::size_t end = open.rfind('\n');
    if (end == std::string::npos) return;
    std::fwrite(open.data(), 1, end + 1, m_trace);
    std::fflush(m_trace);
    open.erase(0, end + 1);
}

void HostGateway::DataReceived(std::uint32_t /*channel*/, std::uint8_t* data, std::uint32_t size,
                               DrvInterface* source) {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Only the pointer is queued, so the driver's buffer must stay valid until GiveBack returns it
    // through `source`.
    m_heard.push_back(Event{false, Answer{data, size, source}, 0, 0});
    ++m_changes;
    m_changed.notify_all();
}

void HostGateway::NotifyError(std::uint32_t /*channel*/, std::uint32_t errorClass, std::int32_t code) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_heard.push_back(Event{true, Answer{nullptr, 0, nullptr}, errorClass, code});
    ++m_changes;
    m_changed.notify_all();
}

void HostGateway::NotifyProgress(std::uint32_t channel, std::uint32_t /*kind*/, std::uint32_t offset) {
    if (m_trace == nullptr) return;
    TraceWrite("progress: channel " + std::to_string(channel) + ", " + std::to_string(offset) +
               " bytes confirmed\n");
}

void HostGateway::FreeSendData(std::uint8_t* data) {
    std::lock_guard<std::mutex> lock(m_mutex);
    // The callback brings no id, so the address alone identifies the request. An unknown one, null
    // included, is complained about and changes nothing else.
    const auto it = m_outstanding.find(data);
    if (it == m_outstanding.end()) {
        ComplainLocked(
            "the plug-in handed back a request buffer that was not lent to it (handed back twice?)");
        return;
    }
    // The id stays in m_returned until TakeReturned asks for it. Id and buffer are both taken from
    // the entry before it is erased below.
    m_returned.insert(it->second.id);
    m_recentlyReturned.push_back(std::move(it->second.buffer));
    if (m_recentlyReturned.size() > kRecentlyReturnedKept) m_recentlyReturned.pop_front();
    m_outstanding.erase(it);
    ++m_changes;
    m_changed.notify_all();
}

}  // namespace gwhost
