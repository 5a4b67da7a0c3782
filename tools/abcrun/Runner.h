// The script runner: boots the builtin world, defines the runner's globals, then loads
// and runs ABC blocks (files of their own or the script blocks of SWF files) in order.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace corvex {
class AvmCore;
class Toplevel;
}  // namespace corvex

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
    // Uncaught errors on standard error; off, their exit statuses alone.
    bool reportUncaught = true;
};

// The command line's usage, every option with its values.
extern const char kUsage[];

// Parses the command line (without the program name). False with a message in *error.
bool parseOptions(const std::vector<std::string>& args, Options* options, std::string* error);

// Runs the files; the exit status.
int run(const Options& options);

// The builtin world with the runner's globals, in which blocks run one after another: the
// runner's, and that of the fuzz target of the block reader. Made, used and destroyed on one
// thread, whose lowest stack address is given; the options' files are not read.
class World {
public:
    // How far above the thread's lowest stack address the world's last reserve for making an
    // overflow's error ends.
    static const uintptr_t kLastReserveEnd;

    World(const Options& options, uintptr_t stackLow);
    ~World();
    World(const World&) = delete;
    World& operator=(const World&) = delete;

    // False when the builtin classes or the runner's globals failed to start.
    bool booted() const;
    corvex::AvmCore* core() const;
    corvex::Toplevel* toplevel() const;
    // Reads, defines and runs one block in the world's domain; the exit status (an uncaught
    // error reported on standard error).
    int runBlock(const uint8_t* data, size_t size);
    // The same in a domain of its own below the world's: what the block defines is not seen
    // by the blocks that follow.
    int runBlockAlone(const uint8_t* data, size_t size);
    // With the options' --jit-stats: the compiler's counts on standard error.
    void printJitStats() const;

private:
    struct State;
    std::unique_ptr<State> m_state;
};

// Raises the time-limit interrupt in the core once the limit has passed (0: never), unless
// destroyed first.
class Watchdog {
public:
    Watchdog(corvex::AvmCore* core, double seconds);
    ~Watchdog();
    Watchdog(const Watchdog&) = delete;
    Watchdog& operator=(const Watchdog&) = delete;

private:
    std::mutex m_mutex;
    std::condition_variable m_stop;
    bool m_stopped = false;
    std::thread m_thread;
};

}  // namespace abcrun
