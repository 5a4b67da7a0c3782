// Each security domain has a global object and built-in classes of its own: what a movie
// stores on _global or on a built-in prototype reaches the movies of its domain only, and a
// function runs against the global object of the movie that made it, whoever calls it.
#include <gtest/gtest.h>

#include "core/testing/ScratchFolder.h"
#include "gc/Telemetry.h"
#include "gc/tests/SpanLog.h"
#include "kestrel/avm1/natives/NativeSupport.h"
#include "kestrel/avm1/natives/SharedObjectNatives.h"
#include "kestrel/avm1/tests/ClipMovie.h"
#include "kestrel/avm1/tests/MoviePlayer.h"
#include "kestrel/avm1/tests/ScriptCode.h"
#include "kestrel/avm1/tests/TestSecurityContexts.h"
#include "kestrel/player/Capabilities.h"
#include "kestrel/swf/tests/support/SwfBuilder.h"

namespace {

using namespace avm1test;
using swftest::SwfBuilder;

Code GlobalMember(const char* name) { return Get(Var("_global"), S(name)); }

// What the running code sees of the other movie's stores, on one line; `global` reads the
// global object.
Code Seen(const char* own, const char* other, const Code& global = Var("_global"))
{
    return Op2(Op2(Op2(Op2(TypeOf(Get(global, S(own))), S(","), kActionAdd2), TypeOf(Get(global, S(other))), kActionAdd2),
                   S(","), kActionAdd2),
               TypeOf(Get(S("x"), S("shout"))), kActionAdd2);
}

// A movie of three frames: nothing, then `write`, then `read` (and a stop).
std::vector<uint8_t> ThreeFrames(const Code& write, const Code& read)
{
    ActionAssembler w, r;
    write(w);
    Seq({read, Code([](ActionAssembler& a) { a.Op(kActionStop); })})(r);
    SwfBuilder swf(8);
    swf.ShowFrame();
    swf.DoAction(w.Bytes()).ShowFrame();
    swf.DoAction(r.Bytes()).ShowFrame();
    return swf.Build();
}

// A movie whose frames run the given code (an empty entry: a frame without actions); the
// last frame also stops.
std::vector<uint8_t> FramesOf(const std::vector<Code>& frames, uint8_t version = 8)
{
    SwfBuilder swf(version);
    for (size_t i = 0; i < frames.size(); ++i) {
        if (frames[i] || i + 1 == frames.size()) {
            ActionAssembler a;
            if (frames[i])
                frames[i](a);
            if (i + 1 == frames.size())
                a.Op(kActionStop);
            swf.DoAction(a.Bytes());
        }
        swf.ShowFrame();
    }
    return swf.Build();
}

// A movie of `host` (by default its level.swf, version 8) on a level (by default 2) of the
// player's display list.
template <class Player>
std::unique_ptr<ScriptPlayer> LevelMovie(Player& p, TestSecurityContexts& contexts, const char* host,
                                         const std::vector<uint8_t>& bytes, int32_t depth = 2,
                                         const char* file = "level.swf", int32_t version = 8)
{
    auto level = std::make_unique<ScriptPlayer>(&p.list);
    level->isRootMovie = false;
    level->depth = depth;
    auto context = contexts.Remote(host, file, version);
    context->swfVersion = version;
    level->securityContext = context;
    p.list.RegisterTimeline(level.get());
    level->PushStreamData(bytes.data(), int32_t(bytes.size()));
    level->FinishStreamData();
    level->StreamComplete(true);
    return level;
}

// The root movie of the player comes from a.example (version 8), and the interpreter acts on
// the contexts' sandbox state.
template <class Player> std::shared_ptr<SecurityContext> RootOfA(Player& p, TestSecurityContexts& contexts)
{
    auto rootContext = contexts.Remote("a.example");
    rootContext->swfVersion = 8;
    p.movie->securityContext = rootContext;
    p.runner.Interp().securityState = &contexts.state;
    return rootContext;
}

TEST(GlobalPerDomain, StoresOnTheGlobalObjectAndBuiltInPrototypesStayInTheirDomain)
{
    struct Case {
        const char* levelHost;
        const char* rootSees;
        const char* levelSees;
        const char* levelCallsRoot;
    };
    const Case cases[] = {
        // Another domain: neither sees the other's stores; the root's function, called by the
        // level's code, still sees the root's global object and String.prototype.
        {"b.example", "string,undefined,function", "number,undefined,undefined", "string,undefined,function"},
        // The same domain: one global object for both.
        {"a.example", "string,number,function", "number,string,function", "string,number,function"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.levelHost);
        TestSecurityContexts contexts;
        const Code rootWrite =
            Seq({Do(Call(Get(Var("System"), S("security")), "allowDomain", {S("*")})),
                 Put(Var("_global"), S("onlyA"), S("a")),
                 Put(Get(Var("String"), S("prototype")), S("shout"), Fn({}, Return(S("A!")))),
                 Put(Var("_root"), S("askA"), Fn({}, Return(Seen("onlyA", "onlyB")))),
                 // The same, as a function whose calls take the interpreter's short path.
                 Put(Var("_root"), S("askBare"), Bare("", Return(Seen("onlyA", "onlyB")))),
                 Put(Var("_root"), S("askPreloaded"),
                     Bare("", Return(Seen("onlyA", "onlyB", [](ActionAssembler& a) { a.Reg(1); })), avm1::kPreloadGlobal))});
        const Code rootRead = Out(Op2(S("root "), Seen("onlyA", "onlyB"), kActionAdd2));
        const Code levelWrite = Put(Var("_global"), S("onlyB"), I(1));
        const Code levelRead = Seq({Out(Op2(S("level "), Seen("onlyB", "onlyA"), kActionAdd2)),
                                    Out(Op2(S("call "), Call(Var("_level0"), "askA"), kActionAdd2)),
                                    Out(Op2(S("call "), Call(Var("_level0"), "askBare"), kActionAdd2)),
                                    Out(Op2(S("call "), Call(Var("_level0"), "askPreloaded"), kActionAdd2))});

        MoviePlayer<> p(ThreeFrames(rootWrite, rootRead));
        auto rootContext = contexts.Remote("a.example");
        rootContext->swfVersion = 8;
        p.movie->securityContext = rootContext;
        p.runner.Interp().securityState = &contexts.state;

        ScriptPlayer level(&p.list);
        level.isRootMovie = false;
        level.depth = 2;
        auto levelContext = contexts.Remote(c.levelHost, "level.swf");
        levelContext->swfVersion = 8;
        level.securityContext = levelContext;
        p.list.RegisterTimeline(&level);
        const std::vector<uint8_t> bytes = ThreeFrames(levelWrite, levelRead);
        level.PushStreamData(bytes.data(), int32_t(bytes.size()));
        level.FinishStreamData();
        level.StreamComplete(true);

        p.Frames(3);
        EXPECT_EQ(p.out, std::string("root ") + c.rootSees + "\nlevel " + c.levelSees + "\ncall " + c.levelCallsRoot +
                             "\ncall " + c.levelCallsRoot + "\ncall " + c.levelCallsRoot + "\n");
        EXPECT_EQ(p.runner.Interp().GlobalCount(), std::string(c.levelHost) == "a.example" ? 1u : 2u);
    }
}

using corvex::SpanLog;

struct TelemetryList : DisplayList {
    corvex::Telemetry* TelemetrySession() override { return &log; }
    SpanLog log;
};

// Each global object a domain's code needs is reported to the player's telemetry, named by
// the URL of that code.
TEST(GlobalPerDomain, EachGlobalObjectBuiltIsATelemetrySpan)
{
    TestSecurityContexts contexts;
    MoviePlayer<avm1::ActionRunner, TelemetryList> p(ThreeFrames(Seq({}), Out(S("root"))));
    p.list.log.enabled = 1;
    RootOfA(p, contexts);
    const std::unique_ptr<ScriptPlayer> level = LevelMovie(p, contexts, "b.example", ThreeFrames(Seq({}), Out(S("level"))));

    p.Frames(3);
    EXPECT_EQ(p.out, "root\nlevel\n");
    std::vector<std::string> built;
    for (const std::string& span : p.list.log.spans)
        if (span.rfind(".swf.globalobject", 0) == 0)
            built.push_back(span);
    EXPECT_EQ(built, std::vector<std::string>{".swf.globalobject " + level->securityContext->GetURL().url});
}

// Movies of two domains: each hears the keyboard through its own Key, each movie's clips take
// its own domain's MovieClip.prototype (and its shared objects SharedObject.prototype), and the
// platform's capabilities reach the global object of a domain whose code first runs after the
// player gave them.
TEST(GlobalPerDomain, EveryDomainsListenersHearTheKeyboardAndClipsTakeTheirDomainsClasses)
{
    TestSecurityContexts contexts;
    auto listen = [](const char* who) {
        return Do(Call(Var("Key"), "addListener",
                       {Obj({{"onKeyDown", Fn({}, Out(Op2(S(who), Call(Var("Key"), "getCode"), kActionAdd2)))}})}));
    };
    const Code rootWrite = Seq({listen("a "), Put(Get(Var("MovieClip"), S("prototype")), S("tag"), S("A"))});
    const Code rootRead = Out(Op2(S("root tag "), Get(Var("_root"), S("tag")), kActionAdd2));
    const Code levelRead = Seq({Out(Op2(S("level tag "), TypeOf(Get(Var("_root"), S("tag"))), kActionAdd2)),
                                Out(Get(Get(Var("System"), S("capabilities")), S("os"))),
                                Out(Op2(Get(Call(Var("SharedObject"), "getLocal", {S("kept")}), S("__proto__")),
                                        Get(Var("SharedObject"), S("prototype")), kActionStrictEquals))});

    MoviePlayer<> p(ThreeFrames(rootWrite, rootRead));
    auto rootContext = contexts.Remote("a.example");
    rootContext->swfVersion = 8;
    p.movie->securityContext = rootContext;
    p.runner.Interp().securityState = &contexts.state;
    avm1::natives::QueryCapabilities(p.runner.Interp(), [](CapabilitySink& sink) { sink.SetString("os", "Test OS"); });
    kestrel::testing::ScratchFolder storage;
    avm1::SetSharedObjectStorage(p.runner.Interp(), storage.path(), "http://b.example/level.swf");
    ScriptPlayer level(&p.list);
    level.isRootMovie = false;
    level.depth = 2;
    auto levelContext = contexts.Remote("b.example", "level.swf");
    levelContext->swfVersion = 8;
    level.securityContext = levelContext;
    p.list.RegisterTimeline(&level);
    const std::vector<uint8_t> bytes = ThreeFrames(listen("b "), levelRead);
    level.PushStreamData(bytes.data(), int32_t(bytes.size()));
    level.FinishStreamData();
    level.StreamComplete(true);

    p.Frames(3);
    EXPECT_EQ(p.out, "root tag A\nlevel tag undefined\nTest OS\ntrue\n");
    p.out.clear();
    p.runner.DeliverKey(true, 65, 'a', 8);
    EXPECT_EQ(p.out, "a 65\nb 65\n");
}

// An unloaded domain's global object and built-ins go once its code no longer runs; a
// function of that domain the root kept still runs, against a fresh set of its domain's.
TEST(GlobalPerDomain, AnUnloadedDomainsGlobalObjectGoesAndItsKeptFunctionRunsAgainstAFreshOne)
{
    TestSecurityContexts contexts;
    // What B's function sees: on _global, the global's Object, and a name its scope finds.
    const Code ask = Op2(Op2(Op2(Op2(TypeOf(GlobalMember("onlyB")), S(","), kActionAdd2), TypeOf(GlobalMember("Object")),
                                 kActionAdd2),
                             S(","), kActionAdd2),
                         TypeOf(Var("onlyB")), kActionAdd2);
    const Code rootRun = Seq({Out(Op2(S("kept "), Call(Var("_root"), "keptB"), kActionAdd2)),
                              Out(Op2(S("root "), TypeOf(GlobalMember("onlyA")), kActionAdd2))});
    MoviePlayer<> p(FramesOf({nullptr,
                              Seq({Do(Call(Get(Var("System"), S("security")), "allowDomain", {S("*")})),
                                   Put(Var("_global"), S("onlyA"), S("a"))}),
                              nullptr, nullptr, nullptr, rootRun, Put(Var("_root"), S("keptB"), I(0)), nullptr, nullptr,
                              nullptr}));
    auto rootContext = RootOfA(p, contexts);
    avm1::Interpreter& in = p.runner.Interp();
    auto level = LevelMovie(
        p, contexts, "b.example",
        FramesOf({nullptr, Seq({Do(Call(Get(Var("System"), S("security")), "allowDomain", {S("*")})),
                                Put(Var("_global"), S("onlyB"), I(1)), Put(Var("_level0"), S("keptB"), Fn({}, Return(ask))),
                                Out(Op2(S("level "), ask, kActionAdd2))})}));
    p.Frames(2);
    EXPECT_EQ(in.GlobalCount(), 2u);
    in.Collect();
    const size_t withB = in.ObjectCount();

    level.reset();
    p.Frames(2);
    EXPECT_EQ(in.GlobalCount(), 1u);

    // The kept function gets a fresh global object of its domain; the scope it captured (the
    // old one at its end) stays with it. The root's global object is untouched.
    p.Frames(1);
    EXPECT_EQ(p.out, "level number,function,number\nkept undefined,function,number\nroot string\n");
    EXPECT_EQ(in.GlobalCount(), 2u);
    // Not called again, B's fresh set goes too; once the root let go of the function, all of
    // B's objects (hundreds of built-ins) are collected.
    p.Frames(3);
    EXPECT_EQ(in.GlobalCount(), 1u);
    in.Collect();
    EXPECT_LT(in.ObjectCount() + 100, withB);
}

// A function runs in the sandbox of the movie that made it, whoever calls it: the domains a
// function of the level grants while the root's code calls it are the level's grants, and
// those a function of the root grants are the root's, called by the level's code or by a
// function of the level that the root called. The caller's own grants after the call are its
// own again.
TEST(GlobalPerDomain, GrantsInAFunctionAreThoseOfTheMovieThatMadeIt)
{
    TestSecurityContexts contexts;
    auto allow = [](const char* host) { return Do(Call(Get(Var("System"), S("security")), "allowDomain", {S(host)})); };
    MoviePlayer<> p(FramesOf({nullptr,
                              Seq({allow("b.example"), Put(Var("_root"), S("mine"), Fn({}, allow("d.example"))),
                                   Put(Var("_root"), S("mine2"), Fn({}, allow("f.example")))}),
                              nullptr,
                              Seq({Do(Call(Var("_root"), "grant")), Do(Call(Var("_root"), "hand", {Var("mine")})),
                                   allow("e.example"), Out(S("root done"))})}));
    auto rootContext = RootOfA(p, contexts);
    auto level = LevelMovie(p, contexts, "b.example",
                            FramesOf({nullptr,
                                      Seq({Put(Var("_level0"), S("grant"), Fn({}, allow("c.example"))),
                                           Put(Var("_level0"), S("hand"), Fn({"f"}, Do(Global("f", {}))))}),
                                      Seq({Do(Call(Var("_level0"), "mine2")), Out(S("level done"))})}));
    p.Frames(5);
    ASSERT_NE(p.out.find("root done"), std::string::npos) << p.out;
    ASSERT_NE(p.out.find("level done"), std::string::npos) << p.out;
    const SecurityContext* levelContext = level->securityContext.get();
    struct Case {
        const char* host;
        bool root;
        bool level;
    } cases[] = {
        {"c.example", false, true},  // the level's function, called by the root
        {"d.example", true, false},  // the root's function, called by the level's function the root called
        {"e.example", true, false},  // the root's own code after those calls
        {"f.example", true, false},  // the root's function, called by the level
    };
    for (const Case& c : cases) {
        auto accessor = contexts.Remote(c.host);
        EXPECT_EQ(c.root, accessor->CanAccess(rootContext.get(), false)) << c.host;
        EXPECT_EQ(c.level, accessor->CanAccess(levelContext, false)) << c.host;
    }
}

// Two movies of one domain share its built-ins, made when the first of them ran code; the
// other's allowDomain("*") (a built-in called) still grants for that other movie alone, in
// movies of version 8 and of version 6.
TEST(GlobalPerDomain, AGrantThroughTheDomainsBuiltInsIsTheCallingMoviesOwn)
{
    for (uint8_t version : {uint8_t(8), uint8_t(6)}) {
        TestSecurityContexts contexts;
        MoviePlayer<> p(FramesOf({nullptr, nullptr, nullptr, Out(S("root done"))}));
        auto rootContext = RootOfA(p, contexts);
        auto first = LevelMovie(p, contexts, "b.example", FramesOf({Out(S("first ran"))}, version), 2, "first.swf",
                                version);
        auto second = LevelMovie(
            p, contexts, "b.example",
            FramesOf({nullptr, Seq({Do(Call(Get(Var("System"), S("security")), "allowDomain", {S("*")})),
                                    Out(S("second granted"))})},
                     version),
            3, "second.swf", version);
        p.Frames(5);
        ASSERT_NE(p.out.find("first ran"), std::string::npos) << p.out;
        ASSERT_NE(p.out.find("second granted"), std::string::npos) << p.out;
        EXPECT_TRUE(rootContext->CanAccess(second->securityContext.get(), false)) << int(version);
        EXPECT_FALSE(rootContext->CanAccess(first->securityContext.get(), false)) << int(version);
    }
}

// A movie of another domain reads a member that an object of the level inherits from its
// domain's built-in prototype: the level's grant covers the object, and with it every object
// its member lookup walks through; without the grant the object and its methods stay closed.
TEST(GlobalPerDomain, AGrantedObjectsInheritedMethodsAreReachableFromAnotherDomain)
{
    for (bool granted : {true, false}) {
        SCOPED_TRACE(granted);
        TestSecurityContexts contexts;
        Code s = Get(Var("_level2"), S("s"));
        Code read = Seq({Out(Op2(S("typeof s "), TypeOf(s), kActionAdd2)),
                         Out(Op2(S("typeof getTime "), TypeOf(Get(s, S("getTime"))), kActionAdd2)),
                         Out(Op2(S("getTime "), Call(s, "getTime"), kActionAdd2))});
        MoviePlayer<> p(FramesOf({nullptr, nullptr, nullptr, read}));
        RootOfA(p, contexts);
        Code make = Put(Var("this"), S("s"), New("Date", {I(1234)}));
        auto level = LevelMovie(
            p, contexts, "b.example",
            FramesOf({granted ? Seq({Do(Call(Get(Var("System"), S("security")), "allowDomain", {S("*")})), make})
                              : make}));
        p.Frames(5);
        if (granted) {
            EXPECT_NE(p.out.find("typeof s object"), std::string::npos) << p.out;
            EXPECT_NE(p.out.find("typeof getTime function"), std::string::npos) << p.out;
            EXPECT_NE(p.out.find("getTime 1234"), std::string::npos) << p.out;
        } else {
            EXPECT_NE(p.out.find("typeof s undefined"), std::string::npos) << p.out;
            EXPECT_NE(p.out.find("typeof getTime undefined"), std::string::npos) << p.out;
            EXPECT_NE(p.out.find("getTime undefined"), std::string::npos) << p.out;
        }
    }
}

// Timeline code whose target is a clip of a domain that keeps it closed still reads the
// target's `_parent` (the way back up, in any case), and nothing of the clip's own: from
// version 7 a member read of the clip's `_parent` is refused like any other, and so is a
// function's read under that target. Granted, the ordinary rules hold.
TEST(GlobalPerDomain, AClosedTargetsParentIsReadOnlyAsTheTimelinesVariable)
{
    struct Case {
        bool granted;
        const char* seen;
    } cases[] = {
        {false, "true\nmovieclip\nundefined\nundefined\nundefined\n"},
        {true, "true\nundefined\nundefined\nmovieclip\nmovieclip\n"},
    };
    auto allowAll = [] { return Do(Call(Get(Var("System"), S("security")), "allowDomain", {S("*")})); };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.granted);
        TestSecurityContexts contexts;
        const Code read = [](ActionAssembler& a) {
            // Under the level's clip (by the value handed over: no path names a closed clip): its
            // parent is the level, and so is "_PARENT".
            a.GetVar("kept").Op(kActionSetTarget2).GetVar("_parent").GetVar("_level2").Op(kActionStrictEquals).Trace();
            a.GetVar("_PARENT").Op(kActionTypeOf).Trace();
            // The level's main timeline has no parent.
            a.SetTarget("").SetTarget("_level2").GetVar("_parent").Op(kActionTypeOf).Trace().SetTarget("");
            // The clip handed over, read as an object.
            Out(TypeOf(Get(Var("kept"), S("_parent"))))(a);
            // A function's code under the clip reads nothing of it.
            const Code up = [](ActionAssembler& b) {
                b.GetVar("kept").Op(kActionSetTarget2).GetVar("_parent").Op(kActionTypeOf).Trace().SetTarget("");
            };
            Seq({Put(Var("_root"), S("up"), Fn({}, up)), Do(Call(Var("_root"), "up"))})(a);
        };
        MoviePlayer<> p(FramesOf({allowAll(), nullptr, nullptr, read}));
        RootOfA(p, contexts);
        // The level makes a clip of its own and hands it to the root.
        const Code make = Seq({Do(Call(Var("this"), "createEmptyMovieClip", {S("kid"), I(5)})),
                               Put(Var("_level0"), S("kept"), Var("kid"))});
        auto level = LevelMovie(p, contexts, "b.example", FramesOf({c.granted ? Seq({allowAll(), make}) : make}));
        p.Frames(5);
        EXPECT_EQ(p.out, c.seen);
    }
}

// Enumerating a clip of a domain that keeps it closed gives only the end marker: neither its
// children's names nor its variables. Granted, both are listed.
TEST(GlobalPerDomain, AClosedClipEnumeratesNothing)
{
    for (bool granted : {false, true}) {
        SCOPED_TRACE(granted);
        TestSecurityContexts contexts;
        const Code read = [](ActionAssembler& a) {
            a.Str("n").Str("").Op(kActionSetVariable);
            a.GetVar("_level2").Op(kActionEnumerate2);
            a.Label("next").StoreRegister(0).Null().Op(kActionEquals2).If("end");
            a.Str("n").GetVar("n").Str(" ").Op(kActionAdd2).Reg(0).Op(kActionAdd2).Op(kActionSetVariable);
            a.Jump("next").Label("end");
            a.Str("seen:").GetVar("n").Op(kActionAdd2).Trace();
        };
        MoviePlayer<> p(FramesOf({nullptr, nullptr, nullptr, read}));
        RootOfA(p, contexts);
        const Code make = Seq({Do(Call(Var("this"), "createEmptyMovieClip", {S("kid"), I(5)})),
                               Put(Var("this"), S("secret"), I(1))});
        auto allowAll = Do(Call(Get(Var("System"), S("security")), "allowDomain", {S("*")}));
        auto level = LevelMovie(p, contexts, "b.example", FramesOf({granted ? Seq({allowAll, make}) : make}));
        p.Frames(5);
        if (granted) {
            EXPECT_NE(p.out.find(" kid"), std::string::npos) << p.out;
            EXPECT_NE(p.out.find(" secret"), std::string::npos) << p.out;
        } else {
            EXPECT_EQ(p.out, "seen:\n");
        }
    }
}

// Timeline code whose target is a clip of a domain that keeps it closed sets no variable of
// it, by SetVariable or by DefineLocal. A clip property is set by SetVariable all the same,
// not by DefineLocal. Granted, all are set.
TEST(GlobalPerDomain, AClosedTargetTakesNoVariables)
{
    for (bool granted : {false, true}) {
        SCOPED_TRACE(granted);
        TestSecurityContexts contexts;
        const Code write = [](ActionAssembler& a) {
            a.SetTarget("_level2");
            a.Str("written").Int(1).Op(kActionSetVariable);
            a.Str("defined").Int(2).Op(kActionDefineLocal);
            a.Str("_x").Int(30).Op(kActionSetVariable);
            a.Str("_y").Int(40).Op(kActionDefineLocal);
            a.SetTarget("");
        };
        MoviePlayer<> p(FramesOf({nullptr, nullptr, nullptr, write}));
        RootOfA(p, contexts);
        const Code read = [](ActionAssembler& a) {
            a.Str("level ").GetVar("written").Op(kActionTypeOf).Op(kActionAdd2);
            a.Str(",").Op(kActionAdd2).GetVar("defined").Op(kActionTypeOf).Op(kActionAdd2).Trace();
            a.Str("at ").GetVar("_x").Op(kActionAdd2).Str(",").Op(kActionAdd2).GetVar("_y").Op(kActionAdd2).Trace();
        };
        auto allowAll = Do(Call(Get(Var("System"), S("security")), "allowDomain", {S("*")}));
        auto level = LevelMovie(p, contexts, "b.example",
                                FramesOf({granted ? allowAll : nullptr, nullptr, nullptr, nullptr, nullptr, read}));
        p.Frames(8);
        EXPECT_NE(p.out.find(granted ? "level number,number" : "level undefined,undefined"), std::string::npos)
            << p.out;
        EXPECT_NE(p.out.find(granted ? "at 30,40" : "at 30,0"), std::string::npos) << p.out;
    }
}

// After the player reset its security every domain's global object goes: each domain's next
// code sees a fresh one, without what was stored on the old one or its built-in prototypes.
TEST(GlobalPerDomain, ASecurityResetGivesEveryDomainAFreshGlobalObject)
{
    TestSecurityContexts contexts;
    const Code seen = Op2(Op2(Op2(TypeOf(GlobalMember("onlyA")), S(","), kActionAdd2), TypeOf(GlobalMember("onlyB")),
                              kActionAdd2),
                          Op2(S(","), TypeOf(Get(S("x"), S("shout"))), kActionAdd2), kActionAdd2);
    MoviePlayer<> p(FramesOf({nullptr,
                              Seq({Put(Var("_global"), S("onlyA"), S("a")),
                                   Put(Get(Var("String"), S("prototype")), S("shout"), Fn({}, Return(S("A!")))),
                                   Out(Op2(S("root "), seen, kActionAdd2))}),
                              Out(Op2(S("root "), seen, kActionAdd2))}));
    auto rootContext = RootOfA(p, contexts);
    avm1::Interpreter& in = p.runner.Interp();
    auto level = LevelMovie(p, contexts, "b.example",
                            FramesOf({nullptr,
                                      Seq({Put(Var("_global"), S("onlyB"), I(1)), Out(Op2(S("level "), seen, kActionAdd2))}),
                                      Out(Op2(S("level "), seen, kActionAdd2))}));
    p.Frames(1);
    EXPECT_EQ(in.GlobalCount(), 2u);
    // What the player's reset with its security does.
    ++contexts.state.globalObjectResets;
    p.Frames(1);
    EXPECT_EQ(p.out, "root string,undefined,function\nlevel undefined,number,undefined\n"
                     "root undefined,undefined,undefined\nlevel undefined,undefined,undefined\n");
    EXPECT_EQ(in.GlobalCount(), 2u);
}

// What the root movie (of a.example, of `version`) traces of `line` in its fourth frame, with a
// movie of b.example on level 2 that grants every domain access or keeps itself closed. The
// root's first frame runs `rootFirst`, before the level exists; the level's runs `levelFirst`.
std::string LevelSeenFromA(uint8_t version, bool granted, const Code& line, const Code& rootFirst = Code(),
                           const Code& levelFirst = Code())
{
    TestSecurityContexts contexts;
    MoviePlayer<> p(FramesOf({rootFirst, nullptr, nullptr, Out(line)}, version));
    RootOfA(p, contexts);
    auto allowAll = Do(Call(Get(Var("System"), S("security")), "allowDomain", {S("*")}));
    std::vector<Code> first;
    if (granted)
        first.push_back(allowAll);
    if (levelFirst)
        first.push_back(levelFirst);
    auto level = LevelMovie(p, contexts, "b.example", FramesOf({first.empty() ? Code() : Seq(first)}));
    p.Frames(5);
    return p.out;
}

// Code of version 7 and later reads the properties of a clip of a domain that keeps it closed,
// but not where the mouse is over it; older code reads the mouse as well. Granted, all are read.
TEST(GlobalPerDomain, AClosedClipGivesItsPropertiesButNotTheMouse)
{
    struct Case {
        uint8_t version;
        bool granted;
        const char* seen;
    } cases[] = {
        {8, false, "number,number,number,undefined,undefined\n"},
        {8, true, "number,number,number,number,number\n"},
        {6, false, "number,number,number,number,number\n"},
    };
    Code line = TypeOf(Get(Var("_level2"), S("_x")));
    for (const char* name : {"_alpha", "_currentframe", "_xmouse", "_ymouse"})
        line = Op2(Op2(line, S(","), kActionAdd2), TypeOf(Get(Var("_level2"), S(name))), kActionAdd2);
    for (const Case& c : cases)
        EXPECT_EQ(LevelSeenFromA(c.version, c.granted, line), c.seen) << int(c.version) << (c.granted ? " granted" : " closed");
}

// A clip of a domain that keeps it closed gives no parent to a member read, to code of any
// version, while timeline code under it still reads `_parent` as its way back up; granted,
// both give the parent.
TEST(GlobalPerDomain, AClosedClipGivesItsParentOnlyAsTheTimelinesVariable)
{
    const Code handOver = Seq({Do(Call(Var("this"), "createEmptyMovieClip", {S("kid"), I(5)})),
                               Put(Var("_level0"), S("kept"), Var("kid"))});
    // Under the clip handed over (no path names a closed clip).
    const Code underTarget = [](ActionAssembler& a) {
        a.GetVar("kept").Op(kActionSetTarget2).GetVar("_parent").Op(kActionTypeOf).SetTarget("");
    };
    const Code line = Op2(Op2(TypeOf(Get(Var("kept"), S("_parent"))), S(","), kActionAdd2), underTarget, kActionAdd2);
    for (uint8_t version : {uint8_t(5), uint8_t(6), uint8_t(8)})
        for (bool granted : {false, true})
            EXPECT_EQ(LevelSeenFromA(version, granted, line, Code(), handOver),
                      granted ? "movieclip,movieclip\n" : "undefined,movieclip\n")
                << int(version) << (granted ? " granted" : " closed");
}

// A clip of a domain that keeps it closed gives its prototype away no more than its members,
// to code of any version; granted, it is read.
TEST(GlobalPerDomain, AClosedClipKeepsItsPrototype)
{
    const Code line = TypeOf(Get(Var("_level2"), S("__proto__")));
    for (uint8_t version : {uint8_t(6), uint8_t(8)})
        for (bool granted : {false, true})
            EXPECT_EQ(LevelSeenFromA(version, granted, line), granted ? "object\n" : "undefined\n")
                << int(version) << (granted ? " granted" : " closed");
}

// A clip of a domain that keeps it closed ends a member lookup there, for code of any version:
// what its prototype holds is not read through it, though the prototype is the reader's own,
// and its children are no names of it.
TEST(GlobalPerDomain, AClosedClipEndsTheLookupBeforeItsPrototype)
{
    const Code lend = Seq({Do(Call(Get(Var("System"), S("security")), "allowDomain", {S("*")})),
                           Put(Var("_root"), S("lent"), Obj({{"secret", S("kept")}}))});
    const Code adopt = Seq({Do(Call(Var("this"), "createEmptyMovieClip", {S("kid"), I(5)})),
                            Put(Var("this"), S("__proto__"), Get(Var("_level0"), S("lent")))});
    const Code line =
        Op2(Op2(Op2(Op2(TypeOf(Get(Var("_level2"), S("secret"))), S(","), kActionAdd2),
                    TypeOf(Get(Get(Var("_level0"), S("lent")), S("secret"))), kActionAdd2),
                S(","), kActionAdd2),
            TypeOf(Get(Var("_level2"), S("kid"))), kActionAdd2);
    for (uint8_t version : {uint8_t(5), uint8_t(6), uint8_t(8)})
        for (bool granted : {false, true})
            EXPECT_EQ(LevelSeenFromA(version, granted, line, lend, adopt),
                      granted ? "string,string,movieclip\n" : "undefined,string,undefined\n")
                << int(version) << (granted ? " granted" : " closed");
}

// Paths through a level of a domain that keeps it closed name nothing of it: neither its
// variables, its children nor what they hold, whether the path starts at the reader's
// timeline or the level is the SetTarget target; granted, each path reads its value.
TEST(GlobalPerDomain, PathsThroughAClosedLevelNameNothingOfIt)
{
    const Code make = Seq({Do(Call(Var("this"), "createEmptyMovieClip", {S("kid"), I(5)})),
                           Put(Var("this"), S("secret"), S("s")), Put(Var("kid"), S("secret"), S("k")),
                           Put(Var("this"), S("o"), Obj({{"p", S("p")}}))});
    const std::vector<const char*> fromRoot = {"_level2.secret", "_level2.kid.secret", "_level2.o.p",
                                               "_level2:secret", "_level2/kid:secret", "_level2:o.p"};
    const std::vector<const char*> underLevel = {"secret", "kid.secret", "kid:secret", "o.p", ":secret"};
    auto joined = [](const std::vector<const char*>& names) {
        Code line = S("");
        for (const char* n : names)
            line = Op2(Op2(line, Var(n), kActionAdd2), S(","), kActionAdd2);
        return line;
    };
    const Code line = Op2(joined(fromRoot), [&](ActionAssembler& a) {
        a.SetTarget("_level2");
        joined(underLevel)(a);
        a.SetTarget("");
    }, kActionAdd2);
    for (bool granted : {false, true})
        EXPECT_EQ(LevelSeenFromA(8, granted, line, Code(), make),
                  granted ? "s,k,p,s,k,p,s,k,k,p,s,\n"
                          : "undefined,undefined,undefined,undefined,undefined,undefined,"
                            "undefined,undefined,undefined,undefined,undefined,\n")
            << (granted ? "granted" : "closed");
}

// A path that ends at a clip of a domain that keeps it closed names nothing, unless the clip
// is the level's main timeline: its properties are not read through a colon path, GetProperty
// or a SetTarget to it (whose properties are then nobody's). Granted, each reads the clip's.
TEST(GlobalPerDomain, APathEndingAtAClosedClipNamesItOnlyAsTheLevel)
{
    const Code make = Seq({Do(Call(Var("this"), "createEmptyMovieClip", {S("kid"), I(5)})),
                           Put(Var("kid"), S("_x"), I(7)), Put(Var("this"), S("_x"), I(3))});
    // GetProperty of _x, by a path or (empty) of the effective target.
    auto x = [](const char* path) {
        return Code([path](ActionAssembler& a) { a.Str(path).Int(0).Op(kActionGetProperty); });
    };
    const std::vector<Code> forms = {
        Var("_level2/kid:_x"),
        Var("_level2:_x"),
        x("_level2/kid"),
        x("_level2"),
        TypeOf(Var("_level2/kid")),
        [&](ActionAssembler& a) {
            a.SetTarget("_level2/kid");
            x("")(a);
            a.SetTarget("");
        },
        [&](ActionAssembler& a) {
            a.Str("_level2/kid").Op(kActionSetTarget2);
            x("")(a);
            a.SetTarget("");
        },
        [&](ActionAssembler& a) {
            a.SetTarget("_level2");
            x("")(a);
            a.SetTarget("");
        },
    };
    Code line = S("");
    for (const Code& form : forms)
        line = Op2(Op2(line, form, kActionAdd2), S(","), kActionAdd2);
    for (bool granted : {false, true})
        EXPECT_EQ(LevelSeenFromA(8, granted, line, Code(), make),
                  granted ? "7,3,7,3,movieclip,7,7,3,\n" : "undefined,3,undefined,3,undefined,undefined,undefined,3,\n")
            << (granted ? "granted" : "closed");
}

// A delete by a variable's name reaches no variable of a level of a domain that keeps it
// closed, by a colon path, a slash path to its child or a dot path; granted, each deletes.
TEST(GlobalPerDomain, ADeleteByNameReachesNothingOfAClosedLevel)
{
    const Code make = Seq({Do(Call(Var("this"), "createEmptyMovieClip", {S("kid"), I(5)})),
                           Put(Var("this"), S("a"), I(1)), Put(Var("this"), S("b"), I(1)),
                           Put(Var("kid"), S("c"), I(1))});
    const Code del = [](ActionAssembler& a) {
        a.Str("deleted ");
        for (const char* name : {"_level2:a", "_level2.b", "_level2/kid:c"})
            a.Str(name).Op(kActionDelete2).Op(kActionAdd2).Str(",").Op(kActionAdd2);
        a.Trace();
    };
    const Code left = [](ActionAssembler& a) {
        a.Str("left ").GetVar("a").Op(kActionTypeOf).Op(kActionAdd2).Str(",").Op(kActionAdd2);
        a.GetVar("b").Op(kActionTypeOf).Op(kActionAdd2).Str(",").Op(kActionAdd2);
        a.GetVar("kid.c").Op(kActionTypeOf).Op(kActionAdd2).Trace();
    };
    auto allowAll = [] { return Do(Call(Get(Var("System"), S("security")), "allowDomain", {S("*")})); };
    for (uint8_t version : {uint8_t(6), uint8_t(8)}) {
        for (bool granted : {false, true}) {
            SCOPED_TRACE(granted ? "granted" : "closed");
            SCOPED_TRACE(int(version));
            TestSecurityContexts contexts;
            MoviePlayer<> p(FramesOf({nullptr, nullptr, nullptr, del}, version));
            RootOfA(p, contexts);
            auto level = LevelMovie(p, contexts, "b.example",
                                    FramesOf({granted ? Seq({allowAll(), make}) : make, nullptr, nullptr, nullptr,
                                              nullptr, left}));
            p.Frames(8);
            EXPECT_EQ(p.out, granted ? "deleted true,true,true,\nleft undefined,undefined,undefined\n"
                                     : "deleted false,false,false,\nleft number,number,number\n");
        }
    }
}

} // namespace

