// The player core's questions to a clip's script object ("trackAsMenu", "useHandCursor", ...):
// the property is read, and a getter behind it runs, in the sandbox of the clip's movie, and
// the running context is back as it was afterwards.
#include <gtest/gtest.h>

#include "kestrel/avm1/tests/MoviePlayer.h"
#include "kestrel/avm1/tests/ScriptCode.h"
#include "kestrel/avm1/tests/TestSecurityContexts.h"
#include "kestrel/swf/tests/support/SwfBuilder.h"

namespace {

using namespace avm1test;
using swftest::SwfBuilder;

TEST(ScriptQuerySandbox, AGetterRunsInTheSandboxOfTheClipsMovie)
{
    TestSecurityContexts contexts;
    // The getter says in which sandbox it runs and answers true.
    ActionAssembler a;
    const Code sandbox = Get(Get(Var("System"), S("security")), S("sandboxType"));
    Do(Call(Var("_root"), "addProperty", {S("trackAsMenu"), Fn({}, Seq({Out(sandbox), Return(B(true))})), N}))(a);
    SwfBuilder swf{8};
    swf.ShowFrame();
    swf.DoAction(a.Bytes()).ShowFrame();
    MoviePlayer<> p(swf.Build());
    auto context = contexts.Remote("g.example");
    context->swfVersion = 8;
    p.movie->securityContext = context;
    p.runner.Interp().securityState = &contexts.state;
    p.Frames(1);
    ASSERT_EQ(p.out, "");
    SObject* root = p.movie->rootObject;
    ASSERT_NE(root, nullptr);
    // Asked from outside any script, with no context running.
    ASSERT_EQ(p.runner.Interp().CurrentSecurityContext(), nullptr);
    EXPECT_TRUE(root->GetTrackAsMenu());
    EXPECT_EQ(p.out, "remote\n");
    EXPECT_EQ(p.runner.Interp().CurrentSecurityContext(), nullptr);
    EXPECT_EQ(contexts.state.current, nullptr);
}

} // namespace
