// TcpClient over Windows Sockets (IPv4). The host text is only ever resolved as a host name or
// address; the connect, each read and each write stall are bounded by the time-outs. Each client
// holds the socket library open for its own life.
// What the peer has taken: the send buffer is kept small, so that a write completes only when the
// peer has acknowledged all but the last few kilobytes written; where the system reports its TCP
// information (Windows 10 1703 and later), the bytes in flight and not yet sent count too.
#pragma once

#include <cstdint>

#include "core/TcpClient.h"

namespace fwflash {

class WinsockTcpClient final : public TcpClient {
  public:
    WinsockTcpClient();
    ~WinsockTcpClient() override;
    WinsockTcpClient(const WinsockTcpClient&) = delete;
    WinsockTcpClient& operator=(const WinsockTcpClient&) = delete;

    void SetHost(const std::string& host) override { host_ = host; }
    void SetPort(std::uint16_t port) override { port_ = port; }
    void SetConnectTimeout(int milliseconds) override { connectTimeoutMs_ = milliseconds; }
    void SetReadTimeout(int milliseconds) override { readTimeoutMs_ = milliseconds; }

    bool Connect() override;
    bool Write(const std::uint8_t* data, std::size_t size) override;
    bool Flush() override { return connected(); }
    bool ReadExactly(std::uint8_t* data, std::size_t size) override;
    void Disconnect() override;
    void Abort() override;
    Delivery Outstanding() override;
    PeerEvent AwaitPeer(int milliseconds) override;
    std::string LastError() const override { return error_; }

  private:
    bool connected() const;
    bool Fail(const std::string& text);
    bool ConnectTo(const void* address, int length);

    bool started_ = false;  // the socket library
    std::string host_;
    std::uint16_t port_ = 0;
    int connectTimeoutMs_ = 1000;
    int readTimeoutMs_ = 1000;
    std::uintptr_t socket_;      // SOCKET
    std::uint64_t written_ = 0;  // on this connection
    std::string error_;
};

}  // namespace fwflash
