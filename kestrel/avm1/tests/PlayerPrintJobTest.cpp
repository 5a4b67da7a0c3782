// The player's one print job, as either language's PrintJob ends it: only a started job
// prints, the view is held while its pages go out and refreshed after, its printed timeline goes
// back to its frame unless the player resets, an ActionScript 3 job outlives the end of a run of
// actions and ends after fifteen idle seconds, and after the end the player has no job, no
// owner and is not printing.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "kestrel/avm1/PlayerPrintJob.h"
#include "kestrel/avm1/natives/PrintJobNatives.h"
#include "kestrel/avm1/tests/MoviePlayer.h"
#include "kestrel/avm1/tests/ScriptCode.h"
#include "kestrel/swf/tests/support/SwfBuilder.h"

namespace {

using namespace avm1test;
using avm1::PlayerPrintJob;
using avm1::PrintJobRecord;
using swftest::SwfBuilder;

// Pages that go nowhere: what the job was told, in order, into a log the case reads.
class LoggingRenderer : public avm1::PrintPageRenderer {
public:
    explicit LoggingRenderer(std::vector<std::string>* log) : log_(log) {}
    ~LoggingRenderer() override { log_->push_back("dropped"); }
    cairo_t* BeginPage(uint32_t*, avm1::PrintRect*) override { return nullptr; }
    bool EndPage() override { return true; }
    bool Finish() override {
        log_->push_back("finish");
        return true;
    }

private:
    std::vector<std::string>* log_;
};

// "mc" plays a sprite of three frames.
std::vector<uint8_t> ClipMovie() {
    SwfBuilder inner(9);
    inner.ShowFrame().ShowFrame().ShowFrame();
    SwfBuilder swf(9);
    swf.DefineSprite(7, inner);
    const std::string name = "mc";
    swf.PlaceObject2(1, 7, nullptr, &name);
    swf.ShowFrame();
    return swf.Build();
}

struct JobCase {
    const char* name;
    bool as3;
    bool started;
    bool withTimeline;
    bool atActionsEnd;
    bool resetting;
    std::vector<std::string> expect;  // what the job and the view were told
    bool ends;                        // the player has no job afterwards
};

TEST(PlayerPrintJob, EndingAJobByItsStateAndWhoEndsIt) {
    const std::vector<JobCase> cases = {
        {"a started job with its timeline", false, true, true, false, false,
         {"hold", "finish", "release", "refresh", "restore 2 play", "printed", "dropped", "owner", "update"}, true},
        {"while the player resets: printed, nothing of the view or timeline", false, true, true, false, true,
         {"hold", "finish", "release", "printed", "dropped", "owner", "update"}, true},
        {"never started: torn down unprinted", false, false, false, false, false, {"dropped", "owner"}, true},
        {"started without a page: printed, no view or timeline work", false, true, false, false, false,
         {"finish", "printed", "dropped", "owner"}, true},
        {"ActionScript 3 at the end of the actions: untouched", true, true, true, true, false, {}, false},
        {"ActionScript 1 at the end of the actions", false, true, true, true, false,
         {"hold", "finish", "release", "refresh", "restore 2 play", "printed", "dropped", "owner", "update"}, true},
    };
    for (const JobCase& c : cases) {
        SCOPED_TRACE(c.name);
        MoviePlayer<> p(ClipMovie());
        ScriptThread* mc = p.Clip("mc");
        ASSERT_NE(mc, nullptr);
        std::vector<std::string> log;
        PlayerPrintJob home;
        home.holdDisplayContext = [&](bool hold) { log.push_back(hold ? "hold" : "release"); };
        home.refreshView = [&] { log.push_back("refresh"); };
        home.updateDisplayContext = [&] { log.push_back("update"); };
        home.restoreTimeline = [&](ScriptThread* t, int32_t frame, bool play) {
            EXPECT_EQ(t, mc);
            log.push_back("restore " + std::to_string(frame) + (play ? " play" : " stop"));
        };
        home.platformEndPrint = [&](const avm1::PlatformPrintInfo&) { log.push_back("printed"); };
        int owner = 0;
        ASSERT_TRUE(home.Create(&owner, c.as3, [&] { log.push_back("owner"); }));
        EXPECT_FALSE(home.Create(&log, false)) << "one job at a time";
        PrintJobRecord* job = home.Job();
        job->platformJob = std::make_unique<LoggingRenderer>(&log);
        job->printInfo = std::make_unique<avm1::PlatformPrintInfo>();
        if (c.started) job->jobState = PrintJobRecord::kStarted;
        if (c.withTimeline) {
            job->printInfo->timeline = avm1::ClipRef(mc);
            job->printInfo->timelineWasPlaying = true;
            job->savedFrame = 2;
        }
        home.printing = true;
        home.resetting = c.resetting;
        home.EndPrintJob(c.atActionsEnd);
        EXPECT_EQ(log, c.expect);
        EXPECT_EQ(home.Job() == nullptr, c.ends);
        EXPECT_EQ(home.Owner() == nullptr, c.ends);
        EXPECT_EQ(home.printing, !c.ends);
        if (c.ends) {
            EXPECT_TRUE(home.Create(&owner, false)) << "a new job may be made";
        }
    }
}

TEST(PlayerPrintJob, NoJobNothingHappens) {
    PlayerPrintJob home;
    int told = 0;
    home.refreshView = home.updateDisplayContext = [&] { ++told; };
    home.EndPrintJob(false);
    home.EndPrintJob(true);
    home.EndIdleJob(1e9);
    EXPECT_EQ(told, 0);
    EXPECT_EQ(home.Job(), nullptr);
}

// A printed timeline that went before the end: no view or timeline work at all.
TEST(PlayerPrintJob, ATimelineGoneBeforeTheEndIsNotTouched) {
    std::vector<std::string> log;
    PlayerPrintJob home;
    home.restoreTimeline = [&](ScriptThread*, int32_t, bool) { log.push_back("restore"); };
    home.holdDisplayContext = [&](bool) { log.push_back("hold"); };
    home.refreshView = [&] { log.push_back("refresh"); };
    home.updateDisplayContext = [&] { log.push_back("update"); };
    int owner = 0;
    ASSERT_TRUE(home.Create(&owner, false));
    {
        MoviePlayer<> p(ClipMovie());
        home.Job()->printInfo = std::make_unique<avm1::PlatformPrintInfo>();
        home.Job()->printInfo->timeline = avm1::ClipRef(p.Clip("mc"));
        home.Job()->platformJob = std::make_unique<LoggingRenderer>(&log);
        home.Job()->jobState = PrintJobRecord::kStarted;
    }
    home.EndPrintJob(false);
    EXPECT_EQ(log, (std::vector<std::string>{"finish", "dropped"}));
}

TEST(PlayerPrintJob, AnActionScript3JobEndsAfterFifteenIdleSeconds) {
    struct IdleCase {
        const char* name;
        bool as3;
        bool started;
        double idleMs;
        bool ends;
    } cases[] = {
        {"idle 15 s", true, true, 15000, true},
        {"idle just under", true, true, 14999, false},
        {"not started", true, false, 60000, false},
        {"an ActionScript 1 job", false, true, 60000, false},
    };
    for (const IdleCase& c : cases) {
        std::vector<std::string> log;
        PlayerPrintJob home;
        int owner = 0;
        ASSERT_TRUE(home.Create(&owner, c.as3));
        home.Job()->platformJob = std::make_unique<LoggingRenderer>(&log);
        home.Job()->lastActivityTime = 1000;
        if (c.started) home.Job()->jobState = PrintJobRecord::kStarted;
        home.EndIdleJob(1000 + c.idleMs);
        EXPECT_EQ(home.Job() == nullptr, c.ends) << c.name;
        EXPECT_EQ(!log.empty() && log.front() == "finish", c.ends) << c.name;
    }
}

// Both languages drive the player's one job: while the other language's PrintJob holds it, an
// ActionScript 1 and 2 PrintJob does not start, and the end of its frame's actions leaves the
// other's job alone.
TEST(PlayerPrintJob, ActionScript1WaitsForAJobTheOtherLanguageHolds) {
    const Code script = Seq({Let("pj", New("PrintJob", {})), Out(Call(Var("pj"), "start"))});
    SwfBuilder swf(9);
    swf.ShowFrame();
    ActionAssembler a;
    script(a);
    a.Op(kActionStop);
    swf.DoAction(a.Bytes()).ShowFrame();
    MoviePlayer<> p(swf.Build());
    auto home = std::make_shared<PlayerPrintJob>();
    int other = 0;
    ASSERT_TRUE(home->Create(&other, true));
    home->Job()->jobState = PrintJobRecord::kStarted;
    avm1::SetPrintJobHome(p.runner.Interp(), home);
    EXPECT_EQ(&avm1::PrintJobHome(p.runner.Interp()), home.get());
    int dialogs = 0;
    avm1::SetPrintDialog(p.runner.Interp(), [&](avm1::PrintSettings*) { return ++dialogs > 0; });
    p.Frames(1);
    EXPECT_EQ(p.out, "false\n");
    EXPECT_EQ(dialogs, 0);
    EXPECT_EQ(home->Owner(), &other);
}

}  // namespace
