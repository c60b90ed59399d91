// RecordingGateway: a host callback object for tests. It records every callback a driver makes,
// checks that each request buffer comes back through FreeSendData exactly once, and lets a test
// wait for events with a bound that turns a hang into a failure.
//
// Use:
//   RecordingGateway gw;
//   MyDriver drv(&gw, nullptr, &desc);               // or an interface object made with &gw
//   drv.Open();  drv.AddChannel(1);
//   gw.Send(drv, 1, 0, {0x01, 0x02});                // a tracked request buffer; refused ones stay
//                                                    // with the test and are not expected back
//   ASSERT_TRUE(gw.WaitFor([&] { return gw.AnswerCount() == 1; }));
//   drv.Close();
//   EXPECT_EQ(gw.Faults(), std::vector<std::string>{});   // nothing returned twice or unknown
//   EXPECT_EQ(gw.OutstandingCount(), 0u);                 // nothing lost
//
// Answers (DataReceived) are copied into the record and then handed back through the source
// interface's Delete; with a null source they are kept (TakeKeptAnswers) unless an answer handler
// is set. Hooks (OnFreeSendData, OnDataReceived, OnNotifyError) run after the record is written and
// without the gateway's own lock, so they may call back into the driver. A returned buffer is
// overwritten with kPoisonByte right after the hook, as a host that reuses it at once would, so a
// driver that still sends from it puts that byte on the wire; it then stays allocated (and, under
// AddressSanitizer, poisoned, so any touch stops the test) until the gateway is destroyed, so that
// every double return is seen exactly.
// All members are thread-safe. A WaitFor predicate may only read the gateway.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "frame/DrvInterface.h"
#include "host/GatewayInterface.h"

#if defined(__SANITIZE_ADDRESS__)
#define GWTEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define GWTEST_ASAN 1
#endif
#endif
#ifdef GWTEST_ASAN
#include <sanitizer/asan_interface.h>
#endif

namespace testsupport {

class RecordingGateway : public GatewayInterface {
  public:
    enum class TraceKind { Start, End, Line, Data };
    struct TraceRecord {
        TraceKind kind;
        std::string text;                 // Line: the formatted line
        std::vector<std::uint8_t> bytes;  // Data: the dumped bytes
        std::thread::id thread{};         // the thread that made the call
    };
    struct Answer {
        std::uint32_t channel;
        std::vector<std::uint8_t> data;
        DrvInterface* source;
    };
    struct Error {
        std::uint32_t channel;
        std::uint32_t errorClass;
        std::int32_t code;
        bool operator==(const Error& o) const {
            return channel == o.channel && errorClass == o.errorClass && code == o.code;
        }
    };
    struct Progress {
        std::uint32_t channel;
        std::uint32_t kind;
        std::uint32_t offset;
    };

    // Bound of WaitFor unless a test gives its own: long enough for a loaded CI machine, short
    // enough that a hang fails the test instead of the whole run.
    // Megabyte transfers under ThreadSanitizer beside a CPU hog took over 10 s.
    static constexpr std::chrono::milliseconds kHangBound{60000};
    // What a returned request buffer holds from the moment FreeSendData has run.
    static constexpr std::uint8_t kPoisonByte = 0xEE;

    RecordingGateway() = default;
    RecordingGateway(const RecordingGateway&) = delete;
    RecordingGateway& operator=(const RecordingGateway&) = delete;
    virtual ~RecordingGateway() {
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        for (auto& [buffer, size] : m_returned) {
#ifdef GWTEST_ASAN
            ASAN_UNPOISON_MEMORY_REGION(buffer, size == 0 ? 1 : size);
#endif
            delete[] buffer;
        }
        // Outstanding buffers are freed too, so that a test that failed its checks does not also leak.
        for (auto& [buffer, size] : m_outstanding) delete[] buffer;
    }

    // ---- Request buffers ----

    // A new request buffer holding `bytes`, expected back through FreeSendData.
    std::uint8_t* NewRequest(const std::vector<std::uint8_t>& bytes) {
        auto* buffer = new std::uint8_t[bytes.empty() ? 1 : bytes.size()];
        std::copy(bytes.begin(), bytes.end(), buffer);
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        m_outstanding.emplace(buffer, bytes.size());
        return buffer;
    }
    // The test keeps a buffer that the driver refused; it is no longer expected back.
    void Discard(std::uint8_t* buffer) {
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        auto it = m_outstanding.find(buffer);
        if (it == m_outstanding.end()) {
            m_faults.push_back("Discard of a buffer that is not outstanding");
            return;
        }
        delete[] it->first;
        m_outstanding.erase(it);
    }
    // Sends a tracked request through any object with the driver's Send signature; a refused
    // request is discarded. Returns Send's result.
    template <class Target>
    int Send(Target& target, std::uint32_t channel, std::uint32_t kind,
             const std::vector<std::uint8_t>& bytes) {
        std::uint8_t* buffer = NewRequest(bytes);
        const int result = target.Send(channel, kind, buffer, static_cast<std::uint32_t>(bytes.size()));
        if (result == 0) Discard(buffer);
        return result;
    }
    template <class Target>
    int Send(Target& target, std::uint32_t channel, std::uint32_t kind,
             std::initializer_list<std::uint8_t> bytes) {
        return Send(target, channel, kind, std::vector<std::uint8_t>(bytes));
    }

    std::size_t OutstandingCount() const {
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        return m_outstanding.size();
    }
    std::size_t ReturnedCount() const {
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        return m_returnOrder.size();
    }
    // The first bytes of each returned buffer, in the order they came back (a byte tag per test).
    std::vector<std::uint8_t> ReturnedTags() const {
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        return m_returnTags;
    }
    // Ownership faults seen: a buffer returned twice, or one the gateway never handed out.
    std::vector<std::string> Faults() const {
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        return m_faults;
    }

    // ---- Records ----

    std::vector<TraceRecord> Trace() const {
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        return m_trace;
    }
    std::vector<std::string> Lines() const {
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        std::vector<std::string> lines;
        for (const auto& r : m_trace) {
            if (r.kind == TraceKind::Line) lines.push_back(r.text);
        }
        return lines;
    }
    // The dump that follows each record of `line` in the calls of the thread that wrote the line.
    // The host's own calls into the driver (Send, for one) write lines from other threads at any
    // moment, so the record after a line in the shared trace need not be that line's dump.
    std::vector<std::vector<std::uint8_t>> DumpsAfter(const std::string& line) const {
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        std::vector<std::vector<std::uint8_t>> dumps;
        for (std::size_t i = 0; i < m_trace.size(); ++i) {
            if (m_trace[i].kind != TraceKind::Line || m_trace[i].text != line) continue;
            for (std::size_t j = i + 1; j < m_trace.size(); ++j) {
                if (m_trace[j].thread != m_trace[i].thread) continue;
                if (m_trace[j].kind == TraceKind::Data) dumps.push_back(m_trace[j].bytes);
                break;
            }
        }
        return dumps;
    }
    std::size_t CountLines(const std::string& line) const {
        std::size_t n = 0;
        for (const auto& l : Lines()) n += (l == line) ? 1 : 0;
        return n;
    }
    std::vector<Answer> Answers() const {
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        return m_answers;
    }
    std::size_t AnswerCount() const {
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        return m_answers.size();
    }
    // Answers the host has finished with: an answer is recorded before the hook runs, so a test that
    // reads what its hook did waits for this count, not AnswerCount.
    std::size_t HandledAnswerCount() const {
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        return m_answersHandled;
    }
    std::vector<Error> Errors() const {
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        return m_errors;
    }
    std::size_t ErrorCount() const {
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        return m_errors.size();
    }
    std::vector<Progress> Progresses() const {
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        return m_progress;
    }
    // Answers kept because they had no source interface; the caller frees them with its driver.
    std::vector<std::pair<std::uint8_t*, std::uint32_t>> TakeKeptAnswers() {
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        return std::exchange(m_kept, {});
    }
    void ClearRecords() {
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        m_trace.clear();
        m_answers.clear();
        m_answersHandled = 0;
        m_errors.clear();
        m_progress.clear();
    }

    // ---- Hooks ----

    void OnFreeSendData(std::function<void(std::uint8_t*)> hook) {
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        m_onFree = std::move(hook);
    }
    // Replaces the default handling of an answer (Delete through the source interface).
    void OnDataReceived(
        std::function<void(std::uint32_t, std::uint8_t*, std::uint32_t, DrvInterface*)> hook) {
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        m_onAnswer = std::move(hook);
    }
    void OnNotifyError(std::function<void(const Error&)> hook) {
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        m_onError = std::move(hook);
    }
    // Called with the text of each trace line once it is recorded, on the thread that wrote it:
    // a test can act at a given step of the driver, from inside its trace.
    void OnLine(std::function<void(const std::string&)> hook) {
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        m_onLine = std::move(hook);
    }

    // ---- Waiting ----

    // Waits until pred() holds; false when the bound passed first. pred must only read the gateway.
    bool WaitFor(const std::function<bool()>& pred, std::chrono::milliseconds bound = kHangBound) const {
        std::unique_lock<std::recursive_mutex> lock(m_mutex);
        return m_changed.wait_for(lock, bound, pred);
    }

    // ---- GatewayInterface ----

    void StartDebugOut() override {
        AddTrace(TraceRecord{TraceKind::Start, {}, {}});
    }
    void EndDebugOut() override {
        AddTrace(TraceRecord{TraceKind::End, {}, {}});
    }
    void Reserved() override {
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        m_faults.push_back("the reserved slot was called");
    }
    void DebugOut(const char* format, va_list args) override {
        va_list copy;
        va_copy(copy, args);
        const int n = std::vsnprintf(nullptr, 0, format, copy);
        va_end(copy);
        std::string text(n > 0 ? static_cast<std::size_t>(n) : 0, '\0');
        if (n > 0) std::vsnprintf(text.data(), text.size() + 1, format, args);
        std::function<void(const std::string&)> hook;
        {
            std::lock_guard<std::recursive_mutex> lock(m_mutex);
            hook = m_onLine;
        }
        AddTrace(TraceRecord{TraceKind::Line, text, {}});
        if (hook) hook(text);
    }
    void DebugOutData(const void* data, std::uint32_t size) override {
        const auto* bytes = static_cast<const std::uint8_t*>(data);
        AddTrace(TraceRecord{TraceKind::Data, {}, std::vector<std::uint8_t>(bytes, bytes + size)});
    }
    void DataReceived(std::uint32_t channel, std::uint8_t* data, std::uint32_t size,
                      DrvInterface* source) override {
        std::function<void(std::uint32_t, std::uint8_t*, std::uint32_t, DrvInterface*)> hook;
        {
            std::lock_guard<std::recursive_mutex> lock(m_mutex);
            m_answers.push_back(Answer{channel, std::vector<std::uint8_t>(data, data + size), source});
            hook = m_onAnswer;
            if (!hook && source == nullptr) m_kept.emplace_back(data, size);
        }
        if (hook) {
            hook(channel, data, size, source);
        } else if (source != nullptr) {
            source->Delete(data);
        }
        {
            std::lock_guard<std::recursive_mutex> lock(m_mutex);
            ++m_answersHandled;
        }
        m_changed.notify_all();
    }
    void NotifyError(std::uint32_t channel, std::uint32_t errorClass, std::int32_t code) override {
        const Error error{channel, errorClass, code};
        std::function<void(const Error&)> hook;
        {
            std::lock_guard<std::recursive_mutex> lock(m_mutex);
            m_errors.push_back(error);
            hook = m_onError;
        }
        if (hook) hook(error);
        m_changed.notify_all();
    }
    void NotifyProgress(std::uint32_t channel, std::uint32_t kind, std::uint32_t offset) override {
        {
            std::lock_guard<std::recursive_mutex> lock(m_mutex);
            m_progress.push_back(Progress{channel, kind, offset});
        }
        m_changed.notify_all();
    }
    void FreeSendData(std::uint8_t* data) override {
        std::function<void(std::uint8_t*)> hook;
        std::size_t poison = 0;
        {
            std::lock_guard<std::recursive_mutex> lock(m_mutex);
            auto it = m_outstanding.find(data);
            if (it != m_outstanding.end()) {
                m_returnTags.push_back(it->second > 0 ? data[0] : 0);
                m_returnOrder.push_back(data);
                m_returned.emplace(it->first, it->second);
                poison = it->second == 0 ? 1 : it->second;
                m_outstanding.erase(it);
            } else if (m_returned.count(data) != 0) {
                m_faults.push_back("a request buffer came back twice");
            } else {
                m_faults.push_back("FreeSendData with a buffer that was never sent");
            }
            hook = m_onFree;
        }
        // The hook may still read the buffer: it is the host's again.
        if (hook) hook(data);
        if (poison != 0) std::memset(data, kPoisonByte, poison);
#ifdef GWTEST_ASAN
        if (poison != 0) ASAN_POISON_MEMORY_REGION(data, poison);
#else
        (void)poison;
#endif
        m_changed.notify_all();
    }

  private:
    void AddTrace(TraceRecord record) {
        record.thread = std::this_thread::get_id();
        {
            std::lock_guard<std::recursive_mutex> lock(m_mutex);
            m_trace.push_back(std::move(record));
        }
        m_changed.notify_all();
    }

    mutable std::recursive_mutex m_mutex;
    mutable std::condition_variable_any m_changed;
    std::map<std::uint8_t*, std::size_t> m_outstanding;
    std::map<std::uint8_t*, std::size_t> m_returned;
    std::vector<std::uint8_t*> m_returnOrder;
    std::vector<std::uint8_t> m_returnTags;
    std::vector<std::string> m_faults;
    std::vector<TraceRecord> m_trace;
    std::vector<Answer> m_answers;
    std::size_t m_answersHandled = 0;
    std::vector<Error> m_errors;
    std::vector<Progress> m_progress;
    std::vector<std::pair<std::uint8_t*, std::uint32_t>> m_kept;
    std::function<void(std::uint8_t*)> m_onFree;
    std::function<void(std::uint32_t, std::uint8_t*, std::uint32_t, DrvInterface*)> m_onAnswer;
    std::function<void(const Error&)> m_onError;
    std::function<void(const std::string&)> m_onLine;
};

}  // namespace testsupport
