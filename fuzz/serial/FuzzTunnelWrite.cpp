// The tunnel's write parser: records of any content and size, as DrvWrite hands them over, each
// followed by a read, so that every state a record can leave is read from.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "support/LineClock.h"
#include "transports/ModbusTunnel.h"

namespace {

class SilentPort : public TunnelPort {
  public:
    int PortWrite(const std::uint8_t* /*bytes*/, int count) override { return count; }
    int PortRead(std::uint8_t* /*buffer*/, int /*count*/) override { return 0; }
    void PurgeInput() override {}
    DrvClock& Clock() override { return m_clock; }

  private:
    StillClock m_clock;
};

}  // namespace

// Input: a run of records, each a length byte and that many bytes, then a read size byte.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    SilentPort port;
    ModbusTunnel tunnel;
    tunnel.SetConfiguredAddress(1);
    tunnel.TunnelTransfer(TUNNEL_RESET, nullptr, 0, &port);
    std::size_t pos = 0;
    while (pos < size) {
        const std::size_t length = data[pos++];
        const std::size_t take = length < size - pos ? length : size - pos;
        std::vector<std::uint8_t> record(data + pos, data + pos + take);  // exactly its size, for ASan
        pos += take;
        tunnel.TunnelTransfer(TUNNEL_WRITE, record.data(), static_cast<int>(record.size()), &port);
        if (pos >= size) break;
        std::vector<std::uint8_t> out(data[pos++]);
        tunnel.TunnelTransfer(TUNNEL_READ, out.data(), static_cast<int>(out.size()), &port);
    }
    return 0;
}
