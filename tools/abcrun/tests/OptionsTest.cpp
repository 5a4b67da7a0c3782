// The runner's command line: what it accepts is what its usage lists.
#include "tools/abcrun/Runner.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace abcrun {
namespace {

// The cases go through parseOptions one by one. --help excuses a missing file, while an empty
// command line fails; an unknown option ahead of --help fails with help still false.
TEST(RunnerOptions, CommandLines) {
    struct Case {
        std::vector<std::string> args;
        bool ok;
        bool help;
        // A part the message must contain, so the wording around it may change.
        const char* errorHas;
    } cases[] = {
        {{"--help"}, true, true, ""},
        {{"--jit=osr", "--jit-stats", "--help"}, true, true, ""},
        {{"--timeout=2.5", "--jit=all", "--jit-fatal", "--verbose=parse,lir", "a.abc", "b.swf"}, true, false, ""},
        {{"--bogus", "--help"}, false, false, "unknown option \"--bogus\""},
        {{"--jit=fast", "a.abc"}, false, false, "off, on, all or osr"},
        {{"--verbose=nonsense", "a.abc"}, false, false, "unknown verbose flag"},
        {{"--timeout=0", "a.abc"}, false, false, "above 0"},
        {{}, false, false, "no file to run"},
    };
    for (const Case& c : cases) {
        std::string joined;
        for (const std::string& a : c.args) joined += a + " ";
        // Fresh for each case, so that no option carries over from the one before.
        Options o;
        std::string error;
        EXPECT_EQ(parseOptions(c.args, &o, &error), c.ok) << joined << error;
        EXPECT_EQ(o.help, c.help) << joined;
        EXPECT_NE(error.find(c.errorHas), std::string::npos) << joined << error;
    }
}

// Every option the parser takes is in the usage.
TEST(RunnerOptions, TheUsageNamesEveryOption) {
    // A list kept by hand: a new option has to be added here to be checked. --timeout= is matched
    // up to its equals sign, --jit= with its choices.
    for (const char* option :
         {"--verbose=", "--timeout=", "--jit=off|on|all|osr", "--jit-stats", "--jit-fatal", "--help"})
        EXPECT_NE(std::string(kUsage).find(option), std::string::npos) << option;
}

}  // namespace
}  // namespace abcrun
