// The built-in broadcasters (Stage, Key, Mouse, Selection, System.IME, MovieClipLoader) tell their listeners
// of an event on request, as AsBroadcaster makes every broadcaster do.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kestrel/avm1/ScriptLoads.h"
#include "kestrel/avm1/interp/ActionCodes.h"
#include "kestrel/avm1/natives/NativeSupport.h"
#include "kestrel/avm1/tests/ScriptCode.h"

namespace broadcasters {

using namespace avm1;
using namespace avm1test;

Code PathTo(std::vector<const char*> parts) {
    return [parts](ActionAssembler& a) {
        a.GetVar(parts[0]);
        for (size_t i = 1; i < parts.size(); ++i) a.Str(parts[i]).Op(kActionGetMember);
    };
}

TEST(BroadcasterNatives, BuiltInBroadcastersBroadcastOnRequest) {
    const std::vector<std::vector<const char*>> casters = {{"Stage"}, {"Key"}, {"Mouse"}, {"Selection"}, {"System", "IME"}};
    std::vector<Case> cases;
    for (const auto& path : casters) {
        const Code caster = PathTo(path);
        cases.push_back({path.back(), 8,
                         Seq({Let("l", New("Object", {})),
                              Put(Var("l"), S("onPing"), Fn({"a", "b"}, Out(Op2(Var("a"), Var("b"), kActionAdd2)))),
                              Do(Call(caster, "addListener", {Var("l")})),
                              Out(Call(caster, "broadcastMessage", {S("onPing"), S("x"), S("y")})),
                              Do(Call(caster, "removeListener", {Var("l")})),
                              Out(Call(caster, "broadcastMessage", {S("onPing"), S("x"), S("y")}))}),
                         "xy\ntrue\nundefined\n"});
    }
    // Movies before version 6 see none of it.
    for (const auto& path : casters) {
        if (path.size() > 1) continue;
        cases.push_back({path.back(), 5,
                         Seq({Out(TypeOf(Get(PathTo(path), S("addListener")))),
                              Out(TypeOf(Get(PathTo(path), S("broadcastMessage"))))}),
                         "undefined\nundefined\n"});
    }
    cases.push_back({"initialize", 5,
                     Seq({Let("o", New("Object", {})), Do(Call(Var("AsBroadcaster"), "initialize", {Var("o")})),
                          Out(TypeOf(Get(Var("o"), S("addListener"))))}),
                     "undefined\n"});
    RunCases(cases);
}

// A clip loader is a broadcaster as the others: its list starts with the loader itself, and
// broadcastMessage answers true once a listener was told, undefined when none was there.
TEST(BroadcasterNatives, AClipLoaderBroadcastsAsEveryBroadcaster) {
    const Code tell = Call(Var("l"), "broadcastMessage", {S("onPing"), S("x"), S("y")});
    RunCases({{"own list", 8,
               Seq({Let("l", New("MovieClipLoader", {})),
                    Put(Var("l"), S("onPing"), Fn({"a", "b"}, Out(Op2(Var("a"), Var("b"), kActionAdd2)))), Out(tell),
                    Do(Call(Var("l"), "removeListener", {Var("l")})), Out(TypeOf(tell))}),
               "xy\ntrue\nundefined\n"},
              // A listener without the method still counts as told.
              {"listener without the method", 7,
               Seq({Let("l", New("MovieClipLoader", {})), Do(Call(Var("l"), "removeListener", {Var("l")})),
                    Do(Call(Var("l"), "addListener", {New("Object", {})})), Out(tell)}),
               "true\n"}});
}

// new on.name(), no arguments.
Code NewOf(Code on, const char* name) {
    return [on, name](ActionAssembler& a) {
        a.Int(0);
        on(a);
        a.Str(name).Op(kActionNewMethod);
    };
}

// Every built-in broadcaster is made by AsBroadcaster.initialize: its methods are AsBroadcaster's
// own, a listener added again moves to the end, anything may be listed, and the player's own
// events reach whatever list the movie left in `_listeners`.
TEST(BroadcasterNatives, BuiltInBroadcastersAreMadeByAsBroadcaster) {
    enum class Event { kGlobal, kObject, kLoader };
    const struct {
        const char* what;
        Code make;
        Event event;
        const char* handler;
    } casters[] = {
        {"Stage", Var("Stage"), Event::kGlobal, "onResize"},
        {"Key", Var("Key"), Event::kGlobal, "onKeyDown"},
        {"Mouse", Var("Mouse"), Event::kGlobal, "onMouseMove"},
        {"Selection", Var("Selection"), Event::kGlobal, "onSetFocus"},
        {"PolicyFileResolver", NewOf(PathTo({"System", "security"}), "PolicyFileResolver"), Event::kObject, "onResolveSuccess"},
        {"MovieClipLoader", New("MovieClipLoader", {}), Event::kLoader, "onLoadStart"},
    };
    const auto same = [](const char* name) {
        return Out(Op2(Get(Var("b"), S(name)), Get(Var("AsBroadcaster"), S(name)), kActionStrictEquals));
    };
    const auto named = [](const char* name) { return Fn({}, Out(S(name))); };
    for (const auto& c : casters) {
        ActionAssembler a;
        Seq({Let("b", c.make),
             // A loader's list starts with the loader; it hears nothing here.
             same("addListener"), same("removeListener"), same("broadcastMessage"),
             Let("one", Obj({{"onPing", named("one")}})), Let("two", Obj({{"onPing", named("two")}})),
             Do(Call(Var("b"), "addListener", {Var("one")})), Do(Call(Var("b"), "addListener", {Var("two")})),
             Out(Call(Var("b"), "addListener", {Var("one")})),
             Out(Call(Var("b"), "broadcastMessage", {S("onPing")})),
             Out(Call(Var("b"), "addListener", {I(5)})),
             Out(Call(Var("b"), "broadcastMessage", {S("onPing")})),
             Out(Call(Var("b"), "removeListener", {Var("one")})),
             Out(Call(Var("b"), "removeListener", {Var("one")})),
             Out(Call(Var("b"), "removeListener", {S("5")})),
             Out(TypeOf(Call(Var("b"), "broadcastMessage"))),
             // The movie's own array in place of the list: the player's event reaches it.
             Do(Global("ASSetPropFlags", {Var("b"), S("_listeners"), I(0), I(4)})),
             Put(Var("b"), S("_listeners"), Arr({Obj({{c.handler, named("heard")}})}))})(a);
        std::string out;
        Interpreter in([&](const std::string& line) { out += line + "\n"; });
        ASSERT_TRUE(in.RunBlock(a.Bytes().data(), int32_t(a.Bytes().size()), 8, nullptr)) << c.what;
        EXPECT_EQ(out, "true\ntrue\ntrue\ntrue\ntwo\none\ntrue\ntrue\ntwo\none\ntrue\ntrue\nfalse\ntrue\nundefined\n")
            << c.what;
        out.clear();
        ScriptObject* b = in.GetMemberUtf8(in.Global(), "b").AsObject();
        ASSERT_NE(b, nullptr) << c.what;
        switch (c.event) {
        case Event::kGlobal:
            EXPECT_TRUE(natives::Broadcast(in, c.what, c.handler, {}, 8)) << c.what;
            break;
        case Event::kObject:
            EXPECT_TRUE(natives::BroadcastThrough(in, b, c.handler, {}, 8)) << c.what;
            break;
        case Event::kLoader:
            EXPECT_TRUE(BroadcastMessage(in, b, c.handler, {}, 8)) << c.what;
            break;
        }
        EXPECT_EQ(out, "heard\n") << c.what;
    }
}

}  // namespace broadcasters
