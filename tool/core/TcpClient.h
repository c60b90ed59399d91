// A TCP client as the operations use it: one connection at a time to a host and port, with a
// connect time-out and a read time-out. Failures are results, never exceptions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "core/MessagePump.h"

namespace fwflash {

class TcpClient {
  public:
    virtual ~TcpClient() = default;

    // The host is only ever used as a host name or address to connect to.
    virtual void SetHost(const std::string& host) = 0;
    virtual void SetPort(std::uint16_t port) = 0;
    virtual void SetConnectTimeout(int milliseconds) = 0;
    virtual void SetReadTimeout(int milliseconds) = 0;

    // False when the connection is refused or not made within the connect time-out.
    virtual bool Connect() = 0;
    // Hands all `size` bytes over; false when the connection is closed or fails.
    virtual bool Write(const std::uint8_t* data, std::size_t size) = 0;
    virtual bool Flush() = 0;
    // Reads exactly `size` bytes; false when the data pauses for the read time-out or the
    // connection closes first.
    virtual bool ReadExactly(std::uint8_t* data, std::size_t size) = 0;
    // Never fails; harmless when not connected.
    virtual void Disconnect() = 0;
    // Ends the connection at once with a reset: whatever the peer has not taken yet is thrown
    // away, instead of being delivered after the program has given up on it. Harmless when not
    // connected.
    virtual void Abort() = 0;

    // How far the peer has taken what was written: a write completes when the system has the
    // bytes, not when the peer does.
    struct Delivery {
        bool broken = false;             // the connection was reset, or the system gave up on it
        std::size_t unacknowledged = 0;  // written, not yet acknowledged by the peer
    };
    virtual Delivery Outstanding() = 0;

    // What the peer did while the program listened: sent data (left unread), closed its side,
    // reset the connection, or nothing.
    enum class PeerEvent { Quiet, Data, Closed, Reset };
    // Waits up to `milliseconds` for the peer to send or to end the connection; reads nothing.
    virtual PeerEvent AwaitPeer(int milliseconds) = 0;

    // Plain words about the last failure, for the user.
    virtual std::string LastError() const = 0;

    // While a connect, read or write waits, `pump` processes the window's messages between short
    // slices of the wait (see ResponsiveWait); the time-outs stay as they are. Without a pump the
    // client simply blocks.
    void KeepResponsive(MessagePump* pump) { pump_ = pump; }

  protected:
    MessagePump* Pump() const { return pump_; }

  private:
    MessagePump* pump_ = nullptr;
};

}  // namespace fwflash
