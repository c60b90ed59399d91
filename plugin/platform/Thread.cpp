#include "platform/Thread.h"

#include <atomic>
#include <new>
#include <system_error>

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

bool StartThread(std::thread& thread, void (*entry)(void*), void* arg) noexcept {
    if (thread.joinable() || TakeInjectedFailure()) return false;
    try {
        thread = std::thread(entry, arg);
        return true;
    } catch (const std::system_error&) {
        return false;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

namespace testing {
void FailNextThreadStarts(int count) {
    g_failThreadStarts.store(count);
}
}  // namespace testing

}  // namespace platform
