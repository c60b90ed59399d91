// A TunnelPort for tests: records every frame written and serves scripted arrivals, one chunk per
// read (a read asking for fewer bytes leaves the rest for the next read). An empty script reads
// as a silent line. Its time stands still.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <deque>
#include <vector>

#include "support/LineClock.h"
#include "transports/ModbusTunnel.h"

using Bytes = std::vector<std::uint8_t>;

class ScriptedPort : public TunnelPort {
  public:
    int PortWrite(const std::uint8_t* bytes, int count) override {
        if (failWrites) return -1;
        written.emplace_back(bytes, bytes + count);
        return count;
    }
    int PortRead(std::uint8_t* buffer, int count) override {
        ++reads;
        if (arrivals.empty()) return 0;
        Bytes& chunk = arrivals.front();
        const int n = std::min<int>(count, static_cast<int>(chunk.size()));
        std::memcpy(buffer, chunk.data(), static_cast<std::size_t>(n));
        chunk.erase(chunk.begin(), chunk.begin() + n);
        if (chunk.empty()) arrivals.pop_front();
        return n;
    }
    void PurgeInput() override {
        ++purges;
        if (purgeDropsInput) arrivals.clear();
    }

    DrvClock& Clock() override { return clock; }

    void Arrive(const Bytes& bytes) { arrivals.push_back(bytes); }

    std::deque<Bytes> arrivals;
    std::vector<Bytes> written;
    int reads = 0;
    int purges = 0;
    bool failWrites = false;
    // The tunnel purges before each request; scripts that queue the reply in advance keep it.
    bool purgeDropsInput = false;
    StillClock clock;
};
