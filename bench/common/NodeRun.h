// Running the JavaScript twin of a benchmark program in node, timed in processor time
// around the program's own run, and what the script-against-node benchmarks share besides:
// the measured run, the best of several, and the command line's selection.
#pragma once

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

namespace benchnode {

// What one run measured: milliseconds and the result's text, or an error.
struct Run {
    double ms = -1;
    std::string result;
    std::string error;
};

inline double processMilliseconds() {
    timespec t;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

// node [--jitless] RUNNER PROGRAM.js, without a shell; its one line of output is
// "<milliseconds> <result>".
inline Run runNode(const char* node, const char* runner, const std::string& js, bool jitless) {
    Run run;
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
        std::vector<const char*> argv = {node};
        if (jitless) argv.push_back("--jitless");
        for (const char* a : {"--no-warnings", runner, js.c_str()}) argv.push_back(a);
        argv.push_back(nullptr);
        execv(node, const_cast<char**>(argv.data()));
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
inline Run best(int rounds, F f) {
    Run b;
    for (int i = 0; i < rounds; i++) {
        Run r = f();
        if (r.ms < 0) return r;
        if (b.ms < 0 || r.ms < b.ms) b = r;
    }
    return b;
}

// The command line [ROUNDS] [NAME...]: the number of rounds (default 3) and whether a
// program is one the line names (all when it names none).
struct Selection {
    int rounds = 3;
    int first = 1;
    int argc;
    char** argv;
    Selection(int c, char** v) : argc(c), argv(v) {
        if (argc > 1 && std::atoi(argv[1]) > 0) {
            rounds = std::atoi(argv[1]);
            first = 2;
        }
    }
    bool wants(const char* name) const {
        bool wanted = first >= argc;
        for (int i = first; i < argc; i++) wanted = wanted || std::strcmp(argv[i], name) == 0;
        return wanted;
    }
};

}  // namespace benchnode
