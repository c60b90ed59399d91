// The "RM7000 serial" driver end to end: DrvTemplateL2Rs232 on a pseudo-terminal served by
// rm7000-sim, configured through the registry file and the catalogue as the host would.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <thread>

#include "AnswerHandlers.h"
#include "SimProcess.h"
#include "frame/DeviceCatalogue.h"
#include "support/RecordingGateway.h"
#include "transports/DrvTemplateL2Rs232.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using testsupport::RecordingGateway;

GUID SerialGuid() {
    GUID guid{};
    GuidFromString("{E99546A0-C30E-4398-9C4B-C3A6A2A937E6}", guid);
    return guid;
}

Bytes Counting(std::size_t size) {
    Bytes b(size);
    for (std::size_t i = 0; i < size; ++i) b[i] = static_cast<std::uint8_t>(i * 7 + 3);
    return b;
}

// The data lengths of the request blocks in the simulator's log.
std::vector<std::size_t> BlockLengths(const SimProcess& sim) {
    std::vector<std::size_t> lengths;
    for (const std::string& line : sim.LogLines("rx ")) {
        if (line.rfind("rx next", 0) == 0) continue;
        lengths.push_back(std::stoul(line.substr(line.find("len=") + 4)));
    }
    return lengths;
}

class SerialDevice : public ::testing::Test {
  protected:
    // Starts a simulator, maps COM1 to it and builds the serial description from the registry.
    bool Start(const std::vector<std::string>& simArgs, const std::vector<std::string>& values = {}) {
        sim = std::make_unique<SimProcess>(simArgs, dir.File("frames.log"));
        if (sim->Path().empty()) return false;
        WriteSerialRegistry(dir.File("registry.reg"), values, {{"COM1", sim->Path()}});
        catalogue.Build();
        desc = catalogue.EnabledDescription(SerialGuid());
        return desc != nullptr;
    }
    // A reply that comes at all comes within milliseconds; the time-out only bounds the waits on
    // replies that a test makes the simulator leave out.
    void OpenDriver(std::uint32_t timeoutMs = 1000, std::uint32_t tries = 3) {
        drv = std::make_unique<DrvTemplateL2Rs232>(&gw, nullptr, desc);
        ASSERT_EQ(drv->Open(), 1);
        drv->AddChannel(1);
        drv->SetDWord(1, DW_TIMEOUT, timeoutMs);
        drv->SetDWord(1, DW_TRIES, tries);
    }
    std::size_t Outcomes() const { return gw.AnswerCount() + gw.ErrorCount(); }
    void Carry(const Bytes& request) {
        const std::size_t before = Outcomes();
        ASSERT_EQ(gw.Send(*drv, 1, 0, request), 1);
        ASSERT_TRUE(gw.WaitFor([&] { return Outcomes() == before + 1; }));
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

TEST_F(SerialDevice, CarriesRequestsOfManySizesOnOneOpenDevice) {
    ASSERT_TRUE(Start({}));
    OpenDriver();
    const std::size_t sizes[] = {3000, 1, 128, 300};
    for (std::size_t size : sizes) Carry(Counting(size));
    ASSERT_EQ(gw.AnswerCount(), std::size(sizes));
    for (std::size_t i = 0; i < std::size(sizes); ++i) EXPECT_EQ(gw.Answers()[i].data, Counting(sizes[i]));

    // The 3000-byte request, first on a fresh device: ten blocks of 128, then the block grows to 244.
    std::vector<std::size_t> lengths = BlockLengths(*sim);
    ASSERT_GE(lengths.size(), 18u);
    std::vector<std::size_t> first(lengths.begin(), lengths.begin() + 18);
    std::vector<std::size_t> expected(10, 128);
    expected.insert(expected.end(), 7, 244);
    expected.push_back(3000 - 1280 - 7 * 244);
    EXPECT_EQ(first, expected);

    // A request of 0 bytes cannot be carried; it fails instead of picking up an old answer.
    Carry({});
    EXPECT_EQ(gw.Errors(), (std::vector<RecordingGateway::Error>{{1, 1, 0}}));
    EXPECT_EQ(gw.AnswerCount(), std::size(sizes));
}

TEST_F(SerialDevice, ReceivesAnswersOfManySizes) {
    ASSERT_TRUE(Start({"--handler", "sized"}));
    OpenDriver();
    const std::size_t sizes[] = {1, 244, 245, 5500};
    for (std::size_t size : sizes)
        Carry({static_cast<std::uint8_t>(size & 0xFF), static_cast<std::uint8_t>(size >> 8)});
    ASSERT_EQ(gw.AnswerCount(), std::size(sizes));
    for (std::size_t i = 0; i < std::size(sizes); ++i) {
        const Bytes answer = gw.Answers()[i].data;
        ASSERT_EQ(answer.size(), sizes[i]);
        for (std::size_t j = 0; j < answer.size(); ++j) ASSERT_EQ(answer[j], PatternByte(j));
    }
}

TEST_F(SerialDevice, TheBlockShrinksOnABadLineAsTheControllerSees) {
    // Replies 1 to 12 serve the first request; 13 to 16 (the second request's first block) are
    // damaged.
    ASSERT_TRUE(Start({"--handler", "pattern:1", "--corrupt", "13-16"}));
    OpenDriver(1000, 5);
    Carry(Counting(128 * 10 + 244 * 2));
    Carry(Counting(600));
    std::vector<std::size_t> expected(10, 128);
    expected.insert(expected.end(), {244, 244, 244, 244, 244, 244, 128, 128, 128, 128, 88});
    EXPECT_EQ(BlockLengths(*sim), expected);
    EXPECT_EQ(gw.AnswerCount(), 2u);
}

TEST_F(SerialDevice, SurvivesLostDamagedAndMisaddressedReplies) {
    // 300 bytes: replies 1 and 2 acknowledge blocks 1 and 2, the reply to block 3 carries the answer.
    ASSERT_TRUE(Start({"--drop", "1", "--corrupt", "3", "--wrong-address", "5", "--wrong-function", "6"}));
    OpenDriver(200, 5);
    Carry(Counting(300));
    ASSERT_EQ(gw.AnswerCount(), 1u);
    EXPECT_EQ(gw.Answers()[0].data, Counting(300));
    // Each of the four bad replies cost one failed attempt and one repeated block (a machine
    // slower than the time-out may add more).
    EXPECT_GE(drv->GetDWord(1, DW_ERRORS), 4u);
    EXPECT_GE(sim->LogLines("rx repeat").size(), 4u);
}

TEST_F(SerialDevice, ASilentControllerEndsTheRequestWithTransferFailed) {
    ASSERT_TRUE(Start({"--silent"}));
    OpenDriver(50, 2);
    Carry(Counting(10));
    EXPECT_EQ(gw.Errors(), (std::vector<RecordingGateway::Error>{{1, 1, 0}}));
    EXPECT_EQ(gw.CountLines("[RM7000 serial(1)] Send: Error\n"), 1u);
}

// The adapter pulled out while the device is idle: the next request meets the lost port and fails
// at once whatever its tries, the device closes itself, Open fails while the adapter is out and
// works again once it is back under the same name.
TEST_F(SerialDevice, AnAdapterPulledWhileIdleClosesTheDeviceUntilItIsBack) {
    const std::string link = dir.File("adapter");
    ASSERT_TRUE(Start({"--link", link}));
    OpenDriver(1000, 0xFFFFFFFFu);
    Carry(Counting(10));
    sim->Signal(SIGUSR1);
    ASSERT_TRUE(PollUntil([&] { return !sim->LogLines("unplugged").empty(); }));
    Carry(Counting(10));
    ASSERT_TRUE(gw.WaitFor([&] { return gw.CountLines("[RM7000 serial] End send thread\n") == 1; }));
    EXPECT_EQ(gw.Errors(), (std::vector<RecordingGateway::Error>{{1, 1, 0}}));
    // The first frame's write meets the closed terminal.
    EXPECT_EQ(gw.CountLines("[RM7000 serial(1)] Port: Error, COM1 (" + link +
                            ") is gone: a write failed (Input/output error); the device closes\n"),
              1u);
    EXPECT_EQ(drv->Connection(), 0);
    EXPECT_EQ(drv->Open(), 0);
    sim->Signal(SIGUSR2);
    ASSERT_TRUE(PollUntil([&] { return sim->LogLines("plugged in").size() == 2; }));
    ASSERT_EQ(drv->Open(), 1);
    drv->SetDWord(1, DW_TRIES, 3);
    Carry(Counting(300));
    EXPECT_EQ(gw.Answers().size(), 2u);
    EXPECT_EQ(gw.Answers().back().data, Counting(300));
}

TEST_F(SerialDevice, AnotherStationAddressGetsNoAnswer) {
    ASSERT_TRUE(Start({"--address", "7"}, {"\"Address\"=\"01\""}));
    OpenDriver(50, 2);
    Carry(Counting(10));
    EXPECT_EQ(gw.Errors(), (std::vector<RecordingGateway::Error>{{1, 1, 0}}));
    EXPECT_TRUE(sim->LogLines("tx").empty());
}

TEST_F(SerialDevice, TalksToTheConfiguredStationAndLineSettings) {
    ASSERT_TRUE(Start({"--address", "7"}, {"\"Address\"=\"07\"", "\"Baudrate\"=\"9600\"", "\"Parity\"=\"No\"",
                                           "\"Stop bits\"=\"2\""}));
    OpenDriver();
    Carry(Counting(5));
    ASSERT_EQ(gw.AnswerCount(), 1u);
}

// A channel time-out of 0 waits the default 1000 ms for a reply, not whatever another channel's
// request left on the port: a refused request on a channel with 20 ms comes first, and the
// controller replies after 400 ms.
TEST_F(SerialDevice, ChannelTimeOutOfZeroWaitsTheDefault) {
    ASSERT_TRUE(Start({"--delay", "400"}));
    OpenDriver(0, 1);
    drv->AddChannel(2);
    drv->SetDWord(2, DW_TIMEOUT, 20);
    ASSERT_EQ(gw.Send(*drv, 2, 1, {9}), 1);
    ASSERT_TRUE(gw.WaitFor([&] { return Outcomes() == 1; }));
    Carry(Counting(5));
    EXPECT_EQ(gw.Errors(), (std::vector<RecordingGateway::Error>{{2, 1, 1}}));
    ASSERT_EQ(gw.AnswerCount(), 1u);
    EXPECT_EQ(gw.Answers()[0].data, Counting(5));
}

TEST_F(SerialDevice, CloseDuringAnExchangeOnASilentLineReturnsPromptly) {
    ASSERT_TRUE(Start({"--silent"}));
    OpenDriver(1000, 3);  // left alone, this request would take about 15 seconds to fail
    ASSERT_EQ(gw.Send(*drv, 1, 0, Counting(10)), 1);
    ASSERT_EQ(gw.Send(*drv, 1, 0, Counting(10)), 1);
    ASSERT_TRUE(PollUntil([&] { return !sim->LogLines("rx").empty(); }));
    const auto start = std::chrono::steady_clock::now();
    drv->Close();
    // Only a bound against a hang: the literal wait would be five seconds and a forced stop.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
    EXPECT_EQ(gw.ReturnedCount(), 2u);
    EXPECT_EQ(drv->Connection(), 0);
}

// After a reply that was not taken, the next frame waits for a quiet line for one time-out, here
// five seconds: the controller damages its first reply, so the try fails at once and the thread
// waits. Close ends that wait at once.
TEST_F(SerialDevice, CloseEndsTheWaitForAQuietLine) {
    ASSERT_TRUE(Start({"--corrupt", "1"}));
    OpenDriver(5000, 3);
    ASSERT_EQ(gw.Send(*drv, 1, 0, Counting(20)), 1);
    // The thread is in the wait once the first try has failed.
    for (int i = 0; i < 1000 && drv->GetDWord(1, DW_ERRORS) == 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_GT(drv->GetDWord(1, DW_ERRORS), 0u);
    const auto start = std::chrono::steady_clock::now();
    drv->Close();
    // Only a bound against a hang: a wait that Close could not end would last about five seconds.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    EXPECT_EQ(gw.ReturnedCount(), 1u);
    EXPECT_EQ(gw.ErrorCount() + gw.AnswerCount(), 0u);
}

TEST_F(SerialDevice, DestroyingAnOpenDriverStopsItsThreadFirst) {
    ASSERT_TRUE(Start({"--silent"}));
    OpenDriver();
    ASSERT_EQ(gw.Send(*drv, 1, 0, Counting(10)), 1);
    ASSERT_TRUE(PollUntil([&] { return !sim->LogLines("rx").empty(); }));
    drv.reset();  // no Close: the thread is in the middle of a read on the silent line
    EXPECT_EQ(gw.ReturnedCount(), 1u);
}

TEST_F(SerialDevice, OpensAgainAfterCloseAndRefusesAPortThatIsNotThere) {
    ASSERT_TRUE(Start({}));
    OpenDriver();
    EXPECT_EQ(drv->Open(), 0);  // already open
    drv->Close();
    ASSERT_EQ(drv->Open(), 1);
    Carry(Counting(20));
    EXPECT_EQ(gw.AnswerCount(), 1u);
    drv->Close();

    WriteSerialRegistry(dir.File("missing.reg"), {}, {{"COM1", dir.File("no-such-tty")}});
    DrvTemplateL2Rs232 missing(&gw, nullptr, desc);
    EXPECT_EQ(missing.Open(), 0);

    DeviceDescription bare("RM7000 serial");
    bare.SetGUID(SerialGuid());
    bare.AddParameter(desc->GetParameterById(serial_param::PORT, PARAM_TYPE_ENUM));
    DrvTemplateL2Rs232 incomplete(&gw, nullptr, &bare);
    EXPECT_EQ(incomplete.Open(), 0);  // no "Baudrate"
}

TEST_F(SerialDevice, TwoDevicesRunSideBySideEachWithItsOwnTunnel) {
    ASSERT_TRUE(Start({"--handler", "pattern:700"}));
    SimProcess second({}, dir.File("second.log"));
    ASSERT_FALSE(second.Path().empty());
    WriteSerialRegistry(dir.File("two.reg"), {"\"Port\"=\"COM2\""},
                        {{"COM1", sim->Path()}, {"COM2", second.Path()}});
    DeviceCatalogue other;
    other.Build();
    OpenDriver();
    DrvTemplateL2Rs232 drv2(&gw, nullptr, other.EnabledDescription(SerialGuid()));
    ASSERT_EQ(drv2.Open(), 1);
    drv2.AddChannel(2);
    drv2.SetDWord(2, DW_TIMEOUT, 1000);
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(gw.Send(*drv, 1, 0, Counting(400)), 1);
        ASSERT_EQ(gw.Send(drv2, 2, 0, Counting(900)), 1);
    }
    ASSERT_TRUE(gw.WaitFor([&] { return Outcomes() == 6; }));
    drv2.Close();
    for (const auto& answer : gw.Answers()) {
        if (answer.channel == 1) {
            EXPECT_EQ(answer.data.size(), 700u);
        } else {
            EXPECT_EQ(answer.data, Counting(900));
        }
    }
    EXPECT_EQ(gw.ErrorCount(), 0u);
    for (auto& [buffer, size] : gw.TakeKeptAnswers()) drv2.Delete(buffer);
}

TEST_F(SerialDevice, TellsCompatibleDescriptionsApart) {
    ASSERT_TRUE(Start({}));
    drv = std::make_unique<DrvTemplateL2Rs232>(&gw, nullptr, desc);
    auto variant = [&](std::uint32_t id, const char* value) {
        DeviceDescription d(*desc);
        if (id != 0) d.GetParameterById(id, PARAM_TYPE_ENUM)->GetParameter()->SetValue(value);
        return d;
    };
    DeviceDescription same = variant(0, nullptr);
    EXPECT_EQ(drv->DeviceCompatible(&same), 3);
    DeviceDescription otherBaud = variant(serial_param::BAUDRATE, "9600");
    EXPECT_EQ(drv->DeviceCompatible(&otherBaud), 0);
    DeviceDescription otherAddress = variant(serial_param::ADDRESS, "05");
    EXPECT_EQ(drv->DeviceCompatible(&otherAddress), 0);
    DeviceDescription otherType(*desc);
    otherType.SetGUID(GUID{1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}});
    EXPECT_EQ(drv->DeviceCompatible(&otherType), 1);
    DeviceDescription noPort("RM7000 serial");
    noPort.SetGUID(SerialGuid());
    EXPECT_EQ(drv->DeviceCompatible(&noPort), 2);
    drv.reset();
}

TEST_F(SerialDevice, AnnouncesTheBufferSizeFromTheRegistry) {
    ASSERT_TRUE(Start({}, {"\"Buffersize\"=dword:00001000"}));
    DrvTemplateL2Rs232 configured(&gw, nullptr, desc);
    configured.AddChannel(1);
    EXPECT_EQ(configured.GetDWord(1, DW_TARGET_BUFFER), 4096u);
    WriteSerialRegistry(dir.File("plain.reg"), {}, {});
    DrvTemplateL2Rs232 plain(&gw, nullptr, desc);
    plain.AddChannel(1);
    EXPECT_EQ(plain.GetDWord(1, DW_TARGET_BUFFER), 2048u);
}

}  // namespace
