// DrvLevel2's ReadBlock and ReadAckn over a byte channel fed by the fuzzer. The first byte picks
// the byte order and how many bytes each DrvRead hands over; the rest is the channel.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "protocols/DrvLevel2.h"

namespace {

// Every callback is a no-op, so the gateway feeds nothing back into the reads under test.
class QuietGateway : public GatewayInterface {
  public:
    void StartDebugOut() override {}
    void EndDebugOut() override {}
    void Reserved() override {}
    void DebugOut(const char* /*format*/, va_list /*args*/) override {}
    void DebugOutData(const void* /*data*/, std::uint32_t /*size*/) override {}
    void DataReceived(std::uint32_t, std::uint8_t*, std::uint32_t, DrvInterface*) override {}
    void NotifyError(std::uint32_t, std::uint32_t, std::int32_t) override {}
    void NotifyProgress(std::uint32_t, std::uint32_t, std::uint32_t) override {}
    void FreeSendData(std::uint8_t*) override {}
};

class FuzzChannel : public DrvLevel2 {
  public:
    // Bits 1 to 4 of the mode give a chunk of 1 to 16 bytes, and bit 0 goes to m_ulSwap: mode 0x0B
    // sets the swap and a chunk of 5 + 1 = 6. The top three bits have no effect.
    FuzzChannel(GatewayInterface* gateway, const std::uint8_t* data, std::size_t size, std::uint8_t mode)
        : DrvLevel2(gateway, nullptr, nullptr), m_data(data), m_size(size), m_chunk((mode >> 1) % 16 + 1) {
        m_ulSwap = mode & 1u;
        m_ulMaxBlockSize = 244;
        CheckAndSetBlockSizes();
        // Allocated after CheckAndSetBlockSizes, so that the size follows whatever
        // m_ulMaxBlockSize holds by then, plus room for one header.
        m_pBlockBuffer = std::make_unique<std::uint8_t[]>(m_ulMaxBlockSize + sizeof(LZS_16_BLOCK_HEADER));
    }
    int Open() override { return 0; }
    void Close() override {}
    int DeviceCompatible(DeviceDescription*) override { return 0; }
    int SetTimeout(std::uint32_t) override { return 0; }
    void Purge() override {}
    // Reports full success and drops the bytes: what is written never changes what is read later.
    long DrvWrite(void*, long count) override { return count; }
    long DrvRead(void* buffer, long count) override {
        if (m_pos >= m_size) return 0;
        // The smallest of the three wins: asked for 8 with 20 left and a chunk of 6, it hands over
        // 6, so the caller has to cope with short reads.
        const std::size_t n = std::min({static_cast<std::size_t>(count), m_size - m_pos, m_chunk});
        std::memcpy(buffer, m_data + m_pos, n);
        m_pos += n;
        return static_cast<long>(n);
    }
    bool Done() const { return m_pos >= m_size; }
    std::uint32_t MaxBlock() const { return m_ulMaxBlockSize; }

  private:
    const std::uint8_t* m_data;
    std::size_t m_size;
    std::size_t m_chunk;
    std::size_t m_pos = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    QuietGateway gateway;
    FuzzChannel channel(&gateway, data + 1, size - 1, data[0]);
    std::vector<std::uint8_t> destination(channel.MaxBlock());  // exactly one block, for ASan
    std::uint16_t expected = 1;
    // The step cap ends the run even if calls stop consuming bytes, when Done would never become
    // true.
    for (int step = 0; step < 256 && !channel.Done(); ++step) {
        int last = 0;
        if ((step & 1) == 0) {
            // The number moves on only after a read that did not fail: a success at step 0 makes
            // step 1 pass 2 to ReadAckn, a failure leaves it at 1 for step 2 to try again.
            if (channel.ReadBlock(destination.data(), expected, &last) >= 0) ++expected;
        } else {
            channel.ReadAckn(expected);
        }
    }
    return 0;
}
