// daemon-unloader: started by an installer or updater with an externalized authorization
// on standard input; unloads the auto-update daemon's launchd job.

#include "UnloaderPaths.h"
#include "tools/unloader/Authorization.h"
#include "tools/unloader/EffectiveUser.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <poll.h>
#include <string>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr int kUnloadFlag = 1;
constexpr int kUnloadFeedbackFlag = 2;

constexpr int kNoArgumentsStatus = 50;
constexpr int kNoKnownOptionStatus = -1;
constexpr int kNotAuthorizedStatus = 40;
// The shells' status for a command that could not be run.
constexpr int kLaunchFailedStatus = 127;

int ParseCommandLine(int argc, char* argv[])
{
    int flags = 0;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "-unload") == 0)
            flags |= kUnloadFlag;
        else if (std::strcmp(argv[i], "-unloadFeedback") == 0)
            flags |= kUnloadFeedbackFlag;
    }
    return flags;
}

// Reads what standard input holds at once: waits for the first data, then takes whatever
// else is already there, without waiting for the writer to close its end.
std::size_t ReadAvailableInput(unsigned char* buffer, std::size_t capacity)
{
    std::size_t total = 0;
    bool wait = true;
    while (total < capacity) {
        if (!wait) {
            struct pollfd pfd = {STDIN_FILENO, POLLIN, 0};
            if (poll(&pfd, 1, 0) <= 0)
                break;
        }
        ssize_t n = read(STDIN_FILENO, buffer + total, capacity - total);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        total += static_cast<std::size_t>(n);
        wait = false;
    }
    return total;
}

int GetExternalizedAuthorizationToken()
{
    // One byte more than the external form tells a longer input from an exact one.
    unsigned char input[kAuthorizationExternalFormSize + 1];
    if (ReadAvailableInput(input, sizeof input) != kAuthorizationExternalFormSize)
        return kAuthorizationMalformed;

    Authorization authorization;
    int status = Authorization::CreateFromExternalForm(UNLOADER_AUTHORIZATION_DIRECTORY, input, authorization);
    if (status != kAuthorizationSuccess)
        return status;
    return authorization.CopyRight(kAdministratorRight);
}

// The task runs as root: nothing of the caller's environment (library paths, locale
// files, shell settings) reaches it, only a fixed search path.
std::vector<std::string> LaunchEnvironment()
{
    std::vector<std::string> env{"PATH=/usr/bin:/bin:/usr/sbin:/sbin"};
    static const char* const kPassed[] = {UNLOADER_PASSED_VARIABLES nullptr};
    for (const char* const* name = kPassed; *name; ++name) {
        if (const char* value = std::getenv(*name))
            env.push_back(std::string(*name) + "=" + value);
    }
    return env;
}

int UnloadDaemon(const char* jobPath)
{
    char sudo[] = UNLOADER_SUDO_PATH;
    char launchctl[] = UNLOADER_LAUNCHCTL_PATH;
    char unload[] = "unload";
    std::string job(jobPath);
    char* const argv[] = {sudo, launchctl, unload, job.data(), nullptr};
    std::vector<std::string> envStrings = LaunchEnvironment();
    std::vector<char*> envp;
    for (std::string& s : envStrings)
        envp.push_back(s.data());
    envp.push_back(nullptr);

    // A caller that ignores SIGCHLD would have the task reaped unseen and its status lost;
    // the task itself starts with default signal handling and nothing blocked.
    struct sigaction childDefault = {};
    childDefault.sa_handler = SIG_DFL;
    sigemptyset(&childDefault.sa_mask);
    sigaction(SIGCHLD, &childDefault, nullptr);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    pid_t pid;
    int error = posix_spawn(&pid, sudo, nullptr, &attributes, argv, envp.data());
    posix_spawnattr_destroy(&attributes);
    if (error != 0) {
        std::fprintf(stderr, "daemon-unloader: cannot launch %s: %s\n", sudo, std::strerror(error));
        return kLaunchFailedStatus;
    }
    int status;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR)
            return kLaunchFailedStatus;
    }
    if (WIFSIGNALED(status))
        return WTERMSIG(status);
    return WEXITSTATUS(status);
}

int PerformMain(int argc, char* argv[])
{
    int flags = ParseCommandLine(argc, argv);
    if (flags == 0)
        return kNoKnownOptionStatus;
    if (GetExternalizedAuthorizationToken() != kAuthorizationSuccess)
        return kNotAuthorizedStatus;

    EffectiveUserScope asRoot(0);
    if (flags & kUnloadFlag)
        return UnloadDaemon(UNLOADER_JOB_FILE);
    return 0;
}

} // namespace

int main(int argc, char* argv[])
{
    // Installed set-user-id root, the program holds root's rights only where it needs them.
    LowerToRealUser();
    if (argc <= 1 || argv[1] == nullptr)
        return kNoArgumentsStatus;
    return PerformMain(argc, argv);
}
