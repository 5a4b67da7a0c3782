// A loadable module for the module-loader tests. Variants (chosen at build
// time) leave out one entry point or fail their load.
#include "mediaengine/kernel/IKernel.h"
#include "mediaengine/kernel/UTF16String.h"

#define CAT_(a, b, c) a##b##c
#define CAT(a, b, c) CAT_(a, b, c)
#define STR_(a) #a
#define STR(a) STR_(a)

namespace {

struct ModuleState {
    IKernel* kernel = nullptr;
    int loads = 0;
    int unloads = 0;
    void* selfLoadResult = reinterpret_cast<void*>(1);
};
ModuleState gState;

}  // namespace

extern "C" {

#ifndef MODULE_KESTRELNOPUT
__attribute__((visibility("default"))) void IQXModule_QXModule_PutKernel(IKernel* kernel) { gState.kernel = kernel; }
#endif

#ifndef MODULE_KESTRELNOLOAD
__attribute__((visibility("default"))) void* CAT(IQXModule_, MODULE_NAME, _ModuleLoad)() {
#ifdef MODULE_KESTRELNULL
    return nullptr;
#else
    ++gState.loads;
    // Loading itself from inside its own load must be refused, not recurse.
    const char* self = STR(MODULE_NAME);
    uint16_t units[48];
    uint64_t n = 0;
    while (self[n]) {
        units[n] = static_cast<uint16_t>(self[n]);
        ++n;
    }
    UTF16String name;
    name.InitFromUnits(n, units);
    gState.selfLoadResult = gState.kernel ? gState.kernel->LoadModuleByName(name) : nullptr;
    return &gState;
#endif
}
#endif

#ifndef MODULE_KESTRELNOUNLOAD
__attribute__((visibility("default"))) void CAT(IQXModule_, MODULE_NAME, _ModuleUnload)(void*) { ++gState.unloads; }
#endif
}
