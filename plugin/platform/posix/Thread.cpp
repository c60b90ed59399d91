#include "platform/Thread.h"

#include <pthread.h>

#include <new>
#include <system_error>
#include <thread>
#include <type_traits>

namespace platform {

namespace {
// The C++ library's thread, and its id as a number: the library's thread is one pthread, and two
// of its ids are equal exactly when their pthread_t values are.
struct ThreadState {
    std::thread thread;
    ThreadId id = 0;
};
static_assert(std::is_same_v<std::thread::native_handle_type, pthread_t>, "std::thread runs on pthreads");
static_assert(std::is_integral_v<pthread_t> && sizeof(pthread_t) <= sizeof(ThreadId),
              "a pthread_t is a number that a ThreadId holds");
static_assert(InPlace<THREAD_ROOM>::Fits<ThreadState>(), "room for the thread's state");
}  // namespace

ThreadId CurrentThreadId() noexcept {
    return static_cast<ThreadId>(::pthread_self());
}

Thread::Thread() noexcept {
    m_thread.Make<ThreadState>();
}

Thread::~Thread() {
    Detach();
    m_thread.Destroy<ThreadState>();
}

bool Thread::Joinable() const noexcept {
    return m_thread.Get<ThreadState>().thread.joinable();
}

void Thread::Join() noexcept {
    ThreadState& state = m_thread.Get<ThreadState>();
    if (!state.thread.joinable()) return;
    state.thread.join();
    state.id = 0;
}

void Thread::Detach() noexcept {
    ThreadState& state = m_thread.Get<ThreadState>();
    if (!state.thread.joinable()) return;
    state.thread.detach();
    state.id = 0;
}

ThreadId Thread::Id() const noexcept {
    return m_thread.Get<ThreadState>().id;
}

bool Thread::Start(void (*entry)(void*), void* arg) noexcept {
    ThreadState& state = m_thread.Get<ThreadState>();
    try {
        state.thread = std::thread(entry, arg);
    } catch (const std::system_error&) {
        return false;
    } catch (const std::bad_alloc&) {
        return false;
    }
    state.id = static_cast<ThreadId>(state.thread.native_handle());
    return true;
}

}  // namespace platform
