/*
 * Runs tables of content types and script-given header pairs through two functions: one joins what
 * is accepted into the request's header text, the other points at the first text that is refused,
 * or gives null.
 */
#include <gtest/gtest.h>

#include "kestrel/swf/RequestHeaders.h"

namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

// Refused pairs are dropped and the rest still go out. Names are matched without regard to case:
// x-a gives its value 3 to the existing X-A, which keeps its spelling and its place. Reading
// newest first then gives X-B: 2 before X-A: 3.
TEST(RequestHeaders, ScriptHeadersAreCheckedAndJoined) {
    struct Case {
        const char* name;
        std::string contentType;
        Pairs headers;
        std::string expect;
    } cases[] = {
        {"nothing", "", {}, "application/x-www-form-urlencoded"},
        {"newest first", "text/plain", {{"A", "1"}, {"B", "2"}}, "text/plain\r\nB: 2\r\nA: 1"},
        {"a content-type header wins", "text/plain", {{"content-type", "text/xml"}}, "text/xml"},
        {"refused names",
         "",
         {{"sec-foo", "1"}, {"cookie", "1"}, {"content_length", "1"}, {"X:Y", "1"}, {"Referer", "1"}},
         "application/x-www-form-urlencoded"},
        {"an underscore is kept", "", {{"X_Y", "1"}}, "application/x-www-form-urlencoded\r\nX_Y: 1"},
        {"refused values",
         "",
         {{"A", "a\tb"}, {"B", "a\r\nC: d"}, {"C", "\xC3\xA9"}, {"D", ""}},
         "application/x-www-form-urlencoded"},
        {"one entry per name, the later value",
         "",
         {{"X-A", "1"}, {"X-B", "2"}, {"x-a", "3"}},
         "application/x-www-form-urlencoded\r\nX-B: 2\r\nX-A: 3"},
        {"a content type with a line break", "text/plain\r\nX: 1", {}, "application/x-www-form-urlencoded"},
    };
    for (const Case& c : cases) EXPECT_EQ(c.expect, BuildRequestHeaderText(c.contentType, c.headers)) << c.name;
}

// Within a pair the value is checked before the name, so Cookie with "a\tb" yields the value. A
// pair with either half empty is skipped, even when the other half would be refused.
TEST(RequestHeaders, TheFirstRefusedTextGoesPairByPairThenTheContentType) {
    struct Case {
        const char* name;
        std::string contentType;
        Pairs headers;
        const char* expect;  // null: nothing refused
    } cases[] = {
        {"all good", "text/xml", {{"X-A", "1"}, {"Content_Type", "text/plain"}}, nullptr},
        {"a pair's value before its name", "", {{"Cookie", "a\tb"}}, "a\tb"},
        {"the name as the script gave it", "", {{"Content_Length", "1"}}, "Content_Length"},
        {"an earlier pair first", "", {{"X-A", "1"}, {"Host", "h"}, {"X-B", "\x7f"}}, "Host"},
        {"empty pairs are passed over", "", {{"", "\t"}, {"Referer", ""}, {"Sec-X", "1"}}, "Sec-X"},
        {"pairs before the content type", "text/\xC3\xA9", {{"Origin", "o"}}, "Origin"},
        {"the content type last", "text/\xC3\xA9", {{"X-A", "1"}}, "text/\xC3\xA9"},
        {"an empty content type is the default, not refused", "", {{"X-A", "1"}}, nullptr},
    };
    for (const Case& c : cases) {
        const std::string* refused = FirstRefusedRequestHeaderText(c.contentType, c.headers);
        if (!c.expect)
            EXPECT_EQ(nullptr, refused) << c.name;
        else
            EXPECT_EQ(c.expect, refused ? *refused : std::string("(none)")) << c.name;
    }
}

}  // namespace
