// The builtin classes' program tests, run again with the method compiler attached to
// every booted world: they must pass unchanged, whatever the compiler translates or
// declines.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <gtest/gtest.h>

#include "vm/exec/tests/BootedWorld.h"
#include "vm/jit/codegen/MethodJit.h"
#include "vm/jit/tests/CodeMemoryChecks.h"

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
    std::fprintf(stderr, "jit: %u compiled, %u declined, %u replaced in a loop, %llu dead frame stores removed\n",
                 stats.compiled, stats.declined, stats.replaced, static_cast<unsigned long long>(stats.deadStores));
    for (const auto& [why, count] : stats.reasons) std::fprintf(stderr, "jit:   %u %s\n", count, why.c_str());
}

// Every compile of the whole run left all code memory executable.
class CompiledProgramsSealed : public ::testing::Environment {
public:
    void TearDown() override {
        EXPECT_EQ(compiler()->stats().leftWritable, 0u);
        EXPECT_EQ(testing::writableChunkCount(nullptr), 0u);
    }
};

// KESTREL_JIT_POLICY=osr reruns the programs under forced early on-stack replacement (the
// policy of `abcrun --jit=osr`); otherwise the default policy.
void attach() {
    bootedWorldCompiler() = compiler();
    const char* policy = std::getenv("KESTREL_JIT_POLICY");
    if (policy && std::strcmp(policy, "osr") == 0) bootedWorldPolicy() = ExecMgr::applyEarlyOsr;
    if (std::getenv("KESTREL_JIT_STATS")) std::atexit(printStats);
    ::testing::AddGlobalTestEnvironment(new CompiledProgramsSealed());
}

const bool attached = (attach(), true);

}  // namespace
}  // namespace corvex
