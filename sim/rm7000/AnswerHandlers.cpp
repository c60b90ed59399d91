/*
 * Turns a handler name into an object that computes the answer to a request: the request itself,
 * or a run of generated bytes whose length comes from the name or from the request. A generated
 * byte depends on its position alone, so a receiver can check an answer byte by byte.
 */
#include "AnswerHandlers.h"

#include <cstdlib>

std::uint8_t PatternByte(std::size_t i) {
    // Position 0 gives 7 and position 1 gives 38; position 9 gives 286, which is cut to 30.
    return static_cast<std::uint8_t>((i * 31 + 7) & 0xFFu);
}

namespace {

Bytes Pattern(std::size_t size) {
    Bytes out(size);
    for (std::size_t i = 0; i < size; ++i) out[i] = PatternByte(i);
    return out;
}

class EchoHandler : public AnswerHandler {
  public:
    Bytes Answer(const Bytes& request) override { return request; }
};

class PatternHandler : public AnswerHandler {
  public:
    explicit PatternHandler(std::size_t size) : m_size(size) {}
    Bytes Answer(const Bytes& /*request*/) override { return Pattern(m_size); }

  private:
    std::size_t m_size;
};

class SizedHandler : public AnswerHandler {
  public:
    Bytes Answer(const Bytes& request) override {
        if (request.size() < 2) return {};
        // The request bytes 0x2C 0x01 ask for 300 bytes; two bytes can ask for at most 65535.
        return Pattern(static_cast<std::size_t>(request[0] | (request[1] << 8)));
    }
};

}  // namespace

std::unique_ptr<AnswerHandler> MakeAnswerHandler(const std::string& name) {
    if (name == "echo") return std::make_unique<EchoHandler>();
    if (name == "sized") return std::make_unique<SizedHandler>();
    const std::string prefix = "pattern:";
    if (name.rfind(prefix, 0) == 0) {
        const std::string digits = name.substr(prefix.size());
        char* end = nullptr;
        const unsigned long size = std::strtoul(digits.c_str(), &end, 10);
        // strtoul stops at the first character it cannot use, so anything but the terminator there
        // means trailing text, as in "12x".
        if (digits.empty() || *end != '\0' || size > 1000000) return nullptr;
        return std::make_unique<PatternHandler>(size);
    }
    return nullptr;
}
