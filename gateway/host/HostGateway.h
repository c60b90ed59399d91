// gwhost's callback object: what the gateway host does when a driver calls back. It writes the
// trace, records answers and errors, takes request buffers back and wakes the one waiting for them.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "host/GatewayInterface.h"

namespace gwhost {

// An answer or an error from the driver, in the order the driver gave them.
struct Heard {
    bool failed = false;
    std::vector<std::uint8_t> answer;  // a copy; the driver's buffer has been given back
    std::uint32_t errorClass = 0;
    std::int32_t errorCode = 0;
};

// One request buffer lent to the plug-in; `id` tells requests apart even when an address recurs.
struct RequestHandle {
    std::uint8_t* data = nullptr;
    std::uint64_t id = 0;
};

class HostGateway final : public GatewayInterface {
  public:
    // `trace`: where trace records go, or null for none. `complaints`: where breaches of the
    // plug-in's duties (a buffer handed back twice, or never) are said. Errors are not said here:
    // whoever takes them says them, in the order of the requests.
    HostGateway(std::FILE* trace, std::FILE* complaints);
    ~HostGateway();
    HostGateway(const HostGateway&) = delete;
    HostGateway& operator=(const HostGateway&) = delete;

    // A request buffer holding `data`, owned here until the plug-in hands it back.
    RequestHandle NewRequest(const std::vector<std::uint8_t>& data);
    // Send refused the request, so the buffer never left the host.
    void TakeBackUnsent(const RequestHandle& request);
    // The oldest answer or error not yet taken. An answer's buffer goes back to its driver here.
    std::optional<Heard> TakeHeard();
    // True, once, when the request's buffer has come back.
    bool TakeReturned(const RequestHandle& request);
    // Counts every callback that may change what the calls above return.
    std::uint64_t Changes() const;
    // Waits until Changes() differs from `seen`, or until `until`.
    void WaitForChange(std::uint64_t seen, std::chrono::steady_clock::time_point until);
    // Gives every answer not yet collected back to the driver; call before the interface goes.
    void ReturnUncollectedAnswers();
    // Requests whose buffers never came back; complains about each and frees it (the driver is gone).
    std::size_t ReleaseOutstanding();
    // Number of breaches of the buffer rules seen.
    std::size_t Complaints() const;
    // The newest error not yet taken: the one Send reports ("not connected") before it refuses.
    std::optional<Heard> TakeLatestError();
    // gwhost's own words, to where the complaints go: whole lines (a missing end is added), never
    // inside a trace line a driver's thread has begun.
    void Say(const std::string& text);

    // GatewayInterface
    void StartDebugOut() override;
    void EndDebugOut() override;
    void Reserved() override;
    void DebugOut(const char* format, va_list args) override;
    void DebugOutData(const void* data, std::uint32_t size) override;
    void DataReceived(std::uint32_t channel, std::uint8_t* data, std::uint32_t size,
                      DrvInterface* source) override;
    void NotifyError(std::uint32_t channel, std::uint32_t errorClass, std::int32_t code) override;
    void NotifyProgress(std::uint32_t channel, std::uint32_t kind, std::uint32_t offset) override;
    void FreeSendData(std::uint8_t* data) override;

    static std::string ErrorText(std::int32_t code);

  private:
    struct Answer {
        std::uint8_t* data;
        std::uint32_t size;
        DrvInterface* source;
    };
    struct Event {
        bool failed;
        Answer answer;
        std::uint32_t errorClass;
        std::int32_t code;
    };
    struct Request {
        std::uint64_t id;
        std::unique_ptr<std::uint8_t[]> buffer;
    };

    void ComplainLocked(const std::string& text);
    void TraceWrite(const std::string& text);
    // Sends out the whole lines of the calling thread's trace line; the caller holds m_traceMutex.
    void FlushWholeLines(std::string& open);
    void WriteWhole(std::FILE* file, const std::string& text);
    static void GiveBack(const Answer& answer);

    std::FILE* m_trace;
    std::FILE* m_complaints;

    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::map<std::uint8_t*, Request> m_outstanding;
    std::set<std::uint64_t> m_returned;  // ids of requests whose buffers came back
    // Buffers come back to a short queue before they are freed, so that a buffer handed back
    // twice is recognised rather than confused with a new request at the same address.
    std::deque<std::unique_ptr<std::uint8_t[]>> m_recentlyReturned;
    std::deque<Event> m_heard;
    std::uint64_t m_changes = 0;
    std::uint64_t m_nextId = 1;
    std::size_t m_complaintCount = 0;

    // Per thread, the trace line it has begun and not ended. Only whole lines go out, so that the
    // lines of the host's threads, of the driver's thread and gwhost's own never cut into one
    // another.
    std::mutex m_traceMutex;
    std::map<std::thread::id, std::string> m_openLines;
};

}  // namespace gwhost
