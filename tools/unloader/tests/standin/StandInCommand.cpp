// Stand-in for sudo or launchctl in the unloader's tests. It appends one line to the file
// named by UNLOADER_STANDIN_REPORT: its role, real and effective user ids, its caller's
// effective user id, its arguments and UNLOADER_CALLER_MARK if that reached it. As sudo it then runs the command it was given; as
// launchctl it exits with UNLOADER_STANDIN_STATUS (negative: dies of that signal).

#include "tools/unloader/tests/ProcessUser.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

int main(int argc, char* argv[])
{
    const char* role = STANDIN_IS_SUDO ? "sudo" : "launchctl";
    std::ostringstream line;
    line << role << " ruid=" << getuid() << " euid=" << geteuid() << " caller-euid=" << EffectiveUserOf(getppid())
         << " args=";
    for (int i = 1; i < argc; ++i)
        line << '[' << argv[i] << ']';
    // Set in the unloader's caller only: seen here, the caller's environment leaked through.
    if (const char* mark = std::getenv("UNLOADER_CALLER_MARK"))
        line << " caller-mark=" << mark;
    line << '\n';
    if (const char* report = std::getenv("UNLOADER_STANDIN_REPORT")) {
        std::ofstream out(report, std::ios::app);
        out << line.str();
    }

    if (STANDIN_IS_SUDO) {
        if (argc < 2)
            return 1;
        execv(argv[1], argv + 1);
        std::perror("stand-in sudo: exec");
        return 1;
    }
    const char* status = std::getenv("UNLOADER_STANDIN_STATUS");
    int value = status ? std::atoi(status) : 0;
    if (value < 0) {
        std::signal(-value, SIG_DFL);
        std::raise(-value);
    }
    return value;
}
