#pragma once
// What a command of an outside tool prints on its standard output, whole; empty when it
// cannot be started. For tests that compare with a reference tool.
#include <cstdio>
#include <string>

namespace kestrel::testing {

inline std::string CommandOutput(const std::string& command) {
    std::string out;
    if (FILE* p = popen(command.c_str(), "r")) {
        char buffer[4096];
        size_t n;
        while ((n = fread(buffer, 1, sizeof buffer, p)) > 0) out.append(buffer, n);
        pclose(p);
    }
    return out;
}

}  // namespace kestrel::testing
