// Compiled code against the interpreter and against node (with its JIT) in one run: each
// program runs here twice, in a fresh child domain of the booted builtin world, first with
// no compiler attached and then with the method compiler, and once in node; all timed in
// processor time around the program's own run. Prints the times, the ratios compiled /
// interpreted and compiled / node, and whether all three computed the same result.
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
    std::printf("%-16s %10s %10s %10s %10s %10s  %s\n", "program", "interp ms", "jit ms", "node ms", "jit/interp",
                "jit/node", "results");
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
        const Run node = best(rounds, [&] {
            return runNode(BENCH_NODE, BENCH_JS_RUNNER, std::string(p.jsDir ? p.jsDir : BENCH_JS_DIR) + "/" + p.name + ".js", false);
        });
        if (interp.ms < 0 || compiled.ms < 0 || node.ms < 0) {
            std::printf("%-16s %s\n", p.name,
                        (interp.ms < 0 ? interp.error : compiled.ms < 0 ? compiled.error : node.error).c_str());
            failures++;
            continue;
        }
        const bool same = interp.result == compiled.result && compiled.result == node.result;
        if (!same) failures++;
        const std::string results = same ? "agree: " + compiled.result
                                         : "DIFFER: " + interp.result + " / " + compiled.result + " / " + node.result;
        std::printf("%-16s %10.1f %10.1f %10.1f %10.2f %10.2f  %s (%u methods compiled)\n", p.name, interp.ms,
                    compiled.ms, node.ms, compiled.ms / interp.ms, compiled.ms / node.ms, results.c_str(),
                    compiledMethods / unsigned(rounds));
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
