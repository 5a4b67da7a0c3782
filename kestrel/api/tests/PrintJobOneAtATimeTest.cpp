// The player has one print job at a time, whichever PrintJob object made it: while one holds it
// another's start answers false (and adds no page to the first's document); once the first is
// sent a new one starts.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "core/testing/ScratchFolder.h"
#include "kestrel/api/tests/support/DocumentSource.h"
#include "kestrel/api/tests/support/ScriptMovieBuilder.h"
#include "kestrel/api/tests/support/ScriptMovieHarness.h"

namespace {

using namespace kestrel_api_test;

// A new PrintJob into local `slot`, its start traced.
std::string StartInto(int slot)
{
    const std::string n = std::to_string(slot);
    return R"(        findpropstrict "kestrel.printing"::PrintJob
        constructprop "kestrel.printing"::PrintJob, 0
        coerce_a
        setlocal)" + n + R"(
        findpropstrict trace
        getlocal)" + n + R"(
        callproperty start, 0
        callpropvoid trace, 1
)";
}

std::string Send(int slot) { return "        getlocal" + std::to_string(slot) + "\n        callpropvoid send, 0\n"; }

TEST(PrintJobOneAtATime, ASecondJobWaitsUntilTheFirstIsSent)
{
    kestrel::testing::ScratchFolder folder;
    int dialogs = 0;
    Movie m;
    m.host.printDialog = [&](avm1::PrintSettings* settings) {
        settings->path = folder / ("job" + std::to_string(++dialogs) + ".pdf");
        return true;
    };
    MovieSpec spec;
    spec.source = DocumentSource(StartInto(1) + StartInto(2) + Send(1) + StartInto(3) + Send(3) + Send(2));
    m.Load(BuildMovie(spec));
    EXPECT_EQ(m.lines, (std::vector<std::string>{"true", "false", "true"})) << Joined(m.lines);
    EXPECT_EQ(dialogs, 2) << "the refused job asks no dialog";
    EXPECT_EQ(m.host.printJob->Job(), nullptr);
}

} // namespace
