// How the host and the plug-in call each other's objects. On 32-bit Windows the host's compiler
// calls member functions with `thiscall` (the object in ECX, the callee pops the arguments); the
// GNU compiler does the same there by default, and naming it here keeps the interface classes from
// changing with a compiler option. Elsewhere the compiler's own convention is the host's.
#pragma once

#if defined(_WIN32) && defined(__i386__)
#define GW_THISCALL __attribute__((thiscall))
#else
#define GW_THISCALL
#endif
