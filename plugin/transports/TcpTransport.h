// TcpTransport: what the two TCP/IP drivers share, whatever protocol they carry: one TCP
// connection to the configured "Address" and "Port", opened with the socket options the concrete
// driver sets in m_LinkOptions, woken by shutting the socket down so that Close never waits out a
// blocked read or write, and the byte channel the protocol reads and writes.
//
// The concrete driver derives from TcpTransport<its protocol class>, keeping the class chain
// DrvBase <- protocol <- transport, and closes itself in its own destructor: the thread calls its
// overrides, so they must outlive the thread. The link is TcpLink; a stand-in with the same
// operations (an in-memory connection played from a script) can take its place.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>

#include "transports/TcpLink.h"

class DeviceDescription;

template <class Protocol, class Link = TcpLink>
class TcpTransport : public Protocol {
  public:
    using Protocol::Protocol;

    int DeviceCompatible(DeviceDescription* other) override {
        return TcpDeviceCompatible(this->m_Description, other);
    }

    // In debug mode no time-out is applied, so a debugger may hold either side as long as it likes.
    int SetTimeout(std::uint32_t ms) override {
        if (this->DebugMode()) return 0;
        return m_Link.SetTimeout(ms);
    }

    long DrvRead(void* buffer, long count) override { return m_Link.Read(buffer, count); }
    long DrvWrite(void* buffer, long count) override { return m_Link.Write(buffer, count); }

    // Drops what has arrived and not been read, without waiting; the bytes dropped.
    std::size_t DiscardInput() override { return m_Link.Purge(); }

    // Drops the connection from the communication thread. Under the lock, so that Close never
    // wakes a socket that is being released.
    void DropLink() override {
        std::lock_guard<platform::RecursiveMutex> lock(this->m_CritSect);
        m_Link.Release();
    }

    // Opens the connection again from the communication thread, to the destination Open found.
    // The socket is made under the lock and after the stop request has been looked at, so a
    // Close either came first and is seen here, or its wake-up reaches the new socket and ends
    // the attempt at once.
    int ReopenLink(std::uint32_t boundMs) override {
        {
            std::lock_guard<platform::RecursiveMutex> lock(this->m_CritSect);
            m_Link.Release();
            if (this->m_bTerminate != 0 || !m_Link.Prepare(m_LinkOptions)) return 0;
        }
        if (m_Link.ConnectAgain(boundMs) && this->m_bTerminate == 0) return 1;
        DropLink();
        return 0;
    }

  protected:
    bool OpenLink(std::string& failure) override {
        if (m_Link.Connect(this->m_Description, m_LinkOptions)) return true;
        failure = m_Link.FailureText();
        return false;
    }
    // Shutting the socket down makes the thread's blocked read, write or connect return at once.
    void WakeLink() override { m_Link.Wake(); }
    void CloseLink() override { m_Link.Release(); }

    TcpLinkOptions m_LinkOptions;
    Link m_Link;
};
