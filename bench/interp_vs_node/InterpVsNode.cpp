// The interpreter against `node --jitless` on the same programs, in one run: each
// program runs here (loaded into a fresh child domain of the booted builtin world) and
// in node (as a classic script, so that top-level names are global ones), both timed
// in processor time of the process around the program's own run, and the times, their
// ratio (ours / node) and whether both computed the same result are printed.
//
//   bench_interp_vs_node [ROUNDS] [NAME...]   best of ROUNDS runs each (default 3)

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/common/BenchBootedWorld.h"
#include "bench/interp_vs_node/Programs.h"
#include "vm/builtins/String.h"
#include "vm/core/Domain.h"
#include "vm/core/DomainEnv.h"
#include "vm/core/ExceptionFrame.h"
#include "vm/core/MethodEnv.h"
#include "vm/core/ScriptObject.h"
#include "vm/exec/CodeBuffer.h"
#include "vm/exec/Multiname.h"

namespace {

using namespace corvex;

struct Program {
    const char* name;
    const uint8_t* abc;
    size_t length;
};
const Program kPrograms[] = {BENCH_PROGRAMS};

// What one run measured: milliseconds and the result's text, or an error.
struct Run {
    double ms = -1;
    std::string result;
    std::string error;
};


double processMilliseconds() {
    timespec t;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

std::string textOf(String* s) {
    std::string out;
    for (int32_t i = 0; i < s->length(); i++) out += char(s->charAt(i));
    return out;
}

// The text of a thrown value; for an error object its message as well.
std::string describe(BenchBootedWorld& w, Atom thrown) {
    AvmCore* core = w.core;
    std::string out;
    ExceptionFrame frame;
    frame.beginTry(core);
    if (fsetjmp(frame.jmpbuf) == 0) {
        out = textOf(core->string(thrown));
        if (isObjectAtom(thrown)) {
            Multiname name(core->builtinTraits(BUILTIN_object)->ns(), core->internStringLatin1("message"));
            ScriptObject* o = static_cast<ScriptObject*>(atomPtr(thrown));
            out += ": " + textOf(core->string(w.toplevel->getproperty(thrown, &name, o->vtable())));
        }
        frame.endTry();
    } else {
        frame.beginCatch();
    }
    return out;
}

Run runOurs(BenchBootedWorld& w, const Program& p) {
    AvmCore* core = w.core;
    Run run;
    ExceptionFrame frame;
    frame.beginTry(core);
    if (fsetjmp(frame.jmpbuf) == 0) {
        Domain* domain = Domain::create(core, core->builtinDomain());
        DomainEnv* domainEnv = DomainEnv::create(core, domain, w.factory.made.at(0)->domainEnv());
        domainEnv->setToplevel(w.toplevel);
        w.kept.objects.push_back(domainEnv);
        CodeContext* context = w.factory.create(domainEnv, core->builtinBugCompatibility());
        CodeBuffer* code = CodeBuffer::copyOf(core->getGC(), p.abc, p.length);
        ScriptEnv* env = core->handleActionBlock(code, w.toplevel, domain, context, 76);
        w.kept.objects.push_back(env);
        const double start = processMilliseconds();
        core->runScript(env);
        run.ms = processMilliseconds() - start;
        Multiname name(core->builtinTraits(BUILTIN_object)->ns(), core->internStringLatin1("result"));
        ScriptObject* global = env->global();
        run.result = textOf(core->string(w.toplevel->getproperty(global->toAtom(), &name, global->vtable())));
        frame.endTry();
    } else {
        frame.beginCatch();
        run.ms = -1;
        run.error = "uncaught: " + describe(w, core->exceptionInFlight->atom);
    }
    return run;
}

// node --jitless run_js.js PROGRAM.js, without a shell; its one line of output is
// "<milliseconds> <result>".
Run runNode(const Program& p) {
    Run run;
    const std::string js = std::string(BENCH_JS_DIR) + "/" + p.name + ".js";
    int fds[2];
    if (pipe(fds) != 0) {
        run.error = "pipe failed";
        return run;
    }
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(fds[1], 1);
        const int devNull = open("/dev/null", O_WRONLY);
        if (devNull >= 0) dup2(devNull, 2);
        close(fds[0]);
        close(fds[1]);
        const char* argv[] = {BENCH_NODE, "--jitless", "--no-warnings", BENCH_JS_RUNNER, js.c_str(), nullptr};
        execv(BENCH_NODE, const_cast<char**>(argv));
        _exit(127);
    }
    close(fds[1]);
    std::string out;
    char buf[256];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof buf)) > 0) out.append(buf, size_t(n));
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    const size_t space = out.find(' ');
    if (pid < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0 || space == std::string::npos) {
        run.error = "node failed";
        return run;
    }
    run.ms = std::strtod(out.c_str(), nullptr);
    run.result = out.substr(space + 1);
    while (!run.result.empty() && (run.result.back() == '\n' || run.result.back() == '\r')) run.result.pop_back();
    return run;
}

// The fastest of rounds runs; an error ends the series.
template <class F>
Run best(int rounds, F f) {
    Run b;
    for (int i = 0; i < rounds; i++) {
        Run r = f();
        if (r.ms < 0) return r;
        if (b.ms < 0 || r.ms < b.ms) b = r;
    }
    return b;
}

}  // namespace

int main(int argc, char** argv) {
    int rounds = 3;
    int first = 1;
    if (argc > 1 && std::atoi(argv[1]) > 0) {
        rounds = std::atoi(argv[1]);
        first = 2;
    }
    BenchBootedWorld world;
    std::printf("%-16s %12s %12s %8s  %s\n", "program", "ours ms", "node ms", "ratio", "results");
    int failures = 0;
    for (const Program& p : kPrograms) {
        bool wanted = first >= argc;
        for (int i = first; i < argc; i++) wanted = wanted || std::strcmp(argv[i], p.name) == 0;
        if (!wanted) continue;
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
