// A byte channel fed from the fuzzer's input, and a gateway that discards everything.
//
// Input layout: byte 0 selects the mode; bit 0 set: chunked, where the rest is a sequence of
// [length byte][bytes] segments and each read returns at most one segment (length 0 stands for a
// read that brings nothing, as a time-out does); bit 0 clear: each read returns as much of the rest
// as is asked for. The end of the input reads as a failed link.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "host/GatewayInterface.h"

class FuzzChannel {
  public:
    FuzzChannel(const std::uint8_t* data, std::size_t size) : m_data(data), m_size(size) {
        if (m_size > 0) {
            m_chunked = (m_data[0] & 1) != 0;
            m_pos = 1;
        }
    }

    long Read(void* buffer, long count) {
        if (m_pos >= m_size || count <= 0) return -1;
        std::size_t take = static_cast<std::size_t>(count);
        if (m_chunked) {
            const std::size_t segment = m_data[m_pos++];
            if (segment == 0) return 0;
            take = std::min(take, segment);
        }
        take = std::min(take, m_size - m_pos);
        if (take == 0) return -1;
        std::memcpy(buffer, m_data + m_pos, take);
        m_pos += take;
        return static_cast<long>(take);
    }

  private:
    const std::uint8_t* m_data;
    std::size_t m_size;
    std::size_t m_pos = 0;
    bool m_chunked = false;
};

class NullGateway : public GatewayInterface {
  public:
    virtual ~NullGateway() = default;
    void StartDebugOut() override {}
    void EndDebugOut() override {}
    void Reserved() override {}
    void DebugOut(const char*, va_list) override {}
    void DebugOutData(const void*, std::uint32_t) override {}
    void DataReceived(std::uint32_t, std::uint8_t*, std::uint32_t, DrvInterface*) override {}
    void NotifyError(std::uint32_t, std::uint32_t, std::int32_t) override {}
    void NotifyProgress(std::uint32_t, std::uint32_t, std::uint32_t) override {}
    void FreeSendData(std::uint8_t*) override {}
};
