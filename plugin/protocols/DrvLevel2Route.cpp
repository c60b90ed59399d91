#include "protocols/DrvLevel2Route.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "core/BlockReadResult.h"
#include "core/Level2AnswerCollector.h"
#include "core/TraceChannel.h"

namespace {

constexpr std::uint32_t NEGATIVE_ACK_PAUSE_MS = 200;
constexpr std::uint32_t MIN_TRIES = 3;

}  // namespace

DrvLevel2Route::DrvLevel2Route(GatewayInterface* gateway, DrvInterface* iface, DeviceDescription* desc)
    : DrvBase(gateway, iface, desc) {
    m_ulBlockSize = DrvLevel2Route::GetBlockSize();
}

DrvLevel2Route::~DrvLevel2Route() {
    std::free(m_pBlockBuffer);
}

void DrvLevel2Route::Delete(void* buffer) {
    Level2AnswerCollector::Free(buffer);
}

std::uint32_t DrvLevel2Route::GetBufferSize() {
    return 5000;
}
std::uint32_t DrvLevel2Route::GetBlockSize() {
    return 128;
}

std::uint16_t DrvLevel2Route::Conv16(std::uint16_t v) {
    Swap(&v, sizeof v);
    return v;
}

std::uint32_t DrvLevel2Route::Conv32(std::uint32_t v) {
    Swap(&v, sizeof v);
    return v;
}

std::uint32_t DrvLevel2Route::TargetValue() {
    ParameterDesc* target = m_Description.GetParameterById(RTS_TARGET_PARAMETER, PARAM_TYPE_ANY);
    return target != nullptr ? target->GetParameter()->GetNumber() : 0;
}

// A peer names the channel of the request it answers in every block and acknowledgement, or
// leaves the field 0. Another channel means the block belongs to another exchange.
bool DrvLevel2Route::OwnChannel(std::uint32_t channel) const {
    return channel == 0 || channel == m_Current.ulChannel;
}

long DrvLevel2Route::TraceChannel() const {
    return ::TraceChannel(m_Current.ulChannel);
}

std::uint32_t DrvLevel2Route::GetChecksum(RTS_BLOCK_HEADER* header, const std::uint8_t* data,
                                          std::int32_t length) {
    header->ulChecksum = 0;
    std::uint8_t bytes[RTS_HEADER_SIZE];
    std::memcpy(bytes, header, sizeof bytes);
    return rtswire::ByteSum(bytes, data, length > 0 ? static_cast<std::size_t>(length) : 0);
}

int DrvLevel2Route::CheckChecksum(RTS_BLOCK_HEADER* header, const std::uint8_t* data, std::int32_t length) {
    const std::uint32_t received = header->ulChecksum;
    return GetChecksum(header, data, length) == received ? 1 : 0;
}

// Reads count bytes, each call asking for what is still missing. A call that brings nothing ends
// the read, except that before the first byte up to emptyReads calls may (each one time-out).
// Between partial reads the thread pauses briefly; m_ulReadTimeout limits the time since the
// latest partial read, not the whole read, so a long block that keeps arriving is not cut off.
std::uint32_t DrvLevel2Route::ReadFully(std::uint8_t* buffer, std::uint32_t count, std::uint32_t emptyReads) {
    std::uint32_t got = 0;
    std::uint32_t empty = 0;
    while (got < count) {
        const std::uint64_t before = Clock().NowMs();
        const long r = DrvRead(buffer + got, static_cast<long>(count - got));
        // Only a read that waited out its time-out is repeated: one that failed at once (a
        // connection reset) or the peer's close (0) will bring nothing later either.
        if (r < 0 && got == 0 && ++empty < emptyReads && Clock().NowMs() > before && !Abandoned()) continue;
        if (r <= 0) break;
        MarkWireUsed();
        got += static_cast<std::uint32_t>(std::min<long>(r, static_cast<long>(count - got)));
        if (got >= count) break;
        const std::uint64_t since = Clock().NowMs();
        if (!Clock().PauseMs(m_ulPartialReadPauseMs)) break;
        if (Clock().NowMs() - since >= m_ulReadTimeout) break;
    }
    return got;
}

void DrvLevel2Route::MarkWireUsed() {
    if (m_Stream == Stream::Untouched) m_Stream = Stream::Used;
}

// One write of the exchange. A write that puts part of its bytes on the wire leaves the peer
// reading the rest of a block or acknowledgement that never comes whole: the exchange cannot go
// on, and the same bytes must not be written again on this connection.
long DrvLevel2Route::WriteLink(std::uint8_t* bytes, long count) {
    const long written = DrvWrite(bytes, count);
    if (written > 0) MarkWireUsed();
    if (written > 0 && written < count) {
        m_Stream = Stream::OutOfStep;
        StartDebugOut();
        DebugOut("[%s(%ld)] Send: Error, write cut short after %ld of %ld bytes\n", DeviceName(),
                 TraceChannel(), written, count);
        EndDebugOut();
    }
    return written;
}

std::int32_t DrvLevel2Route::SendBlock(const std::uint8_t* data, std::int32_t length, std::uint16_t block,
                                       int last) {
    if (m_pBlockBuffer == nullptr || length < 0) return -1;
    RTS_BLOCK_HEADER h{};
    h.wIdentity = Conv16(RTS_IDENT_BLOCK);
    h.wBlock = Conv16(block);
    h.ulLength = Conv32(static_cast<std::uint32_t>(length));
    std::uint32_t control =
        (last != 0 ? RTS_CTRL_LAST : 0u) | RTS_CTRL_DATA | (m_Current.ulSize << RTS_CTRL_SIZE_SHIFT);
    h.ulTarget = Conv32(TargetValue());
    h.ulChannel = Conv32(m_Current.ulChannel);
    std::uint32_t checksum = 0;
    if (m_bChecksum) {
        control &= ~RTS_CTRL_NO_CHECKSUM;
        h.ulControl = control;
        checksum = GetChecksum(&h, data, length);
    } else {
        control |= RTS_CTRL_NO_CHECKSUM;
    }
    h.ulControl = Conv32(control);
    h.ulChecksum = Conv32(checksum);
    std::memcpy(m_pBlockBuffer, &h, RTS_HEADER_SIZE);
    if (length > 0) std::memcpy(m_pBlockBuffer + RTS_HEADER_SIZE, data, static_cast<std::size_t>(length));

    StartDebugOut();
    DebugOut("[%s(%ld)] Send block header %d", DeviceName(), TraceChannel(), static_cast<int>(block));
    DebugOutData(m_pBlockBuffer, RTS_HEADER_SIZE);
    EndDebugOut();
    StartDebugOut();
    DebugOut("[%s(%ld)] Send block data %d", DeviceName(), TraceChannel(), static_cast<int>(block));
    DebugOutData(m_pBlockBuffer + RTS_HEADER_SIZE, static_cast<std::uint32_t>(length));
    EndDebugOut();

    const long written =
        WriteLink(m_pBlockBuffer, static_cast<long>(length) + static_cast<long>(RTS_HEADER_SIZE));
    // A failed write gives its result minus the header too, as the "lSent" trace shows it.
    return static_cast<std::int32_t>(written - static_cast<long>(RTS_HEADER_SIZE));
}

std::int32_t DrvLevel2Route::ReadBlock(std::uint8_t* buffer, std::uint16_t block, int* last) {
    RTS_BLOCK_HEADER h{};
    std::uint8_t raw[RTS_HEADER_SIZE];
    const std::uint32_t got = ReadFully(raw, RTS_HEADER_SIZE);
    m_LastRead = got == 0 ? LastRead::Nothing : LastRead::Bytes;
    if (got < RTS_HEADER_SIZE) return -1;
    std::memcpy(&h, raw, sizeof raw);
    const std::uint16_t identity = Conv16(h.wIdentity);
    const std::uint32_t control = Conv32(h.ulControl);
    const std::uint32_t checksum = Conv32(h.ulChecksum);
    if (identity == RTS_IDENT_ACK)
        return (control & RTS_CTRL_ACK_ERROR) != 0 ? static_cast<std::int32_t>(BLOCK_READ_ACKN_REFUSED) : -1;
    if (identity != RTS_IDENT_BLOCK) return -1;
    const std::uint32_t length = Conv32(h.ulLength);
    if (length > GetBufferSize()) return -1;
    if (Conv16(h.wBlock) != block) return -1;
    if (!OwnChannel(Conv32(h.ulChannel))) {
        m_Stream = Stream::OutOfStep;
        return -1;
    }
    if (ReadFully(buffer, length) < length) return -1;
    if ((control & RTS_CTRL_NO_CHECKSUM) == 0) {
        h.ulChecksum = checksum;
        if (!CheckChecksum(&h, buffer, static_cast<std::int32_t>(length))) return -1;
    }
    *last = static_cast<int>(control & RTS_CTRL_LAST);

    StartDebugOut();
    DebugOut("[%s(%ld)] Read block header %d", DeviceName(), TraceChannel(), static_cast<int>(block));
    DebugOutData(raw, RTS_HEADER_SIZE);
    EndDebugOut();
    StartDebugOut();
    DebugOut("[%s(%ld)] Read block data %d", DeviceName(), TraceChannel(), static_cast<int>(block));
    DebugOutData(buffer, length);
    EndDebugOut();
    return static_cast<std::int32_t>(length);
}

int DrvLevel2Route::SendAckn(std::uint32_t code, std::uint16_t block) {
    RTS_BLOCK_HEADER h{};
    std::uint32_t control = code;
    if (m_bChecksum) {
        control &= ~RTS_CTRL_NO_CHECKSUM;
    } else {
        control |= RTS_CTRL_NO_CHECKSUM;
    }
    h.wIdentity = RTS_IDENT_ACK;
    h.wBlock = block;
    h.ulTarget = TargetValue();
    h.ulChannel = m_Current.ulChannel;
    h.ulControl = control;
    const std::uint32_t checksum = m_bChecksum ? GetChecksum(&h, nullptr, 0) : 0;
    h.wIdentity = Conv16(h.wIdentity);
    h.wBlock = Conv16(h.wBlock);
    h.ulLength = 0;
    h.ulTarget = Conv32(h.ulTarget);
    h.ulChannel = Conv32(h.ulChannel);
    h.ulControl = Conv32(control);
    h.ulChecksum = Conv32(checksum);

    if (code == ACKN_ERROR) {
        // What is left of the refused block (its data, when its header was refused) must not be
        // read as the next header. Before a positive acknowledgement nothing is dropped: a peer
        // may already have sent what comes next, such as the closing acknowledgement.
        if (m_LastRead == LastRead::NothingPaused) {
            m_LastRead = LastRead::Nothing;
        } else {
            Clock().PauseMs(NEGATIVE_ACK_PAUSE_MS);
        }
        Purge();
    }
    std::uint8_t raw[RTS_HEADER_SIZE];
    std::memcpy(raw, &h, sizeof raw);
    StartDebugOut();
    DebugOut("[%s(%ld)] Send Ack for block %d", DeviceName(), TraceChannel(), static_cast<int>(block));
    DebugOutData(raw, RTS_HEADER_SIZE);
    EndDebugOut();
    return WriteLink(raw, static_cast<long>(RTS_HEADER_SIZE)) == static_cast<long>(RTS_HEADER_SIZE) ? 1 : 0;
}

int DrvLevel2Route::ReadAckn(std::uint16_t block) {
    std::uint8_t raw[RTS_HEADER_SIZE];
    // The closing acknowledgement comes a round trip after the driver's acknowledgement of the
    // last block, and nothing else can be done for it: on a link slower than the time-out, its
    // wait spans the tries, as the Level 4 answer header's does.
    const std::uint32_t got = ReadFully(raw, RTS_HEADER_SIZE, block == 0 ? m_ulTries : 1);
    if (got < RTS_HEADER_SIZE && StopRequested()) {
        StartDebugOut();
        DebugOut("[%s(%ld)] Receive: the read was stopped by Close\n", DeviceName(), TraceChannel());
        EndDebugOut();
        return 0;
    }
    StartDebugOut();
    DebugOut("[%s(%ld)] Read Ack for block %d, %d bytes", DeviceName(), TraceChannel(),
             static_cast<int>(block), static_cast<int>(got));
    DebugOutData(raw, got);
    EndDebugOut();
    auto complain = [this](const char* what) {
        StartDebugOut();
        DebugOut("%s", what);
        EndDebugOut();
        return 0;
    };
    if (got < RTS_HEADER_SIZE) return complain("Wrong Ack size");
    RTS_BLOCK_HEADER h{};
    std::memcpy(&h, raw, sizeof raw);
    const std::uint16_t identity = Conv16(h.wIdentity);
    const std::uint16_t number = Conv16(h.wBlock);
    const std::uint32_t control = Conv32(h.ulControl);
    const std::uint32_t checksum = Conv32(h.ulChecksum);
    if (identity != RTS_IDENT_ACK) return complain("Wrong Ack Identity");
    if (number != block) return complain("Wrong Ack Block number");
    if (!OwnChannel(Conv32(h.ulChannel))) {
        m_Stream = Stream::OutOfStep;
        return complain("Wrong Ack Channel");
    }
    if ((control & RTS_CTRL_NO_CHECKSUM) == 0) {
        h.ulChecksum = checksum;
        if (!CheckChecksum(&h, nullptr, 0)) return 0;
    }
    return (control & RTS_CTRL_ACK_OK) != 0 ? 1 : 0;
}

void DrvLevel2Route::SendMessageA() {
    m_bThreadRunning = 1;
    // Open has just connected.
    m_LinkState = LinkState::Up;
    m_ulBlockSize = GetBlockSize();
    std::free(m_pBlockBuffer);
    m_pBlockBuffer =
        static_cast<std::uint8_t*>(std::malloc(static_cast<std::size_t>(m_ulBlockSize) + RTS_HEADER_SIZE));
    if (!m_bTerminate) {
        for (;;) {
            Clock().WaitForRequest();
            if (m_bTerminate && QueueEmpty()) break;
            if (TakeHead(m_Current)) {
                ServeHead();
                if (!QueueEmpty()) SignalSendEvent();
            }
            if (m_bTerminate) break;
        }
    }
    EndSendThread(true);
}

void DrvLevel2Route::FailRequest(std::uint32_t ch) {
    if (m_Stream != Stream::Untouched) {
        // Blocks of this exchange may still be under way, or the peer may be inside a block cut
        // short: nothing more may be read or written on this connection. The same after an
        // exchange broken off because its request was cleared.
        DropLink();
        m_LinkState = LinkState::Dropped;
    }
    if (ReleaseHead()) m_pGateway->NotifyError(ch, GW_ERROR_CLASS, GW_ERR_TRANSFER);
}

// Opens the connection dropped after a failed exchange, in one attempt bounded like the request's
// own exchange (tries x time-out), so that no request waits longer for a connection than for an
// answer. When the attempt fails the peer cannot be reached: the trace says so once for the whole
// outage, and every request already queued then fails at once, having waited through that attempt
// already; the next request to come tries again. The first connection that succeeds ends it.
bool DrvLevel2Route::RestoreLink(std::uint32_t ch, std::uint32_t tries) {
    if (m_LinkState == LinkState::Unreachable && HeadArrival() < m_ulUnreachableMark) return false;
    StartDebugOut();
    DebugOut("[%s(%ld)] Connect: opening the connection again\n", DeviceName(), TraceChannel());
    EndDebugOut();
    // Without a time-out (0, or debug mode) the transport's own bound holds.
    const std::uint64_t bound =
        DebugMode() != 0 ? 0 : static_cast<std::uint64_t>(tries) * GetDWord(ch, DW_TIMEOUT);
    if (ReopenLink(static_cast<std::uint32_t>(std::min<std::uint64_t>(bound, UINT32_MAX))) != 0) {
        if (m_LinkState == LinkState::Unreachable) {
            StartDebugOut();
            DebugOut("[%s(%ld)] Connect: the peer can be reached again\n", DeviceName(), TraceChannel());
            EndDebugOut();
        }
        m_LinkState = LinkState::Up;
        return true;
    }
    StartDebugOut();
    if (StopRequested()) {
        DebugOut("[%s(%ld)] Connect: the connection attempt was stopped by Close\n", DeviceName(),
                 TraceChannel());
    } else if (m_LinkState != LinkState::Unreachable) {
        DebugOut("[%s(%ld)] Connect: Error, the peer cannot be reached\n", DeviceName(), TraceChannel());
    }
    EndDebugOut();
    if (!StopRequested()) {
        m_LinkState = LinkState::Unreachable;
        m_ulUnreachableMark = ArrivalMark();
    }
    return false;
}

// The pause before a negative acknowledgement, after a read that found nothing in its time-out:
// true when something arrived meanwhile. A whole block that was merely later than the time-out
// is then read and taken instead of being thrown away by the acknowledgement's purge.
bool DrvLevel2Route::LateBlockWaiting() {
    if (!Clock().PauseMs(NEGATIVE_ACK_PAUSE_MS)) return false;
    if (InputWaiting() != 0) return true;
    m_LastRead = LastRead::NothingPaused;
    return false;
}

// A peer speaks only when asked. Bytes waiting before a request goes out are left over from an
// earlier exchange (a block sent again, say) and would be read as this request's answer: the
// connection goes, with whatever more of them is on the way, and the request goes out on a new one.
void DrvLevel2Route::DropStrayInput() {
    const std::size_t stray = DiscardInput();
    if (stray == 0) return;
    StartDebugOut();
    DebugOut("[%s(%ld)] Receive: %lu bytes arrived unasked, the stream is out of step\n", DeviceName(),
             TraceChannel(), static_cast<unsigned long>(stray));
    EndDebugOut();
    DropLink();
    m_LinkState = LinkState::Dropped;
}

void DrvLevel2Route::ServeHead() {
    const std::uint32_t ch = m_Current.ulChannel;
    m_Stream = Stream::Untouched;
    m_LastRead = LastRead::Bytes;
    m_bAskedAgain = false;
    const std::uint32_t tries = std::max(GetDWord(ch, DW_TRIES), MIN_TRIES);
    m_ulTries = tries;
    if (m_Current.ulKind == 0 && m_LinkState == LinkState::Up) DropStrayInput();
    if (m_Current.ulKind == 0 && m_LinkState != LinkState::Up && (Abandoned() || !RestoreLink(ch, tries)))
        return FailRequest(ch);
    SetTimeout(GetDWord(ch, DW_TIMEOUT));
    if (m_Current.ulKind != 0) {
        if (ReleaseHead()) m_pGateway->NotifyError(ch, GW_ERROR_CLASS, GW_ERR_REFUSED);
        return;
    }
    if (SendRequest(ch, tries)) ReceiveAnswer(ch, tries);
    DropIfAskedAgain();
}

// A block sent again, or asked for again with a negative acknowledgement, may be answered twice:
// the peer answers the first copy late and the second one as well, or sends the block asked for
// again after the late original has been taken. Such a copy, still on its way when the exchange
// is over, would be read as the next request's answer (a block 1 of the same channel looks the
// same). So after such an exchange the connection goes, with whatever is still on it, and the
// next request goes out on a new one. An exchange that needed nothing again pays nothing.
void DrvLevel2Route::DropIfAskedAgain() {
    if (!m_bAskedAgain || m_LinkState != LinkState::Up) return;
    StartDebugOut();
    DebugOut(
        "[%s(%ld)] Receive: a block sent or asked for again may still be answered, the stream is out of "
        "step\n",
        DeviceName(), TraceChannel());
    EndDebugOut();
    DropLink();
    m_LinkState = LinkState::Dropped;
}

bool DrvLevel2Route::SendRequest(std::uint32_t ch, std::uint32_t tries) {
    const std::uint64_t size = m_Current.ulSize;
    const std::uint64_t blockSize = m_ulBlockSize;
    std::uint64_t sent = 0;
    std::uint16_t block = 1;
    while (sent < size) {
        const auto length = static_cast<std::int32_t>(std::min(blockSize, size - sent));
        const int last = sent + blockSize >= size ? 1 : 0;
        bool done = false;
        for (std::uint32_t attempt = 0; attempt < tries && !done && !Abandoned(); ++attempt) {
            if (attempt != 0) m_bAskedAgain = true;
            const std::int32_t r = SendBlock(m_Current.pData + sent, length, block, last);
            if (m_Stream == Stream::OutOfStep) break;
            done = r == length && (last != 0 || ReadAckn(block) != 0);
            if (m_Stream == Stream::OutOfStep) break;
        }
        if (!done) {
            if (!Abandoned()) {
                StartDebugOut();
                DebugOut("[%s(%ld)] Send: Error sending block failed: i=%ld, m_SendQueue[0].ulSize =%ld\n",
                         DeviceName(), TraceChannel(), static_cast<long>(sent), static_cast<long>(size));
                EndDebugOut();
            }
            FailRequest(ch);
            return false;
        }
        if (!(block == 1 && last != 0) && GetDWord(ch, DW_NO_PROGRESS) == 0) {
            m_pGateway->NotifyProgress(ch, GW_PROGRESS_KIND, static_cast<std::uint32_t>(sent));
        }
        sent += blockSize;
        ++block;
    }
    return true;
}

void DrvLevel2Route::ReceiveError(std::uint32_t ch) {
    // An exchange broken off by Close or by a clear of its request did not fail: no word of it.
    if (!Abandoned()) {
        StartDebugOut();
        DebugOut("[%s(%ld)] Receive: Error\n", DeviceName(), TraceChannel());
        EndDebugOut();
    }
    FailRequest(ch);
}

class DrvLevel2Route::AnswerWire final : public Level2AnswerWire {
  public:
    explicit AnswerWire(DrvLevel2Route& driver) : m_driver(driver) {}

    bool GivenUp() override { return m_driver.Abandoned(); }
    long ReadBlock(std::uint8_t* into, std::uint16_t number, int* last) override;
    // Later than the time-out but before the negative acknowledgement: read it now. No try is
    // used up, since something came; a block that is not whole or not right is refused as any other.
    bool BlockArriving() override {
        return m_driver.m_LastRead == LastRead::Nothing && m_driver.LateBlockWaiting();
    }
    Write SendAckn(Ackn code, std::uint16_t number) override;
    Write AnswerRefusal(Ackn lastCode, std::uint16_t previous) override;
    bool ReadClosingAckn() override;

  private:
    Write Sent() const { return m_driver.m_Stream == Stream::OutOfStep ? Write::Broken : Write::Done; }

    DrvLevel2Route& m_driver;
};

long DrvLevel2Route::AnswerWire::ReadBlock(std::uint8_t* into, std::uint16_t number, int* last) {
    DrvLevel2Route& d = m_driver;
    const std::int32_t r = d.ReadBlock(into, number, last);
    if (d.m_Stream == Stream::OutOfStep) {
        d.StartDebugOut();
        d.DebugOut("[%s(%ld)] Receive: Error, block %d of another channel\n", d.DeviceName(),
                   d.TraceChannel(), static_cast<int>(number));
        d.EndDebugOut();
        return BLOCK_READ_BROKEN;
    }
    if (r < 0 && d.Abandoned()) {
        // Nothing failed and nothing is asked for again: Close or a clear ended the read.
        if (d.StopRequested()) {
            d.StartDebugOut();
            d.DebugOut("[%s(%ld)] Receive: the read was stopped by Close\n", d.DeviceName(),
                       d.TraceChannel());
            d.EndDebugOut();
        }
        return BLOCK_READ_BROKEN;
    }
    return r < 0 && r != BLOCK_READ_ACKN_REFUSED ? BLOCK_READ_FAILED : r;
}

// Neither acknowledgement's result is used: one that did not go out leaves the next read empty.
Level2AnswerWire::Write DrvLevel2Route::AnswerWire::SendAckn(Ackn code, std::uint16_t number) {
    if (code == Ackn::Taken) {
        m_driver.SendAckn(ACKN_OK, number);
        return Sent();
    }
    if (m_driver.Abandoned()) return Write::Broken;
    m_driver.m_bAskedAgain = true;
    m_driver.SendAckn(ACKN_ERROR, number);
    return Sent();
}

// The peer refused the last request block: it goes again, under its own number.
Level2AnswerWire::Write DrvLevel2Route::AnswerWire::AnswerRefusal(Ackn /*lastCode*/,
                                                                  std::uint16_t /*previous*/) {
    DrvLevel2Route& d = m_driver;
    if (d.Abandoned()) return Write::Broken;
    const std::uint64_t size = d.m_Current.ulSize;
    const std::uint64_t index = size == 0 ? 0 : (size - 1) / d.m_ulBlockSize;
    const std::uint64_t offset = index * d.m_ulBlockSize;
    const auto length = static_cast<std::int32_t>(size - offset);
    d.m_bAskedAgain = true;
    const std::int32_t sentNow =
        d.SendBlock(d.m_Current.pData + offset, length, static_cast<std::uint16_t>(index + 1), 1);
    if (sentNow == length) return Write::Done;
    d.StartDebugOut();
    d.DebugOut("[%s(%ld)] Send: Error, sending last block failed: lSent=%ld, lSend=%ld\n", d.DeviceName(),
               d.TraceChannel(), static_cast<long>(sentNow), static_cast<long>(length));
    d.EndDebugOut();
    return Write::Broken;
}

bool DrvLevel2Route::AnswerWire::ReadClosingAckn() {
    DrvLevel2Route& d = m_driver;
    if (d.ReadAckn(0) == 0) return false;
    // Nothing may follow the closing acknowledgement until the next request. What does belongs to
    // no exchange, and then the blocks just read may be a left-over too: the answer is not trusted.
    const std::size_t stray = d.DiscardInput();
    if (stray == 0) return true;
    d.StartDebugOut();
    d.DebugOut(
        "[%s(%ld)] Receive: %lu bytes arrived after the closing acknowledgement, the stream is out of "
        "step\n",
        d.DeviceName(), d.TraceChannel(), static_cast<unsigned long>(stray));
    d.EndDebugOut();
    return false;
}

void DrvLevel2Route::ReceiveAnswer(std::uint32_t ch, std::uint32_t tries) {
    // Before each read, room for the longest block ReadBlock accepts. The peer decides how long an
    // answer is: it is collected up to the configured bound, not without end. The closing
    // acknowledgement is read once, its wait spanning the tries (ReadAckn).
    const std::size_t step = GetBufferSize();
    Level2AnswerCollector answer({step, step, m_ulMaxAnswerSize}, {tries, 1});
    if (!answer.Ready()) return ReceiveError(ch);
    if (m_Current.ulSize == 0) {
        // A request of 0 bytes has no block to send. The peer learns of it from the negative
        // acknowledgement of answer block 1, which asks for the answer: sent at once, so that the
        // answer is read at once instead of after a read time-out. It asks for nothing a second time.
        m_LastRead = LastRead::NothingPaused;
        SendAckn(ACKN_ERROR, 1);
        if (m_Stream == Stream::OutOfStep) return ReceiveError(ch);
    }
    AnswerWire wire(*this);
    switch (answer.Collect(wire)) {
        case Level2AnswerCollector::Outcome::Complete:
            break;
        case Level2AnswerCollector::Outcome::RefusalUnanswered:
            return FailRequest(ch);
        case Level2AnswerCollector::Outcome::Failed:
        case Level2AnswerCollector::Outcome::TooLong:
            return ReceiveError(ch);
    }
    // A request cleared meanwhile gets no answer; the buffer goes with `answer`.
    if (ReleaseHead()) {
        const std::uint32_t size = answer.Size();
        m_pGateway->DataReceived(ch, answer.Release(), size, GetInterface());
    }
}
