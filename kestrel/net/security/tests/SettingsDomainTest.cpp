// The settings domain of content: local files, exact hosts and superdomains by the context's
// choice, contexts that inherit their parent's identity, and URLs that give none.
#include <gtest/gtest.h>

#include <string>

#include "kestrel/net/security/SecurityContext.h"
#include "kestrel/net/security/SettingsDomain.h"
#include "kestrel/net/security/tests/SecurityTestFixture.h"

namespace {

using SettingsDomainTest = SecurityTestFixture;

TEST_F(SettingsDomainTest, TheDomainFollowsTheURLAndTheExactSettingsChoice)
{
    struct Case {
        const char* url;
        int32_t version;
        bool exactSettings;
        const char* domain;
    };
    const Case cases[] = {
        {"file:///home/me/m.swf", 9, true, "local"},
        {"http://a.b.c/m.swf", 9, true, "a.b.c"},
        {"http://a.b.c/m.swf", 9, false, "b.c"},
        {"http://a.b.c/o.swf", 6, false, "b.c"},
        {"https://www.example.org:8443/m.swf", 10, true, "www.example.org"},
        {"http://192.168.0.1/m.swf", 9, false, "192.168.0.1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        auto movie = Movie(c.url, c.version);
        movie->SetExactSettings(c.exactSettings);
        std::string out = "stale";
        GetSettingsDomainString(movie.get(), out);
        EXPECT_EQ(out, c.domain);
    }
}

TEST_F(SettingsDomainTest, TheLookupFixesTheExactSettingsChoice)
{
    auto movie = Movie("http://a.b.c/m.swf", 9);
    ASSERT_TRUE(movie->SetExactSettings(false));
    std::string out;
    GetSettingsDomainString(movie.get(), out);
    EXPECT_EQ(out, "b.c");
    EXPECT_FALSE(movie->SetExactSettings(true));
}

// An inheriting context answers with the first ancestor that does not inherit; the URL an import
// context really came from is not its settings domain.
TEST_F(SettingsDomainTest, AnInheritingContextAnswersWithItsOwnAncestor)
{
    auto root = Movie("http://root.example/m.swf", 9);
    auto middle = Movie("http://middle.example/m.swf", 9);
    auto leaf = Movie("http://leaf.example/m.swf", 9);
    middle->inherits = true;
    middle->parent = root;
    leaf->inherits = true;
    leaf->parent = middle;
    root->useAltURL = true;
    root->altURL.Set("http://imported.example/lib.swf");
    std::string out;
    GetSettingsDomainString(leaf.get(), out);
    EXPECT_EQ(out, "root.example");
    // A parent is not followed by a context that keeps its own identity.
    leaf->inherits = false;
    GetSettingsDomainString(leaf.get(), out);
    EXPECT_EQ(out, "leaf.example");
}

TEST_F(SettingsDomainTest, NoDomainComesBackEmpty)
{
    auto movie = Movie("http://a.b.c/m.swf", 9);
    movie->url.Reset();
    movie->url.kind = UrlResolution::kWeb;
    std::string out = "stale";
    GetSettingsDomainString(movie.get(), out);
    EXPECT_EQ(out, "");
    out = "stale";
    GetSettingsDomainString(nullptr, out);
    EXPECT_EQ(out, "");
}

}  // namespace
