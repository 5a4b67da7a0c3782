// A Timer of a movie whose player stops at a breakpoint: the time the player stood stopped is
// not the Timer's, so when the stop ends no tick falls due at once; the period goes on from
// where it was.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "kestrel/api/PlayerScriptHost.h"
#include "kestrel/api/tests/support/DocumentSource.h"
#include "kestrel/api/tests/support/ScriptMovieBuilder.h"
#include "kestrel/api/tests/support/ScriptMovieHarness.h"
#include "kestrel/player/IntervalMgr.h"
#include "kestrel/player/ScriptActionThread.h"
#include "kestrel/player/tests/PlayerTestSupport.h"

using namespace kestrel_api_test;

namespace {

// The document starts a repeating Timer of 100 ms whose listener traces "tick".
std::string TickingSource() {
    const std::string ctor = TimerWithTickListener(100, 0) + "        getlocal1\n        callpropvoid start, 0\n";
    const std::string members = R"(    method onTick(e:*) : void {
        findpropstrict trace
        pushstring "tick"
        callpropvoid trace, 1
        returnvoid
    }
)";
    return DocumentSource(ctor, members);
}

// A debugger that is there and asks for nothing.
struct QuietDebugger : PlayerDebuggerLink {
    bool IsConnected() override { return true; }
    void Trace(const char*) override {}
    void MessageEvent(int32_t, int32_t, const char* const*) override {}
    void Event(int32_t) override {}
};

}  // namespace

TEST(TimerDebuggerPause, AStopInTheDebuggerGivesItsTimeBackToTheTimers) {
    if (!corvex::GCHeap::instance()) corvex::GCHeap::createInstance(corvex::GCHeapSettings());
    Movie m;
    PlatformGlobals globals;
    // 30 frames a second: the Timer is slower than a frame and keeps its own period.
    TestMovie root{30};
    auto player = std::make_unique<TestPlayer>(&globals, &m.gc);
    player->SetRootMovie(&root);
    QuietDebugger debugger;
    player->debugger = &debugger;
    IntervalMgr* timers = player->Intervals();
    ASSERT_NE(timers, nullptr);
    m.host.SetIntervals(timers);
    MovieSpec spec;
    spec.source = TickingSource();
    m.Load(BuildMovie(spec));
    ASSERT_TRUE(m.lines.empty()) << Joined(m.lines);
    auto at = [&](int32_t t) {
        player->now.store(t);
        timers->ServiceAll();
    };
    at(1100);
    ASSERT_EQ(m.lines, std::vector<std::string>{"tick"});
    // 40 ms into the next period a script stops at a breakpoint, for five seconds.
    at(1140);
    player->DebuggerAttached();
    ASSERT_TRUE(player->ActionThread().IsStarted());
    bool wentOn = false;
    player->DoActions([&] { wentOn = player->EnterBreak(); });
    ASSERT_TRUE(player->PausedOnActionThread());
    player->now.store(6140);
    player->ResumeFromBreak(true);
    ASSERT_FALSE(player->PausedOnActionThread());
    EXPECT_TRUE(wentOn);
    // The 60 ms left of the period, then one tick a period: no tick for the stop.
    at(6150);
    EXPECT_EQ(m.lines.size(), 1u) << Joined(m.lines);
    at(6200);
    EXPECT_EQ(m.lines.size(), 2u) << Joined(m.lines);
    at(6250);
    EXPECT_EQ(m.lines.size(), 2u) << Joined(m.lines);
    at(6300);
    EXPECT_EQ(m.lines.size(), 3u) << Joined(m.lines);
    player->DebuggerDetached();
    m.host.SetIntervals(nullptr);
    player->debugger = nullptr;
    player.reset();
}
