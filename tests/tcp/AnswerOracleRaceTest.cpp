// The answer oracle when a clear on one thread meets a Send still under way on another (the
// device's thread clearing from inside a callback while the host queues). A device may take the
// request into that clear or not; the oracle must accept each order and still judge what follows.
// A device stands in that lets the test pick the order inside its Send; a violation aborts the test
// with the oracle's request table.
#include <gtest/gtest.h>

#include <cstdint>
#include <deque>
#include <functional>
#include <thread>

#include "AnswerOracle.h"
#include "host/GatewayInterface.h"

namespace {

using answers::AnswerOracle;
using answers::Bytes;

// Queues like a device; `inSend` runs inside Send at the moment the test names.
class RacingDevice {
  public:
    enum class Order { ClearThenRefuse, QueueThenClear, ClearThenQueue };

    RacingDevice(AnswerOracle& oracle, Order order) : m_oracle(oracle), m_order(order) {}

    int Send(std::uint32_t channel, std::uint32_t, std::uint8_t* data, std::uint32_t size) {
        switch (m_order) {
            case Order::ClearThenRefuse:
                ClearFromAnotherThread(channel);
                m_oracle.NotifyError(channel, GW_ERROR_CLASS, GW_ERR_NOT_CONNECTED);
                return 0;
            case Order::QueueThenClear:
                m_queue.push_back({data, size});
                ClearFromAnotherThread(channel);
                return 1;
            case Order::ClearThenQueue:
                ClearFromAnotherThread(channel);
                m_queue.push_back({data, size});
                return 1;
        }
        return 0;
    }
    int ClearQueue(std::uint32_t) {
        const int count = static_cast<int>(m_queue.size());
        while (!m_queue.empty()) {
            m_oracle.FreeSendData(m_queue.front().data);
            m_queue.pop_front();
        }
        return count;
    }
    // Serves the head of the queue: its buffer back, then the echo.
    void ServeOne(std::uint32_t channel) {
        const Entry head = m_queue.front();
        m_queue.pop_front();
        const Bytes copy(head.data, head.data + head.size);
        m_oracle.FreeSendData(head.data);
        Bytes answer = copy;
        m_oracle.DataReceived(channel, answer.data(), static_cast<std::uint32_t>(answer.size()), nullptr);
    }
    std::size_t QueueLength() const { return m_queue.size(); }

  private:
    struct Entry {
        std::uint8_t* data;
        std::uint32_t size;
    };
    void ClearFromAnotherThread(std::uint32_t channel) {
        std::thread other([&] { m_oracle.ClearQueue(*this, channel); });
        other.join();
    }

    AnswerOracle& m_oracle;
    Order m_order;
    std::deque<Entry> m_queue;
};

struct RaceRow {
    const char* name;
    RacingDevice::Order order;
    AnswerOracle::State outcome;
};

class ClearBesideSend : public ::testing::TestWithParam<RaceRow> {};

TEST_P(ClearBesideSend, EitherOrderIsJudgedByWhatFollows) {
    const RaceRow& row = GetParam();
    AnswerOracle oracle;
    RacingDevice device(oracle, row.order);
    const int id = oracle.Send(device, 1, Bytes{1, 2, 3});
    EXPECT_EQ(id == -1, row.order == RacingDevice::Order::ClearThenRefuse);
    if (device.QueueLength() != 0) device.ServeOne(1);
    oracle.Check("end");
    ASSERT_EQ(oracle.Requests().size(), 1u);
    EXPECT_EQ(oracle.Requests()[0].state, row.outcome);
}

INSTANTIATE_TEST_SUITE_P(
    Orders, ClearBesideSend,
    ::testing::Values(
        // The clear finds nothing queued, then the closed device refuses the Send: the refusal's
        // error is the Send's own, not an error for no request in service.
        RaceRow{"ClearThenRefusal", RacingDevice::Order::ClearThenRefuse, AnswerOracle::State::Refused},
        // The Send got in first: the clear hands its buffer back, and nothing else may follow.
        RaceRow{"QueuedThenCleared", RacingDevice::Order::QueueThenClear, AnswerOracle::State::Cleared},
        // The clear came first and missed it: it is served and answered as usual.
        RaceRow{"ClearedAroundItThenServed", RacingDevice::Order::ClearThenQueue,
                AnswerOracle::State::Answered}),
    [](const auto& p) { return std::string(p.param.name); });

}  // namespace
