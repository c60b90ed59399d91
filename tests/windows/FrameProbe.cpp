// A DLL built as gwlink.dll is, whose one export throws and catches inside: the throw is caught
// only when the DLL's exception frames are registered with the unwinder linked into it.
#include <stdexcept>

namespace {
__attribute__((noinline)) void Fail(int value) {
    if (value >= 0) throw std::runtime_error("a failure inside the DLL");
}
}  // namespace

extern "C" __declspec(dllexport) int ThrowAndCatchInside(int value) {
    try {
        Fail(value);
    } catch (const std::exception&) {
        return 1;
    }
    return 0;
}
