#include <algorithm>
#include <cstring>

#include "PeerIo.h"
#include "Sessions.h"
#include "protocols/RtsWire.h"

namespace tcppeer {

namespace {

constexpr std::uint32_t kMaxBlock = 64u * 1024u * 1024u + 24u;
constexpr std::size_t kMaxRequest = 256u * 1024u * 1024u;
constexpr std::uint16_t kWrongIdentity = 0x1234;
constexpr std::uint16_t kWrongBlockOffset = 1000;
constexpr unsigned kSplitPauseMs = 20;

class RouteSession {
  public:
    RouteSession(int fd, const PeerConfig& config, FaultPlan& plan)
        : m_fd(fd), m_config(config), m_plan(plan), m_answers(config.answer) {}

    void Run() {
        if (m_plan.Includes(Fault::SlowReader)) ShrinkReceiveBuffer(m_fd);
        for (;;) {
            if (!ReadRequest()) return;
            if (!PlayNak()) return;
            if (m_config.journal != nullptr) m_config.journal->Add(m_request);
            if (Playing(Fault::LateAnswer)) PauseMs(m_config.pauseMs);
            if (Playing(Fault::Overdue)) PauseMs(m_config.overdueMs);
            // Nothing to replay on a connection's first exchange.
            if (Playing(Fault::Replay)) m_prefix = m_replay;
            switch (SendAnswer()) {
                case Outcome::Closed:
                    return;
                case Outcome::NewRequest:
                    continue;
                case Outcome::Done:
                    // A pipelined closing acknowledgement has gone out with the last block.
                    if (!m_config.pipelinedAck) {
                        if (Playing(Fault::LateAck)) PauseMs(m_config.pauseMs);
                        if (!SendAck(0, RTS_CTRL_ACK_OK)) return;
                    }
                    m_replay = m_lastAnswerBlock;
                    AppendEncoded(AckFields(0, RTS_CTRL_ACK_OK), nullptr, 0, m_replay);
                    break;
            }
        }
    }

  private:
    enum class Outcome { Done, NewRequest, Closed };

    bool ReadHeader(std::uint8_t* h) {
        if (m_havePending) {
            std::memcpy(h, m_pending, RTS_HEADER_SIZE);
            m_havePending = false;
            return true;
        }
        return ReadExact(m_fd, h, RTS_HEADER_SIZE);
    }

    void Encode(rtswire::Fields f, const std::uint8_t* data, std::size_t length, Fault fault,
                std::uint8_t* header) const {
        if (!m_config.checksum && fault != Fault::BadChecksum) f.control |= RTS_CTRL_NO_CHECKSUM;
        rtswire::EncodeWithChecksum(f, data, length, header, m_config.motorola);
        if (fault == Fault::BadChecksum) {
            const std::uint32_t sum = wire::Get32(header + rtswire::OFF_CHECKSUM, m_config.motorola);
            wire::Put32(header + rtswire::OFF_CHECKSUM, sum + 1, m_config.motorola);
        }
    }

    rtswire::Fields AckFields(std::uint16_t block, std::uint32_t control) const {
        rtswire::Fields f;
        f.identity = RTS_IDENT_ACK;
        f.block = block;
        f.channel = m_channel;
        f.control = control;
        return f;
    }

    // The header and data of a block as they go out, after what `out` holds.
    void AppendEncoded(const rtswire::Fields& f, const std::uint8_t* data, std::size_t length,
                       std::vector<std::uint8_t>& out) const {
        const std::size_t at = out.size();
        out.resize(at + RTS_HEADER_SIZE);
        Encode(f, data, length, Fault::None, out.data() + at);
        if (length != 0) out.insert(out.end(), data, data + length);
    }

    bool Send(const rtswire::Fields& f, const std::uint8_t* data, std::size_t length,
              Fault fault = Fault::None) {
        std::uint8_t header[RTS_HEADER_SIZE];
        Encode(f, data, length, fault, header);
        if (fault == Fault::CloseEarly) {
            WriteTwo(m_fd, header, sizeof header, data, length / 2);
            return false;
        }
        if (fault == Fault::SplitHeader) {
            for (std::size_t i = 0; i < RTS_HEADER_SIZE; i += 8) {
                if (!WriteAll(m_fd, header + i, 8)) return false;
                PauseMs(kSplitPauseMs);
            }
            return WriteAll(m_fd, data, length);
        }
        if (!m_prefix.empty()) {
            std::vector<std::uint8_t> out;
            out.swap(m_prefix);
            AppendEncoded(f, data, length, out);
            return WriteAll(m_fd, out.data(), out.size());
        }
        return WriteTwo(m_fd, header, sizeof header, data, length);
    }

    bool SendAck(std::uint16_t block, std::uint32_t control) {
        return Send(AckFields(block, control), nullptr, 0);
    }

    // The last answer block and the closing acknowledgement in one write, as a peer that does not
    // wait for the driver's acknowledgement may send them.
    bool SendLastWithClosingAck(const rtswire::Fields& f, const std::uint8_t* data, std::size_t length) {
        std::vector<std::uint8_t> out;
        out.swap(m_prefix);
        AppendEncoded(f, data, length, out);
        AppendEncoded(AckFields(0, RTS_CTRL_ACK_OK), nullptr, 0, out);
        return WriteAll(m_fd, out.data(), out.size());
    }

    // Reads the header of one data block; false when the connection ends or the block is not
    // acceptable. When emptyPoll is given, a negative acknowledgement of answer block 1 ends the
    // wait instead: the driver sends no block for an empty request and asks for the answer that
    // way once its read has timed out.
    bool ReadBlockHeader(std::uint8_t* h, rtswire::Fields& f, bool* emptyPoll = nullptr) {
        for (;;) {
            if (!ReadHeader(h)) return false;
            f = rtswire::Decode(h, m_config.motorola);
            if (f.identity != RTS_IDENT_ACK) break;
            if (emptyPoll != nullptr && (f.control & RTS_CTRL_ACK_ERROR) && f.block == 1) {
                *emptyPoll = true;
                return true;
            }
            // Any other stray acknowledgement carries nothing to act on.
        }
        return f.identity == RTS_IDENT_BLOCK && f.length <= kMaxBlock;
    }

    bool ReadBlockData(const std::uint8_t* h, const rtswire::Fields& f, std::vector<std::uint8_t>& data,
                       bool& checksumOk) {
        data.resize(f.length);
        if (!data.empty() && !ReadExact(m_fd, data.data(), data.size())) return false;
        if (m_config.journal != nullptr) m_config.journal->AddData(data);
        checksumOk = rtswire::ChecksumValid(h, data.data(), data.size(), m_config.motorola);
        return true;
    }

    bool ReadBlock(rtswire::Fields& f, std::vector<std::uint8_t>& data, bool& checksumOk) {
        std::uint8_t h[RTS_HEADER_SIZE];
        return ReadBlockHeader(h, f) && ReadBlockData(h, f, data, checksumOk);
    }

    bool ReadRequest() {
        m_request.clear();
        std::uint16_t expect = 1;
        for (;;) {
            rtswire::Fields f;
            std::uint8_t h[RTS_HEADER_SIZE];
            bool emptyPoll = false;
            if (!ReadBlockHeader(h, f, expect == 1 ? &emptyPoll : nullptr)) return false;
            if (emptyPoll) {
                m_request.clear();
                m_fault = Fault::None;
                m_remaining = 0;
                return true;
            }
            m_channel = f.channel;
            if (f.block == 1) {
                // A first block starts the request again: a new request, or a resend of block 1.
                // Only a fault still being played keeps the exchange it belongs to.
                m_request.clear();
                expect = 1;
                if (!(m_fault != Fault::None && m_remaining > 0)) {
                    m_fault = m_plan.Decide();
                    m_remaining = m_fault != Fault::None ? m_plan.repeat : 0;
                }
            }
            if (Playing(Fault::SlowReader)) PauseMs(m_config.pauseMs);
            std::vector<std::uint8_t> data;
            bool checksumOk = false;
            if (!ReadBlockData(h, f, data, checksumOk)) return false;
            if (!checksumOk) {
                if (!SendAck(f.block, RTS_CTRL_ACK_ERROR)) return false;
                continue;
            }
            if (f.block == expect) {
                m_lastStart = m_request.size();
                m_lastBlock = f.block;
                ++expect;
            } else if (f.block == m_lastBlock) {
                m_request.resize(m_lastStart);  // the driver sent the same block again
            } else {
                return false;
            }
            if (m_request.size() + data.size() > kMaxRequest) return false;
            m_request.insert(m_request.end(), data.begin(), data.end());
            if (f.control & RTS_CTRL_LAST) return true;
            if (Playing(Fault::BadAck)) {
                if (!SendAck(static_cast<std::uint16_t>(f.block + kWrongBlockOffset), RTS_CTRL_ACK_OK))
                    return false;
            } else if (!SendAck(f.block, RTS_CTRL_ACK_OK)) {
                return false;
            }
        }
    }

    // True (and one play used up) when the exchange is faulted with `fault` and plays remain.
    bool Playing(Fault fault) {
        if (m_fault != fault || m_remaining == 0) return false;
        --m_remaining;
        return true;
    }

    // Refuses the last request block; the driver sends it again under its own number.
    bool PlayNak() {
        while (Playing(Fault::Nak)) {
            if (!SendAck(m_lastBlock, RTS_CTRL_ACK_ERROR)) return false;
            rtswire::Fields f;
            std::vector<std::uint8_t> data;
            bool checksumOk = false;
            if (!ReadBlock(f, data, checksumOk) || f.block != m_lastBlock) return false;
            m_request.resize(m_lastStart);
            m_request.insert(m_request.end(), data.begin(), data.end());
        }
        return true;
    }

    Outcome SendAnswer() {
        const std::vector<std::uint8_t>& answer = m_answers.For(m_request);
        const std::size_t bs = m_config.blockSize;
        const std::size_t blocks = std::max<std::size_t>(1, (answer.size() + bs - 1) / bs);
        std::size_t i = 0;
        while (i < blocks) {
            const std::size_t offset = i * bs;
            const std::size_t length = std::min(bs, answer.size() - offset);
            rtswire::Fields f;
            f.identity = RTS_IDENT_BLOCK;
            f.block = static_cast<std::uint16_t>(i + 1);
            f.length = static_cast<std::uint32_t>(length);
            f.channel = m_channel;
            f.control = i + 1 == blocks ? RTS_CTRL_LAST : 0;
            Fault fault = Fault::None;
            for (Fault candidate : {Fault::WrongIdentity, Fault::WrongBlock, Fault::BadChecksum,
                                    Fault::SplitHeader, Fault::CloseEarly}) {
                if (Playing(candidate)) fault = candidate;
            }
            if (i + 1 == blocks) {
                m_lastAnswerBlock.clear();
                AppendEncoded(f, answer.data() + offset, length, m_lastAnswerBlock);
            }
            if (fault == Fault::WrongIdentity) f.identity = kWrongIdentity;
            if (fault == Fault::WrongBlock) f.block = static_cast<std::uint16_t>(f.block + kWrongBlockOffset);
            if (m_config.pipelinedAck && fault == Fault::None && i + 1 == blocks) {
                if (!SendLastWithClosingAck(f, answer.data() + offset, length)) return Outcome::Closed;
            } else if (!Send(f, answer.data() + offset, length, fault)) {
                return Outcome::Closed;
            }

            std::uint8_t h[RTS_HEADER_SIZE];
            if (!ReadExact(m_fd, h, sizeof h)) return Outcome::Closed;
            const rtswire::Fields ack = rtswire::Decode(h, m_config.motorola);
            if (ack.identity == RTS_IDENT_BLOCK) {
                // The driver gave up on this answer and sent its next request.
                std::memcpy(m_pending, h, sizeof h);
                m_havePending = true;
                return Outcome::NewRequest;
            }
            if (ack.identity != RTS_IDENT_ACK) return Outcome::Closed;
            if ((ack.control & RTS_CTRL_ACK_OK) && ack.block == static_cast<std::uint16_t>(i + 1)) ++i;
            // Otherwise the driver refused the block: send it again.
        }
        return Outcome::Done;
    }

    int m_fd;
    const PeerConfig& m_config;
    FaultPlan& m_plan;
    AnswerSource m_answers;
    std::vector<std::uint8_t> m_request;
    std::size_t m_lastStart = 0;
    std::uint16_t m_lastBlock = 0;
    std::uint32_t m_channel = 0;
    Fault m_fault = Fault::None;
    std::uint32_t m_remaining = 0;
    std::uint8_t m_pending[RTS_HEADER_SIZE]{};
    bool m_havePending = false;
    // The last answer block as sent; with the closing acknowledgement, what a replay sends again;
    // and what goes out in front of the next block.
    std::vector<std::uint8_t> m_lastAnswerBlock;
    std::vector<std::uint8_t> m_replay;
    std::vector<std::uint8_t> m_prefix;
};

}  // namespace

void RunLevel2RouteSession(int fd, const PeerConfig& config, FaultPlan& plan) {
    RouteSession(fd, config, plan).Run();
}

}  // namespace tcppeer
