/*
 * Follows permission requests from their making to the single verdict their callback writes down,
 * whether the sandbox settles them, a user decision releases them or a policy file answers them. A
 * request is owned by one holder at a time and is given away when passed on, so tests read the
 * outcome from the recorded strings. The other tests cover the scope objects that swap the
 * player's current and secondary contexts, and the script commands, which act on whichever context
 * is running.
 */
#include <gtest/gtest.h>

#include "kestrel/net/security/SecurityCommands.h"
#include "kestrel/net/security/SecurityScopes.h"
#include "kestrel/net/security/UrlPermissionRequest.h"
#include "kestrel/net/security/tests/PolicyTestSupport.h"

namespace {

using UrlPermissionRequestTest = SecurityTestFixture;

std::unique_ptr<UrlPermissionRequest> MakeRequest(SecurityPlayerState* player, std::shared_ptr<SecurityContext> c,
                                                  const std::string& target, std::vector<std::string>* verdicts)
{
    const std::string requester = c ? c->url.url : std::string();
    return std::make_unique<UrlPermissionRequest>(
        player, c,
        [verdicts](UrlPermissionRequest& r, bool allowed) {
            verdicts->push_back(r.targetURL + (allowed ? " allowed" : " refused"));
        },
        requester, target, requester, target, UrlPermissionRequest::kMatchExact, true, false);
}

TEST_F(UrlPermissionRequestTest, TargetsLoseTheirDefaultPorts)
{
    std::vector<std::string> v;
    // A port is dropped only where it is the default of its own scheme: 80 for http and 443 for
    // https, while 8080 stays.
    EXPECT_EQ(MakeRequest(&player, nullptr, "http://h:80/a.swf", &v)->targetURL, "http://h/a.swf");
    EXPECT_EQ(MakeRequest(&player, nullptr, "https://h:443/", &v)->targetURL, "https://h/");
    EXPECT_EQ(MakeRequest(&player, nullptr, "http://h:8080/", &v)->targetURL, "http://h:8080/");
}

TEST_F(UrlPermissionRequestTest, RefusalsAreReportedWhileTheFlagIsOn)
{
    std::vector<std::string> v;
    UrlPermissionRequest::Complete(MakeRequest(&player, nullptr, "http://t/x", &v), false);
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(reports[1], "3 http://t/x");
    reports.clear();
    {
        // The scope silences the report and nothing more: the callback still hears the refusal, so
        // both targets end up in v.
        SandboxErrorReportScope quiet(&player, false);
        UrlPermissionRequest::Complete(MakeRequest(&player, nullptr, "http://t/y", &v), false);
    }
    EXPECT_TRUE(reports.empty());
    EXPECT_TRUE(player.reportViolations);
    EXPECT_EQ(v, (std::vector<std::string>{"http://t/x refused", "http://t/y refused"}));
    // A player going away hears nothing.
    player.ending = true;
    // Even a granted request is not announced once the player is ending, so v keeps its two
    // entries.
    UrlPermissionRequest::Complete(MakeRequest(&player, nullptr, "http://t/z", &v), true);
    EXPECT_EQ(v.size(), 2u);
}

// Remote content is refused local files while the local sandbox is on; a projector, where it
// is off, lets every content with a context read them.
TEST_F(UrlPermissionRequestTest, LocalFilesAreRefusedToRemoteContentUnlessInAProjector)
{
    for (bool sandboxed : {true, false}) {
        SCOPED_TRACE(sandboxed);
        // The first use locks the sandbox option. Without a fresh flag the second round could not
        // switch it off and would repeat the first.
        config.ownLocalSandboxing = LockableFlag();
        config.SetLocalSandbox(sandboxed);
        auto remote = Movie("http://a.example/m.swf", 9);
        auto local = Movie("file:///movies/m.swf", 9);
        // The expected value is the loop variable itself: refused with the sandbox on, let through
        // with it off. The next two lines do not depend on it, as one requester is local and the
        // other target is no file.
        EXPECT_EQ(IsLocalFileRefusedTo(remote.get(), remote->GetURL().url, "file:///movies/data.txt"), sandboxed);
        EXPECT_FALSE(IsLocalFileRefusedTo(local.get(), local->GetURL().url, "file:///movies/data.txt"));
        EXPECT_FALSE(IsLocalFileRefusedTo(remote.get(), remote->GetURL().url, "http://a.example/data.txt"));
    }
    // Without a context the requester's URL decides.
    EXPECT_TRUE(IsLocalFileRefusedTo(nullptr, "http://a.example/m.swf", "file:///x"));
    // With neither a context nor a requester URL there is nothing remote to hold against the
    // request.
    EXPECT_FALSE(IsLocalFileRefusedTo(nullptr, "", "file:///x"));
}

TEST_F(UrlPermissionRequestTest, UserDecisionsCompleteInOrder)
{
    std::vector<std::string> v;
    auto movie = Movie("http://h.x/m.swf", 9);
    // Borrowed from movie, which keeps the domain alive for the whole test.
    SecurityDomain* domain = movie->exactDomain.get();
    for (const char* t : {"http://o/1", "http://o/2", "http://o/3"})
        domain->QueueUserDecision(MakeRequest(&player, movie, t, &v));
    // One question stands for the whole queue: the requests wait together until the single answer
    // below settles them in the order they came.
    EXPECT_EQ(domain->userDecision, SecurityDomain::kAsking);
    domain->CompleteUserDecision(true);
    EXPECT_EQ(domain->userDecision, SecurityDomain::kAllowed);
    EXPECT_EQ(v, (std::vector<std::string>{"http://o/1 allowed", "http://o/2 allowed", "http://o/3 allowed"}));
    EXPECT_TRUE(domain->pendingRequests.empty());
}

TEST_F(UrlPermissionRequestTest, TheJudgeSettlesWhatTheSandboxSettles)
{
    std::vector<std::unique_ptr<UrlPermissionRequest>> toPolicy;
    auto remote = Movie("http://a.h.x/m.swf", 9);
    auto localFile = Movie("file:///m/f.swf", 9);
    auto localNet = Movie("file:///m/n.swf", 9, false, SecurityContextTable::kLoadUseNetwork);
    // A target with the requester's own scheme and host is settled at once, also when written
    // relative. A sibling host, https asked from http, and a socket need the policy check even
    // though the last two name the same host. Remote content asking for a file, a mailto target
    // and a request without a context are refused without asking.
    struct Case {
        std::shared_ptr<SecurityContext> requester;
        const char* target;
        const char* verdict;  // null: handed to the policy check
    } cases[] = {
        {remote, "http://a.h.x/data.txt", "http://a.h.x/data.txt allowed"},
        {remote, "data.txt", "http://a.h.x/data.txt allowed"},
        {remote, "http://b.h.x/data.txt", nullptr},
        {remote, "https://a.h.x/data.txt", nullptr},
        {remote, "xmlsocket://a.h.x:1234", nullptr},
        {remote, "file:///etc/passwd", "file:///etc/passwd refused"},
        {localFile, "http://anywhere/x", "http://anywhere/x allowed"},
        {localNet, "http://anywhere/x", nullptr},
        {localNet, "file:///m/other.txt", "file:///m/other.txt allowed"},
        {remote, "mailto:x@y", "mailto:x@y refused"},
        {nullptr, "http://a.h.x/data.txt", "http://a.h.x/data.txt refused"},
    };
    // Holds the request unanswered, so a row that expects the policy check must leave v empty and
    // exactly one request here.
    player.policyCheck = [&](std::unique_ptr<UrlPermissionRequest> r) { toPolicy.push_back(std::move(r)); };
    for (const Case& c : cases) {
        std::vector<std::string> v;
        toPolicy.clear();
        ResolveRequestURL(table, MakeRequest(&player, c.requester, c.target, &v));
        if (c.verdict) {
            EXPECT_TRUE(toPolicy.empty()) << c.target;
            EXPECT_EQ(v, std::vector<std::string>{c.verdict}) << c.target;
        } else {
            EXPECT_TRUE(v.empty()) << c.target;
            EXPECT_EQ(toPolicy.size(), 1u) << c.target;
        }
    }
    // Without a policy check, what it would judge is refused.
    player.policyCheck = nullptr;
    std::vector<std::string> v;
    ResolveRequestURL(table, MakeRequest(&player, remote, "http://b.h.x/data.txt", &v));
    EXPECT_EQ(v, std::vector<std::string>{"http://b.h.x/data.txt refused"});
    // With the player's policy files: another domain's data is read where its policy file grants
    // it, and refused where no policy file could be had.
    PolicyFileManager manager(&table);
    RecordingPolicyTransport transport;
    manager.transport = &transport;
    // Captures the local manager by reference, so no request may be resolved through this player
    // once the test body has ended.
    player.policyCheck = [&](std::unique_ptr<UrlPermissionRequest> r) { manager.CheckRequest(std::move(r)); };
    v.clear();
    ResolveRequestURL(table, MakeRequest(&player, remote, "http://b.h.x/data.txt", &v));
    ResolveRequestURL(table, MakeRequest(&player, remote, "http://c.h.x/data.txt", &v));
    EXPECT_TRUE(v.empty()) << "both wait for their host's policy file";
    manager.ServicePolicyFiles();
    // The loads start in the reverse of the order the requests were made: b was asked for first,
    // yet c is loaded first.
    EXPECT_EQ(transport.httpLoads,
              (std::vector<std::string>{"http://c.h.x/crossdomain.xml", "http://b.h.x/crossdomain.xml"}));
    // The false marks a failed load, which refuses the request waiting on that host.
    manager.OnHTTPPolicyLoaded("http://b.h.x/crossdomain.xml", "http://b.h.x/crossdomain.xml", false, "", nullptr);
    const PolicyHeaders type = {{"Content-Type", "text/x-cross-domain-policy"}};
    // The grant names a.h.x, the host of the requesting movie, not the host that serves the file.
    manager.OnHTTPPolicyLoaded("http://c.h.x/crossdomain.xml", "http://c.h.x/crossdomain.xml", true,
                               PolicyDocument("<allow-access-from domain=\"a.h.x\"/>"), &type);
    // Verdicts come in the order the answers arrived, b before c, whatever order the loads started
    // in.
    EXPECT_EQ(v, (std::vector<std::string>{"http://b.h.x/data.txt refused", "http://c.h.x/data.txt allowed"}));
    // The transport was declared after the manager and is destroyed before it, so the manager is
    // emptied while its transport still exists.
    manager.Clear();
}

TEST_F(UrlPermissionRequestTest, ContextSwitchesNestAndRestore)
{
    auto a = Movie("http://a/a.swf", 9), b = Movie("http://b/b.swf", 9);
    UrlResolution d;
    d.Set("http://d/data.txt");
    auto data = table.FindOrCreateContext(d, 0);
    {
        // A null context or the one already running makes the switch inactive: it changes nothing
        // and has nothing to restore.
        SecurityContextSwitch none(&player, nullptr);
        EXPECT_FALSE(none.Active());
        SecurityContextSwitch first(&player, a);
        EXPECT_EQ(player.current, a);
        EXPECT_EQ(player.secondary, a);
        SecurityContextSwitch same(&player, a);
        EXPECT_FALSE(same.Active());
        // Data does not take over from running code. At the end of the test the same data context
        // becomes current, because nothing runs then.
        SecurityContextSwitch dataWhileRunning(&player, data);
        EXPECT_EQ(player.current, a);
        {
            SecurityContextSwitch second(&player, b);
            EXPECT_EQ(player.current, b);
            // Clears only the current context; the secondary one stays b.
            SecurityContextClearScope clear(&player);
            EXPECT_EQ(player.current, nullptr);
            EXPECT_EQ(player.secondary, b);
        }
        // The inner scopes end in reverse order: the clear scope gives back b, then the second
        // switch gives back a. Scopes left out of order would restore the wrong context.
        EXPECT_EQ(player.current, a);
    }
    EXPECT_EQ(player.current, nullptr);
    SecurityContextSwitch dataAlone(&player, data);
    EXPECT_EQ(player.current, data);
}

// A clone of the running domain's context (the domain's ActionScript 1 and 2 global object
// runs under it) changes nothing for movies of version 7 and later; older ones become current
// and keep the running context as the one allowDomain acts on. While the global object is
// built the clone switches as any context does.
TEST_F(UrlPermissionRequestTest, ClonesOfTheRunningDomain)
{
    // The last two fields say whether the switch takes effect and whether the secondary context
    // stays the running one. Version 6 is the only row where current and secondary differ: the
    // clone becomes current while the running context remains secondary.
    struct Case {
        int32_t version;
        bool building;
        bool active;
        bool secondaryIsRunning;
    } cases[] = {{9, false, false, false}, {7, false, false, false}, {6, false, true, true}, {9, true, true, false}};
    int n = 0;
    for (const Case& c : cases) {
        // The counter gives each row its own host, so no domain or context is shared between
        // versions.
        auto running = Movie("http://c" + std::to_string(n++) + ".x/m.swf", c.version);
        auto clone = table.CloneContext(running);
        player.buildingGlobalObject = c.building;
        SecurityContextSwitch run(&player, running);
        {
            SecurityContextSwitch global(&player, clone);
            EXPECT_EQ(global.Active(), c.active) << c.version;
            EXPECT_EQ(player.current, c.active ? clone : running) << c.version;
            // When the switch is inactive, or the row is version 6, the secondary is the running
            // context; in the version 9 row with the global object being built it is the clone.
            EXPECT_EQ(player.secondary, c.secondaryIsRunning || !c.active ? running : clone) << c.version;
        }
        EXPECT_EQ(player.current, running);
        EXPECT_EQ(player.secondary, running);
    }
    // The last row left the flag on, which would make a clone switch even within its own domain.
    player.buildingGlobalObject = false;
    // A clone of another domain's context switches as any context does.
    auto a = Movie("http://a.x/m.swf", 9), b = Movie("http://b.x/m.swf", 9);
    auto bClone = table.CloneContext(b);
    SecurityContextSwitch run(&player, a);
    SecurityContextSwitch other(&player, bClone);
    EXPECT_EQ(player.current, bClone);
    EXPECT_EQ(player.secondary, bClone);
}

// The flag and clear scopes may be left ahead of their end, once: what changes after that stays.
TEST_F(UrlPermissionRequestTest, ScopesLeftAheadOfTheirEndRestoreOnce)
{
    auto a = Movie("http://a/a.swf", 9), b = Movie("http://b/b.swf", 9);
    SecurityContextSwitch run(&player, a);
    {
        SandboxErrorReportScope quiet(&player, false);
        LocalSecurityWarningScope noWarning(&player, false);
        EXPECT_FALSE(player.reportViolations);
        EXPECT_FALSE(player.localSecurityWarning);
        quiet.Restore();
        noWarning.Restore();
        EXPECT_TRUE(player.reportViolations);
        EXPECT_TRUE(player.localSecurityWarning);
        // Changed after the early restore. The destructors at the end of the block must not write
        // the old value back, which the check behind the block proves.
        player.reportViolations = false;
        SecurityContextClearScope clear(&player);
        EXPECT_EQ(player.current, nullptr);
        // Brings a back at once, so the switch to b that follows remembers a, and not null, as the
        // context to return to.
        clear.Leave();
        EXPECT_EQ(player.current, a);
        SecurityContextSwitch other(&player, b);
        EXPECT_EQ(player.current, b);
    }
    EXPECT_FALSE(player.reportViolations);
    EXPECT_EQ(player.current, a);
}

TEST_F(UrlPermissionRequestTest, AllowDomainGrants)
{
    using securitycommands::AllowDomain;
    // The counts show where a grant lands. A wildcard goes on the context in both versions tried.
    // A named domain goes on the exact domain at version 7, on the exact domain and superdomain at
    // version 6, and on the context at version 8. With the last argument false, only the version 6
    // rows give insecure grants.
    struct Case {
        int32_t version;
        const char* domain;
        size_t contextGrants, exactGrants, superGrants;
        bool insecure;
    } cases[] = {
        {6, "*", 1, 0, 0, true},  {9, "*", 1, 0, 0, false},      {7, "o.x", 0, 1, 0, false},
        {6, "o.x", 0, 1, 1, true}, {8, "o.x", 1, 0, 0, false},
    };
    int n = 0;
    for (const Case& c : cases) {
        // A new host for each row, because grants on a shared domain would add up and spoil the
        // counts.
        auto movie = Movie("http://g" + std::to_string(n++) + ".x/m.swf", c.version);
        SecurityContextSwitch run(&player, movie);
        EXPECT_TRUE(AllowDomain(player, {std::string(c.domain)}, false));
        EXPECT_EQ(movie->grants.size(), c.contextGrants) << c.version << c.domain;
        EXPECT_EQ(movie->exactDomain->grants.size(), c.exactGrants) << c.version << c.domain;
        // A movie may have no superdomain, which counts as no grants.
        EXPECT_EQ(movie->superDomain ? movie->superDomain->grants.size() : 0u, c.superGrants);
        const AllowDomainGrant& g = c.contextGrants ? movie->grants[0] : movie->exactDomain->grants[0];
        EXPECT_EQ(g.insecure, c.insecure);
        if (!g.wildcard) {
            EXPECT_EQ(g.url.url, "http://o.x");
        }
    }
    auto movie = Movie("http://g.x/m.swf", 9);
    // Each switch in the loop ended with its row, so there is no running context to grant from.
    EXPECT_FALSE(AllowDomain(player, {std::string("o.x")}, false));  // nothing runs
    SecurityContextSwitch run(&player, movie);
    EXPECT_FALSE(AllowDomain(player, {}, false));
    EXPECT_FALSE(AllowDomain(player, {std::nullopt}, false));
    EXPECT_TRUE(AllowDomain(player, {std::string("o.x")}, true));
    // Index 0 being the insecure grant also shows that the refused calls above added nothing to
    // the list.
    EXPECT_TRUE(movie->grants[0].insecure);
    EXPECT_STREQ(securitycommands::SandboxType(player), "remote");
}

TEST_F(UrlPermissionRequestTest, PolicyFilesAndDomainTexts)
{
    std::string named;
    auto movie = Movie("http://g.x/m.swf", 9);
    SecurityContextSwitch run(&player, movie);
    // Needs the player's hook; a running movie alone is not enough.
    EXPECT_FALSE(securitycommands::LoadPolicyFile(player, {std::string("h.x")}));  // no manager
    player.loadPolicyFile = [&](const std::string& url, const std::shared_ptr<SecurityContext>& c) {
        named = url + (c == movie ? " by the movie" : "");
    };
    EXPECT_FALSE(securitycommands::LoadPolicyFile(player, {std::string()}));
    EXPECT_TRUE(securitycommands::LoadPolicyFile(player, {std::string("h.x")}));
    EXPECT_EQ(named, "http://h.x by the movie");
    // Only the player's own movies get domain texts.
    EXPECT_EQ(securitycommands::EscapeDomain(player, {std::string("HTTP:a b")}), std::nullopt);
    SecurityContextSwitch system(&player, table.GetSystemContext());
    // The scheme is lowered and the space escaped, "HTTP:a b" becoming "http:a%20b".
    EXPECT_EQ(securitycommands::EscapeDomain(player, {std::string("HTTP:a b")}), "http:a%20b");
    // A bracketed IPv6 address is only lowered; its brackets and colons are not escaped.
    EXPECT_EQ(securitycommands::EscapeDomain(player, {std::string("https:[::FFFF:1.2.3.4]")}), "https:[::ffff:1.2.3.4]");
}

}  // namespace
