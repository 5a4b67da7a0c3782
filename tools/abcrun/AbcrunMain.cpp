#include <cstdio>
#include <string>
#include <vector>

#include "tools/abcrun/Runner.h"

// The collector finds roots on the machine stack, which a fake stack would hide.
extern "C" const char* __asan_default_options() { return "detect_stack_use_after_return=0"; }

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    abcrun::Options options;
    std::string error;
    if (!abcrun::parseOptions(args, &options, &error)) {
        std::fprintf(stderr, "abcrun: %s\n%s", error.c_str(), abcrun::kUsage);
        return abcrun::kExitUsage;
    }
    if (options.help) {
        std::fputs(abcrun::kUsage, stdout);
        return abcrun::kExitOk;
    }
    return abcrun::run(options);
}
