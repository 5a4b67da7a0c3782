// The ActionScript 1 and 2 interpreter against `node --jitless` on the same programs, in one
// run: each program (programs/NAME.avm1, assembled when the benchmark starts) runs as the
// first frame's block of a fresh interpreter, and its JavaScript twin (programs/NAME.js) in
// node as a classic script; both are timed in processor time around the program's own run,
// and the times, their ratio (ours / node) and whether both computed the same `result` are
// printed. recursion_clip is recursion run on a timeline of its own, as a movie's frame runs
// it: a call from a timeline acts on that timeline's clip object.
//
//   bench_avm1_vs_node [ROUNDS] [NAME...]   best of ROUNDS runs each (default 3)

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "bench/common/NodeRun.h"
#include "kestrel/avm1/interp/Interpreter.h"
#include "kestrel/swf/ScriptThread.h"
#include "tools/avm1asm/Avm1Assembler.h"

namespace {

using namespace benchnode;

const char* const kPrograms[] = {"recursion", "recursion_clip", "numeric_loop", "property_access", "string_building",
                                 "array_sort"};
const char kClipSuffix[] = "_clip";

// A program's files: NAME_clip's are NAME's.
std::string Path(const char* name, const char* extension) {
    std::string stem = name;
    if (stem.size() > sizeof kClipSuffix - 1 && stem.ends_with(kClipSuffix))
        stem.resize(stem.size() - (sizeof kClipSuffix - 1));
    return std::string(BENCH_PROGRAM_DIR) + "/" + stem + extension;
}

Run RunOurs(const char* name) {
    Run run;
    const bool onClip = std::string(name).ends_with(kClipSuffix);
    std::ifstream in(Path(name, ".avm1"));
    std::stringstream source;
    source << in.rdbuf();
    avm1asm::Movie movie;
    if (!avm1asm::Assemble(source.str(), &movie, &run.error) || movie.frames.empty()) {
        if (run.error.empty()) run.error = "no code";
        return run;
    }
    std::string messages;
    avm1::Interpreter interp([&](const std::string& line) { messages += line + "\n"; });
    // The programs run longer than a frame's scripts may.
    interp.SetLimits(256, 600000);
    const std::vector<uint8_t>& code = movie.frames[0];
    ScriptThread timeline(nullptr);
    const double start = processMilliseconds();
    const bool ok = interp.RunBlock(code.data(), int32_t(code.size()), movie.version, onClip ? &timeline : nullptr);
    run.ms = processMilliseconds() - start;
    avm1::Interpreter::Entry entry(interp.Heap());
    // A timeline's variables are its clip's members.
    run.result = interp.ToUtf8(interp.GetMemberUtf8(onClip ? interp.ClipObject(&timeline) : interp.Global(), "result"));
    if (!ok || !messages.empty()) {
        run.ms = -1;
        run.error = "stopped: " + messages;
    }
    return run;
}

}  // namespace

int main(int argc, char** argv) {
    const Selection selection(argc, argv);
    std::printf("%-16s %12s %12s %8s  %s\n", "program", "ours ms", "node ms", "ratio", "results");
    int failures = 0;
    for (const char* name : kPrograms) {
        if (!selection.wants(name)) continue;
        const Run ours = best(selection.rounds, [&] { return RunOurs(name); });
        const Run node =
            best(selection.rounds, [&] { return runNode(BENCH_NODE, BENCH_JS_RUNNER, Path(name, ".js"), true); });
        if (ours.ms < 0 || node.ms < 0) {
            std::printf("%-16s %s\n", name, (ours.ms < 0 ? ours.error : node.error).c_str());
            failures++;
            continue;
        }
        const bool same = ours.result == node.result;
        if (!same) failures++;
        std::printf(
            "%-16s %12.1f %12.1f %8.2f  %s\n", name, ours.ms, node.ms, ours.ms / node.ms,
            same ? ("agree: " + ours.result).c_str() : ("DIFFER: " + ours.result + " / " + node.result).c_str());
        std::fflush(stdout);
    }
    return failures == 0 ? 0 : 1;
}
