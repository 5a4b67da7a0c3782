// An ActionScript 3 print job that is started and then left alone is ended by the player once
// 15 seconds of its clock pass without a page: the document is finished then, not at send, and
// not when the script lets go of the job (the player holds it meanwhile).
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "core/testing/ScratchFolder.h"
#include "kestrel/api/tests/support/DocumentSource.h"
#include "kestrel/api/tests/support/ScriptMovieBuilder.h"
#include "kestrel/api/tests/support/ScriptMovieHarness.h"
#include "kestrel/api/tests/support/SteppedClock.h"
#include "kestrel/player/IntervalMgr.h"

namespace {

using namespace kestrel_api_test;

// How long a started job waits for a page.
constexpr double kIdleMs = 15000;

std::string Slurp(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The document is complete: cairo writes the trailer when the job is finished.
bool Finished(const std::string& path) { return Slurp(path).find("%%EOF") != std::string::npos; }

// Starts a job, traces whether it started, adds `pages` pages of the document object and
// keeps the job nowhere; `then` runs after.
std::string StartingSource(int pages, const std::string& then = "")
{
    std::string body = R"(        findpropstrict "kestrel.printing"::PrintJob
        constructprop "kestrel.printing"::PrintJob, 0
        coerce_a
        setlocal1
        findpropstrict trace
        getlocal1
        callproperty start, 0
        callpropvoid trace, 1
)";
    for (int i = 0; i < pages; ++i)
        body += "        getlocal1\n        getlocal0\n        callpropvoid addPage, 1\n";
    return DocumentSource(body + then);
}

struct PrintingMovie {
    explicit PrintingMovie(const std::string& source) : timers(clock)
    {
        m.host.SetIntervals(&timers);
        m.host.printDialog = [this](avm1::PrintSettings* settings) {
            settings->path = pdf;
            settings->format = avm1::PrintSettings::kPdf;
            return true;
        };
        MovieSpec spec;
        spec.source = source;
        m.Load(BuildMovie(spec));
    }
    ~PrintingMovie() { m.host.SetIntervals(nullptr); }
    // A frame at `ms` past the start.
    void FrameAt(double ms)
    {
        clock.now = start + ms;
        m.Frame();
    }
    kestrel::testing::ScratchFolder folder;
    const std::string pdf = folder / "job.pdf";
    SteppedClock clock;
    const double start = clock.now;
    IntervalMgr timers;
    Movie m;
};

TEST(PrintJobIdle, AStartedJobIsEndedFifteenSecondsAfterItsLastActivity)
{
    for (int pages : {0, 1, 2}) {
        PrintingMovie p(StartingSource(pages));
        ASSERT_EQ(p.m.lines, std::vector<std::string>{"true"}) << pages << "\n" << Joined(p.m.lines);
        // The script dropped the job; the player keeps it until it ends.
        p.m.gc.collect(false);
        p.FrameAt(1000);
        EXPECT_FALSE(Finished(p.pdf)) << pages;
        p.FrameAt(kIdleMs - 1);
        EXPECT_FALSE(Finished(p.pdf)) << pages;
        p.FrameAt(kIdleMs);
        EXPECT_TRUE(Finished(p.pdf)) << pages;
        const std::string done = Slurp(p.pdf);
        // Ended once: later frames and collections leave the document alone.
        p.FrameAt(60000);
        p.m.gc.collect(false);
        EXPECT_EQ(Slurp(p.pdf), done) << pages;
    }
}

TEST(PrintJobIdle, ASentJobIsFinishedAtOnceAndTakesNoMorePages)
{
    const std::string then = R"(        getlocal1
        callpropvoid send, 0
)" + TryErrorText(2, "        getlocal1\n        getlocal0\n        callpropvoid addPage, 1\n");
    PrintingMovie p(StartingSource(1, then));
    EXPECT_EQ(p.m.lines, (std::vector<std::string>{"true", "Error: Error #2057: The page could not be added to the print job."}))
        << Joined(p.m.lines);
    EXPECT_TRUE(Finished(p.pdf));
    const std::string done = Slurp(p.pdf);
    p.FrameAt(kIdleMs);
    EXPECT_EQ(Slurp(p.pdf), done);
}

} // namespace
