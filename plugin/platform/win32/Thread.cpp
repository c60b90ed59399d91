// On Windows the plug-in's threads are the system's own, started through the run-time's thread
// start: the C++ library's threads sit there on a statically linked thread library that takes a
// thread-local-storage slot and memory at every load of a DLL and never gives them back, so a host
// that loads and frees the plug-in many times would run out of both.
#include "platform/Thread.h"

#include <windows.h>
//
#include <process.h>

#include <new>

namespace platform {

namespace {

struct ThreadState {
    HANDLE handle = nullptr;
    ThreadId id = 0;
};
static_assert(InPlace<THREAD_ROOM>::Fits<ThreadState>(), "room for the thread's state");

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

Thread::Thread() noexcept {
    m_thread.Make<ThreadState>();
}

Thread::~Thread() {
    Detach();
    m_thread.Destroy<ThreadState>();
}

bool Thread::Joinable() const noexcept {
    return m_thread.Get<ThreadState>().handle != nullptr;
}

void Thread::Join() noexcept {
    const HANDLE handle = m_thread.Get<ThreadState>().handle;
    if (handle == nullptr) return;
    ::WaitForSingleObject(handle, INFINITE);
    Detach();
}

void Thread::Detach() noexcept {
    ThreadState& state = m_thread.Get<ThreadState>();
    if (state.handle == nullptr) return;
    ::CloseHandle(state.handle);
    state.handle = nullptr;
    state.id = 0;
}

ThreadId Thread::Id() const noexcept {
    return m_thread.Get<ThreadState>().id;
}

bool Thread::Start(void (*entry)(void*), void* arg) noexcept {
    auto* launch = new (std::nothrow) Launch{entry, arg};
    if (launch == nullptr) return false;
    // The run-time's thread start, so that the run-time's own per-thread data is set up and freed.
    unsigned id = 0;
    const std::uintptr_t handle = ::_beginthreadex(nullptr, 0, &RunLaunch, launch, 0, &id);
    if (handle == 0) {
        delete launch;
        return false;
    }
    ThreadState& state = m_thread.Get<ThreadState>();
    state.handle = reinterpret_cast<HANDLE>(handle);
    state.id = id;
    return true;
}

}  // namespace platform
