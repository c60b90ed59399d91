// Drives the requests of one gwhost send run through an open device: keeps up to a window of them
// queued in the driver, pairs each with its answer or error, re-opens the device when asked, and
// prints every outcome in the order of the requests.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "HostGateway.h"
#include "RequestSource.h"
#include "SendStats.h"
#include "frame/DrvInterface.h"

namespace gwhost {

struct SessionSettings {
    std::uint32_t channel = 1;
    std::uint32_t requests = 1;
    std::uint32_t window = 1;
    bool reopen = false;
    bool expectEcho = false;
    // How long a request may take once it is the oldest one out, before gwhost gives up on it.
    std::chrono::milliseconds bound{60000};
    // How long an answer may lag its request buffer's return (or the buffer the answer).
    std::chrono::milliseconds grace{2000};
    // Where the answers go, for the message when one cannot be written.
    std::string answersName = "standard output";
};

class SendSession {
  public:
    SendSession(DrvInterface& device, HostGateway& gateway, RequestSource& source,
                const SessionSettings& settings, SendStats& stats, std::ostream& answers, std::ostream& err);

    // Sends every request and waits for their outcomes. Stops early only when a request gets
    // nothing at all within the bound, or an answer cannot be written. The device stays open.
    void Run();
    // After the device has been closed: settles what is still out. True when every request of the
    // run was answered (and rightly, with --expect echo).
    bool Conclude();
    // Resident memory once the first 1,000 requests (or all, when fewer) were settled.
    std::optional<std::uint64_t> WarmUpKib() const;

  private:
    using Clock = std::chrono::steady_clock;
    struct Pending {
        std::uint32_t number = 0;
        RequestHandle handle;
        std::vector<std::uint8_t> request;  // kept only to check an echo
        std::size_t size = 0;
        Clock::time_point sent;
        std::optional<Clock::time_point> headSince;  // since it is the oldest one out
        std::optional<Heard> heard;
        Clock::time_point heardAt;
        bool back = false;
        Clock::time_point backAt;
    };

    void Issue();
    void Absorb();
    // Ends the oldest requests, in order, as far as their outcomes are known.
    void SettleOldest(Clock::time_point now);
    Clock::time_point NextLook(Clock::time_point now) const;
    void Reopen();
    // Ends every request still out; the device is closed, so nothing more will come for them.
    void SettleAll();
    void Finish(Pending& p, Clock::time_point now);
    void FinishFailed(const Pending& p, Failure why, std::int32_t code, Clock::time_point now);
    void SayError(const Heard& heard);
    void CheckEcho(const Pending& p);
    void NoteWarmUp();

    DrvInterface& m_device;
    HostGateway& m_gateway;
    RequestSource& m_source;
    SessionSettings m_settings;
    SendStats& m_stats;
    std::ostream& m_answers;
    std::ostream& m_err;

    std::deque<Pending> m_pending;
    std::uint32_t m_next = 1;
    std::uint32_t m_settled = 0;
    bool m_stop = false;
    bool m_closedBeforeLook = false;
    bool m_allAnswered = true;
    std::optional<std::uint64_t> m_warmKib;
};

}  // namespace gwhost
