#include "transports/ModbusTunnel.h"

#include <algorithm>
#include <cstring>

#include "protocols/Level2Records.h"
#include "transports/ModbusFrames.h"

namespace {

std::uint16_t LowFirst(const std::uint8_t* bytes) {
    return static_cast<std::uint16_t>(bytes[0] | (bytes[1] << 8));
}

void PutLowFirst(std::uint8_t* bytes, std::uint16_t value) {
    bytes[0] = static_cast<std::uint8_t>(value & 0xFFu);
    bytes[1] = static_cast<std::uint8_t>(value >> 8);
}

constexpr int ACKN_SIZE = 6;
constexpr int HEADER_SIZE = 8;

}  // namespace

int ModbusTunnel::TunnelTransfer(std::uint8_t mode, void* buffer, int count, TunnelPort* port) {
    auto* bytes = static_cast<std::uint8_t*>(buffer);
    switch (mode) {
        case TUNNEL_RESET:
            Reset();
            return TUNNEL_RESET_DONE;
        case TUNNEL_WRITE:
            if (bytes == nullptr || count < 0) return Fail();
            return Write(bytes, count, port);
        case TUNNEL_READ:
            if (bytes == nullptr || count < 0) return Fail();
            return Read(bytes, count, port);
        default:
            return TUNNEL_FAILED;
    }
}

void ModbusTunnel::Reset() {
    m_byAddress = m_byConfiguredAddress;
    m_wRequestBlock = 0;
    m_byLastFlag = 1;
    m_state = TunnelIdle;
    ClearPages();
    // The opening transport has waited for a quiet line already.
    m_line = LineStep::InStep;
    m_ulQuietOwedMs = 0;
    m_iFrameCopies = 0;
    m_LastFrameSize = 0;
    m_ulFrameTimeoutMs = 0;
}

void ModbusTunnel::ClearPages() {
    std::memset(m_Pages, 0, sizeof(m_Pages));
    m_byWritePage = 0;
    m_byReadPage = 0;
    m_bAnswerPending = false;
}

int ModbusTunnel::Fail() {
    m_state = TunnelIdle;
    return TUNNEL_FAILED;
}

int ModbusTunnel::Write(const std::uint8_t* record, int count, TunnelPort* port) {
    if (count < ACKN_SIZE) return Fail();
    const std::uint16_t identity = LowFirst(record);
    if (identity == LZS_16_ACK_IDENTITY) return WriteAckn(record, count, port);
    if (identity == LZS_16_BLOCK_IDENTITY) return WriteBlock(record, count, port);
    return Fail();
}

int ModbusTunnel::WriteAckn(const std::uint8_t* record, int count, TunnelPort* port) {
    const std::uint16_t code = LowFirst(record + 2);
    const std::uint16_t block = LowFirst(record + 4);
    m_wNextAnswerBlock = static_cast<std::uint16_t>(block + 1);
    if (code != ACKN_OK) return Fail();
    if (block == 0) {
        // DrvLevel2 closes its request and wants the answer. Only an answer stored for this
        // exchange may go out: a request that never reached the controller (0 bytes, or a last
        // block without a reply) must not be handed an old page.
        if (!m_bAnswerPending) return Fail();
        m_bAnswerPending = false;
        m_state = TunnelAnswerReady;
        return count;
    }
    if (m_byLastFlag != 0) {
        m_state = TunnelAnswerComplete;
        return count;
    }
    const std::uint8_t next = 0x00;
    if (SendTunnelRequest(m_byAddress, 0, m_wNextAnswerBlock, 1, &next, port) != TUNNEL_REQUEST_SENT) {
        return Fail();
    }
    m_state = TunnelNextRequested;
    return count;
}

int ModbusTunnel::WriteBlock(const std::uint8_t* record, int count, TunnelPort* port) {
    if (count < HEADER_SIZE) return Fail();
    if (record[LZS_16_CHECKSUM_OFFSET] !=
        Level2Checksum(record, static_cast<std::size_t>(count), LZS_16_CHECKSUM_OFFSET)) {
        return Fail();
    }
    const int length = LowFirst(record + 2);
    if (length != count - HEADER_SIZE || length > static_cast<int>(TUNNEL_MAX_REQUEST_DATA)) return Fail();
    // New request data goes out: whatever answer an earlier exchange left is stale from now on.
    ClearPages();
    m_byLastFlag = record[7];
    m_wRequestBlock = LowFirst(record + 4);
    if (SendTunnelRequest(m_byAddress, record[7], m_wRequestBlock, length, record + HEADER_SIZE, port) !=
        TUNNEL_REQUEST_SENT) {
        return Fail();
    }
    m_state = record[7] != 0 ? TunnelLastBlockSent : TunnelBlockSent;
    return count;
}

int ModbusTunnel::Read(std::uint8_t* buffer, int count, TunnelPort* port) {
    switch (m_state) {
        case TunnelBlockSent: {
            std::uint8_t unused[PAGE_DATA];
            if (TakeReply(unused, port) <= 0) return Fail();
            return YieldAckn(m_wRequestBlock, buffer, count);
        }
        case TunnelLastBlockSent:
            m_wNextAnswerBlock = 1;
            if (!StoreReply(port)) return Fail();
            m_bAnswerPending = true;
            return YieldAckn(m_wRequestBlock, buffer, count);
        case TunnelAnswerReady:
            return YieldHeader(buffer, count);
        case TunnelHeaderDelivered:
            return YieldData(buffer, count);
        case TunnelAnswerComplete:
            return YieldAckn(0, buffer, count);
        case TunnelNextRequested:
            if (!StoreReply(port)) return Fail();
            return YieldHeader(buffer, count);
        default:
            return Fail();
    }
}

int ModbusTunnel::YieldAckn(std::uint16_t block, std::uint8_t* buffer, int count) {
    std::uint8_t ackn[ACKN_SIZE];
    PutLowFirst(ackn, LZS_16_ACK_IDENTITY);
    PutLowFirst(ackn + 2, ACKN_OK);
    PutLowFirst(ackn + 4, block);
    const int n = std::min(count, ACKN_SIZE);
    std::memcpy(buffer, ackn, static_cast<std::size_t>(n));
    m_state = TunnelIdle;
    return n;
}

int ModbusTunnel::YieldHeader(std::uint8_t* buffer, int count) {
    // A header goes out only for a block stored since the last one was delivered.
    if (m_byReadPage == m_byWritePage) return Fail();
    const Page& page = m_Pages[m_byReadPage];
    const int n = std::min(count, HEADER_SIZE + page.length);
    std::memcpy(buffer, page.bytes, static_cast<std::size_t>(n));
    m_byReadPage = static_cast<std::uint8_t>((m_byReadPage + 1) % PAGE_COUNT);
    m_state = TunnelHeaderDelivered;
    return n;
}

int ModbusTunnel::YieldData(std::uint8_t* buffer, int count) {
    const Page& page = m_Pages[(m_byReadPage + PAGE_COUNT - 1) % PAGE_COUNT];
    const int n = std::min(count, page.length);
    std::memcpy(buffer, page.bytes + HEADER_SIZE, static_cast<std::size_t>(n));
    m_state = TunnelIdle;
    return n;
}

bool ModbusTunnel::StoreReply(TunnelPort* port) {
    if (m_wNextAnswerBlock == 1) {
        // Answer block 1 begins a new answer: start from clean pages.
        ClearPages();
    }
    Page& page = m_Pages[m_byWritePage];
    const int r = TakeReply(page.bytes + HEADER_SIZE, port);
    if (r <= 0) {
        // No reply: nothing was stored, so the pages stay where they were.
        return false;
    }
    m_byLastFlag = (r & TUNNEL_REPLY_LAST) != 0 ? 1 : 0;
    page.length = r & TUNNEL_REPLY_LENGTH_MASK;
    if (m_wNextAnswerBlock == 1) m_iAnswerBlockLength = m_byLastFlag != 0 ? 0 : page.length;
    std::uint8_t* header = page.bytes;
    PutLowFirst(header, LZS_16_BLOCK_IDENTITY);
    header[2] = static_cast<std::uint8_t>(page.length);
    header[3] = 0x00;
    PutLowFirst(header + 4, m_wNextAnswerBlock);
    header[7] = m_byLastFlag;
    header[LZS_16_CHECKSUM_OFFSET] =
        Level2Checksum(header, HEADER_SIZE + static_cast<std::size_t>(page.length), LZS_16_CHECKSUM_OFFSET);
    m_byWritePage = static_cast<std::uint8_t>((m_byWritePage + 1) % PAGE_COUNT);
    return true;
}

// ---- Keeping the line in step ----
//
// The frames carry no request number: a reply is the reply to whatever frame went out last. So a
// frame never goes out while a reply to an earlier one may still come. After a frame whose reply
// was not taken (no reply within the time-out, a damaged or unfit one, an exchange given up), the
// next frame first waits until the line has been quiet for one time-out, at least one second,
// dropping what arrives. A frame answered only on a repeat, after a copy that was never heard from
// (silence in its time-out and in the quiet wait after it), may leave the controller's reply to that
// copy on its way, due about one reply time after the reply taken: the next frame waits for a quiet
// line of that reply time (from the first copy) plus a time-out. A frame answered at its first copy
// costs no wait at all.

std::uint32_t ModbusTunnel::QuietAfterMissedReply(TunnelPort* port) const {
    // The missed reply may come as late as its own frame's time-out allows, whatever the channel
    // of the frame that goes out next says.
    return std::max({port->ReplyTimeoutMs(), m_ulFrameTimeoutMs, QUIET_FLOOR_MS});
}

bool ModbusTunnel::WaitForQuietLine(std::uint32_t quietMs, TunnelPort* port) {
    std::uint8_t sink[TUNNEL_FRAME_BUFFER];
    const std::uint64_t start = port->Clock().NowMs();
    const std::uint64_t limit = start + static_cast<std::uint64_t>(quietMs) * QUIET_WAIT_LIMIT;
    std::uint64_t quietSince = start;
    // Every read either brings bytes or ends the wait; the count only guards a line without a clock.
    for (int reads = 0; reads < 1000000; ++reads) {
        const std::uint64_t now = port->Clock().NowMs();
        if (now >= quietSince + quietMs) return true;
        if (now >= limit) return false;
        const auto wait = static_cast<std::uint32_t>(quietSince + quietMs - now);
        const int r = port->PortReadFor(sink, static_cast<int>(sizeof sink), wait);
        if (r < 0) return false;
        if (r == 0) return true;  // the rest of the quiet time passed without a byte
        m_ullDiscarded += static_cast<std::uint64_t>(r);
        quietSince = port->Clock().NowMs();
    }
    return false;
}

bool ModbusTunnel::FitsFrame(int reply) const {
    const int length = reply & TUNNEL_REPLY_LENGTH_MASK;
    const bool last = (reply & TUNNEL_REPLY_LAST) != 0;
    // The controller acknowledges a request block with one byte, not the last.
    const bool acknowledgement = length == 1 && !last;
    if (m_state == TunnelBlockSent) return acknowledgement;
    // An answer block: never an acknowledgement's shape, and after block 1 every block but the
    // last has block 1's length, the last no more than that.
    if (acknowledgement) return false;
    if (m_wNextAnswerBlock <= 1 || m_iAnswerBlockLength == 0) return true;
    return last ? length <= m_iAnswerBlockLength : length == m_iAnswerBlockLength;
}

int ModbusTunnel::TakeReply(std::uint8_t* destination, TunnelPort* port) {
    const int r = ReadTunnelReply(m_byAddress, destination, port);
    // A reply that does not fit the frame is another frame's: not taken, so the line is brought
    // back in step before the next frame.
    if (r <= 0 || !FitsFrame(r)) return TUNNEL_NO_REPLY;
    m_line = LineStep::InStep;
    const std::uint64_t now = port->Clock().NowMs();
    const auto took = static_cast<std::uint32_t>(
        std::min<std::uint64_t>(now > m_ullFirstCopyAt ? now - m_ullFirstCopyAt : 0, 0xFFFFFFFFu));
    m_ulLongestReplyMs = std::max(m_ulLongestReplyMs, took);
    if (m_iFrameCopies > 1 && m_bUnheardCopy) {
        // An earlier copy was never heard from: the controller may answer it still, about one
        // reply time of this frame after the reply just taken.
        m_ulQuietOwedMs = std::max(QuietAfterMissedReply(port), took + port->ReplyTimeoutMs());
    }
    return r;
}

int ModbusTunnel::SendTunnelRequest(std::uint8_t address, std::uint8_t flag, std::uint16_t block, int length,
                                    const std::uint8_t* data, TunnelPort* port) {
    if (port == nullptr || length < 0) return TUNNEL_REQUEST_NOT_SENT;
    const std::size_t size =
        BuildTunnelRequest(address, flag, block, data, static_cast<std::size_t>(length), m_RequestFrame);
    if (size == 0) return TUNNEL_REQUEST_NOT_SENT;
    const bool replyOwed = ReplyOwed();
    const bool repeat =
        replyOwed && size == m_LastFrameSize && std::memcmp(m_RequestFrame, m_LastFrame, size) == 0;
    const bool unheard = replyOwed && !m_bLastReplyHeard;
    const std::uint64_t discardedBefore = m_ullDiscarded;
    if (replyOwed) m_ulQuietOwedMs = std::max(m_ulQuietOwedMs, QuietAfterMissedReply(port));
    if (m_ulQuietOwedMs > 0) {
        if (!WaitForQuietLine(m_ulQuietOwedMs, port)) return TUNNEL_REQUEST_NOT_SENT;
        m_ulQuietOwedMs = 0;
        // Whatever the frame before still owed, echo or reply, has been read and dropped, or
        // goes with the purge below.
        m_line = LineStep::InStep;
    }
    port->PurgeInput();
    // The port's count is not checked: anything but a failure counts as sent.
    if (port->PortWrite(m_RequestFrame, static_cast<int>(size)) == TUNNEL_PORT_FAILED) {
        return TUNNEL_REQUEST_NOT_SENT;
    }
    const std::uint64_t left = port->Clock().NowMs() + port->WireMs(static_cast<int>(size));
    if (!repeat) {
        m_iFrameCopies = 0;
        m_ullFirstCopyAt = left;
        m_bUnheardCopy = false;
    }
    if (repeat && unheard && m_ullDiscarded == discardedBefore) m_bUnheardCopy = true;
    ++m_iFrameCopies;
    m_ullLastCopyAt = left;
    m_ulFrameTimeoutMs = port->ReplyTimeoutMs();
    std::memcpy(m_LastFrame, m_RequestFrame, size);
    m_LastFrameSize = size;
    m_line = m_bLocalEcho ? LineStep::EchoDue : LineStep::ReplyDue;
    return TUNNEL_REQUEST_SENT;
}

std::uint32_t ModbusTunnel::LeadWaitMs(TunnelPort* port, std::uint32_t gapMs) const {
    const std::uint64_t now = port->Clock().NowMs();
    const std::uint64_t leadEnd = m_ullLastCopyAt + gapMs;
    return leadEnd > now ? static_cast<std::uint32_t>(std::min<std::uint64_t>(leadEnd - now, 0xFFFFFFFFu))
                         : 1;
}

bool ModbusTunnel::SkipOwnEcho(std::uint8_t* frame, TunnelPort* port, std::uint32_t gapMs) {
    const int size = static_cast<int>(m_LastFrameSize);
    std::uint32_t waitMs = LeadWaitMs(port, gapMs);
    for (int got = 0; got < size;) {
        const int r = port->PortReadFor(frame + got, size - got, waitMs);
        if (r <= 0 || r > size - got) return false;
        got += r;
        waitMs = gapMs;
    }
    return std::memcmp(frame, m_LastFrame, m_LastFrameSize) == 0;
}

int ModbusTunnel::SkipForeignFrame(std::uint8_t* frame, int got, TunnelPort* port, std::uint32_t gapMs) {
    constexpr int kShortestFrame = 4;  // address, function code, CRC
    int tested = kShortestFrame - 1;
    for (;;) {
        for (int n = tested + 1; n <= got; ++n) {
            if (TunnelCrcMatches(frame, static_cast<std::size_t>(n))) {
                std::memmove(frame, frame + n, static_cast<std::size_t>(got - n));
                return got - n;
            }
        }
        tested = std::max(tested, got);
        if (got >= static_cast<int>(TUNNEL_FRAME_BUFFER)) return FOREIGN_NOISE;
        const int r = port->PortReadFor(frame + got, 1, gapMs);
        if (r != 1) return FOREIGN_NOISE;
        ++got;
    }
}

int ModbusTunnel::ReadTunnelReply(std::uint8_t address, std::uint8_t* destination, TunnelPort* port) {
    if (port == nullptr) return TUNNEL_NO_REPLY;
    std::uint8_t frame[TUNNEL_FRAME_BUFFER];
    const std::uint32_t gapMs = std::max<std::uint32_t>(port->ReplyTimeoutMs(), 1);
    m_bLastReplyHeard = false;
    // A line with local echo brings the frame itself first.
    const bool echoDue = m_line == LineStep::EchoDue;
    if (echoDue) m_line = LineStep::ReplyDue;
    if (echoDue && !SkipOwnEcho(frame, port, gapMs)) return TUNNEL_NO_REPLY;
    // The reply may begin up to one time-out after its frame has left the wire, however many reads
    // that takes; after that, each byte must follow the one before within one time-out (a frame
    // never pauses that long), so a byte count damaged on the line cannot hold the thread for one
    // time-out per counted byte.
    std::uint32_t waitMs = LeadWaitMs(port, gapMs);
    constexpr int kLead = 5;  // enough to know the byte count; every reply is longer
    int total = kLead;
    int got = 0;
    for (;;) {
        if (got > 0 && frame[0] != address) {
            // Another station talks on the bus: its whole frame is passed over, and the wait for
            // the reply goes on.
            got = SkipForeignFrame(frame, got, port, gapMs);
            if (got == FOREIGN_NOISE) return TUNNEL_NO_REPLY;
            m_bLastReplyHeard = got > 0;
            total = kLead;
            waitMs = got > 0 ? gapMs : LeadWaitMs(port, gapMs);
            continue;
        }
        if (total == kLead && got >= 3) {
            if (frame[1] != TUNNEL_FUNCTION_CODE) return TUNNEL_NO_REPLY;
            const int byteCount = frame[2];
            if (byteCount == 0 || byteCount > static_cast<int>(TUNNEL_MAX_REPLY_COUNT))
                return TUNNEL_NO_REPLY;
            total = byteCount + 5;
        }
        if (got >= total) break;
        const int r = port->PortReadFor(frame + got, total - got, waitMs);
        if (r <= 0 || r > total - got) return TUNNEL_NO_REPLY;
        m_bLastReplyHeard = true;
        got += r;
        waitMs = gapMs;
    }
    if (!TunnelCrcMatches(frame, static_cast<std::size_t>(total))) return TUNNEL_NO_REPLY;
    const int length = total - static_cast<int>(TUNNEL_REPLY_OVERHEAD);
    if (length > 0) std::memcpy(destination, frame + 4, static_cast<std::size_t>(length));
    return length + (frame[3] != 0 ? TUNNEL_REPLY_LAST : 0);
}
