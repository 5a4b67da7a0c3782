#include <gtest/gtest.h>

#include "kestrel/swf/RequestHeaders.h"

namespace {

TEST(RequestHeaders, ScriptHeadersAreCheckedAndJoined) {
    using Pairs = std::vector<std::pair<std::string, std::string>>;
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

}  // namespace
