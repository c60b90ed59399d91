// Interface objects: forwarding to the driver, the four trace lines with their results, the
// custom device type that never opens, and destruction that closes the driver first.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "CoreTestSupport.h"
#include "frame/DeviceInterfaceFactory.h"
#include "frame/DrvBaseInterface.h"

namespace {

using testsupport::RecordingGateway;
using Error = RecordingGateway::Error;

DeviceDescription CustomDescription() {
    DeviceDescription desc;
    desc.SetName("Template (Custom)");
    desc.SetInfoText("Template custom driver");
    GUID guid{};
    GuidFromString("{D7564DD2-0190-45FD-9B65-852EBA3269CA}", guid);
    desc.SetGUID(guid);
    // One user DWORD per channel makes index 0 valid and index 1 out of range; the SetUserDWord(2,
    // 1, 4) case below relies on that to get 0.
    desc.SetNumOfDWords(1);
    return desc;
}

class CustomInterfaceTest : public ::testing::Test {
  protected:
    // Runs even when the ASSERT_NE in a test body has failed, hence the null check.
    void TearDown() override {
        if (iface != nullptr) iface->Destroy(DRV_DESTROY_FREE);
    }

    // The order of these members matters: iface is initialised from the addresses of gw and desc,
    // so both must be declared before it.
    DeviceDescription desc = CustomDescription();
    RecordingGateway gw;
    DrvInterface* iface = CreateDeviceInterface(DeviceType::Custom, &gw, &desc);
};

TEST_F(CustomInterfaceTest, ChannelOperationsForwardAndTraceTheirResults) {
    ASSERT_NE(iface, nullptr);
    struct Case {
        std::uint32_t result;
        std::uint32_t expected;
        const char* line;  // nullptr: no trace
    };
    // The calls run while this array is initialised, from top to bottom, so the rows are a script:
    // channel 2 must be added before it is used and is removed last. Reordering rows changes the
    // results.
    const Case cases[] = {
        {static_cast<std::uint32_t>(iface->AddChannel(2)), 1, nullptr},
        {iface->SetUserDWord(2, 0, 7), 1, "[Template (Custom)] SetUserDWord(2, 0, 7) -> 1\n"},
        {iface->GetUserDWord(2, 0), 7, "[Template (Custom)] GetUserDWord(2, 0) -> 7\n"},
        {iface->GetDWord(2, 0), 1, "[Template (Custom)] GetDWord(2, 0) -> 1\n"},
        {iface->GetDWord(2, 13), 0, "[Template (Custom)] GetDWord(2, 13) -> 0\n"},
        {iface->SetDWord(ALL_CHANNELS, 2, 500), 3, "[Template (Custom)] SetDWord(-1, 2, 500) -> 3\n"},
        {iface->SetUserDWord(2, 1, 4), 0, "[Template (Custom)] SetUserDWord(2, 1, 4) -> 0\n"},
        {iface->Link("Plant A"), 1, "[Template (Custom)] Link to project 'Plant A'\n"},
        {static_cast<std::uint32_t>(iface->RemoveChannel(2)), 1, nullptr},
    };
    std::vector<std::string> expectedLines;
    for (const Case& c : cases) {
        EXPECT_EQ(c.result, c.expected) << (c.line != nullptr ? c.line : "(untraced)");
        if (c.line != nullptr) expectedLines.emplace_back(c.line);
    }
    // Comparing the whole list also proves that the rows with nullptr, adding and removing a
    // channel, wrote no line at all.
    EXPECT_EQ(gw.Lines(), expectedLines);
    EXPECT_STREQ(iface->GetDescription()->GetProjectName(), "Plant A");
    // Trace lines of the interface are not bracketed.
    for (const auto& record : gw.Trace()) EXPECT_EQ(record.kind, RecordingGateway::TraceKind::Line);
}

TEST_F(CustomInterfaceTest, NeverOpensSoEverySendIsRefusedAsNotConnected) {
    ASSERT_NE(iface, nullptr);
    // Repeated rounds show that a refused Open leaves nothing behind, and that Close without an
    // open device and Delete of null do no harm.
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(iface->Open(), 0);
        iface->Close();
        iface->Delete(nullptr);
    }
    EXPECT_EQ(iface->Connection(), 0);
    // The refusal shows up twice, as the result 0 and as one error for channel 9. The request was
    // never queued, so the clears below find nothing to hand back and ReturnedCount stays 0,
    // although ClearQueue still returns 1.
    EXPECT_EQ(gw.Send(*iface, 9, 0, {1, 2}), 0);
    EXPECT_EQ(gw.Errors(), (std::vector<Error>{{9, 1, 2}}));
    EXPECT_EQ(iface->ClearQueue(9), 1);
    iface->ClearAll();
    EXPECT_EQ(gw.ReturnedCount(), 0u);
    EXPECT_EQ(iface->DeviceCompatible(iface->GetDescription()), 1);
    EXPECT_EQ(iface->DeviceCompatible(&desc), 1);
}

TEST_F(CustomInterfaceTest, DescriptionIsTheDriversOwnCopy) {
    ASSERT_NE(iface, nullptr);
    // The pointer must be stable between calls and differ from the host's object, so that renaming
    // the host's description afterwards does not reach the driver.
    DeviceDescription* own = iface->GetDescription();
    EXPECT_NE(own, &desc);
    EXPECT_EQ(own, iface->GetDescription());
    EXPECT_TRUE(IsEqualGUID(own->GetGUID(), desc.GetGUID()));
    EXPECT_STREQ(own->GetName(), "Template (Custom)");
    desc.SetName("changed by the host");
    EXPECT_STREQ(own->GetName(), "Template (Custom)");
}

// An interface object over the fake driver, made like the concrete interface classes.
class FakeInterface final : public DrvBaseInterface {
  public:
    FakeInterface(GatewayInterface* gateway, DeviceDescription* desc) {
        auto* driver = new testsupport::FakeLinkDriver(gateway, this, desc);
        driver->SkipCloseInDestructor();  // the interface object must close it
        m_pDriver = driver;
    }
    // The driver was given a pointer to this object, so it has to go here, while the object is
    // still a complete FakeInterface.
    ~FakeInterface() { DestroyDriver(); }
    void* Destroy(unsigned int flags) override { return DestroyInterfaceObject(this, flags); }
};

TEST(InterfaceLifetime, DestroyingAnInterfaceWhoseDriverIsOpenClosesItFirst) {
    DeviceDescription desc = coretest::MakeDescription();
    RecordingGateway gw;
    auto* iface = new FakeInterface(&gw, &desc);
    ASSERT_EQ(iface->Open(), 1);
    iface->AddChannel(1);
    ASSERT_EQ(gw.Send(*iface, 1, 0, {1, 2}), 1);
    ASSERT_TRUE(gw.WaitFor([&] { return gw.AnswerCount() == 1; }));  // freed through the interface's Delete
    EXPECT_EQ(gw.Answers()[0].source, iface);
    // This request may be waiting, in service or already answered when the interface is deleted.
    // The checks below hold in each case: the thread ended once and no buffer is left outstanding.
    ASSERT_EQ(gw.Send(*iface, 1, 0, {3}), 1);
    delete iface;
    EXPECT_EQ(gw.CountLines(std::string("[") + coretest::kDeviceName + "] End send thread\n"), 1u);
    EXPECT_EQ(gw.OutstandingCount(), 0u);
    EXPECT_EQ(gw.Faults(), std::vector<std::string>{});
}

}  // namespace
