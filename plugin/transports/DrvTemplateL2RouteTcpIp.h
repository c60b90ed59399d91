// DrvTemplateL2RouteTcpIp: the driver of "Tcp/Ip Template (Level 2 routing)": a TCP client that
// carries the blocks and acknowledgements of DrvLevel2Route to the configured "Address" and
// "Port".
//
// Registry, under the device type's key: "Blocksize" (data bytes per block, default 131072; 0 or
// more than 64 MiB is replaced by the default), "Buffersize" (announced to the host as DWord 4,
// default the block size), "Checksum" (non-zero: blocks and acknowledgements carry a checksum)
// and "MaxAnswerSize" (largest answer collected, default 64 MiB; 0 keeps the default).
#pragma once

#include "frame/TcpTypes.h"
#include "protocols/DrvLevel2Route.h"
#include "transports/TcpTransport.h"

class DrvTemplateL2RouteTcpIp : public TcpTransport<DrvLevel2Route> {
  public:
    DrvTemplateL2RouteTcpIp(GatewayInterface* gateway, DrvInterface* iface, DeviceDescription* desc);
    ~DrvTemplateL2RouteTcpIp() override;

    void Purge() override;
    std::size_t InputWaiting() override;
    std::uint32_t GetBufferSize() override;
    std::uint32_t GetBlockSize() override;

    static constexpr std::uint32_t DEFAULT_BLOCK_SIZE = 0x20000;
    static constexpr std::uint32_t MAX_BLOCK_SIZE = 64u * 1024u * 1024u;

  protected:
    std::uint32_t m_ulConfiguredBlockSize = DEFAULT_BLOCK_SIZE;
};
