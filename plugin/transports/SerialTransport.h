// SerialTransport: DrvLevel2 over a serial link, with the byte channel routed through this
// connection's own Modbus RTU tunnel. The link opens and sets up its port from the device's
// parameters, Close wakes a read waiting on a silent line, and the tunnel reads and writes the
// port through the link's Line().
//
// The concrete driver derives from SerialTransport<>, keeping the class chain
// DrvBase <- DrvLevel2 <- transport, and closes itself in its own destructor: the thread calls its
// overrides, so they must outlive the thread. The link is SerialLink; a stand-in with the same
// operations (a line leading into a simulated controller) can take its place.
#pragma once

#include <climits>
#include <cstdint>
#include <string>

#include "platform/SerialPort.h"
#include "protocols/DrvLevel2.h"
#include "transports/ModbusTunnel.h"
#include "transports/SerialLink.h"

class DeviceDescription;

// The largest Level 2 block one tunnel frame carries.
inline constexpr std::uint32_t SERIAL_MAX_BLOCK_SIZE = 244;
// What DrvRead and DrvWrite return while the port is closed.
inline constexpr long SERIAL_LINK_CLOSED = -1;

// How long the line must stay quiet at Open before the first frame goes out. The frames carry no
// request number: a controller's reply to a frame sent before the last Close (or by another
// program) that arrives after the first frame of this opening would be taken as its reply, and
// the answer would be another request's. So the line is read until it has been quiet for a moment
// before anything is sent: 20 ms, or, when Close cut off a frame whose reply had not come, twice
// the longest reply time this connection has seen plus 20 ms (at most the quiet time the tunnel
// keeps after a missed reply in service).
std::uint32_t QuietAtOpenMs(const ModbusTunnel& tunnel);
// The tunnel's station address: the low 8 bits of "Address", 1 without it.
std::uint8_t SerialStationAddress(DeviceDescription& desc);

// (The parameter is not called Link: DrvBase::Link, a member, would hide it.)
template <class PortLink = SerialLink>
class SerialTransport : public DrvLevel2 {
  public:
    SerialTransport(GatewayInterface* gateway, DrvInterface* iface, DeviceDescription* desc)
        : DrvLevel2(gateway, iface, desc) {
        m_ulMaxBlockSize = SERIAL_MAX_BLOCK_SIZE;
    }

    int DeviceCompatible(DeviceDescription* other) override {
        return SerialDeviceCompatible(m_Description, other);
    }
    // The channel's time-out becomes the port's read time-out (how long a read waits for the
    // first byte); 0 stands for the default of 1000 ms. In debug mode the port keeps 1000 ms.
    int SetTimeout(std::uint32_t ms) override {
        if (DebugMode() != 0) return 0;
        // 0 is no time-out a read could use; it must not leave the port with whatever the previous
        // request, perhaps of another channel, set.
        m_Link.SetReplyTimeout(ms != 0 ? ms : SERIAL_PORT_TIMEOUT_MS);
        return 0;
    }
    long DrvRead(void* buffer, long count) override { return Transfer(TUNNEL_READ, buffer, count); }
    long DrvWrite(void* buffer, long count) override { return Transfer(TUNNEL_WRITE, buffer, count); }
    void Purge() override { m_Link.Purge(); }
    // The port's device went away while it was open (an adapter pulled out).
    bool LinkLost() override { return m_Link.Lost(); }
    // "COM1 (/dev/ttyUSB0): " and what the port saw.
    std::string LinkLossText() override { return m_Link.LossText(); }
    // Called by Open with the prepared settings just before they are applied; changes nothing.
    virtual int SetDCB(platform::SerialSettings* /*settings*/) { return 0; }

  protected:
    bool OpenLink(std::string& failure) override {
        const auto beforeApply = [this](platform::SerialSettings& settings) { SetDCB(&settings); };
        m_Link.RunOn(Clock());
        if (!m_Link.Connect(m_Description, QuietAtOpenMs(m_Tunnel), beforeApply)) {
            failure = m_Link.FailureText();
            return false;
        }
        m_Tunnel.SetConfiguredAddress(SerialStationAddress(m_Description));
        // Reset before the thread starts, so that the thread never meets a tunnel being reset.
        m_Tunnel.TunnelTransfer(TUNNEL_RESET, nullptr, 0, &m_Link.Line());
        return true;
    }
    // A read waiting on a silent line returns at once, so the thread ends without a forced stop.
    void WakeLink() override { m_Link.Wake(); }
    void CloseLink() override { m_Link.Release(); }

    ModbusTunnel m_Tunnel;
    PortLink m_Link;

  private:
    long Transfer(std::uint8_t mode, void* buffer, long count) {
        if (!m_Link.IsOpen()) return SERIAL_LINK_CLOSED;
        const int clamped = count > INT_MAX ? INT_MAX : static_cast<int>(count);
        return m_Tunnel.TunnelTransfer(mode, buffer, clamped, &m_Link.Line());
    }
};
