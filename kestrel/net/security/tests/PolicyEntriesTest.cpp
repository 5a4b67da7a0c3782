/*
 * Checks the rules of single policy entries and the URL helpers around them by calling them
 * directly, with no transport or manager involved. Entries are added to a PolicyEntries object
 * from attribute strings, a null pointer standing for an attribute left out, and then queried with
 * Allows for a requester, a port or a set of header names. What an entry grants also depends on
 * the file it came from: its scheme, its port and whether it is a socket file. The later tests
 * cover which URLs a policy location speaks for and how socket URLs are split into host and port.
 */
#include <gtest/gtest.h>

#include "kestrel/net/security/PolicyEntries.h"

namespace {

TEST(PolicyEntries, HeaderAndPortLists)
{
    std::vector<std::string> names;
    // Spaces are not trimmed: one blank after the comma fails the whole list.
    EXPECT_FALSE(ParseHeaderNameList("X-A, X-B", &names));
    EXPECT_TRUE(ParseHeaderNameList("X-A,X-B", &names));
    // The vector was already passed to a failed parse, so this also shows that nothing from that
    // attempt remains in the result.
    EXPECT_EQ(names, (std::vector<std::string>{"X-A", "X-B"}));
    EXPECT_TRUE(ParseHeaderNameList("X-*", &names));
    EXPECT_FALSE(ParseHeaderNameList("X-A,", &names));
    EXPECT_FALSE(ParseHeaderNameList("", &names));
    EXPECT_FALSE(ParseHeaderNameList("X:A", &names));

    std::vector<std::string> warnings;
    PolicyEntries low("xmlsocket://h.x:843", true, 843);
    low.serverIsLocal = true;
    low.warn = [&](int32_t id, const std::string& a, const std::string&) { warnings.push_back(std::to_string(id) + " " + a); };
    EXPECT_FALSE(low.AddEntry(PolicyEntries::kAccess, "*", nullptr, nullptr, "80, 443"));
    EXPECT_TRUE(low.AddEntry(PolicyEntries::kAccess, "*", nullptr, nullptr, "80,443"));
    EXPECT_TRUE(low.Allows(PolicyEntries::kAccess, "a.x", true, nullptr, 80));
    EXPECT_TRUE(low.Allows(PolicyEntries::kAccess, "a.x", true, nullptr, 443));
    EXPECT_FALSE(low.Allows(PolicyEntries::kAccess, "a.x", true, nullptr, 81));

    PolicyEntries high("xmlsocket://h.x:8080", true, 8080);
    high.serverIsLocal = true;
    // Both objects now append to the same list, so the single warning expected below also proves
    // that the entries of the port 843 file raised none.
    high.warn = low.warn;
    // A file from port 8080 cannot grant ports below 1024. The range 100-2000 is cut to 1024-2000
    // and port 80 is dropped with warning 85, yet the entry as a whole is accepted.
    EXPECT_TRUE(high.AddEntry(PolicyEntries::kAccess, "*", nullptr, nullptr, "100-2000,80"));
    EXPECT_FALSE(high.Allows(PolicyEntries::kAccess, "a.x", true, nullptr, 1023));
    EXPECT_TRUE(high.Allows(PolicyEntries::kAccess, "a.x", true, nullptr, 1024));
    EXPECT_TRUE(high.Allows(PolicyEntries::kAccess, "a.x", true, nullptr, 2000));
    EXPECT_FALSE(high.Allows(PolicyEntries::kAccess, "a.x", true, nullptr, 2001));
    EXPECT_EQ(warnings, std::vector<std::string>{"85 80"});
    // A socket file's header entry has no ports and fails.
    EXPECT_FALSE(high.AddEntry(PolicyEntries::kHeaders, "*", nullptr, "*", nullptr));
}

TEST(PolicyEntries, DomainsAndTheSecureAttribute)
{
    std::vector<std::string> warnings;
    auto warn = [&](int32_t id, const std::string&, const std::string&) { warnings.push_back(std::to_string(id)); };
    PolicyEntries http("http://h.x/crossdomain.xml", false, 80);
    http.warn = warn;
    ASSERT_TRUE(http.AddEntry(PolicyEntries::kAccess, "*.n.x", nullptr, nullptr, nullptr));
    // The leading zero is dropped and the octet read as decimal: 010 becomes 10, not octal 8.
    ASSERT_TRUE(http.AddEntry(PolicyEntries::kAccess, "010.0.0.1", "false", nullptr, nullptr));
    EXPECT_EQ(http.accessEntries[1].domain, "10.0.0.1");
    EXPECT_EQ(warnings, std::vector<std::string>{"91"});
    EXPECT_TRUE(http.accessEntries[1].insecureAllowed);
    EXPECT_FALSE(http.AddEntry(PolicyEntries::kAccess, nullptr, nullptr, nullptr, nullptr));
    EXPECT_FALSE(http.AddEntry(PolicyEntries::kAccess, "a..b", nullptr, nullptr, nullptr));
    struct Case {
        const char* requester;
        bool allowed;
    } cases[] = {{"n.x", true}, {"a.n.x", true}, {"A.N.X", true}, {"an.x", false}, {"10.0.0.1", true}, {"*", false}};
    // "*.n.x" covers n.x itself and names below it, but the match must fall on a dot, so an.x
    // fails. A requester of "*" is not met by a partial wildcard.
    for (const Case& c : cases)
        EXPECT_EQ(http.Allows(PolicyEntries::kAccess, c.requester, true, nullptr, 0), c.allowed) << c.requester;
    EXPECT_FALSE(http.Allows(PolicyEntries::kAccess, "n.x", true, nullptr, 80));  // no ports in http files

    PolicyEntries https("https://h.x/crossdomain.xml", false, 443);
    // With the secure attribute left out, an https file admits secure requesters only. The third
    // argument of Allows is true for an insecure requester, hence the opposite results for a.x
    // below.
    ASSERT_TRUE(https.AddEntry(PolicyEntries::kAccess, "a.x", nullptr, nullptr, nullptr));
    ASSERT_TRUE(https.AddEntry(PolicyEntries::kAccess, "b.x", "false", nullptr, nullptr));
    // An unknown keyword rejects the entry instead of falling back to the default.
    EXPECT_FALSE(https.AddEntry(PolicyEntries::kAccess, "c.x", "maybe", nullptr, nullptr));
    EXPECT_FALSE(https.Allows(PolicyEntries::kAccess, "a.x", true, nullptr, 0));
    EXPECT_TRUE(https.Allows(PolicyEntries::kAccess, "a.x", false, nullptr, 0));
    EXPECT_TRUE(https.Allows(PolicyEntries::kAccess, "b.x", true, nullptr, 0));
    // The keyword is read in any letter case, "default" as much as "true" and "false".
    ASSERT_TRUE(https.AddEntry(PolicyEntries::kAccess, "d.x", "Default", nullptr, nullptr));
    ASSERT_TRUE(https.AddEntry(PolicyEntries::kAccess, "e.x", "TRUE", nullptr, nullptr));
    // "Default" acts like a missing attribute: in an https file it keeps insecure requesters out.
    EXPECT_FALSE(https.Allows(PolicyEntries::kAccess, "d.x", true, nullptr, 0));
    EXPECT_TRUE(https.Allows(PolicyEntries::kAccess, "d.x", false, nullptr, 0));
    EXPECT_FALSE(https.Allows(PolicyEntries::kAccess, "e.x", true, nullptr, 0));
}

TEST(PolicyEntries, HeaderGrants)
{
    PolicyEntries file("http://h.x/crossdomain.xml", false, 80);
    ASSERT_TRUE(file.AddEntry(PolicyEntries::kHeaders, "*", nullptr, "X-*,Accept", nullptr));
    const std::vector<std::string> ok{"x-custom", "ACCEPT"}, notOk{"X-A", "Cookie"};
    // Header names match in any letter case: x-custom by "X-*", ACCEPT by "Accept".
    EXPECT_TRUE(file.Allows(PolicyEntries::kHeaders, "a.x", true, &ok, 0));
    // One ungranted name is enough to refuse: X-A matches, Cookie does not.
    EXPECT_FALSE(file.Allows(PolicyEntries::kHeaders, "a.x", true, &notOk, 0));
    // A header grant gives no data access; the two kinds of entry are looked up separately.
    EXPECT_FALSE(file.Allows(PolicyEntries::kAccess, "a.x", true, nullptr, 0));
}

TEST(PolicyEntries, ScopesAndCoverage)
{
    struct Case {
        const char* url;
        const char* scope;
    } cases[] = {
        {"http://h.x/a/b/policy.xml", "http://h.x/a/b/"}, {"http://h.x/crossdomain.xml", "http://h.x/"},
        {"http://h.x", "http://h.x/"},                    {"http://h.x/a%2fb/p.xml?q=/x/", "http://h.x/a/b/"},
    };
    // The scope ends at the last slash of the path. Slashes in the query do not count, while %2f
    // is decoded and does.
    for (const Case& c : cases) EXPECT_EQ(PolicyScope(c.url), c.scope) << c.url;
    EXPECT_TRUE(PolicyCovers("http://h.x/a/", "", "http://h.x/a/b/c.txt"));
    // Scheme and host compare without regard to case, and the default port 80 equals no port.
    EXPECT_TRUE(PolicyCovers("http://h.x/a/", "", "HTTP://H.X:80/a/x"));
    // Dot segments are resolved before comparing: /a/../b.txt is /b.txt, outside /a/.
    EXPECT_FALSE(PolicyCovers("http://h.x/a/", "", "http://h.x/a/../b.txt"));
    EXPECT_FALSE(PolicyCovers("http://h.x/a/", "", "http://h.x/a/%2e%2e/b.txt"));
    // The server reads /a/..?q as /?q: a file of /a/ does not reach it.
    EXPECT_FALSE(PolicyCovers("http://h.x/a/", "", "http://h.x/a/..?q=1"));
    EXPECT_FALSE(PolicyCovers("http://h.x/a/", "", "http://h.x/a/%2E%2E#f"));
    // Here /a/b/.. resolves to /a/, which is still inside the scope.
    EXPECT_TRUE(PolicyCovers("http://h.x/a/", "", "http://h.x/a/b/..?q=1"));
    EXPECT_FALSE(PolicyCovers("", "", "http://h.x/a"));
    // A socket file's scope names its host whole: it does not reach a longer host name.
    const struct {
        const char* target;
        bool covered;
    } sockets[] = {
        {"xmlsocket://b.example:5000", true},         {"tlssocket://B.EXAMPLE:5000", true},
        {"xmlsocket://b.example.evil:5000", false},   {"xmlsocket://b.example2:5000", false},
        {"xmlsocket://b.examplex.org:843", false},    {"tlssocket://b.example-x:5000", false},
    };
    // The scopes carry no port, so a port in the target does not matter; the second scope serves
    // tlssocket targets.
    for (const auto& c : sockets)
        EXPECT_EQ(PolicyCovers("xmlsocket://b.example", "tlssocket://b.example", c.target), c.covered) << c.target;
    EXPECT_EQ(MasterPolicyURL("http://h.x:8080/x/y"), "http://h.x:8080/crossdomain.xml");
    // Without a scheme there is no host to build on, and the text comes back unchanged.
    EXPECT_EQ(MasterPolicyURL("h.x"), "h.x");
}

TEST(PolicyEntries, SocketUrls)
{
    std::string host;
    int32_t port = 0;
    EXPECT_TRUE(ParseXMLSocketURL(" XMLSocket://h.x:843", &host, &port));
    EXPECT_EQ(host, "h.x");
    EXPECT_EQ(port, 843);
    // Any leading white space, as the scheme tests of request URLs skip it.
    EXPECT_TRUE(ParseXMLSocketURL("\t\nxmlsocket://h.x:844", &host, &port));
    EXPECT_EQ(port, 844);
    EXPECT_TRUE(ParseTLSSocketURL("tlssocket://010.0.0.1:99", &host, &port));
    EXPECT_EQ(host, "10.0.0.1");
    // Nothing may follow the port, not even a slash.
    EXPECT_FALSE(ParseXMLSocketURL("xmlsocket://h.x:843/", &host, &port));
    EXPECT_FALSE(ParseXMLSocketURL("xmlsocket://h.x:0", &host, &port));
    // A bare number is not accepted as a host.
    EXPECT_FALSE(ParseXMLSocketURL("xmlsocket://123:80", &host, &port));
    EXPECT_FALSE(ParseXMLSocketURL("tlssocket://h.x:80", &host, &port));
    EXPECT_TRUE(IsPolicyHostName("a-b.c"));
    EXPECT_FALSE(IsPolicyHostName(".a"));
    EXPECT_FALSE(IsPolicyHostName("a."));
    EXPECT_FALSE(IsPolicyHostName("[a"));
}

}  // namespace
