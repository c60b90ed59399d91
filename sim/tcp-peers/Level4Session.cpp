#include <cstring>
#include <vector>

#include "PeerIo.h"
#include "Sessions.h"
#include "protocols/L4Wire.h"

namespace tcppeer {

namespace {

// Requests larger than this end the connection: the peer is a test tool, not a store.
constexpr std::uint32_t kMaxRequest = 256u * 1024u * 1024u;
constexpr std::uint16_t kWrongIdentity = 0x1234;
// Long enough that a driver reading on a loaded machine still meets each piece alone (tests count
// the incomplete header reads), short of the channels' default 1000 ms read time-out.
constexpr unsigned kSplitPauseMs = 250;

}  // namespace

void RunLevel4Session(int fd, const PeerConfig& config, FaultPlan& plan) {
    if (plan.Includes(Fault::SlowReader)) ShrinkReceiveBuffer(fd);
    const AnswerSource answers(config.answer);
    std::vector<std::uint8_t> request;
    for (;;) {
        std::uint8_t header[L4_HEADER_SIZE];
        if (!ReadExact(fd, header, sizeof header)) return;
        const L4_MESSAGE_HEADER h = l4wire::DecodeHeader(header, config.motorola);
        if (h.wIdentity != L4_IDENTITY || h.ulDataSize > kMaxRequest) return;
        const Fault fault = plan.Decide();
        if (fault == Fault::SlowReader) PauseMs(config.pauseMs);
        request.resize(h.ulDataSize);
        if (!request.empty() && !ReadExact(fd, request.data(), request.size())) return;
        if (config.journal != nullptr) {
            config.journal->AddData(request);
            config.journal->Add(request);
        }

        const std::vector<std::uint8_t>& answer = answers.For(request);
        if (fault == Fault::LateAnswer) PauseMs(config.pauseMs);
        if (fault == Fault::Overdue) PauseMs(config.overdueMs);
        std::uint8_t out[L4_HEADER_SIZE];
        l4wire::EncodeHeader(out, fault == Fault::WrongIdentity ? kWrongIdentity : L4_IDENTITY,
                             static_cast<std::uint32_t>(answer.size()), config.motorola);

        if (fault == Fault::CloseEarly) {
            WriteTwo(fd, out, sizeof out, answer.data(), answer.size() / 2);
            return;
        }
        if (fault == Fault::Duplicate) {
            // Both copies in one write, so that the second is there as soon as the first.
            std::vector<std::uint8_t> twice;
            for (int copy = 0; copy < 2; ++copy) {
                twice.insert(twice.end(), out, out + sizeof out);
                twice.insert(twice.end(), answer.begin(), answer.end());
            }
            if (!WriteAll(fd, twice.data(), twice.size())) return;
            continue;
        }
        if (fault == Fault::SplitHeader) {
            for (std::size_t i = 0; i < L4_HEADER_SIZE; i += 2) {
                if (!WriteAll(fd, out + i, 2)) return;
                PauseMs(kSplitPauseMs);
            }
            if (!WriteAll(fd, answer.data(), answer.size())) return;
            continue;
        }
        if (!WriteTwo(fd, out, sizeof out, answer.data(), answer.size())) return;
    }
}

}  // namespace tcppeer
