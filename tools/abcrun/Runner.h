// The script runner: boots the builtin world, defines the runner's globals, then loads
// and runs ABC blocks (files of their own or the script blocks of SWF files) in order.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace abcrun {

// Exit statuses.
enum : int {
    kExitOk = 0,
    kExitUncaught = 1,     // a script error nobody caught
    kExitVerifyError = 2,  // a VerifyError nobody caught
    kExitBadInput = 3,     // an unreadable or damaged file
    kExitUsage = 64,       // bad command line
};

// How methods run: the interpreter alone; compiled on their first call where the
// compiler can (mixed policy); or compiled everything the compiler can, initializers
// included, with promotion after one call.
enum class JitMode { Off, On, All, Osr };

struct Options {
    std::vector<std::string> files;
    uint32_t verbose = 0;       // the core's verbose flags
    double timeoutSeconds = 0;  // 0: no limit
    JitMode jit = JitMode::Off;
    // Counts of compiled and declined methods on standard error at the end.
    bool jitStats = false;
    // A method the compiler gives no code throws "JIT failed" rather than being interpreted.
    bool jitFailureFatal = false;
    // --help: the usage on standard output, nothing run.
    bool help = false;
};

// The command line's usage, every option with its values.
extern const char kUsage[];

// Parses the command line (without the program name). False with a message in *error.
bool parseOptions(const std::vector<std::string>& args, Options* options, std::string* error);

// Runs the files; the exit status.
int run(const Options& options);

}  // namespace abcrun
