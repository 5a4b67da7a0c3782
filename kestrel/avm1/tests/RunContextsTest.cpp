#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "kestrel/avm1/interp/ActionCodes.h"
#include "kestrel/avm1/interp/ActionDebugAgent.h"
#include "kestrel/avm1/interp/Interpreter.h"
#include "kestrel/avm1/tests/MoviePlayer.h"
#include "kestrel/avm1/tests/TestSecurityContexts.h"
#include "kestrel/net/security/SecurityScopes.h"
#include "kestrel/render/DisplayList.h"
#include "kestrel/render/displaylist/ActionContext.h"
#include "kestrel/render/displaylist/ActionList.h"
#include "kestrel/swf/MovieDebugInfo.h"
#include "kestrel/swf/ScriptPlayer.h"
#include "kestrel/swf/tests/support/ActionAssembler.h"
#include "kestrel/swf/tests/support/SwfBuilder.h"

namespace {

using namespace avm1;
using swftest::ActionAssembler;

constexpr uint16_t kBareCall = kSuppressThis | kSuppressArguments | kSuppressSuper;

// What a native saw of the stack of runs when it was called.
struct Seen {
    int32_t depth;
    ActionContext* current;
    ActionContext* below;
};

void Note(std::vector<Seen>& seen, const ActionRuns& runs)
{
    ActionContext* c = runs.Current();
    seen.push_back({runs.Depth(), c, c ? c->next : nullptr});
}

void CallNative(ActionAssembler& a, const char* name)
{
    a.Int(0).Str(name).Op(kActionCallFunction).Op(kActionPop);
}

// probe() from a block, from a function the block calls, and from a valueOf the machine calls
// in that function to add; `name` is called in each place.
std::vector<uint8_t> ThreeLevels(const char* name)
{
    ActionAssembler valueOf;
    CallNative(valueOf, name);
    valueOf.Int(1).Op(kActionReturn);
    ActionAssembler f;
    CallNative(f, name);
    f.GetVar("o").Int(1).Op(kActionAdd2).Op(kActionPop);
    ActionAssembler a;
    a.DefineFunction("v", {}, valueOf);
    a.GetVar("_global").Str("o").Str("valueOf").GetVar("v").Int(1).Op(kActionInitObject).Op(kActionSetMember);
    a.DefineFunction2("f", 1, kBareCall, {}, f);
    CallNative(a, name);
    CallNative(a, "f");
    return a.Bytes();
}

// Each running block and call stands on the stack of runs as a context over the one that was
// current when it began: a block, a function it calls (whether the loop switches into it or
// nests), and a valueOf the machine runs from there; none is left once the block has ended.
TEST(RunContextsTest, BlocksAndCallsStandOnTheStackOfRuns)
{
    const std::vector<uint8_t> bytes = ThreeLevels("probe");
    for (int decoded = 0; decoded < 2; ++decoded) {
        SCOPED_TRACE(decoded);
        std::string out;
        Interpreter in([&](const std::string& line) { out += line + "\n"; });
        in.decodedActions = decoded != 0;
        std::vector<Seen> seen;
        in.Global()->SetMemberByName("probe", ScriptAtom::Object(in.NewNative([&](NativeCall&) {
            Note(seen, in.Runs());
            return ScriptAtom();
        })));
        EXPECT_TRUE(in.RunBlock(bytes.data(), int32_t(bytes.size()), 10, nullptr)) << out;
        ASSERT_EQ(3u, seen.size()) << out;
        for (size_t i = 0; i < seen.size(); ++i) {
            EXPECT_EQ(int32_t(i + 1), seen[i].depth) << i;
            ASSERT_NE(nullptr, seen[i].current) << i;
            EXPECT_EQ(i ? seen[i - 1].current : nullptr, seen[i].below) << i;
        }
        EXPECT_EQ(0, in.Runs().Depth());
        EXPECT_EQ(nullptr, in.Runs().Current());
    }
}

// The player's own code entered while a script runs stands on the script's context and gives
// it back; entered from outside, the script run inside stands on it. Blocks of a timeline that
// goes leave the system run's list while the script's contexts stay as they are.
TEST(RunContextsTest, TheSystemScopeStandsOnTheRunningScript)
{
    DisplayList list;
    TestSecurityContexts contexts;
    contexts.state.pushSystemActionContext = [&] { return list.PushSystemActionContext(); };
    contexts.state.popActionContext = [&] { list.PopActionContext(); };
    std::string out;
    Interpreter in([&](const std::string& line) { out += line + "\n"; });
    in.SetActionRuns(&list.actionRuns);
    int gone = 0, kept = 0;
    auto* going = reinterpret_cast<ScriptThread*>(&gone);
    auto* staying = reinterpret_cast<ScriptThread*>(&kept);
    struct Entered {
        Seen before, inside, after;
        bool forgotten, keptOther, systemCurrent;
    };
    std::vector<Entered> entered;
    in.Global()->SetMemberByName("system", ScriptAtom::Object(in.NewNative([&](NativeCall&) {
        Entered e{};
        std::vector<Seen> s;
        Note(s, list.actionRuns);
        {
            SystemContextScope scope(&contexts.state, contexts.table);
            Note(s, list.actionRuns);
            e.systemCurrent = contexts.state.current == contexts.table.GetSystemContext();
            ::ActionList* own = list.actionRuns.Current()->actions;
            for (ScriptThread* t : {going, staying}) {
                ::ActionList::Block block;
                block.target = t;
                own->Append(block);
            }
            list.ForgetTimelineActions(going);
            e.forgotten = own->head->IsNeutralised();
            e.keptOther = own->head->next->target == staying;
        }
        Note(s, list.actionRuns);
        e.before = s[0];
        e.inside = s[1];
        e.after = s[2];
        entered.push_back(e);
        return ScriptAtom();
    })));
    const std::vector<uint8_t> bytes = ThreeLevels("system");
    EXPECT_TRUE(in.RunBlock(bytes.data(), int32_t(bytes.size()), 10, nullptr)) << out;
    ASSERT_EQ(3u, entered.size()) << out;
    for (size_t i = 0; i < entered.size(); ++i) {
        SCOPED_TRACE(i);
        const Entered& e = entered[i];
        EXPECT_EQ(int32_t(i + 1), e.before.depth);
        ASSERT_NE(nullptr, e.before.current);
        EXPECT_EQ(e.before.depth + 1, e.inside.depth);
        EXPECT_EQ(e.before.current, e.inside.below);
        EXPECT_TRUE(e.systemCurrent);
        EXPECT_TRUE(e.forgotten);
        EXPECT_TRUE(e.keptOther);
        EXPECT_EQ(e.before.depth, e.after.depth);
        EXPECT_EQ(e.before.current, e.after.current);
    }
    EXPECT_EQ(0, list.actionRuns.Depth());

    // From outside: a block run inside the scope stands on the scope's run.
    std::vector<Seen> seen;
    in.Global()->SetMemberByName("probe", ScriptAtom::Object(in.NewNative([&](NativeCall&) {
        Note(seen, list.actionRuns);
        return ScriptAtom();
    })));
    ActionAssembler probe;
    CallNative(probe, "probe");
    const std::vector<uint8_t> block = probe.Bytes();
    {
        SystemContextScope scope(&contexts.state, contexts.table);
        ActionContext* system = list.actionRuns.Current();
        ASSERT_NE(nullptr, system);
        EXPECT_TRUE(in.RunBlock(block.data(), int32_t(block.size()), 10, nullptr)) << out;
        ASSERT_EQ(1u, seen.size());
        EXPECT_EQ(2, seen[0].depth);
        EXPECT_EQ(system, seen[0].below);
        EXPECT_EQ(system, list.actionRuns.Current());
    }
    EXPECT_EQ(0, list.actionRuns.Depth());
    EXPECT_EQ(nullptr, contexts.state.current);
}

// What a native saw of the run it was called in: where it stood and what it says of itself.
struct SeenRun {
    Seen at;
    int frameCall;
    int32_t frameCallState;
    int version;
};

// Natives installed before a movie's first frame runs.
void InstallBefore(MoviePlayer<>& p, const char* name, std::function<void()> call)
{
    Interpreter& in = p.runner.Interp();
    in.Global()->SetMemberByName(name, ScriptAtom::Object(in.NewNative([call](NativeCall&) {
        call();
        return ScriptAtom();
    })));
}

// A called frame is one run for all its blocks: it stands on the calling block's context, with
// the code's version and marked as a frame's, through both blocks of the frame; a frame it calls
// in turn stands on it; once each has ended the caller is current again at the depth it had.
TEST(RunContextsTest, ACalledFrameIsOneRunForAllItsBlocks)
{
    ActionAssembler first;
    CallNative(first, "probe");
    first.Str("sub").Op(kActionCall, {});
    CallNative(first, "probe");
    first.Op(kActionStop);
    ActionAssembler subFirst;
    CallNative(subFirst, "probe");
    ActionAssembler subSecond;
    CallNative(subSecond, "probe");
    subSecond.Str("inner").Op(kActionCall, {});
    CallNative(subSecond, "probe");
    ActionAssembler inner;
    CallNative(inner, "probe");
    swftest::SwfBuilder swf(7);
    swf.DoAction(first.Bytes()).ShowFrame();
    swf.FrameLabel("sub").DoAction(subFirst.Bytes()).DoAction(subSecond.Bytes()).ShowFrame();
    swf.FrameLabel("inner").DoAction(inner.Bytes()).ShowFrame();
    std::vector<SeenRun> seen;
    MoviePlayer<> p(swf.Build(), "", "", [&](MoviePlayer<>& m) {
        InstallBefore(m, "probe", [&seen, &m] {
            std::vector<Seen> s;
            Note(s, m.list.actionRuns);
            const ActionContext* c = s[0].current;
            seen.push_back({s[0], c ? c->frameCall : -1, c ? c->frameCallState : -1, c ? c->version : -1});
        });
    });
    ASSERT_EQ(6u, seen.size()) << p.out;
    const SeenRun &block = seen[0], &sub = seen[1], &inside = seen[3];
    ASSERT_NE(nullptr, block.at.current);
    EXPECT_EQ(0, block.frameCall);
    EXPECT_EQ(7, block.version);
    // Both blocks of the called frame, before and after the frame they call.
    for (size_t i : {1, 2, 4}) {
        SCOPED_TRACE(i);
        EXPECT_EQ(sub.at.current, seen[i].at.current);
        EXPECT_EQ(block.at.current, seen[i].at.below);
        EXPECT_EQ(block.at.depth + 1, seen[i].at.depth);
        EXPECT_EQ(1, seen[i].frameCall);
        EXPECT_EQ(0, seen[i].frameCallState);
        EXPECT_EQ(7, seen[i].version);
    }
    EXPECT_NE(block.at.current, sub.at.current);
    EXPECT_EQ(sub.at.current, inside.at.below);
    EXPECT_EQ(block.at.depth + 2, inside.at.depth);
    EXPECT_EQ(1, inside.frameCall);
    EXPECT_EQ(7, inside.version);
    EXPECT_EQ(block.at.current, seen[5].at.current);
    EXPECT_EQ(block.at.depth, seen[5].at.depth);
    EXPECT_EQ(0, p.list.actionRuns.Depth());
}

// The blocks of a called frame wait on its run's list: when the timeline's blocks are
// forgotten (it leaves the display list) while the frame runs, its blocks still to come do not
// run, and the calling block goes on.
TEST(RunContextsTest, AForgottenTimelineLosesTheRestOfItsCalledFrame)
{
    ActionAssembler first;
    first.Str("sub").Op(kActionCall, {}).Str("after").Trace().Op(kActionStop);
    ActionAssembler forgetting;
    forgetting.Str("first").Trace();
    CallNative(forgetting, "forget");
    ActionAssembler second;
    second.Str("second").Trace();
    swftest::SwfBuilder swf(6);
    swf.DoAction(first.Bytes()).ShowFrame();
    swf.FrameLabel("sub").DoAction(forgetting.Bytes()).DoAction(second.Bytes()).ShowFrame();
    MoviePlayer<> p(swf.Build(), "", "", [](MoviePlayer<>& m) {
        InstallBefore(m, "forget", [&m] { m.list.ForgetTimelineActions(m.movie.get()); });
    });
    EXPECT_EQ("first\nafter\n", p.out);
}

// A function the block calls shares the block's four local registers; a valueOf the machine
// calls (a run of its own) starts with them undefined and leaves the block's as they were.
TEST(RunContextsTest, NestedRunsHaveLocalRegistersOfTheirOwn)
{
    ActionAssembler called;
    called.Reg(0).Trace().Str("set by the call").StoreRegister(0).Op(kActionPop);
    ActionAssembler valueOf;
    valueOf.Reg(0).Trace().Str("set by valueOf").StoreRegister(0).Op(kActionPop).Int(1).Op(kActionReturn);
    ActionAssembler a;
    a.DefineFunction("called", {}, called);
    a.DefineFunction("v", {}, valueOf);
    a.GetVar("_global").Str("o").Str("valueOf").GetVar("v").Int(1).Op(kActionInitObject).Op(kActionSetMember);
    a.Str("outer").StoreRegister(0).Op(kActionPop);
    CallNative(a, "called");
    a.Reg(0).Trace();
    a.Str("outer again").StoreRegister(0).Op(kActionPop);
    a.GetVar("o").Int(1).Op(kActionAdd2).Op(kActionPop);
    a.Reg(0).Trace();
    const std::vector<uint8_t> bytes = a.Bytes();
    for (int decoded = 0; decoded < 2; ++decoded) {
        SCOPED_TRACE(decoded);
        std::string out;
        Interpreter in([&](const std::string& line) { out += line + "\n"; });
        in.decodedActions = decoded != 0;
        EXPECT_TRUE(in.RunBlock(bytes.data(), int32_t(bytes.size()), 10, nullptr)) << out;
        EXPECT_EQ("outer\nset by the call\nundefined\nouter again\n", out);
    }
}

// The blocks of one pass over the queued blocks share the local registers while they run for
// one security context: the next frame's pass, and a block of another context, start with them
// undefined.
TEST(RunContextsTest, BlocksOfAPassShareLocalRegistersWithinOneContext)
{
    ActionAssembler store;
    store.Str("left").StoreRegister(0).Op(kActionPop);
    ActionAssembler read;
    read.Reg(0).Trace();
    swftest::SwfBuilder swf(6);
    swf.DoAction(store.Bytes()).DoAction(read.Bytes()).ShowFrame();
    swf.DoAction(read.Bytes()).ShowFrame();
    MoviePlayer<> p(swf.Build());
    p.Frames(1);
    EXPECT_EQ("left\nundefined\n", p.out);

    TestSecurityContexts contexts;
    const std::shared_ptr<SecurityContext> mine = contexts.Remote("a.example"), theirs = contexts.Remote("b.example");
    std::string out;
    Interpreter in([&](const std::string& line) { out += line + "\n"; });
    const std::vector<uint8_t> storing = store.Bytes(), reading = read.Bytes();
    auto run = [&](const std::vector<uint8_t>& bytes, const std::shared_ptr<SecurityContext>& context) {
        Interpreter::SecurityScope scope(in);
        scope.Enter(context);
        EXPECT_TRUE(in.RunBlock(bytes.data(), int32_t(bytes.size()), 8, nullptr)) << out;
    };
    ASSERT_TRUE(in.OpenBlockPass());
    EXPECT_FALSE(in.OpenBlockPass());
    run(storing, mine);
    run(reading, mine);
    run(reading, theirs);
    run(reading, mine);
    run(storing, mine);
    in.CloseBlockPass();
    run(reading, mine);
    EXPECT_EQ("left\nundefined\nundefined\nundefined\n", out);
}

// A debugger that notes the last action it was asked about.
struct LastAction : MovieDebugAgent {
    int32_t depth = -1;
    int32_t offset = -1;
    void BeforeAction(const ActionFrameView& view) override
    {
        depth = view.depth;
        offset = view.offset;
    }
    void ActionEvent(int32_t, const ActionFrameView&, const std::string&) override {}
    void InterpreterReached(Interpreter*) override {}
    void SteppingRequested(int32_t) override {}
};

void CallProbe(ActionAssembler& a, const char* where)
{
    a.Str(where).Int(1).Str("probe").Op(kActionCallFunction).Op(kActionPop);
}

// How deep code stands for the debugger's stepping: one for the run of a block or of a handler
// the player calls, one more for each function call and called frame, and a call the machine
// makes (a valueOf) is a run of its own as well as a call. A debugger watching the movie is
// told that depth, and each context records the offset of its action in the movie's data.
TEST(RunContextsTest, TheFrameDepthCountsRunsCallsAndCalledFrames)
{
    ActionAssembler valueOf;
    CallProbe(valueOf, "valueOf");
    valueOf.Int(1).Op(kActionReturn);
    ActionAssembler f;
    CallProbe(f, "call");
    f.GetVar("o").Int(1).Op(kActionAdd2).Op(kActionPop);
    ActionAssembler g;
    CallProbe(g, "call from a called frame");
    ActionAssembler handler;
    CallProbe(handler, "handler");
    ActionAssembler a;
    a.DefineFunction("v", {}, valueOf);
    a.GetVar("_global").Str("o").Str("valueOf").GetVar("v").Int(1).Op(kActionInitObject).Op(kActionSetMember);
    a.DefineFunction2("f", 1, kBareCall, {}, f);
    a.DefineFunction("g", {}, g);
    CallProbe(a, "block");
    CallNative(a, "f");
    a.Str("sub").Op(kActionCall, {});
    a.GetVar("this").Str("onEnterFrame").DefineFunction("", {}, handler).Op(kActionSetMember);
    a.Op(kActionStop);
    ActionAssembler sub;
    CallProbe(sub, "called frame");
    CallNative(sub, "g");
    swftest::SwfBuilder swf(7);
    swf.ShowFrame();
    swf.DoAction(a.Bytes()).ShowFrame();
    swf.FrameLabel("sub").DoAction(sub.Bytes()).ShowFrame();
    const std::vector<uint8_t> movie = swf.Build();
    const std::vector<std::pair<std::string, int32_t>> expected = {
        {"block", 1}, {"call", 2}, {"valueOf", 4}, {"called frame", 2}, {"call from a called frame", 3}, {"handler", 2}};

    for (bool debugged : {false, true}) {
        SCOPED_TRACE(debugged);
        struct Probed {
            std::string where;
            int32_t depth, told, offset, recorded;
        };
        std::vector<Probed> seen;
        LastAction agent;
        MoviePlayer<> p(movie);
        Interpreter& in = p.runner.Interp();
        in.Global()->SetMemberByName("probe", ScriptAtom::Object(in.NewNative([&](NativeCall& c) {
            const ActionContext* current = in.Runs().Current();
            StringRep16* where = c.Arg(0).AsString();
            seen.push_back({where ? where->ToUTF8() : "", in.FrameDepth(), agent.depth, agent.offset,
                            current ? current->actionOffset : -1});
            return ScriptAtom();
        })));
        if (debugged) {
            p.movie->debugInfo = std::make_unique<MovieDebugInfo>();
            p.movie->debugInfo->agent = &agent;
        }
        p.Frames(2);
        p.movie->debugInfo.reset();
        ASSERT_EQ(expected.size(), seen.size()) << p.out;
        for (size_t i = 0; i < expected.size(); ++i) {
            SCOPED_TRACE(expected[i].first);
            EXPECT_EQ(expected[i].first, seen[i].where);
            EXPECT_EQ(expected[i].second, seen[i].depth);
            if (debugged) {
                EXPECT_EQ(expected[i].second, seen[i].told);
                EXPECT_GT(seen[i].offset, 0);
                EXPECT_EQ(seen[i].offset, seen[i].recorded);
            }
        }
        EXPECT_EQ(0, in.FrameDepth());
    }
}

// A function runs by the version of the movie whose code defined it, whichever movie's code
// calls it, and its context says so: a version 6 movie's function called by a version 8 movie
// turns undefined into an empty text, and the version 8 movie's function called back by it
// into "undefined".
TEST(RunContextsTest, AFunctionRunsByItsOwnMoviesVersionWhoeverCallsIt)
{
    // "<name> <the context's version><undefined as text>", traced.
    auto says = [](const char* name) {
        ActionAssembler body;
        body.Str(std::string(name) + " ").Int(0).Str("probe").Op(kActionCallFunction).Op(kActionAdd2);
        body.GetVar("nothing").Op(kActionAdd2).Trace();
        return body;
    };
    auto framesOf = [](uint8_t version, const ActionAssembler& second, const ActionAssembler& third) {
        swftest::SwfBuilder swf(version);
        swf.ShowFrame();
        swf.DoAction(second.Bytes()).ShowFrame();
        swf.DoAction(third.Bytes()).ShowFrame();
        ActionAssembler stop;
        stop.Op(kActionStop);
        swf.DoAction(stop.Bytes()).ShowFrame();
        return swf.Build();
    };
    ActionAssembler rootDefines, rootCalls, levelDefines, levelCalls;
    rootDefines.GetVar("_root").Str("rf").DefineFunction("", {}, says("rf")).Op(kActionSetMember);
    rootCalls.Int(0).GetVar("_level0").Str("lf").Op(kActionCallMethod).Op(kActionPop);
    levelDefines.GetVar("_level0").Str("lf").DefineFunction("", {}, says("lf")).Op(kActionSetMember);
    levelCalls.Int(0).GetVar("_level0").Str("rf").Op(kActionCallMethod).Op(kActionPop);
    MoviePlayer<> p(framesOf(8, rootDefines, rootCalls));
    Interpreter& in = p.runner.Interp();
    in.Global()->SetMemberByName("probe", ScriptAtom::Object(in.NewNative([&](NativeCall&) {
        const ActionContext* current = in.Runs().Current();
        return ScriptAtom::Int(current ? current->version : -1);
    })));
    auto level = std::make_unique<ScriptPlayer>(&p.list);
    level->isRootMovie = false;
    level->depth = 2;
    p.list.RegisterTimeline(level.get());
    const std::vector<uint8_t> levelBytes = framesOf(6, levelDefines, levelCalls);
    level->PushStreamData(levelBytes.data(), int32_t(levelBytes.size()));
    level->FinishStreamData();
    level->StreamComplete(true);
    p.Frames(3);
    EXPECT_NE(std::string::npos, p.out.find("rf 8undefined\n")) << p.out;
    EXPECT_NE(std::string::npos, p.out.find("lf 6\n")) << p.out;
}

} // namespace
