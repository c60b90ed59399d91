/*
 * Replaces the global operator new and delete with malloc and free plus a switch that makes new
 * throw, in whichever thread, until it is turned off.
 */
#include "FailingAllocations.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

std::atomic<bool> g_fail{false};

}  // namespace

void FailAllocations(bool on) {
    g_fail = on;
}

// The whole program's allocations come here; they are malloc and free unless failing.
void* operator new(std::size_t size) {
    // Zero becomes 1 because malloc(0) may return null, which would throw here.
    void* memory = g_fail ? nullptr : std::malloc(size == 0 ? 1 : size);
    if (memory == nullptr) throw std::bad_alloc();
    return memory;
}
void* operator new[](std::size_t size) {
    return operator new(size);
}
void operator delete(void* memory) noexcept {
    std::free(memory);
}
void operator delete[](void* memory) noexcept {
    std::free(memory);
}
void operator delete(void* memory, std::size_t) noexcept {
    std::free(memory);
}
void operator delete[](void* memory, std::size_t) noexcept {
    std::free(memory);
}
