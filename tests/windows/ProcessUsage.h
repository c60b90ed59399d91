// What a test host measures of its own process around thousands of loads and frees of a DLL: the
// thread-local-storage slots, handles and memory that each load may leave behind.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>

namespace reload {

constexpr int kDefaultCycles = 5000;
constexpr int kWarmUpCycles = 100;
// What a cycle may add to the process's memory on average after the warm-up: the heap's own growth
// stays far below it, a leak of the run-time's memory set aside at load (4 KiB resident, 64 KiB of
// address space a load) far above.
constexpr std::uint64_t kMemoryPerCycle = 1024;

// GWLINK_RELOAD_CYCLES, or kDefaultCycles; never fewer than the warm-up.
int Cycles();

// A file in this program's directory.
std::string BesideThisProgram(const std::string& file);

struct Usage {
    DWORD tlsSlot;  // the lowest free slot: it climbs by one for every slot left allocated
    DWORD handles;
    std::uint64_t privateBytes;   // 0 where the system does not count them (Wine)
    std::uint64_t residentBytes;  // where nothing is left behind it stays flat under Wine too
};

Usage Measure();

// Shows what the cycles after the warm-up left behind, and checks that it is nothing but the
// heap's own growth.
void ExpectFlat(const char* what, int cycles, const Usage& warm, const Usage& end);

}  // namespace reload
