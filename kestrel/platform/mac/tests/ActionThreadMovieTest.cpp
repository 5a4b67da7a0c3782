// A movie's frame actions with a debugger attached: the player hands them to its action
// thread, and what they make and call there is what they make and call on the player's
// own thread.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "kestrel/avm1/interp/ActionCodes.h"
#include "kestrel/platform/host/CoreProfiler.h"
#include "kestrel/platform/mac/tests/LoadingPlayer.h"
#include "kestrel/player/ScriptActionThread.h"

using swftest::ActionAssembler;

namespace {

using avm1::kActionAdd2;
using avm1::kActionCallFunction;
using avm1::kActionCallMethod;
using avm1::kActionGetMember;
using avm1::kActionInitArray;
using avm1::kActionInitObject;
using avm1::kActionNewObject;
using avm1::kActionSetMember;
using avm1::kActionPop;
using avm1::kActionReturn;
using avm1::kActionSetVariable;

// Builds an object, an array and a function and calls natives on them:
// o = {a: 2, b: "x"}; arr = [3, 1, 2]; function twice(n) { return n + n; }
// trace(Math.max(o.a, 7) + "," + arr.sort().join("-") + "," + o.b.toUpperCase() + "," + twice(21));
// Mouse.hide();
std::vector<uint8_t> BuildingMovie()
{
    ActionAssembler twice;
    twice.GetVar("n").GetVar("n").Op(kActionAdd2).Op(kActionReturn);
    ActionAssembler a;
    a.DefineFunction("twice", {"n"}, twice);
    a.Str("o").Str("a").Int(2).Str("b").Str("x").Int(2).Op(kActionInitObject).Op(kActionSetVariable);
    a.Str("arr").Int(2).Int(1).Int(3).Int(3).Op(kActionInitArray).Op(kActionSetVariable);
    a.Int(7).GetVar("o").Str("a").Op(kActionGetMember).Int(2).GetVar("Math").Str("max").Op(kActionCallMethod);
    a.Str(",").Op(kActionAdd2);
    a.Int(0).GetVar("arr").Str("sort").Op(kActionCallMethod).StoreRegister(1).Op(kActionPop);
    a.Str("-").Int(1).Reg(1).Str("join").Op(kActionCallMethod).Op(kActionAdd2);
    a.Str(",").Op(kActionAdd2);
    a.Int(0).GetVar("o").Str("b").Op(kActionGetMember).Str("toUpperCase").Op(kActionCallMethod).Op(kActionAdd2);
    a.Str(",").Op(kActionAdd2);
    a.Int(21).Int(1).Str("twice").Op(kActionCallFunction).Op(kActionAdd2);
    a.Trace();
    a.Int(0).GetVar("Mouse").Str("hide").Op(kActionCallMethod).Op(kActionPop);
    return Parent(a);
}

class ActionThreadMovie : public LoadingPlayer, public ::testing::WithParamInterface<bool> {};

TEST_P(ActionThreadMovie, AFrameRunsAsOnThePlayersOwnThread)
{
    const bool attached = GetParam();
    bool hidden = false;
    bool onThread = false;
    ScriptPointer& pointer = scripts_.List().scriptPointer;
    pointer.changed = [&] {
        hidden = pointer.hidden;
        onThread = player_.ActionThread().IsOnActionThread();
    };
    if (attached)
        player_.DebuggerAttached();
    Play(BuildingMovie());
    EXPECT_EQ(traces, std::vector<std::string>{"7,1-2-3,X,42"});
    EXPECT_TRUE(hidden);
    EXPECT_EQ(onThread, attached);
    EXPECT_EQ(player_.ActionThread().IsStarted(), attached);
    EXPECT_FALSE(player_.PausedOnActionThread());
    player_.DebuggerDetached();
    EXPECT_FALSE(player_.ActionThread().IsStarted());
}

// A debugger that is there and asks for nothing.
struct QuietDebugger : PlayerDebuggerLink {
    bool IsConnected() override { return true; }
    void Trace(const char*) override {}
    void MessageEvent(int32_t, int32_t, const char* const*) override {}
    void Event(int32_t) override {}
};

// l = new Object(); l.onKeyDown = function () { trace("key"); }; Key.addListener(l);
// trace("set"); Mouse.hide(); trace("done");
std::vector<uint8_t> ListeningMovie()
{
    ActionAssembler key;
    key.Str("key").Trace();
    ActionAssembler a;
    a.Str("l").Int(0).Str("Object").Op(kActionNewObject).Op(kActionSetVariable);
    a.GetVar("l").Str("onKeyDown").DefineFunction("", {}, key).Op(kActionSetMember);
    a.GetVar("l").Int(1).GetVar("Key").Str("addListener").Op(kActionCallMethod).Op(kActionPop);
    a.Str("set").Trace();
    a.Int(0).GetVar("Mouse").Str("hide").Op(kActionCallMethod).Op(kActionPop);
    a.Str("done").Trace();
    return Parent(a);
}

// The frame stops at a breakpoint (in the native it calls, here): the player's thread is
// given the run back, and a key meanwhile reaches no script; once the debugger lets the
// frame go on, it ends and the next key runs the listener on the action thread.
class ActionThreadStop : public LoadingPlayer {
protected:
    ~ActionThreadStop() override { player_.debugger = nullptr; }
    // Plays the listening movie, with a debugger attached, to its stop in Mouse.hide.
    void PlayToTheStop()
    {
        player_.debugger = &link;
        player_.DebuggerAttached();
        scripts_.List().scriptPointer.changed = [this, stop = stop] { stop->push_back(player_.EnterBreak()); };
        Play(ListeningMovie());
        ASSERT_TRUE(player_.PausedOnActionThread());
        EXPECT_EQ(traces, std::vector<std::string>{"set"});
    }
    QuietDebugger link;
    // What each stop answered, kept apart from the fixture the script may outlive.
    std::shared_ptr<std::vector<bool>> stop = std::make_shared<std::vector<bool>>();
};

TEST_F(ActionThreadStop, AKeyWhileAScriptWaitsThereRunsNoScript)
{
    ASSERT_NO_FATAL_FAILURE(PlayToTheStop());
    scripts_.DeliverKey(true, 65, 'a', 8);
    scripts_.RunActions();
    EXPECT_EQ(traces, std::vector<std::string>{"set"});
    player_.ResumeFromBreak(true);
    EXPECT_FALSE(player_.PausedOnActionThread());
    EXPECT_EQ(*stop, std::vector<bool>{true});
    EXPECT_EQ(traces, (std::vector<std::string>{"set", "done"}));
    scripts_.DeliverKey(true, 65, 'a', 8);
    EXPECT_EQ(traces, (std::vector<std::string>{"set", "done", "key"}));
    player_.DebuggerDetached();
}

// The player shuts down while the frame waits at its stop: the stop is told the script must
// end (this native's own stop goes on to the frame's end) before the player's movies and
// services go, and the thread quits.
TEST_F(ActionThreadStop, ThePlayerShuttingDownEndsTheWaitingScript)
{
    ASSERT_NO_FATAL_FAILURE(PlayToTheStop());
    player_.debugger = nullptr;
    player_.Shutdown();
    EXPECT_EQ(*stop, std::vector<bool>{false});
    EXPECT_EQ(traces, (std::vector<std::string>{"set", "done"}));
    EXPECT_FALSE(player_.ActionThread().IsStarted());
    EXPECT_FALSE(player_.PausedOnActionThread());
}

INSTANTIATE_TEST_SUITE_P(DebuggerAttached, ActionThreadMovie, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "Attached" : "Alone"; });

}  // namespace

namespace {

// A connected debugger that keeps the lines the movie's script traced.
struct TraceListeningDebugger : QuietDebugger {
    void ScriptTraced(const char* text) override { traced.push_back(text); }
    std::vector<std::string> traced;
};

class TracedLines : public LoadingPlayer {
protected:
    ~TracedLines() override { player_.debugger = nullptr; }
};

// What a movie traces goes to the trace output and, while one is connected, to the debugger.
TEST_F(TracedLines, ReachAConnectedDebuggerToo)
{
    TraceListeningDebugger link;
    player_.debugger = &link;
    ActionAssembler a;
    a.Str("one").Trace();
    a.Str("two").Trace();
    Play(Parent(a));
    EXPECT_EQ(traces, (std::vector<std::string>{"one", "two"}));
    EXPECT_EQ(link.traced, (std::vector<std::string>{"one", "two"}));
}

// A line the profiler takes (here its console echo) goes to none of the other outputs.
TEST_F(TracedLines, ThatTheProfilerTakesReachNothingElse)
{
    TraceListeningDebugger link;
    player_.debugger = &link;
    ActionAssembler a;
    a.Str("one").Trace();
    CoreProfiler::SetConsoleSpew(true);
    CoreProfiler::SetLogCategoryLevel(CoreProfiler::kTraceCategory, 4);
    testing::internal::CaptureStdout();
    Play(Parent(a));
    const std::string echoed = testing::internal::GetCapturedStdout();
    CoreProfiler::SetLogCategoryLevel(CoreProfiler::kTraceCategory, CoreProfiler::kLevelOff);
    CoreProfiler::SetConsoleSpew(false);
    EXPECT_NE(echoed.find("one\n"), std::string::npos) << echoed;
    EXPECT_TRUE(traces.empty());
    EXPECT_TRUE(link.traced.empty());
}

}  // namespace
