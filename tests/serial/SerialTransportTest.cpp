// The serial transport's Open and Close on a link that records what is asked of it: what a link
// that cannot open leaves behind, and that an open link is woken before it is released, released
// once per open, and read no more afterwards.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "ScriptedPort.h"
#include "support/RecordingGateway.h"
#include "transports/SerialTransport.h"

namespace {

using testsupport::RecordingGateway;

// Takes SerialLink's place: opens when told to, on a silent scripted line, and records each call
// of Open and Close in order.
class RecordingLink {
  public:
    bool Connect(DeviceDescription& /*desc*/, std::uint32_t quietMs, const SerialLink::SettingsHook& hook) {
        platform::SerialSettings settings;
        if (hook) hook(settings);
        Record("connect " + std::to_string(quietMs));
        m_bOpen = opens;
        return opens;
    }
    const std::string& FailureText() const { return failure; }
    bool IsOpen() const { return m_bOpen; }
    void SetReplyTimeout(std::uint32_t /*ms*/) {}
    void Purge() {}
    bool Lost() const { return false; }
    std::string LossText() const { return {}; }
    void Wake() { Record("wake"); }
    void Release() {
        Record("release");
        m_bOpen = false;
    }
    // The scripted line's time stands still.
    void RunOn(DrvClock& /*clock*/) {}
    TunnelPort& Line() { return m_line; }

    std::vector<std::string> Calls() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_calls;
    }

    bool opens = true;
    std::string failure;

  private:
    void Record(const std::string& call) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_calls.push_back(call);
    }

    std::mutex m_mutex;
    std::vector<std::string> m_calls;
    std::atomic<bool> m_bOpen{false};
    ScriptedPort m_line;
};

class RecordingSerial final : public SerialTransport<RecordingLink> {
  public:
    RecordingSerial(GatewayInterface* gateway, DeviceDescription* desc)
        : SerialTransport<RecordingLink>(gateway, nullptr, desc) {}
    ~RecordingSerial() override { Close(); }
    int SetDCB(platform::SerialSettings* /*settings*/) override {
        ++settingsSeen;
        return 0;
    }
    RecordingLink& Recorded() { return m_Link; }
    int settingsSeen = 0;
};

struct OpenRow {
    const char* name;
    bool opens;
    const char* failure;
    int result;
    std::vector<std::string> lines;  // the trace of Open
};

class SerialTransportOpen : public ::testing::TestWithParam<OpenRow> {};

TEST_P(SerialTransportOpen, TheLinksOutcomeIsOpensAndItsReasonTheTrace) {
    const OpenRow& row = GetParam();
    RecordingGateway gw;
    DeviceDescription desc("RM7000 serial");
    RecordingSerial drv(&gw, &desc);
    drv.Recorded().opens = row.opens;
    drv.Recorded().failure = row.failure;

    EXPECT_EQ(drv.Open(), row.result);
    EXPECT_EQ(gw.Lines(), row.lines);
    // The line must be quiet for 20 ms before the first frame of a fresh connection, and the
    // port sees its settings on their way to the port.
    EXPECT_EQ(drv.Recorded().Calls().front(), "connect 20");
    EXPECT_EQ(drv.settingsSeen, 1);
    EXPECT_EQ(gw.Send(drv, 1, 0, {1, 2}), row.result);
    drv.Close();
    // A link that did not open is not released; one that did, once, after it was woken (by the
    // host's Close or the thread's own, whichever came first; the other may wake it afterwards).
    const std::vector<std::string> calls = drv.Recorded().Calls();
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "release"), row.result);
    const auto release = std::find(calls.begin(), calls.end(), "release");
    EXPECT_TRUE(release == calls.end() || std::find(calls.begin(), release, "wake") != release);
    std::uint8_t buffer[8] = {};
    EXPECT_EQ(drv.DrvRead(buffer, sizeof buffer), SERIAL_LINK_CLOSED);
    EXPECT_EQ(drv.DrvWrite(buffer, sizeof buffer), SERIAL_LINK_CLOSED);
    EXPECT_EQ(gw.OutstandingCount(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Links, SerialTransportOpen,
    ::testing::Values(OpenRow{"Opens", true, "", 1, {}},
                      OpenRow{"RefusedWithAReason",
                              false,
                              "COM3 (/dev/ttyS2) cannot be opened: Busy",
                              0,
                              {"[RM7000 serial] Open: COM3 (/dev/ttyS2) cannot be opened: Busy\n"}},
                      OpenRow{"RefusedSilently", false, "", 0, {}}),
    [](const ::testing::TestParamInfo<OpenRow>& row) { return std::string(row.param.name); });

TEST(SerialTransportCycle, EveryOpenConnectsAgainAndEveryCloseReleasesOnce) {
    RecordingGateway gw;
    DeviceDescription desc("RM7000 serial");
    RecordingSerial drv(&gw, &desc);
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(drv.Open(), 1);
        EXPECT_EQ(drv.Open(), 0);  // already open: the link is not touched
        drv.Close();
        drv.Close();
    }
    const std::vector<std::string> calls = drv.Recorded().Calls();
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "connect 20"), 3);
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "release"), 3);
}

}  // namespace
