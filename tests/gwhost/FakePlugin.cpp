// A plug-in for gwhost's tests: one device type "Fake" whose "Mode" says how it treats a request,
// so that every way a real driver can answer (or misbehave) can be shown to gwhost.
#include <condition_variable>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "frame/GDrvDll.h"
#include "host/GatewayInterface.h"

namespace {

// Flaky fails every third request and goes on; Drop fails every third request and then drops the
// connection as the Level 4 device does: the queue goes back unanswered, and Send is refused
// until the device is opened again.
enum Mode : std::uint32_t {
    // GDrvDllInit numbers the texts of "Mode" by their position in its list, so these values must
    // keep the same order as that list.
    kEcho = 0,
    kFail = 1,
    kSilent = 2,
    kTwice = 3,
    kNoOpen = 4,
    kFlaky = 5,
    kDrop = 6
};

const GUID kFakeGuid{0x12345678, 0x1234, 0x5678, {1, 2, 3, 4, 5, 6, 7, 8}};

// DebugOut takes a va_list, so the variable arguments are packed here.
void Trace(GatewayInterface* gateway, const char* format, ...) {
    va_list args;
    va_start(args, format);
    gateway->DebugOut(format, args);
    va_end(args);
}

// Serves its queue in order on a thread of its own, as a driver's communication thread does.
class FakeDevice final : public DrvInterface {
  public:
    // The mode is read once, from the device's own m_desc, so it stays fixed for the life of the
    // object. Without a "Mode" parameter the device echoes.
    FakeDevice(GatewayInterface* gateway, const DeviceDescription& desc) : m_gateway(gateway), m_desc(desc) {
        const ParameterDesc* mode = m_desc.GetParameterById(1, PARAM_TYPE_ENUM);
        m_mode = mode != nullptr ? mode->GetParameter()->GetNumber() : kEcho;
    }
    // Close has to join the worker before the members go, since destroying a std::thread that is
    // still joinable ends the process.
    ~FakeDevice() {
        Close();
        Say("[%s] destroyed\n");
    }

    void* Destroy(unsigned int flags) override { return DestroyInterfaceObject(this, flags); }

    // Only the pointer is queued, so the caller's bytes must stay in place until FreeSendData
    // hands them back. A refused request is never queued and gets no FreeSendData, just the error.
    // NotifyError runs after the lock is released, so a gateway that calls Send from inside it
    // does not block on m_mutex.
    int Send(std::uint32_t channel, std::uint32_t, std::uint8_t* data, std::uint32_t size) override {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (m_connected) {
                m_queue.push_back(Request{channel, data, size});
                m_wake.notify_all();
                return 1;
            }
        }
        m_gateway->NotifyError(channel, GW_ERROR_CLASS, GW_ERR_NOT_CONNECTED);
        return 0;
    }
    int Open() override {
        if (m_mode == kNoOpen || Connection() != 0) return 0;
        if (m_worker.joinable()) m_worker.join();  // it ended by itself when it dropped the connection
        // Taken only after the join: the ending worker may still need this mutex in DropQueue, and
        // joining while holding it would deadlock. The new thread waits on the same mutex in Serve
        // until Open has set everything.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_connected = true;
        m_stop = false;
        m_worker = std::thread([this] { Serve(); });
        return 1;
    }
    // The worker must end before the queue is dropped, because the request being answered stays at
    // the front of the queue while Answer reads its bytes. Dropping first would hand that buffer
    // back too early. A second Close finds no thread and an empty queue and only writes its trace
    // line again. It must not run on the worker itself, which cannot join itself.
    void Close() override {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_stop = true;
            m_wake.notify_all();
        }
        if (m_worker.joinable()) m_worker.join();
        DropQueue();
        Say("[%s] closed\n");
    }
    int DeviceCompatible(DeviceDescription*) override { return 1; }
    int Connection() override {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_connected ? 1 : 0;
    }
    void ClearAll() override {}
    int ClearQueue(std::uint32_t) override { return 1; }
    DeviceDescription* GetDescription() override { return &m_desc; }
    std::uint32_t Link(const char*) override { return 1; }
    int AddChannel(std::uint32_t) override { return 1; }
    int RemoveChannel(std::uint32_t) override { return 1; }
    std::uint32_t SetDWord(std::uint32_t, std::uint32_t, std::uint32_t) override { return 1; }
    std::uint32_t GetDWord(std::uint32_t, std::uint32_t) override { return 0; }
    std::uint32_t SetUserDWord(std::uint32_t, std::uint32_t, std::uint32_t) override { return 1; }
    std::uint32_t GetUserDWord(std::uint32_t, std::uint32_t) override { return 0; }
    // Answer makes its buffers with new[], so they have to come back here for the matching
    // delete[].
    void Delete(void* buffer) override { delete[] static_cast<std::uint8_t*>(buffer); }

  private:
    // The format must hold exactly one %s, which takes the device name.
    void Say(const char* format) {
        m_gateway->StartDebugOut();
        Trace(m_gateway, format, m_desc.GetName());
        m_gateway->EndDebugOut();
    }

    struct Request {
        std::uint32_t channel;
        std::uint8_t* data;
        std::uint32_t size;
    };

    void Serve() {
        for (;;) {
            Request r{};
            {
                std::unique_lock<std::mutex> lock(m_mutex);
                m_wake.wait(lock, [this] { return m_stop || !m_queue.empty(); });
                // A stop wins over waiting requests; Close then hands them back through DropQueue.
                if (m_stop || !m_connected) return;
                // Copied but not yet removed: Answer pops the request when it returns the buffer,
                // and DropQueue returns it if the connection is dropped instead.
                r = m_queue.front();
            }
            // The count moves only in the Flaky and Drop modes, as the test before && comes first.
            // Of seven requests the third and sixth fail.
            const bool failing = (m_mode == kFlaky || m_mode == kDrop) && ++m_served % 3 == 0;
            if (failing && m_mode == kDrop) {
                m_gateway->NotifyError(r.channel, GW_ERROR_CLASS, GW_ERR_TRANSFER);
                // The failed request is still at the front, so its buffer goes back here with the
                // others. The thread then ends, and Open joins it before starting a new one.
                DropQueue();
                return;
            }
            Answer(r, failing ? kFail : m_mode);
        }
    }

    void Answer(const Request& r, std::uint32_t mode) {
        // The answer is the request reversed, so that a test sees it was read.
        auto* answer = new std::uint8_t[r.size == 0 ? 1 : r.size];
        for (std::uint32_t i = 0; i < r.size; ++i) answer[i] = r.data[r.size - 1 - i];
        m_gateway->StartDebugOut();
        Trace(m_gateway, "[%s(%ld)] request of %u bytes: ", m_desc.GetName(), static_cast<long>(r.channel),
              r.size);
        m_gateway->DebugOutData(r.data, r.size);
        m_gateway->EndDebugOut();
        {
            // Removing the request and returning its buffer under one lock keeps DropQueue from
            // returning the same buffer again.
            std::lock_guard<std::mutex> lock(m_mutex);
            m_queue.pop_front();
            m_gateway->FreeSendData(r.data);
            // Returns the buffer a second time on purpose, so that gwhost's check on lent buffers
            // has something to catch.
            if (mode == kTwice) m_gateway->FreeSendData(r.data);
        }
        switch (mode) {
            case kFail:
                delete[] answer;
                m_gateway->NotifyError(r.channel, GW_ERROR_CLASS, GW_ERR_TRANSFER);
                break;
            // Neither an answer nor an error is reported, though the request buffer has already
            // gone back.
            case kSilent:
                delete[] answer;
                break;
            default:
                // The answer buffer passes to the gateway here, so it is not deleted on this path.
                m_gateway->DataReceived(r.channel, answer, r.size, this);
        }
    }

    // Hands every queued request back unanswered and refuses new ones.
    void DropQueue() {
        // Clearing m_connected under the same lock as the queue means no Send can add a request
        // after the clearing and leave it there with no worker.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_connected = false;
        for (const Request& r : m_queue) m_gateway->FreeSendData(r.data);
        m_queue.clear();
    }

    GatewayInterface* m_gateway;
    DeviceDescription m_desc;
    std::uint32_t m_mode = kEcho;
    // Not reset by Open, so the count of three runs on across a re-opening. Only the worker
    // touches it.
    std::uint32_t m_served = 0;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<Request> m_queue;
    bool m_connected = false;
    bool m_stop = false;
    std::thread m_worker;
};

// The description lives until the process ends, so the pointers handed out by the entry points
// below stay valid.
DeviceDescription& Catalogue() {
    static DeviceDescription fake;
    return fake;
}

}  // namespace

DllInfo* GDrvDllInfo() {
    static DllInfo info{0x01000000u, 0, "Test", "Fake plug-in for gwhost's tests"};
    return &info;
}

int GDrvDllInit() {
    if (std::getenv("FAKE_PLUGIN_INIT_FAILS") != nullptr) return 0;  // a catalogue it could not build
    DeviceDescription fake("Fake", "Answers as its Mode says");
    fake.SetGUID(kFakeGuid);
    ParameterEnum modes;
    for (const char* text : {"Echo", "Fail", "Silent", "Twice", "NoOpen", "Flaky", "Drop"}) {
        // Count is read before the text is added, giving Echo 0, Fail 1 and so on up to Drop 6.
        modes.AddValue(static_cast<std::uint32_t>(modes.Count()), text);
    }
    ParameterDesc mode(1, "Mode", &modes, nullptr);
    mode.GetParameter()->SetValue("Echo");
    fake.AddParameter(&mode);
    // Assigned into the existing object, so its address does not change.
    Catalogue() = fake;
    return 1;
}

DeviceDescription* GDrvDllDescription(const GUID* guid) {
    return guid != nullptr && IsEqualGUID(*guid, kFakeGuid) ? &Catalogue() : nullptr;
}
int GDrvDllExit() {
    return 1;
}
// The description must not be null, as it is dereferenced here.
DrvInterface* GDrvDllCreateInterface(GatewayInterface* gateway, DeviceDescription* desc) {
    return new FakeDevice(gateway, *desc);
}
int GDrvDllDestroyInterface(DrvInterface* iface) {
    iface->Destroy(DRV_DESTROY_FREE);
    return 1;
}
int GDrvDllAddInstances() {
    return 0;
}
int GDrvDllAddDevices(DeviceTable* table) {
    table->AddDevice(&Catalogue());
    return 1;
}
