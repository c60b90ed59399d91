// A host that keeps nothing of ours between loads: it does not import GUtil.dll, so every free of
// gwlink.dll also takes the GUtil.dll that came in with it. After thousands of loads the process
// has as many free thread-local-storage slots and handles, and as much memory, as after the first
// few. And a plug-in that is refused every allocation says so and returns.
#include <windows.h>
//
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "ProcessUsage.h"

using namespace reload;

namespace {

using Entry = int (*)();

Entry FindEntry(HMODULE module, const char* name) {
    return reinterpret_cast<Entry>(reinterpret_cast<void (*)()>(::GetProcAddress(module, name)));
}

TEST(PluginUnload, GwlinkAndGUtilBothFreedLeaveTlsSlotsHandlesAndMemoryFlat) {
    ASSERT_EQ(::GetModuleHandleA("GUtil.dll"), nullptr) << "this host must not hold GUtil.dll itself";
    const std::string path = BesideThisProgram("gwlink.dll");
    const int cycles = Cycles();
    Usage warm{};
    for (int i = 0; i < cycles; ++i) {
        const HMODULE plugin = ::LoadLibraryA(path.c_str());
        ASSERT_NE(plugin, nullptr) << "cycle " << i;
        const Entry init = FindEntry(plugin, "GDrvDllInit");
        const Entry exit = FindEntry(plugin, "GDrvDllExit");
        ASSERT_TRUE(init != nullptr && exit != nullptr);
        ASSERT_EQ(init(), 1) << "cycle " << i;
        exit();
        ::FreeLibrary(plugin);
        ASSERT_EQ(::GetModuleHandleA("GUtil.dll"), nullptr) << "GUtil.dll stayed after cycle " << i;
        if (i + 1 == kWarmUpCycles) warm = Measure();
    }
    ExpectFlat("gwlink.dll and GUtil.dll", cycles, warm, Measure());
}

// Every allocation a module makes (the C run-time's and the system heap's) pointed, through the
// module's import table, at one that fails; put back as it was when the object goes.
class RefusedAllocations {
  public:
    explicit RefusedAllocations(HMODULE module) {
        auto* base = reinterpret_cast<unsigned char*>(module);
        const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
        const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
        const IMAGE_DATA_DIRECTORY& imports = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
        for (auto* dll = reinterpret_cast<IMAGE_IMPORT_DESCRIPTOR*>(base + imports.VirtualAddress);
             dll->Name != 0; ++dll) {
            const auto* names = reinterpret_cast<const IMAGE_THUNK_DATA*>(base + dll->OriginalFirstThunk);
            auto* slots = reinterpret_cast<IMAGE_THUNK_DATA*>(base + dll->FirstThunk);
            for (; names->u1.AddressOfData != 0; ++names, ++slots) {
                if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal)) continue;
                const auto* byName =
                    reinterpret_cast<const IMAGE_IMPORT_BY_NAME*>(base + names->u1.AddressOfData);
                void* refusal = Refusal(reinterpret_cast<const char*>(byName->Name));
                if (refusal != nullptr) Replace(slots, refusal);
            }
        }
    }
    ~RefusedAllocations() {
        for (const Patched& patched : m_patched) Write(patched.slot, patched.original);
    }
    RefusedAllocations(const RefusedAllocations&) = delete;
    RefusedAllocations& operator=(const RefusedAllocations&) = delete;

    std::size_t Count() const { return m_patched.size(); }

  private:
    struct Patched {
        IMAGE_THUNK_DATA* slot;
        ULONG_PTR original;
    };

    static void* __cdecl NoMalloc(std::size_t) { return nullptr; }
    static void* __cdecl NoCalloc(std::size_t, std::size_t) { return nullptr; }
    static void* __cdecl NoRealloc(void*, std::size_t) { return nullptr; }
    static LPVOID WINAPI NoHeapAlloc(HANDLE, DWORD, SIZE_T) { return nullptr; }
    static LPVOID WINAPI NoHeapReAlloc(HANDLE, DWORD, LPVOID, SIZE_T) { return nullptr; }

    static void* Refusal(const char* name) {
        struct Named {
            const char* name;
            void* refusal;
        };
        const Named refusals[] = {{"malloc", reinterpret_cast<void*>(&NoMalloc)},
                                  {"calloc", reinterpret_cast<void*>(&NoCalloc)},
                                  {"realloc", reinterpret_cast<void*>(&NoRealloc)},
                                  {"HeapAlloc", reinterpret_cast<void*>(&NoHeapAlloc)},
                                  {"HeapReAlloc", reinterpret_cast<void*>(&NoHeapReAlloc)}};
        for (const Named& named : refusals) {
            if (std::strcmp(named.name, name) == 0) return named.refusal;
        }
        return nullptr;
    }

    static void Write(IMAGE_THUNK_DATA* slot, ULONG_PTR value) {
        DWORD protection = 0;
        ::VirtualProtect(&slot->u1.Function, sizeof(ULONG_PTR), PAGE_READWRITE, &protection);
        slot->u1.Function = value;
        ::VirtualProtect(&slot->u1.Function, sizeof(ULONG_PTR), protection, &protection);
    }

    void Replace(IMAGE_THUNK_DATA* slot, void* refusal) {
        m_patched.push_back(Patched{slot, slot->u1.Function});
        Write(slot, reinterpret_cast<ULONG_PTR>(refusal));
    }

    std::vector<Patched> m_patched;
};

struct InitCall {
    Entry init;
    int result = -1;
};

DWORD WINAPI CallInit(LPVOID context) {
    auto* call = static_cast<InitCall*>(context);
    call->result = call->init();
    return 0;
}

TEST(PluginUnload, EveryAllocationRefusedMakesGDrvDllInitFailAndReturn) {
    const HMODULE plugin = ::LoadLibraryA(BesideThisProgram("gwlink.dll").c_str());
    ASSERT_NE(plugin, nullptr);
    InitCall call{FindEntry(plugin, "GDrvDllInit")};
    ASSERT_NE(call.init, nullptr);
    {
        const RefusedAllocations refused(plugin);
        ASSERT_GE(refused.Count(), 2u) << "the plug-in imports neither malloc nor HeapAlloc";
        // On a thread of its own, which has no exception state yet either: a hang is seen as one.
        const HANDLE thread = ::CreateThread(nullptr, 0, CallInit, &call, 0, nullptr);
        ASSERT_NE(thread, nullptr);
        const DWORD waited = ::WaitForSingleObject(thread, 60000);
        ::CloseHandle(thread);
        ASSERT_EQ(waited, WAIT_OBJECT_0) << "GDrvDllInit did not return with every allocation refused";
        EXPECT_EQ(call.result, 0);
    }
    // With memory back, the catalogue builds and the plug-in goes as usual.
    EXPECT_EQ(call.init(), 1);
    FindEntry(plugin, "GDrvDllExit")();
    ::FreeLibrary(plugin);
}

}  // namespace
