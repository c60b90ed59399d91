// How the simulated controller computes the answer to a complete request.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

using Bytes = std::vector<std::uint8_t>;

class AnswerHandler {
  public:
    virtual ~AnswerHandler() = default;
    virtual Bytes Answer(const Bytes& request) = 0;
};

// The byte at position i of every generated answer.
std::uint8_t PatternByte(std::size_t i);

// "echo" (the request itself), "pattern:N" (N pattern bytes whatever the request) or "sized"
// (the request's first two bytes, low byte first, give the number of pattern bytes to answer).
// Null for an unknown name.
std::unique_ptr<AnswerHandler> MakeAnswerHandler(const std::string& name);
