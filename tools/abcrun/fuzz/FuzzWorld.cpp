#include "tools/abcrun/fuzz/FuzzWorld.h"

#include <pthread.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

// The collector scans the real stack for roots, as in the runner. Its pages are mapped, not
// allocated, and the leak checker does not look into them: what only a collected object points
// to (the core's own caches, for a start) would be reported as lost after every input.
extern "C" const char* __asan_default_options() { return "detect_stack_use_after_return=0:detect_leaks=0"; }

namespace abcrun {

namespace {

World* gWorld = nullptr;

}  // namespace

World& FuzzWorld() { return *gWorld; }

}  // namespace abcrun

// The world is made outside any input, so that its memory counts as no input's, and destroyed
// at exit, before the leak check.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    if (!std::freopen("/dev/null", "w", stdout)) std::abort();
    pthread_attr_t attr;
    void* low = nullptr;
    size_t size = 0;
    if (pthread_getattr_np(pthread_self(), &attr) == 0) {
        pthread_attr_getstack(&attr, &low, &size);
        pthread_attr_destroy(&attr);
    }
    abcrun::Options options;
    options.reportUncaught = false;
    abcrun::gWorld = new abcrun::World(options, reinterpret_cast<uintptr_t>(low));
    if (!abcrun::gWorld->booted()) std::abort();
    std::atexit([] { delete abcrun::gWorld; });
    return 0;
}
