#include "ScratchDir.h"

#include <cstdio>
#include <sys/wait.h>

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

std::string ToHex(const void* bytes, size_t count) {
    static const char kDigits[] = "0123456789abcdef";
    std::string out;
    const auto* p = static_cast<const unsigned char*>(bytes);
    for (size_t i = 0; i < count; ++i) out += kDigits[p[i] >> 4], out += kDigits[p[i] & 15];
    return out;
}
