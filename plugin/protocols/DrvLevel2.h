// DrvLevel2: the protocol class of the serial driver. It carries each queued request to the
// controller as a run of numbered, checksummed blocks, each acknowledged by the other side,
// collects the answer the same way, and adapts the block size to the quality of the line.
//
// A transport completes it with the link: Open, Close, DeviceCompatible and the byte channel
// (SetTimeout, DrvRead, DrvWrite, Purge). DrvRead and DrvWrite return a byte count, 0 when nothing
// moved within the time-out, negative on failure.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "core/BlockReadResult.h"
#include "core/DrvBase.h"
#include "protocols/Level2Records.h"

class DrvLevel2 : public DrvBase {
  public:
    DrvLevel2(GatewayInterface* gateway, DrvInterface* iface, DeviceDescription* desc);
    ~DrvLevel2() override;

    void SendMessageA() override;
    // Frees an answer buffer handed to the host in DataReceived.
    void Delete(void* buffer) override;

    virtual int SetTimeout(std::uint32_t ms) = 0;
    virtual long DrvRead(void* buffer, long count) = 0;
    virtual long DrvWrite(void* buffer, long count) = 0;
    virtual void Purge() = 0;
    virtual std::uint32_t GetBufferSize();
    virtual std::uint32_t GetBlockSize();
    // True once the link is gone for good (a serial adapter pulled out): nothing more can be
    // carried until the device is opened again. The request in service fails at once, every
    // channel in use is told, and the thread ends and closes the device.
    virtual bool LinkLost() { return false; }
    // What was lost and how, for the trace line: "COM1 (/dev/ttyUSB0): a read failed (...)".
    virtual std::string LinkLossText() { return {}; }

    // The data bytes written (bytes written minus the header), or -1.
    virtual long SendBlock(const std::uint8_t* data, long length, std::uint16_t blockNumber, int last);
    // wBlockSize of the expected block, or one of the results of core/BlockReadResult.h.
    virtual long ReadBlock(std::uint8_t* destination, std::uint16_t expected, int* last);
    // 1 when all 6 bytes were written.
    virtual int SendAckn(std::uint16_t code, std::uint16_t blockNumber);
    // 1 when ACKN_OK for that block number was read.
    virtual int ReadAckn(std::uint16_t expected);

  protected:
    void CheckAndSetBlockSizes();

    std::unique_ptr<std::uint8_t[]> m_pBlockBuffer;  // one block: header and m_ulMaxBlockSize bytes
    std::uint32_t m_ulBlockSize;
    std::uint32_t m_ulMinBlockSize;
    std::uint32_t m_ulMaxBlockSize;
    std::uint32_t m_ulPenalty;
    std::uint32_t m_ulSuccessCount;

  private:
    enum class DropReason { Send, SendAckn, Receive };
    // How an answer block is read and acknowledged on this line, for the answer collector.
    class AnswerWire;

    // The parts of one exchange; each returns false after dropping the request.
    void Exchange(const SEND_QUEUE_ENTRY& entry);
    bool SendPhase(const SEND_QUEUE_ENTRY& entry, std::uint32_t tries);
    bool CloseRequest(std::uint32_t tries);
    void ReceivePhase(std::uint32_t tries);
    void Drop(DropReason reason);
    // The loop checks of an exchange: Close or a clear (Abandoned), or a lost link.
    bool GivenUp() { return Abandoned() || LinkLost(); }
    // Tells the host that the link is gone: the stop request first, so that Connection gives 0
    // before anyone hears of it, the trace line, NotifyError (1, 0) for every channel in use. The
    // head goes back with the queue when the thread's Close empties it.
    void ReportLostLink();
    void SucceededBlock(std::uint32_t& blk);
    void FailedBlock(std::uint32_t& blk);
    // The head entry's channel as the trace lines print it.
    long TraceChannel() const;

    std::uint32_t m_ulChannel = 0;  // channel of the request being carried
};
