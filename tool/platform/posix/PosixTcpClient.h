// TcpClient over POSIX sockets (IPv4). The host text is only ever resolved as a host name or
// address; the connect, each read and each write stall are bounded by the time-outs. What the
// peer has taken is the socket's output queue (SIOCOUTQ: bytes written and not yet
// acknowledged, whether sent or still waiting to go), so the send buffer keeps its usual size.
#pragma once

#include "core/TcpClient.h"

namespace fwflash {

class PosixTcpClient final : public TcpClient {
  public:
    PosixTcpClient() = default;
    ~PosixTcpClient() override;
    PosixTcpClient(const PosixTcpClient&) = delete;
    PosixTcpClient& operator=(const PosixTcpClient&) = delete;

    void SetHost(const std::string& host) override { host_ = host; }
    void SetPort(std::uint16_t port) override { port_ = port; }
    void SetConnectTimeout(int milliseconds) override { connectTimeoutMs_ = milliseconds; }
    void SetReadTimeout(int milliseconds) override { readTimeoutMs_ = milliseconds; }

    bool Connect() override;
    bool Write(const std::uint8_t* data, std::size_t size) override;
    bool Flush() override { return fd_ >= 0; }
    bool ReadExactly(std::uint8_t* data, std::size_t size) override;
    void Disconnect() override;
    void Abort() override;
    Delivery Outstanding() override;
    PeerEvent AwaitPeer(int milliseconds) override;
    std::string LastError() const override { return error_; }

  private:
    bool Fail(const std::string& text);
    bool ConnectTo(const void* address, unsigned length);

    std::string host_;
    std::uint16_t port_ = 0;
    int connectTimeoutMs_ = 1000;
    int readTimeoutMs_ = 1000;
    int fd_ = -1;
    std::string error_;
};

}  // namespace fwflash
