// What a variable's name finds along the scope chain of the running code: with objects, the
// activation, the timeline's slot and the global object, in that order, for reads, stores and
// deletes; a function keeps the chain it was made in, and the timeline's slot of a chain is
// the clip the code acts on (a SetTarget's while it holds).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kestrel/avm1/tests/ClipMovie.h"
#include "kestrel/avm1/tests/MoviePlayer.h"
#include "kestrel/avm1/tests/ScriptCode.h"
#include "kestrel/swf/tests/support/SwfBuilder.h"

namespace {

using namespace avm1test;

// Assembles the body into an assembler of its own first, because the define action carries its
// body as one finished block of bytes. The result is a statement that binds the name where it
// runs, so a script has to reach it before calling the function through Global. The pointer is
// captured as it is, not the text, so the name must outlive the returned Code; the string literals
// used here do.
Code Function(const char* name, Code body)
{
    return [=](ActionAssembler& a) {
        ActionAssembler b;
        body(b);
        a.DefineFunction(name, {}, b);
    };
}

// Pushes the name, then the value, since the action pops them in the reverse order. Run inside a
// function it makes the variable in the activation, which is how a case gives a name a local that
// stands before the clip's variable of the same name.
Code LocalVar(const char* name, Code value)
{
    return [=](ActionAssembler& a) {
        a.Str(name);
        value(a);
        a.Op(kActionDefineLocal);
    };
}

// The target holds for the actions that follow until another SetTarget, so the scripts end each
// stretch with an empty path, which gives the slot back to the timeline the code started on. The
// path "/" targets the root.
Code SetTargetTo(const char* path)
{
    return [=](ActionAssembler& a) { a.SetTarget(path); };
}

// The delete action leaves a boolean on the stack in place of the name, so the expression goes
// through Do to stand as a statement.
Code DeleteVar(const char* name)
{
    return Do([=](ActionAssembler& a) { a.Str(name).Op(kActionDelete2); });
}

// Makes reads and stores visible in the output: with the name "g", reading it yields "got g" and
// storing 5 traces "set g 5". The setter keeps nothing, so a later read still gives the getter's
// text.
Code WithAccessor(Code on, const char* name)
{
    const std::string got = std::string("got ") + name;
    const std::string set = std::string("set ") + name + " ";
    // The text is captured by copy because the returned Code is assembled after this function has
    // ended.
    Code gotText = [got](ActionAssembler& a) { a.Str(got); };
    Code setText = [set](ActionAssembler& a) { a.Str(set); };
    return Do(Call(on, "addProperty",
                   {S(name), Fn({}, Return(gotText)), Fn({"v"}, Out(Op2(setText, Var("v"), kActionAdd2)))}));
}

struct LookupCase {
    const char* name;
    Code script;
    // The first version the case runs in (createEmptyMovieClip and addProperty came in 6).
    int since;
    // Before version 6, and from it on (null: the same).
    const char* before6;
    // When this is null, before6 holds for every version, even in a row that starts at 6, such as
    // the one with the removed clip. A row that starts at 5 must set before6, as version 5 reads
    // nothing else.
    const char* from6;
};

TEST(ScopeChainLookups, EachScopeObjectIsAskedInTurn)
{
    // The clip "mc" (depth 1) makes a function on its own timeline and keeps it on the root.
    swftest::SwfBuilder inner(6);
    {
        ActionAssembler a;
        // The function reads mcVar from the timeline it was made on. The root later gets its own
        // mcVar, "root", yet the call prints "mc", also when the function is called as a method of
        // a third clip.
        Seq({Let("mcVar", S("mc")), Put(Var("_root"), S("fromMc"), Fn({}, Out(Var("mcVar"))))})(a);
        inner.DoAction(a.Bytes()).ShowFrame();
    }
    // This is code, not a clip: each use looks the name up again when it runs. The scripts use it
    // while the main timeline is the target, where the name is found.
    const Code mc = Var("mc");
    // Each expected text lists the traces in order. In the first row, o.x, the local and the
    // clip's x are read in turn as "with", "local" and "clip"; the store inside with then changes
    // o.x to "stored" and leaves the clip's x alone. In the last row a new clip takes the removed
    // one's name and depth, and "root" shows that the kept function does not pick it up.
    const std::vector<LookupCase> cases = {
        {"a with object before a local and a clip variable",
         Seq({Let("o", Obj({{"x", S("with")}})), Let("x", S("clip")),
              Function("f", Seq({LocalVar("x", S("local")), With(Var("o"), Out(Var("x"))), Out(Var("x"))})),
              Do(Global("f", {})), Out(Var("x")), With(Var("o"), Let("x", S("stored"))), Out(Get(Var("o"), S("x"))),
              Out(Var("x"))}),
         5, "with\nlocal\nclip\nstored\nclip\n", nullptr},
        {"a function made inside with keeps the with object",
         Seq({Let("o", Obj({{"y", S("with")}})), Let("y", S("clip")),
              With(Var("o"), Let("h", Fn({}, Out(Var("y"))))), Do(Global("h", {}))}),
         5, "clip\n", "with\n"},
        {"a function of another clip's timeline",
         Seq({Let("mcVar", S("root")), Do(Global("fromMc", {})),
              Let("c2", Call(Var("this"), "createEmptyMovieClip", {S("c2"), I(2)})),
              Put(Var("c2"), S("f"), Var("fromMc")), Do(Call(Var("c2"), "f"))}),
         6, nullptr, "mc\nmc\n"},
        {"a name only on a scope object's prototype",
         Seq({Let("o", Obj({})), Put(Var("o"), S("__proto__"), Obj({{"p", S("proto")}})), Let("p", S("clip")),
              With(Var("o"), Seq({Out(Var("p")), Let("p", S("stored"))})), Out(Var("p")), Out(Get(Var("o"), S("p")))}),
         5, "proto\nstored\nproto\n", nullptr},
        {"a getter and a setter on a scope object and on its prototype",
         Seq({Let("o", Obj({})), Let("q", Obj({})), WithAccessor(Var("o"), "g"), WithAccessor(Var("q"), "h"),
              Put(Var("o"), S("__proto__"), Var("q")),
              With(Var("o"), Seq({Out(Var("g")), Let("g", I(5)), Out(Var("h")), Let("h", I(6))})),
              Out(TypeOf(Var("h")))}),
         6, nullptr, "got g\nset g 5\ngot h\nset h 6\nundefined\n"},
        {"a clip variable before a global one",
         Seq({Put(Var("_global"), S("z"), S("global")), Let("z", S("clip")), Out(Var("z")),
              Function("g", Out(Var("z"))), Do(Global("g", {})), DeleteVar("z"), Out(Var("z"))}),
         5, "clip\nclip\nundefined\n", "clip\nclip\nglobal\n"},
        {"a new name lands on the timeline",
         Seq({Let("o", Obj({})), With(Var("o"), Let("n1", S("a"))),
              Function("f", Seq({Let("n2", S("b")), With(Var("o"), Let("n3", S("c")))})), Do(Global("f", {})),
              Out(Var("n1")), Out(Var("n2")), Out(Var("n3")), Out(TypeOf(Get(Var("o"), S("n1"))))}),
         5, "a\nb\nc\nundefined\n", nullptr},
        {"SetTarget: the target takes the timeline's slot",
         Seq({Let("s", S("root")), Let("only", S("root only")), Let("d", S("root")), Put(mc, S("s"), S("mc")),
              Put(mc, S("d"), S("mc")), SetTargetTo("mc"), Out(Var("s")), Out(Var("only")), Let("s", S("set")),
              Let("fresh", S("new")), DeleteVar("d"), SetTargetTo(""), Out(Var("s")), Out(Get(mc, S("s"))),
              Out(Get(mc, S("fresh"))), Out(TypeOf(Var("fresh"))), Out(Var("d")), Out(TypeOf(Get(mc, S("d"))))}),
         5, "mc\nundefined\nroot\nset\nnew\nundefined\nroot\nundefined\n", nullptr},
        {"SetTarget inside with: the with object first",
         Seq({Let("o", Obj({{"w", S("with")}})), Put(mc, S("w"), S("mc")),
              With(Var("o"), Seq({SetTargetTo("mc"), Out(Var("w")), SetTargetTo("")}))}),
         5, "with\n", nullptr},
        {"SetTarget in a function: its locals first",
         Seq({Put(mc, S("l"), S("mc")),
              Function("f", Seq({LocalVar("l", S("local")), SetTargetTo("mc"), Out(Var("l")), Let("l", S("stored")),
                              Out(Var("l")), SetTargetTo("")})),
              Do(Global("f", {})), Out(Get(mc, S("l")))}),
         5, "local\nstored\nmc\n", nullptr},
        {"a function made inside with of a clip acts on that clip",
         Seq({Let("k", S("root")), Let("j", S("root only")), Put(mc, S("k"), S("mc")),
              With(mc, Let("fk", Fn({}, Seq({Out(Var("k")), Out(Var("j")), Let("j2", S("new"))})))),
              Do(Global("fk", {})), Out(Get(mc, S("j2"))), Out(TypeOf(Var("j2")))}),
         5, "root\nroot only\nundefined\nstring\n", "mc\nundefined\nnew\nundefined\n"},
        {"a function made inside with of a clip, under SetTarget",
         Seq({Let("k", S("root")), Let("j", S("root only")), Put(mc, S("k"), S("mc")),
              With(mc, Let("fs", Fn({}, Seq({SetTargetTo("/"), Out(Var("k")), Out(Var("j")), SetTargetTo("")})))),
              Do(Global("fs", {}))}),
         5, "root\nroot only\n", "mc\nroot only\n"},
        {"a kept function whose with clip went",
         Seq({Let("c", Call(Var("this"), "createEmptyMovieClip", {S("c"), I(3)})), Put(Var("c"), S("k2"), S("c")),
              Let("k2", S("root")), With(Var("c"), Let("fc", Fn({}, Out(Var("k2"))))),
              Do(Call(Var("c"), "removeMovieClip")),
              Let("c", Call(Var("this"), "createEmptyMovieClip", {S("c"), I(3)})), Put(Var("c"), S("k2"), S("new c")),
              Do(Global("fc", {}))}),
         6, "root\n", nullptr},
    };
    for (int version : {5, 6, 7, 8}) {
        for (const LookupCase& c : cases) {
            if (version < c.since)
                continue;
            // A fresh player for each case and version keeps variables and functions left on the
            // timeline or the global object out of the next case.
            MoviePlayer<> p(ClipMovie(uint8_t(version), Seq({}), inner));
            const std::string out = RunOnMainTimeline(p, c.script, version);
            // Version 5 takes before6; version 7 takes from6 if the row has one, else before6.
            const char* expect = version < 6 || !c.from6 ? c.before6 : c.from6;
            EXPECT_EQ(out, expect) << c.name << " (version " << version << ")";
        }
    }
}

// Version 4 timeline code reads and stores the variables of its timeline alone (a SetTarget's
// while it holds): what the global object holds, the natives and the functions later code
// keeps there, is out of its reach. Version 5 code finds them after the timeline.
TEST(ScopeChainLookups, Version4TimelineCodeReachesItsTimelineAlone)
{
    // Runs as version 6 code so that it can fill the global object. The name "both" is put in both
    // places to show that the timeline's value comes first.
    const Code setup = Seq({Put(Var("_global"), S("gv"), S("global")), Put(Var("_global"), S("gf"), Fn({}, Seq({}))),
                            Put(Var("_global"), S("both"), S("global")), Let("both", S("root")),
                            Put(Var("mc"), S("mv"), S("mc"))});
    // With mc as the target, "both" is missing from the clip: version 4 reads undefined, while
    // version 5 goes on to the global object and reads "global". The last store comes after the
    // target is given back, so it lands on the main timeline.
    const Code script = Seq({Out(Var("gv")), Out(TypeOf(Var("Math"))), Out(TypeOf(Var("gf"))), Out(Var("both")),
                             SetTargetTo("mc"), Out(Var("mv")), Out(Var("both")), SetTargetTo(""),
                             Let("gv", S("stored"))});
    // The bare name finds the timeline's "stored" first, and the global object's own value is
    // still "global", so the store did not reach it in either version.
    const Code after = Seq({Out(Var("gv")), Out(Get(Var("_global"), S("gv")))});
    for (const auto& [version, expect] :
         {std::pair{4, "undefined\nundefined\nundefined\nroot\nmc\nundefined\n"},
          std::pair{5, "global\nobject\nfunction\nroot\nmc\nglobal\n"}}) {
        // The movie is version 6 in both rounds; only the script in the middle changes version.
        // The three runs share this player and depend on their order, as each reads what the one
        // before left.
        MoviePlayer<> p(ClipMovie(6, Seq({})));
        RunOnMainTimeline(p, setup, 6);
        EXPECT_EQ(RunOnMainTimeline(p, script, version), expect) << "version " << version;
        EXPECT_EQ(RunOnMainTimeline(p, after, 6), "stored\nglobal\n") << "version " << version;
    }
}

} // namespace
