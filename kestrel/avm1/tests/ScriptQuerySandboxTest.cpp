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

// The question is read as the clip's own movie reads its names and truth values, not by the
// rules of whatever code ran last: before version 7 names ignore case and a text is true only
// when it reads as a non-zero number.
TEST(ScriptQuerySandbox, AQueryReadsByTheRulesOfTheClipsMovieVersion)
{
    struct Row {
        int version;
        const char* member;
        bool asText;
        bool fallback;
        bool expected;
    };
    const Row rows[] = {
        {6, "TRACKASMENU", false, false, true}, // found whatever the case
        {7, "TRACKASMENU", false, false, false}, // another name
        {6, "trackAsMenu", true, true, false},  // "yes" is not a number
        {7, "trackAsMenu", true, false, true},  // a text that is not empty
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << "version " << row.version << " " << row.member);
        ActionAssembler a;
        Do(Put(Var("_root"), S(row.member), row.asText ? Code(S("yes")) : Code(B(true))))(a);
        SwfBuilder swf{uint8_t(row.version)};
        swf.DoAction(a.Bytes()).ShowFrame();
        MoviePlayer<> p(swf.Build());
        SObject* root = p.movie->rootObject;
        ASSERT_NE(root, nullptr);
        // Code of the newest version ran last.
        ASSERT_EQ(p.runner.Interp().Version(), 10);
        EXPECT_EQ(root->GetBooleanProperty("trackAsMenu", row.fallback), row.expected);
        EXPECT_EQ(p.runner.Interp().Version(), 10);
    }
}
