// A plug-in for gwhost's tests: one device type "Fake" whose "Mode" says how it treats a request,
// so that every way a real driver can answer (or misbehave) can be shown to gwhost.
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "frame/GDrvDll.h"
#include "host/GatewayInterface.h"

namespace {

enum Mode : std::uint32_t { kEcho = 0, kFail = 1, kSilent = 2, kTwice = 3, kNoOpen = 4 };

const GUID kFakeGuid{0x12345678, 0x1234, 0x5678, {1, 2, 3, 4, 5, 6, 7, 8}};

void Trace(GatewayInterface* gateway, const char* format, ...) {
    va_list args;
    va_start(args, format);
    gateway->DebugOut(format, args);
    va_end(args);
}

class FakeDevice final : public DrvInterface {
  public:
    FakeDevice(GatewayInterface* gateway, const DeviceDescription& desc) : m_gateway(gateway), m_desc(desc) {
        const ParameterDesc* mode = m_desc.GetParameterById(1, PARAM_TYPE_ENUM);
        m_mode = mode != nullptr ? mode->GetParameter()->GetNumber() : kEcho;
    }
    ~FakeDevice() override { Close(); }

    int Send(std::uint32_t channel, std::uint32_t, std::uint8_t* data, std::uint32_t size) override {
        if (!m_open) {
            m_gateway->NotifyError(channel, GW_ERROR_CLASS, GW_ERR_NOT_CONNECTED);
            return 0;
        }
        Join();
        m_worker = std::thread([this, channel, data, size] { Serve(channel, data, size); });
        return 1;
    }
    int Open() override {
        m_open = m_mode != kNoOpen;
        return m_open ? 1 : 0;
    }
    void Close() override {
        Join();
        m_open = false;
    }
    int DeviceCompatible(DeviceDescription*) override { return 1; }
    int Connection() override { return m_open ? 1 : 0; }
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
    void Delete(void* buffer) override { delete[] static_cast<std::uint8_t*>(buffer); }

  private:
    void Serve(std::uint32_t channel, std::uint8_t* data, std::uint32_t size) {
        // The answer is the request reversed, so that a test sees it was read.
        auto* answer = new std::uint8_t[size == 0 ? 1 : size];
        for (std::uint32_t i = 0; i < size; ++i) answer[i] = data[size - 1 - i];
        m_gateway->StartDebugOut();
        Trace(m_gateway, "[%s(%ld)] request of %u bytes: ", m_desc.GetName(), static_cast<long>(channel),
              size);
        m_gateway->DebugOutData(data, size);
        m_gateway->EndDebugOut();
        m_gateway->FreeSendData(data);
        if (m_mode == kTwice) m_gateway->FreeSendData(data);
        switch (m_mode) {
            case kFail:
                delete[] answer;
                m_gateway->NotifyError(channel, GW_ERROR_CLASS, GW_ERR_TRANSFER);
                break;
            case kSilent:
                delete[] answer;
                break;
            default:
                m_gateway->DataReceived(channel, answer, size, this);
        }
    }
    void Join() {
        if (m_worker.joinable()) m_worker.join();
    }

    GatewayInterface* m_gateway;
    DeviceDescription m_desc;
    std::uint32_t m_mode = kEcho;
    bool m_open = false;
    std::thread m_worker;
};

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
    for (const char* text : {"Echo", "Fail", "Silent", "Twice", "NoOpen"}) {
        modes.AddValue(static_cast<std::uint32_t>(modes.Count()), text);
    }
    ParameterDesc mode(1, "Mode", &modes, nullptr);
    mode.GetParameter()->SetValue("Echo");
    fake.AddParameter(&mode);
    Catalogue() = fake;
    return 1;
}

DeviceDescription* GDrvDllDescription(const GUID* guid) {
    return guid != nullptr && IsEqualGUID(*guid, kFakeGuid) ? &Catalogue() : nullptr;
}
int GDrvDllExit() {
    return 1;
}
DrvInterface* GDrvDllCreateInterface(GatewayInterface* gateway, DeviceDescription* desc) {
    return new FakeDevice(gateway, *desc);
}
int GDrvDllDestroyInterface(DrvInterface* iface) {
    delete iface;
    return 1;
}
int GDrvDllAddInstances() {
    return 0;
}
int GDrvDllAddDevices(DeviceTable* table) {
    table->AddDevice(&Catalogue());
    return 1;
}
