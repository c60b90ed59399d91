// A whole serial device without a serial port: DrvLevel2 on this connection's Modbus tunnel, whose
// line leads straight into the simulated controller (with its reply faults). Runs the real thread
// frame, so the exchange, the tunnel and the controller meet exactly as on a line, only faster.
#pragma once

#include <deque>
#include <mutex>
#include <vector>

#include "Controller.h"
#include "Faults.h"
#include "protocols/DrvLevel2.h"
#include "transports/ModbusTunnel.h"

class ControllerLine final : public TunnelPort {
  public:
    ControllerLine(std::unique_ptr<AnswerHandler> handler, std::size_t answerBlock = 244)
        : controller(1, std::move(handler), answerBlock) {}

    int PortWrite(const std::uint8_t* bytes, int count) override {
        const Rm7000Controller::Outcome out = controller.OnFrame(Bytes(bytes, bytes + count));
        frames.push_back(out);
        if (out.kind == Rm7000Controller::Kind::Data || out.kind == Rm7000Controller::Kind::Repeat) {
            // The data part of the request frame: after address, function, mark, count, number, flag.
            requestData.emplace_back(bytes + 7, bytes + 7 + out.length);
        }
        if (!out.reply.empty()) {
            Bytes reply = out.reply;
            std::string what;
            if (faults.Apply(reply, what) == ReplyFaults::Action::Send) m_pending = reply;
        }
        return count;
    }
    int PortRead(std::uint8_t* buffer, int count) override {
        const int n = std::min(count, static_cast<int>(m_pending.size()));
        std::copy(m_pending.begin(), m_pending.begin() + n, buffer);
        m_pending.erase(m_pending.begin(), m_pending.begin() + n);
        return n;  // nothing there: the read time-out passed
    }
    void PurgeInput() override { m_pending.clear(); }

    // Data lengths of the request blocks the controller received, in order (repeats included).
    std::vector<std::size_t> RequestBlockLengths() const {
        std::vector<std::size_t> lengths;
        for (const auto& f : frames) {
            if (f.kind == Rm7000Controller::Kind::Data || f.kind == Rm7000Controller::Kind::Repeat) {
                lengths.push_back(f.length);
            }
        }
        return lengths;
    }

    Rm7000Controller controller;
    ReplyFaults faults;
    std::vector<Rm7000Controller::Outcome> frames;
    // The data bytes of each request block the controller took, in order.
    std::vector<Bytes> requestData;

  private:
    Bytes m_pending;
};

class MemoryRs232 final : public DrvLevel2 {
  public:
    MemoryRs232(GatewayInterface* gateway, DeviceDescription* desc, ControllerLine& line)
        : DrvLevel2(gateway, nullptr, desc), m_line(line) {
        m_ulMaxBlockSize = 244;
    }
    ~MemoryRs232() override { Close(); }

    int Open() override {
        if (BeginOpen() == 0) return 0;
        m_tunnel.SetConfiguredAddress(1);
        m_tunnel.TunnelTransfer(TUNNEL_RESET, nullptr, 0, &m_line);
        return FinishOpen();
    }
    void Close() override {
        RequestStop();
        WaitForThreadEnd();
        FinishClose();
    }
    int DeviceCompatible(DeviceDescription*) override { return 0; }
    int SetTimeout(std::uint32_t) override { return 0; }
    long DrvRead(void* buffer, long count) override {
        return m_tunnel.TunnelTransfer(TUNNEL_READ, buffer, static_cast<int>(count), &m_line);
    }
    long DrvWrite(void* buffer, long count) override {
        return m_tunnel.TunnelTransfer(TUNNEL_WRITE, buffer, static_cast<int>(count), &m_line);
    }
    void Purge() override {}

    std::uint32_t BlockSize() const { return m_ulBlockSize; }

  private:
    ControllerLine& m_line;
    ModbusTunnel m_tunnel;
};
