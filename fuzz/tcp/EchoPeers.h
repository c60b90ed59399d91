// The two echo peers of the scripted line: each answers a request with its own bytes, as the
// simulators' echo handler does, and leaves the timing and the faults of every unit it sends to the
// script (ScriptedLine::Emit).
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "ScriptedLine.h"
#include "protocols/L4Wire.h"
#include "protocols/RtsWire.h"

namespace tcpfuzz {

// Level 4: every complete frame is answered with the same frame.
class Level4EchoPeer final : public EchoPeer {
  public:
    explicit Level4EchoPeer(bool motorola) : m_motorola(motorola) {}

    void Reset() override { m_input.clear(); }
    void Receive(const std::uint8_t* bytes, std::size_t count) override {
        m_input.insert(m_input.end(), bytes, bytes + count);
        while (m_input.size() >= L4_HEADER_SIZE) {
            const L4_MESSAGE_HEADER h = l4wire::DecodeHeader(m_input.data(), m_motorola);
            const std::size_t frame = L4_HEADER_SIZE + static_cast<std::size_t>(h.ulDataSize);
            if (m_input.size() < frame) break;
            const Bytes answer(m_input.begin(), m_input.begin() + static_cast<long>(frame));
            m_input.erase(m_input.begin(), m_input.begin() + static_cast<long>(frame));
            line->Emit(answer);
        }
    }
    // Only the identity: the size and the data carry nothing that could show a damage.
    std::size_t DamageAt(const Bytes& /*unit*/, std::uint8_t pick) const override { return pick & 1u; }
    // An earlier answer again comes right behind the answer, unasked.
    bool ReplayFirst() const override { return false; }

  private:
    bool m_motorola;
    Bytes m_input;
};

// Level 2 routing: acknowledges every request block but the last, answers with the request's bytes
// in blocks of its own size, each sent once the driver has acknowledged the one before, and ends
// with the closing acknowledgement. A negative acknowledgement of the block it is sending makes it
// send that block again; a first block starts a new request whatever it was doing (the driver gave
// up on the answer); a negative acknowledgement of block 1 while it waits for a request asks for the
// answer to an empty request, which sends no block.
class RouteEchoPeer final : public EchoPeer {
  public:
    // pipelined: the closing acknowledgement goes out with the last answer block, before the
    // driver has acknowledged it. refuseLast: the last block of every request is refused once with a
    // negative acknowledgement, so that the driver sends it again.
    RouteEchoPeer(bool motorola, bool checksum, std::size_t blockSize, bool pipelined, bool refuseLast)
        : m_motorola(motorola),
          m_checksum(checksum),
          m_pipelined(pipelined),
          m_refuseLast(refuseLast),
          m_blockSize(std::max<std::size_t>(1, blockSize)) {}

    void Reset() override {
        m_input.clear();
        m_state = State::Idle;
        m_request.clear();
    }
    void Receive(const std::uint8_t* bytes, std::size_t count) override {
        m_input.insert(m_input.end(), bytes, bytes + count);
        while (m_input.size() >= RTS_HEADER_SIZE) {
            const rtswire::Fields f = rtswire::Decode(m_input.data(), m_motorola);
            const std::size_t length = f.identity == RTS_IDENT_BLOCK ? f.length : 0;
            if (m_input.size() < RTS_HEADER_SIZE + length) break;
            const Bytes data(m_input.begin() + static_cast<long>(RTS_HEADER_SIZE),
                             m_input.begin() + static_cast<long>(RTS_HEADER_SIZE + length));
            const bool checksumOk = rtswire::ChecksumValid(m_input.data(), data.data(), length, m_motorola);
            m_input.erase(m_input.begin(), m_input.begin() + static_cast<long>(RTS_HEADER_SIZE + length));
            if (f.identity == RTS_IDENT_BLOCK) {
                OnBlock(f, data, checksumOk);
            } else if (f.identity == RTS_IDENT_ACK) {
                OnAck(f);
            }
        }
    }
    // With checksums every byte's damage shows; without, only the identity and the control bits:
    // a damaged block number can make one valid block look like another, which nothing but a
    // checksum could show.
    std::size_t DamageAt(const Bytes& unit, std::uint8_t pick) const override {
        if (m_checksum) return pick % unit.size();
        static const std::size_t kChecked[] = {0, 1, 20, 21, 22, 23};
        return kChecked[pick % 6];
    }
    // An earlier unit again comes in front of the one it travels with, as a peer that replays the
    // end of an earlier exchange before it answers.
    bool ReplayFirst() const override { return true; }

  private:
    enum class State { Idle, Receiving, Answering };

    void OnBlock(const rtswire::Fields& f, const Bytes& data, bool checksumOk) {
        // A first block starts a new request, unless it is the refused last block coming again.
        const bool resent = m_state == State::Receiving && m_refused && f.block == m_lastBlock;
        if (f.block == 1 && !resent) {
            m_state = State::Receiving;
            m_request.clear();
            m_expect = 1;
            m_lastBlock = 0;
            m_channel = f.channel;
            m_refused = false;
        }
        if (m_state != State::Receiving) return;
        if (!checksumOk) {
            Send(Ack(f.block, RTS_CTRL_ACK_ERROR));
            return;
        }
        if (f.block == m_expect) {
            m_lastStart = m_request.size();
            m_lastBlock = f.block;
            ++m_expect;
        } else if (f.block == m_lastBlock) {
            m_request.resize(m_lastStart);  // the same block again
        } else {
            return;
        }
        m_request.insert(m_request.end(), data.begin(), data.end());
        if ((f.control & RTS_CTRL_LAST) != 0 && m_refuseLast && !m_refused) {
            m_refused = true;
            Send(Ack(f.block, RTS_CTRL_ACK_ERROR));
        } else if ((f.control & RTS_CTRL_LAST) != 0) {
            StartAnswer();
        } else {
            Send(Ack(f.block, RTS_CTRL_ACK_OK));
        }
    }

    void OnAck(const rtswire::Fields& f) {
        const bool ok = (f.control & RTS_CTRL_ACK_OK) != 0;
        const bool refused = (f.control & RTS_CTRL_ACK_ERROR) != 0;
        if (m_state == State::Idle && refused && f.block == 1) {
            m_request.clear();
            m_channel = f.channel;
            StartAnswer();
            return;
        }
        if (m_state != State::Answering || f.block != static_cast<std::uint16_t>(m_sending + 1)) return;
        if (ok) {
            ++m_sending;
            if (m_sending < Blocks()) {
                SendAnswerBlock();
            } else {
                m_state = State::Idle;
                if (!m_pipelined) Send(Ack(0, RTS_CTRL_ACK_OK));
            }
        } else if (refused) {
            SendAnswerBlock();
        }
    }

    std::size_t Blocks() const {
        return std::max<std::size_t>(1, (m_request.size() + m_blockSize - 1) / m_blockSize);
    }

    void StartAnswer() {
        m_state = State::Answering;
        m_sending = 0;
        SendAnswerBlock();
    }

    void SendAnswerBlock() {
        const std::size_t offset = m_sending * m_blockSize;
        const std::size_t length =
            std::min(m_blockSize, m_request.size() - std::min(offset, m_request.size()));
        rtswire::Fields f;
        f.identity = RTS_IDENT_BLOCK;
        f.block = static_cast<std::uint16_t>(m_sending + 1);
        f.length = static_cast<std::uint32_t>(length);
        f.channel = m_channel;
        f.control = m_sending + 1 == Blocks() ? RTS_CTRL_LAST : 0;
        Bytes unit = Encode(f, m_request.data() + std::min(offset, m_request.size()), length);
        if (m_pipelined && m_sending + 1 == Blocks()) {
            const Bytes closing = Encode(Ack(0, RTS_CTRL_ACK_OK), nullptr, 0);
            unit.insert(unit.end(), closing.begin(), closing.end());
        }
        Send(unit);
    }

    rtswire::Fields Ack(std::uint16_t block, std::uint32_t control) const {
        rtswire::Fields f;
        f.identity = RTS_IDENT_ACK;
        f.block = block;
        f.channel = m_channel;
        f.control = control;
        return f;
    }
    void Send(const rtswire::Fields& f) { Send(Encode(f, nullptr, 0)); }
    void Send(const Bytes& unit) { line->Emit(unit); }

    Bytes Encode(rtswire::Fields f, const std::uint8_t* data, std::size_t length) const {
        if (!m_checksum) f.control |= RTS_CTRL_NO_CHECKSUM;
        Bytes unit(RTS_HEADER_SIZE + length);
        rtswire::EncodeWithChecksum(f, data, length, unit.data(), m_motorola);
        if (length != 0) std::memcpy(unit.data() + RTS_HEADER_SIZE, data, length);
        return unit;
    }

    bool m_motorola;
    bool m_checksum;
    bool m_pipelined;
    bool m_refuseLast;
    bool m_refused = false;
    std::size_t m_blockSize;
    Bytes m_input;
    State m_state = State::Idle;
    Bytes m_request;
    std::size_t m_lastStart = 0;
    std::uint16_t m_expect = 1;
    std::uint16_t m_lastBlock = 0;
    std::uint32_t m_channel = 0;
    std::size_t m_sending = 0;
};

}  // namespace tcpfuzz
