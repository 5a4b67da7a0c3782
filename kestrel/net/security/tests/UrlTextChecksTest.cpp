/*
 * Checks helpers that work on URL text alone, without building a UrlResolution. Tables of literal
 * inputs cover conversion to file paths, handling of ".." segments, normalizing, escaping and the
 * check of the authority part. Many rows come in near-identical pairs that fix where a rule stops,
 * such as at the "?" that ends the path.
 */
#include <gtest/gtest.h>

#include <string>

#include "kestrel/net/security/UrlTextChecks.h"

namespace {

TEST(UrlTextChecks, FilePathsOfUrls)
{
    struct Case {
        const char* text;
        // Decoding leaves an incomplete escape alone, so "/a%2" keeps its "%2".
        bool lowerCase, decode;
        const char* path;
    } cases[] = {
        {"file:///Users/me/a.swf", false, false, "/Users/me/a.swf"},
        {"file://h/x", false, false, "/x"},
        {"file:///", false, false, ""},
        {"file:///a%20b.swf", false, true, "/a b.swf"},
        {"file:///a%20b.swf", false, false, "/a%20b.swf"},
        {"file:///a%2", false, true, "/a%2"},
        {"FILE:///Dir/A.swf", true, false, "/dir/a.swf"},
        {"Users:me:a.swf", false, false, "/Users/me/a.swf"},
        {"/tmp/dir/", false, false, "/tmp/dir"},
    };
    for (const auto& c : cases) {
        // Filled beforehand so that a call that appends to it or leaves it untouched fails the
        // comparison.
        std::string out = "junk";
        EXPECT_TRUE(ConvertURLToFilePath(c.text, out, c.lowerCase, c.decode)) << c.text;
        EXPECT_EQ(out, c.path) << c.text;
    }
    std::string out = "junk";
    // Empty input is the failing case, and it must also clear the output.
    EXPECT_FALSE(ConvertURLToFilePath("", out, false, false));
    EXPECT_EQ(out, "");
}

TEST(UrlTextChecks, CollapsesDotDotSegments)
{
    // Each ".." removes the segment before it, so "/a/b/../c" gives "/a/c", and escaped dots count
    // as dots. A climb above the root fails with empty output and does not stop at the root. A
    // host of ".." is refused, but "..." is an ordinary name.
    struct Case {
        const char* url;
        bool ok;
        const char* out;
    } cases[] = {
        {"http://h/a/b/../c?x=/../", true, "http://h/a/c?x=/../"},
        {"http://h/../a", false, ""},
        {"http://h/a/%2E%2E/b", true, "http://h/b"},
        {"http://h/a/%2e./b", true, "http://h/b"},
        {"http://h/a/.../b", true, "http://h/a/.../b"},
        {"no-scheme/../x", false, ""},
        {"http://../a", false, ""},
        {"http://%2e%2E/a", false, ""},
        {"http://.../a", true, "http://.../a"},
        {"http://h?/../..", true, "http://h?/../.."},
        // The query or fragment ends the path; a ".." in front of it climbs all the same.
        {"http://h/a/..?x", true, "http://h/?x"},
        {"http://h/a/b/%2e%2E?x=/../", true, "http://h/a/?x=/../"},
        {"http://h/a/..#f/../b", true, "http://h/#f/../b"},
        {"http://h/..?x", false, ""},
        {"http://h/a/..b?x", true, "http://h/a/..b?x"},
        {"http://h/a#/../b", true, "http://h/a#/../b"},
    };
    for (const auto& c : cases) {
        std::string out;
        EXPECT_EQ(CollapseDotDotSegments(c.url, out), c.ok) << c.url;
        EXPECT_EQ(out, c.out) << c.url;
    }
    // Pins the depth limit from both sides: 99 segments fail, and cutting the last two characters
    // removes one "/a", so 98 pass.
    std::string deep = "http://h";
    for (int i = 0; i < 99; ++i) deep += "/a";
    std::string out;
    EXPECT_FALSE(CollapseDotDotSegments(deep, out));
    deep.resize(deep.size() - 2);
    EXPECT_TRUE(CollapseDotDotSegments(deep, out));
}

TEST(UrlTextChecks, FindsDotDotSegments)
{
    struct Case {
        const char* text;
        // Strict finds a ".." anywhere before the query, with "\", %2F and %5C as separators too.
        // The other mode follows the depth: "a/b/c/../../d" goes from 3 to 1 and passes, while
        // "a/../b" falls from 1 to 0 and is found. There "?" doesn't end the path, so
        // "a?x=/../../.." is found as well.
        bool strict;
        bool found;
    } cases[] = {
        {"a/%2e%2E/b", true, true},     {"a/%c0%ae%C0%AE/b", true, true}, {"a\\..\\b", true, true},
        {"a/%U002E%u002e/b", true, true}, {"a%2F..%5Cb", true, true},     {"a/...b", true, false},
        {"a?x=/../", true, false},      {"a/./b", true, false},            {"..", true, true},
        // The query ends the path: a ".." just before it climbs as one at the end would.
        {"a/..?x", true, true},         {"a/%2E%2e?x=/../", true, true},   {"a/..b?x", true, false},
        // Storage paths: only a climb above the first real segment counts.
        {"a/b/../c", false, false},     {"a/../b", false, true},           {"../a", false, true},
        {"a/./b/../../c", false, true}, {"a/b/c/../../d", false, false},  {"a?x=/../../..", false, true},
    };
    for (const auto& c : cases) EXPECT_EQ(HasDotDotSegment(c.text, c.strict), c.found) << c.text << " " << c.strict;
}

TEST(UrlTextChecks, DropsDefaultPorts)
{
    // The port must match its scheme's default as a whole: "8080" stays although it starts with
    // "80", and ":80" stays on an rtmp URL.
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"http://h:80/a", "http://h/a"},       {"https://h:443", "https://h"},
        {"http://h:8080/a", "http://h:8080/a"}, {"https://h:443/", "https://h/"},
        {"http://h/a", "http://h/a"},          {"rtmp://h:80/a", "rtmp://h:80/a"},
    };
    for (const auto& c : cases) EXPECT_EQ(NormalizeURLFileString(c.in), c.out) << c.in;
}

TEST(UrlTextChecks, NormalizesLocalUrlsAndSpotsHighBytes)
{
    // Slash escapes are decoded before repeated separators are merged, so "me/%2F%2Fa.swf" ends as
    // "me/a.swf"; the query or fragment is dropped. Backslashes stay in drive and network paths,
    // whose leading pair is kept, but become "/" in "a\b".
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"FILE:///Users//me/%2F%2Fa.swf?x", "file:///Users/me/a.swf"},
        {"C:\\dir\\\\a.swf#f", "C:\\dir\\a.swf"},
        {"\\\\srv\\\\share", "\\\\srv\\share"},
        {"HTTP://h//a", "http://h/a"},
        {"a\\b", "a/b"},
    };
    for (const auto& c : cases) {
        std::string out;
        EXPECT_TRUE(NormalizeLocalURL(c.in, out));
        EXPECT_EQ(out, c.out) << c.in;
    }
    EXPECT_TRUE(HasNonASCIIBeforeQuery("http://h/\xc3\xa9"));
    EXPECT_FALSE(HasNonASCIIBeforeQuery("http://h/a?\xc3\xa9"));
    // Only dots and slashes are decoded; "%41" stays although it stands for a letter.
    EXPECT_EQ(DecodeDotAndSlashEscapes("%2e%2F%41"), "./%41");
    // The expected "%C3%A9" needs this source file to be stored as UTF-8.
    EXPECT_EQ(EscapeDomainForURL("a b.c-d/é"), "a%20b.c-d%2F%C3%A9");
}

TEST(UrlTextChecks, SpotsAuthoritiesParsersWouldReadApart)
{
    struct Case {
        std::string url;
        // True if the authority of a web or FTP URL holds a control character or an escaped
        // delimiter, such as %2F, %40 or %3A. An escaped letter like %61 doesn't count, nor does
        // anything after the first "/", "?" or "#". Leading spaces and prefixes such as
        // "feed:jar:" are skipped before the scheme is read.
        bool unsafe;
    } cases[] = {
        {"http://a%2fb.example/x", true},          {"https://user%40evil@good.example/", true},
        {"ftp://h%3A21/", true},                    {"http://h%5B1%5D/", true},
        {"http://h%23/", true},                     {"http://h%3f/", true},
        {"HTTP://h\x01x/", true},                  {std::string("http://h\x7f/"), true},
        {"  feed:jar:pcast:http://a%2Fb/", true},   {"http://h\tx/", true},
        {"http://%61b.example/", false},            {"http://h/%2F%40", false},
        {"http://h?%2F", false},                    {"http://h#%2F", false},
        {"http://h%2/", false},                     {"rtmp://a%2fb/", false},
        {"file:///a%2fb", false},                   {"mailto:a%40b", false},
        {"http://user:pw@h:8080/", false},          {"http://h%00/", false},
    };
    for (const auto& c : cases) EXPECT_EQ(HasUnsafeAuthority(c.url), c.unsafe) << c.url;
}

}  // namespace
