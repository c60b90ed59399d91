// DrvBase: construction, the send queue and the driver-wide operations.
#include "core/DrvBase.h"

#include <cstring>

#include "core/TraceChannel.h"
#include "platform/Event.h"
#include "platform/Registry.h"
#include "platform/RegistryPaths.h"

// Marks the calling thread as being inside a host callback while it holds m_CritSect, so that a
// Close called from that callback does not wait for a thread that may need the lock.
class DrvBase::LockedCallback {
  public:
    explicit LockedCallback(DrvBase& driver) : m_driver(driver) {
        if (m_driver.m_iLockedCallbackDepth++ == 0) {
            m_driver.m_lockedCallbackThread.store(platform::CurrentThreadId());
        }
    }
    ~LockedCallback() {
        if (--m_driver.m_iLockedCallbackDepth == 0)
            m_driver.m_lockedCallbackThread.store(platform::ThreadId());
    }
    LockedCallback(const LockedCallback&) = delete;
    LockedCallback& operator=(const LockedCallback&) = delete;

  private:
    DrvBase& m_driver;
};

DrvBase::DrvBase(GatewayInterface* gateway, DrvInterface* iface, DeviceDescription* desc)
    : m_pGateway(gateway),
      m_pInterface(iface),
      m_hSendEvent(nullptr),
      m_SendQueue{},
      m_iSendQueue(0),
      m_bTerminate(0),
      m_bThreadRunning(0),
      m_ulChannels(0),
      m_ppChannelDWords(nullptr),
      m_bOpen(0),
      m_ulSwap(0),
      m_bDebug(0),
      m_ulTargetBufferSize(0),
      m_hStopEvent(nullptr),
      m_iLockedCallbackDepth(0),
      m_openState(OpenState::Closed),
      m_headState(HeadState::Idle),
      m_bThreadLive(false),
      m_ulUserDWords(0) {
    if (desc != nullptr) m_Description = *desc;
    m_ulUserDWords = m_Description.GetNumOfDWords();
    std::uint32_t debug = 0;
    if (platform::Registry::Load().ReadUInt32(platform::DriversKey(), "Debug", debug))
        m_bDebug = debug != 0 ? 1 : 0;
    m_hSendEvent = new platform::AutoResetEvent();
    try {
        m_hStopEvent = new platform::ManualResetEvent();
    } catch (...) {
        delete m_hSendEvent;
        throw;
    }
}

DrvBase::~DrvBase() {
    // The owning interface object closes the driver before deleting it; a thread that ended by
    // itself is joined here, so that none outlives the object.
    RequestStop();
    {
        std::lock_guard<platform::Mutex> join(m_joinMutex);
        if (m_hThread.Joinable()) {
            // Deleting the driver from its own thread leaves nothing to join; the thread must not
            // touch the object afterwards.
            if (m_hThread.Id() == platform::CurrentThreadId()) {
                m_hThread.Detach();
            } else {
                m_hThread.Join();
            }
        }
    }
    m_bThreadLive = false;
    m_commThreadId.store(platform::ThreadId());
    {
        std::lock_guard<platform::RecursiveMutex> lock(m_CritSect);
        m_headState = HeadState::Idle;
    }
    DrvBase::ClearAll();
    FreeChannels();
    delete m_hStopEvent;
    delete m_hSendEvent;
}

int DrvBase::Send(std::uint32_t channel, std::uint32_t kind, std::uint8_t* data, std::uint32_t size) {
    bool connected = false;
    int result = 0;
    {
        // Connection is asked under the lock: once Close has emptied the queue nothing can slip in.
        std::lock_guard<platform::RecursiveMutex> lock(m_CritSect);
        connected = Connection() != 0;
        if (connected && m_iSendQueue < SEND_QUEUE_SIZE) {
            SEND_QUEUE_ENTRY& entry = m_SendQueue[m_iSendQueue.load()];
            entry.ulKind = kind;
            entry.ulChannel = channel;
            entry.ulSize = size;
            entry.pData = data;
            m_ulEntrySerial[m_iSendQueue.load()] = m_ulNextSerial++;
            const int count = ++m_iSendQueue;
            {
                LockedCallback callback(*this);
                DebugOut("DrvBase::Send(C=%ld, m_iSendQueue=%d)\n", TraceChannel(channel), count);
            }
            if (count == 1) SignalSendEvent();
            result = 1;
        }
    }
    if (!connected) m_pGateway->NotifyError(channel, GW_ERROR_CLASS, GW_ERR_NOT_CONNECTED);
    return result;
}

int DrvBase::Connection() {
    return (m_bOpen != 0 && m_bTerminate == 0) ? 1 : 0;
}

void DrvBase::ClearAll() {
    std::lock_guard<platform::RecursiveMutex> lock(m_CritSect);
    // The entry the thread is serving is only marked, whichever thread clears: the thread may
    // still be reading it, and hands it back itself at its next step.
    const int keep = m_headState != HeadState::Idle ? 1 : 0;
    if (keep != 0) m_headState = HeadState::Cleared;
    // Only the entries present now: a host that queues again from FreeSendData cannot keep the
    // loop going, and every entry leaves the queue before its buffer goes back. A callback may
    // also clear: what it takes is gone, and what it queues afterwards came after this call and
    // stays. The entries present now stay in front of any queued later, so they are the ones with
    // an older serial at the front.
    const std::uint64_t before = m_ulNextSerial;
    while (m_iSendQueue > keep && m_ulEntrySerial[keep] < before) {
        FreeSendDataLocked(TakeOutEntry(keep));
    }
}

int DrvBase::ClearQueue(std::uint32_t channel) {
    std::lock_guard<platform::RecursiveMutex> lock(m_CritSect);
    const std::uint64_t before = m_ulNextSerial;
    for (int i = m_iSendQueue - 1; i >= 0; --i) {
        // A FreeSendData callback may have changed the queue: look again at what is there, and
        // leave what it queued after this call.
        if (i < m_iSendQueue && m_SendQueue[i].ulChannel == channel && m_ulEntrySerial[i] < before)
            RemoveQueueEntry(i);
    }
    return 1;
}

int DrvBase::RemoveQueueEntry(int index) {
    std::lock_guard<platform::RecursiveMutex> lock(m_CritSect);
    if (index < 0 || index >= m_iSendQueue) return 0;
    if (index == 0 && m_headState != HeadState::Idle) {
        // The thread is still carrying it: marked, and handed back by the thread.
        m_headState = HeadState::Cleared;
        return 1;
    }
    FreeSendDataLocked(TakeOutEntry(index));
    return 1;
}

std::uint8_t* DrvBase::TakeOutEntry(int index) {
    std::uint8_t* data = m_SendQueue[index].pData;
    const int count = m_iSendQueue;
    for (int i = index; i + 1 < count; ++i) {
        m_SendQueue[i] = m_SendQueue[i + 1];
        m_ulEntrySerial[i] = m_ulEntrySerial[i + 1];
    }
    m_SendQueue[count - 1] = SEND_QUEUE_ENTRY{};
    m_iSendQueue = count - 1;
    return data;
}

void DrvBase::FreeSendDataLocked(std::uint8_t* data) {
    LockedCallback callback(*this);
    m_pGateway->FreeSendData(data);
}

bool DrvBase::InLockedCallback() const {
    return m_lockedCallbackThread.load() == platform::CurrentThreadId();
}

std::uint32_t DrvBase::GetTargetBufferSize() {
    return m_ulTargetBufferSize;
}

int DrvBase::DebugMode() {
    return m_bDebug;
}

std::uint32_t DrvBase::Link(const char* projectName) {
    std::lock_guard<platform::RecursiveMutex> lock(m_CritSect);
    m_Description.SetProjectName(projectName);
    return 1;
}

DeviceDescription* DrvBase::GetDescription() {
    return &m_Description;
}

DrvInterface* DrvBase::GetInterface() {
    return m_pInterface;
}

int DrvBase::NotifyErrorAll(std::uint32_t errorClass, long code) {
    std::uint32_t rows = 0;
    {
        std::lock_guard<platform::RecursiveMutex> lock(m_CritSect);
        rows = m_ulChannels;
    }
    // Each row is looked at under the lock, the host is told without it.
    for (std::uint32_t row = 0; row < rows; ++row) {
        if (GetDWordBase(row, DW_IN_USE) != 0) {
            m_pGateway->NotifyError(row, errorClass, static_cast<std::int32_t>(code));
        }
    }
    return 1;
}

void DrvBase::Swap(void* data, std::uint32_t size) {
    GUtilSwap(m_ulSwap, data, size);
}

const char* DrvBase::DeviceName() const {
    const char* name = m_Description.GetName();
    return name != nullptr ? name : "";
}

void DrvBase::StartDebugOut() {
    m_pGateway->StartDebugOut();
}

void DrvBase::EndDebugOut() {
    m_pGateway->EndDebugOut();
}

void DrvBase::DebugOut(const char* format, ...) {
    va_list args;
    va_start(args, format);
    m_pGateway->DebugOut(format, args);
    va_end(args);
}

void DrvBase::DebugOutData(const void* data, std::uint32_t size) {
    m_pGateway->DebugOutData(data, size);
}
