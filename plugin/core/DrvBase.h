// DrvBase: what every driver object shares. The host's callback object, the driver's own copy of
// its device description, the send queue that carries the host's requests to the communication
// thread, the table of per-channel 32-bit words, the lock, the wake-up event and the state flags.
//
// A driver is one class chain: DrvBase <- protocol class <- transport class. The protocol's
// SendMessageA is the body of the one communication thread; the transport opens and closes the
// link and supplies the byte channel.
//
// Ownership: a request buffer given to Send stays the host's and comes back through exactly one
// FreeSendData, whether the request is served, refused, cleared or dropped at Close.
//
// The request in service: TakeHead marks the head entry, and from then on nothing but the thread
// hands its buffer back. A ClearQueue, ClearAll or Close that reaches it - from a host thread or
// from a callback on the thread itself - only marks it cleared. The thread asks Abandoned() before
// every attempt and before every step that reads the request's bytes; once it is true the exchange
// ends there, ReleaseHead hands the buffer back (exactly once) and its result, false, tells the
// protocol to report nothing more for the request: no answer, no error.
//
// Open and Close are written here once; a transport supplies only its link through three hooks
// (OpenLink, WakeLink, CloseLink). The thread is never killed: Close wakes it and joins it.
//   SendMessageA:     m_bThreadRunning = 1; loop { wait for a request; stop when m_bTerminate and
//                     QueueEmpty(); TakeHead(entry) copies the head and keeps it queued and valid;
//                     serve it, every retry loop stopping once Abandoned(); report the outcome only
//                     when ReleaseHead() says so; SignalSendEvent() when entries remain };
//                     EndSendThread(bracketed) last. Waits and sleeps go through Clock().
#pragma once

#include <atomic>
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>

#include "core/DeviceCompatibility.h"
#include "core/DrvClock.h"
#include "host/GUtil.h"
#include "host/GatewayInterface.h"
#include "platform/Mutex.h"
#include "platform/Thread.h"

class DrvInterface;

// One queued request.
struct SEND_QUEUE_ENTRY {
    std::uint32_t ulKind;     // second argument of Send; only 0 is served
    std::uint32_t ulChannel;  // all 32 bits as the host passed them
    std::uint32_t ulSize;     // byte count of the request
    std::uint8_t* pData;      // the host's buffer; back through FreeSendData
};

inline constexpr int SEND_QUEUE_SIZE = 100;
inline constexpr std::uint32_t SYSTEM_DWORDS = 13;
inline constexpr std::uint32_t ALL_CHANNELS = 0xFFFFFFFFu;
inline constexpr std::uint32_t CHANNEL_ROW_MASK = 0x00FFFFFFu;

// Indices of the system DWords of a channel row.
enum : std::uint32_t {
    DW_IN_USE = 0,
    DW_TRIES = 1,
    DW_TIMEOUT = 2,
    DW_SWAP = 3,
    DW_TARGET_BUFFER = 4,
    DW_HOST_RESERVED = 5,
    DW_TRANSFERS_LOW = 6,
    DW_TRANSFERS_HIGH = 7,
    DW_ERRORS = 8,
    DW_NO_PROGRESS = 12,
};

namespace platform {
class AutoResetEvent;
class ManualResetEvent;
}  // namespace platform

class DrvBase {
  public:
    DrvBase(GatewayInterface* gateway, DrvInterface* iface, DeviceDescription* desc);
    virtual ~DrvBase();
    DrvBase(const DrvBase&) = delete;
    DrvBase& operator=(const DrvBase&) = delete;

    // Virtual operations, in the order the host-facing table has them.
    virtual int Send(std::uint32_t channel, std::uint32_t kind, std::uint8_t* data, std::uint32_t size);
    // Open and Close, the same for every transport: Open claims the open, opens the link
    // (OpenLink), marks the driver open and starts the thread, and takes the link down again when
    // any step after it fails. Close asks the thread to stop, wakes the link's blocking calls
    // (WakeLink), waits for the thread and releases the device (CloseLink among the release steps).
    virtual int Open();
    virtual void Close();
    virtual void SendMessageA() = 0;  // the protocol's thread body
    virtual int DeviceCompatible(DeviceDescription* other) = 0;
    virtual int Connection();
    virtual void ClearAll();
    virtual int ClearQueue(std::uint32_t channel);
    virtual void Delete(void* buffer) = 0;  // an answer buffer handed out in DataReceived
    virtual int RemoveQueueEntry(int index);
    virtual std::uint32_t GetTargetBufferSize();
    virtual int AddChannelVirt(std::uint32_t channel, int& result);
    virtual int RemoveChannelVirt(std::uint32_t channel, int& result);
    virtual int SetDWordVirt(std::uint32_t channel, std::uint32_t index, std::uint32_t value,
                             std::uint32_t& result);
    virtual int GetDWordVirt(std::uint32_t channel, std::uint32_t index, std::uint32_t& result);
    virtual int SetUserDWordVirt(std::uint32_t channel, std::uint32_t index, std::uint32_t value,
                                 std::uint32_t& result);
    virtual int GetUserDWordVirt(std::uint32_t channel, std::uint32_t index, std::uint32_t& result);
    virtual int DebugMode();

    // Channel table.
    int AddChannel(std::uint32_t channel);
    int RemoveChannel(std::uint32_t channel);
    std::uint32_t SetDWord(std::uint32_t channel, std::uint32_t index, std::uint32_t value);
    std::uint32_t GetDWord(std::uint32_t channel, std::uint32_t index);
    std::uint32_t SetUserDWord(std::uint32_t channel, std::uint32_t index, std::uint32_t value);
    std::uint32_t GetUserDWord(std::uint32_t channel, std::uint32_t index);
    int AddChannelBase(std::uint32_t channel);
    int RemoveChannelBase(std::uint32_t channel);
    std::uint32_t SetDWordBase(std::uint32_t channel, std::uint32_t index, std::uint32_t value);
    std::uint32_t GetDWordBase(std::uint32_t channel, std::uint32_t index);
    std::uint32_t SetUserDWordBase(std::uint32_t channel, std::uint32_t index, std::uint32_t value);
    std::uint32_t GetUserDWordBase(std::uint32_t channel, std::uint32_t index);

    std::uint32_t Link(const char* projectName);
    DeviceDescription* GetDescription();
    DrvInterface* GetInterface();
    int NotifyErrorAll(std::uint32_t errorClass, long code);
    void Swap(void* data, std::uint32_t size);

    // Trace wrappers: forwarded one to one to the host, whatever the Debug flag says.
    void StartDebugOut();
    void EndDebugOut();
    void DebugOut(const char* format, ...) __attribute__((format(printf, 2, 3)));
    void DebugOutData(const void* data, std::uint32_t size);

    // Name of the device for trace lines.
    const char* DeviceName() const;

  protected:
    // ---- Helpers for the communication thread (the protocols' SendMessageA) ----

    // Copies the head entry and marks it in service: until the thread removes it with
    // ReleaseHead (or leaves it with UnmarkHead), a clear from any thread only marks it, so its
    // data stays valid; it still goes back to the host exactly once. False when empty.
    bool TakeHead(SEND_QUEUE_ENTRY& entry);
    // Removes the head entry the thread is serving (FreeSendData once). True when its outcome is
    // still to be reported; false when it was cleared or Close had begun: then nothing more is
    // said about it (the protocol frees an answer it holds instead of handing it over).
    bool ReleaseHead();
    // Leaves the served head in the queue, no longer in service, for Close to hand back (exits
    // that end the thread). A head that was cleared meanwhile goes back at once instead.
    void UnmarkHead();
    // The order in which requests came: the place of the head in service, and the place the next
    // request to come will take. A request came before a moment when its place is below the mark
    // taken at that moment.
    std::uint64_t HeadArrival();
    std::uint64_t ArrivalMark();
    // The check of every exchange loop: true once Close has asked the thread to stop or the
    // request in service has been cleared. The exchange then ends at that step.
    bool Abandoned() const;
    // True once Close has asked the thread to stop.
    bool StopRequested() const { return m_bTerminate != 0; }
    bool QueueEmpty();
    void SignalSendEvent();
    // The thread's time: its clock, its pauses and its wait for the next request (DrvClock.h).
    // The driver's own, over the platform's clock and the send and stop events, unless UseClock
    // put another in its place; a harness does that before Open, and its clock may hand to
    // OwnClock what it does not play itself.
    DrvClock& Clock() { return *m_pClock; }
    DrvClock& OwnClock() { return m_OwnClock; }
    void UseClock(DrvClock& clock) { m_pClock = &clock; }
    // Adds 1 to the channel's transfer counter (DWords 6 and 7) or its error counter (DWord 8).
    void CountTransfer(std::uint32_t channel);
    void CountError(std::uint32_t channel);
    // The thread's last steps: clears m_bThreadRunning, leaves the head it served to Close, runs
    // the driver's own Close and traces "[%s] End send thread\n" (inside a trace record when
    // bracketed). The thread handle stays: the next Close, Open or the destructor joins the
    // thread through it.
    void EndSendThread(bool bracketed);

    // Close's first step, also the thread's own when it gives up the device: the stop request,
    // which wakes the thread from its event waits and sleeps.
    void RequestStop();

    // ---- The transport's link, the hooks of Open and Close ----

    // Opens the link. False when it cannot, with the port or socket closed again and the reason
    // for the trace line "[%s] Open: %s" in `failure` (left empty, nothing is traced).
    virtual bool OpenLink(std::string& failure);
    // Wakes the link's blocking calls (a read on a silent line, a connect): Close, from any
    // thread, under the lock, also when the link is down already.
    virtual void WakeLink() {}
    // Releases the port or socket: at most once per successful OpenLink, under the lock, when the
    // device is released or Open fails after the link was opened.
    virtual void CloseLink() {}

    GatewayInterface* m_pGateway;
    DrvInterface* m_pInterface;
    platform::Thread m_hThread;
    platform::AutoResetEvent* m_hSendEvent;
    SEND_QUEUE_ENTRY m_SendQueue[SEND_QUEUE_SIZE];
    std::atomic<int> m_iSendQueue;
    std::atomic<int> m_bTerminate;
    std::atomic<int> m_bThreadRunning;
    std::uint32_t m_ulChannels;
    std::uint32_t** m_ppChannelDWords;
    std::atomic<int> m_bOpen;
    DeviceDescription m_Description;
    platform::RecursiveMutex m_CritSect;
    std::uint32_t m_ulSwap;
    int m_bDebug;
    std::uint32_t m_ulTargetBufferSize;

  private:
    class LockedCallback;

    // The driver's own time: the platform's clock, and waits on the driver's events.
    class EventClock final : public DrvClock {
      public:
        explicit EventClock(DrvBase& driver) : m_driver(driver) {}
        std::uint64_t NowMs() override;
        bool PauseMs(std::uint32_t ms) override;
        void WaitForRequest() override;

      private:
        DrvBase& m_driver;
    };

    // The thread's entry function: runs the protocol's SendMessageA on the driver.
    static void CommThread(void* driver);
    bool OnCommThread() const;
    // True on a thread that is inside a host callback made while it holds m_CritSect.
    bool InLockedCallback() const;
    // Hands a request buffer back; the caller holds m_CritSect.
    void FreeSendDataLocked(std::uint8_t* data);
    // Takes the entry at index out of the queue (caller holds m_CritSect).
    std::uint8_t* TakeOutEntry(int index);
    // ---- The steps of Open and Close ----

    // Open's first steps: false when already open or another Open is under way; otherwise claims
    // the open for this caller and resets m_bTerminate and the queue count. A second Open at the
    // same moment returns false and touches nothing, so it cannot take the first one's link away.
    bool BeginOpen();
    // Open's steps after the link is up: takes "Motorola byteorder", marks the driver open and
    // starts the thread. On failure undoes them and returns false (Open then closes the link).
    // Ends the claim of BeginOpen either way.
    bool FinishOpen();
    // Ends the claim of BeginOpen when the link could not be opened.
    void AbortOpen();
    void TraceOpenFailure(const std::string& why);
    // Waits until the thread has ended and joins it; its blocking link calls are woken already.
    // Does not wait on the thread itself, nor inside a host callback made with the driver's lock
    // held (the thread may need the lock; it ends by itself and its own Close releases the device).
    void WaitForThreadEnd();
    // Close's release steps, once per open even when the host's Close and the thread's overlap:
    // CloseLink(), ClearAll, clears the open flag of the description, m_bOpen = 0. While a thread
    // that could not be waited for still runs, they are left to the thread's own Close.
    void FinishClose();
    // Joins a thread that has ended or is ending by itself; not on the thread itself.
    void JoinThread();
    bool AllocChannel(std::uint32_t channel);
    std::uint32_t* Row(std::uint32_t channel) const;
    // Writes word `word` of the channel's row, or of every row for ALL_CHANNELS; the words written.
    std::uint32_t WriteWord(std::uint32_t channel, std::size_t word, std::uint32_t value);
    void FreeChannels();

    // Set from Close's stop request to the next Open; the own clock's pauses wait on it.
    platform::ManualResetEvent* m_hStopEvent;
    EventClock m_OwnClock{*this};
    DrvClock* m_pClock = &m_OwnClock;
    // Guards m_hThread: joining and starting.
    platform::Mutex m_joinMutex;
    std::atomic<platform::ThreadId> m_commThreadId;
    // The thread inside a host callback made with m_CritSect held, and the nesting depth.
    std::atomic<platform::ThreadId> m_lockedCallbackThread;
    int m_iLockedCallbackDepth;
    // Where the device is between Open and its release. Whether a thread is live is apart from
    // it: the last Open's thread may still be ending while the next Open begins, and a protocol
    // body that returned without EndSendThread leaves an open device without a thread.
    enum class OpenState : std::uint8_t {
        Closed,   // nothing to release, no Open under way
        Opening,  // an Open is between BeginOpen and FinishOpen (or AbortOpen)
        Open,     // an Open succeeded and its release steps have not run yet
    };
    // The head entry and the thread serving it.
    enum class HeadState : std::uint8_t {
        Idle,       // nothing in service: the clearing operations take the head like any entry
        InService,  // the thread is serving the head, which stays out of the clearing operations
        Cleared,    // a clear or Close reached the head in service: the thread hands it back
    };

    // Under m_CritSect.
    OpenState m_openState;
    // Written under m_CritSect; read without it by Abandoned.
    std::atomic<HeadState> m_headState;
    // From the thread's start until it has run its own Close (or has been joined).
    std::atomic<bool> m_bThreadLive;
    // User DWords per channel row, fixed at construction from the description.
    std::uint32_t m_ulUserDWords;
    // Under m_CritSect: the order in which the queued entries came, beside m_SendQueue, so that a
    // clear takes only the entries present when it was called, whatever its callbacks do.
    std::uint64_t m_ulEntrySerial[SEND_QUEUE_SIZE] = {};
    std::uint64_t m_ulNextSerial = 0;
};
