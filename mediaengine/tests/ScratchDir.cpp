/*
 * Helpers that let tests run shell commands, read files back, print bytes as hex and run code
 * under a file size limit in a forked child.
 */
#include "ScratchDir.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>

std::string RunCommand(const std::string& command, int* status) {
    std::string out;
    FILE* p = popen(command.c_str(), "r");
    if (!p) {
        *status = -1;
        return out;
    }
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    int rc = pclose(p);
    *status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    return out;
}

std::vector<uint8_t> ReadFile(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

std::string ToHex(const void* bytes, size_t count) {
    static const char kDigits[] = "0123456789abcdef";
    std::string out;
    const auto* p = static_cast<const unsigned char*>(bytes);
    // High four bits first, so 0xAF becomes "af".
    for (size_t i = 0; i < count; ++i) out += kDigits[p[i] >> 4], out += kDigits[p[i] & 15];
    return out;
}

int InChildWithFileLimit(rlim_t limit, int (*body)(const std::string&), const std::string& arg) {
    pid_t pid = fork();
    if (pid == 0) {
        // With the signal ignored, a write past the limit fails with an error instead of killing
        // the child.
        signal(SIGXFSZ, SIG_IGN);
        struct rlimit rl = {limit, limit};
        setrlimit(RLIMIT_FSIZE, &rl);
        // Leaves without running exit handlers or flushing stdio buffers copied from the parent,
        // which would otherwise be written twice.
        _exit(body(arg));
    }
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid) return 255;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 255;
}
