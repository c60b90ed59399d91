// AnswerOracle: the host of one fuzz execution, and the judge of what the device did with its
// requests. It is a RecordingGateway (which already checks that every request buffer comes back
// exactly once and poisons it afterwards) that also knows each request's bytes and channel, and
// follows each request from Send to its one outcome:
//
//   queued --Send refused--> refused (may get the refusal's error on the sending thread, nothing else)
//   queued --a clear or Close reaches it--> cleared (buffer back once, no answer, no error); a
//          clear made while another thread's Send of it has not returned may take it or miss it
//   queued --buffer back, not cleared--> served: the next outcome the device reports, an answer
//          (DataReceived) or an error (NotifyError), belongs to it, on its channel; an answer
//          must be what the peer answers to its bytes (the echo peer: the bytes themselves)
//
// The device serves one request at a time and reports the outcome right after handing the buffer
// back, so the outcomes are matched to the served requests in order. Anything else is a violation:
// an answer with another request's bytes or for no request, a second outcome, a served request
// left without one, a buffer back twice or never, a Close slower than its bound. A violation prints
// the request table and aborts, so that libFuzzer keeps the input as a crash.
//
// Use (one oracle per execution; the device is created with the oracle as its gateway):
//   answers::AnswerOracle oracle;
//   Device device(&oracle, ...);
//   oracle.Open(device);
//   oracle.Send(device, 1, bytes);             // a tracked request
//   oracle.ClearQueue(device, 1);              // the host's calls go through the oracle, which
//   oracle.Close(device);                      //   notes whom they clear before making them
//   oracle.Check("end");                       // aborts on any violation
// The script hooks (onAnswer, onError, onReturned, and the gateway's OnLine for trace lines) run after the
// record, on the thread that made the callback, without any lock of the oracle, so they may call into the
// device.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/RecordingGateway.h"

namespace answers {

using Bytes = std::vector<std::uint8_t>;

class AnswerOracle : public testsupport::RecordingGateway {
  public:
    enum class State { Queued, Refused, Clearing, Cleared, Served, Answered, Failed, Excused };
    struct Request {
        int id = 0;
        std::uint32_t channel = 0;
        Bytes bytes;
        State state = State::Queued;
        bool back = false;      // its buffer came back
        bool optional = false;  // served while a clear was under way: an outcome may follow or not
        bool racing = false;    // its Send was under way on another thread when a clear began
    };

    // What the peer answers to a request; the echo peer by default.
    std::function<Bytes(const Bytes&)> expected = [](const Bytes& request) { return request; };
    // Errors for no request in service are allowed (a device that reports a failure to every
    // channel in use rather than to a request).
    std::atomic<bool> looseErrors{false};
    // The longest a Close may take before it counts as a hang. The device promises about 100 ms;
    // the bound is wider because fuzzing runs on loaded machines under the sanitizers.
    std::chrono::milliseconds closeBound{5000};

    // Script hooks, see above (trace lines: the gateway's OnLine).
    std::function<void(std::uint32_t channel)> onAnswer;
    std::function<void(std::uint32_t channel)> onError;
    std::function<void(int id)> onReturned;

    // ---- The host's calls, tracked ----

    // Queues a tracked request; its id, or -1 when the device refused it.
    template <class Device>
    int Send(Device& device, std::uint32_t channel, const Bytes& bytes, std::uint32_t kind = 0) {
        std::uint8_t* buffer = NewRequest(bytes);
        int id = 0;
        {
            std::lock_guard<std::mutex> lock(m_lock);
            id = static_cast<int>(m_requests.size()) + 1;
            m_requests.push_back(Request{id, channel, bytes, State::Queued, false, false, false});
            m_byBuffer[buffer] = id;
            m_sending[std::this_thread::get_id()] = id;
        }
        const int result = device.Send(channel, kind, buffer, static_cast<std::uint32_t>(bytes.size()));
        {
            std::lock_guard<std::mutex> lock(m_lock);
            m_sending.erase(std::this_thread::get_id());
            if (result == 0) {
                Request& r = At(id);
                if (r.back) Violation("request " + Name(r) + " was refused but its buffer came back");
                r.state = State::Refused;
                m_byBuffer.erase(buffer);
            }
        }
        if (result == 0) {
            Discard(buffer);
            return -1;
        }
        return id;
    }
    template <class Device>
    int ClearQueue(Device& device, std::uint32_t channel) {
        BeginClear(channel, false);
        const int result = device.ClearQueue(channel);
        EndClear();
        return result;
    }
    template <class Device>
    void ClearAll(Device& device) {
        BeginClear(0, true);
        device.ClearAll();
        EndClear();
    }
    template <class Device>
    int Open(Device& device) {
        return device.Open();
    }
    // Close from a host thread: it must end within the bound. From a callback on the device's own
    // thread Close does not wait, so only its clearing is noted.
    template <class Device>
    void Close(Device& device) {
        BeginClear(0, true);
        const auto start = std::chrono::steady_clock::now();
        device.Close();
        EndClear();
        const auto took =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
        if (took > closeBound) {
            std::lock_guard<std::mutex> lock(m_lock);
            Violation("Close took " + std::to_string(took.count()) + " ms");
        }
    }
    // The device closed by itself and handed back what it held without an answer, as it documents:
    // requests served but not yet reported, and those still queued, need no outcome.
    void ExcuseUnanswered() {
        std::lock_guard<std::mutex> lock(m_lock);
        for (int id : m_served) At(id).state = State::Excused;
        m_served.clear();
        for (Request& r : m_requests) {
            if (r.state == State::Queued) r.state = State::Excused;
        }
    }

    // ---- After the execution ----

    // Aborts unless every request ended as it must: its buffer back once, and a served request with
    // exactly one outcome. Call once the device is closed.
    void Check(const std::string& when) {
        std::lock_guard<std::mutex> lock(m_lock);
        for (const std::string& fault : Faults()) Violation(when + ": " + fault);
        for (const Request& r : m_requests) {
            if (r.state != State::Refused && !r.back)
                Violation(when + ": the buffer of request " + Name(r) + " never came back");
        }
        DropOptional();
        if (!m_served.empty()) {
            Violation(when + ": request " + Name(At(m_served.front())) +
                      " came back without an answer or an error");
        }
        if (OutstandingCount() != 0) Violation(when + ": a request buffer is still with the device");
    }

    std::vector<Request> Requests() const {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_requests;
    }
    // Requests that got their answer.
    std::size_t Answered() const {
        std::lock_guard<std::mutex> lock(m_lock);
        std::size_t n = 0;
        for (const Request& r : m_requests) n += r.state == State::Answered ? 1 : 0;
        return n;
    }
    // True when no request is queued or in service: the device has nothing left to report.
    bool Idle() const {
        std::lock_guard<std::mutex> lock(m_lock);
        for (const Request& r : m_requests) {
            if (!r.back && r.state != State::Refused) return false;
        }
        for (int id : m_served) {
            if (!m_requests[static_cast<std::size_t>(id - 1)].optional) return false;
        }
        return true;
    }

    // ---- GatewayInterface ----

    void DataReceived(std::uint32_t channel, std::uint8_t* data, std::uint32_t size,
                      DrvInterface* source) override {
        {
            std::lock_guard<std::mutex> lock(m_lock);
            const Bytes answer(data, data + size);
            if (m_served.empty()) {
                Violation("an answer of " + std::to_string(size) + " bytes on channel " +
                          std::to_string(channel) + " came for no request in service" + Whose(answer));
            } else {
                Request& r = At(m_served.front());
                m_served.pop_front();
                if (r.channel != channel) {
                    Violation("request " + Name(r) + " was answered on channel " + std::to_string(channel));
                }
                if (answer != expected(r.bytes)) {
                    Violation("request " + Name(r) + " was answered with " + std::to_string(size) +
                              " bytes that are not its answer" + Whose(answer));
                }
                r.state = State::Answered;
            }
        }
        RecordingGateway::DataReceived(channel, data, size, source);
        if (onAnswer) onAnswer(channel);
    }
    void NotifyError(std::uint32_t channel, std::uint32_t errorClass, std::int32_t code) override {
        {
            std::lock_guard<std::mutex> lock(m_lock);
            const auto sending = m_sending.find(std::this_thread::get_id());
            const bool refusal = sending != m_sending.end() && At(sending->second).channel == channel &&
                                 At(sending->second).state == State::Queued && !At(sending->second).back;
            // A request served during a clear gets its outcome on its own channel: an error the
            // device gives on another is the next event, and the clear took it after all.
            if (!refusal && !m_served.empty() && At(m_served.front()).optional &&
                At(m_served.front()).channel != channel) {
                DropOptional();
            }
            if (refusal) {
                // The refusal of the Send this thread is making.
                m_sending.erase(sending);
            } else if (!m_served.empty()) {
                Request& r = At(m_served.front());
                m_served.pop_front();
                if (r.channel != channel) {
                    Violation("request " + Name(r) + " got its error on channel " + std::to_string(channel));
                }
                r.state = State::Failed;
            } else if (!looseErrors) {
                Violation("an error (code " + std::to_string(code) + ") on channel " +
                          std::to_string(channel) + " came for no request in service");
            }
        }
        RecordingGateway::NotifyError(channel, errorClass, code);
        if (onError) onError(channel);
    }
    void FreeSendData(std::uint8_t* data) override {
        int id = 0;
        {
            std::lock_guard<std::mutex> lock(m_lock);
            const auto it = m_byBuffer.find(data);
            if (it != m_byBuffer.end()) {
                id = it->second;
                Request& r = At(id);
                if (!r.back) {
                    r.back = true;
                    if ((r.state == State::Clearing || (r.state == State::Queued && r.racing)) &&
                        m_clearing.count(std::this_thread::get_id()) != 0) {
                        // Handed back by the clear this thread is making (which took a request
                        // another thread was queueing: that Send got in before it).
                        r.state = State::Cleared;
                    } else if (r.state == State::Queued || r.state == State::Clearing) {
                        // A clear from another thread may have come too late for it: then it was
                        // served, and its outcome follows.
                        r.optional = r.state == State::Clearing;
                        DropOptional();
                        if (!m_served.empty()) {
                            Violation("request " + Name(At(m_served.front())) +
                                      " got no answer and no error before request " + Name(r) + " came back");
                        }
                        r.state = State::Served;
                        m_served.push_back(id);
                    }
                }
            }
        }
        RecordingGateway::FreeSendData(data);  // records a second return or an unknown buffer
        if (onReturned && id != 0) onReturned(id);
    }

  private:
    Request& At(int id) { return m_requests[static_cast<std::size_t>(id - 1)]; }
    static std::string Name(const Request& r) {
        return "#" + std::to_string(r.id) + " (channel " + std::to_string(r.channel) + ", " +
               std::to_string(r.bytes.size()) + " bytes)";
    }
    // Which requests' bytes an answer is, to say where a wrong answer came from.
    std::string Whose(const Bytes& answer) const {
        for (const Request& r : m_requests) {
            if (answer == expected(r.bytes)) return ": they are the answer of request " + Name(r);
        }
        std::string text = ": no request's answer; they begin";
        char hex[4];
        for (std::size_t i = 0; i < answer.size() && i < 16; ++i) {
            std::snprintf(hex, sizeof hex, " %02X", answer[i]);
            text += hex;
        }
        return text;
    }
    // A clear reaches the requests not yet back, but on another thread the device may finish one
    // before the clear takes effect; once the clear has returned, whatever it reached and is not
    // back yet is the request in service, marked: it must get nothing more.
    void BeginClear(std::uint32_t channel, bool all) {
        std::lock_guard<std::mutex> lock(m_lock);
        const std::thread::id me = std::this_thread::get_id();
        ++m_clearing[me];
        for (Request& r : m_requests) {
            if (r.state != State::Queued || r.back || !(all || r.channel == channel)) continue;
            if (SentElsewhere(r.id, me)) {
                // Another thread's Send of it has not returned (a clear from a callback of the
                // device's thread, beside the host's Send): it may be queued before the clear, and
                // come back by it, or after, and be served or refused as usual.
                r.racing = true;
            } else {
                r.state = State::Clearing;
            }
        }
    }
    bool SentElsewhere(int id, std::thread::id me) const {
        for (const auto& [thread, sending] : m_sending) {
            if (sending == id && thread != me) return true;
        }
        return false;
    }
    void EndClear() {
        std::lock_guard<std::mutex> lock(m_lock);
        const auto me = m_clearing.find(std::this_thread::get_id());
        if (me != m_clearing.end() && --me->second == 0) m_clearing.erase(me);
        if (!m_clearing.empty()) return;
        for (Request& r : m_requests) {
            if (r.state == State::Clearing) r.state = State::Cleared;
            r.racing = false;
        }
    }
    // A request served during a clear whose outcome did not come before the next event ended
    // cleared after all. Caller holds m_lock.
    void DropOptional() {
        while (!m_served.empty() && At(m_served.front()).optional) {
            At(m_served.front()).state = State::Cleared;
            m_served.pop_front();
        }
    }

    // Says what went wrong and what each request came to, then aborts. Caller holds m_lock.
    [[noreturn]] void Violation(const std::string& what) const {
        static const char* const kStates[] = {
            "queued",   "refused", "being cleared", "cleared", "served, no outcome yet",
            "answered", "failed",  "excused"};
        std::fprintf(stderr, "answer oracle: %s\n", what.c_str());
        for (const Request& r : m_requests) {
            std::fprintf(stderr, "  request %s: %s%s\n", Name(r).c_str(), kStates[static_cast<int>(r.state)],
                         r.back ? ", buffer back" : "");
        }
        // The device's own account of the last steps, as its trace has them.
        const std::vector<TraceRecord> trace = Trace();
        const std::size_t from = trace.size() > kTraceLines ? trace.size() - kTraceLines : 0;
        std::fprintf(stderr, "  the trace before it:\n");
        for (std::size_t i = from; i < trace.size(); ++i) {
            if (trace[i].kind == TraceKind::Line) std::fprintf(stderr, "    %s\n", trace[i].text.c_str());
            if (trace[i].kind == TraceKind::Data)
                std::fprintf(stderr, "      (%zu bytes)\n", trace[i].bytes.size());
        }
        std::fflush(stderr);
        std::abort();
    }

    static constexpr std::size_t kTraceLines = 80;

    mutable std::mutex m_lock;
    std::vector<Request> m_requests;            // by id - 1
    std::map<std::uint8_t*, int> m_byBuffer;    // buffers stay allocated until the gateway dies
    std::deque<int> m_served;                   // back and not yet reported, oldest first
    std::map<std::thread::id, int> m_sending;   // the request each thread is sending
    std::map<std::thread::id, int> m_clearing;  // threads inside a clear or Close, and how deep
};

}  // namespace answers
