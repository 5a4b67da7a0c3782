// The builtin classes' program tests, run again with the method compiler attached to
// every booted world: they must pass unchanged, whatever the compiler translates or
// declines.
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

const bool attached = (bootedWorldCompiler() = compiler(), true);

}  // namespace
}  // namespace corvex
