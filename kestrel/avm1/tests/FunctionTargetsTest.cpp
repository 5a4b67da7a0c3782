// Which timeline a function acts on and what its names see, by the version of the movie that
// defined it: from version 6 its captured scope chain, before it the clip it is called on.
#include <gtest/gtest.h>

#include <string>

#include "kestrel/avm1/tests/ClipMovie.h"
#include "kestrel/avm1/tests/MoviePlayer.h"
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
    });
    struct Expect {
        uint8_t version;
        const char* out;
    } cases[] = {{5, "clip\nroot\nundefined\n"}, {6, "root\nroot\nlocal\n"}};
    for (const Expect& c : cases) {
        MoviePlayer<> p(ClipMovie(c.version, script));
        EXPECT_EQ(p.out, c.out) << int(c.version);
    }
}

} // namespace
