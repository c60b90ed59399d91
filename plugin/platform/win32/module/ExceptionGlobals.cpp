// The C++ run-time's per-thread exception state (the exceptions being handled, the count of those
// thrown and not yet caught), kept so that the module gives all of it back when it is freed.
//
// The run-time's own keeps it in emulated thread-local storage, which takes a TLS slot at the
// module's first throw and never frees it: a host that loads the module, sees it throw and frees
// it again would run out of slots after about a thousand loads. These two functions take the
// place of the run-time's (the linker then leaves its copy out): one TLS slot per module, taken at
// the first use, each thread's state freed when the thread ends, and the slot and every state left
// freed when the module goes.
#include <cxxabi.h>
#include <windows.h>

#include <cstdlib>

// The run-time's layout of the state, as its unwinder and catch blocks use it.
namespace __cxxabiv1 {
struct __cxa_eh_globals {
    void* caughtExceptions;
    unsigned int uncaughtExceptions;
};
}  // namespace __cxxabiv1

extern "C" {
// mingw-w64's start-up code calls the destructor of a key's value when a thread ends.
int __mingwthr_key_dtor(DWORD key, void (*dtor)(void*));
int __mingwthr_remove_key_dtor(DWORD key);
}

namespace {

using Globals = __cxxabiv1::__cxa_eh_globals;

// One thread's state, on the list of all of them so that the module can free those of threads
// still running when it goes.
struct ThreadState {
    Globals globals;
    ThreadState* previous;
    ThreadState* next;
};

SRWLOCK g_statesLock = SRWLOCK_INIT;
ThreadState* g_states = nullptr;
INIT_ONCE g_slotOnce = INIT_ONCE_STATIC_INIT;
DWORD g_slot = TLS_OUT_OF_INDEXES;
// For the one thread whose state could not be allocated: the run-time ends the process there.
ThreadState g_spare{};
LONG g_spareTaken = 0;

void Unlink(ThreadState* state) {
    if (state->previous != nullptr) state->previous->next = state->next;
    if (state->next != nullptr) state->next->previous = state->previous;
    if (g_states == state) g_states = state->next;
    state->previous = state->next = nullptr;
}

void Release(ThreadState* state) {
    if (state == &g_spare) {
        ::InterlockedExchange(&g_spareTaken, 0);
        return;
    }
    ::AcquireSRWLockExclusive(&g_statesLock);
    Unlink(state);
    ::ReleaseSRWLockExclusive(&g_statesLock);
    ::HeapFree(::GetProcessHeap(), 0, state);
}

// Called by the start-up code for a thread that ends while the module is loaded.
void ThreadEnded(void* value) {
    if (value != nullptr) Release(static_cast<ThreadState*>(value));
}

BOOL CALLBACK TakeSlot(PINIT_ONCE, PVOID, PVOID*) {
    g_slot = ::TlsAlloc();
    if (g_slot != TLS_OUT_OF_INDEXES) __mingwthr_key_dtor(g_slot, ThreadEnded);
    return TRUE;
}

ThreadState* NewState() {
    auto* state =
        static_cast<ThreadState*>(::HeapAlloc(::GetProcessHeap(), HEAP_ZERO_MEMORY, sizeof(ThreadState)));
    if (state == nullptr) {
        if (::InterlockedCompareExchange(&g_spareTaken, 1, 0) != 0) std::abort();
        g_spare = ThreadState{};
        return &g_spare;
    }
    ::AcquireSRWLockExclusive(&g_statesLock);
    state->next = g_states;
    if (g_states != nullptr) g_states->previous = state;
    g_states = state;
    ::ReleaseSRWLockExclusive(&g_statesLock);
    return state;
}

Globals* ThisThreadsGlobals() {
    ::InitOnceExecuteOnce(&g_slotOnce, TakeSlot, nullptr, nullptr);
    if (g_slot == TLS_OUT_OF_INDEXES) std::abort();  // as the run-time's own does without a slot
    // The error code is the thread's own: reading the state must not change what a caller sees.
    const DWORD error = ::GetLastError();
    auto* state = static_cast<ThreadState*>(::TlsGetValue(g_slot));
    if (state == nullptr) {
        state = NewState();
        ::TlsSetValue(g_slot, state);
    }
    ::SetLastError(error);
    return &state->globals;
}

// Made first, so that it goes last, after every other object of the module.
class ModuleExit {
  public:
    ModuleExit() = default;
    ~ModuleExit() {
        if (g_slot == TLS_OUT_OF_INDEXES) return;
        __mingwthr_remove_key_dtor(g_slot);
        while (g_states != nullptr) {
            ThreadState* state = g_states;
            Unlink(state);
            ::HeapFree(::GetProcessHeap(), 0, state);
        }
        ::TlsFree(g_slot);
        g_slot = TLS_OUT_OF_INDEXES;
    }
    ModuleExit(const ModuleExit&) = delete;
    ModuleExit& operator=(const ModuleExit&) = delete;
};

ModuleExit g_moduleExit __attribute__((init_priority(101)));

}  // namespace

extern "C" Globals* __cxa_get_globals() noexcept {
    return ThisThreadsGlobals();
}

extern "C" Globals* __cxa_get_globals_fast() noexcept {
    return ThisThreadsGlobals();
}
