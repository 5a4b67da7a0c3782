// Library classes whose constructors only fill in their object, run as the parent constructor
// of a movie's own class: super(...) gives the subclass's new object what new gives their own.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "kestrel/avm1/interp/ActionCodes.h"
#include "kestrel/avm1/tests/ScriptRun.h"

namespace {

using namespace avm1;
using namespace avm1test;

// _global.Sub = function(a, b) { super(a, b); }; Sub extends <parent>; o = new Sub(<args>);
// then each member of o traced.
std::string RunSubclass(const char* parent, const std::vector<std::function<void(ActionAssembler&)>>& args,
                        const std::vector<const char*>& members) {
    ActionAssembler ctor;
    ctor.GetVar("b").GetVar("a").Int(2).GetVar("super").Undefined().Op(kActionCallMethod).Op(kActionPop);
    ActionAssembler a;
    a.GetVar("_global").Str("Sub").DefineFunction("", {"a", "b"}, ctor).Op(kActionSetMember);
    a.GetVar("Sub").GetVar(parent).Op(kActionExtends);
    a.Str("o");
    for (auto it = args.rbegin(); it != args.rend(); ++it) (*it)(a);
    a.Int(int32_t(args.size())).Str("Sub").Op(kActionNewObject).Op(kActionSetVariable);
    for (const char* m : members) a.GetVar("o").Str(m).Op(kActionGetMember).Trace();
    return RunProgram(a, 10);
}

TEST(ParentConstructors, SuperFillsTheSubclassObject) {
    auto connection = [](ActionAssembler& a) { a.Int(0).Str("NetConnection").Op(kActionNewObject); };
    const struct {
        const char* name;
        const char* parent;
        std::vector<std::function<void(ActionAssembler&)>> args;
        std::vector<const char*> members;
        const char* expect;
    } cases[] = {
        {"a context menu item takes its caption and defaults", "ContextMenuItem", {S("Cap"), U},
         {"caption", "separatorBefore", "enabled", "visible"}, "Cap\nfalse\ntrue\ntrue\n"},
        {"a context menu gets its item switches and an empty list", "ContextMenu", {},
         {"builtInItems", "customItems"}, "[object Object]\n\n"},
        {"a socket of a version-10 movie gets the connect time-out", "XMLSocket", {}, {"timeout"}, "20000\n"},
        // Its connection record reads the address's TLS use: false for none yet.
        {"a connection gets its connection record", "NetConnection", {}, {"usingTLS"}, "false\n"},
        // Its stream record keeps the policy-file switch: false until set.
        {"a stream gets its stream record", "NetStream", {connection}, {"checkPolicyFile"}, "false\n"},
    };
    for (const auto& c : cases) EXPECT_EQ(RunSubclass(c.parent, c.args, c.members), c.expect) << c.name;
}

TEST(ParentConstructors, APlainCallOfTheConstructorLeavesTheTimelineAlone) {
    // ContextMenuItem("x") without new runs on the calling timeline, which it does not fill.
    ActionAssembler a;
    a.Str("x").Int(1).Str("ContextMenuItem").Op(kActionCallFunction).Op(kActionPop);
    a.GetVar("caption").Trace();
    EXPECT_EQ(RunProgram(a), "undefined\n");
}

}  // namespace
