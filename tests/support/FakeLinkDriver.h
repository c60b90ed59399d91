// FakeLinkDriver: a complete driver for core tests, a protocol and a transport in one class over
// a fake byte channel. Its thread serves the queue with the frame every protocol uses (TakeHead,
// Abandoned, ReleaseHead, EndSendThread); an exchange answers the request bytes reversed. A test can hold
// every exchange at a gate, to act while a request is being served; Close wakes a held exchange,
// as a transport wakes its blocking reads.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/DrvBase.h"

namespace testsupport {

class FakeLinkDriver : public DrvBase {
  public:
    using DrvBase::DrvBase;
    ~FakeLinkDriver() override {
        if (m_bCloseInDestructor) Close();
    }

    // ---- DrvBase ----

    void SendMessageA() override {
        m_bThreadRunning = 1;
        ++m_threadStarts;
        while (m_bTerminate == 0) {
            Clock().WaitForRequest();
            if (m_bTerminate != 0 && QueueEmpty()) break;
            SEND_QUEUE_ENTRY entry{};
            if (!TakeHead(entry)) continue;
            const std::uint32_t channel = entry.ulChannel;
            m_lastTimeout = GetDWord(channel, DW_TIMEOUT);
            if (entry.ulKind != 0) {
                if (ReleaseHead()) m_pGateway->NotifyError(channel, GW_ERROR_CLASS, GW_ERR_REFUSED);
            } else {
                CountTransfer(channel);
                std::optional<std::vector<std::uint8_t>> answer = Exchange(entry);
                if (!ReleaseHead()) {
                    // Cleared, or cut by Close: nothing more is said about it.
                } else if (answer) {
                    auto* buffer = new std::uint8_t[answer->empty() ? 1 : answer->size()];
                    std::copy(answer->begin(), answer->end(), buffer);
                    m_pGateway->DataReceived(channel, buffer, static_cast<std::uint32_t>(answer->size()),
                                             GetInterface());
                } else {
                    CountError(channel);
                    m_pGateway->NotifyError(channel, GW_ERROR_CLASS, GW_ERR_TRANSFER);
                }
            }
            if (!QueueEmpty()) SignalSendEvent();
        }
        EndSendThread(true);
    }
    int DeviceCompatible(DeviceDescription* /*other*/) override { return 1; }
    void Delete(void* buffer) override { delete[] static_cast<std::uint8_t*>(buffer); }

    // ---- Test controls ----

    using DrvBase::Clock;
    using DrvBase::CountError;
    using DrvBase::CountTransfer;
    using DrvBase::Swap;
    using DrvBase::UseClock;

    void FailLinkOpen(bool fail) { m_bFailLink = fail; }
    // Each exchange takes this long (a sleep that Close cuts short), to widen the overlap with
    // host calls.
    void SetExchangeDelay(std::uint32_t ms) { m_exchangeDelay = ms; }
    // For tests of an owner that must close the driver before deleting it.
    void SkipCloseInDestructor() { m_bCloseInDestructor = false; }
    // While held, each exchange waits at the gate until PassOne or Close.
    void HoldExchanges(bool hold) {
        {
            std::lock_guard<std::mutex> lock(m_gateMutex);
            m_bHold = hold;
        }
        m_gate.notify_all();
    }
    void PassOne() {
        {
            std::lock_guard<std::mutex> lock(m_gateMutex);
            ++m_passes;
        }
        m_gate.notify_all();
    }
    // Waits until the thread has reached the gate with n exchanges in all; false after the bound.
    bool WaitAtGate(int n, std::chrono::milliseconds bound = std::chrono::milliseconds(10000)) {
        std::unique_lock<std::mutex> lock(m_gateMutex);
        return m_gate.wait_for(lock, bound, [&] { return m_atGate >= n; });
    }

    int ThreadStarts() const { return m_threadStarts; }
    int CloseLinkCount() const { return m_closeLinks; }
    std::uint32_t LastTimeout() const { return m_lastTimeout; }
    int QueueCount() const { return m_iSendQueue; }
    bool IsOpenFlag() const { return m_bOpen != 0; }
    bool TerminateFlag() const { return m_bTerminate != 0; }
    bool ThreadRunningFlag() const { return m_bThreadRunning != 0; }
    std::uint32_t SwapValue() const { return m_ulSwap; }
    std::uint32_t Rows() {
        std::lock_guard<platform::RecursiveMutex> lock(m_CritSect);
        return m_ulChannels;
    }
    // True when another thread holds the driver's lock right now.
    bool LockHeldElsewhere() {
        bool taken = false;
        std::thread probe([&] {
            taken = m_CritSect.try_lock();
            if (taken) m_CritSect.unlock();
        });
        probe.join();
        return !taken;
    }
    // The head request as the thread would see it (for queue-order checks).
    std::vector<std::uint32_t> QueuedChannels() {
        std::lock_guard<platform::RecursiveMutex> lock(m_CritSect);
        std::vector<std::uint32_t> channels;
        for (int i = 0; i < m_iSendQueue; ++i) channels.push_back(m_SendQueue[i].ulChannel);
        return channels;
    }

  protected:
    bool OpenLink(std::string& /*failure*/) override {
        if (m_bFailLink) return false;
        std::lock_guard<std::mutex> lock(m_gateMutex);
        m_bLinkUp = true;
        m_bWoken = false;
        return true;
    }
    void WakeLink() override {
        {
            std::lock_guard<std::mutex> lock(m_gateMutex);
            m_bWoken = true;
        }
        m_gate.notify_all();
    }
    void CloseLink() override {
        ++m_closeLinks;
        std::lock_guard<std::mutex> lock(m_gateMutex);
        m_bLinkUp = false;
    }

  private:
    // Carries one request: reads all its bytes (so a buffer freed under the thread is noticed)
    // and answers them reversed; nothing when woken by Close while held at the gate.
    std::optional<std::vector<std::uint8_t>> Exchange(const SEND_QUEUE_ENTRY& entry) {
        std::vector<std::uint8_t> request(entry.pData, entry.pData + entry.ulSize);
        {
            std::unique_lock<std::mutex> lock(m_gateMutex);
            ++m_atGate;
            m_gate.notify_all();
            m_gate.wait(lock, [&] { return !m_bHold || m_passes > 0 || m_bWoken; });
            if (m_bHold && m_passes == 0) return std::nullopt;  // woken by Close
            if (m_bHold) --m_passes;
            if (!m_bLinkUp) return std::nullopt;
        }
        if (Abandoned()) return std::nullopt;
        if (m_exchangeDelay != 0 && !Clock().PauseMs(m_exchangeDelay)) return std::nullopt;
        // Read again after the wait: the buffer must still be the host's request.
        std::vector<std::uint8_t> again(entry.pData, entry.pData + entry.ulSize);
        if (again != request) return std::nullopt;
        std::reverse(request.begin(), request.end());
        return request;
    }

    std::atomic<bool> m_bFailLink{false};
    bool m_bCloseInDestructor = true;
    std::atomic<int> m_threadStarts{0};
    std::atomic<int> m_closeLinks{0};
    std::atomic<std::uint32_t> m_lastTimeout{0};
    std::atomic<std::uint32_t> m_exchangeDelay{0};
    std::mutex m_gateMutex;
    std::condition_variable m_gate;
    bool m_bLinkUp = false;
    bool m_bWoken = false;
    bool m_bHold = false;
    int m_passes = 0;
    int m_atGate = 0;
};

}  // namespace testsupport
