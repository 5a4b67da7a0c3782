/*
 * Checks the loadurl functions with fixed URLs and expected answers: whether a URL runs script,
 * whether its path leaves its root, and what it becomes once resolved, turned into a local path or
 * stripped. The functions are called directly on strings, without a player or host, and the tests
 * share no state, so their order does not matter. Table rows are checked with EXPECT and print
 * their URL, so one run shows all the rows that fail.
 */
#include <gtest/gtest.h>

#include "kestrel/swf/LoadUrl.h"

namespace {

TEST(LoadUrl, ScriptPseudoUrlsAreKnownThroughTheirWrappers)
{
    struct Case {
        const char* url;
        bool script;
    } cases[] = {
        {"javascript:alert(1)", true},  {"  JavaScript:x", true},       {"mhtml:vbscript:x", true},
        {"jar:feed:javascript:x", true}, {"data:text/html,x", true},     {"FSCommand:quit", true},
        {"descript.swf", false},         {"http://host/a.swf", false},  {"file:///tmp/a.swf", false},
        {"child.swf", false},
        // Relative names that merely begin like a pseudo-scheme are plain files.
        {"database.swf", false},         {"data/level1.swf", false},    {"fscommands.txt", false},
        // Blanks, tabs and punctuation inside a scheme do not hide it.
        {"java script:x", true},         {"java\tscript:x", true},      {"vb-script:x", true},
        {"1javascript:x", true},         {"d.a.t.a:text/html,x", true}, {"pcast:java script:x", true},
        {"script:x", true},              {"http://host/javascript:x", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.script, loadurl::IsScriptUrl(c.url)) << c.url;
}

TEST(LoadUrl, PathsThatClimbAboveTheirRootAreFound)
{
    // Counting folders shows the rule: in /a/../../b.swf the depth goes 1, 0, -1, which climbs,
    // while /tmp/a/../b.swf goes 1, 2, 1. Escaped dots and slashes and backslashes count like
    // plain ones; dots in the query do not.
    struct Case {
        const char* url;
        bool climbs;
    } cases[] = {
        {"file:///tmp/a/../b.swf", false},
        {"file:///tmp/../../etc/passwd", true},
        {"file:///../etc/passwd", true},
        {"file:///tmp/%2e%2e/%2E%2E/etc/passwd", true},
        {"file:///tmp/..%2f..%2fetc/passwd", true},
        {"http://host/a/../../b.swf", true},
        {"http://host/a/./b/../c.swf?x=../../..", false},
        {"http://host/..\\..\\b.swf", true},
        {"../a.swf", true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.climbs, loadurl::ClimbsAboveRoot(c.url)) << c.url;
}

TEST(LoadUrl, RelativeUrlsResolveAgainstTheMovie)
{
    // The base gives up its last segment and its query, a leading slash keeps only scheme and
    // host, and two slashes keep only the scheme. An empty base leaves the name as it is.
    struct Case {
        const char* base;
        const char* relative;
        const char* resolved;
    } cases[] = {
        {"file:///tmp/x/parent.swf", "child.swf", "file:///tmp/x/child.swf"},
        {"file:///tmp/x/parent.swf?a=1", "img/p.png", "file:///tmp/x/img/p.png"},
        {"http://h:8080/dir/m.swf", "/top.swf", "http://h:8080/top.swf"},
        {"http://h/m.swf", "http://other/a.swf", "http://other/a.swf"},
        {"http://h", "a.swf", "http://h/a.swf"},
        {"http://h/m.swf", "//cdn/a.swf", "http://cdn/a.swf"},
        {"", "a.swf", "a.swf"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.resolved, loadurl::Resolve(c.base, c.relative)) << c.base << " + " << c.relative;
}

TEST(LoadUrl, FileUrlsGiveLocalPathsOnlyForThisHost)
{
    EXPECT_EQ("/tmp/a b.swf", loadurl::FilePath("file:///tmp/a%20b.swf?q=1#f"));
    EXPECT_EQ("/tmp/a.swf", loadurl::FilePath("file://localhost/tmp/a.swf"));
    EXPECT_EQ("", loadurl::FilePath("file://elsewhere/tmp/a.swf"));
    // A decoded %00 would end a C string early and so name another file; the whole URL is refused
    // with an empty path.
    EXPECT_EQ("", loadurl::FilePath("file:///tmp/a%00.swf"));
    EXPECT_EQ("", loadurl::FilePath("http://h/a.swf"));
}

TEST(LoadUrl, LocalContentAsksWithoutQueryOrFragment)
{
    // The first ? or # cuts, whichever it is. Nothing left before it means false, yet a URL empty
    // from the start is true, and a print: URL keeps its query and fragment.
    struct Case {
        const char* url;
        bool keep;
        const char* out;
    } cases[] = {
        {"m.swf?x=1#top", true, "m.swf"}, {"m.swf#a?b", true, "m.swf"}, {"http://h/p?q", true, "http://h/p"},
        {"?x=1", false, ""},              {"#top", false, ""},         {"#a?b", false, ""},
        {"", true, ""},                   {"Print:?x#y", true, "Print:?x#y"}, {"print:", true, "print:"},
    };
    for (const Case& c : cases) {
        // A non-empty start value proves that the function writes the output even when it returns
        // false.
        std::string out = "unchanged";
        EXPECT_EQ(c.keep, loadurl::StripLocalURL(c.url, &out)) << c.url;
        EXPECT_EQ(c.out, out) << c.url;
    }
}

TEST(LoadUrl, LevelNamesAreDigitsOnly)
{
    int32_t level = -1;
    EXPECT_TRUE(loadurl::ParseLevelName("_level12", &level));
    EXPECT_EQ(12, level);
    EXPECT_FALSE(loadurl::ParseLevelName("_level", &level));
    EXPECT_FALSE(loadurl::ParseLevelName("_level1a", &level));
    // The number is above 2147483647, the largest int32_t, and must be refused, not wrapped.
    EXPECT_FALSE(loadurl::ParseLevelName("_level99999999999", &level));
    EXPECT_FALSE(loadurl::ParseLevelName("holder", &level));
}

} // namespace
