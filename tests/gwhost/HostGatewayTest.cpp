/*
 * Checks HostGateway, through which a driver gives request buffers back and delivers answers,
 * errors and trace text. The tests play the driver by calling the gateway directly and then
 * collect what it kept. Two ownership rules run through them: a request buffer is lent until
 * FreeSendData takes it back, and an answer's memory belongs to the driver's interface object and
 * must return to it through Delete. Complaints go to a temporary file that a test can read back.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>

#include "HostGateway.h"
#include "WholeLineStream.h"
#include "frame/DrvInterface.h"
#include "support/InertInterface.h"

namespace {

using namespace std::chrono_literals;
using gwhost::HostGateway;

// Only Delete matters here: it counts the answers handed back.
class CountingInterface final : public InertInterface {
  public:
    // The tests allocate their answers with new[], hence delete[].
    void Delete(void* buffer) override {
        delete[] static_cast<std::uint8_t*>(buffer);
        ++deleted;
    }
    std::atomic<int> deleted{0};
};

// Rewinding also writes out what is still buffered, so text just written is seen.
std::string ReadAll(std::FILE* file) {
    std::rewind(file);
    std::string text;
    char chunk[256];
    std::size_t got = 0;
    while ((got = std::fread(chunk, 1, sizeof chunk, file)) > 0) text.append(chunk, got);
    return text;
}

class HostGatewayTest : public testing::Test {
  protected:
    void TearDown() override {
        if (m_said != nullptr) std::fclose(m_said);
    }
    // A fresh file for each test, removed once closed. The gateways are locals of the test bodies,
    // so they are gone before TearDown closes the file they write to.
    std::FILE* m_said = std::tmpfile();
    CountingInterface m_device;
};

TEST_F(HostGatewayTest, AnswerFromAnotherThreadIsCollectedAndHandedBack) {
    HostGateway gateway(nullptr, m_said);
    const auto request = gateway.NewRequest({1, 2, 3});
    // Taken before the thread starts, so a change that comes before the wait begins still counts
    // and is not missed.
    const std::uint64_t seen = gateway.Changes();
    std::thread driver([&] {
        gateway.FreeSendData(request.data);  // the buffer comes back before the answer
        std::this_thread::sleep_for(5ms);
        gateway.DataReceived(1, new std::uint8_t[2]{0xab, 0xcd}, 2, &m_device);
    });
    // The returned buffer alone may end this wait; the join below ensures that the answer has
    // arrived too. The ten seconds only bound a hang.
    gateway.WaitForChange(seen, std::chrono::steady_clock::now() + 10s);
    driver.join();
    EXPECT_TRUE(gateway.TakeReturned(request));
    EXPECT_FALSE(gateway.TakeReturned(request));  // told once
    const auto heard = gateway.TakeHeard();
    ASSERT_TRUE(heard.has_value());
    EXPECT_FALSE(heard->failed);
    EXPECT_EQ(heard->answer, (std::vector<std::uint8_t>{0xab, 0xcd}));
    EXPECT_EQ(m_device.deleted, 1);
    EXPECT_EQ(gateway.ReleaseOutstanding(), 0u);
    EXPECT_EQ(gateway.Complaints(), 0u);
}

TEST_F(HostGatewayTest, AnswersAndErrorsKeepTheirOrderAndARefusalIsTheNewestError) {
    HostGateway gateway(nullptr, m_said);
    gateway.NotifyError(1, GW_ERROR_CLASS, GW_ERR_TRANSFER);
    gateway.DataReceived(1, new std::uint8_t[1]{7}, 1, &m_device);
    gateway.NotifyError(1, GW_ERROR_CLASS, GW_ERR_NOT_CONNECTED);
    // Takes the error reported last out of the queue; the older error and the answer stay, to be
    // heard in their order.
    const auto refusal = gateway.TakeLatestError();
    ASSERT_TRUE(refusal.has_value());
    EXPECT_EQ(refusal->errorCode, GW_ERR_NOT_CONNECTED);
    EXPECT_EQ(refusal->errorClass, GW_ERROR_CLASS);

    auto heard = gateway.TakeHeard();
    ASSERT_TRUE(heard.has_value());
    EXPECT_TRUE(heard->failed);
    EXPECT_EQ(heard->errorCode, GW_ERR_TRANSFER);
    heard = gateway.TakeHeard();
    ASSERT_TRUE(heard.has_value());
    EXPECT_FALSE(heard->failed);
    EXPECT_EQ(heard->answer, std::vector<std::uint8_t>{7});
    EXPECT_FALSE(gateway.TakeHeard().has_value());
    EXPECT_FALSE(gateway.TakeLatestError().has_value());

    const auto lost = gateway.NewRequest({3});
    EXPECT_FALSE(gateway.TakeReturned(lost));
    EXPECT_EQ(gateway.ReleaseOutstanding(), 1u);  // never handed back: said and freed
    EXPECT_NE(ReadAll(m_said).find("never handed its buffer back"), std::string::npos);
}

TEST_F(HostGatewayTest, BufferHandedBackTwiceOrUnknownIsAComplaint) {
    HostGateway gateway(nullptr, m_said);
    const auto request = gateway.NewRequest({});
    gateway.FreeSendData(request.data);
    gateway.FreeSendData(request.data);
    // Memory the gateway never lent and, being on the stack, must not be freed. With the second
    // return above it makes the two complaints.
    std::uint8_t stranger = 0;
    gateway.FreeSendData(&stranger);
    EXPECT_EQ(gateway.Complaints(), 2u);
    EXPECT_NE(ReadAll(m_said).find("not lent"), std::string::npos);
}

TEST_F(HostGatewayTest, UncollectedAnswersGoBackToTheDriver) {
    HostGateway gateway(nullptr, m_said);
    gateway.DataReceived(1, new std::uint8_t[1]{0}, 1, &m_device);
    gateway.DataReceived(1, new std::uint8_t[1]{0}, 1, &m_device);
    gateway.ReturnUncollectedAnswers();
    EXPECT_EQ(m_device.deleted, 2);
}

// DebugOut takes a va_list, so a variadic function is needed to make one.
void TraceLine(HostGateway& gateway, const char* format, ...) {
    va_list args;
    va_start(args, format);
    gateway.DebugOut(format, args);
    va_end(args);
}

TEST_F(HostGatewayTest, TraceWritesFormattedLinesAndBytesAsHex) {
    std::FILE* trace = std::tmpfile();
    HostGateway gateway(trace, m_said);
    const std::uint8_t frame[] = {0x01, 0x46, 0xff};
    gateway.StartDebugOut();
    TraceLine(gateway, "[%s(%ld)] sent: ", "Dev", 7L);
    gateway.DebugOutData(frame, 3);
    TraceLine(gateway, "[%s] done %d%%", "Dev", 100);
    gateway.EndDebugOut();
    // Outside StartDebugOut and EndDebugOut, with no line begun, the bytes get their own line
    // indented by two spaces; after "sent: " they completed that line.
    gateway.DebugOutData(frame, 1);
    EXPECT_EQ(ReadAll(trace), "[Dev(7)] sent: 01 46 ff\n[Dev] done 100%\n  01\n");
    std::fclose(trace);

    HostGateway quiet(nullptr, m_said);  // without a trace nothing is written anywhere
    TraceLine(quiet, "%s", "x");
    EXPECT_EQ(ReadAll(m_said), "");
}

// Only whole lines go out: a line one thread has begun waits for its end while another thread's
// lines and gwhost's own words (through a stream that passes whole lines, a last one without its
// end included) go out whole. One file takes the trace and gwhost's words, as stderr does.
TEST_F(HostGatewayTest, TraceLinesOfThreadsAndGwhostsWordsNeverCutIntoOneAnother) {
    HostGateway gateway(m_said, m_said);
    const std::uint8_t bytes[] = {0xab, 0xcd};
    // A line begun on the device's thread, ended there after the others have written.
    std::mutex step;
    std::condition_variable turn;
    // Becomes 1 once the device's line is begun and 2 once the others have written. This fixes the
    // order of the threads, so the interleaving is the same in each run.
    int stage = 0;
    std::thread device([&] {
        TraceLine(gateway, "[%s(%ld)] Read Ack for block %d, ", "Dev", 1L, 0);
        {
            std::unique_lock<std::mutex> lock(step);
            stage = 1;
            turn.notify_all();
            turn.wait(lock, [&] { return stage == 2; });
        }
        gateway.DebugOutData(bytes, 2);
        gateway.EndDebugOut();
    });
    {
        std::unique_lock<std::mutex> lock(step);
        turn.wait(lock, [&] { return stage == 1; });
    }
    TraceLine(gateway, "DrvBase::Send(C=%ld, m_iSendQueue=%d)\n", 1L, 2);
    {
        // The scope around these lines matters: its end destroys the buffer, which then hands on
        // the last line although that has no line end.
        gwhost::WholeLineBuffer lines([&gateway](const std::string& line) { gateway.Say(line); });
        std::ostream err(&lines);
        err << "error: the transfer failed"
            << " (class 1, code 0)\n"
            << "gwhost: 2 requests";
    }
    {
        std::lock_guard<std::mutex> lock(step);
        stage = 2;
    }
    turn.notify_all();
    device.join();
    // The device's line was begun first but comes last, since it was completed last.
    EXPECT_EQ(ReadAll(m_said),
              "DrvBase::Send(C=1, m_iSendQueue=2)\n"
              "error: the transfer failed (class 1, code 0)\n"
              "gwhost: 2 requests\n"
              "[Dev(1)] Read Ack for block 0, ab cd\n");
}

}  // namespace
