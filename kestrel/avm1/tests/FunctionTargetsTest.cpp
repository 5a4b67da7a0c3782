// Which timeline a function acts on and what its names see, by the version of the movie that
// defined it: from version 6 its captured scope chain, before it the clip it is called on.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <string>

#include "kestrel/avm1/tests/ClipMovie.h"
#include "kestrel/avm1/tests/MoviePlayer.h"
#include "kestrel/avm1/object/ScriptFunctionObject.h"
#include "kestrel/avm1/tests/ScriptCode.h"
#include "kestrel/swf/tests/support/SwfBuilder.h"

namespace {

using namespace avm1test;

// A named function of the first kind with `body`.
Code Named(const char* name, std::vector<std::string> params, Code body)
{
    return [=](ActionAssembler& a) {
        ActionAssembler b;
        body(b);
        a.DefineFunction(name, params, b);
    };
}

Code Local(const char* name, Code value)
{
    return [=](ActionAssembler& a) {
        a.Str(name);
        value(a);
        a.Op(kActionDefineLocal);
    };
}

TEST(FunctionTargets, BeforeVersion6AFunctionActsOnTheClipItIsCalledOn)
{
    const Code script = Seq({
        Let("x", S("root")),
        Put(Var("mc"), S("x"), S("clip")),
        Named("f", {}, Out(Var("x"))),
        Put(Var("mc"), S("f"), Var("f")),
        // mc.f(), then f() from the main timeline.
        Do(Call(Var("mc"), "f")),
        Do(Global("f", {})),
        // A function defined in a function sees the outer one's locals only from version 6.
        Named("outer", {},
              Seq({Local("a", S("local")), Named("inner", {}, Out(Var("a"))), Do(Global("inner", {}))})),
        Do(Global("outer", {})),
        // super is a function's own only from version 6: before, the name is a variable's.
        Let("super", S("plain")),
        Named("s", {}, Out(TypeOf(Var("super")))),
        Do(Global("s", {})),
        // A function that makes nothing for its calls acts on its clip the same way.
        Bare("g", Out(Var("x"))),
        Put(Var("mc"), S("g"), Var("g")),
        Do(Call(Var("mc"), "g")),
    });
    struct Expect {
        uint8_t version;
        const char* out;
    } cases[] = {{5, "clip\nroot\nundefined\nstring\nclip\n"}, {6, "root\nroot\nlocal\nobject\nroot\n"}};
    for (const Expect& c : cases) {
        MoviePlayer<> p(ClipMovie(c.version, script));
        EXPECT_EQ(p.out, c.out) << int(c.version);
    }
}

// From version 6 a function acts on the first clip of the scope it captured, and its
// preloaded _root is the one that clip names: here a clip that locks its root.
TEST(FunctionTargets, ThePreloadedRootIsTheTimelinesRoot)
{
    const Code body = Seq({[](ActionAssembler& a) { a.Reg(1); }, [](ActionAssembler& a) {
                               a.Str("_name").Op(kActionGetMember).Trace();
                           },
                           Out(Get(Var("_root"), S("_name")))});
    const Code script = Seq({Put(Var("mc"), S("_lockroot"), B(true)), [&](ActionAssembler& a) {
                                 ActionAssembler b, define;
                                 body(b);
                                 // Defined in with (mc): mc is in the scope it captures.
                                 define.DefineFunction2("g", 2, avm1::kPreloadRoot, {}, b);
                                 a.GetVar("mc").With(define);
                             },
                             Do(Global("g", {}))});
    MoviePlayer<> p(ClipMovie(8, script));
    EXPECT_EQ(p.out, "mc\nmc\n");
}

// The preloads of values a call finds (this, _root, _parent, _global) fill their registers on
// the short call path as on the general one: for every combination, functions of the root and
// of a clip, called as a function, on a clip and on an object, give the same answers as their
// twins that keep `arguments` (which takes the general path); before version 6 both take the
// general path.
TEST(FunctionTargets, PreloadedRegistersAreTheSameOnTheShortPath)
{
    constexpr uint16_t kFound[] = {avm1::kPreloadThis, avm1::kPreloadRoot, avm1::kPreloadParent,
                                   avm1::kPreloadGlobal};
    auto flagsOf = [&](int set, bool general) {
        uint16_t flags = avm1::kSuppressSuper | (general ? 0 : avm1::kSuppressArguments);
        for (int i = 0; i < 4; ++i)
            if (set & (1 << i))
                flags |= kFound[i];
        return uint16_t((set & 1) ? flags : flags | avm1::kSuppressThis);
    };
    // Each filled register as its type and tag, "|" between them.
    auto body = [](int set) {
        ActionAssembler b;
        b.Str("");
        for (int k = 1; k <= std::popcount(unsigned(set)); ++k) {
            b.Reg(uint8_t(k)).Op(kActionTypeOf).Str(":").Op(kActionAdd2);
            b.Reg(uint8_t(k)).Str("tag").Op(kActionGetMember).Op(kActionAdd2).Str("|").Op(kActionAdd2);
            b.Op(kActionAdd2);
        }
        b.Op(kActionReturn);
        return b;
    };
    auto define = [&](const char* prefix, bool general) {
        ActionAssembler a;
        for (int set = 0; set < 16; ++set)
            a.DefineFunction2(prefix + std::to_string(set), 6, flagsOf(set, general), {}, body(set));
        return a;
    };
    auto traceCall = [](ActionAssembler& a, const std::string& label, const std::function<void(ActionAssembler&)>& call) {
        a.Str(label + " ");
        call(a);
        a.Op(kActionAdd2).Trace();
    };
    auto movie = [&](uint8_t version, bool general) {
        swftest::SwfBuilder inner(version);
        inner.DoAction(define("g", general).Op(kActionStop).Bytes()).ShowFrame();
        swftest::SwfBuilder swf(version);
        swf.DefineSprite(7, inner);
        swftest::Writer place;
        place.U8(0x20 | 0x02).U16(1).U16(7).Str("mc");
        swf.Tag(26, place.bytes);
        ActionAssembler first = define("f", general);
        Seq({Put(Var("_root"), S("tag"), S("root")), Put(Var("_global"), S("tag"), S("global")),
             Let("o", Obj({{"tag", S("o")}}))})(first);
        swf.DoAction(first.Bytes()).ShowFrame();
        ActionAssembler calls;
        Put(Var("mc"), S("tag"), S("mc"))(calls);
        for (int set = 0; set < 16; ++set) {
            const std::string f = "f" + std::to_string(set), g = "g" + std::to_string(set);
            Seq({Put(Var("mc"), S("m"), Var(f.c_str())), Put(Var("o"), S("m"), Var(f.c_str())),
                 Put(Var("o"), S("n"), Get(Var("mc"), S(g.c_str()))), Let("h", Get(Var("mc"), S(g.c_str())))})(calls);
            traceCall(calls, f, [&](ActionAssembler& a) { a.Int(0).Str(f).Op(kActionCallFunction); });
            traceCall(calls, f + " mc", [](ActionAssembler& a) { a.Int(0).GetVar("mc").Str("m").Op(kActionCallMethod); });
            traceCall(calls, f + " o", [](ActionAssembler& a) { a.Int(0).GetVar("o").Str("m").Op(kActionCallMethod); });
            traceCall(calls, g, [](ActionAssembler& a) { a.Int(0).Str("h").Op(kActionCallFunction); });
            traceCall(calls, g + " mc", [&](ActionAssembler& a) { a.Int(0).GetVar("mc").Str(g).Op(kActionCallMethod); });
            traceCall(calls, g + " o", [](ActionAssembler& a) { a.Int(0).GetVar("o").Str("n").Op(kActionCallMethod); });
        }
        calls.Op(kActionStop);
        swf.DoAction(calls.Bytes()).ShowFrame();
        return swf.Build();
    };
    for (uint8_t version : {uint8_t(5), uint8_t(8)}) {
        SCOPED_TRACE(int(version));
        std::string out[2];
        for (bool general : {false, true}) {
            MoviePlayer<> p(movie(version, general));
            p.Frames(1);
            out[general] = p.out;
            avm1::Interpreter& in = p.runner.Interp();
            avm1::ScriptObject* root = in.ClipObject(p.movie.get());
            for (int set = 0; set < 16; ++set) {
                auto* fn = avm1::ScriptFunctionObject::Of(in.GetMemberUtf8(root, ("f" + std::to_string(set)).c_str()).AsObject());
                ASSERT_NE(fn, nullptr);
                EXPECT_EQ(fn->BareCall(), version >= 6 && !general) << set;
            }
        }
        EXPECT_EQ(out[0], out[1]);
        EXPECT_EQ(std::count(out[0].begin(), out[0].end(), '\n'), 16 * 6);
        // All four: this, _root, _parent (the defining timeline's), _global; undefined joins
        // texts as a word from version 7.
        const char* expected[] = {"f15 mc movieclip:mc|movieclip:root|undefined:undefined|object:global|\n",
                                  "g15 o object:o|movieclip:root|movieclip:root|object:global|\n",
                                  "f9 o object:o|object:global|\n", "g6 movieclip:root|movieclip:root|\n"};
        for (const char* line : expected)
            if (version >= 7)
                EXPECT_NE(out[0].find(line), std::string::npos) << line << out[0];
    }
}

// A call whose timeline goes away while the name is looked up (a getter removes it) calls
// nothing; the code goes on.
TEST(FunctionTargets, ACallWhoseTimelineWentDuringTheLookupCallsNothing)
{
    const Code getter = Fn({}, Seq({Do(Call(Var("e"), "removeMovieClip")), Return(Fn({}, Out(S("called"))))}));
    const Code script = Seq({Do(Call(Var("_root"), "createEmptyMovieClip", {S("e"), I(1)})), Let("o", Obj({})),
                             Do(Call(Var("o"), "addProperty", {S("m"), getter, N})),
                             [](ActionAssembler& a) {
                                 ActionAssembler body, define;
                                 Seq({Do(Call(Var("o"), "m")), Out(S("after"))})(body);
                                 // Defined in with (e): it acts on e.
                                 define.DefineFunction("run", {}, body);
                                 a.GetVar("e").With(define);
                             },
                             Do(Global("run", {}))});
    MoviePlayer<> p(ClipMovie(8, script));
    EXPECT_EQ(p.out, "after\n");
}

// A function called by name acts on the object the lookup found it on: a clip of the scope
// chain, the global object, a with block's object, the clip a path names. A function found
// among the caller's locals acts on the caller's timeline (the locals are no object to act
// on); one called from a register acts on nothing.
TEST(FunctionTargets, AFunctionCalledByNameActsOnTheObjectItWasFoundOn)
{
    // `body` with SetTarget(path) in force.
    auto UnderTarget = [](const char* path, Code body) -> Code {
        return [=](ActionAssembler& a) {
            a.SetTarget(path);
            body(a);
            a.SetTarget("");
        };
    };
    const Code who = Out(Get(Var("this"), S("who")));
    // outer() runs inner, a local of its own, through its register 1 (by name when 0).
    auto outer = [=](const char* name, uint8_t reg) -> Code {
        return [=](ActionAssembler& a) {
            ActionAssembler body;
            if (reg) {
                Fn({}, who)(body);
                body.StoreRegister(reg).Op(kActionPop);
                body.Int(0).Reg(reg).Undefined().Op(kActionCallMethod).Op(kActionPop);
            } else {
                Local("inner", Fn({}, who))(body);
                Do(Global("inner", {}))(body);
            }
            a.DefineFunction2(name, 2, 0, {}, body);
        };
    };
    struct Row {
        const char* label;
        Code call;
        const char* v5;  // null: not a case of version 5 code
        const char* v8;
    } rows[] = {
        {"on its timeline", Do(Global("show", {})), "root", "root"},
        {"on the global object", Do(Global("gshow", {})), nullptr, "global"},
        {"on a with object", With(Var("o"), Do(Global("wshow", {}))), "with", "with"},
        {"past a with object", With(Var("o"), Do(Global("show", {}))), "root", "root"},
        {"on a with clip", With(Var("mc"), Do(Global("cshow", {}))), "mc", "mc"},
        {"by a dot path", Do(Global("mc.cshow", {})), "mc", "mc"},
        {"by a slash path", Do(Global("/mc:cshow", {})), "mc", "mc"},
        {"among the locals", Do(Global("byName", {})), "root", "root"},
        {"in a register", Do(Global("byRegister", {})), nullptr, "undefined"},
        // SetTarget's clip takes the timeline's place in the scope chain: the timeline's
        // function is not found there, the clip's is, and acts on it.
        {"past SetTarget's clip", UnderTarget("mc", Do(Global("show", {}))), "", ""},
        {"on SetTarget's clip", UnderTarget("mc", Do(Global("cshow", {}))), "mc", "mc"},
        {"on a with clip, under SetTarget", With(Var("mc"), UnderTarget("/", Do(Global("cshow", {})))), "mc", "mc"},
    };
    for (uint8_t version : {uint8_t(5), uint8_t(8)}) {
        std::vector<Code> script = {Put(Var("_root"), S("who"), S("root")), Put(Var("mc"), S("who"), S("mc")),
                                    Let("o", Obj({{"who", S("with")}})), Named("show", {}, who),
                                    Put(Var("o"), S("wshow"), Fn({}, who)), Put(Var("mc"), S("cshow"), Var("show")),
                                    outer("byName", 0), outer("byRegister", 1)};
        if (version >= 6)
            script.push_back(Seq({Put(Var("_global"), S("who"), S("global")), Put(Var("_global"), S("gshow"), Fn({}, who))}));
        std::string expected;
        for (const Row& r : rows) {
            const char* seen = version >= 6 ? r.v8 : r.v5;
            if (!seen)
                continue;
            script.push_back(Out(S(r.label)));
            script.push_back(r.call);
            expected += std::string(r.label) + "\n" + (*seen ? std::string(seen) + "\n" : "");
        }
        MoviePlayer<> p(ClipMovie(version, Seq(script)));
        EXPECT_EQ(p.out, expected) << int(version);
    }
}

// Calls in turn at one depth, whose frames are reused, act each on its own timeline: a
// function the root's timeline defined on the root, one defined in a with block of the clip mc
// on e, called by name from the root; once e is gone, its function acts on the root.
// Each call pushed apart and with its count and name in one push record.
TEST(FunctionTargets, CallsInTurnActEachOnItsOwnTimeline)
{
    const Code where = [](ActionAssembler& a) { a.Str("").Int(11).Op(kActionGetProperty).Trace(); };
    for (const auto& call : {Global, GlobalInOnePush}) {
        const Code script = Seq({
            Do(Call(Var("_root"), "createEmptyMovieClip", {S("e"), I(5)})),
            Bare("onRoot", where),
            With(Var("e"), Put(Var("_root"), S("onClip"), Bare("", where))),
            Do(call("onRoot", {})), Do(call("onClip", {})), Do(call("onRoot", {})),
            Do(call("onClip", {})), Do(call("onClip", {})),
            Do(Call(Var("e"), "removeMovieClip")),
            Do(call("onClip", {})),
            Do(call("onRoot", {})),
        });
        MoviePlayer<> p(ClipMovie(8, script));
        EXPECT_EQ(p.out, "/\n/e\n/\n/e\n/e\n/\n/\n");
    }
}

} // namespace

namespace {

// A call by name from a timeline finds what the timeline's clip object answers before the
// global object: a child clip of the name, a display member of the name, a prototype's
// member, a member the timeline defines later (from a call site that found another function
// before), the timeline's own function, which acts on the clip.
TEST(FunctionTargets, ACallFromATimelineFindsWhatTheClipAnswersFirst)
{
    auto tell = [](const char* text) { return Bare("", Out(S(text))); };
    const Code script = Seq({
        Put(Var("_root"), S("who"), S("root")),
        Put(Var("_global"), S("who"), S("global")),
        // Each name is a function of the global object too, which a call finds when the clip
        // answers nothing.
        Put(Var("_global"), S("mc"), tell("global mc")),
        Put(Var("_global"), S("filters"), tell("global filters")),
        Put(Var("_global"), S("p"), tell("global p")),
        Put(Var("_global"), S("q"), tell("global q")),
        Put(Var("_global"), S("own"), tell("global own")),
        Put(Get(Var("MovieClip"), S("prototype")), S("p"), tell("prototype p")),
        // The timeline's own filters: the clip's display member comes first.
        Bare("filters", Out(S("own filters"))),
        Bare("own", Out(Get([](ActionAssembler& a) { a.Reg(1); }, S("who"))), avm1::kPreloadThis),
        Bare("callQ", Do(Global("q", {}))),
        Out(S("child")), Do(Global("mc", {})),
        Out(S("display member")), Do(Global("filters", {})),
        Out(S("prototype")), Do(Global("p", {})),
        Out(S("before")), Do(Global("callQ", {})),
        Bare("q", Out(S("own q"))),
        Out(S("after")), Do(Global("callQ", {})),
        Out(S("own")), Do(Global("own", {})),
        // A member of the timeline now hides the prototype's.
        Bare("p", Out(S("own p"))),
        Out(S("hidden prototype")), Do(Global("p", {})),
    });
    MoviePlayer<> p(ClipMovie(8, script));
    EXPECT_EQ(p.out, "child\ndisplay member\nprototype\nprototype p\nbefore\nglobal q\nafter\nown q\nown\nroot\n"
                     "hidden prototype\nown p\n");
}

} // namespace

namespace {

// A timeline's own functions of the second kind take their arguments as the global object's
// do: the missing ones undefined (never what the last call at the same depth left), the
// extra ones dropped, of two parameters in one register the later. A call by a name that
// differs from a clip's method in case only finds the method before version 7 and the
// global function from version 7.
TEST(FunctionTargets, ATimelinesFunctionsTakeTheirArgumentsAsTheGlobalObjectsDo)
{
    constexpr uint16_t kMakesNothing = avm1::kSuppressThis | avm1::kSuppressArguments | avm1::kSuppressSuper;
    const Code script = [](ActionAssembler& a) {
        ActionAssembler pair, same;
        pair.Reg(1).Trace().Reg(2).Trace();
        same.Reg(1).Trace();
        a.DefineFunction2("pair", 3, kMakesNothing, {{1, "a"}, {2, "b"}}, pair);
        a.DefineFunction2("same", 2, kMakesNothing, {{1, "a"}, {1, "b"}}, same);
        Put(Var("_global"), S("PLAY"), Bare("", Out(S("global PLAY"))))(a);
        // pair(1, 2), pair(3), pair(4, 5, 6), same(1, 2), same(7), PLAY().
        a.Int(2).Int(1).Int(2).Str("pair").Op(kActionCallFunction).Op(kActionPop);
        a.Int(3).Int(1).Str("pair").Op(kActionCallFunction).Op(kActionPop);
        a.Int(6).Int(5).Int(4).Int(3).Str("pair").Op(kActionCallFunction).Op(kActionPop);
        a.Int(2).Int(1).Int(2).Str("same").Op(kActionCallFunction).Op(kActionPop);
        a.Int(7).Int(1).Str("same").Op(kActionCallFunction).Op(kActionPop);
        Out(S("play"))(a);
        Do(Global("PLAY", {}))(a);
    };
    const struct {
        uint8_t version;
        const char* out;
    } rows[] = {
        {6, "1\n2\n3\nundefined\n4\n5\n2\nundefined\nplay\n"},
        {7, "1\n2\n3\nundefined\n4\n5\n2\nundefined\nplay\nglobal PLAY\n"},
        {8, "1\n2\n3\nundefined\n4\n5\n2\nundefined\nplay\nglobal PLAY\n"},
    };
    for (const auto& r : rows) {
        MoviePlayer<> p(ClipMovie(r.version, script));
        EXPECT_EQ(p.out, r.out) << int(r.version);
    }
}

} // namespace
