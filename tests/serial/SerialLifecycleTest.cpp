// The "RM7000 serial" device's Open and Close against rm7000-sim on a pseudo-terminal: Close stops
// an exchange at its next attempt whatever DWord 1 says, and two Opens at the same moment leave
// one working device.
#include <gtest/gtest.h>

#include <chrono>
#include <latch>
#include <thread>

#include "SimProcess.h"
#include "frame/DeviceCatalogue.h"
#include "support/RecordingGateway.h"
#include "transports/DrvTemplateL2Rs232.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using testsupport::RecordingGateway;

// Takes its time between opening the port and starting the thread, as a slow port would, so
// that a second Open meets the first one half done.
class SlowOpeningRs232 : public DrvTemplateL2Rs232 {
  public:
    using DrvTemplateL2Rs232::DrvTemplateL2Rs232;
    int SetDCB(platform::SerialSettings* /*settings*/) override {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return 0;
    }
};

class SerialLifecycle : public ::testing::Test {
  protected:
    bool Start(const std::vector<std::string>& simArgs, bool slowOpen = false) {
        sim = std::make_unique<SimProcess>(simArgs, dir.File("frames.log"));
        if (sim->Path().empty()) return false;
        WriteSerialRegistry(dir.File("registry.reg"), {}, {{"COM1", sim->Path()}});
        catalogue.Build();
        GUID guid{};
        GuidFromString("{E99546A0-C30E-4398-9C4B-C3A6A2A937E6}", guid);
        desc = catalogue.EnabledDescription(guid);
        if (desc == nullptr) return false;
        drv = slowOpen ? std::make_unique<SlowOpeningRs232>(&gw, nullptr, desc)
                       : std::make_unique<DrvTemplateL2Rs232>(&gw, nullptr, desc);
        return true;
    }
    void TearDown() override {
        if (drv) {
            drv->Close();
            for (auto& [buffer, size] : gw.TakeKeptAnswers()) drv->Delete(buffer);
        }
        EXPECT_EQ(gw.Faults(), std::vector<std::string>{});
        EXPECT_EQ(gw.OutstandingCount(), 0u);
    }

    ScratchDir dir;
    RecordingGateway gw;
    DeviceCatalogue catalogue;
    DeviceDescription* desc = nullptr;
    std::unique_ptr<SimProcess> sim;
    std::unique_ptr<DrvTemplateL2Rs232> drv;
};

TEST_F(SerialLifecycle, CloseEndsTheRetriesOfASilentControllerWhateverTheTries) {
    ASSERT_TRUE(Start({"--silent"}));
    ASSERT_EQ(drv->Open(), 1);
    drv->AddChannel(1);
    drv->SetDWord(1, DW_TRIES, 0xFFFFFFFFu);
    drv->SetDWord(1, DW_TIMEOUT, 500);
    ASSERT_EQ(gw.Send(*drv, 1, 0, Bytes(300, 0x11)), 1);
    // The thread is in its retry loop once an attempt has failed.
    for (int i = 0; i < 1000 && drv->GetDWord(1, DW_ERRORS) == 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_GT(drv->GetDWord(1, DW_ERRORS), 0u);

    const std::uint32_t failuresBefore = drv->GetDWord(1, DW_ERRORS);
    const auto start = std::chrono::steady_clock::now();
    drv->Close();
    const auto took = std::chrono::steady_clock::now() - start;
    // A bound that only a loop going on with its tries would pass, however loaded the machine.
    EXPECT_LT(took, std::chrono::seconds(5));
    // The loop stopped at its next attempt: at most the attempt under way failed since. (A time-out
    // of half a second keeps a test thread that the machine holds back from seeing a later one.)
    EXPECT_LE(drv->GetDWord(1, DW_ERRORS) - failuresBefore, 1u);
    EXPECT_EQ(gw.ReturnedCount(), 1u);  // the request went back, cleared by Close
    EXPECT_EQ(gw.ErrorCount(), 0u);
    EXPECT_EQ(gw.AnswerCount(), 0u);
}

TEST_F(SerialLifecycle, TwoOpensAtTheSameMomentLeaveOneWorkingDevice) {
    ASSERT_TRUE(Start({}, true));
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        std::latch go(2);
        int results[2] = {-1, -1};
        std::thread first([&] {
            go.arrive_and_wait();
            results[0] = drv->Open();
        });
        go.arrive_and_wait();
        results[1] = drv->Open();
        first.join();
        ASSERT_EQ(results[0] + results[1], 1) << results[0] << " " << results[1];
        drv->AddChannel(1);
        const std::size_t answers = gw.AnswerCount();
        ASSERT_EQ(gw.Send(*drv, 1, 0, Bytes(10, static_cast<std::uint8_t>(round))), 1);
        ASSERT_TRUE(gw.WaitFor([&] { return gw.AnswerCount() + gw.ErrorCount() > answers; }));
        ASSERT_EQ(gw.ErrorCount(), 0u);
        EXPECT_EQ(gw.Answers().back().data, Bytes(10, static_cast<std::uint8_t>(round)));
        drv->Close();
        for (auto& [buffer, size] : gw.TakeKeptAnswers()) drv->Delete(buffer);
    }
}

}  // namespace
