// DrvBase: the communication thread's frame, and Open and Close with their steps.
//
// The thread is never killed. Close asks it to stop (m_bTerminate, the send event, the stop event
// its sleeps wait on), wakes the link's blocking calls, and joins the thread. The thread runs the
// driver's Close itself when it leaves its loop; the release steps run once per Open, whichever
// Close comes first.
#include "core/ChannelDefaults.h"
#include "core/DrvBase.h"
#include "platform/Clock.h"
#include "platform/Event.h"
#include "platform/Thread.h"

void DrvBase::CommThread(void* driver) {
    auto* self = static_cast<DrvBase*>(driver);
    self->m_commThreadId.store(platform::CurrentThreadId());
    self->SendMessageA();
    // A body that returned without EndSendThread leaves the release to the next Close.
    self->m_bThreadRunning = 0;
    self->m_bThreadLive = false;
}

bool DrvBase::OnCommThread() const {
    return m_commThreadId.load() == platform::CurrentThreadId();
}

// ---- The thread's side ----

bool DrvBase::TakeHead(SEND_QUEUE_ENTRY& entry) {
    std::lock_guard<platform::RecursiveMutex> lock(m_CritSect);
    if (m_iSendQueue == 0) return false;
    entry = m_SendQueue[0];
    m_headState = HeadState::InService;
    return true;
}

std::uint64_t DrvBase::HeadArrival() {
    std::lock_guard<platform::RecursiveMutex> lock(m_CritSect);
    return m_iSendQueue != 0 ? m_ulEntrySerial[0] : m_ulNextSerial;
}

std::uint64_t DrvBase::ArrivalMark() {
    std::lock_guard<platform::RecursiveMutex> lock(m_CritSect);
    return m_ulNextSerial;
}

bool DrvBase::ReleaseHead() {
    std::lock_guard<platform::RecursiveMutex> lock(m_CritSect);
    const HeadState head = m_headState;
    if (head == HeadState::Idle) return false;
    // Decided before FreeSendData: what the host does from that callback concerns the next
    // requests, not this one, which has left the queue.
    const bool report = head == HeadState::InService && m_bTerminate == 0;
    m_headState = HeadState::Idle;
    RemoveQueueEntry(0);
    return report;
}

void DrvBase::UnmarkHead() {
    std::lock_guard<platform::RecursiveMutex> lock(m_CritSect);
    switch (m_headState.load()) {
        case HeadState::Idle:
            return;
        case HeadState::Cleared:
            // A clear already passed over it (the queue may even be empty already): back it goes.
            ReleaseHead();
            return;
        case HeadState::InService:
            m_headState = HeadState::Idle;
            return;
    }
}

bool DrvBase::Abandoned() const {
    return m_bTerminate != 0 || m_headState.load() == HeadState::Cleared;
}

bool DrvBase::QueueEmpty() {
    return m_iSendQueue.load() == 0;
}

void DrvBase::SignalSendEvent() {
    m_hSendEvent->Set();
}

std::uint64_t DrvBase::EventClock::NowMs() {
    return platform::TickCountMs();
}

bool DrvBase::EventClock::PauseMs(std::uint32_t ms) {
    return !m_driver.m_hStopEvent->WaitFor(ms);
}

void DrvBase::EventClock::WaitForRequest() {
    // Once stopping, the loop only has to look at the queue; RequestStop also signals the event.
    if (m_driver.m_bTerminate != 0) return;
    m_driver.m_hSendEvent->Wait();
}

void DrvBase::CountTransfer(std::uint32_t channel) {
    std::lock_guard<platform::RecursiveMutex> lock(m_CritSect);
    const std::uint32_t low = GetDWord(channel, DW_TRANSFERS_LOW) + 1;
    SetDWord(channel, DW_TRANSFERS_LOW, low);
    if (low == 0) SetDWord(channel, DW_TRANSFERS_HIGH, GetDWord(channel, DW_TRANSFERS_HIGH) + 1);
}

void DrvBase::CountError(std::uint32_t channel) {
    std::lock_guard<platform::RecursiveMutex> lock(m_CritSect);
    SetDWord(channel, DW_ERRORS, GetDWord(channel, DW_ERRORS) + 1);
}

void DrvBase::EndSendThread(bool bracketed) {
    // The handle is kept: the next Close, Open or the destructor joins the thread, which is how
    // they know it is really gone.
    m_bThreadRunning = 0;
    UnmarkHead();
    Close();
    if (bracketed) StartDebugOut();
    DebugOut("[%s] End send thread\n", DeviceName());
    if (bracketed) EndDebugOut();
    m_bThreadLive = false;
}

// ---- Open ----

int DrvBase::Open() {
    if (!BeginOpen()) return 0;
    std::string failure;
    if (!OpenLink(failure)) {
        // The host sees only that Open failed; the trace says why.
        if (!failure.empty()) TraceOpenFailure(failure);
        AbortOpen();
        return 0;
    }
    if (!FinishOpen()) {
        std::lock_guard<platform::RecursiveMutex> lock(m_CritSect);
        CloseLink();
        return 0;
    }
    return 1;
}

bool DrvBase::OpenLink(std::string& /*failure*/) {
    return true;
}

void DrvBase::TraceOpenFailure(const std::string& why) {
    StartDebugOut();
    DebugOut("[%s] Open: %s\n", DeviceName(), why.c_str());
    EndDebugOut();
}

bool DrvBase::BeginOpen() {
    if (m_bOpen != 0) return false;
    // A thread cannot replace itself: Open from a callback on an ending thread fails.
    if (OnCommThread()) return false;
    {
        std::lock_guard<platform::RecursiveMutex> lock(m_CritSect);
        // One Open at a time: the second caller leaves the link to the first.
        if (m_bOpen != 0 || m_openState == OpenState::Opening) return false;
        // Inside a callback made under the lock, an ending thread that needs the lock cannot be
        // waited for.
        if (InLockedCallback() && m_bThreadLive) return false;
        m_openState = OpenState::Opening;
    }
    JoinThread();
    std::lock_guard<platform::RecursiveMutex> lock(m_CritSect);
    m_bTerminate = 0;
    m_headState = HeadState::Idle;
    // The queue is empty after every Close; anything left still goes back to the host.
    ClearAll();
    m_iSendQueue = 0;
    m_hSendEvent->Reset();
    m_hStopEvent->Reset();
    return true;
}

void DrvBase::AbortOpen() {
    std::lock_guard<platform::RecursiveMutex> lock(m_CritSect);
    m_openState = OpenState::Closed;
}

bool DrvBase::FinishOpen() {
    std::uint32_t previousSwap = 0;
    {
        std::lock_guard<platform::Mutex> join(m_joinMutex);
        {
            // The claim ends in the same step that marks the driver open: no Open slips between.
            std::lock_guard<platform::RecursiveMutex> lock(m_CritSect);
            m_openState = OpenState::Closed;
            if (m_hThread.Joinable() || m_bOpen != 0) return false;
            previousSwap = m_ulSwap;
            ParameterDesc* byteOrder = m_Description.GetParameterById(MOTOROLA_PARAMETER, PARAM_TYPE_ENUM);
            if (byteOrder != nullptr) m_ulSwap = byteOrder->GetParameter()->GetNumber();
            m_bOpen = 1;
            m_Description.SetFlags(DEVICE_FLAG_OPEN, true);
            m_openState = OpenState::Open;
            m_bThreadRunning = 1;
            m_bThreadLive = true;
        }
        if (platform::StartThread(m_hThread, &DrvBase::CommThread, this)) return true;
    }

    // No thread: undo, and give back what Send accepted in the meantime.
    std::lock_guard<platform::RecursiveMutex> lock(m_CritSect);
    m_bThreadRunning = 0;
    m_bThreadLive = false;
    m_openState = OpenState::Closed;
    m_bOpen = 0;
    m_Description.SetFlags(DEVICE_FLAG_OPEN, false);
    m_ulSwap = previousSwap;
    ClearAll();
    return false;
}

// ---- Close ----

void DrvBase::Close() {
    RequestStop();
    {
        // Under the lock, so that the wake-up never meets a port or socket being released.
        std::lock_guard<platform::RecursiveMutex> lock(m_CritSect);
        WakeLink();
    }
    WaitForThreadEnd();
    FinishClose();
}

void DrvBase::RequestStop() {
    m_bTerminate = 1;
    m_hStopEvent->Set();
    m_hSendEvent->Set();
}

void DrvBase::WaitForThreadEnd() {
    // The thread's own Close, or a host callback on the thread, cannot wait for itself. A host
    // callback made under the driver's lock must not wait for a thread that may need that lock:
    // the thread ends by itself and its own Close releases the device.
    if (OnCommThread() || InLockedCallback()) return;
    JoinThread();
}

void DrvBase::JoinThread() {
    std::lock_guard<platform::Mutex> join(m_joinMutex);
    if (!m_hThread.Joinable()) return;
    m_hThread.Join();
    m_bThreadLive = false;
    m_bThreadRunning = 0;
    m_commThreadId.store(platform::ThreadId());
}

void DrvBase::FinishClose() {
    std::lock_guard<platform::RecursiveMutex> lock(m_CritSect);
    if (m_openState != OpenState::Open) return;
    // A thread that could not be waited for releases the device in its own Close.
    if (m_bThreadLive && !OnCommThread()) return;
    m_openState = OpenState::Closed;
    CloseLink();
    ClearAll();
    m_Description.SetFlags(DEVICE_FLAG_OPEN, false);
    m_bOpen = 0;
}
