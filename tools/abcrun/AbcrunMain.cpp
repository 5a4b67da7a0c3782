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
        std::fprintf(stderr, "abcrun: %s\n", error.c_str());
        std::fprintf(stderr,
                     "usage: abcrun [--verbose=FLAGS] [--timeout=SECONDS] [--jit=off|on|all|osr] [--jit-stats] [--jit-fatal] "
                     "FILE.abc|FILE.swf...\n"
                     "  FLAGS: parse, verify, interp, traits, builtins, execpolicy, comma-separated\n");
        return abcrun::kExitUsage;
    }
    return abcrun::run(options);
}
