// What the C++ run-time linked into this module keeps for the module's whole life, given back when
// the module is freed.
//
// The run-time sets memory aside at load for exceptions thrown when memory has run out (tens of
// KiB), and frees it only when asked: a host that loads and frees the module thousands of times
// would otherwise lose that much address space at every load.
#include <cstdlib>

namespace __gnu_cxx {
void __freeres();  // libstdc++: frees the memory set aside for exceptions
}

namespace {

class RuntimeRelease {
  public:
    RuntimeRelease() = default;
    ~RuntimeRelease() { __gnu_cxx::__freeres(); }
    RuntimeRelease(const RuntimeRelease&) = delete;
    RuntimeRelease& operator=(const RuntimeRelease&) = delete;
};

// Made first, so that it goes last, after every other object of the module.
RuntimeRelease g_runtimeRelease __attribute__((init_priority(101)));

}  // namespace
