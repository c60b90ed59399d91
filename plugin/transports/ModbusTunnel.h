// ModbusTunnel: plays the controller's side of Level 2 towards DrvLevel2 and carries only the data
// over the serial line, in Modbus RTU function-70 frames.
//
// Every data block DrvLevel2 writes becomes one request frame; the controller's reply becomes the
// acknowledgement DrvLevel2 reads next, and the replies to the last request block and to each
// next-block request are stored as Level 2 answer blocks ("pages") that DrvLevel2 then reads.
// The Level 2 acknowledgements never travel on the line. The Level 2 fields are read and written
// low byte first, so the device works with "Motorola byteorder" at "No" only.
//
// Each serial connection owns its own tunnel: two open devices must not reset or feed each
// other's state.
#pragma once

#include <cstdint>

#include "core/DrvClock.h"

// The link below the tunnel: one port write, one port read with the serial line's time-out, and a
// purge of received bytes; the timed reads, the clock and the line's timings the tunnel keeps the
// line in step with.
class TunnelPort {
  public:
    // Writes the bytes; the count written, TUNNEL_PORT_FAILED on failure.
    virtual int PortWrite(const std::uint8_t* bytes, int count) = 0;
    // Returns what has arrived, up to count, or waits up to the read time-out for the first byte:
    // the count read, 0 after the time-out with nothing, -1 on failure.
    virtual int PortRead(std::uint8_t* buffer, int count) = 0;
    // Discards received bytes; pending output stays.
    virtual void PurgeInput() = 0;
    // As PortRead, waiting up to waitMs (at least 1) for the first byte. A link without its own
    // timed reads waits its read time-out.
    virtual int PortReadFor(std::uint8_t* buffer, int count, std::uint32_t /*waitMs*/) {
        return PortRead(buffer, count);
    }
    // The channel's time-out: how long a reply may take to begin once its frame has left, and the
    // longest pause inside a reply.
    virtual std::uint32_t ReplyTimeoutMs() { return 1000; }
    // The clock of the driver that owns the line.
    virtual DrvClock& Clock() = 0;
    // How long count characters take on the wire at the line's settings.
    virtual std::uint32_t WireMs(int /*count*/) { return 0; }

  protected:
    ~TunnelPort() = default;
};

// What a TunnelPort write returns when the port failed.
inline constexpr int TUNNEL_PORT_FAILED = -1;

enum : std::uint8_t { TUNNEL_RESET = 0, TUNNEL_WRITE = 1, TUNNEL_READ = 2 };

// What TunnelTransfer returns after a reset, and for a write or read that failed (or a mode it
// does not know); a write or read that worked returns the count it moved.
inline constexpr int TUNNEL_RESET_DONE = 0;
inline constexpr int TUNNEL_FAILED = -1;
// What SendTunnelRequest returns.
inline constexpr int TUNNEL_REQUEST_SENT = 1;
inline constexpr int TUNNEL_REQUEST_NOT_SENT = 0;
// What ReadTunnelReply returns when no valid reply arrived.
inline constexpr int TUNNEL_NO_REPLY = 0;

// A reply as ReadTunnelReply returns it: its data length in the low byte, and this flag when the
// controller marked it the last of the answer.
inline constexpr int TUNNEL_REPLY_LENGTH_MASK = 0xFF;
inline constexpr int TUNNEL_REPLY_LAST = 0x100;

enum TunnelState : std::uint8_t {
    TunnelIdle = 0,             // nothing to deliver; a read fails
    TunnelBlockSent = 1,        // a request block (not the last) went out; a read yields its ack
    TunnelLastBlockSent = 2,    // the last request block went out; a read stores answer block 1
    TunnelAnswerReady = 3,      // the request was closed; a read yields the stored header
    TunnelHeaderDelivered = 4,  // a read yields the data of the block whose header went out
    TunnelAnswerComplete = 5,   // the last answer block was acknowledged; a read yields ack 0
    TunnelNextRequested = 6,    // the next answer block was requested; a read stores it
};

class ModbusTunnel {
  public:
    static constexpr int PAGE_COUNT = 4;
    static constexpr int PAGE_HEADER = 8;
    static constexpr int PAGE_DATA = 249;

    ModbusTunnel() = default;

    // The station address that the next reset takes ("Address" of the device, 1 without it).
    void SetConfiguredAddress(std::uint8_t address) { m_byConfiguredAddress = address; }
    // A line that hands every byte sent back before the reply (a 2-wire RS-485 adapter that hears
    // itself): each frame is read back, byte for byte, before its reply. Off by default.
    void SetLocalEcho(bool on) { m_bLocalEcho = on; }

    // Reset returns TUNNEL_RESET_DONE; write and read return count or TUNNEL_FAILED; any other
    // mode returns TUNNEL_FAILED.
    int TunnelTransfer(std::uint8_t mode, void* buffer, int count, TunnelPort* port);

    // Builds one request frame and hands it to the port after purging received bytes.
    // TUNNEL_REQUEST_SENT when the port took it, TUNNEL_REQUEST_NOT_SENT when it did not.
    int SendTunnelRequest(std::uint8_t address, std::uint8_t flag, std::uint16_t block, int length,
                          const std::uint8_t* data, TunnelPort* port);
    // Reads one reply: the data bytes copied to destination (room for PAGE_DATA bytes), plus
    // TUNNEL_REPLY_LAST when the reply is the last; TUNNEL_NO_REPLY when no valid reply arrived.
    // Whole, sound frames of other stations (any other address, broadcasts at 0 among them) that
    // come first are skipped, and the reply may still come within the time-out; anything else
    // before it is noise.
    int ReadTunnelReply(std::uint8_t address, std::uint8_t* destination, TunnelPort* port);

    TunnelState State() const { return m_state; }

    // How long the line must be quiet before the next frame goes out: 0 on a line in step. Set
    // when a frame's reply was not taken (a failed try, an exchange given up) or when a frame was
    // answered only on a repeat (the controller answers every copy).
    std::uint32_t QuietOwedMs() const { return m_ulQuietOwedMs; }
    // True while a frame has gone out whose reply was not taken.
    bool ReplyOwed() const { return m_line != LineStep::InStep; }
    // The longest time a taken reply took, from the first copy of its frame; 0 before the first.
    std::uint32_t LongestReplyMs() const { return m_ulLongestReplyMs; }
    // Bytes read and dropped while waiting for a quiet line.
    std::uint64_t DiscardedBytes() const { return m_ullDiscarded; }

    // The quiet time owed after a reply that was not taken: one time-out (the longer of the missed
    // frame's and the next frame's channel), at least QUIET_FLOOR_MS. A late reply is dropped if it comes
    // before the line has been quiet that long.
    static constexpr std::uint32_t QUIET_FLOOR_MS = 1000;
    // A line that never goes quiet for this many quiet times fails the frame instead.
    static constexpr std::uint32_t QUIET_WAIT_LIMIT = 4;

  private:
    // What the frame last sent still owes the line. A frame's echo always comes before its reply,
    // so there is no echo owed without a reply owed.
    enum class LineStep : std::uint8_t {
        InStep,    // no reply is outstanding: the next frame may go out at once
        EchoDue,   // a frame went out on a line with local echo; its echo has not been read back
        ReplyDue,  // a frame went out (its echo, if any, read back) and its reply was not taken
    };

    struct Page {
        std::uint8_t bytes[PAGE_HEADER + PAGE_DATA];
        int length;  // data bytes behind the header
    };

    void Reset();
    int Write(const std::uint8_t* record, int count, TunnelPort* port);
    int WriteAckn(const std::uint8_t* record, int count, TunnelPort* port);
    int WriteBlock(const std::uint8_t* record, int count, TunnelPort* port);
    int Read(std::uint8_t* buffer, int count, TunnelPort* port);
    int Fail();
    int YieldAckn(std::uint16_t block, std::uint8_t* buffer, int count);
    int YieldHeader(std::uint8_t* buffer, int count);
    int YieldData(std::uint8_t* buffer, int count);
    bool StoreReply(TunnelPort* port);
    void ClearPages();
    // Reads one reply for the frame just sent and checks what it can show against that frame;
    // the result as ReadTunnelReply's, TUNNEL_NO_REPLY for a reply that is not this frame's.
    int TakeReply(std::uint8_t* destination, TunnelPort* port);
    bool FitsFrame(int reply) const;
    // Reads and drops what arrives until the line has been quiet for quietMs. False when the port
    // failed (closed, interrupted) or the line did not go quiet within the limit.
    bool WaitForQuietLine(std::uint32_t quietMs, TunnelPort* port);
    std::uint32_t QuietAfterMissedReply(TunnelPort* port) const;
    // How long the reply to the frame last sent may still take to begin; at least 1.
    std::uint32_t LeadWaitMs(TunnelPort* port, std::uint32_t gapMs) const;
    // Reads the echo of the frame last sent; false when what came is not that frame.
    bool SkipOwnEcho(std::uint8_t* frame, TunnelPort* port, std::uint32_t gapMs);
    // The `got` bytes in frame begin another station's frame: reads on, a byte at a time, until
    // they make a whole frame with a matching CRC and drops it. The bytes read past it (moved to
    // the front), or FOREIGN_NOISE when it turned out to be noise.
    static constexpr int FOREIGN_NOISE = -1;
    static int SkipForeignFrame(std::uint8_t* frame, int got, TunnelPort* port, std::uint32_t gapMs);

    std::uint8_t m_byConfiguredAddress = 0;
    bool m_bLocalEcho = false;
    TunnelState m_state = TunnelIdle;
    std::uint16_t m_wNextAnswerBlock = 0;
    std::uint16_t m_wRequestBlock = 0;
    std::uint8_t m_byAddress = 0;
    std::uint8_t m_byLastFlag = 0;
    std::uint8_t m_byWritePage = 0;
    std::uint8_t m_byReadPage = 0;
    // Set when the reply to the last request block was stored; the closing acknowledgement takes
    // it. Without it there is no answer of this exchange to hand out.
    bool m_bAnswerPending = false;
    Page m_Pages[PAGE_COUNT] = {};
    std::uint8_t m_RequestFrame[256] = {};

    // Keeping the line in step. The frames carry no request number, so a reply that comes after
    // its frame was given up would be taken for the next frame's; the next frame waits instead.
    std::uint8_t m_LastFrame[256] = {};  // the frame last sent, to tell a repeat from a new frame
    std::size_t m_LastFrameSize = 0;
    LineStep m_line = LineStep::InStep;
    int m_iFrameCopies = 0;                // how often the frame in service went out
    std::uint64_t m_ullFirstCopyAt = 0;    // when its first copy had left the wire
    std::uint64_t m_ullLastCopyAt = 0;     // when its latest copy had left the wire
    std::uint32_t m_ulFrameTimeoutMs = 0;  // the time-out the frame last sent was given
    // The last reply read brought at least one byte (whether or not it was valid).
    bool m_bLastReplyHeard = false;
    // A copy of the frame in service met silence both in its own time-out and in the quiet wait
    // after it: its reply, if it ever comes, is still on its way.
    bool m_bUnheardCopy = false;
    std::uint32_t m_ulQuietOwedMs = 0;
    std::uint32_t m_ulLongestReplyMs = 0;
    std::uint64_t m_ullDiscarded = 0;
    int m_iAnswerBlockLength = 0;  // data bytes of answer block 1 when it was not the last
};
