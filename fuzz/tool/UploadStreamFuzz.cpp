// What rm7402-sim receives on its upload port: any bytes, in any pieces.
#include <cstdint>
#include <cstdlib>

#include "UploadStream.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    rm7402::UploadStream stream;
    auto when = rm7402::UploadStream::Clock::time_point{};
    // The first byte picks the piece size, so that pieces of every length are tried.
    const std::size_t piece = size > 0 ? 1 + data[0] % 64 : 1;
    for (std::size_t at = size > 0 ? 1 : 0; at < size; at += piece) {
        const std::size_t n = std::min(piece, size - at);
        if (stream.Add(data + at, n, when) > n) std::abort();
        when += std::chrono::milliseconds(data[at] % 16);
    }
    if (stream.Received() > rm7402::kStreamSize) std::abort();
    (void)stream.Check();
    (void)stream.TimingReport();
    return 0;
}
