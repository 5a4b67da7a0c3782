// Capabilities.hasPrinting reads the member of the older machine's capabilities object: only
// the boolean true counts.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "kestrel/api/tests/support/DocumentSource.h"
#include "kestrel/api/tests/support/ScriptMovieBuilder.h"
#include "kestrel/api/tests/support/ScriptMovieHarness.h"

using namespace kestrel_api_test;

namespace {

// Runs one short movie for each way the host can report hasPrinting and compares what the script
// traces. Each case edits the host's capability values, the movie's script reads the property
// during Load, and the traced line shows the result.
TEST(CapabilitiesRead, OnlyTheBooleanTrueCounts)
{
    struct ReadCase {
        const char* name;
        std::function<void(CapabilityValues&)> report;
        const char* traced;
    };
    // The text "true" and the number 1 would both convert to true in script, so their expected
    // "false" shows that the value's type decides, not its truthiness.
    const std::vector<ReadCase> cases = {
        {"true", [](CapabilityValues& v) { v.SetBoolean("hasPrinting", true); }, "true"},
        {"false", [](CapabilityValues& v) { v.SetBoolean("hasPrinting", false); }, "false"},
        {"missing", [](CapabilityValues& v) { v = CapabilityValues(); }, "false"},
        {"a text", [](CapabilityValues& v) { v.SetString("hasPrinting", "true"); }, "false"},
        {"a number", [](CapabilityValues& v) { v.SetNumber("hasPrinting", 1); }, "false"},
    };
    for (const ReadCase& c : cases) {
        Movie m;
        // Must come before Load, since the script has already read and traced the property when
        // Load returns.
        c.report(m.host.capabilities);
        MovieSpec spec;
        spec.source = DocumentSource("        findpropstrict trace\n        getlex \"kestrel.system\"::Capabilities\n"
                                     "        getproperty hasPrinting\n        callpropvoid trace, 1\n");
        m.Load(BuildMovie(spec));
        // Comparing the whole list also fails on an extra or absent line.
        EXPECT_EQ(m.lines, (std::vector<std::string>{c.traced})) << c.name;
    }
}

}  // namespace
