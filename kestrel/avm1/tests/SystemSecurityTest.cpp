// System.security: the sandbox type of the running movie and the grants of allowDomain and
// allowInsecureDomain.
#include <gtest/gtest.h>

#include "kestrel/avm1/tests/ClipMovie.h"
#include "kestrel/avm1/tests/MoviePlayer.h"
#include "kestrel/net/security/SecurityScopes.h"
#include "kestrel/avm1/tests/ScriptCode.h"
#include "kestrel/avm1/tests/TestSecurityContexts.h"
#include "kestrel/swf/tests/support/SwfBuilder.h"

namespace {

using namespace avm1test;
using swftest::SwfBuilder;

// The script runs on the second frame, once the test has given the movie its context.
std::vector<uint8_t> SecurityScriptMovie(int version, const Code& script) { return ScriptMovie(uint8_t(version), script, 1); }

Code Security(const char* method, std::vector<Code> args)
{
    return Call(Get(Var("System"), S("security")), method, std::move(args));
}

TEST(SystemSecurity, CommandsActOnTheRunningMovie)
{
    TestSecurityContexts contexts;
    const Code script = Seq({Out(Get(Get(Var("System"), S("security")), S("sandboxType"))),
                             Out(Security("allowDomain", {S("o.example"), S("*")})),
                             Out(Security("allowInsecureDomain", {S("i.example")})),
                             Out(Security("allowDomain", {})), Out(Security("loadPolicyFile", {S("p.example")}))});
    MoviePlayer<> p(SecurityScriptMovie(8, script));
    auto context = contexts.Remote("g.example");
    context->swfVersion = 8;
    p.movie->securityContext = context;
    std::string policy;
    contexts.state.loadPolicyFile = [&](const std::string& url, const std::shared_ptr<SecurityContext>& by) {
        policy = url + (by == context ? " for the movie" : "");
    };
    p.runner.Interp().securityState = &contexts.state;
    p.Frames(1);
    EXPECT_EQ(p.out, "remote\ntrue\ntrue\nfalse\ntrue\n");
    ASSERT_EQ(context->grants.size(), 3u);
    EXPECT_EQ(context->grants[0].url.url, "http://o.example");
    EXPECT_FALSE(context->grants[0].insecure);
    EXPECT_TRUE(context->grants[1].wildcard);
    EXPECT_TRUE(context->grants[2].insecure);
    EXPECT_EQ(policy, "http://p.example for the movie");
    // The state is left as it was.
    EXPECT_EQ(contexts.state.current, nullptr);
}

// Where a grant goes and how strong it is follows the movie's version: before 8 a host goes to
// the movie's domain records (the exact one, and the wider one that only movies before 7 have),
// from 8 on to the movie itself; before 7 every grant is insecure. Null arguments are skipped.
TEST(SystemSecurity, GrantsFollowTheMoviesVersion)
{
    struct Case {
        int version;
        size_t own, exact, wider;  // grants of the context, its exact and its wider domain record
        bool insecure;
    } cases[] = {{6, 1, 2, 2, true}, {7, 1, 2, 0, false}, {8, 3, 0, 0, false}, {9, 3, 0, 0, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.version);
        TestSecurityContexts contexts;
        const Code script = Seq({Out(Security("allowDomain", {S("h.example")})), Out(Security("allowDomain", {S("*")})),
                                 Out(Security("allowDomain", {N})), Out(Security("allowDomain", {N, S("k.example")}))});
        MoviePlayer<> p(SecurityScriptMovie(c.version, script));
        auto context = contexts.Remote("www.g.example", "movie.swf", c.version);
        p.movie->securityContext = context;
        p.runner.Interp().securityState = &contexts.state;
        p.Frames(1);
        EXPECT_EQ(p.out, "true\ntrue\nfalse\ntrue\n");
        ASSERT_TRUE(context->exactDomain);
        // The wildcard always goes to the context.
        EXPECT_EQ(context->grants.size(), c.own);
        EXPECT_EQ(context->exactDomain->grants.size(), c.exact);
        EXPECT_EQ(context->superDomain ? context->superDomain->grants.size() : 0u, c.wider);
        for (const AllowDomainGrant& g : context->grants) EXPECT_EQ(g.insecure, c.insecure);
        for (const AllowDomainGrant& g : context->exactDomain->grants) EXPECT_EQ(g.insecure, c.insecure);
        const auto& hosts = c.version >= 8 ? context->grants : context->exactDomain->grants;
        ASSERT_FALSE(hosts.empty());
        EXPECT_EQ(hosts.front().url.url, "http://h.example");
    }
}

// allowInsecureDomain came with version 7; a version 6 movie sees allowDomain alone.
TEST(SystemSecurity, AllowInsecureDomainIsAMemberFromVersionSeven)
{
    for (int version : {6, 7}) {
        const Code security = Get(Var("System"), S("security"));
        MoviePlayer<> p(SecurityScriptMovie(version, Seq({Out(TypeOf(Get(security, S("allowDomain")))),
                                                          Out(TypeOf(Get(security, S("allowInsecureDomain"))))})));
        p.Frames(1);
        EXPECT_EQ(p.out, version >= 7 ? "function\nfunction\n" : "function\nundefined\n") << version;
    }
}

// The display text of a domain is for the player's own code in the system context: a scheme
// in lower case, the rest escaped for URLs (a bracketed IPv6 address in its canonical form);
// for any other movie the call gives nothing.
TEST(SystemSecurity, EscapeDomainAnswersTheSystemContextOnly)
{
    const Code script = Seq({Out(Security("escapeDomain", {S("HTTPS:a b.example")})),
                             Out(Security("escapeDomain", {S("[0:0::1]")})), Out(Security("escapeDomain", {}))});
    struct Case {
        bool system;
        const char* out;
    } cases[] = {{true, "https:a%20b.example\n[::1]\nundefined\n"}, {false, "undefined\nundefined\nundefined\n"}};
    for (const Case& c : cases) {
        TestSecurityContexts contexts;
        MoviePlayer<> p(SecurityScriptMovie(8, script));
        p.movie->securityContext = c.system ? contexts.table.GetSystemContext() : contexts.Remote("g.example");
        p.runner.Interp().securityState = &contexts.state;
        p.Frames(1);
        EXPECT_EQ(p.out, c.out) << c.system;
    }
}

// The player's own settings movies choose local files or a folder through the desktop's
// chooser; the answer is the chosen paths. A folder argument of null or undefined names none.
// Any other movie gets nothing, and no chooser is shown.
TEST(SystemSecurity, ChooseLocalSwfPathServesTheSystemContextOnly)
{
    const Code script = Seq({Out(Joined(Security("chooseLocalSwfPath", {I(1), S("/home/u/movies")}))),
                             Out(Joined(Security("chooseLocalSwfPath", {I(2), N}))),
                             Out(Joined(Security("chooseLocalSwfPath", {I(7), S("undefined")}))),
                             Out(Security("chooseLocalSwfPath", {I(1), S("cancel")})),
                             Out(Security("chooseLocalSwfPath", {}))});
    struct Case {
        bool system;
        const char* out;
        std::vector<std::string> asked;
    } cases[] = {{true, "/a/b.swf|/a/c.swf\n/a/b.swf|/a/c.swf\n/a/b.swf|/a/c.swf\nundefined\nundefined\n",
                  {"1 /home/u/movies", "2 ", "0 ", "1 cancel"}},
                 {false, "undefined\nundefined\nundefined\nundefined\nundefined\n", {}}};
    for (const Case& c : cases) {
        TestSecurityContexts contexts;
        std::vector<std::string> asked;
        contexts.state.chooseLocalPaths = [&](int32_t kind, const std::string& folder) {
            asked.push_back(std::to_string(kind) + " " + folder);
            return folder == "cancel" ? std::nullopt
                                      : std::optional<std::vector<std::string>>({"/a/b.swf", "/a/c.swf"});
        };
        MoviePlayer<> p(SecurityScriptMovie(8, script));
        p.movie->securityContext = c.system ? contexts.table.GetSystemContext() : contexts.Remote("g.example");
        p.runner.Interp().securityState = &contexts.state;
        p.Frames(1);
        EXPECT_EQ(p.out, c.out) << c.system;
        EXPECT_EQ(asked, c.asked) << c.system;
    }
}

// System.exactSettings reads and sets the running movie's value until the settings have used
// it (the context is of version 8, whatever the movie's own); movies before version 6 do not
// see it.
TEST(SystemSecurity, ExactSettingsHoldsUntilTheSettingsUseIt)
{
    const Code system = Var("System");
    const Code script = Seq({Out(Get(system, S("exactSettings"))), Put(system, S("exactSettings"), I(0)),
                             Out(Get(system, S("exactSettings")))});
    struct Case {
        int version;
        bool locked;
        const char* out;
    } cases[] = {{8, false, "true\nfalse\n"}, {8, true, "true\ntrue\n"}, {6, false, "true\nfalse\n"}};
    for (const Case& c : cases) {
        TestSecurityContexts contexts;
        MoviePlayer<> p(SecurityScriptMovie(c.version, script));
        auto context = contexts.Remote("g.example");
        context->swfVersion = 8;
        context->exactSettings = true;
        if (c.locked) {
            std::string domain;
            context->GetURL().GetSettingsDomain(domain, context.get(), false);
        }
        p.movie->securityContext = context;
        p.runner.Interp().securityState = &contexts.state;
        p.Frames(1);
        EXPECT_EQ(p.out, c.out) << c.version << " " << c.locked;
    }
    MoviePlayer<> older(SecurityScriptMovie(5, Out(TypeOf(Get(system, S("exactSettings"))))));
    older.Frames(1);
    EXPECT_EQ(older.out, "undefined\n");
}

TEST(SystemSecurity, WithoutAContextNothingIsGranted)
{
    MoviePlayer<> p(SecurityScriptMovie(8, Seq({Out(Get(Get(Var("System"), S("security")), S("sandboxType"))),
                                                 Out(Security("allowDomain", {S("*")}))})));
    p.Frames(1);
    EXPECT_EQ(p.out, "undefined\nfalse\n");
}

}  // namespace

namespace {

// Code run for an object runs in the context the object carries; an object without one, or
// none at all, changes nothing.
TEST(SystemSecurity, ASwitchForAnObjectTakesTheObjectsContext)
{
    TestSecurityContexts contexts;
    MoviePlayer<> p(SecurityScriptMovie(8, Seq({})));
    avm1::ScriptObject* carrier = p.runner.Interp().NewObject();
    avm1::ScriptObject* plain = p.runner.Interp().NewObject();
    auto context = contexts.Remote("o.example");
    carrier->SetSecurityContext(context);
    {
        SecurityContextSwitch none(&contexts.state);
        none.EnterForObject(static_cast<avm1::ScriptObject*>(nullptr));
        none.EnterForObject(plain);
        EXPECT_FALSE(none.Active());
        SecurityContextSwitch forObject(&contexts.state);
        forObject.EnterForObject(carrier);
        EXPECT_TRUE(forObject.Active());
        EXPECT_EQ(context, contexts.state.current);
        EXPECT_EQ(context, contexts.state.secondary);
    }
    EXPECT_EQ(nullptr, contexts.state.current);
    EXPECT_EQ(nullptr, contexts.state.secondary);
}

} // namespace

namespace {

// call and apply hand their target to the function as its receiver: an object of a domain
// the running movie cannot reach is refused (undefined, the function does not run), unless
// the player allows it.
TEST(SystemSecurity, CallAndApplyRefuseTargetsOfAnotherDomain)
{
    TestSecurityContexts contexts;
    const Code f = Fn({}, Seq({Let("ran", Op2(Var("ran"), I(1), kActionAdd2)), Return(S("called"))}));
    const Code script = Seq({Let("ran", I(0)), Let("f", f),
                             Out(Call(Var("f"), "call", {Var("foreign")})),
                             Out(Call(Var("f"), "apply", {Var("foreign"), Arr({I(1)})})),
                             Out(Call(Var("f"), "call", {Var("mine")})),
                             Out(Call(Var("f"), "apply", {Var("mine")})),
                             Out(Call(Var("f"), "call", {})),
                             Out(Var("ran"))});
    MoviePlayer<> p(SecurityScriptMovie(8, script));
    auto here = contexts.Remote("a.example");
    here->swfVersion = 8;
    p.movie->securityContext = here;
    avm1::Interpreter& in = p.runner.Interp();
    in.securityState = &contexts.state;
    avm1::ScriptObject* foreign = in.NewObject();
    foreign->SetSecurityContext(contexts.Remote("b.example"));
    avm1::ScriptObject* mine = in.NewObject();
    mine->SetSecurityContext(contexts.Remote("a.example", "other.swf"));
    in.Global()->SetMemberByName("foreign", avm1::ScriptAtom::Object(foreign));
    in.Global()->SetMemberByName("mine", avm1::ScriptAtom::Object(mine));
    p.Frames(1);
    EXPECT_EQ(p.out, "undefined\nundefined\ncalled\ncalled\ncalled\n3\n");
}

} // namespace

namespace {

// A clip of the player's own movies (their context's exact domain is forced) keeps its
// properties against code of any other context; its own code, and a set with no code running,
// change them.
TEST(SystemSecurity, ClipsOfTheSystemContextTakeNoPropertyFromOtherCode)
{
    struct Case {
        const char* owner;
        const char* code;
        bool changes;
    };
    const Case cases[] = {
        {"system", "remote", false},
        {"system", "system", true},
        {"system", "none", true},
        {"remote", "other", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.owner << " clip, " << c.code << " code");
        TestSecurityContexts contexts;
        MoviePlayer<> p(SecurityScriptMovie(8, Seq({})));
        avm1::Interpreter& in = p.runner.Interp();
        auto of = [&](const std::string& who) -> std::shared_ptr<SecurityContext> {
            if (who == "system")
                return contexts.table.GetSystemContext();
            if (who == "none")
                return nullptr;
            return contexts.Remote(who + ".example");
        };
        in.ClipObject(p.movie.get())->SetSecurityContext(of(c.owner));
        SObject* node = p.movie->rootObject;
        {
            avm1::Interpreter::SecurityScope scope(in);
            if (std::shared_ptr<SecurityContext> code = of(c.code))
                scope.Enter(code);
            p.runner.SetProperty(p.movie.get(), avm1::kPropAlpha, avm1::ScriptAtom::Number(50), 50);
            p.runner.SetProperty(p.movie.get(), avm1::kPropX, avm1::ScriptAtom::Number(10), 10);
        }
        EXPECT_EQ(node->cxform.multiply[ColorTransform::kAlpha], c.changes ? 128 : 256);
        EXPECT_EQ(node->matrix.tx, c.changes ? 200 : 0);
    }
}

} // namespace
