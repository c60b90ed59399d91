// DrvTemplateL4TcpIp: the driver of "Tcp/Ip Template (Level 4)": a TCP client that carries the
// Level 4 frames of DrvLevel4 to the configured "Address" and "Port".
//
// Registry, under the device type's key: "Buffersize" (announced to the host as DWord 4 of every
// channel, default 0) and "MaxAnswerSize" (largest answer a peer may announce, default 64 MiB;
// 0 keeps the default).
#pragma once

#include "frame/TcpTypes.h"
#include "protocols/DrvLevel4.h"
#include "transports/TcpTransport.h"

class DrvTemplateL4TcpIp : public TcpTransport<DrvLevel4> {
  public:
    DrvTemplateL4TcpIp(GatewayInterface* gateway, DrvInterface* iface, DeviceDescription* desc);
    ~DrvTemplateL4TcpIp() override;

    // Socket buffer sizes of this transport.
    static constexpr std::uint32_t SOCKET_BUFFER_BYTES = 0x200000;
};
