// The Level 4 answer path: header phase, identity and size checks, data phase, fed from a fake
// byte channel. The first input byte also picks the tries (bits 1-2) and the byte order (bit 3).
#include <cstdlib>

#include "FuzzChannel.h"
#include "protocols/DrvLevel4.h"

namespace {

class FuzzLevel4 : public DrvLevel4 {
  public:
    FuzzLevel4(GatewayInterface* gw, DeviceDescription* desc, FuzzChannel& channel)
        : DrvLevel4(gw, nullptr, desc), m_channel(channel) {
        SetMaxAnswerSize(1u << 20);  // keeps the fuzzer's memory small; the bound is what is tested
    }
    int Open() override { return 0; }
    void Close() override {}
    int DeviceCompatible(DeviceDescription*) override { return 0; }
    int SetTimeout(std::uint32_t) override { return 1; }
    long DrvRead(void* buffer, long count) override { return m_channel.Read(buffer, count); }
    long DrvWrite(void*, long count) override { return count; }

    void Run(std::uint32_t tries, bool motorola) {
        m_ulSwap = motorola ? 1 : 0;
        AddChannel(1);
        std::uint8_t* answer = nullptr;
        std::uint32_t size = 0;
        if (ReadAnswer(1, tries, &answer, &size)) {
            // Touch every byte the driver claims to have delivered.
            volatile std::uint8_t sink = 0;
            for (std::uint32_t i = 0; i < size; ++i) sink = static_cast<std::uint8_t>(sink ^ answer[i]);
            Delete(answer);
        }
    }

  private:
    FuzzChannel& m_channel;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    NullGateway gw;
    DeviceDescription desc("fuzz");
    FuzzChannel channel(data, size);
    FuzzLevel4 driver(&gw, &desc, channel);
    driver.Run(((data[0] >> 1) & 3) + 1, (data[0] & 8) != 0);
    return 0;
}
