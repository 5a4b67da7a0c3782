// Where super leads inside a method: from version 7 it starts above the prototype the call
// found the method on, wherever the function was stored first; older movies keep the first
// store's.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kestrel/avm1/tests/ClipMovie.h"
#include "kestrel/avm1/tests/MoviePlayer.h"
#include "kestrel/avm1/tests/ScriptCode.h"

namespace {

using namespace avm1test;

// _global[name] = function () {}; with a parent: name extends parent.
Code Class(const char* name, const char* parent = nullptr)
{
    return [=](ActionAssembler& a) {
        a.GetVar("_global").Str(name).DefineFunction("", {}, ActionAssembler()).Op(kActionSetMember);
        if (parent)
            a.GetVar(name).GetVar(parent).Op(kActionExtends);
    };
}

Code Proto(const char* cls) { return Get(Var(cls), S("prototype")); }

// cls.prototype.m = method.
Code Method(const char* cls, Code method) { return Put(Proto(cls), S("m"), method); }

// function () { return tag; }
Code Plain(const char* tag) { return Fn({}, Return(S(tag))); }

// function () { return tag + super.m(); }
Code CallsSuper(const char* tag) { return Fn({}, Return(Op2(S(tag), Call(Var("super"), "m"), kActionAdd2))); }

// A and X each end a chain; B extends A and D extends X.
Code TwoChains()
{
    return Seq({Class("A"), Method("A", Plain("A")), Class("B", "A"), Class("X"), Method("X", Plain("X")),
                Class("D", "X")});
}

TEST(SuperChains, SuperStartsAboveThePrototypeTheMethodWasFoundOn)
{
    const std::vector<Case> cases = {
        // One function, stored on the prototypes of two classes: each call finds its parent.
        {"a method shared by two classes", 7,
         Seq({TwoChains(), Method("B", CallsSuper("S")), Method("D", Get(Proto("B"), S("m"))),
              Out(Call(New("B", {}), "m")), Out(Call(New("D", {}), "m"))}),
         "SA\nSX\n"},
        {"a method stored first on a plain object", 7,
         Seq({TwoChains(), Let("o", Obj({})), Put(Var("o"), S("m"), CallsSuper("B")), Method("B", Get(Var("o"), S("m"))),
              Out(Call(New("B", {}), "m"))}),
         "BA\n"},
        // super.m() finds the parent's m on a prototype too: its own super starts above that.
        {"a parent method that calls its own parent", 7,
         Seq({Class("Z"), Method("Z", Plain("Z")), Class("A", "Z"), Let("o", Obj({})),
              Put(Var("o"), S("m"), CallsSuper("A")), Method("A", Get(Var("o"), S("m"))), Class("B", "A"),
              Method("B", CallsSuper("B")), Out(Call(New("B", {}), "m"))}),
         "BAZ\n"},
        // A class that inherits the method without overriding it.
        {"a method two prototypes up", 7,
         Seq({TwoChains(), Method("B", CallsSuper("B")), Class("C", "B"), Out(Call(New("C", {}), "m"))}), "BA\n"},
        // Version 6 keeps the prototype the method was stored on first.
        {"version 6: a method shared by two classes", 6,
         Seq({TwoChains(), Method("B", CallsSuper("S")), Method("D", Get(Proto("B"), S("m"))),
              Out(Call(New("D", {}), "m"))}),
         "SA\n"},
        {"version 6: a method two prototypes up", 6,
         Seq({TwoChains(), Method("B", CallsSuper("B")), Class("C", "B"), Out(Call(New("C", {}), "m"))}), "BA\n"},
    };
    for (const Case& c : cases) {
        MoviePlayer<> p(ScriptMovie(uint8_t(c.version), c.build));
        EXPECT_EQ(p.out, c.expect) << c.name << " (version " << c.version << ")";
    }
}

// A handler the player calls by name finds its super the same way.
TEST(SuperChains, AHandlerCalledByThePlayerTakesTheSameSuper)
{
    const Code script = Seq({TwoChains(), Method("B", CallsSuper("S")), Method("D", Get(Proto("B"), S("m"))),
                             Put(Var("_global"), S("listener"), New("D", {}))});
    MoviePlayer<> p(ScriptMovie(7, script));
    avm1::Interpreter& in = p.runner.Interp();
    avm1::ScriptObject* listener = in.GetMemberUtf8(in.Global(), "listener").AsObject();
    ASSERT_NE(listener, nullptr);
    avm1::ScriptAtom result;
    EXPECT_TRUE(in.CallHandler(listener, "m", {}, 7, &result));
    EXPECT_EQ(in.ToUtf8(result), "SX");
}

// A listener's method that broadcastMessage calls finds its super the same way.
TEST(SuperChains, ABroadcastMessageListenerTakesTheSameSuper)
{
    const Code tellsSuper = Fn({}, Out(Op2(S("S"), Call(Var("super"), "m"), kActionAdd2)));
    const Code script = Seq({TwoChains(), Method("B", tellsSuper), Method("D", Get(Proto("B"), S("m"))),
                             Let("b", Obj({})), Do(Call(Var("AsBroadcaster"), "initialize", {Var("b")})),
                             Do(Call(Var("b"), "addListener", {New("D", {})})),
                             Do(Call(Var("b"), "broadcastMessage", {S("m")}))});
    MoviePlayer<> p(ScriptMovie(7, script));
    EXPECT_EQ(p.out, "SX\n");
}

// A clip's event handler, found on the class it was given, finds its super the same way.
TEST(SuperChains, AClipEventHandlerTakesTheSameSuper)
{
    const Code tellsSuper = Fn({}, Out(Op2(S("S"), Call(Var("super"), "onEnterFrame"), kActionAdd2)));
    const Code script = Seq({Class("A"), Put(Proto("A"), S("onEnterFrame"), Plain("A")), Class("B", "A"), Class("X"),
                             Put(Proto("X"), S("onEnterFrame"), Plain("X")), Class("D", "X"),
                             Put(Proto("B"), S("onEnterFrame"), tellsSuper),
                             Put(Proto("D"), S("onEnterFrame"), Get(Proto("B"), S("onEnterFrame"))),
                             Do(Call(Var("this"), "createEmptyMovieClip", {S("c"), I(1)})),
                             Put(Var("c"), S("__proto__"), Proto("D"))});
    MoviePlayer<> p(ScriptMovie(7, script));
    p.Frames(1);
    EXPECT_EQ(p.out, "SX\n");
}

// A method that natives call by name on an object finds its super the same way: the method
// `name`, stored on B's prototype and shared with D's, tells what its super's `name` answers
// when a D is driven down each path.
TEST(SuperChains, AMethodNativesCallByNameTakesTheSameSuper)
{
    struct Path {
        const char* what;
        const char* name;
        Code drive;
    };
    const Code d = New("D", {});
    // d.onData = <the class's onData>; d.onData(): without text it is a failed load.
    auto failedLoad = [&](const char* cls) {
        return Seq({Let("d", d), Put(Var("d"), S("onData"), Get(Proto(cls), S("onData"))), Do(Call(Var("d"), "onData"))});
    };
    const std::vector<Path> paths = {
        {"toString of a conversion to text", "toString", Do(Global("String", {d}))},
        {"valueOf of a sum", "valueOf", Do(Op2(d, I(1), kActionAdd2))},
        {"toString of toLocaleString", "toString", Do(Call(d, "toLocaleString"))},
        {"onLoad of XML's onData", "onLoad", failedLoad("XML")},
        {"onLoad of LoadVars's onData", "onLoad", failedLoad("LoadVars")},
        {"a MovieClipLoader listener's method", "m",
         Seq({Let("l", New("MovieClipLoader", {})), Do(Call(Var("l"), "addListener", {d})),
              Do(Call(Var("l"), "broadcastMessage", {S("m")}))})},
    };
    for (const Path& path : paths) {
        const char* name = path.name;
        const Code tellsSuper = Fn({}, Out(Op2(S("S"), Call(Var("super"), name), kActionAdd2)));
        const Code script = Seq({Class("A"), Put(Proto("A"), S(name), Plain("A")), Class("B", "A"), Class("X"),
                                 Put(Proto("X"), S(name), Plain("X")), Class("D", "X"), Put(Proto("B"), S(name), tellsSuper),
                                 Put(Proto("D"), S(name), Get(Proto("B"), S(name))), path.drive});
        MoviePlayer<> p(ScriptMovie(7, script));
        EXPECT_EQ(p.out, "SX\n") << path.what;
    }
}

} // namespace
