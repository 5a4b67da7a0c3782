// Which timeline a function acts on and what its names see, by the version of the movie that
// defined it: from version 6 its captured scope chain, before it the clip it is called on.
#include <gtest/gtest.h>

#include <string>

#include "kestrel/avm1/tests/ClipMovie.h"
#include "kestrel/avm1/tests/MoviePlayer.h"
#include "kestrel/avm1/object/ScriptFunctionObject.h"
#include "kestrel/avm1/tests/ScriptCode.h"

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

} // namespace
