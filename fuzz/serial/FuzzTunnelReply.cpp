// The tunnel's reply reader and the answer pages it fills, fed with line bytes from the fuzzer.
// The first byte picks how many bytes each port read hands over; the rest is the line.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "protocols/Level2Records.h"
#include "support/LineClock.h"
#include "transports/ModbusTunnel.h"

namespace {

class FuzzPort : public TunnelPort {
  public:
    FuzzPort(const std::uint8_t* data, std::size_t size, std::size_t chunk)
        : m_data(data), m_size(size), m_chunk(chunk) {}
    int PortWrite(const std::uint8_t* /*bytes*/, int count) override { return count; }
    int PortRead(std::uint8_t* buffer, int count) override {
        const std::size_t n = std::min({static_cast<std::size_t>(count), m_size - m_pos, m_chunk});
        std::memcpy(buffer, m_data + m_pos, n);
        m_pos += n;
        return static_cast<int>(n);
    }
    void PurgeInput() override {}
    DrvClock& Clock() override { return m_clock; }

  private:
    StillClock m_clock;
    const std::uint8_t* m_data;
    std::size_t m_size;
    std::size_t m_chunk;
    std::size_t m_pos = 0;
};

void WriteRecord(ModbusTunnel& tunnel, FuzzPort& port, std::uint8_t* record, int size) {
    tunnel.TunnelTransfer(TUNNEL_WRITE, record, size, &port);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    FuzzPort port(data + 1, size - 1, (data[0] % 16) + 1);
    ModbusTunnel tunnel;
    tunnel.SetConfiguredAddress(1);
    tunnel.TunnelTransfer(TUNNEL_RESET, nullptr, 0, &port);

    // The last request block goes out; then DrvLevel2's reads and acknowledgements, as long as the
    // line keeps giving answer blocks.
    std::uint8_t block[9] = {0xAA, 0xAA, 0x01, 0x00, 0x01, 0x00, 0x00, 0x01, 0x42};
    block[LZS_16_CHECKSUM_OFFSET] = Level2Checksum(block, sizeof block, LZS_16_CHECKSUM_OFFSET);
    WriteRecord(tunnel, port, block, sizeof block);
    std::uint8_t buffer[512];
    if (tunnel.TunnelTransfer(TUNNEL_READ, buffer, 6, &port) != 6) return 0;
    std::uint8_t ackn[6] = {0x55, 0x55, 0x0A, 0x00, 0x00, 0x00};
    WriteRecord(tunnel, port, ackn, sizeof ackn);
    for (std::uint16_t number = 1; number < 64; ++number) {
        if (tunnel.TunnelTransfer(TUNNEL_READ, buffer, 8, &port) != 8) return 0;
        const int length = buffer[2];
        if (tunnel.TunnelTransfer(TUNNEL_READ, buffer, length, &port) < 0) return 0;
        ackn[4] = static_cast<std::uint8_t>(number);
        WriteRecord(tunnel, port, ackn, sizeof ackn);
        if (tunnel.State() == TunnelAnswerComplete) {
            tunnel.TunnelTransfer(TUNNEL_READ, buffer, 6, &port);
            return 0;
        }
    }
    return 0;
}
