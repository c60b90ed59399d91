// DrvLevel2Route: the Level 2 routing protocol. A request goes to the peer as numbered blocks,
// each with an RTS_BLOCK_HEADER, every block but the last acknowledged by the peer; the answer
// comes back as numbered blocks that the driver acknowledges one by one, and a closing
// acknowledgement from the peer completes the exchange. Checksums are optional. A failed exchange
// is reported for its one request; the thread goes on with the next.
//
// The stream must stay in step: blocks of a failed exchange may still be under way, and a block
// whose write was cut short leaves the peer reading the rest of it. So once bytes of an exchange
// have crossed the wire and the exchange fails, the connection is dropped and opened again before
// the next request; the same after an exchange that sent or asked for a block again, since a
// second copy may still be on its way; a write cut short fails the exchange at once instead of
// being repeated. A
// block or acknowledgement that names another channel, and bytes that arrive unasked (before a
// request goes out, or after the closing acknowledgement), belong to no exchange in progress:
// they fail it the same way, or, before a request, only replace the connection.
//
// The link, the block size and the buffer size are the transport's.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/DrvBase.h"
#include "protocols/RtsWire.h"

class DrvLevel2Route : public DrvBase {
  public:
    DrvLevel2Route(GatewayInterface* gateway, DrvInterface* iface, DeviceDescription* desc);
    ~DrvLevel2Route() override;

    void SendMessageA() override;
    void Delete(void* buffer) override;

    // The byte channel a transport supplies.
    virtual int SetTimeout(std::uint32_t ms) = 0;
    virtual long DrvRead(void* buffer, long count) = 0;
    virtual long DrvWrite(void* buffer, long count) = 0;
    virtual void Purge() = 0;
    // Drops what has arrived and not been read, without waiting; the bytes dropped.
    virtual std::size_t DiscardInput() { return 0; }
    // Closes the connection, so that nothing more of a failed exchange can arrive.
    virtual void DropLink() {}
    // Opens the connection again after DropLink, giving up after boundMs (0: the transport's own
    // bound); non-zero when it is up.
    virtual int ReopenLink(std::uint32_t /*boundMs*/) { return 1; }
    // Bytes that have arrived and not been read, without waiting.
    virtual std::size_t InputWaiting() { return 0; }
    // Step by which the answer buffer grows, and the largest block length ReadBlock accepts.
    virtual std::uint32_t GetBufferSize();
    // Data bytes per outgoing block.
    virtual std::uint32_t GetBlockSize();

    // Largest whole answer the driver collects, unless the transport configures another.
    static constexpr std::uint32_t DEFAULT_MAX_ANSWER_SIZE = 64u * 1024u * 1024u;

  protected:
    // Block operations of the exchange. SendBlock returns the data bytes written (length when
    // whole) or -1; ReadBlock the data length, -1 on failure or BLOCK_READ_ACKN_REFUSED for a
    // negative acknowledgement (core/BlockReadResult.h);
    // SendAckn and ReadAckn non-zero on success.
    virtual std::int32_t SendBlock(const std::uint8_t* data, std::int32_t length, std::uint16_t block,
                                   int last);
    virtual std::int32_t ReadBlock(std::uint8_t* buffer, std::uint16_t block, int* last);
    virtual int SendAckn(std::uint32_t code, std::uint16_t block);
    virtual int ReadAckn(std::uint16_t block);

    std::uint32_t GetChecksum(RTS_BLOCK_HEADER* header, const std::uint8_t* data, std::int32_t length);
    int CheckChecksum(RTS_BLOCK_HEADER* header, const std::uint8_t* data, std::int32_t length);

    void SetMaxAnswerSize(std::uint32_t bytes) { m_ulMaxAnswerSize = bytes; }

    // The head entry being served; the block operations read its channel and size.
    SEND_QUEUE_ENTRY m_Current{};

    std::uint8_t* m_pBlockBuffer = nullptr;
    std::uint32_t m_ulBlockSize = 128;
    int m_bChecksum = 0;
    std::uint32_t m_ulReadTimeout = 10000;
    // Pause between the calls of a read that arrives in parts.
    std::uint32_t m_ulPartialReadPauseMs = 5;

  private:
    // How an answer block is read and acknowledged on this connection, for the answer collector.
    class AnswerWire;

    void ServeHead();
    void DropStrayInput();
    bool OwnChannel(std::uint32_t channel) const;
    bool SendRequest(std::uint32_t ch, std::uint32_t tries);
    void ReceiveAnswer(std::uint32_t ch, std::uint32_t tries);
    void FailRequest(std::uint32_t ch);
    bool RestoreLink(std::uint32_t ch, std::uint32_t tries);
    bool LateBlockWaiting();
    void DropIfAskedAgain();
    std::uint32_t ReadFully(std::uint8_t* buffer, std::uint32_t count, std::uint32_t emptyReads = 1);
    long WriteLink(std::uint8_t* bytes, long count);
    void MarkWireUsed();
    void ReceiveError(std::uint32_t ch);
    std::uint16_t Conv16(std::uint16_t v);
    std::uint32_t Conv32(std::uint32_t v);
    std::uint32_t TargetValue();
    // The served request's channel as the trace lines print it.
    long TraceChannel() const;

    std::uint32_t m_ulMaxAnswerSize = DEFAULT_MAX_ANSWER_SIZE;
    // The connection, on the communication thread only: up; dropped after a failure and to be
    // opened again before the next request; or, after an attempt to open it failed, the peer
    // cannot be reached. Then every request already queued when that attempt failed fails at once,
    // and the next request to come tries once more.
    enum class LinkState { Up, Dropped, Unreachable };
    LinkState m_LinkState = LinkState::Up;
    std::uint64_t m_ulUnreachableMark = 0;
    // The stream of the exchange in service, on the communication thread only: nothing of it has
    // crossed the wire yet; bytes of it have; or it is out of step (a write of it was cut short, or
    // a block or acknowledgement named another channel), and the exchange cannot go on.
    enum class Stream { Untouched, Used, OutOfStep };
    Stream m_Stream = Stream::Untouched;
    // What the last ReadBlock found: bytes, or nothing at all; and after nothing, whether the pause
    // before the negative acknowledgement has been taken already.
    enum class LastRead { Bytes, Nothing, NothingPaused };
    LastRead m_LastRead = LastRead::Bytes;
    // Tries of the request in service (at least 3).
    std::uint32_t m_ulTries = 3;
    // The exchange sent a block again or asked for one again (see DropIfAskedAgain).
    bool m_bAskedAgain = false;
};
