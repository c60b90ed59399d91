#include "platform/Thread.h"

#include <atomic>

namespace platform {

namespace {
// Process-wide on purpose: the failure injection stands for the operating system refusing a
// thread, which is process-wide as well. Zero outside tests.
std::atomic<int> g_failThreadStarts{0};

bool TakeInjectedFailure() {
    int pending = g_failThreadStarts.load();
    while (pending > 0) {
        if (g_failThreadStarts.compare_exchange_weak(pending, pending - 1)) return true;
    }
    return false;
}
}  // namespace

bool StartThread(Thread& thread, void (*entry)(void*), void* arg) noexcept {
    if (thread.Joinable() || TakeInjectedFailure()) return false;
    return thread.Start(entry, arg);
}

namespace testing {
void FailNextThreadStarts(int count) {
    g_failThreadStarts.store(count);
}
}  // namespace testing

}  // namespace platform
