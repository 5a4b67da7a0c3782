// The built-in broadcasters (Stage, Key, Mouse, Selection, System.IME, MovieClipLoader) tell their listeners
// of an event on request, as AsBroadcaster makes every broadcaster do.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kestrel/avm1/interp/ActionCodes.h"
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

}  // namespace broadcasters
