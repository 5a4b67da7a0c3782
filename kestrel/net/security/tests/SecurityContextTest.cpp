/*
 * Checks who may reach whom: x->CanAccess(y, report) asks whether x may reach into y, so grants
 * are placed on y or on its domain, and most pairs are tried in both directions. The version and
 * load type given to Movie choose the domain rules and the local sandbox. Further tests cover data
 * access through CheckContentAccess, which answers with a reason instead of a bool, and the
 * exact-settings choice that a lookup locks.
 */
#include <gtest/gtest.h>

#include "kestrel/net/security/SecurityContext.h"
#include "kestrel/net/security/tests/SecurityTestFixture.h"

namespace {

using SecurityContextTest = SecurityTestFixture;

TEST_F(SecurityContextTest, OldMoviesShareTheirSuperdomain)
{
    // At version 6 both hosts fall under b.c.d and reach each other; at version 7 the full hosts
    // a.b.c.d and e.b.c.d are compared and differ.
    auto a6 = Movie("http://a.b.c.d/x.swf", 6), e6 = Movie("http://e.b.c.d/y.swf", 6);
    EXPECT_TRUE(a6->CanAccess(e6.get(), true));
    EXPECT_TRUE(e6->CanAccess(a6.get(), true));
    auto a7 = Movie("http://a.b.c.d/x7.swf", 7), e7 = Movie("http://e.b.c.d/y7.swf", 7);
    EXPECT_FALSE(a7->CanAccess(e7.get(), true));
    // A grant of the accessor's domain opens the target.
    e7->exactDomain->grants.emplace_back(a7->url, false);
    EXPECT_TRUE(a7->CanAccess(e7.get(), true));
    // The grant was placed on e7's domain and names a7's, so it works in one direction only.
    EXPECT_FALSE(e7->CanAccess(a7.get(), true));
}

TEST_F(SecurityContextTest, HttpsReachesHttpOfItsOwnDomainOnly)
{
    auto secure = Movie("https://h.x/s.swf", 9), plain = Movie("http://h.x/p.swf", 9);
    // The scheme is part of the exact domain, so one host has separate records for http and https.
    EXPECT_NE(secure->exactDomain, plain->exactDomain);
    EXPECT_TRUE(secure->CanAccess(plain.get(), true));
    EXPECT_FALSE(plain->CanAccess(secure.get(), true));
    // A secure grant does not open https content to http content; an insecure one does.
    UrlResolution h;
    h.Set("http://h.x");
    secure->grants.emplace_back(h, false);
    EXPECT_FALSE(plain->CanAccess(secure.get(), true));
    // The earlier secure grant for the same host stays in the list and does not block this one;
    // one fitting grant is enough.
    secure->grants.emplace_back(h, true);
    EXPECT_TRUE(plain->CanAccess(secure.get(), true));
}

TEST_F(SecurityContextTest, SandboxPairsAndGrants)
{
    auto remote = Movie("http://r.x/a.swf", 9), other = Movie("http://o.y/b.swf", 9);
    auto localFile = Movie("file:///m/l.swf", 9);
    // The load type alone separates this movie from localFile: without kLoadUseNetwork a local
    // file of version 9 ends up local-with-file.
    auto localNet = Movie("file:///m/n.swf", 9, false, SecurityContextTable::kLoadUseNetwork);
    ASSERT_EQ(localFile->GetSandboxType(), kSandboxLocalWithFile);
    ASSERT_EQ(localNet->GetSandboxType(), kSandboxLocalWithNetwork);
    EXPECT_STREQ(localNet->GetSandboxTypeString(), "localWithNetwork");

    EXPECT_FALSE(other->CanAccess(remote.get(), true));
    remote->AddWildcardGrant(false);
    EXPECT_TRUE(other->CanAccess(remote.get(), true));
    EXPECT_TRUE(localNet->CanAccess(remote.get(), true));
    // Local-with-file content never reaches remote content, granted or not.
    EXPECT_FALSE(localFile->CanAccess(remote.get(), true));
    // Remote content never reaches local-with-file content, even when granted.
    localFile->AddWildcardGrant(false);
    EXPECT_FALSE(remote->CanAccess(localFile.get(), true));
    // The two local sandboxes are closed to each other in both directions; the wildcard grant just
    // put on localFile does not let localNet in.
    EXPECT_FALSE(localFile->CanAccess(localNet.get(), true));
    EXPECT_FALSE(localNet->CanAccess(localFile.get(), true));
}

TEST_F(SecurityContextTest, RefusalsAreReportedWhileTheFlagIsOn)
{
    auto a = Movie("http://a.x/a.swf", 9), b = Movie("http://b.y/b.swf", 9);
    // With false the refusal is silent, though the player's flag is still on; a report needs both
    // the argument and the flag.
    EXPECT_FALSE(a->CanAccess(b.get(), false));
    EXPECT_TRUE(reports.empty());
    EXPECT_FALSE(a->CanAccess(b.get(), true));
    ASSERT_EQ(reports.size(), 2u);
    // One refusal sends two reports. The first has only its number, the second adds the URL of the
    // accessor and then that of the target.
    EXPECT_EQ(reports[0], "2");
    EXPECT_EQ(reports[1], "7 http://a.x/a.swf http://b.y/b.swf");
    reports.clear();
    player.reportViolations = false;
    EXPECT_FALSE(a->CanAccess(b.get(), true));
    EXPECT_TRUE(reports.empty());
}

TEST_F(SecurityContextTest, ProvisionalLocalContextsReachNothing)
{
    UrlResolution u;
    u.Set("file:///m/p.swf");
    auto provisional = table.GetProvisionalContext(u);
    // Both files share one exact domain, which would normally be enough. The provisional side is
    // refused all the same, while the known movie may reach it.
    auto known = Movie("file:///m/k.swf", 5);
    ASSERT_EQ(provisional->exactDomain, known->exactDomain);
    EXPECT_FALSE(provisional->CanAccess(known.get(), true));
    EXPECT_TRUE(known->CanAccess(provisional.get(), true));
}

TEST_F(SecurityContextTest, TheSystemContextReachesAllAndIsReachedByNone)
{
    auto system = table.GetSystemContext();
    auto movie = Movie("http://h.x/a.swf", 9), local = Movie("file:///a.swf", 9);
    EXPECT_TRUE(system->IsExactDomainForced());
    EXPECT_TRUE(system->CanAccess(movie.get(), true));
    EXPECT_TRUE(system->CanAccess(local.get(), true));
    // A grant on movie lets others in and gives movie itself no new reach, so the system context
    // stays closed to it.
    movie->AddWildcardGrant(false);
    EXPECT_FALSE(movie->CanAccess(system.get(), true));
    EXPECT_FALSE(local->CanAccess(system.get(), true));
    // Its URL and any URL beginning with it give the system context.
    UrlResolution u;
    // The lookup goes by prefix, so an address below the settings URL yields the same object and
    // not a new remote context.
    u.Set(SettingsURLOfHost(kDefaultSettingsHost) + "manager.swf");
    EXPECT_EQ(table.GetContext(u), system);
}

TEST_F(SecurityContextTest, DataAccessOfLocalWithNetworkContent)
{
    auto localNet = Movie("file:///m/n.swf", 9, false, SecurityContextTable::kLoadUseNetwork);
    UrlResolution data;
    data.Set("file:///m/data.txt");
    auto localData = table.FindOrCreateContext(data, 0);
    ASSERT_TRUE(localData->isData);
    // Local data gets its own refusal code, so a caller can tell it from a refusal by the policy
    // check.
    EXPECT_EQ(localNet->CheckContentAccess(localData.get()), kContentAccessRefusedLocal);
    // Data of another site needs a policy check: without one it is refused.
    data.Set("http://other.x/data.txt");
    auto remoteData = table.FindOrCreateContext(data, 0);
    // This fixture installs no policyCheck, so the access that would need one is refused.
    EXPECT_EQ(localNet->CheckContentAccess(remoteData.get()), kContentAccessRefusedByCheck);
    EXPECT_EQ(localNet->CheckContentAccess(nullptr), kContentAccessRefused);
    auto movie = Movie("http://h.x/m.swf", 9);
    auto same = table.FindOrCreateContext([] { UrlResolution u; u.Set("http://h.x/d.txt"); return u; }(), 0);
    // Same scheme and host as the movie, so no policy check is needed.
    EXPECT_EQ(movie->CheckContentAccess(same.get()), kContentAccessAllowed);
}

TEST_F(SecurityContextTest, ExactSettingsLockedByASettingsLookup)
{
    auto movie = Movie("http://a.b.c/m.swf", 9);
    EXPECT_TRUE(movie->GetExactSettings());
    EXPECT_TRUE(movie->SetExactSettings(false));
    std::string domain;
    // With exact settings off, a.b.c is cut to b.c. The lookup also locks the choice, since an
    // answer already given out must not change later.
    movie->url.GetSettingsDomain(domain, movie.get(), false);
    EXPECT_EQ(domain, "b.c");
    EXPECT_FALSE(movie->SetExactSettings(true));
    EXPECT_FALSE(movie->GetExactSettings());
    // Version 7 and earlier keep the value on the domain.
    auto old = Movie("http://a.b.c/o.swf", 7);
    // Still true although the newer movie of the same host chose false: that choice was kept on
    // the newer movie's own context and never reached the shared domain.
    EXPECT_TRUE(old->GetExactSettings());
    EXPECT_TRUE(old->SetExactSettings(false));
    EXPECT_FALSE(old->exactDomain->exactSettings);
}

}  // namespace
