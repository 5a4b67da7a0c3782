#pragma once
#include <fstream>
#include <sstream>
#include <string>
#include <sys/types.h>

// The effective user id of a running process as the kernel reports it, or -1.
inline long EffectiveUserOf(pid_t pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("Uid:", 0) == 0) {
            std::istringstream fields(line.substr(4));
            long real = -1, effective = -1;
            fields >> real >> effective;
            return effective;
        }
    }
    return -1;
}
