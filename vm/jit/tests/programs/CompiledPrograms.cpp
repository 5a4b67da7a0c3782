// The builtin classes' program tests, run again with the method compiler attached to
// every booted world: they must pass unchanged, whatever the compiler translates or
// declines.
#include <cstdio>
#include <cstdlib>

#include "vm/exec/tests/BootedWorld.h"
#include "vm/jit/codegen/MethodJit.h"

namespace corvex {
namespace {

// Lives as long as the process: code compiled for one test's methods stays valid until
// that test's core is gone.
MethodJit* compiler() {
    static MethodJit* jit = new MethodJit();
    return jit;
}

// With KESTREL_JIT_STATS set, what was compiled and why the rest was declined, at exit.
void printStats() {
    const MethodJit::Stats& stats = compiler()->stats();
    std::fprintf(stderr, "jit: %u compiled, %u declined, %llu dead frame stores removed\n", stats.compiled,
                 stats.declined, static_cast<unsigned long long>(stats.deadStores));
    for (const auto& [why, count] : stats.reasons) std::fprintf(stderr, "jit:   %u %s\n", count, why.c_str());
}

const bool attached = (bootedWorldCompiler() = compiler(), std::getenv("KESTREL_JIT_STATS") && std::atexit(printStats),
                       true);

}  // namespace
}  // namespace corvex
