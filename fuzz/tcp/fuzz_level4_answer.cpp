// The Level 4 answer path: header phase, identity and size checks, data phase, fed from a fake
// byte channel. The first input byte also picks the tries (bits 1-2) and the byte order (bit 3).
#include <cstdlib>

#include "FuzzChannel.h"
#include "protocols/DrvLevel4.h"

namespace {

class FuzzLevel4 : public DrvLevel4 {
  public:
    FuzzLevel4(GatewayInterface* gw, DeviceDescription* desc) : DrvLevel4(gw, nullptr, desc) {
        SetMaxAnswerSize(1u << 20);  // keeps the fuzzer's memory small; the bound is what is tested
    }
    int Open() override { return 0; }
    void Close() override {}
    int DeviceCompatible(DeviceDescription*) override { return 0; }
    int SetTimeout(std::uint32_t) override { return 1; }
    long DrvRead(void* buffer, long count) override { return m_channel->Read(buffer, count); }
    long DrvWrite(void*, long count) override { return count; }

    void Run(std::uint32_t tries, bool motorola) {
        m_ulSwap = motorola ? 1 : 0;
        AddChannel(1);
        std::uint8_t* answer = nullptr;
        std::uint32_t size = 0;
        if (ReadAnswer(1, tries, 0, &answer, &size)) {
            // Touch every byte the driver claims to have delivered.
            volatile std::uint8_t sink = 0;
            for (std::uint32_t i = 0; i < size; ++i) sink = static_cast<std::uint8_t>(sink ^ answer[i]);
            Delete(answer);
        }
    }

    void SetChannel(FuzzChannel* channel) { m_channel = channel; }

  private:
    FuzzChannel* m_channel = nullptr;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    // One driver for every run: building one (its events, its registry read) would cost more than
    // the run itself.
    static NullGateway gw;
    static DeviceDescription desc("fuzz");
    static FuzzLevel4 driver(&gw, &desc);
    FuzzChannel channel(data, size);
    driver.SetChannel(&channel);
    driver.Run(((data[0] >> 1) & 3) + 1, (data[0] & 8) != 0);
    return 0;
}
