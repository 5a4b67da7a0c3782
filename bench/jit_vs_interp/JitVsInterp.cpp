// Compiled code against the interpreter, against node (with its JIT) and the interpreter
// against node --jitless, in one run: each program runs here twice, in a fresh child domain
// of the booted builtin world, first with no compiler attached and then with the method
// compiler, and twice in node, with and without its JIT; all timed in processor time
// around the program's own run. Prints the times, the ratios compiled / interpreted,
// compiled / node and interpreted / node --jitless, and whether all four computed the
// same result.
//
//   bench_jit_vs_interp [ROUNDS] [NAME...]   best of ROUNDS runs each (default 3)
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "bench/common/ScriptVsNode.h"
#include "bench/jit_vs_interp/Programs.h"
#include "vm/exec/ExecMgr.h"
#include "vm/jit/codegen/MethodJit.h"

namespace {

using namespace benchnode;

const Program kPrograms[] = {BENCH_PROGRAMS};

}  // namespace

int main(int argc, char** argv) {
    const Selection selection(argc, argv);
    const int rounds = selection.rounds;
    BenchBootedWorld world;
    MethodJit jit;
    std::printf("%-16s %10s %10s %10s %10s %10s %10s %12s  %s\n", "program", "interp ms", "jit ms", "node ms",
                "jitless ms", "jit/interp", "jit/node", "interp/jitl", "results");
    int failures = 0;
    for (const Program& p : kPrograms) {
        if (!selection.wants(p.name)) continue;
        world.core->execMgr()->setCompiler(nullptr);
        const Run interp = best(rounds, [&] { return runOurs(world, p); });
        world.core->execMgr()->setCompiler(&jit);
        const uint32_t compiledBefore = jit.stats().compiled;
        const Run compiled = best(rounds, [&] { return runOurs(world, p); });
        const uint32_t compiledMethods = jit.stats().compiled - compiledBefore;
        world.core->execMgr()->setCompiler(nullptr);
        const std::string js = std::string(p.jsDir ? p.jsDir : BENCH_JS_DIR) + "/" + p.name + ".js";
        const Run node = best(rounds, [&] { return runNode(BENCH_NODE, BENCH_JS_RUNNER, js, false); });
        const Run jitless = best(rounds, [&] { return runNode(BENCH_NODE, BENCH_JS_RUNNER, js, true); });
        if (interp.ms < 0 || compiled.ms < 0 || node.ms < 0 || jitless.ms < 0) {
            std::printf("%-16s %s\n", p.name,
                        (interp.ms < 0     ? interp.error
                         : compiled.ms < 0 ? compiled.error
                         : node.ms < 0     ? node.error
                                           : jitless.error)
                            .c_str());
            failures++;
            continue;
        }
        const bool same =
            interp.result == compiled.result && compiled.result == node.result && node.result == jitless.result;
        if (!same) failures++;
        const std::string results = same ? "agree: " + compiled.result
                                         : "DIFFER: " + interp.result + " / " + compiled.result + " / " + node.result;
        std::printf("%-16s %10.1f %10.1f %10.1f %10.1f %10.2f %10.2f %12.2f  %s (%u methods compiled)\n", p.name,
                    interp.ms, compiled.ms, node.ms, jitless.ms, compiled.ms / interp.ms, compiled.ms / node.ms,
                    interp.ms / jitless.ms, results.c_str(), compiledMethods / unsigned(rounds));
        std::fflush(stdout);
    }
    // Every method compiled above: the builtin classes' and the programs'.
    const MethodJit::Stats& stats = jit.stats();
    if (stats.compileNanos)
        std::printf("compile throughput: %.0f bytecode bytes per ms (%u methods, %llu bytes)\n",
                    double(stats.bytecodeBytes) * 1e6 / double(stats.compileNanos), stats.compiled,
                    static_cast<unsigned long long>(stats.bytecodeBytes));
    return failures == 0 ? 0 : 1;
}
