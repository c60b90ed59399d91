// DrvTemplateL2Rs232: the driver of the device type "RM7000 serial". It completes DrvLevel2 with a
// serial port, configured from the device's parameters, and routes the Level 2 byte channel
// through this connection's own Modbus RTU tunnel.
#pragma once

#include <cstdint>
#include <string>

#include "frame/Rm7000SerialType.h"
#include "platform/SerialPort.h"
#include "protocols/DrvLevel2.h"
#include "transports/ModbusTunnel.h"

class DrvTemplateL2Rs232 : public DrvLevel2 {
  public:
    DrvTemplateL2Rs232(GatewayInterface* gateway, DrvInterface* iface, DeviceDescription* desc);
    ~DrvTemplateL2Rs232() override;

    int Open() override;
    void Close() override;
    // 1 another device type, 2 another port, 0 the same port with other line settings (or no
    // "Address" to compare), 3 the same port, settings and address.
    int DeviceCompatible(DeviceDescription* other) override;
    // The channel's time-out becomes the port's read time-out (how long a read waits for the
    // first byte); 0 stands for the default of 1000 ms. In debug mode the port keeps 1000 ms.
    int SetTimeout(std::uint32_t ms) override;
    long DrvRead(void* buffer, long count) override;
    long DrvWrite(void* buffer, long count) override;
    void Purge() override;
    // The port's device went away while it was open (an adapter pulled out).
    bool LinkLost() override;
    // "COM1 (/dev/ttyUSB0): " and what the port saw.
    std::string LinkLossText() override;
    // Called by Open with the prepared settings just before they are applied; changes nothing.
    virtual int SetDCB(platform::SerialSettings* settings);

  protected:
    void CloseLink() override;

  private:
    // Opens and configures the port from the device's parameters; false with the port closed.
    bool OpenPort();
    void TraceOpenFailure(const std::string& why);
    // Reads and drops what arrives until the line is quiet (at Open, before the first frame).
    void DrainStaleReplies();
    // How long the line must be quiet at Open.
    std::uint32_t QuietAtOpenMs() const;

    // The tunnel's view of the port.
    class LinePort final : public TunnelPort {
      public:
        explicit LinePort(platform::SerialPort& port) : m_port(port) {}
        int PortWrite(const std::uint8_t* bytes, int count) override;
        int PortRead(std::uint8_t* buffer, int count) override;
        void PurgeInput() override;
        int PortReadFor(std::uint8_t* buffer, int count, std::uint32_t waitMs) override;
        std::uint32_t ReplyTimeoutMs() override { return m_ulReplyTimeout; }
        std::uint64_t NowMs() override;
        std::uint32_t WireMs(int count) override;

        // The channel's time-out, which the port's reads use.
        void SetReplyTimeout(std::uint32_t ms);
        // The line's speed and the bits each character takes on it.
        void SetLineTiming(std::uint32_t baud, std::uint32_t bitsPerChar);

      private:
        void UseReadTimeout(std::uint32_t ms);

        platform::SerialPort& m_port;
        std::uint32_t m_ulReplyTimeout = 1000;
        std::uint32_t m_ulPortTimeout = 0;  // what the port was last set to; 0 unknown
        std::uint32_t m_ulBaud = 0;
        std::uint32_t m_ulBitsPerChar = 11;
    };

    platform::SerialPort m_hPort;
    std::string m_sPortName;  // "COMn" of the open port, and the device it maps to
    std::string m_sPortPath;
    ModbusTunnel m_Tunnel;
    LinePort m_LinePort{m_hPort};
};
