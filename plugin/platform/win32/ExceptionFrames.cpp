// The exception frames of this module, registered with the unwinder linked into it.
//
// When a 32-bit DLL built with the compiler's DWARF unwinding loads, the compiler's start-up code
// looks for the compiler's shared run-time (libgcc_s_dw2-1.dll) in the process and, when another
// module has loaded it, registers this module's exception frames there instead of with the
// unwinder linked into this module. A throw inside the module then finds none of its frames and
// ends the host's process. Registered here as well, the module's own unwinder finds them, whatever
// else the host has loaded. 64-bit code unwinds through the system's tables and needs none of this.
#if defined(__i386__) && defined(__GNUC__) && !defined(__SEH__) && !defined(__USING_SJLJ_EXCEPTIONS__)

#include <windows.h>

#include <cstdint>

extern "C" {
void __register_frame_info(const void* begin, void* object);
void* __deregister_frame_info(const void* begin);
extern IMAGE_DOS_HEADER __ImageBase;
}

// A mark inside this module's frame section; the section itself starts where the start-up code's
// own frames begin, which is where the module's unwinder has to look.
__asm__(".section .eh_frame,\"dr\"\nframesOfThisModule:\n\t.text");
extern "C" const char g_framesMark[] __asm__("framesOfThisModule");

namespace {

const void* FrameSectionStart() {
    const auto* base = reinterpret_cast<const unsigned char*>(&__ImageBase);
    const auto* headers = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + __ImageBase.e_lfanew);
    const std::uintptr_t mark =
        reinterpret_cast<std::uintptr_t>(g_framesMark) - reinterpret_cast<std::uintptr_t>(base);
    const IMAGE_SECTION_HEADER* section = IMAGE_FIRST_SECTION(headers);
    for (WORD i = 0; i < headers->FileHeader.NumberOfSections; ++i, ++section) {
        const std::uintptr_t size = section->Misc.VirtualSize > section->SizeOfRawData
                                        ? section->Misc.VirtualSize
                                        : section->SizeOfRawData;
        if (mark >= section->VirtualAddress && mark < section->VirtualAddress + size)
            return base + section->VirtualAddress;
    }
    return nullptr;
}

class OwnFrameRegistration {
  public:
    OwnFrameRegistration() {
        // Without the shared run-time, the start-up code has registered them here already.
        if (::GetModuleHandleA("libgcc_s_dw2-1.dll") == nullptr) return;
        m_begin = FrameSectionStart();
        if (m_begin != nullptr) __register_frame_info(m_begin, m_object);
    }
    ~OwnFrameRegistration() {
        if (m_begin != nullptr) __deregister_frame_info(m_begin);
    }
    OwnFrameRegistration(const OwnFrameRegistration&) = delete;
    OwnFrameRegistration& operator=(const OwnFrameRegistration&) = delete;

  private:
    const void* m_begin = nullptr;
    // The unwinder's bookkeeping for the registration (its `struct object`, seven words), with room.
    void* m_object[16] = {};
};

// Once per module, for as long as the module is loaded: the loader's order is what needs it, so it
// lives with the module, set up before any code of the module can throw.
OwnFrameRegistration g_ownFrames __attribute__((init_priority(101)));

}  // namespace

#endif
