/*
 * Runs UrlResolution and the free functions around it over tables of literal inputs and compares
 * the results with expected text and ports. The tests start with parsing a single URL, go on to
 * resolving against a base object and building URLs from local paths, and end with origins and
 * domain comparison. The last ones cover bytes above 0x7F, whose reading depends on the system
 * code page. They select it through LC_ALL, which the whole process shares, so each puts the
 * earlier value back before other tests run.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "core/tests/CoreHeapFixture.h"
#include "kestrel/net/security/UrlResolution.h"

namespace {

// Rows are filled by position, so the order of the fields has to match the tables of both tests
// that use them.
struct ParseCase {
    const char* text;
    int32_t kind;
    const char* authority;
    const char* host;
    const char* path;
    // Without a port in the text this is the scheme's default: 443 for https, 80 for http and ftp,
    // -1 for RTMP.
    int32_t port;
    // The port a web URL spells out, or -1 if it spells out none. RTMP expects -1 even with ":444"
    // in the text, and local and network host rows expect 80 in both port fields.
    int32_t explicitPort;
};

TEST(UrlResolution, ParsesTheKindsOfUrls)
{
    const ParseCase cases[] = {
        {"HTTP://H.X:8080/a/b?x=1", UrlResolution::kWeb, "H.X", "H.X", "/a/b?x=1", 8080, 8080},
        {"https://h.x", UrlResolution::kWeb, "h.x", "h.x", "", 443, -1},
        {"http://user@h.x:81/p", UrlResolution::kWeb, "user@h.x", "h.x", "/p", 81, 81},
        {"rtmp://m.x/app", UrlResolution::kRtmp, "m.x", "", "/app", -1, -1},
        // The secure HTTP tunnel's URLs are streaming servers', not local files.
        {"rtmpts://m.x/app", UrlResolution::kRtmp, "m.x", "", "/app", -1, -1},
        {"RTMPS://m.x:444/app", UrlResolution::kRtmp, "m.x", "", "/app", 444, -1},
        {"ftp://f.x/a", UrlResolution::kFtp, "f.x", "f.x", "/a", 80, -1},
        {"blob:https%3a//h.x/y", UrlResolution::kWeb, "h.x", "h.x", "/y", 443, -1},
        {"https%3a//h.x/y", UrlResolution::kLocalFile, "", "", "https%3a//h.x/y", 80, 80},
        {"feed:jar:http://h.x/b", UrlResolution::kWeb, "h.x", "h.x", "/b", 80, -1},
        {"file:///Users/me/movie.swf", UrlResolution::kLocalFile, "", "", "Users:me:movie.swf", 80, 80},
        {"file://localhost/Users/a.swf", UrlResolution::kLocalFile, "", "", "Users:a.swf", 80, 80},
        {"file:///C|/dir/a.swf", UrlResolution::kLocalFile, "", "", "C::dir:a.swf", 80, 80},
        {"file:///a%ZZb", UrlResolution::kLocalFile, "", "", "a", 80, 80},
        {"file:///a%20b.swf", UrlResolution::kLocalFile, "", "", "a b.swf", 80, 80},
        {"\\\\s.h.x\\share\\a.swf", UrlResolution::kNetworkHost, "s.h.x", "", "\\share\\a.swf", 80, 80},
        {"\\\\s\\share\\a.swf", UrlResolution::kLocalFile, "", "", "\\\\s\\share\\a.swf", 80, 80},
        {"//10.1.2.3/share", UrlResolution::kLocalFile, "", "", "//10.1.2.3/share", 80, 80},
        {"//8.8.8.8/share", UrlResolution::kNetworkHost, "8.8.8.8", "", "/share", 80, 80},
        {"http://[::1/x", UrlResolution::kWeb, "", "", "[::1/x", 80, -1},
        {"", UrlResolution::kLocalFile, "", "", "", 80, 80},
    };
    for (const ParseCase& c : cases) {
        UrlResolution u;
        u.Set(c.text);
        // The text is kept exactly as given, even where the path is decoded or has its separators
        // changed.
        EXPECT_EQ(u.url, c.text);
        EXPECT_EQ(u.kind, c.kind) << c.text;
        EXPECT_EQ(u.authority, c.authority) << c.text;
        EXPECT_EQ(u.host, c.host) << c.text;
        EXPECT_EQ(u.path, c.path) << c.text;
        EXPECT_EQ(u.port, c.port) << c.text;
        EXPECT_EQ(u.explicitPort, c.explicitPort) << c.text;
    }
}

TEST(UrlResolution, ResolvesRelativeUrls)
{
    // The base loses its query and file name before the relative text is applied: "/d/s/a.swf?q"
    // leaves "/d/s/", and "../b.swf" then gives "/d/b.swf". Surplus ".." steps stop at the root. A
    // "\\s\x" text stays a network path under a file base but only gains "http:" under a web base.
    struct Case {
        const char* base;
        const char* relative;
        const char* result;
    } cases[] = {
        {"http://h/d/s/a.swf?q", "../b.swf", "http://h/d/b.swf"},
        {"http://h/d/a.swf", "/x.swf", "http://h/x.swf"},
        {"http://h/a.swf", "//o/x.swf", "http://o/x.swf"},
        {"http://h/a.swf", "mailto:a", "mailto:a"},
        {"http://h/a.swf", "../../../x", "http://h/x"},
        {"http://h", "a.swf", "http://h/a.swf"},
        {"http://h/d/", "x", "http://h/d/x"},
        {"file:///Users/me/a.swf", "b.swf", "file:///Users/me/b.swf"},
        {"file:///d/a.swf", "\\\\s\\x", "\\\\s\\x"},
        {"http://h/a.swf", "\\\\s\\x", "http:\\\\s\\x"},
    };
    for (const Case& c : cases) {
        UrlResolution base, u;
        base.Set(c.base);
        u.Set(c.relative, &base, true);
        EXPECT_EQ(u.url, c.result) << c.base << " + " << c.relative;
    }
    // Without a path-aware base, texts are joined.
    EXPECT_EQ(ResolveRelativeURL("abc", "x", false), "abc/x");
    // With no base the relative text comes back alone, without the "/" that joins the two texts
    // above.
    EXPECT_EQ(ResolveRelativeURL(nullptr, "x", false), "x");
}

TEST(UrlResolution, MakesUrlsOfLocalPaths)
{
    // A ":" in the path becomes "/", while a backslash is escaped as %5C and a space as %20.
    // Complete UTF-8 sequences stay as raw bytes, but a cut-off one is dropped, so "caf\xc3" ends
    // as "caf". Text that already is a web URL passes through unchanged.
    struct Case {
        const char* path;
        int32_t encoding;
        // When true, "?q=1" stays a query; when false it belongs to the file name and becomes
        // "%3Fq%3D1".
        bool keepQuery;
        const char* url;
    } cases[] = {
        {"/Users/me/a.swf", UrlResolution::kUTF8, false, "file:///Users/me/a.swf"},
        {"My Disk:Users:a.swf", UrlResolution::kUTF8, false, "file:///My%20Disk/Users/a.swf"},
        {"http://h/a.swf", UrlResolution::kUTF8, false, "http://h/a.swf"},
        {"C:\\a b\\x.swf?q=1", UrlResolution::kUTF8, true, "file:///C/%5Ca%20b%5Cx.swf?q=1"},
        {"C:\\x.swf?q=1", UrlResolution::kUTF8, false, "file:///C/%5Cx.swf%3Fq%3D1"},
        {"D:caf\xc3\xa9.swf", UrlResolution::kUTF8, false, "file:///D/caf\xc3\xa9.swf"},
        {"D:caf\xc3", UrlResolution::kUTF8, false, "file:///D/caf"},
    };
    for (const Case& c : cases) {
        UrlResolution u;
        u.SetFromPath(c.path, c.encoding, c.keepQuery);
        EXPECT_EQ(u.url, c.url) << c.path;
    }
    // The parsed fields are filled as well: the URL has slashes, but the path has colons and no
    // leading separator.
    UrlResolution u;
    u.SetFromPath("/Users/me/a.swf", UrlResolution::kUTF8, false);
    EXPECT_EQ(u.kind, UrlResolution::kLocalFile);
    EXPECT_EQ(u.path, "Users:me:a.swf");
}

TEST(UrlResolution, DomainPartsOriginsAndSettingsDomains)
{
    EXPECT_EQ(UrlDomainPart("http://user@a.b.c/x"), "a.b.c");
    EXPECT_EQ(UrlDomainPart("rtmp://m.x/app"), "m.x");
    EXPECT_EQ(UrlDomainPart("file:///a.swf"), "");

    UrlResolution u, origin;
    u.Set("http://me@h.x:81/a/b?c");
    ASSERT_TRUE(u.GetOrigin(origin));
    // An origin keeps the user name and the port and ends in a single "/".
    EXPECT_EQ(origin.url, "http://me@h.x:81/");
    u.Set("ftp://h.x/a");
    EXPECT_FALSE(u.GetOrigin(origin));
    // The authority ends at the first "/", "?" or "#"; a URL without one has no origin.
    for (const auto& [text, want] : std::vector<std::pair<const char*, const char*>>{
             {"https://h.x?q=1", "https://h.x/"}, {"http://h.x#top", "http://h.x/"}, {"http:///a", ""}}) {
        u.Set(text);
        // An empty expected text stands for failure, and the origin's text is then not compared.
        EXPECT_EQ(u.GetOrigin(origin), *want != 0) << text;
        if (*want) EXPECT_EQ(origin.url, want) << text;
    }

    std::string domain;
    u.Set("http://a.b.c.d/x");
    u.GetSettingsDomain(domain, nullptr, false);
    // Without the exact flag the first label is dropped, so "a.b.c.d" gives "b.c.d". A local file
    // gets the fixed name "local" instead of a host.
    EXPECT_EQ(domain, "b.c.d");
    u.GetSettingsDomain(domain, nullptr, true);
    EXPECT_EQ(domain, "a.b.c.d");
    u.Set("file:///x/y.swf");
    u.GetSettingsDomain(domain, nullptr, true);
    EXPECT_EQ(domain, "local");
}

TEST(UrlResolution, UrlDomainsForComparisons)
{
    // The first label is dropped only if at least two remain: "a.b.c" gives "b.c", but "b.c" stays
    // whole. Numeric addresses keep all four parts, with "010" read as decimal 10 and not as
    // octal. Trailing dots survive, and text without a host comes back unchanged.
    struct Case {
        const char* url;
        bool exact;
        const char* domain;
    } cases[] = {
        {"http://a.b.c.d/x", false, "b.c.d"},   {"http://a.b.c.d/x", true, "a.b.c.d"},
        {"http://b.c/x", false, "b.c"},         {"http://a.b.c../x", false, "b.c.."},
        {"http://010.0.0.1/x", false, "10.0.0.1"}, {"http://a%2e.b.c/", false, "a%2e.b.c"},
        {"xmlsocket://a.b.c:99", false, "b.c"}, {"\\\\s.h.x\\share", false, "h.x"},
        {"mailto:x@y", false, "mailto:x@y"},
    };
    for (const Case& c : cases) EXPECT_EQ(GetURLDomain(c.url, c.exact), c.domain) << c.url;
    // Scheme and letter case don't count, and both hosts reduce to "b.c.d". The exact comparison
    // below still sees "a" against "e".
    EXPECT_TRUE(IsSameDomainURL("http://A.b.c.d/", "https://e.B.c.d/z", false));
    EXPECT_FALSE(IsSameDomainURL("http://a.b.c.d/", "https://e.b.c.d/z", true));
    // File URLs have no domain to share, so even identical ones don't match.
    EXPECT_FALSE(IsSameDomainURL("file:///a", "file:///a", true));
}

TEST(UrlResolution, EscapesHighBytes)
{
    CoreHeapScope heap;
    UrlResolution u;
    u.Set("http://h/caf\xc3\xa9");
    // For version 5 the two UTF-8 bytes are escaped as they stand; for version 6 they first become
    // the single byte E9.
    EXPECT_EQ(u.GetEscapedText(5), "http://h/caf%C3%A9");
    // A version 6 movie's UTF-8 goes to the system code page (Windows Latin 1 in the C locale).
    const char* before = std::getenv("LC_ALL");
    // Copied because setenv may invalidate the pointer getenv returned; afterwards that pointer
    // only tells whether the variable was set.
    const std::string saved = before ? before : "";
    setenv("LC_ALL", "C", 1);
    // A non-fatal check, so a failure here still reaches the code that restores LC_ALL.
    EXPECT_EQ(u.GetEscapedText(6), "http://h/caf%E9");
    if (before)
        setenv("LC_ALL", saved.c_str(), 1);
    else
        unsetenv("LC_ALL");
    u.Set("http://h/plain");
    EXPECT_EQ(u.GetEscapedText(6), "http://h/plain");
}

// The system code page of a Japanese locale: Shift-JIS, whose second bytes include '\\' and '|'.
class DoubleByteCodePage : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The flag tells an unset variable from an empty one, which the saved string alone could
        // not.
        if (const char* old = std::getenv("LC_ALL")) saved_ = old, hadValue_ = true;
        ::setenv("LC_ALL", "ja_JP.SJIS", 1);
    }
    // Runs after a failed test too, so the Japanese locale doesn't leak into later tests.
    void TearDown() override
    {
        if (hadValue_)
            ::setenv("LC_ALL", saved_.c_str(), 1);
        else
            ::unsetenv("LC_ALL");
    }

private:
    std::string saved_;
    bool hadValue_ = false;
};

// The second byte of a pair must not be read alone. In "\x83\x7C|b" the 0x7C belongs to the
// character and stays, while the "|" after it becomes ":". In the host "s\x95\x5C.x" the 0x5C must
// not end the host as a backslash would.
TEST_F(DoubleByteCodePage, PairsAreNeverTakenForSeparators)
{
    // U+30DD is 0x83 0x7C and U+8868 is 0x95 0x5C in Shift-JIS.
    const ParseCase cases[] = {
        {"file:///\x83\x7C.swf", UrlResolution::kLocalFile, "", "", "\x83\x7C.swf", 80, 80},
        {"file:///a/\x83\x7C|b", UrlResolution::kLocalFile, "", "", "a:\x83\x7C:b", 80, 80},
        {"file://\x83\x7C/x.swf", UrlResolution::kLocalFile, "", "", "x.swf", 80, 80},
        {"\\\\s\x95\x5C.x\\share", UrlResolution::kNetworkHost, "s\x95\x5C.x", "", "\\share", 80, 80},
    };
    for (const ParseCase& c : cases) {
        UrlResolution u;
        u.Set(c.text);
        EXPECT_EQ(u.kind, c.kind) << c.text;
        EXPECT_EQ(u.authority, c.authority) << c.text;
        EXPECT_EQ(u.path, c.path) << c.text;
    }
}

}  // namespace
