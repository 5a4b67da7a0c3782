// Script timers in a playing movie, on a clock the test moves: the order they fire in, their
// ids, timers stopped from their own callbacks, what their callbacks queue on the timelines,
// and the timers of clips that went away.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "kestrel/avm1/interp/ActionDebugAgent.h"
#include "kestrel/avm1/interp/Interpreter.h"
#include "kestrel/avm1/tests/ClipMovie.h"
#include "kestrel/avm1/tests/MoviePlayer.h"
#include "kestrel/avm1/tests/QuietNoticeSink.h"
#include "kestrel/avm1/tests/ScriptCode.h"
#include "kestrel/player/HeadlessPlayer.h"
#include "kestrel/player/IntervalMgr.h"
#include "kestrel/player/PlatformGlobals.h"
#include "vm/builtins/RandomDelay.h"

namespace {

using namespace avm1test;

struct StepClock : IntervalClock {
    double now = 1000;
    double CurrentTime() override { return now; }
    double NextFrameTime() override { return now; }
    double FramePeriod() override { return 1000.0 / 12; }
    int32_t ActiveMovieVersion() override { return 8; }
};

// A movie whose sprite "mc" (depth 1) traces "two" on its second frame; `script` runs on the
// main timeline's first frame.
std::vector<uint8_t> TwoFrameClipMovie(const Code& script) {
    swftest::SwfBuilder inner(8);
    ActionAssembler stop;
    stop.Op(kActionStop);
    inner.DoAction(stop.Bytes()).ShowFrame();
    ActionAssembler two;
    two.Str("two").Trace().Op(kActionStop);
    inner.DoAction(two.Bytes()).ShowFrame();
    return ClipMovie(8, script, inner);
}

struct TimedMovie {
    explicit TimedMovie(const Code& script, const std::string& url = "")
        : player(TwoFrameClipMovie(script), url, "",
                 [this](MoviePlayer<>& p) { p.runner.Interp().intervals = &timers; }) {}
    ~TimedMovie() {
        avm1::Interpreter::Entry entry(player.runner.Interp().Heap());
        timers.Clear();
    }
    // The clock moves past every timer's interval and the frame's pass runs.
    std::string Pass() {
        const size_t before = player.out.size();
        clock.now += 200;
        {
            avm1::Interpreter::Entry entry(player.runner.Interp().Heap());
            timers.ServiceAll();
        }
        return player.out.substr(before);
    }
    std::string Run(const Code& code) {
        const size_t before = player.out.size();
        ActionAssembler a;
        code(a);
        const std::vector<uint8_t> bytes = a.Bytes();
        player.runner.Interp().RunBlock(bytes.data(), int32_t(bytes.size()), 8, player.movie.get());
        player.runner.RunQueued();
        return player.out.substr(before);
    }

    StepClock clock;
    IntervalMgr timers{clock};
    MoviePlayer<> player;
};

// Timers due in one pass fire in the order they were made; a timeout fires once, an interval
// cleared inside its own callback never again, and ids keep counting after a clear.
TEST(ScriptTimers, FireInIdOrderAndStopFromTheirOwnCallback) {
    TimedMovie m(Seq({Let("a", Global("setInterval", {Fn({}, Out(S("a"))), I(100)})),
                      Let("b", Global("setTimeout", {Fn({}, Out(S("b"))), I(100)})),
                      Let("c", Global("setInterval", {Fn({}, Seq({Out(S("c")), Do(Global("clearInterval", {Var("c")}))})),
                                                      I(100)})),
                      Out(Call(Arr({Var("a"), Var("b"), Var("c")}), "join", {S(",")}))}));
    EXPECT_EQ(m.player.out, "1,2,3\n");
    EXPECT_EQ(m.Pass(), "a\nb\nc\n");
    EXPECT_EQ(m.Pass(), "a\n");
    EXPECT_EQ(m.timers.Count(), 1u);
    EXPECT_EQ(m.Run(Seq({Do(Global("clearInterval", {Var("a")})),
                         Out(Global("setTimeout", {Fn({}, Out(S("d"))), I(100)}))})),
              "4\n");
    EXPECT_EQ(m.Pass(), "d\n");
    EXPECT_EQ(m.Pass(), "");
    EXPECT_EQ(m.timers.Count(), 0u);
}

// The arguments given as objects are converted once, before the call is checked: a method
// name's toString runs even when the interval is missing, and the timer keeps the name it gave.
TEST(ScriptTimers, ObjectArgumentsAreConvertedFirst) {
    const Code name = Obj({{"toString", Fn({}, Seq({Out(S("named")), Return(S("m"))}))}});
    const Code every = Obj({{"valueOf", Fn({}, Seq({Out(S("valued")), Return(I(100))}))}});
    TimedMovie m(Seq({Let("o", Obj({{"m", Fn({}, Out(S("fired")))}})),
                      Out(TypeOf(Global("setInterval", {Var("o"), name, U}))),
                      Out(Global("setTimeout", {Var("o"), name, every}))}));
    EXPECT_EQ(m.player.out, "named\nundefined\nvalued\nnamed\n1\n");
    EXPECT_EQ(m.Pass(), "fired\n");
    // A target that is no object is refused only after both were converted.
    EXPECT_EQ(m.Run(Out(TypeOf(Global("setInterval", {I(5), name, every})))), "valued\nnamed\nundefined\n");
    EXPECT_EQ(m.Run(Out(TypeOf(Global("setTimeout", {S("f"), name, every})))), "valued\nnamed\nundefined\n");
}

// A timer's method, found by name on a prototype of its object, takes its super from that
// prototype, though the function was stored on another one first.
TEST(ScriptTimers, AMethodByNameTakesItsSuperFromThePrototypeThatHoldsIt) {
    const Code proto = S("__proto__");
    TimedMovie m(Seq({Let("a", Obj({{"m", Fn({}, Return(S("A")))}})), Let("x", Obj({{"m", Fn({}, Return(S("X")))}})),
                      Let("b", Obj({})), Put(Var("b"), proto, Var("a")),
                      Put(Var("b"), S("m"), Fn({}, Out(Op2(S("S"), Call(Var("super"), "m"), kActionAdd2)))),
                      Let("d", Obj({{"m", Get(Var("b"), S("m"))}})),
                      Put(Var("d"), proto, Var("x")), Let("o", Obj({})), Put(Var("o"), proto, Var("d")),
                      Do(Global("setTimeout", {Var("o"), S("m"), I(100)}))}));
    EXPECT_EQ(m.Pass(), "SX\n");
}

// Each callback starts after a random part of the player's event jitter, read from its
// settings for the root movie's host; none where it is off.
TEST(ScriptTimers, CallbacksWaitForTheEventJitter) {
    const struct {
        const char* what;
        std::vector<std::pair<const char*, const char*>> settings;
        uint64_t waits;
    } cases[] = {
        {"default", {}, 3},
        {"configured", {{"EventJitterMicroseconds", "5"}}, 3},
        {"off", {{"EventJitterMicroseconds", "0"}}, 0},
        {"exempt host", {{"InsecureJitterDisabledDomain", "movies.example.org"}}, 0},
    };
    for (const auto& c : cases) {
        TimedMovie m(Seq({Do(Global("setInterval", {Fn({}, Out(S("a"))), I(100)})),
                          Do(Global("setTimeout", {Fn({}, Out(S("b"))), I(100)}))}),
                     "http://movies.example.org/a.swf");
        PlatformGlobals globals;
        for (const auto& [key, value] : c.settings) globals.ApplySetting(key, value);
        HeadlessPlayer player(&globals, m.player.runner.Interp().Heap());
        m.player.runner.Loads()->streamPlayer = &player;
        EXPECT_EQ(m.Pass(), "a\nb\n") << c.what;
        EXPECT_EQ(m.Pass(), "a\n") << c.what;
        m.player.runner.Loads()->streamPlayer = nullptr;
        EXPECT_EQ(m.player.runner.Interp().callJitterWaits, c.waits) << c.what;
    }
}

// The jitter is read for the root movie's host once and kept by the player until its reset: the
// movie that comes after the reset is judged by its own host.
TEST(ScriptTimers, TheJitterIsReadAgainForTheMovieAfterThePlayerReset) {
    TimedMovie m(Seq({}), "http://movies.example.org/a.swf");
    PlatformGlobals globals;
    globals.ApplySetting("TimerJitterMicroseconds", "300");
    globals.ApplySetting("InsecureJitterDisabledDomain", "exempt.example.org");
    HeadlessPlayer player(&globals, m.player.runner.Interp().Heap());
    m.player.runner.Loads()->streamPlayer = &player;
    EXPECT_EQ(m.player.runner.EventJitterMicros(), 20u);
    EXPECT_EQ(m.player.runner.TimerJitterMicros(), 300u);
    m.player.movie->url = "http://exempt.example.org/b.swf";
    EXPECT_EQ(m.player.runner.EventJitterMicros(), 20u) << "kept until the reset";
    player.ResetPlayer(false);
    EXPECT_EQ(m.player.runner.EventJitterMicros(), 0u);
    EXPECT_EQ(m.player.runner.TimerJitterMicros(), 0u);
    m.player.runner.Loads()->streamPlayer = nullptr;
}

// The script timer and the current time of a Date (made, or as text from Date called as a
// function) are clocks scripts read: with the player's timer jitter for the root movie's host
// each reading draws where inside the busy wait it falls; without one nothing is drawn.
TEST(ScriptTimers, TheTimerAndDatesOfNowAreReadInsideTheTimerJitter) {
    const Code timer = [](ActionAssembler& a) { a.Op(kActionGetTime); };
    const struct {
        const char* what;
        Code read;
        const char* seen;
    } reads[] = {
        {"getTimer", Op2(timer, I(0), kActionLess2), "false"},
        {"new Date", Op2(Call(New("Date", {}), "getTime"), I(0), kActionLess2), "false"},
        {"Date()", TypeOf(Global("Date", {})), "string"},
    };
    const struct {
        const char* what;
        std::vector<std::pair<const char*, const char*>> settings;
        bool draws;
    } cases[] = {
        {"configured", {{"TimerJitterMicroseconds", "1000"}}, true},
        {"off", {{"TimerJitterMicroseconds", "0"}}, false},
        {"exempt host", {{"TimerJitterMicroseconds", "1000"}, {"InsecureJitterDisabledDomain", "movies.example.org"}},
         false},
    };
    for (const auto& c : cases) {
        for (const auto& r : reads) {
            TimedMovie m(Seq({}), "http://movies.example.org/a.swf");
            PlatformGlobals globals;
            globals.ApplySetting("EventJitterMicroseconds", "0");
            for (const auto& [key, value] : c.settings) globals.ApplySetting(key, value);
            HeadlessPlayer player(&globals, m.player.runner.Interp().Heap());
            m.player.runner.Loads()->streamPlayer = &player;
            const uint64_t before = corvex::jitterGeneratorState();
            EXPECT_EQ(m.Run(Out(r.read)), std::string(r.seen) + "\n") << c.what << ", " << r.what;
            EXPECT_EQ(corvex::jitterGeneratorState() != before, c.draws) << c.what << ", " << r.what;
            m.player.runner.Loads()->streamPlayer = nullptr;
        }
    }
}

// The player's event callbacks wait for the jitter as its timers do; calls that running code
// makes (a broadcast) do not.
TEST(ScriptTimers, EventCallbacksWaitForTheEventJitterAndCallsFromCodeDoNot) {
    TimedMovie m(Seq({Let("o", Obj({{"onData", Fn({}, Out(S("data")))}})),
                      Do(Call(Var("AsBroadcaster"), "initialize", {Var("o")})),
                      Do(Call(Var("o"), "addListener", {Var("o")}))}),
                 "http://movies.example.org/a.swf");
    PlatformGlobals globals;
    HeadlessPlayer player(&globals, m.player.runner.Interp().Heap());
    m.player.runner.Loads()->streamPlayer = &player;
    avm1::Interpreter& in = m.player.runner.Interp();
    EXPECT_EQ(m.Run(Do(Call(Var("o"), "broadcastMessage", {S("onData")}))), "data\n");
    EXPECT_EQ(in.callJitterWaits, 0u);
    {
        avm1::Interpreter::Entry entry(in.Heap());
        avm1::ScriptObject* o = in.GetMemberUtf8(in.ClipObject(m.player.movie.get()), "o").AsObject();
        ASSERT_NE(o, nullptr);
        EXPECT_TRUE(in.CallHandler(o, "onData", {}, 8));
    }
    EXPECT_EQ(m.player.out, "data\ndata\n");
    EXPECT_EQ(in.callJitterWaits, 1u);
    m.player.runner.Loads()->streamPlayer = nullptr;
}

// Timers due while code is held on another thread (a debugger's stop) do not run beside it:
// their callbacks are made after the run while a debugger is connected, and the intervals
// count from then.
TEST(ScriptTimers, TimersDueWhileCodeIsHeldElsewhereWaitForTheRun) {
    struct Debugger final : avm1test::QuietNoticeSink {
        bool DebuggerConnected() const override { return true; }
    } debugger;
    TimedMovie m(Seq({Let("o", Obj({{"m", Fn({"x"}, Out(Op2(S("m"), Var("x"), kActionStringAdd)))}})),
                      Do(Global("setInterval", {Fn({"x"}, Out(Op2(S("f"), Var("x"), kActionStringAdd))), I(100), I(1)})),
                      Do(Global("setTimeout", {Var("o"), S("m"), I(100), I(2)}))}));
    avm1::Interpreter& in = m.player.runner.Interp();
    in.SetNoticeSink(&debugger);
    {
        avm1::Interpreter::Entry entry(in.Heap());
        in.Global()->SetMemberByName("handOver", avm1::ScriptAtom::Object(in.NewNative([&](avm1::NativeCall&) {
            std::thread frames([&] {
                m.clock.now += 200;
                m.timers.ServiceAll();
            });
            frames.join();
            // The run goes on 50 ms longer.
            m.clock.now += 50;
            in.Trace("held");
            return avm1::ScriptAtom();
        })));
    }
    EXPECT_EQ(m.Run(Seq({Do(Global("handOver", {})), Out(S("ran"))})), "held\nran\nf1\nm2\n");
    EXPECT_EQ(in.DeferredCallCount(), 0u);
    // The interval counts from the callback made after the run: due again 100 ms after it,
    // not after the time it fell due.
    auto after = [&](double ms) {
        const size_t before = m.player.out.size();
        m.clock.now += ms;
        avm1::Interpreter::Entry entry(in.Heap());
        m.timers.ServiceAll();
        return m.player.out.substr(before);
    };
    EXPECT_EQ(after(60), "");
    EXPECT_EQ(after(50), "f1\n");
    EXPECT_EQ(m.timers.Count(), 1u);
    in.SetNoticeSink(nullptr);
}

// What a callback queues on a timeline (the frame actions of a goto) runs as soon as the
// callback returns, before the next timer's callback.
TEST(ScriptTimers, ActionsACallbackQueuesRunRightAfterIt) {
    TimedMovie m(Seq({Put(Var("mc"), S("t"), Fn({}, Seq({Out(S("cb")), Do(Call(Var("mc"), "gotoAndStop", {I(2)})),
                                                         Do(Global("clearInterval", {Var("one")}))}))),
                      Let("one", Global("setInterval", {Var("mc"), S("t"), I(100)})),
                      Let("two", Global("setInterval", {Fn({}, Seq({Out(S("next")),
                                                                    Do(Global("clearInterval", {Var("two")}))})),
                                                        I(100)}))}));
    EXPECT_EQ(m.Pass(), "cb\ntwo\nnext\n");
}

// A timer calling a method of a clip stops once the clip is removed, and is dropped at the end
// of that pass; a timer of a plain object goes on.
TEST(ScriptTimers, TimersOfARemovedClipAreDropped) {
    TimedMovie m(Seq({Let("c", Call(Var("_root"), "createEmptyMovieClip", {S("c"), I(5)})),
                      Put(Var("c"), S("t"), Fn({}, Out(S("clip")))),
                      Let("o", Obj({{"t", Fn({}, Out(S("object")))}})),
                      Do(Global("setInterval", {Var("c"), S("t"), I(100)})),
                      Do(Global("setInterval", {Var("o"), S("t"), I(100)}))}));
    EXPECT_EQ(m.Pass(), "clip\nobject\n");
    m.Run(Do(Call(Var("c"), "removeMovieClip")));
    EXPECT_EQ(m.Pass(), "object\n");
    EXPECT_EQ(m.timers.Count(), 1u);
}

}  // namespace
