// The interpreter against `node --jitless` on the same programs, in one run: each
// program runs here (loaded into a fresh child domain of the booted builtin world) and
// in node (as a classic script, so that top-level names are global ones), both timed
// in processor time of the process around the program's own run, and the times, their
// ratio (ours / node) and whether both computed the same result are printed.
//
//   bench_interp_vs_node [ROUNDS] [NAME...]   best of ROUNDS runs each (default 3)

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "bench/common/ScriptVsNode.h"
#include "bench/interp_vs_node/Programs.h"

namespace {

using namespace benchnode;

const Program kPrograms[] = {BENCH_PROGRAMS};

Run runNode(const Program& p) {
    return benchnode::runNode(BENCH_NODE, BENCH_JS_RUNNER, std::string(BENCH_JS_DIR) + "/" + p.name + ".js", true);
}

}  // namespace

int main(int argc, char** argv) {
    const Selection selection(argc, argv);
    const int rounds = selection.rounds;
    BenchBootedWorld world;
    std::printf("%-16s %12s %12s %8s  %s\n", "program", "ours ms", "node ms", "ratio", "results");
    int failures = 0;
    for (const Program& p : kPrograms) {
        if (!selection.wants(p.name)) continue;
        const Run ours = best(rounds, [&] { return runOurs(world, p); });
        const Run node = best(rounds, [&] { return runNode(p); });
        if (ours.ms < 0 || node.ms < 0) {
            std::printf("%-16s %s\n", p.name, (ours.ms < 0 ? ours.error : node.error).c_str());
            failures++;
            continue;
        }
        const bool same = ours.result == node.result;
        if (!same) failures++;
        std::printf("%-16s %12.1f %12.1f %8.2f  %s\n", p.name, ours.ms, node.ms, ours.ms / node.ms,
                    same ? ("agree: " + ours.result).c_str() : ("DIFFER: " + ours.result + " / " + node.result).c_str());
        std::fflush(stdout);
    }
    return failures == 0 ? 0 : 1;
}
