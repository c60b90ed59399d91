#include "protocols/DrvLevel4.h"

#include <climits>
#include <cstdlib>
#include <cstring>

#include "core/TraceChannel.h"

namespace {

constexpr std::uint32_t DATA_PHASE_GRACE_MS = 10000;
constexpr std::uint32_t WRITE_RETRY_PAUSE_MS = 10;

}  // namespace

DrvLevel4::DrvLevel4(GatewayInterface* gateway, DrvInterface* iface, DeviceDescription* desc)
    : DrvBase(gateway, iface, desc) {
    SetIdentity(L4_IDENTITY);
}

DrvLevel4::~DrvLevel4() = default;

void DrvLevel4::SetIdentity(std::uint16_t identity) {
    m_wIdentity = identity;
}

// Answers are made with malloc, so they go back with free.
void DrvLevel4::Delete(void* buffer) {
    std::free(buffer);
}

void DrvLevel4::SendMessageA() {
    m_bThreadRunning = 1;
    if (!m_bTerminate) {
        for (;;) {
            Clock().WaitForRequest();
            if (m_bTerminate && QueueEmpty()) break;
            SEND_QUEUE_ENTRY entry{};
            if (TakeHead(entry)) {
                if (ServeHead(entry) == Served::Failed) {
                    // The head stays queued; the Close below hands it back with the rest. An
                    // exchange that Close broke off is no failure to report.
                    UnmarkHead();
                    EndDebugOut();
                    if (!StopRequested()) NotifyErrorAll(GW_ERROR_CLASS, GW_ERR_TRANSFER);
                    break;
                }
                if (!QueueEmpty()) SignalSendEvent();
            }
            if (m_bTerminate) break;
        }
    }
    EndSendThread(false);
}

DrvLevel4::Served DrvLevel4::ServeHead(const SEND_QUEUE_ENTRY& entry) {
    const std::uint32_t ch = entry.ulChannel;
    SetTimeout(GetDWord(ch, DW_TIMEOUT));
    if (entry.ulKind != 0) {
        if (ReleaseHead()) m_pGateway->NotifyError(ch, GW_ERROR_CLASS, GW_ERR_REFUSED);
        return Served::Next;
    }
    std::uint32_t tries = GetDWord(ch, DW_TRIES);
    if (tries == 0) tries = 1;

    StartDebugOut();
    // The request is read once, into the frame. A clear or Close before that ends it here; one
    // after that lets the exchange run to its end, so that the stream keeps its place, and the
    // answer is dropped.
    if (Abandoned()) {
        EndDebugOut();
        ReleaseHead();
        return Served::Next;
    }
    if (!InStep(ch)) return Served::Failed;
    if (!WriteRequest(entry, tries)) return Served::Failed;
    std::uint8_t* answer = nullptr;
    std::uint32_t size = 0;
    if (!ReadAnswer(ch, tries, GetDWord(ch, DW_TIMEOUT), &answer, &size)) return Served::Failed;
    EndDebugOut();
    if (ReleaseHead()) {
        m_pGateway->DataReceived(ch, answer, size, GetInterface());
    } else {
        std::free(answer);
    }
    return Served::Next;
}

// Nothing may be waiting before a request goes out (see the class comment). False when the
// connection could not be opened again.
bool DrvLevel4::InStep(std::uint32_t channel) {
    const std::size_t stray = DiscardInput();
    if (stray == 0) return true;
    DebugOut("[%s(%ld)] Receive: %lu bytes arrived unasked, the stream is out of step\n", DeviceName(),
             TraceChannel(channel), static_cast<unsigned long>(stray));
    DebugOut("[%s(%ld)] Connect: opening the connection again\n", DeviceName(), TraceChannel(channel));
    DropLink();
    if (ReopenLink(0) == 0) {
        if (StopRequested()) {
            DebugOut("[%s(%ld)] Connect: the connection attempt was stopped by Close\n", DeviceName(),
                     TraceChannel(channel));
        } else {
            DebugOut("[%s(%ld)] Connect: Error, the peer cannot be reached\n", DeviceName(),
                     TraceChannel(channel));
        }
        return false;
    }
    // A new socket starts without the channel's time-out.
    SetTimeout(GetDWord(channel, DW_TIMEOUT));
    return true;
}

bool DrvLevel4::WriteRequest(const SEND_QUEUE_ENTRY& entry, std::uint32_t tries) {
    const std::uint32_t ch = entry.ulChannel;
    const std::size_t frameSize = static_cast<std::size_t>(entry.ulSize) + L4_HEADER_SIZE;
    auto* frame = static_cast<std::uint8_t*>(std::malloc(frameSize));
    if (frame == nullptr || frameSize > static_cast<std::size_t>(LONG_MAX)) {
        std::free(frame);
        DebugOut("[%s(%ld)] Send: Error, writing failed %lu times\n", DeviceName(), TraceChannel(ch), 0ul);
        return false;
    }
    std::uint16_t identity = m_wIdentity;
    std::uint32_t dataSize = entry.ulSize;
    Swap(&identity, sizeof identity);
    Swap(&dataSize, sizeof dataSize);
    std::memcpy(frame, &identity, sizeof identity);
    std::memcpy(frame + 2, &dataSize, sizeof dataSize);
    if (entry.ulSize != 0) std::memcpy(frame + L4_HEADER_SIZE, entry.pData, entry.ulSize);

    const long length = static_cast<long>(frameSize);
    bool written = false;
    std::uint32_t failed = 0;
    for (std::uint32_t attempt = 1; attempt <= tries && !written && !StopRequested(); ++attempt) {
        CountTransfer(ch);
        const long result = DrvWrite(frame, length);
        if (result == length) {
            written = true;
            break;
        }
        CountError(ch);
        ++failed;
        DebugOut("[%s(%ld)] Send: Write error #%lu\n", DeviceName(), TraceChannel(ch),
                 static_cast<unsigned long>(attempt));
        if (result > 0) {
            // Part of the frame is on the wire and the peer takes whatever follows as its rest:
            // writing the frame again would put its header into the data. Only a write that put
            // nothing on the wire is tried again.
            std::free(frame);
            DebugOut("[%s(%ld)] Send: Error, write cut short after %ld of %ld bytes\n", DeviceName(),
                     TraceChannel(ch), result, length);
            return false;
        }
        Clock().PauseMs(WRITE_RETRY_PAUSE_MS);
    }
    if (!written) {
        std::free(frame);
        DebugOut("[%s(%ld)] Send: Error, writing failed %lu times\n", DeviceName(), TraceChannel(ch),
                 static_cast<unsigned long>(failed));
        return false;
    }
    DebugOut("[%s(%ld)] Send %ld bytes", DeviceName(), TraceChannel(ch), length);
    DebugOutData(frame, static_cast<std::uint32_t>(frameSize));
    std::free(frame);
    return true;
}

// The header may come in any number of pieces; what bounds it is time. A read call that brings
// nothing uses up one of the tries, so a silent peer fails after tries read time-outs; and with a
// time-out the whole header must be in within tries time-outs, so a peer that trickles cannot
// hold the thread for ever. Without one (0, or debug mode) only the empty calls count.
bool DrvLevel4::ReadHeader(std::uint32_t channel, std::uint32_t tries, std::uint32_t timeoutMs,
                           std::uint8_t* header) {
    const std::uint64_t start = Clock().NowMs();
    const std::uint64_t bound = DebugMode() != 0 ? 0 : static_cast<std::uint64_t>(tries) * timeoutMs;
    std::size_t got = 0;
    std::uint32_t empty = 0;
    while (!StopRequested()) {
        CountTransfer(channel);
        const long r = DrvRead(header + got, static_cast<long>(L4_HEADER_SIZE - got));
        if (r > 0) got += static_cast<std::size_t>(r);
        if (got >= L4_HEADER_SIZE) return true;
        CountError(channel);
        if (r <= 0 && ++empty >= tries) break;
        if (bound != 0 && (Clock().NowMs() - start) >= bound) break;
    }
    if (StopRequested()) {
        // Nothing failed: Close ended the wait.
        DebugOut("[%s(%ld)] Receive: the read was stopped by Close\n", DeviceName(), TraceChannel(channel));
        return false;
    }
    DebugOut("[%s(%ld)] Receive: Read error (read header); %d bytes read\n", DeviceName(),
             TraceChannel(channel), static_cast<int>(got));
    return false;
}

bool DrvLevel4::ReadData(std::uint32_t channel, std::uint8_t* answer, std::uint32_t size) {
    const std::uint64_t start = Clock().NowMs();
    std::uint64_t deadline = DATA_PHASE_GRACE_MS;
    std::uint32_t received = 0;
    // A long answer gets the time its observed rate needs plus the grace; a stalled peer is still
    // caught by each read's own time-out.
    while (received < size && (Clock().NowMs() - start) < deadline && !StopRequested()) {
        CountTransfer(channel);
        const long r = DrvRead(answer + received, static_cast<long>(size - received));
        if (r <= 0) break;
        received += static_cast<std::uint32_t>(r);
        if (received >= size) break;
        const double elapsed = static_cast<double>(Clock().NowMs() - start);
        deadline =
            static_cast<std::uint64_t>(elapsed * static_cast<double>(size) / static_cast<double>(received)) +
            DATA_PHASE_GRACE_MS;
        CountError(channel);
    }
    return received >= size;
}

bool DrvLevel4::ReadAnswer(std::uint32_t channel, std::uint32_t tries, std::uint32_t timeoutMs,
                           std::uint8_t** answer, std::uint32_t* size) {
    std::uint8_t header[L4_HEADER_SIZE];
    if (!ReadHeader(channel, tries, timeoutMs, header)) return false;

    std::uint16_t identity = 0;
    std::uint32_t dataSize = 0;
    std::memcpy(&identity, header, sizeof identity);
    std::memcpy(&dataSize, header + 2, sizeof dataSize);
    Swap(&identity, sizeof identity);
    if (identity != m_wIdentity) {
        DebugOut("[%s(%ld)] Receive: Read error (header identity)\n", DeviceName(), TraceChannel(channel));
        return false;
    }
    Swap(&dataSize, sizeof dataSize);

    // The size comes from the peer: bound it before allocating anything.
    std::uint8_t* buffer = nullptr;
    if (dataSize <= m_ulMaxAnswerSize) {
        buffer = static_cast<std::uint8_t*>(std::malloc(dataSize == 0 ? 1 : dataSize));
    }
    if (buffer == nullptr || !ReadData(channel, buffer, dataSize)) {
        std::free(buffer);
        if (StopRequested()) {
            DebugOut("[%s(%ld)] Receive: the read was stopped by Close\n", DeviceName(),
                     TraceChannel(channel));
            return false;
        }
        DebugOut("[%s(%ld)] Receive: Read error (data size)\n", DeviceName(), TraceChannel(channel));
        return false;
    }
    DebugOut("[%s(%ld)] Recv %ld bytes", DeviceName(), TraceChannel(channel), static_cast<long>(dataSize));
    DebugOutData(buffer, dataSize);
    *answer = buffer;
    *size = dataSize;
    return true;
}
