/*
 * Carries queued requests to a device in numbered, checksummed blocks and brings back the answer,
 * on one thread that runs SendMessageA. For each request Exchange sends the data block by block,
 * each waiting for its acknowledgement, then sends a closing acknowledgement, and lets a
 * Level2AnswerCollector gather the answer through AnswerWire. The block size adapts to the link
 * and is kept from one request to the next. Sending and receiving share m_pBlockBuffer, which is
 * allocated when the thread starts, so no block moves before that. A failed phase ends in Drop,
 * which settles the request and wakes the thread for the next.
 */
#include "protocols/DrvLevel2.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "core/Level2AnswerCollector.h"
#include "core/TraceChannel.h"

namespace {

constexpr std::uint32_t kDefaultBlockSize = 128;
constexpr std::uint32_t kBufferSize = 5000;
constexpr std::uint32_t kSmallestMinimum = 32;
constexpr std::uint32_t kLargestBlock = 1024;
constexpr std::uint32_t kSuccessesToGrow = 10;
constexpr std::uint32_t kPenaltyPerFailure = 6;
// The penalty must exceed this, so three failures in close succession (3 x 6 = 18) leave the size
// alone and a fourth (24) halves it.
constexpr std::uint32_t kPenaltyToShrink = 20;
constexpr std::uint32_t kRepeatPause = 200;  // ms before an ACKN_REPEAT goes out
constexpr long kHeaderSize = sizeof(LZS_16_BLOCK_HEADER);
constexpr long kAcknSize = sizeof(LZS_16_ACK_BLOCK);

}  // namespace

// With all three sizes equal the block size cannot move: growing gives min(128 + 128, 128) = 128
// and shrinking gives max(64, 128) = 128. Adaptation needs the minimum and maximum to be set
// apart.
DrvLevel2::DrvLevel2(GatewayInterface* gateway, DrvInterface* iface, DeviceDescription* desc)
    : DrvBase(gateway, iface, desc),
      m_ulBlockSize(kDefaultBlockSize),
      m_ulMinBlockSize(kDefaultBlockSize),
      m_ulMaxBlockSize(kDefaultBlockSize),
      m_ulPenalty(0),
      m_ulSuccessCount(0) {}

DrvLevel2::~DrvLevel2() {
    m_pBlockBuffer.reset();
}

std::uint32_t DrvLevel2::GetBufferSize() {
    return kBufferSize;
}

std::uint32_t DrvLevel2::GetBlockSize() {
    return kDefaultBlockSize;
}

// An answer handed over by ReceivePhase was allocated by the collector, so it has to go back
// through the collector's own Free.
void DrvLevel2::Delete(void* buffer) {
    Level2AnswerCollector::Free(buffer);
}

long DrvLevel2::TraceChannel() const {
    // The leading :: reaches the free function; without it the name would find this method.
    return ::TraceChannel(m_ulChannel);
}

// Brings the limits into line with GetBlockSize before the buffer is sized from the maximum. With
// a block size of 128, a minimum of 200 becomes 128, a minimum of 10 becomes 32, and a maximum of
// 64 becomes 128. A block size below 32 becomes the minimum itself.
void DrvLevel2::CheckAndSetBlockSizes() {
    const std::uint32_t b = GetBlockSize();
    if (m_ulMinBlockSize > b || b < kSmallestMinimum) {
        m_ulMinBlockSize = b;
    } else if (m_ulMinBlockSize < kSmallestMinimum) {
        m_ulMinBlockSize = kSmallestMinimum;
    }
    if (m_ulMaxBlockSize < b) m_ulMaxBlockSize = b;
    if (m_ulMinBlockSize > m_ulMaxBlockSize) m_ulMinBlockSize = m_ulMaxBlockSize;
}

// ---- Blocks and acknowledgements ----

long DrvLevel2::SendBlock(const std::uint8_t* data, long length, std::uint16_t blockNumber, int last) {
    // The upper bound protects the block buffer, which has room for one header plus
    // m_ulMaxBlockSize bytes.
    if (!m_pBlockBuffer || length < 0 || static_cast<std::uint32_t>(length) > m_ulMaxBlockSize) return -1;
    std::uint8_t* block = m_pBlockBuffer.get();
    LZS_16_BLOCK_HEADER header{};
    header.wBlockIdentification = LZS_16_BLOCK_IDENTITY;
    header.wBlockNumber = blockNumber;
    header.wBlockSize = static_cast<std::uint16_t>(length);
    // The three 16-bit fields are swapped before the checksum is taken, because it covers the
    // bytes as they go over the wire.
    Swap(&header.wBlockIdentification, 2);
    Swap(&header.wBlockNumber, 2);
    Swap(&header.wBlockSize, 2);
    header.byLastBlock = static_cast<std::uint8_t>(last & 0xFF);
    header.byChecksum = 0;
    std::memcpy(block, &header, kHeaderSize);
    if (length > 0) std::memcpy(block + kHeaderSize, data, static_cast<std::size_t>(length));
    block[LZS_16_CHECKSUM_OFFSET] =
        Level2Checksum(block, static_cast<std::size_t>(length + kHeaderSize), LZS_16_CHECKSUM_OFFSET);

    StartDebugOut();
    DebugOut("[%s(%ld)] Send block header %d", DeviceName(), TraceChannel(), blockNumber);
    DebugOutData(block, kHeaderSize);
    DebugOut("[%s(%ld)] Send block data %d  ", DeviceName(), TraceChannel(), blockNumber);
    DebugOutData(block + kHeaderSize, static_cast<std::uint32_t>(length));
    EndDebugOut();

    const long written = DrvWrite(block, length + kHeaderSize);
    // The result counts data bytes only, so that SendPhase can compare it with what it asked for.
    // A write cut short inside the data gives a smaller count, and one cut short inside the header
    // gives -1.
    return written >= kHeaderSize ? written - kHeaderSize : -1;
}

// Returns the data size for the expected block, a RepeatedBlockResult for an earlier one, or a
// BLOCK_READ code. The destination and *last may already be written when the checksum fails, so
// the caller must go by the result before using either.
long DrvLevel2::ReadBlock(std::uint8_t* destination, std::uint16_t expected, int* last) {
    if (!m_pBlockBuffer) return BLOCK_READ_FAILED;
    std::uint8_t raw[kHeaderSize] = {};
    long read = DrvRead(raw, kHeaderSize);
    // A first read that brings nothing is tried once more, which gives the other side a second
    // wait to begin its block. A partial header is not retried.
    if (read == 0) read = DrvRead(raw, kHeaderSize);
    if (read != kHeaderSize) {
        DebugOut("[%s(%ld)] Read block header block=%d failed (lRead=%ld != sizeof(LZS_16_BLOCK_HEADER))",
                 DeviceName(), TraceChannel(), expected, read);
        // A negative acknowledgement of our last acknowledgement, met where a block should start.
        const bool repeatAckn =
            (read == 6 || read == 7) && raw[0] == 0x55 && raw[1] == 0x55 && raw[2] == 0x14 && raw[3] == 0x00;
        return repeatAckn ? BLOCK_READ_ACKN_REFUSED : BLOCK_READ_FAILED;
    }
    StartDebugOut();
    DebugOut("[%s(%ld)] Read block header %d", DeviceName(), TraceChannel(), expected);
    DebugOutData(raw, kHeaderSize);
    EndDebugOut();

    LZS_16_BLOCK_HEADER header;
    std::memcpy(&header, raw, kHeaderSize);
    Swap(&header.wBlockIdentification, 2);
    Swap(&header.wBlockSize, 2);
    Swap(&header.wBlockNumber, 2);
    if (header.wBlockIdentification != LZS_16_BLOCK_IDENTITY) {
        DebugOut(
            "[%s(%ld)] Read block header block=%d failed (header.wBlockIdentification=0x%04x != "
            "LZS_16_BLOCK_IDENTITY)",
            DeviceName(), TraceChannel(), expected, static_cast<unsigned>(header.wBlockIdentification));
        return BLOCK_READ_FAILED;
    }
    // Checked before the data is read, since the size comes from the other side and the data goes
    // into a buffer made for m_ulMaxBlockSize.
    if (header.wBlockSize > m_ulMaxBlockSize) {
        DebugOut("[%s(%ld)] Read block header block=%d failed (header.wBlockSize=%ld > m_ulMaxBlockSize=%ld)",
                 DeviceName(), TraceChannel(), expected, static_cast<long>(header.wBlockSize),
                 static_cast<long>(m_ulMaxBlockSize));
        return BLOCK_READ_FAILED;
    }
    // Only a number ahead of the expected one is refused here. With 5 expected, block 4 is still
    // read in full and checked, which takes its bytes off the link, but it is not copied to the
    // destination.
    if (header.wBlockNumber > expected) {
        DebugOut("[%s(%ld)] Read block header block=%d failed (header.wBlockNumber=%d)", DeviceName(),
                 TraceChannel(), expected, static_cast<int>(header.wBlockNumber));
        return BLOCK_READ_FAILED;
    }
    const long size = header.wBlockSize;
    std::uint8_t* data = m_pBlockBuffer.get();
    if (size > 0 && DrvRead(data, size) != size) return BLOCK_READ_FAILED;

    unsigned sum = Level2Checksum(raw, kHeaderSize, LZS_16_CHECKSUM_OFFSET);
    // Header and data are summed apart because they lie in different buffers; the header's sum
    // leaves out the checksum byte. Only the low byte of the total counts: 0xF0 + 0x20 = 0x110
    // compares as 0x10.
    sum += Level2Checksum(data, static_cast<std::size_t>(size), static_cast<std::size_t>(size));
    const bool isExpected = header.wBlockNumber == expected;
    if (isExpected && size > 0) std::memcpy(destination, data, static_cast<std::size_t>(size));
    *last = header.byLastBlock != 0 ? 1 : 0;
    if ((sum & 0xFFu) != header.byChecksum) return BLOCK_READ_FAILED;

    StartDebugOut();
    DebugOut("[%s(%ld)] Read block data %d  ", DeviceName(), TraceChannel(), header.wBlockNumber);
    DebugOutData(data, static_cast<std::uint32_t>(size));
    EndDebugOut();
    return isExpected ? size : RepeatedBlockResult(header.wBlockNumber);
}

int DrvLevel2::SendAckn(std::uint16_t code, std::uint16_t blockNumber) {
    LZS_16_ACK_BLOCK ackn{LZS_16_ACK_IDENTITY, code, blockNumber};
    Swap(&ackn.wAckIdentification, 2);
    Swap(&ackn.wAckCode, 2);
    Swap(&ackn.wBlockNumber, 2);
    // Give the other side time to finish the block it is sending before asking for it again.
    if (code == ACKN_REPEAT) Clock().PauseMs(kRepeatPause);
    // Input still waiting is discarded before the acknowledgement goes out, so that the next read
    // starts with the reply to it. It follows the pause so that bytes arriving meanwhile are
    // discarded too.
    Purge();
    StartDebugOut();
    DebugOut("[%s(%ld)] Send Ack for block %d", DeviceName(), TraceChannel(), blockNumber);
    DebugOutData(&ackn, kAcknSize);
    EndDebugOut();
    return DrvWrite(&ackn, kAcknSize) == kAcknSize ? 1 : 0;
}

// Returns 1 only for a complete ACKN_OK that names the expected block. Silence, a short read,
// another block's number and a request to repeat all give 0, and SendPhase treats them alike by
// sending the block again.
int DrvLevel2::ReadAckn(std::uint16_t expected) {
    LZS_16_ACK_BLOCK ackn{};
    const long read = DrvRead(&ackn, kAcknSize);
    StartDebugOut();
    DebugOut("[%s(%ld)] Read Ack for block %d, %d bytes", DeviceName(), TraceChannel(), expected,
             static_cast<int>(read));
    if (read > 0) DebugOutData(&ackn, static_cast<std::uint32_t>(std::min(read, kAcknSize)));
    EndDebugOut();
    if (read != kAcknSize) return 0;
    Swap(&ackn.wAckIdentification, 2);
    Swap(&ackn.wAckCode, 2);
    Swap(&ackn.wBlockNumber, 2);
    if (ackn.wAckIdentification != LZS_16_ACK_IDENTITY) {
        StartDebugOut();
        DebugOut("Wrong Ack Identity");
        EndDebugOut();
        return 0;
    }
    if (ackn.wBlockNumber != expected) return 0;
    return ackn.wAckCode == ACKN_OK ? 1 : 0;
}

// ---- The exchange ----

void DrvLevel2::SendMessageA() {
    m_bThreadRunning = 1;
    CheckAndSetBlockSizes();
    // The size limits must be settled first: SendBlock and ReadBlock check lengths against
    // m_ulMaxBlockSize, not against the buffer's real size.
    m_pBlockBuffer = std::make_unique<std::uint8_t[]>(m_ulMaxBlockSize + kHeaderSize);
    bool firstWakeUp = true;
    while (m_bTerminate == 0) {
        Clock().WaitForRequest();
        if (m_bTerminate != 0 && QueueEmpty()) break;
        if (firstWakeUp) {
            // Set at the first wake-up only, so that later requests start from the size the link
            // last worked with.
            m_ulBlockSize = GetBlockSize();
            firstWakeUp = false;
        }
        SEND_QUEUE_ENTRY entry{};
        if (!TakeHead(entry)) continue;
        m_ulChannel = entry.ulChannel;
        SetTimeout(GetDWord(entry.ulChannel, DW_TIMEOUT));
        // Only kind 0 is exchanged; any other is refused without touching the link.
        if (entry.ulKind != 0) {
            if (ReleaseHead()) m_pGateway->NotifyError(entry.ulChannel, GW_ERROR_CLASS, GW_ERR_REFUSED);
            // The loop waits again at its top, so the event is raised here for requests still in
            // the queue.
            if (!QueueEmpty()) SignalSendEvent();
            continue;
        }
        Exchange(entry);
    }
    EndSendThread(true);
}

// Runs the phases in order. Each one that fails has already called Drop, so a plain return is
// enough here and the request must not be released again.
void DrvLevel2::Exchange(const SEND_QUEUE_ENTRY& entry) {
    const std::uint32_t tries = GetDWord(entry.ulChannel, DW_TRIES);
    if (!SendPhase(entry, tries)) return;
    // A request of 0 bytes sent nothing, so there is no answer to close it for: asking the link for
    // one would pick up the answer of an exchange broken off after its last block, and hand another
    // request's bytes over as this one's.
    if (entry.ulSize == 0) {
        Drop(DropReason::SendAckn);
        return;
    }
    if (!CloseRequest(tries)) return;
    ReceivePhase(tries);
}

// Pays off one penalty point per good block, and after ten without a failure between them adds one
// minimum block size. With a minimum of 128 and a maximum of 512, 128 grows to 256.
void DrvLevel2::SucceededBlock(std::uint32_t& blk) {
    if (m_ulPenalty > 0) --m_ulPenalty;
    if (++m_ulSuccessCount >= kSuccessesToGrow) {
        blk = std::min({blk + m_ulMinBlockSize, m_ulMaxBlockSize, kLargestBlock});
        m_ulSuccessCount = 0;
    }
}

// Single successes between failures do not prevent shrinking: the penalty runs 6, 5, 11, 10, 16,
// 15, 21, and the fourth failure halves the block, say from 512 to 256, but not below the minimum.
void DrvLevel2::FailedBlock(std::uint32_t& blk) {
    m_ulSuccessCount = 0;
    m_ulPenalty += kPenaltyPerFailure;
    if (m_ulPenalty > kPenaltyToShrink) {
        m_ulPenalty = 0;
        blk = std::max(blk / 2, m_ulMinBlockSize);
    }
}

// Sends the data from block number 1 upwards; number 0 is used for the closing acknowledgement. If
// tries is 0, a request with data is dropped without sending anything.
bool DrvLevel2::SendPhase(const SEND_QUEUE_ENTRY& entry, std::uint32_t tries) {
    const std::uint32_t channel = entry.ulChannel;
    std::uint32_t blk = m_ulBlockSize;
    std::uint64_t offset = 0;
    std::uint16_t blockNumber = 1;
    while (offset < entry.ulSize) {
        bool acknowledged = false;
        for (std::uint32_t attempt = 0; attempt < tries && !acknowledged && !GivenUp(); ++attempt) {
            m_ulBlockSize = blk;
            // Worked out anew at each attempt, because a failure may have shrunk blk; the retry
            // then sends fewer bytes from the same offset under the same number. 300 bytes at 128
            // go as 128, 128 and 44, the third marked last since 256 + 128 >= 300.
            const long n = static_cast<long>(std::min<std::uint64_t>(blk, entry.ulSize - offset));
            const int last = offset + blk >= entry.ulSize ? 1 : 0;
            CountTransfer(channel);
            acknowledged =
                SendBlock(entry.pData + offset, n, blockNumber, last) == n && ReadAckn(blockNumber) == 1;
            if (acknowledged) {
                if (GetDWord(channel, DW_NO_PROGRESS) == 0) {
                    // Progress is the offset at which the acknowledged block began: 0, 128 and 256
                    // for those 300 bytes.
                    m_pGateway->NotifyProgress(channel, GW_PROGRESS_KIND, static_cast<std::uint32_t>(offset));
                }
                SucceededBlock(blk);
            } else {
                FailedBlock(blk);
                CountError(channel);
            }
        }
        if (!acknowledged) {
            Drop(DropReason::Send);
            return false;
        }
        // Advances by the size used in the successful attempt, not by blk, which SucceededBlock
        // may just have raised. Adding blk would then skip bytes that were not sent.
        offset += m_ulBlockSize;
        ++blockNumber;
    }
    return true;
}

bool DrvLevel2::CloseRequest(std::uint32_t tries) {
    const std::uint32_t attempts = std::max<std::uint32_t>(tries, 1);
    for (std::uint32_t attempt = 0; attempt < attempts && !GivenUp(); ++attempt) {
        if (SendAckn(ACKN_OK, 0) == 1) return true;
    }
    Drop(DropReason::SendAckn);
    return false;
}

// Lets the collector drive the answer's protocol over this driver's link, while the driver keeps
// the transfer and error counts. It holds a reference, so it must not outlive the driver.
class DrvLevel2::AnswerWire final : public Level2AnswerWire {
  public:
    explicit AnswerWire(DrvLevel2& driver) : m_driver(driver) {}

    bool GivenUp() override { return m_driver.GivenUp(); }
    long ReadBlock(std::uint8_t* into, std::uint16_t number, int* last) override {
        m_driver.CountTransfer(m_driver.m_ulChannel);
        const long r = m_driver.ReadBlock(into, number, last);
        // Repeated blocks and refused acknowledgements reach the collector unchanged and are not
        // counted as errors; every other negative result becomes BLOCK_READ_FAILED.
        if (r >= 0 || r == BLOCK_READ_ACKN_REFUSED || IsRepeatedBlock(r)) return r;
        m_driver.CountError(m_driver.m_ulChannel);
        return BLOCK_READ_FAILED;
    }
    Write SendAckn(Ackn code, std::uint16_t number) override {
        const std::uint16_t wire = code == Ackn::Taken ? ACKN_OK : ACKN_REPEAT;
        return m_driver.SendAckn(wire, number) == 1 ? Write::Done : Write::Failed;
    }
    // The other side did not take our last acknowledgement: it goes again.
    Write AnswerRefusal(Ackn lastCode, std::uint16_t previous) override {
        return SendAckn(lastCode, previous);
    }
    bool ReadClosingAckn() override { return m_driver.ReadAckn(0) == 1; }

  private:
    DrvLevel2& m_driver;
};

void DrvLevel2::ReceivePhase(std::uint32_t tries) {
    const std::uint32_t channel = m_ulChannel;
    // Room for one more block of the largest size before each read; the answer grows in steps of
    // the buffer size, bounded only by what the process can address.
    Level2AnswerCollector answer(
        {GetBufferSize(), m_ulMaxBlockSize, std::numeric_limits<std::uint64_t>::max()}, {tries, tries});
    AnswerWire wire(*this);
    if (answer.Collect(wire) != Level2AnswerCollector::Outcome::Complete) return Drop(DropReason::Receive);
    // A request cleared meanwhile gets no answer; the buffer goes with `answer`.
    if (ReleaseHead()) {
        // Read before the call, because the order in which arguments are evaluated is not fixed
        // and Release gives the buffer away.
        const std::uint32_t size = answer.Size();
        m_pGateway->DataReceived(channel, answer.Release(), size, m_pInterface);
    }
    if (!QueueEmpty()) SignalSendEvent();
}

// Settles a request that did not complete. The order of the tests matters: an abandoned request
// stays silent even if the link is lost as well, and a lost link is reported for the whole queue
// instead of for this request alone.
void DrvLevel2::Drop(DropReason reason) {
    // An exchange broken off by Close or by a clear of its request did not fail: no word of it.
    const std::uint32_t channel = m_ulChannel;
    if (Abandoned()) {
        ReleaseHead();
        if (!QueueEmpty()) SignalSendEvent();
        return;
    }
    if (LinkLost()) {
        ReportLostLink();
        return;
    }
    StartDebugOut();
    switch (reason) {
        case DropReason::Send:
            DebugOut("[%s(%ld)] Send: Error\n", DeviceName(), TraceChannel());
            break;
        case DropReason::SendAckn:
            DebugOut("[%s(%ld)] Send Ackn failed: Error\n", DeviceName(), TraceChannel());
            break;
        case DropReason::Receive:
            DebugOut("[%s(%ld)] Receive: Error\n", DeviceName(), TraceChannel());
            break;
    }
    EndDebugOut();
    if (ReleaseHead()) m_pGateway->NotifyError(channel, GW_ERROR_CLASS, GW_ERR_TRANSFER);
    if (!QueueEmpty()) SignalSendEvent();
}

void DrvLevel2::ReportLostLink() {
    RequestStop();
    StartDebugOut();
    DebugOut("[%s(%ld)] Port: Error, %s; the device closes\n", DeviceName(), TraceChannel(),
             LinkLossText().c_str());
    EndDebugOut();
    // The head is unmarked rather than released, ahead of the call that reports the error to all.
    // Unlike the other ways out of Drop, no send event is raised for waiting requests.
    UnmarkHead();
    NotifyErrorAll(GW_ERROR_CLASS, GW_ERR_TRANSFER);
}
