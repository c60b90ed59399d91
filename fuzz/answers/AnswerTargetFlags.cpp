// libFuzzer's defaults for the answer targets, set before it reads its flags (a flag given on the
// command line still wins).
//
// One execution of an answer target covers a whole device: its thread, the protocol, the peer and
// the oracle, thousands of coverage features. libFuzzer's entropic scheduling updates a frequency
// for every feature of every execution, which for these targets cost twice the execution itself;
// the plain schedule runs about three times as many scripts in the same CPU time.
#include <cstring>
#include <vector>

namespace {

const char* const kDefaults[] = {"-entropic=0"};

// True when the command line sets the flag ("-name=" of "-name=value") already.
bool Given(int argc, char** argv, const char* flag) {
    const std::size_t name = static_cast<std::size_t>(std::strchr(flag, '=') - flag) + 1;
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], flag, name) == 0) return true;
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    // libFuzzer keeps using argv after this returns: it lives as long as the process.
    static std::vector<char*> args;
    args.assign(*argv, *argv + *argc);
    for (const char* flag : kDefaults) {
        if (!Given(*argc, *argv, flag)) args.push_back(const_cast<char*>(flag));
    }
    *argc = static_cast<int>(args.size());
    args.push_back(nullptr);
    *argv = args.data();
    return 0;
}
