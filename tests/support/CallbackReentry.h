// CallbackReentry: the table of host calls made from inside the driver's callbacks on its own
// communication thread, run the same way against every protocol.
//
// A row names a callback and a host call: the first time the driver makes that callback on its
// thread while the row's requests are queued, the host makes that call (from the callback itself,
// or from another host thread that the callback waits for). Every row then checks what a host
// relies on, whatever the call did:
//   - every request buffer came back exactly once, and none is used after that: the gateway
//     overwrites each returned buffer at once (and poisons it under AddressSanitizer), and the peer
//     reports the data bytes it received, which must all be bytes of the requests as queued;
//   - a request cleared (ClearQueue, ClearAll, Close) gets no answer and no error, and every other
//     request gets its answer unless its channel was removed;
//   - nothing hangs, the thread ends once, and the device opens again and serves a request.
//
// The requests of a row, told apart by their fill byte (the peers echo them):
//   warm-up 0x10 (answered before the row starts; its answer is the "earlier answer" a row deletes),
//   refused 0x55 (kind 1, first, only in the NotifyError rows, so that the thread makes that call),
//   A 0x11 (channel 1, several blocks), B 0x22 (channel 2, small), C 0x33 (channel 1, several blocks),
//   D 0x44 (channel 1, sent by the Send row), and 0x66 after the row, to show the device still works.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/DrvBase.h"
#include "support/RecordingGateway.h"

namespace testsupport {

enum class Callback {
    StartDebugOut,
    DebugOut,
    DebugOutData,
    EndDebugOut,
    NotifyProgress,
    NotifyError,
    DataReceived,
    FreeSendData
};

enum class HostCall {
    ClearQueue,         // of the channel in service
    ClearAll,           //
    Close,              //
    Send,               // a new request on the channel in service
    RemoveChannel,      // of the channel in service
    ClearOtherChannel,  // ClearQueue of channel 2
    DWords,             // SetDWord and GetDWord of the channel in service
    DeleteAnswer,       // Delete of an answer the host got earlier
    CloseThenOpen       // Close, then Open at once from the same callback
};

struct ReentryRow {
    Callback when;
    HostCall call;
    bool fromHostThread;  // the call runs on another host thread while the callback waits
};

inline const char* CallbackName(Callback c) {
    static const char* const names[] = {"StartDebugOut",  "DebugOut",    "DebugOutData", "EndDebugOut",
                                        "NotifyProgress", "NotifyError", "DataReceived", "FreeSendData"};
    return names[static_cast<int>(c)];
}

inline const char* HostCallName(HostCall h) {
    static const char* const names[] = {"ClearQueue", "ClearAll",      "Close",
                                        "Send",       "RemoveChannel", "ClearOtherChannel",
                                        "DWords",     "DeleteAnswer",  "CloseThenOpen"};
    return names[static_cast<int>(h)];
}

inline std::string RowName(const ReentryRow& row) {
    return std::string(CallbackName(row.when)) + "_" + HostCallName(row.call) +
           (row.fromHostThread ? "_FromHostThread" : "");
}

// Every callback with every host call, and the clearing calls also from a host thread (not from
// FreeSendData, during which the driver holds its lock on its own thread). A protocol that never
// reports progress leaves those rows out.
inline std::vector<ReentryRow> ReentryRows(bool withProgress) {
    std::vector<ReentryRow> rows;
    for (int c = 0; c <= static_cast<int>(Callback::FreeSendData); ++c) {
        const auto when = static_cast<Callback>(c);
        if (when == Callback::NotifyProgress && !withProgress) continue;
        for (int h = 0; h <= static_cast<int>(HostCall::CloseThenOpen); ++h) {
            rows.push_back({when, static_cast<HostCall>(h), false});
        }
        if (when == Callback::FreeSendData) continue;
        for (HostCall h : {HostCall::ClearQueue, HostCall::ClearAll, HostCall::Close})
            rows.push_back({when, h, true});
    }
    return rows;
}

// A recording gateway that makes one host call from inside a chosen callback.
class ReentrantGateway : public RecordingGateway {
  public:
    ReentrantGateway() : m_testThread(std::this_thread::get_id()) {}

    // While held, callbacks on other threads wait before doing anything of their own (except
    // FreeSendData, made with the driver's lock held, which a queuing test thread needs).
    void Hold() {
        std::lock_guard<std::mutex> lock(m_gateMutex);
        m_held = true;
    }
    void Release() {
        {
            std::lock_guard<std::mutex> lock(m_gateMutex);
            m_held = false;
        }
        m_gate.notify_all();
    }
    // `call` runs once, in the first `when` callback made on a thread other than the test's.
    void Arm(Callback when, std::function<void()> call) {
        std::lock_guard<std::mutex> lock(m_gateMutex);
        m_when = when;
        m_call = std::move(call);
        m_armed = true;
        m_fired = false;
    }
    void Disarm() {
        std::lock_guard<std::mutex> lock(m_gateMutex);
        m_armed = false;
        m_call = nullptr;
    }
    bool Fired() const {
        std::lock_guard<std::mutex> lock(m_gateMutex);
        return m_fired;
    }
    // Waits until a call that fired has returned to the callback; false after the hang bound.
    bool WaitCallReturned() {
        std::unique_lock<std::mutex> lock(m_gateMutex);
        return m_gate.wait_for(lock, kHangBound, [&] { return !m_fired || m_returned; });
    }

    void StartDebugOut() override {
        RecordingGateway::StartDebugOut();
        Reenter(Callback::StartDebugOut);
    }
    void EndDebugOut() override {
        RecordingGateway::EndDebugOut();
        Reenter(Callback::EndDebugOut);
    }
    void DebugOut(const char* format, va_list args) override {
        RecordingGateway::DebugOut(format, args);
        Reenter(Callback::DebugOut);
    }
    void DebugOutData(const void* data, std::uint32_t size) override {
        RecordingGateway::DebugOutData(data, size);
        Reenter(Callback::DebugOutData);
    }
    void NotifyProgress(std::uint32_t channel, std::uint32_t kind, std::uint32_t offset) override {
        RecordingGateway::NotifyProgress(channel, kind, offset);
        Reenter(Callback::NotifyProgress);
    }
    void NotifyError(std::uint32_t channel, std::uint32_t errorClass, std::int32_t code) override {
        RecordingGateway::NotifyError(channel, errorClass, code);
        Reenter(Callback::NotifyError);
    }
    void DataReceived(std::uint32_t channel, std::uint8_t* data, std::uint32_t size,
                      DrvInterface* source) override {
        RecordingGateway::DataReceived(channel, data, size, source);
        Reenter(Callback::DataReceived);
    }
    void FreeSendData(std::uint8_t* data) override {
        RecordingGateway::FreeSendData(data);
        Reenter(Callback::FreeSendData);
    }

  private:
    void Reenter(Callback c) {
        if (std::this_thread::get_id() == m_testThread) return;
        std::function<void()> call;
        {
            std::unique_lock<std::mutex> lock(m_gateMutex);
            if (c != Callback::FreeSendData) m_gate.wait(lock, [&] { return !m_held; });
            if (!m_armed || m_fired || m_when != c) return;
            m_fired = true;
            m_returned = false;
            call = m_call;
        }
        call();
        {
            std::lock_guard<std::mutex> lock(m_gateMutex);
            m_returned = true;
        }
        m_gate.notify_all();
    }

    const std::thread::id m_testThread;
    mutable std::mutex m_gateMutex;
    std::condition_variable m_gate;
    bool m_held = false;
    bool m_armed = false;
    bool m_fired = false;
    bool m_returned = false;
    Callback m_when = Callback::StartDebugOut;
    std::function<void()> m_call;
};

// Request sizes of a row: `large` takes several blocks of the protocol, `small` one.
struct ReentrySizes {
    std::size_t large;
    std::size_t small;
};

// Runs one row against an open driver (channels are added here) whose peer echoes every request;
// `wire` gives the data bytes of every request block or frame the peer has received.
inline void RunReentryRow(ReentrantGateway& gw, DrvBase& drv, const ReentryRow& row, ReentrySizes sizes,
                          const std::function<std::vector<std::vector<std::uint8_t>>()>& wire) {
    using Bytes = std::vector<std::uint8_t>;
    constexpr std::uint8_t kWarmUp = 0x10, kA = 0x11, kB = 0x22, kC = 0x33, kD = 0x44, kRefused = 0x55,
                           kAfter = 0x66;
    const std::string kEndLine = std::string("[") + drv.DeviceName() + "] End send thread\n";

    std::mutex keptMutex;
    std::vector<std::uint8_t*> kept;  // answers, handed back through Delete at the end
    gw.OnDataReceived([&](std::uint32_t, std::uint8_t* data, std::uint32_t, DrvInterface*) {
        std::lock_guard<std::mutex> lock(keptMutex);
        kept.push_back(data);
    });
    std::map<std::uint8_t, std::pair<std::uint32_t, std::size_t>> sent;  // fill -> channel, size
    auto send = [&](std::uint8_t fill, std::uint32_t channel, std::size_t size, std::uint32_t kind = 0) {
        {
            std::lock_guard<std::mutex> lock(keptMutex);
            sent[fill] = {channel, size};
        }
        return gw.Send(drv, channel, kind, Bytes(size, fill));
    };
    drv.AddChannel(1);
    drv.AddChannel(2);

    ASSERT_EQ(send(kWarmUp, 1, sizes.small), 1);
    // The answer is kept by the hook, which runs after the gateway has recorded it.
    ASSERT_TRUE(gw.WaitFor([&] {
        std::lock_guard<std::mutex> lock(keptMutex);
        return kept.size() == 1;
    }));
    std::uint8_t* earlierAnswer = kept.front();

    // What the call clears: the requests still out at that moment (on one channel, or all).
    std::set<std::uint8_t> cleared;
    auto clearing = [&](std::uint32_t channel) {
        const std::vector<std::uint8_t> back = gw.ReturnedTags();
        std::lock_guard<std::mutex> lock(keptMutex);
        for (const auto& [fill, where] : sent) {
            const bool returned = std::find(back.begin(), back.end(), fill) != back.end();
            if (!returned && (channel == ALL_CHANNELS || where.first == channel)) cleared.insert(fill);
        }
    };
    int sendResult = -1;
    int openResult = -1;
    bool deleted = false;
    auto call = [&] {
        switch (row.call) {
            case HostCall::ClearQueue:
                clearing(1);
                drv.ClearQueue(1);
                break;
            case HostCall::ClearAll:
                clearing(ALL_CHANNELS);
                drv.ClearAll();
                break;
            case HostCall::Close:
            case HostCall::CloseThenOpen:
                clearing(ALL_CHANNELS);
                drv.Close();
                if (row.call == HostCall::CloseThenOpen) openResult = drv.Open();
                break;
            case HostCall::Send:
                sendResult = send(kD, 1, sizes.small);
                break;
            case HostCall::RemoveChannel:
                drv.RemoveChannel(1);
                break;
            case HostCall::ClearOtherChannel:
                clearing(2);
                drv.ClearQueue(2);
                break;
            case HostCall::DWords:
                drv.SetDWord(1, DW_TRIES, 5);
                EXPECT_EQ(drv.GetDWord(1, DW_TRIES), 5u);
                break;
            case HostCall::DeleteAnswer:
                drv.Delete(earlierAnswer);
                deleted = true;
                break;
        }
    };
    std::thread helper;
    auto fromHost = [&] {
        helper = std::thread(call);
        if (row.call == HostCall::Close) {
            // Close waits for this thread to end: wait only until it has asked it to stop.
            const auto until = std::chrono::steady_clock::now() + RecordingGateway::kHangBound;
            while (drv.Connection() != 0 && std::chrono::steady_clock::now() < until)
                std::this_thread::yield();
        } else {
            helper.join();
        }
    };

    gw.Hold();
    gw.Arm(row.when, row.fromHostThread ? std::function<void()>(fromHost) : std::function<void()>(call));
    if (row.when == Callback::NotifyError) {
        ASSERT_EQ(send(kRefused, 1, 1, 1), 1);
    }
    ASSERT_EQ(send(kA, 1, sizes.large), 1);
    ASSERT_EQ(send(kB, 2, sizes.small), 1);
    ASSERT_EQ(send(kC, 1, sizes.large), 1);
    gw.Release();

    const bool settled = gw.WaitFor([&] { return gw.OutstandingCount() == 0; });
    ASSERT_TRUE(gw.WaitCallReturned());  // the callback is done with `helper`
    if (helper.joinable()) helper.join();
    drv.Close();
    gw.Disarm();
    ASSERT_TRUE(settled) << "requests still out: " << gw.OutstandingCount();
    EXPECT_TRUE(gw.Fired()) << "the thread never made the callback";

    EXPECT_EQ(gw.Faults(), std::vector<std::string>{});
    EXPECT_EQ(gw.OutstandingCount(), 0u);
    EXPECT_EQ(gw.CountLines(kEndLine), 1u);

    // The peer received only bytes of the requests as they were queued.
    std::set<std::uint8_t> fills;
    for (const auto& [fill, where] : sent) {
        if (fill != kRefused) fills.insert(fill);
    }
    for (const Bytes& block : wire()) {
        ASSERT_FALSE(block.empty());
        EXPECT_TRUE(fills.count(block[0]) == 1 && std::count(block.begin(), block.end(), block[0]) ==
                                                      static_cast<std::ptrdiff_t>(block.size()))
            << "a request block on the wire holds bytes that were never queued (first 0x" << std::hex
            << static_cast<int>(block[0]) << std::dec << ", " << block.size() << " bytes)";
    }

    // Answers: each is the echo of a request that was not cleared, at most once.
    std::set<std::uint8_t> answered;
    const auto answers = gw.Answers();
    for (const auto& answer : answers) {
        const Bytes& a = answer.data;
        ASSERT_FALSE(a.empty());
        const std::uint8_t fill = a[0];
        ASSERT_EQ(sent.count(fill), 1u) << "an answer that echoes no request";
        EXPECT_EQ(a, Bytes(sent.at(fill).second, fill)) << "answer to 0x" << std::hex << int(fill);
        EXPECT_EQ(cleared.count(fill), 0u) << "a cleared request was answered: 0x" << std::hex << int(fill);
        EXPECT_TRUE(answered.insert(fill).second) << "answered twice: 0x" << std::hex << int(fill);
    }
    // Everything that was neither cleared nor refused is answered, unless its channel went away.
    if (row.call != HostCall::RemoveChannel) {
        for (const auto& [fill, where] : sent) {
            if (fill == kRefused || cleared.count(fill) != 0) continue;
            EXPECT_EQ(answered.count(fill), 1u) << "no answer for 0x" << std::hex << int(fill);
        }
    }
    // Errors: only the refusal; a cleared request is not told about either.
    for (const auto& e : gw.Errors()) {
        const bool refusal = e.code == GW_ERR_REFUSED && row.when == Callback::NotifyError;
        const bool removed = e.code == GW_ERR_TRANSFER && row.call == HostCall::RemoveChannel;
        EXPECT_TRUE(refusal || removed) << "unexpected error: channel " << e.channel << ", code " << e.code;
    }
    if (row.call == HostCall::Send) {
        EXPECT_EQ(sendResult, 1);
    }
    if (row.call == HostCall::CloseThenOpen) {
        EXPECT_EQ(openResult, 0);  // refused on the thread itself
    }

    // The device is still whole: it opens again and serves a request.
    ASSERT_EQ(drv.Open(), 1);
    drv.AddChannel(1);
    const std::size_t answersBefore = gw.AnswerCount();
    ASSERT_EQ(send(kAfter, 1, sizes.small), 1);
    EXPECT_TRUE(gw.WaitFor([&] { return gw.AnswerCount() == answersBefore + 1; }));
    drv.Close();
    EXPECT_EQ(gw.OutstandingCount(), 0u);
    EXPECT_EQ(gw.Faults(), std::vector<std::string>{});

    gw.OnDataReceived(nullptr);
    for (std::uint8_t* answer : kept) {
        if (!(deleted && answer == earlierAnswer)) drv.Delete(answer);
    }
}

}  // namespace testsupport
