/*
 * Checks which context the table hands out for a URL, version and load type, when it answers null
 * instead, and when it warns about local security. Contexts mostly come from the fixture's Movie,
 * which calls CreateContext; tests that need their own configuration or lifetime set up a second
 * table on the stack. The table does not keep contexts alive, so a test has to hold the shared
 * pointer for as long as it relies on the context being known.
 */
#include <gtest/gtest.h>

#include "kestrel/net/security/tests/SecurityTestFixture.h"

namespace {

using SecurityContextTableTest = SecurityTestFixture;

TEST_F(SecurityContextTableTest, OneContextPerUrlText)
{
    auto a = Movie("http://h.x/a.swf", 9), again = Movie("http://h.x/a.swf", 9);
    EXPECT_EQ(a, again);
    // Contexts are keyed by the URL text as written, while domains compare hosts without regard to
    // case.
    auto upper = Movie("http://H.X/a.swf", 9);
    EXPECT_NE(a, upper);
    // One domain record for both spellings of the host.
    EXPECT_EQ(a->exactDomain, upper->exactDomain);
    // A context that nothing holds any more is gone from the table.
    std::weak_ptr<SecurityContext> gone = Movie("http://h.x/gone.swf", 9);
    // The temporary returned by Movie was the only strong reference, and it died at the end of the
    // statement above.
    EXPECT_TRUE(gone.expired());
}

TEST_F(SecurityContextTableTest, LegacyTrustDoesNotCarryOverToNewMovies)
{
    // Decision 3 trusts local files of old movies. A provisional context has no known version yet,
    // so it gets that trust until the movie is loaded.
    player.crossDomainDecision = [] { return 3; };
    UrlResolution u;
    u.Set("file:///m/a.swf");
    auto provisional = table.GetProvisionalContext(u);
    EXPECT_EQ(provisional->GetSandboxType(), kSandboxLocalTrusted);
    // Loading the movie reuses the provisional object but judges it again: at version 10 the old
    // trust no longer applies and the sandbox drops to local-with-file.
    auto loaded = table.CreateContext(u, 10, true, SecurityContextTable::kLoadNormal, nullptr);
    EXPECT_EQ(loaded, provisional);
    EXPECT_FALSE(loaded->provisional);
    EXPECT_EQ(loaded->GetSandboxType(), kSandboxLocalWithFile);
    EXPECT_EQ(loaded->superDomain, nullptr);
}

TEST_F(SecurityContextTableTest, ALocalFileLivesInOneLocalSandbox)
{
    // This pointer must stay alive. It keeps the context in the table, and the two later calls
    // return null only because their load type or script language clashes with it.
    auto withNetwork = Movie("file:///m/n.swf", 8, false, SecurityContextTable::kLoadUseNetwork);
    ASSERT_TRUE(withNetwork);
    EXPECT_EQ(withNetwork->GetSandboxType(), kSandboxLocalWithNetwork);
    EXPECT_EQ(Movie("file:///m/n.swf", 8), nullptr);
    // Nor may a known movie change its script language.
    EXPECT_EQ(Movie("file:///m/n.swf", 8, true, SecurityContextTable::kLoadUseNetwork), nullptr);
}

TEST_F(SecurityContextTableTest, SandboxKindsOfLocalFiles)
{
    // Each row gives the settings and the expected kind. Legacy action 3 trusts version 7 but not
    // 8, and action 2 does not trust version 7. A trust file wins over the network load type, and
    // with the sandbox switched off the local file is trusted.
    struct Case {
        int32_t legacyAction;
        bool sandboxEnabled;
        bool trusted;
        int32_t version;
        int32_t loadType;
        int32_t kind;
    } cases[] = {
        {3, true, false, 7, SecurityContextTable::kLoadNormal, kSandboxLocalTrusted},
        {3, true, false, 8, SecurityContextTable::kLoadNormal, kSandboxLocalWithFile},
        {2, true, false, 7, SecurityContextTable::kLoadNormal, kSandboxLocalWithFile},
        {0, true, false, 9, SecurityContextTable::kLoadUseNetwork, kSandboxLocalWithNetwork},
        {0, true, true, 9, SecurityContextTable::kLoadUseNetwork, kSandboxLocalTrusted},
        {0, false, false, 9, SecurityContextTable::kLoadNormal, kSandboxLocalTrusted},
    };
    for (const Case& c : cases) {
        // Every row needs a fresh configuration and table, since the sandbox option is locked by
        // the first decision made with it.
        SecurityConfiguration conf;
        conf.localFileLegacyAction = c.legacyAction;
        conf.SetLocalSandbox(c.sandboxEnabled);
        conf.isTrustedByTrustFiles = [&](const std::string&) { return c.trusted; };
        SecurityContextTable t;
        t.Init(&conf, &player);
        UrlResolution u;
        u.Set("file:///m/a.swf");
        EXPECT_EQ(t.GetSandboxKindForURL(u, c.version, c.loadType), c.kind) << c.legacyAction << " " << c.version;
        // The first decision fixes the option.
        conf.SetLocalSandbox(!c.sandboxEnabled);
        EXPECT_EQ(conf.LocalSandboxing().Get(), c.sandboxEnabled);
        u.Set("http://h/a.swf");
        // A web URL is remote in every row, even where the trust file or the disabled sandbox
        // makes the local file trusted.
        EXPECT_EQ(t.GetSandboxKindForURL(u, c.version, c.loadType), kSandboxRemote);
    }
}

TEST_F(SecurityContextTableTest, ImportAndDynamicContexts)
{
    auto loader = Movie("http://a/l.swf", 9, true);
    UrlResolution movie;
    movie.Set("http://b/x/c.swf");
    auto imported = table.GetImportContext(loader, movie, false, nullptr);
    ASSERT_TRUE(imported);
    // The import URL keeps the loader's host and puts the imported movie's host and path behind
    // the marker. The real source stays readable through GetOriginURLString, while the domain is
    // the loader's.
    EXPECT_EQ(imported->url.url, "http://a/[[IMPORT]]/b/x/c.swf");
    EXPECT_EQ(imported->GetOriginURLString(), "http://b/x/c.swf");
    EXPECT_EQ(imported->exactDomain, loader->exactDomain);
    EXPECT_EQ(table.GetImportContext(loader, movie, false, nullptr), imported);
    movie.Set("c.swf");
    // A relative URL names no host to build the import URL from, so no context is made.
    EXPECT_EQ(table.GetImportContext(loader, movie, false, nullptr), nullptr);

    auto parent = Movie("http://h/p.swf", 9, true);
    auto first = table.NewDynamicContext(parent, false, true, nullptr);
    auto second = table.NewDynamicContext(parent, true, true, nullptr);
    // The number counts up, so two dynamic contexts made from the same parent have different URLs
    // and are not merged into one.
    EXPECT_EQ(first->url.url, "http://h/p.swf/[[DYNAMIC]]/1");
    EXPECT_EQ(second->url.url, "http://h/p.swf/[[DYNAMIC]]/2");
    EXPECT_EQ(second->GetInheritedURL().url, "http://h/p.swf");
    EXPECT_TRUE(second->isData);
    EXPECT_TRUE(first->CanAccess(parent.get(), true));
}

TEST_F(SecurityContextTableTest, TheLocalSecurityWarningShowsOnce)
{
    auto local = Movie("file:///m/l.swf", 6), remote = Movie("http://r.x/a.swf", 6);
    EXPECT_FALSE(local->CanAccess(remote.get(), true));
    // The first refusal warns. The second one below is refused just the same but adds no alert,
    // which is why the count stays at 1.
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0], "/m/l.swf|r.x|remote");
    EXPECT_FALSE(local->CanAccess(remote.get(), true));
    EXPECT_EQ(alerts.size(), 1u);
    EXPECT_EQ(table.warningState, 2);
}

TEST_F(SecurityContextTableTest, TheWarningCanOpenTheSettingsAndCanBeSilenced)
{
    std::string opened;
    player.openLocalSecuritySettings = [&](const std::string& path, const std::string& link) {
        opened = path + " " + link;
    };
    // With this answer the player is asked to open its settings, which the test sees by the hook
    // filling the string.
    alertAnswer = 2;
    player.localSecurityWarning = false;
    table.ShowLocalSecurityWarning("file:///m/l.swf", "r.x", false, 6, 6);
    EXPECT_TRUE(alerts.empty());
    player.localSecurityWarning = true;
    // The silent calls must not use up the single showing, or the author-mode call further down
    // would find the warning already spent.
    table.ShowLocalSecurityWarning("file:///m/l.swf", "r.x", false, 9, 9);
    EXPECT_TRUE(alerts.empty());  // newer movies warn in author mode only
    config.authorMode = true;
    table.ShowLocalSecurityWarning("file:///m/l.swf", "file:///m/a%20b.txt", true, 9, 9);
    ASSERT_EQ(alerts.size(), 1u);
    // The target is a file here, so its path is shown with %20 decoded; for a web target only the
    // host appears.
    EXPECT_EQ(alerts[0], "/m/l.swf|/m/a b.txt|local");
    EXPECT_EQ(opened, "/m/l.swf " + SettingsHostURLOfHost(kDefaultSettingsHost) + "/go/settmgr_locsecy_en_author");
}

TEST_F(SecurityContextTableTest, ContextsOutliveTheirTable)
{
    std::shared_ptr<SecurityContext> a, b;
    {
        // The table ends with this block while a and b are still held outside it.
        SecurityContextTable t;
        t.Init(&config, &player);
        UrlResolution u;
        u.Set("http://a.x/a.swf");
        a = t.CreateContext(u, 9, false, SecurityContextTable::kLoadNormal, nullptr);
        u.Set("http://b.x/b.swf");
        b = t.CreateContext(u, 9, false, SecurityContextTable::kLoadNormal, nullptr);
    }
    EXPECT_EQ(a->table, nullptr);
    // The refusal is asked to be reported, yet nothing reaches the player: a context whose table
    // is gone has lost its link and can only refuse.
    EXPECT_FALSE(a->CanAccess(b.get(), true));
    EXPECT_TRUE(reports.empty());
}

}  // namespace
