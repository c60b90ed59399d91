// Shared pieces of the core tests: a device description like the host's, and a driver fixture.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "host/GUtil.h"
#include "support/FakeLinkDriver.h"
#include "support/RecordingGateway.h"

namespace coretest {

inline constexpr const char* kDeviceName = "Fake device";

// A description with two user DWords and, optionally, "Motorola byteorder" set to "Yes".
inline DeviceDescription MakeDescription(bool motorola = false, std::uint32_t userDWords = 2) {
    DeviceDescription desc;
    desc.SetName(kDeviceName);
    desc.SetInfoText("Fake device for tests");
    desc.SetNumOfDWords(userDWords);
    ParameterEnum order;
    order.AddValue(0, "No");
    order.AddValue(1, "Yes");
    ParameterDesc byteOrder(100, "Motorola byteorder", &order, "");
    byteOrder.GetParameter()->SetValue(motorola ? "Yes" : "No");
    desc.AddParameter(&byteOrder);
    return desc;
}

// An open fake driver and its recording host; the fixture checks at the end that no request
// buffer was lost or returned twice.
class OpenDriverTest : public ::testing::Test {
  protected:
    void SetUp() override {
        driver = std::make_unique<testsupport::FakeLinkDriver>(&gw, nullptr, &desc);
        ASSERT_EQ(driver->Open(), 1);
    }
    void TearDown() override {
        driver->Close();
        for (auto& [buffer, size] : gw.TakeKeptAnswers()) driver->Delete(buffer);
        driver.reset();
        EXPECT_EQ(gw.Faults(), std::vector<std::string>{});
        EXPECT_EQ(gw.OutstandingCount(), 0u);
    }

    DeviceDescription desc = MakeDescription();
    testsupport::RecordingGateway gw;
    std::unique_ptr<testsupport::FakeLinkDriver> driver;
};

}  // namespace coretest
