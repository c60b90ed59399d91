// The Level 2 routing reads: an answer block, then the acknowledgements of block 1 and the
// closing one, fed from a fake byte channel. The first input byte also picks the byte order
// (bit 3).
#include <vector>

#include "FuzzChannel.h"
#include "protocols/DrvLevel2Route.h"

namespace {

class FuzzLevel2Route : public DrvLevel2Route {
  public:
    FuzzLevel2Route(GatewayInterface* gw, DeviceDescription* desc) : DrvLevel2Route(gw, nullptr, desc) {}
    int Open() override { return 0; }
    void Close() override {}
    int DeviceCompatible(DeviceDescription*) override { return 0; }
    int SetTimeout(std::uint32_t) override { return 1; }
    long DrvRead(void* buffer, long count) override { return m_channel->Read(buffer, count); }
    long DrvWrite(void*, long count) override { return count; }
    void Purge() override {}
    std::uint32_t GetBufferSize() override { return 4096 + 24; }
    std::uint32_t GetBlockSize() override { return 4096; }

    void Run(bool motorola) {
        m_ulSwap = motorola ? 1 : 0;
        m_ulReadTimeout = 50;
        m_ulPartialReadPauseMs = 0;  // the pauses only cost time here
        // Exactly the buffer size the exchange guarantees free: an overrun is caught.
        std::vector<std::uint8_t> buffer(GetBufferSize());
        int last = 0;
        const std::int32_t r = ReadBlock(buffer.data(), 1, &last);
        if (r > static_cast<std::int32_t>(buffer.size())) __builtin_trap();
        ReadAckn(1);
        ReadAckn(0);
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
    static FuzzLevel2Route driver(&gw, &desc);
    FuzzChannel channel(data, size);
    driver.SetChannel(&channel);
    driver.Run((data[0] & 8) != 0);
    return 0;
}
