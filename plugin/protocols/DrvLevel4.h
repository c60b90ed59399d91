// DrvLevel4: whole messages over a reliable byte stream. Every request goes to the peer as one
// frame (L4_MESSAGE_HEADER and the request bytes) and the peer answers with one frame of the same
// shape; no blocks, no acknowledgements, no checksums, one exchange in flight at a time. Any
// communication failure ends the thread, and with it the device is closed: the host has to open
// it again.
//
// A frame carries no request number, so the driver can tell an answer from a left-over only by
// its place in the stream. A peer speaks only when asked: bytes already waiting when a request is
// about to go out (an answer sent twice, or the rest of one) would be taken for that request's
// answer. They are dropped with the connection, since more of them may still be on the way, and
// the request goes out on a new one.
//
// The link itself (open, close, read, write, time-outs) is the transport's.
#pragma once

#include <cstddef>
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
    // Drops what has arrived and not been read, without waiting; the bytes dropped.
    virtual std::size_t DiscardInput() { return 0; }
    // Closes the connection, so that nothing more of what was left on it can arrive.
    virtual void DropLink() {}
    // Opens the connection again after DropLink; non-zero when it is up.
    virtual int ReopenLink(std::uint32_t /*boundMs*/) { return 1; }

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
    // Reads the answer frame, its header within tries read calls that bring nothing and, with a
    // time-out (not 0), within tries times timeoutMs. On success *answer is a buffer of *size
    // bytes for the host (never null, also for an empty answer).
    bool ReadAnswer(std::uint32_t channel, std::uint32_t tries, std::uint32_t timeoutMs,
                    std::uint8_t** answer, std::uint32_t* size);

    std::uint16_t m_wIdentity = 0;

  private:
    enum class Served { Next, Failed };
    Served ServeHead(const SEND_QUEUE_ENTRY& entry);
    bool InStep(std::uint32_t channel);
    bool ReadHeader(std::uint32_t channel, std::uint32_t tries, std::uint32_t timeoutMs,
                    std::uint8_t* header);
    bool ReadData(std::uint32_t channel, std::uint8_t* answer, std::uint32_t size);

    std::uint32_t m_ulMaxAnswerSize = DEFAULT_MAX_ANSWER_SIZE;
};
