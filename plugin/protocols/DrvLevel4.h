// DrvLevel4: whole messages over a reliable byte stream. Every request goes to the peer as one
// frame (L4_MESSAGE_HEADER and the request bytes) and the peer answers with one frame of the same
// shape; no blocks, no acknowledgements, no checksums, one exchange in flight at a time. Any
// communication failure ends the thread, and with it the device is closed: the host has to open
// it again.
//
// The link itself (open, close, read, write, time-outs) is the transport's.
#pragma once

#include <cstdint>

#include "core/DrvBase.h"
#include "protocols/L4Wire.h"

class DrvLevel4 : public DrvBase {
  public:
    DrvLevel4(GatewayInterface* gateway, DrvInterface* iface, DeviceDescription* desc);
    ~DrvLevel4() override;

    void SendMessageA() override;
    void Delete(void* buffer) override;

    // The byte channel a transport supplies.
    virtual int SetTimeout(std::uint32_t ms) = 0;
    virtual long DrvRead(void* buffer, long count) = 0;
    virtual long DrvWrite(void* buffer, long count) = 0;

    // Largest answer the driver accepts from a peer, unless the transport configures another.
    static constexpr std::uint32_t DEFAULT_MAX_ANSWER_SIZE = 64u * 1024u * 1024u;

  protected:
    void SetIdentity(std::uint16_t identity);
    // Bound on the data size a peer may announce; larger answers fail as a data-size read error
    // before anything is allocated.
    void SetMaxAnswerSize(std::uint32_t bytes) { m_ulMaxAnswerSize = bytes; }
    std::uint32_t GetMaxAnswerSize() const { return m_ulMaxAnswerSize; }

    // One exchange for the head entry, already taken; false after a communication failure, with
    // its trace lines written and the trace record still open.
    bool WriteRequest(const SEND_QUEUE_ENTRY& entry, std::uint32_t tries);
    // Reads the answer frame. On success *answer is a buffer of *size bytes for the host (never
    // null, also for an empty answer).
    bool ReadAnswer(std::uint32_t channel, std::uint32_t tries, std::uint8_t** answer, std::uint32_t* size);

    std::uint16_t m_wIdentity = 0;

  private:
    enum class Served { Next, Failed };
    Served ServeHead(const SEND_QUEUE_ENTRY& entry);
    bool ReadHeader(std::uint32_t channel, std::uint32_t tries, std::uint8_t* header);
    bool ReadData(std::uint32_t channel, std::uint8_t* answer, std::uint32_t size);
    long TraceChannel(std::uint32_t channel) const;

    std::uint32_t m_ulMaxAnswerSize = DEFAULT_MAX_ANSWER_SIZE;
};
