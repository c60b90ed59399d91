/*
 * Starts a thread through the C run-time and keeps its handle and id until Join or Detach gives
 * them up. Destroying a Thread only detaches it, so the running code may outlive the object and
 * whatever its argument points to must last as long.
 */
#include "platform/Thread.h"

#include <windows.h>
//
#include <process.h>

#include <new>

namespace platform {

namespace {

struct Launch {
    void (*entry)(void*);
    void* arg;
};

unsigned __stdcall RunLaunch(void* launch) {
    // Copied and freed before the entry runs, so nothing leaks even if the entry ends the thread
    // itself.
    const Launch what = *static_cast<Launch*>(launch);
    delete static_cast<Launch*>(launch);
    what.entry(what.arg);
    return 0;
}

}  // namespace

ThreadId CurrentThreadId() noexcept {
    return ::GetCurrentThreadId();
}

Thread::~Thread() {
    Detach();
}

bool Thread::Joinable() const noexcept {
    return m_handle != nullptr;
}

void Thread::Join() noexcept {
    if (m_handle == nullptr) return;
    ::WaitForSingleObject(m_handle, INFINITE);
    Detach();
}

void Thread::Detach() noexcept {
    if (m_handle == nullptr) return;
    ::CloseHandle(m_handle);
    m_handle = nullptr;
    m_id = 0;
}

ThreadId Thread::Id() const noexcept {
    return m_id;
}

bool Thread::Start(void (*entry)(void*), void* arg) noexcept {
    auto* launch = new (std::nothrow) Launch{entry, arg};
    if (launch == nullptr) return false;
    // The run-time's thread start, so that the run-time's own per-thread data is set up and freed.
    unsigned id = 0;
    const std::uintptr_t handle = ::_beginthreadex(nullptr, 0, &RunLaunch, launch, 0, &id);
    if (handle == 0) {
        // No thread was started, so the launch data is still ours to free.
        delete launch;
        return false;
    }
    m_handle = reinterpret_cast<void*>(handle);
    m_id = id;
    return true;
}

}  // namespace platform
