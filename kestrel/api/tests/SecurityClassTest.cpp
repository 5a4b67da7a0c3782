// kestrel.system.Security: the document class of a movie from a web host asks its sandbox type
// and opens the movie to other domains.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kestrel/api/tests/support/DocumentSource.h"
#include "kestrel/api/tests/support/ScriptMovieBuilder.h"
#include "kestrel/api/tests/support/ScriptMovieHarness.h"
#include "kestrel/net/security/SecurityContextTable.h"

using namespace kestrel_api_test;

namespace {

// Traces one line before the grants and one after them, so a grant call that threw would lose the
// second line. allowDomain gets two strings in one call and the insecure domain follows in its
// own, which fixes the order the grants are read back in.
const char* const kSecurityScript = R"(        findpropstrict trace
        getlex "kestrel.system"::Security
        getproperty sandboxType
        callpropvoid trace, 1
        getlex "kestrel.system"::Security
        pushstring "o.example"
        pushstring "*"
        callpropvoid allowDomain, 2
        getlex "kestrel.system"::Security
        pushstring "i.example"
        callpropvoid allowInsecureDomain, 1
        findpropstrict trace
        getlex "kestrel.system"::Security
        getproperty LOCAL_WITH_NETWORK
        callpropvoid trace, 1
)";

TEST(SecurityClass, SandboxTypeAndGrantsOfTheMovie)
{
    SecurityConfiguration config;
    SecurityPlayerState state;
    SecurityContextTable table;
    table.Init(&config, &state);
    MovieSpec spec;
    spec.source = DocumentSource(kSecurityScript);
    Movie m;
    m.host.securityTable = &table;
    // The table and the web address are in place before Load, because the script has run by the
    // time Load returns.
    m.movie.url = "http://g.example/doc.swf";
    m.Load(BuildMovie(spec));
    EXPECT_EQ(m.lines, (std::vector<std::string>{"remote", "localWithNetwork"}));
    ASSERT_TRUE(m.movie.securityContext);
    const AllowDomainGrantList& grants = m.movie.securityContext->grants;
    // allowDomain with two strings leaves two entries and allowInsecureDomain a third, in call
    // order. The bare host comes back as an http address.
    ASSERT_EQ(grants.size(), 3u);
    EXPECT_EQ(grants[0].url.url, "http://o.example");
    EXPECT_TRUE(grants[1].wildcard);
    EXPECT_TRUE(grants[2].insecure);
}

TEST(SecurityClass, WithoutAContextTheSandboxTypeIsNull)
{
    MovieSpec spec;
    spec.source = DocumentSource(kSecurityScript);
    Movie m(BuildMovie(spec));
    // No security table is given here, yet the second line is still traced: the grant calls in
    // between do not stop the script.
    EXPECT_EQ(m.lines, (std::vector<std::string>{"null", "localWithNetwork"}));
}

// No browser page hosts the player: a movie from a web host has no page domain either.
TEST(SecurityClass, NoPageHostsTheMovie)
{
    MovieSpec spec;
    spec.source = DocumentSource(R"(        findpropstrict trace
        getlex "kestrel.system"::Security
        getproperty pageDomain
        callpropvoid trace, 1
)");
    Movie m;
    m.movie.url = "http://g.example/doc.swf";
    m.Load(BuildMovie(spec));
    EXPECT_EQ(m.lines, (std::vector<std::string>{"null"}));
}

}  // namespace
