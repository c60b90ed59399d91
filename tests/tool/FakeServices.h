// Stand-ins for everything the window unit's handlers reach outside themselves, recording what
// the handlers did on one shared timeline so that tests can check order as well as content.
#pragma once

#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/Form1.h"

namespace fwflash::testing {

using Timeline = std::vector<std::string>;

// The time of a test: it passes only when a fake waits.
struct FakeClock {
    std::chrono::steady_clock::time_point now{};
    void Pass(std::chrono::milliseconds d) { now += d; }
};

class FakeTcpClient final : public TcpClient {
  public:
    FakeTcpClient(Timeline& log, std::string name, FakeClock& clock)
        : log_(log), name_(std::move(name)), clock_(clock) {}

    void SetHost(const std::string& h) override { host = h; }
    void SetPort(std::uint16_t p) override { port = p; }
    void SetConnectTimeout(int ms) override { connectTimeoutMs = ms; }
    void SetReadTimeout(int ms) override { readTimeoutMs = ms; }

    bool Connect() override {
        ++connects;
        bool ok = defaultConnect;
        if (!connectResults.empty()) {
            ok = connectResults.front();
            connectResults.pop_front();
        }
        if (onConnect) onConnect();
        log_.push_back(name_ + (ok ? " connect " : " refused ") + host + ":" + std::to_string(port) + " " +
                       std::to_string(connectTimeoutMs));
        return ok;
    }
    bool Write(const std::uint8_t* data, std::size_t size) override {
        const bool ok = writes != failWriteAt;
        ++writes;
        log_.push_back(name_ + (ok ? " write " : " write failed ") + std::to_string(size));
        if (ok) written.insert(written.end(), data, data + size);
        return ok;
    }
    bool Flush() override {
        log_.push_back(name_ + " flush");
        return true;
    }
    // Each read takes the next scripted answer; it succeeds when that holds enough bytes.
    bool ReadExactly(std::uint8_t* data, std::size_t size) override {
        std::vector<std::uint8_t> answer;
        if (!answers.empty()) {
            answer = answers.front();
            answers.pop_front();
        }
        const bool ok = answer.size() >= size;
        log_.push_back(name_ + " read " + std::to_string(size) + " " + std::to_string(readTimeoutMs) +
                       (ok ? "" : " failed"));
        if (ok) std::copy_n(answer.begin(), size, data);
        return ok;
    }
    void Disconnect() override {
        ++disconnects;
        log_.push_back(name_ + " disconnect");
    }
    void Abort() override {
        ++disconnects;
        ++aborts;
        log_.push_back(name_ + " abort");
    }
    // Each look takes the next scripted state; once they are used up, the last one stays (at
    // first: everything taken).
    Delivery Outstanding() override {
        if (onOutstanding) return onOutstanding();
        if (!deliveries.empty()) {
            delivery = deliveries.front();
            deliveries.pop_front();
        }
        return delivery;
    }
    // Data while a scripted answer waits; otherwise the next scripted event, then `lastEvent`.
    // A quiet wait lets the whole time pass.
    PeerEvent AwaitPeer(int milliseconds) override {
        PeerEvent e = lastEvent;
        if (!answers.empty()) {
            e = PeerEvent::Data;
        } else if (!peerEvents.empty()) {
            e = peerEvents.front();
            peerEvents.pop_front();
        }
        if (e == PeerEvent::Quiet) clock_.Pass(std::chrono::milliseconds(milliseconds));
        static const char* const kNames[] = {"quiet", "data", "closed", "reset"};
        log_.push_back(name_ + " await " + std::to_string(milliseconds) + " " + kNames[static_cast<int>(e)]);
        return e;
    }
    std::string LastError() const override { return "scripted failure"; }

    std::string host;
    std::uint16_t port = 0;
    int connectTimeoutMs = 0;
    int readTimeoutMs = 0;
    bool defaultConnect = true;
    std::deque<bool> connectResults;
    std::deque<std::vector<std::uint8_t>> answers;
    std::size_t failWriteAt = static_cast<std::size_t>(-1);
    std::function<void()> onConnect;
    std::deque<Delivery> deliveries;
    Delivery delivery;
    std::function<Delivery()> onOutstanding;
    std::deque<PeerEvent> peerEvents;
    PeerEvent lastEvent = PeerEvent::Closed;

    std::vector<std::uint8_t> written;
    std::size_t writes = 0;
    int connects = 0;
    int disconnects = 0;
    int aborts = 0;

  private:
    Timeline& log_;
    std::string name_;
    FakeClock& clock_;
};

// Cancelling leaves the file name as it was, so a test can check that the earlier choice survives.
class FakeDialog final : public FileDialog {
  public:
    bool Execute() override {
        ++shown;
        if (!choice) return false;
        fileName = *choice;
        return true;
    }
    std::string FileName() const override { return fileName; }
    void SetFileName(const std::string& name) override { fileName = name; }

    std::optional<std::string> choice;  // nothing: the user cancels
    std::string fileName;
    int shown = 0;
};

class MemorySettings final : public SettingsStore {
  public:
    // A name that was never stored gives no value, which differs from a stored empty string. Tests
    // can fill the map beforehand to act as saved settings.
    std::optional<std::string> ReadString(const std::string& name) override {
        const auto it = values.find(name);
        return it == values.end() ? std::nullopt : std::optional<std::string>(it->second);
    }
    bool WriteString(const std::string& name, const std::string& text) override {
        values[name] = text;
        return true;
    }
    std::string LastError() const override { return {}; }

    std::map<std::string, std::string> values;
};

// No process is started; the timeline entry shows when the command would have run relative to the
// network calls.
class CountingRunner final : public CommandRunner {
  public:
    explicit CountingRunner(Timeline& log) : log_(log) {}
    void Start() override {
        ++starts;
        log_.push_back("arp");
    }
    int starts = 0;

  private:
    Timeline& log_;
};

// The hook runs inside ProcessMessages, which lets a test act in the middle of a running handler,
// as a user's click would. The entry is logged before the hook, so whatever the hook logs follows
// it.
class HookPump final : public MessagePump {
  public:
    explicit HookPump(Timeline& log) : log_(log) {}
    void ProcessMessages() override {
        ++calls;
        log_.push_back("pump");
        if (hook) hook();
    }
    int calls = 0;
    std::function<void()> hook;

  private:
    Timeline& log_;
};

class RecordingSleeper final : public Sleeper {
  public:
    RecordingSleeper(Timeline& log, FakeClock& clock) : log_(log), clock_(clock) {}
    void Sleep(std::chrono::milliseconds d) override {
        log_.push_back("sleep " + std::to_string(d.count()));
        clock_.Pass(d);
    }
    std::chrono::steady_clock::time_point Now() override { return clock_.now; }

  private:
    Timeline& log_;
    FakeClock& clock_;
};

class RecordingView final : public FormView {
  public:
    void StatusChanged(const std::string& text) override { statuses.push_back(text); }
    void GaugeChanged(int progress, Rgb color) override {
        // Only a repeat of the latest value is dropped: 0, 5, 5, 0 is kept as 0, 5, 0. The colour
        // is taken on every call, even when the progress is unchanged.
        if (progresses.empty() || progresses.back() != progress) progresses.push_back(progress);
        lastColor = color;
    }
    void VersionChanged(const std::string& text) override { versions.push_back(text); }
    void Problem(const std::string& text) override { problems.push_back(text); }
    void CloseRequested() override { ++closeRequests; }

    std::vector<std::string> statuses;
    std::vector<int> progresses;  // each new value once
    std::vector<std::string> versions;
    std::vector<std::string> problems;
    Rgb lastColor = kGaugeSkyBlue;
    int closeRequests = 0;
};

// The window unit with every service faked.
struct FormHarness {
    FormHarness(ModulePorts ports = {})
        : versionClient(log, "version", clock),
          uploadClient(log, "upload", clock),
          runner(log),
          pump(log),
          sleeper(log, clock),
          form({versionClient, uploadClient, dialog, settings, runner, pump, sleeper, view}, ports) {
        closing = false;
    }
    ~FormHarness() { closing = false; }

    // Entries of the timeline that start with `prefix`.
    std::vector<std::string> Events(const std::string& prefix) const {
        // The prefix "version" picks out all entries of that client in their order, and "version
        // connect" only its successful connections.
        std::vector<std::string> out;
        for (const auto& e : log) {
            if (e.rfind(prefix, 0) == 0) out.push_back(e);
        }
        return out;
    }

    Timeline log;
    FakeClock clock;
    FakeTcpClient versionClient;
    FakeTcpClient uploadClient;
    FakeDialog dialog;
    MemorySettings settings;
    CountingRunner runner;
    HookPump pump;
    RecordingSleeper sleeper;
    RecordingView view;
    TForm1 form;
};

// An 11-byte version answer carrying bytes 9 and 10 as given.
inline std::vector<std::uint8_t> VersionAnswer(std::uint8_t b9, std::uint8_t b10) {
    // Counted from 0, the two given bytes are the last ones, so the answer satisfies a read of 11
    // bytes but fails one of 12.
    return {0x00, 0x00, 0x00, 0x00, 0x05, 0x00, 0xFF, 0x03, 0x02, b9, b10};
}

}  // namespace fwflash::testing
