#include "protocols/DrvLevel2.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace {

constexpr std::uint32_t kDefaultBlockSize = 128;
constexpr std::uint32_t kBufferSize = 5000;
constexpr std::uint32_t kSmallestMinimum = 32;
constexpr std::uint32_t kLargestBlock = 1024;
constexpr std::uint32_t kSuccessesToGrow = 10;
constexpr std::uint32_t kPenaltyPerFailure = 6;
constexpr std::uint32_t kPenaltyToShrink = 20;
constexpr std::uint32_t kRepeatPause = 200;  // ms before an ACKN_REPEAT goes out
constexpr long kHeaderSize = sizeof(LZS_16_BLOCK_HEADER);
constexpr long kAcknSize = sizeof(LZS_16_ACK_BLOCK);

}  // namespace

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

void DrvLevel2::Delete(void* buffer) {
    delete[] static_cast<std::uint8_t*>(buffer);
}

long DrvLevel2::TraceChannel() const {
    // The driver's long is 32 bits wide on its home platform; print the channel as it would.
    return static_cast<long>(static_cast<std::int32_t>(m_ulChannel));
}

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
    if (!m_pBlockBuffer || length < 0 || static_cast<std::uint32_t>(length) > m_ulMaxBlockSize) return -1;
    std::uint8_t* block = m_pBlockBuffer.get();
    LZS_16_BLOCK_HEADER header{};
    header.wBlockIdentification = LZS_16_BLOCK_IDENTITY;
    header.wBlockNumber = blockNumber;
    header.wBlockSize = static_cast<std::uint16_t>(length);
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
    return written >= kHeaderSize ? written - kHeaderSize : -1;
}

long DrvLevel2::ReadBlock(std::uint8_t* destination, std::uint16_t expected, int* last) {
    if (!m_pBlockBuffer) return BLOCK_READ_FAILED;
    std::uint8_t raw[kHeaderSize] = {};
    long read = DrvRead(raw, kHeaderSize);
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
    if (header.wBlockSize > m_ulMaxBlockSize) {
        DebugOut("[%s(%ld)] Read block header block=%d failed (header.wBlockSize=%ld > m_ulMaxBlockSize=%ld)",
                 DeviceName(), TraceChannel(), expected, static_cast<long>(header.wBlockSize),
                 static_cast<long>(m_ulMaxBlockSize));
        return BLOCK_READ_FAILED;
    }
    if (header.wBlockNumber > expected) {
        DebugOut("[%s(%ld)] Read block header block=%d failed (header.wBlockNumber=%d)", DeviceName(),
                 TraceChannel(), expected, static_cast<int>(header.wBlockNumber));
        return BLOCK_READ_FAILED;
    }
    const long size = header.wBlockSize;
    std::uint8_t* data = m_pBlockBuffer.get();
    if (size > 0 && DrvRead(data, size) != size) return BLOCK_READ_FAILED;

    unsigned sum = Level2Checksum(raw, kHeaderSize, LZS_16_CHECKSUM_OFFSET);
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
    if (code == ACKN_REPEAT) SleepUnlessStopping(kRepeatPause);
    Purge();
    StartDebugOut();
    DebugOut("[%s(%ld)] Send Ack for block %d", DeviceName(), TraceChannel(), blockNumber);
    DebugOutData(&ackn, kAcknSize);
    EndDebugOut();
    return DrvWrite(&ackn, kAcknSize) == kAcknSize ? 1 : 0;
}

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
    m_pBlockBuffer = std::make_unique<std::uint8_t[]>(m_ulMaxBlockSize + kHeaderSize);
    bool firstWakeUp = true;
    while (m_bTerminate == 0) {
        WaitSendEvent();
        if (m_bTerminate != 0 && QueueEmpty()) break;
        if (firstWakeUp) {
            m_ulBlockSize = GetBlockSize();
            firstWakeUp = false;
        }
        SEND_QUEUE_ENTRY entry{};
        if (!TakeHead(entry)) continue;
        m_ulChannel = entry.ulChannel;
        SetTimeout(GetDWord(entry.ulChannel, DW_TIMEOUT));
        if (entry.ulKind != 0) {
            if (ReleaseHead()) m_pGateway->NotifyError(entry.ulChannel, GW_ERROR_CLASS, GW_ERR_REFUSED);
            if (!QueueEmpty()) SignalSendEvent();
            continue;
        }
        Exchange(entry);
    }
    EndSendThread(true);
}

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

void DrvLevel2::SucceededBlock(std::uint32_t& blk) {
    if (m_ulPenalty > 0) --m_ulPenalty;
    if (++m_ulSuccessCount >= kSuccessesToGrow) {
        blk = std::min({blk + m_ulMinBlockSize, m_ulMaxBlockSize, kLargestBlock});
        m_ulSuccessCount = 0;
    }
}

void DrvLevel2::FailedBlock(std::uint32_t& blk) {
    m_ulSuccessCount = 0;
    m_ulPenalty += kPenaltyPerFailure;
    if (m_ulPenalty > kPenaltyToShrink) {
        m_ulPenalty = 0;
        blk = std::max(blk / 2, m_ulMinBlockSize);
    }
}

bool DrvLevel2::SendPhase(const SEND_QUEUE_ENTRY& entry, std::uint32_t tries) {
    const std::uint32_t channel = entry.ulChannel;
    std::uint32_t blk = m_ulBlockSize;
    std::uint64_t offset = 0;
    std::uint16_t blockNumber = 1;
    while (offset < entry.ulSize) {
        bool acknowledged = false;
        for (std::uint32_t attempt = 0; attempt < tries && !acknowledged && !GivenUp(); ++attempt) {
            m_ulBlockSize = blk;
            const long n = static_cast<long>(std::min<std::uint64_t>(blk, entry.ulSize - offset));
            const int last = offset + blk >= entry.ulSize ? 1 : 0;
            CountTransfer(channel);
            acknowledged =
                SendBlock(entry.pData + offset, n, blockNumber, last) == n && ReadAckn(blockNumber) == 1;
            if (acknowledged) {
                if (GetDWord(channel, DW_NO_PROGRESS) == 0) {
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

void DrvLevel2::ReceivePhase(std::uint32_t tries) {
    const std::uint32_t channel = m_ulChannel;
    std::uint64_t capacity = GetBufferSize();
    auto answer = std::make_unique<std::uint8_t[]>(static_cast<std::size_t>(capacity));
    std::uint64_t received = 0;
    std::uint32_t attempt = 0;
    std::uint16_t blockNumber = 1;
    std::uint16_t acknCode = ACKN_OK;
    std::uint16_t acknNumber = 0;
    int last = 0;
    auto fail = [&]() {
        answer.reset();
        Drop(DropReason::Receive);
    };
    for (;;) {
        if (GivenUp()) return fail();
        // Room for one more block of the largest size; grows in steps of the buffer size.
        while (received + m_ulMaxBlockSize > capacity) {
            const std::uint64_t grown = capacity + std::max<std::uint32_t>(GetBufferSize(), 1);
            // A 32-bit process cannot hold an answer that outgrows its address space.
            if (grown > std::numeric_limits<std::size_t>::max()) return fail();
            auto bigger = std::make_unique<std::uint8_t[]>(static_cast<std::size_t>(grown));
            std::memcpy(bigger.get(), answer.get(), static_cast<std::size_t>(received));
            answer = std::move(bigger);
            capacity = grown;
        }
        CountTransfer(channel);
        const long r = ReadBlock(answer.get() + received, blockNumber, &last);
        acknNumber = blockNumber;
        if (r < 0 && !IsRepeatedBlock(r)) {
            if (r == BLOCK_READ_ACKN_REFUSED) {
                // The other side refused our last acknowledgement: send it again.
                const std::uint16_t previous = static_cast<std::uint16_t>(blockNumber - 1);
                bool sent = SendAckn(acknCode, previous) == 1;
                while (!sent && attempt < tries && !GivenUp()) {
                    ++attempt;
                    sent = SendAckn(acknCode, previous) == 1;
                }
            } else {
                CountError(channel);
                bool sent = SendAckn(ACKN_REPEAT, blockNumber) == 1;
                while (!sent && attempt < tries && !GivenUp()) {
                    ++attempt;
                    sent = SendAckn(ACKN_REPEAT, blockNumber) == 1;
                }
                acknCode = ACKN_REPEAT;
            }
            ++attempt;
            last = 0;
            if (attempt >= tries) return fail();
            continue;
        }
        if (IsRepeatedBlock(r)) acknNumber = RepeatedBlockNumber(r);
        while (SendAckn(ACKN_OK, acknNumber) != 1) {
            if (attempt >= tries || GivenUp()) return fail();
            ++attempt;
        }
        if (attempt >= tries) return fail();
        attempt = 0;
        acknCode = ACKN_OK;
        if (r >= 0) {
            ++blockNumber;
            received += static_cast<std::uint64_t>(r);
        }
        if (last != 0) break;
    }

    if (attempt >= tries) return fail();
    bool confirmed = ReadAckn(0) == 1;
    for (std::uint32_t again = 1; !confirmed && again < tries && !GivenUp(); ++again) {
        if (SendAckn(acknCode, acknNumber) == 1) confirmed = ReadAckn(0) == 1;
    }
    if (!confirmed) return fail();

    // A request cleared meanwhile gets no answer; the buffer goes with `answer`.
    if (ReleaseHead()) {
        m_pGateway->DataReceived(channel, answer.release(), static_cast<std::uint32_t>(received),
                                 m_pInterface);
    }
    if (!QueueEmpty()) SignalSendEvent();
}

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
    UnmarkHead();
    NotifyErrorAll(GW_ERROR_CLASS, GW_ERR_TRANSFER);
}
