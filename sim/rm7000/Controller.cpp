/*
 * Checks a request frame, decides whether it brings request data or asks for a further answer
 * block, and builds the reply. Data goes through OnData, which collects blocks until one has a
 * nonzero flag and then runs the handler; Serve cuts the stored answer into blocks and MakeReply
 * frames them. Between frames the class keeps the request so far, where its last block starts, and
 * the answer that is out.
 */
#include "Controller.h"

#include <algorithm>

#include "transports/ModbusFrames.h"

Rm7000Controller::Rm7000Controller(std::uint8_t address, std::unique_ptr<AnswerHandler> handler,
                                   std::size_t answerBlock)
    : m_address(address), m_handler(std::move(handler)), m_answerBlock(answerBlock) {}

const char* Rm7000Controller::KindName(Kind kind) {
    switch (kind) {
        case Kind::Data:
            return "data";
        case Kind::Repeat:
            return "repeat";
        case Kind::Next:
            return "next";
        default:
            return "ignored";
    }
}

Rm7000Controller::Outcome Rm7000Controller::OnFrame(const Bytes& frame) {
    Outcome out;
    // The size is tested first so that the header can be read. The count in frame[3] covers block
    // number, flag and data: a count of 4 means one data byte and a frame of 10 bytes.
    if (frame.size() < TUNNEL_REQUEST_OVERHEAD || frame[0] != m_address || frame[1] != TUNNEL_FUNCTION_CODE ||
        frame[2] != TUNNEL_REQUEST_MARK || frame[3] < 3 || frame.size() != frame[3] + 6u ||
        !TunnelCrcMatches(frame.data(), frame.size())) {
        return out;
    }
    out.block = static_cast<std::uint16_t>((frame[4] << 8) | frame[5]);
    out.flag = frame[6];
    out.length = frame[3] - 3u;
    const std::uint8_t* data = frame.data() + 7;
    // Such a frame looks like a one-byte data block, so it is tested before OnData; m_answering
    // tells the two apart.
    if (m_answering && out.flag == 0 && out.length == 1 && out.block >= 2) {
        out.kind = Kind::Next;
        Serve(out, out.block);
        return out;
    }
    OnData(out, data);
    // OnData has already handled the block, so this changes just the reported kind, not the reply.
    if (out.kind == Kind::Data && frame == m_previousData) out.kind = Kind::Repeat;
    if (out.kind != Kind::Ignored) m_previousData = frame;
    return out;
}

void Rm7000Controller::OnData(Outcome& out, const std::uint8_t* data) {
    if (out.block == 1) {
        m_request.clear();
        m_lastBlockStart = 0;
        out.kind = Kind::Data;
    } else if (out.block == m_lastBlock) {
        // After blocks of 100 and 50 bytes, a repeat of block 2 cuts the request back from 150 to
        // 100 bytes before appending.
        m_request.resize(m_lastBlockStart);
        out.kind = Kind::Data;
    } else if (out.block == m_lastBlock + 1 && !m_answering) {
        m_lastBlockStart = m_request.size();
        out.kind = Kind::Data;
    } else {
        return;  // out of order: the controller stays silent
    }
    m_lastBlock = out.block;
    m_request.insert(m_request.end(), data, data + out.length);
    m_answering = false;
    if (out.flag == 0) {
        const std::uint8_t ack = 0x00;
        MakeReply(out, &ack, 1, false);
        return;
    }
    m_answer = m_handler->Answer(m_request);
    m_answering = true;
    Serve(out, 1);
}

void Rm7000Controller::Serve(Outcome& out, std::uint16_t answerBlock) {
    const std::size_t offset = (answerBlock - 1u) * m_answerBlock;
    // Block 1 is exempt so that an empty answer still gets a reply, without data and marked last.
    if (answerBlock > 1 && offset >= m_answer.size()) {
        out.kind = Kind::Ignored;
        return;
    }
    // With blocks of 244 bytes, a 500-byte answer has its block 3 at offset 488, with 12 bytes and
    // marked last.
    const std::size_t length = std::min(m_answerBlock, m_answer.size() - offset);
    MakeReply(out, m_answer.data() + offset, length, offset + length >= m_answer.size());
}

void Rm7000Controller::MakeReply(Outcome& out, const std::uint8_t* data, std::size_t length, bool last) {
    out.reply.resize(length + TUNNEL_REPLY_OVERHEAD);
    // The second resize cuts the buffer to the length that BuildTunnelReply returns.
    out.reply.resize(BuildTunnelReply(m_address, last, data, length, out.reply.data()));
    out.replyLast = last;
    out.replyData = length;
}
