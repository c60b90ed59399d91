// libFuzzer's defaults for the answer targets, set before it reads its flags (a flag given on the
// command line still wins).
//
// One execution of an answer target covers a whole device: its thread, the protocol, the peer and
// the oracle, thousands of coverage features. libFuzzer's entropic scheduling updates a frequency
// for every feature of every execution, which for these targets cost twice the execution itself;
// the plain schedule runs about three times as many scripts in the same CPU time.
#include <cstring>

namespace {

const char* const kDefaults[] = {"-entropic=0"};

// argv as libFuzzer hands it over, plus the defaults not given; it lives as long as the process.
char* g_argv[64];

bool Given(int argc, char** argv, const char* flag) {
    const char* const equals = std::strchr(flag, '=');
    const std::size_t name =
        equals != nullptr ? static_cast<std::size_t>(equals - flag) + 1 : std::strlen(flag);
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], flag, name) == 0) return true;
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    constexpr int kRoom = static_cast<int>(sizeof g_argv / sizeof g_argv[0]) - 1;
    int n = 0;
    for (; n < *argc && n < kRoom; ++n) g_argv[n] = (*argv)[n];
    if (n < *argc) return 0;  // a command line this long is left as it is
    for (const char* flag : kDefaults) {
        if (n < kRoom && !Given(*argc, *argv, flag)) g_argv[n++] = const_cast<char*>(flag);
    }
    g_argv[n] = nullptr;
    *argc = n;
    *argv = g_argv;
    return 0;
}
