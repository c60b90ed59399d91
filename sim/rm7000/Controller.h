// The controller's side of the function-70 tunnel: takes request frames and produces the reply
// frames an RM7000 gives, without faults or timing (those belong to the line).
//
// Request blocks are collected by number: block 1 starts a request, the next number appends, the
// same number again replaces the block it repeats (its reply was lost). Each block that is not
// the last is acknowledged with a reply carrying one byte; the last block makes the handler
// compute the answer, and the reply carries answer block 1. A request with flag 0, one data byte
// and a number from 2 up, while an answer is out, asks for that answer block.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "AnswerHandlers.h"

class Rm7000Controller {
  public:
    enum class Kind { Data, Repeat, Next, Ignored };
    struct Outcome {
        Kind kind = Kind::Ignored;
        std::uint16_t block = 0;
        std::uint8_t flag = 0;
        std::size_t length = 0;  // data bytes of the request frame
        Bytes reply;             // empty: no reply
        bool replyLast = false;
        std::size_t replyData = 0;
    };

    Rm7000Controller(std::uint8_t address, std::unique_ptr<AnswerHandler> handler, std::size_t answerBlock);

    // A request frame as it came off the line (CRC included). Frames for other stations or with a
    // bad CRC are ignored.
    Outcome OnFrame(const Bytes& frame);

    static const char* KindName(Kind kind);

  private:
    void OnData(Outcome& out, const std::uint8_t* data);
    void Serve(Outcome& out, std::uint16_t answerBlock);
    void MakeReply(Outcome& out, const std::uint8_t* data, std::size_t length, bool last);

    std::uint8_t m_address;
    std::unique_ptr<AnswerHandler> m_handler;
    std::size_t m_answerBlock;
    Bytes m_request;
    std::size_t m_lastBlockStart = 0;
    std::uint16_t m_lastBlock = 0;
    bool m_answering = false;
    Bytes m_answer;
    Bytes m_previousData;  // the last data frame, to tell a repeat
};
