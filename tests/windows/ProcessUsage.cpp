#include "ProcessUsage.h"

#include <gtest/gtest.h>
#include <psapi.h>

#include <cstdio>
#include <cstdlib>

namespace reload {

namespace {

DWORD LowestFreeTlsSlot() {
    const DWORD slot = ::TlsAlloc();
    if (slot != TLS_OUT_OF_INDEXES) ::TlsFree(slot);
    return slot;
}

std::uint64_t PrivateBytes() {
    PROCESS_MEMORY_COUNTERS_EX counters{};
    counters.cb = sizeof counters;
    ::GetProcessMemoryInfo(::GetCurrentProcess(), reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&counters),
                           sizeof counters);
    return counters.PrivateUsage;
}

std::uint64_t ResidentBytes() {
    PROCESS_MEMORY_COUNTERS counters{};
    counters.cb = sizeof counters;
    ::GetProcessMemoryInfo(::GetCurrentProcess(), &counters, sizeof counters);
    return counters.WorkingSetSize;
}

// The handles this process holds; where the system does not count them (Wine), the value that a
// new handle gets, which climbs with every handle left open, as the lowest free one is given out.
DWORD OpenHandles() {
    DWORD count = 0;
    if (::GetProcessHandleCount(::GetCurrentProcess(), &count) && count != 0) return count;
    const HANDLE probe = ::CreateEventA(nullptr, TRUE, FALSE, nullptr);
    if (probe == nullptr) return 0;
    ::CloseHandle(probe);
    return static_cast<DWORD>(reinterpret_cast<std::uintptr_t>(probe));
}

}  // namespace

int Cycles() {
    const char* text = std::getenv("GWLINK_RELOAD_CYCLES");
    int cycles = text != nullptr ? std::atoi(text) : kDefaultCycles;
    if (cycles <= kWarmUpCycles) cycles = kDefaultCycles;
    // Under software emulation a cycle costs ten times as much; the run there may ask for fewer
    // (never fewer than the warm-up and as many again).
    const char* limit = std::getenv("GWLINK_RELOAD_CYCLES_LIMIT");
    const int most = limit != nullptr ? std::atoi(limit) : 0;
    if (most >= 2 * kWarmUpCycles && most < cycles) cycles = most;
    return cycles;
}

std::string BesideThisProgram(const std::string& file) {
    char self[MAX_PATH + 1] = {};
    const DWORD length = ::GetModuleFileNameA(nullptr, self, MAX_PATH);
    std::string dir(self, length);
    dir.resize(dir.find_last_of("\\/") + 1);
    return dir + file;
}

Usage Measure() {
    return Usage{LowestFreeTlsSlot(), OpenHandles(), PrivateBytes(), ResidentBytes()};
}

void ExpectFlat(const char* what, int cycles, const Usage& warm, const Usage& end) {
    std::printf(
        "%s, %d cycles: lowest free TLS slot %lu -> %lu, handles %lu -> %lu, private bytes %llu -> %llu, "
        "resident bytes %llu -> %llu\n",
        what, cycles, static_cast<unsigned long>(warm.tlsSlot), static_cast<unsigned long>(end.tlsSlot),
        static_cast<unsigned long>(warm.handles), static_cast<unsigned long>(end.handles),
        static_cast<unsigned long long>(warm.privateBytes), static_cast<unsigned long long>(end.privateBytes),
        static_cast<unsigned long long>(warm.residentBytes),
        static_cast<unsigned long long>(end.residentBytes));
    const std::uint64_t allowance = kMemoryPerCycle * static_cast<std::uint64_t>(cycles - kWarmUpCycles);
    EXPECT_EQ(end.tlsSlot, warm.tlsSlot) << what;
    EXPECT_EQ(end.handles, warm.handles) << what;
    EXPECT_LE(end.privateBytes, warm.privateBytes + allowance) << what;
    EXPECT_LE(end.residentBytes, warm.residentBytes + allowance) << what;
}

}  // namespace reload
