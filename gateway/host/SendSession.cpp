#include "SendSession.h"

#include <algorithm>
#include <thread>

#include "HexText.h"
#include "ResidentMemory.h"

namespace gwhost {

namespace {

// Memory is measured once the run has settled in (allocators, caches, the driver's buffers) and
// again at the end; growth between the two is what a long run would keep growing by.
constexpr std::uint32_t kWarmUpRequests = 1000;
// How often a request that came back without an answer is looked at again: whether the device is
// still connected is not announced by a callback.
constexpr std::chrono::milliseconds kRecheck{20};
// After a re-open that failed (a port whose adapter is pulled out, a peer that is down) the next
// try waits this long, as a host's reconnect timer does: the run rides through an outage instead
// of spending its requests on it at once.
constexpr std::chrono::milliseconds kReopenPause{250};

}  // namespace

SendSession::SendSession(DrvInterface& device, HostGateway& gateway, RequestSource& source,
                         const SessionSettings& settings, SendStats& stats, std::ostream& answers,
                         std::ostream& err)
    : m_device(device),
      m_gateway(gateway),
      m_source(source),
      m_settings(settings),
      m_stats(stats),
      m_answers(answers),
      m_err(err) {}

void SendSession::Run() {
    while (!m_stop) {
        const std::uint64_t seen = m_gateway.Changes();
        Absorb();
        const Clock::time_point now = Clock::now();
        SettleOldest(now);
        if (m_stop) break;
        if (m_next <= m_settings.requests && m_pending.size() < m_settings.window) {
            if (m_settings.reopen && m_device.Connection() == 0) Reopen();
            Issue();
            continue;
        }
        if (m_pending.empty()) break;  // every request sent and settled
        m_gateway.WaitForChange(seen, NextLook(now));
    }
}

bool SendSession::Conclude() {
    SettleAll();
    return m_allAnswered;
}

void SendSession::Issue() {
    const std::vector<std::uint8_t>& bytes = m_source.Next();
    Pending p;
    p.number = m_next++;
    p.size = bytes.size();
    if (m_settings.expectEcho) p.request = bytes;
    p.handle = m_gateway.NewRequest(bytes);
    p.sent = Clock::now();
    if (m_device.Send(m_settings.channel, 0, p.handle.data, static_cast<std::uint32_t>(p.size)) != 0) {
        m_pending.push_back(std::move(p));
        return;
    }
    m_gateway.TakeBackUnsent(p.handle);
    // A refusal for "not connected" comes with its NotifyError.
    if (const auto heard = m_gateway.TakeLatestError()) {
        SayError(*heard);
        FinishFailed(p, Failure::Error, heard->errorCode, Clock::now());
    } else {
        m_err << "gwhost: request " << p.number << " was not accepted (the queue is full)\n";
        FinishFailed(p, Failure::NotAccepted, 0, Clock::now());
    }
}

void SendSession::Absorb() {
    const Clock::time_point now = Clock::now();
    // Looked at before anything else: a device found closed here has said all it will say about
    // the requests taken below.
    m_closedBeforeLook = m_device.Connection() == 0;
    // Returns first: every answer or error the driver gave before a buffer seen here came back is
    // then taken below, so that a buffer back without one really has none before it.
    for (Pending& p : m_pending) {
        if (!p.back && m_gateway.TakeReturned(p.handle)) {
            p.back = true;
            p.backAt = now;
        }
    }
    // The driver serves its queue in order, so each answer or error belongs to the oldest request
    // that has none yet.
    while (auto heard = m_gateway.TakeHeard()) {
        const auto waiting = std::find_if(m_pending.begin(), m_pending.end(),
                                          [](const Pending& p) { return !p.heard.has_value(); });
        if (waiting == m_pending.end()) {
            if (heard->failed) SayError(*heard);
            m_err << "gwhost: the plug-in sent an " << (heard->failed ? "error" : "answer")
                  << " when no request was waiting for one\n";
            m_stats.Unmatched();
            m_allAnswered = false;
            continue;
        }
        waiting->heard = std::move(heard);
        waiting->heardAt = now;
    }
}

void SendSession::SettleOldest(Clock::time_point now) {
    while (!m_pending.empty()) {
        Pending& oldest = m_pending.front();
        if (!oldest.headSince) oldest.headSince = now;
        if (oldest.heard) {
            // An answer normally follows the buffer's return; an error of a device that closes
            // itself comes first. Either way the other half is not waited for beyond the grace.
            if (!oldest.back && now < oldest.heardAt + m_settings.grace) return;
            Finish(oldest, now);
        } else if (oldest.back) {
            // Nothing more will come for it once a later request is back too (the driver serves in
            // order), or once the device has closed itself.
            const bool laterBack =
                std::any_of(m_pending.begin() + 1, m_pending.end(), [](const Pending& p) { return p.back; });
            if (!laterBack && !m_closedBeforeLook && now < oldest.backAt + m_settings.grace) return;
            m_err << "gwhost: request " << oldest.number
                  << " was handed back without an answer or an error\n";
            FinishFailed(oldest, Failure::Unanswered, 0, now);
        } else if (now >= *oldest.headSince + m_settings.bound) {
            m_err << "gwhost: request " << oldest.number << ": no answer within "
                  << std::chrono::duration_cast<std::chrono::seconds>(m_settings.bound).count() << " s\n";
            FinishFailed(oldest, Failure::TimedOut, 0, now);
            m_stop = true;  // the driver holds on to it; the rest would only wait as long
        } else {
            return;
        }
        m_pending.pop_front();
    }
}

SendSession::Clock::time_point SendSession::NextLook(Clock::time_point now) const {
    const Pending& oldest = m_pending.front();
    if (oldest.heard) return oldest.heardAt + m_settings.grace;
    if (oldest.back) return std::min(oldest.backAt + m_settings.grace, now + kRecheck);
    return oldest.headSince.value_or(now) + m_settings.bound;
}

void SendSession::Reopen() {
    m_device.Close();
    SettleAll();
    m_stats.Reopened();
    if (m_device.Open() == 0) {
        m_stats.ReopenFailed();
        m_err << "gwhost: the device did not open again; check its port or address (--trace shows more)\n";
        std::this_thread::sleep_for(kReopenPause);
    }
}

void SendSession::SettleAll() {
    Absorb();
    const Clock::time_point now = Clock::now();
    while (!m_pending.empty()) {
        Pending& p = m_pending.front();
        if (p.heard) {
            Finish(p, now);
        } else if (p.back) {
            m_err << "gwhost: request " << p.number << " was handed back without an answer or an error\n";
            FinishFailed(p, Failure::Unanswered, 0, now);
        } else {
            m_err << "gwhost: request " << p.number << " was not handed back when the device closed\n";
            FinishFailed(p, Failure::NotHandedBack, 0, now);
        }
        m_pending.pop_front();
    }
}

void SendSession::Finish(Pending& p, Clock::time_point now) {
    if (p.heard->failed) {
        SayError(*p.heard);
        FinishFailed(p, Failure::Error, p.heard->errorCode, now);
        return;
    }
    const std::vector<std::uint8_t>& answer = p.heard->answer;
    m_answers << ToHex(answer.data(), answer.size()) << '\n' << std::flush;
    if (!m_answers && !m_stop) {
        m_err << "gwhost: the answer to request " << p.number << " could not be written to "
              << m_settings.answersName << "\n";
        m_stop = true;  // nowhere to put the rest
        m_allAnswered = false;
    }
    m_stats.Answered(now - p.sent, p.size + answer.size());
    if (m_settings.expectEcho) CheckEcho(p);
    NoteWarmUp();
}

void SendSession::FinishFailed(const Pending& p, Failure why, std::int32_t code, Clock::time_point now) {
    m_stats.Failed(why, code, now - p.sent);
    m_allAnswered = false;
    NoteWarmUp();
}

void SendSession::SayError(const Heard& heard) {
    m_err << "error: " << HostGateway::ErrorText(heard.errorCode) << " (class " << heard.errorClass
          << ", code " << heard.errorCode << ")\n";
}

void SendSession::CheckEcho(const Pending& p) {
    const std::vector<std::uint8_t>& answer = p.heard->answer;
    if (answer == p.request) return;
    const auto diff = std::mismatch(answer.begin(), answer.end(), p.request.begin(), p.request.end());
    m_err << "gwhost: request " << p.number << ": wrong answer: " << answer.size()
          << " bytes for a request of " << p.request.size() << ", first difference at byte "
          << (diff.first - answer.begin()) << "\n";
    m_stats.WrongAnswer();
    m_allAnswered = false;
}

void SendSession::NoteWarmUp() {
    ++m_settled;
    if (m_settled == std::min(kWarmUpRequests, m_settings.requests)) m_warmKib = ResidentKib();
}

std::optional<std::uint64_t> SendSession::WarmUpKib() const {
    return m_warmKib;
}

}  // namespace gwhost
