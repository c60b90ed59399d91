// The serial layer and the serial device on a COM port whose other end never answers. The port is
// a Wine mapping to a pseudo-terminal held by rm7000-sim --silent, set up by the end-to-end script,
// which names it in GWLINK_TEST_SILENT_PORT; without it these tests are skipped.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "SystemSupport.h"
#include "frame/GDrvDll.h"
#include "frame/Rm7000SerialType.h"
#include "host/GUtil.h"
#include "platform/ComPorts.h"
#include "platform/SerialPort.h"
#include "support/RecordingGateway.h"

namespace {

using Clock = std::chrono::steady_clock;
// Only a hang bound: the wake-up is immediate, the read it cuts short would last half a minute.
constexpr auto kHangBound = std::chrono::seconds(10);

// "COMn" of the silent line, or empty.
std::string SilentPort() {
    const char* name = std::getenv("GWLINK_TEST_SILENT_PORT");
    return name != nullptr ? name : "";
}

unsigned PortNumber(const std::string& name) {
    return static_cast<unsigned>(std::strtoul(name.c_str() + 3, nullptr, 10));
}

class Win32Serial : public ::testing::Test {
  protected:
    void SetUp() override {
        name = SilentPort();
        if (name.empty()) GTEST_SKIP() << "GWLINK_TEST_SILENT_PORT names no silent COM port";
    }
    std::string Path() const {
        return platform::ComPortPath(platform::Registry::Load(), SerialPortMapKey(), PortNumber(name));
    }

    std::string name;
};

TEST_F(Win32Serial, ReadTimesOutThenInterruptEndsAReadAtOnce) {
    platform::SerialPort port;
    ASSERT_TRUE(port.Open(Path()));
    platform::SerialSettings line;
    line.parity = platform::ParityNone;  // a pseudo-terminal under Wine takes no parity
    EXPECT_TRUE(port.Configure(line));
    platform::SerialPort other;
    // One owner at a time; Wine does not refuse a second open of a port, Windows does.
    if (!RunningUnderWine()) {
        EXPECT_FALSE(other.Open(Path()));
    }

    char buffer[16];
    port.SetReadTimeout(100);
    EXPECT_EQ(port.Read(buffer, sizeof buffer), 0);
    EXPECT_EQ(port.Write("\x01\x46", 2), 2);
    port.Purge(true, true);

    port.SetReadTimeout(30000);
    auto read = std::async(std::launch::async, [&] { return port.Read(buffer, sizeof buffer); });
    EXPECT_EQ(read.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
    const auto start = Clock::now();
    port.Interrupt();
    ASSERT_EQ(read.wait_for(kHangBound), std::future_status::ready);
    const auto woke = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
    EXPECT_EQ(read.get(), -1);
    RecordProperty("interrupt_wakes_read_ms", static_cast<int>(woke.count()));
    EXPECT_EQ(port.Read(buffer, sizeof buffer), -1);  // until the port is opened again
    port.Close();
    EXPECT_TRUE(other.Open(Path()));  // free again once closed
}

// As a host drives the device: through the exports and the interface, a request waits on the
// silent line with a channel time-out of half a minute, and Close returns at once.
TEST_F(Win32Serial, CloseOfTheDeviceReturnsAtOnceOnASilentLine) {
    ASSERT_EQ(GDrvDllInit(), 1);
    GUID serial{};
    ASSERT_TRUE(GuidFromString("{E99546A0-C30E-4398-9C4B-C3A6A2A937E6}", serial));
    const DeviceDescription* type = GDrvDllDescription(&serial);
    ASSERT_NE(type, nullptr);
    DeviceDescription configured(*type);
    ParameterDesc* port = configured.GetParameterById(1000, PARAM_TYPE_ENUM);
    ParameterDesc* parity = configured.GetParameterById(1002, PARAM_TYPE_ENUM);
    ASSERT_NE(port, nullptr);
    ASSERT_NE(parity, nullptr);
    ASSERT_EQ(port->GetParameter()->SetValue(name.c_str()), 1) << name << " is not among the probed ports";
    ASSERT_EQ(parity->GetParameter()->SetValue("No"), 1);

    testsupport::RecordingGateway gw;
    DrvInterface* device = GDrvDllCreateInterface(&gw, &configured);
    ASSERT_NE(device, nullptr);
    ASSERT_EQ(device->Open(), 1);
    device->AddChannel(1);
    device->SetDWord(1, 2, 30000);
    ASSERT_EQ(gw.Send(*device, 1, 0, {1, 2, 3}), 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));  // the thread now waits for a reply
    const auto start = Clock::now();
    device->Close();
    const auto closed = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
    EXPECT_LT(closed, kHangBound);
    RecordProperty("close_on_silent_line_ms", static_cast<int>(closed.count()));
    EXPECT_EQ(device->Connection(), 0);
    EXPECT_EQ(gw.OutstandingCount(), 0u);  // the request went back
    EXPECT_EQ(GDrvDllDestroyInterface(device), 1);
    EXPECT_EQ(gw.Faults(), std::vector<std::string>{});
}

}  // namespace
