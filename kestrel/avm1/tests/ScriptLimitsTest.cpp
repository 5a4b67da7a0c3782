// A movie's ScriptLimits tag sets how deep the interpreter's calls may nest and how long a
// script may run; what the tag leaves unset is the player's default.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "kestrel/avm1/tests/MoviePlayer.h"
#include "kestrel/avm1/tests/ScriptCode.h"
#include "kestrel/swf/tests/support/SwfBuilder.h"

namespace {

using namespace avm1test;

TEST(ScriptLimitsTag, SetsTheInterpretersRecursionDepthAndTimeLimit) {
    struct Row {
        const char* name;
        bool tag;
        uint16_t depth;
        uint8_t seconds;
        int32_t recursion;
        int32_t timeoutMs;
    } rows[] = {
        {"no tag", false, 0, 0, 256, 15000},
        {"both given", true, 40, 2, 40, 2000},
        {"neither given", true, 0, 0, 256, 15000},
        {"a deeper limit and a longer time, cut to a minute", true, 1000, 100, 1000, 60000},
    };
    // a.m calls itself without end, where the limit is small enough for the test's stack.
    const Code recurse = Seq({Let("a", Obj({{"m", Fn({}, Do(Call(Var("this"), "m")))}})), Do(Call(Var("a"), "m"))});
    for (const Row& r : rows) {
        ActionAssembler frame;
        if (r.recursion <= 256) recurse(frame);
        swftest::SwfBuilder swf(6);
        if (r.tag) swf.Tag(65, {uint8_t(r.depth & 0xFF), uint8_t(r.depth >> 8), r.seconds, 0});
        swf.DoAction(frame.Bytes()).ShowFrame();
        MoviePlayer<> p(swf.Build());
        EXPECT_EQ(p.runner.Interp().RecursionLimit(), r.recursion) << r.name;
        EXPECT_EQ(p.runner.Interp().TimeoutMs(), r.timeoutMs) << r.name;
        if (r.recursion <= 256) {
            EXPECT_EQ(p.runner.Aborts(), 1) << r.name;
            EXPECT_NE(p.out.find("Error: " + std::to_string(r.recursion) + " levels of recursion"), std::string::npos)
                << r.name << ": " << p.out;
        }
    }
}

// Calls that nest on the machine stack (a function that calls itself, a conversion that runs
// toString, a compare function that sorts again, a function that a native calls) stop with the
// recursion message when the stack runs short, however deep the movie lets its calls go.
TEST(ScriptLimitsTag, CallsNestedOnTheMachineStackStopBeforeItEnds) {
    const struct Row {
        const char* name;
        Code code;
    } rows[] = {
        {"a function that calls itself", Seq({Let("f", Fn({}, Do(Global("f", {})))), Do(Global("f", {}))})},
        {"toString that converts its object",
         Seq({Let("o", Obj({{"toString", Fn({}, Return(Global("String", {Var("this")})))}})),
              Out(Global("String", {Var("o")}))})},
        {"a compare function that sorts",
         Seq({Let("a", Arr({I(2), I(1)})),
              Let("f", Fn({"x", "y"}, Seq({Do(Call(Var("a"), "sort", {Var("f")})), Return(I(0))}))),
              Do(Call(Var("a"), "sort", {Var("f")}))})},
        {"a function that Function.call runs",
         Seq({Let("f", Fn({}, Do(Call(Var("f"), "call", {N})))), Do(Call(Var("f"), "call", {N}))})},
    };
    for (const Row& r : rows) {
        ActionAssembler frame;
        Seq({r.code, Out(S("after"))})(frame);
        swftest::SwfBuilder swf(6);
        // The deepest limit a movie can ask for.
        swf.Tag(65, {0xFF, 0xFF, 15, 0});
        swf.DoAction(frame.Bytes()).ShowFrame();
        MoviePlayer<> p(swf.Build());
        EXPECT_EQ(p.runner.Aborts(), 1) << r.name;
        EXPECT_NE(p.out.find(" levels of recursion were exceeded"), std::string::npos) << r.name << ": " << p.out;
        // Everything that ran stopped.
        EXPECT_EQ(p.out.find("after"), std::string::npos) << r.name << ": " << p.out;
    }
}

// The player judges its limits by the version of the code running now: the display list
// tells it the running block's movie version while the block runs, and 0 between blocks.
TEST(RunningActionVersion, IsTheRunningBlocksMovieVersionAndZeroBetweenBlocks) {
    for (uint8_t version : {5, 9}) {
        ActionAssembler frame;
        Out(S("x"))(frame);
        swftest::SwfBuilder swf(version);
        swf.DoAction(frame.Bytes()).ShowFrame();
        const std::vector<uint8_t> bytes = swf.Build();
        DisplayList list;
        std::vector<int32_t> seen;
        avm1::ActionRunner runner(list, nullptr, [&](const std::string&) { seen.push_back(list.RunningActionVersion()); });
        ScriptPlayer movie(&list);
        list.RegisterTimeline(&movie);
        movie.PushStreamData(bytes.data(), int32_t(bytes.size()));
        movie.FinishStreamData();
        movie.StreamComplete(true);
        runner.SetRoot(&movie);
        EXPECT_EQ(list.RunningActionVersion(), 0) << int(version);
        runner.RunQueued();
        EXPECT_EQ(seen, std::vector<int32_t>{version}) << int(version);
        EXPECT_EQ(list.RunningActionVersion(), 0) << int(version);
    }
}

}  // namespace

namespace {

using namespace avm1test;

// A timeline seek may take long (a seek back rebuilds the timeline from its first frame): the
// time limit is looked at right after one, not only after the usual count of actions.
TEST(ScriptTimeLimit, IsCheckedRightAfterATimelineSeek) {
    ActionAssembler loop;
    Let("i", I(0))(loop);
    loop.Label("top");
    Let("i", Op2(Var("i"), I(1), kActionAdd2))(loop);
    loop.Op(kActionNextFrame).Op(kActionPrevFrame).Jump("top");
    swftest::SwfBuilder swf(8);
    swf.DoAction(loop.Bytes()).ShowFrame().ShowFrame().ShowFrame();
    const std::vector<uint8_t> bytes = swf.Build();

    // A limit already passed when the first look comes.
    MoviePlayer<> p(bytes, "", "", [](MoviePlayer<>& m) { m.runner.Interp().SetLimits(0, 0); });
    EXPECT_EQ(p.runner.Aborts(), 1);
    EXPECT_NE(p.out.find("time limit"), std::string::npos) << p.out;

    ActionAssembler show;
    Out(Var("i"))(show);
    p.out.clear();
    const std::vector<uint8_t> code = show.Bytes();
    p.runner.Interp().RunBlock(code.data(), int32_t(code.size()), 8, p.movie.get());
    EXPECT_EQ(p.out, "1\n");
}

// A run the limit stopped leaves the count of actions to the next look as it was: the next
// endless run is stopped too.
TEST(ScriptTimeLimit, StopsEachRunAfterTheFirstItStopped) {
    ActionAssembler loop;
    loop.Label("top");
    loop.Jump("top");
    const std::vector<uint8_t> code = loop.Bytes();
    std::string out;
    avm1::Interpreter interp([&](const std::string& line) { out += line + "\n"; });
    interp.SetLimits(256, 0);
    for (int run = 1; run <= 3; ++run) {
        EXPECT_FALSE(interp.RunBlock(code.data(), int32_t(code.size()), 8, nullptr)) << "run " << run;
        interp.ClearAbort();
    }
    size_t stops = 0;
    for (size_t at = out.find("time limit"); at != std::string::npos; at = out.find("time limit", at + 1))
        ++stops;
    EXPECT_EQ(stops, 3u) << out;
}

// The time count runs out at an action the byte reader runs (the first of the block, after a
// timeline seek asked for an early look) or at the loop's own operations in turn: either way
// the passed limit stops the run before its end.
TEST(ScriptTimeLimit, IsCheckedWhereverTheCountRunsOut) {
    const auto loop = [](bool readerActionInside) {
        ActionAssembler a;
        a.Op(kActionGetTime).Op(kActionPop);
        a.Int(0).StoreRegister(1).Op(kActionPop);
        a.Label("top");
        a.Reg(1).Int(100000).Op(kActionLess2).Op(kActionNot).If("end");
        if (readerActionInside)
            a.Op(kActionGetTime).Op(kActionPop);
        a.Reg(1).Op(kActionIncrement).StoreRegister(1).Op(kActionPop).Jump("top");
        a.Label("end").Str("done").Trace();
        return a.Bytes();
    };
    const struct {
        const char* name;
        bool readerActionInside;
        bool dueAtOnce;
    } cases[] = {
        {"early look at the reader's first action", false, true},
        {"early look, reader actions in the loop", true, true},
        {"usual count, loop of quick operations", false, false},
        {"usual count, reader actions in the loop", true, false},
    };
    for (const auto& c : cases) {
        const std::vector<uint8_t> code = loop(c.readerActionInside);
        std::string out;
        avm1::Interpreter interp([&](const std::string& line) { out += line + "\n"; });
        interp.SetLimits(256, 0);
        if (c.dueAtOnce)
            interp.DueTimeCheck();
        EXPECT_FALSE(interp.RunBlock(code.data(), int32_t(code.size()), 8, nullptr)) << c.name;
        EXPECT_NE(out.find("time limit"), std::string::npos) << c.name << ": " << out;
        EXPECT_EQ(out.find("done"), std::string::npos) << c.name << ": " << out;
    }
}

// A pass over the queued blocks is one run for the time limit. Here every block is short and
// queues the next (each copy of the clip runs its first frame, which copies the clip again):
// the chain is stopped by the limit, not by the count the script gives itself.
TEST(ScriptTimeLimit, HoldsAcrossBlocksQueuedDuringOnePass) {
    constexpr int32_t kMostCopies = 20000;
    auto count = [] { return Get(Var("_root"), S("n")); };
    ActionAssembler copy;
    Put(Var("_root"), S("n"), Op2(count(), I(1), kActionAdd2))(copy);
    Op2(count(), I(kMostCopies), kActionLess2)(copy);
    copy.Op(kActionNot).If("end");
    Do(Call(Var("this"), "duplicateMovieClip", {Op2(S("c"), count(), kActionAdd2), count()}))(copy);
    copy.Label("end");
    swftest::SwfBuilder inner(6);
    inner.DoAction(copy.Bytes()).ShowFrame();
    const std::string name = "c0";
    swftest::SwfBuilder swf(6);
    swf.DefineSprite(1, inner).PlaceObject2(1, 1, nullptr, &name).ShowFrame();
    const std::vector<uint8_t> bytes = swf.Build();

    MoviePlayer<> p(bytes, "", "", [](MoviePlayer<>& m) { m.runner.Interp().SetLimits(0, 0); });
    EXPECT_EQ(p.runner.Aborts(), 1);
    EXPECT_NE(p.out.find("time limit"), std::string::npos) << p.out;
    ActionAssembler show;
    Out(Op2(count(), I(kMostCopies), kActionLess2))(show);
    p.out.clear();
    const std::vector<uint8_t> code = show.Bytes();
    p.runner.Interp().RunBlock(code.data(), int32_t(code.size()), 6, p.movie.get());
    EXPECT_EQ(p.out, "true\n");
}

}  // namespace
