// The serial line of the "RM7000 serial" device: the port its parameters name ("Port",
// "Baudrate", "Parity", "Stop bits"), opened and set up from them, the tunnel's view of the port
// (its reads, writes, time-outs and the line's timing), the loss of the port's device, and the
// comparison of two device configurations.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "platform/SerialPort.h"
#include "transports/ModbusTunnel.h"

class DeviceDescription;

// The port's read and write time-out from Open on, and the channel time-out that 0 stands for.
inline constexpr std::uint32_t SERIAL_PORT_TIMEOUT_MS = 1000;

class SerialLink {
  public:
    // Sees the settings prepared from the device's parameters just before they are applied.
    using SettingsHook = std::function<void(platform::SerialSettings&)>;

    // Opens the port the device's "Port" names, sets it up from its line parameters, and reads
    // what arrives until the line has stayed quiet for quietMs, so that no reply to an earlier
    // frame is taken for the reply to the first one. False on any failure, with the port closed;
    // FailureText then says why (empty when the device lacks a parameter or the port went away).
    bool Connect(DeviceDescription& desc, std::uint32_t quietMs, const SettingsHook& beforeApply);
    const std::string& FailureText() const { return m_sFailure; }
    bool IsOpen() const { return m_hPort.IsOpen(); }
    // The channel's time-out becomes the time-out of the port's reads.
    void SetReplyTimeout(std::uint32_t ms) { m_LinePort.SetReplyTimeout(ms); }
    // Drops received and unsent bytes; nothing when closed.
    void Purge();
    // The port's device went away while it was open, and in words: "COM1 (/dev/ttyUSB0) is gone: ".
    bool Lost() const;
    std::string LossText() const;
    // Wakes a read or write blocked in the port (from another thread).
    void Wake() { m_hPort.Interrupt(); }
    void Release() { m_hPort.Close(); }
    // The clock the tunnel keeps the line in step by: the driver's, given before Connect.
    void RunOn(DrvClock& clock) { m_LinePort.RunOn(clock); }
    // The port as the tunnel reads and writes it.
    TunnelPort& Line() { return m_LinePort; }

  private:
    // Opens the port "Port" names; false with the reason in m_sFailure.
    bool OpenNamedPort(DeviceDescription& desc);
    void DrainStaleReplies(std::uint32_t quietMs);

    class LinePort final : public TunnelPort {
      public:
        explicit LinePort(platform::SerialPort& port) : m_port(port) {}
        int PortWrite(const std::uint8_t* bytes, int count) override;
        int PortRead(std::uint8_t* buffer, int count) override;
        void PurgeInput() override;
        int PortReadFor(std::uint8_t* buffer, int count, std::uint32_t waitMs) override;
        std::uint32_t ReplyTimeoutMs() override { return m_ulReplyTimeout; }
        DrvClock& Clock() override { return *m_pClock; }
        std::uint32_t WireMs(int count) override;

        // The channel's time-out, which the port's reads use.
        void SetReplyTimeout(std::uint32_t ms);
        // The line's speed and the bits each character takes on it.
        void SetLineTiming(std::uint32_t baud, std::uint32_t bitsPerChar);
        void RunOn(DrvClock& clock) { m_pClock = &clock; }

      private:
        void UseReadTimeout(std::uint32_t ms);

        platform::SerialPort& m_port;
        DrvClock* m_pClock = nullptr;
        std::uint32_t m_ulReplyTimeout = SERIAL_PORT_TIMEOUT_MS;
        std::uint32_t m_ulPortTimeout = 0;  // what the port was last set to; 0 unknown
        std::uint32_t m_ulBaud = 0;
        std::uint32_t m_ulBitsPerChar = 11;
    };

    platform::SerialPort m_hPort;
    std::string m_sPortName;  // "COMn" of the open port, and the device it maps to
    std::string m_sPortPath;
    std::string m_sFailure;
    LinePort m_LinePort{m_hPort};
};

// Compares the host's description with the driver's own: 1 another device type, 2 another port,
// 0 the same port with other line settings (or no "Address" to compare), 3 the same port,
// settings and address.
int SerialDeviceCompatible(DeviceDescription& own, DeviceDescription* other);
