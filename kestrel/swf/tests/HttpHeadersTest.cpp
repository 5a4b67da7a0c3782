// The header block: how each kind of source text becomes a block, lookups, the names a policy
// file is asked about, and which header sets a cross-domain request may carry unasked.
#include "kestrel/swf/HttpHeaders.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Gives back a header object built from one text. The default mode takes the text as a finished
// block, which suits the lookup tests.
HttpHeaders Made(const std::string& text, int mode = HttpHeaders::kAsIs)
{
    HttpHeaders h;
    h.Set(text, mode);
    return h;
}

TEST(HttpHeaders, EachModeBuildsItsBlock)
{
    // The content-type mode wraps the text in a header line. The custom-lines mode drops the first
    // line and the blank one, and ends the last line with CR LF. The as-is mode keeps the text
    // unchanged, even a bare LF. An empty text, no custom lines or an unknown mode such as 3 leave
    // no block.
    struct Case {
        const char* text;
        int mode;
        const char* block;  // null: no block
    } cases[] = {
        {"text/plain", HttpHeaders::kContentType, "Content-Type: text/plain\r\n"},
        {"text/xml\r\nX-A: 1", HttpHeaders::kCustomLines, "X-A: 1\r\n"},
        {"text/xml\r\n\r\nX-A: 1\r\nX-B: 2", HttpHeaders::kCustomLines, "X-A: 1\r\nX-B: 2\r\n"},
        {"text/xml", HttpHeaders::kCustomLines, nullptr},
        {"X-A: 1\n", HttpHeaders::kAsIs, "X-A: 1\n"},
        {"", HttpHeaders::kAsIs, nullptr},
        {"X-A: 1", 3, nullptr},
    };
    for (const Case& c : cases) {
        const HttpHeaders h = Made(c.text, c.mode);
        if (!c.block) {
            EXPECT_FALSE(h.HasHeaders()) << c.text;
            continue;
        }
        ASSERT_TRUE(h.HasHeaders()) << c.text;
        EXPECT_EQ(*h.Block(), c.block) << c.text;
    }
    const HttpHeaders original = Made("X-A: 1");
    HttpHeaders copy(original);
    EXPECT_EQ(*copy.Block(), *original.Block());
}

TEST(HttpHeaders, ValuesAreFoundByWholeNameAtLineStarts)
{
    // The block sets traps for a plain text search: X-Twice also stands inside another header's
    // value and at the start of a longer name. Its two real values are joined to "a, b", with the
    // tab and space after the colon skipped. That skipping also crosses a line end, so X-Empty
    // yields the next line.
    const HttpHeaders h = Made("Content-Type: text/plain\r\nX-Twice: a\r\nX-Other: X-Twice: no\r\nX-Twice:\t b\r\n"
                               "X-TwiceMore: c\r\nX-Empty:\r\nX-Next: d\r\n");
    struct Case {
        const char* name;
        bool found;
        const char* value;
    } cases[] = {
        {"content-type", true, "text/plain"},
        {"X-Twice", true, "a, b"},
        {"X-Empty", true, "X-Next: d"},
        {"X-Missing", false, ""},
        {"X-Twic", false, ""},
    };
    for (const Case& c : cases) {
        // Made afresh for each case, so a failed lookup has to leave it empty.
        std::string out;
        EXPECT_EQ(h.GetValue(c.name, &out), c.found) << c.name;
        EXPECT_EQ(out, c.value) << c.name;
    }
    std::string out;
    EXPECT_FALSE(HttpHeaders().GetValue("X-A", &out));
}

TEST(HttpHeaders, NamesInLineOrder)
{
    EXPECT_EQ(Made("A: 1\r\nB: 2").SplitLines(), (std::vector<std::string>{"A", "B"}));
    EXPECT_EQ(Made("A\r\nB: 2").SplitLines(), (std::vector<std::string>{"A\r\nB"})) << "a line without a colon runs on";
    EXPECT_FALSE(Made("A: 1\r\nB").SplitLines().has_value()) << "a last line without a colon voids the list";
    // Having no block gives no list at all, which callers can tell from an empty list.
    EXPECT_FALSE(HttpHeaders().SplitLines().has_value());
}

TEST(HttpHeaders, SimpleRequestHeaderSets)
{
    struct Case {
        const char* block;
        bool simple;
        bool multipart;
    } cases[] = {
        {"", true, false},
        {"Accept: */*\r\naccept-language: de\r\nContent-Language: de\r\n", true, false},
        {"Content-Type: text/plain; charset=utf-8\r\n", true, false},
        {"Content-Type:   application/x-www-form-urlencoded\r\n", true, false},
        {"content-type: multipart/form-data; boundary=x\r\n", true, true},
        {"Content-Type: text/plainx\r\n", false, false},
        {"Content-Type: text/plain\x80\r\n", true, false},
        {"Content-Type: text/xml\r\n", false, false},
        {"X-Custom: 1\r\n", false, false},
        {" Accept: */*\r\n", false, false},
    };
    for (const Case& c : cases) {
        // Starts as true, so the call has to write false itself for the sets without a multipart
        // type.
        bool multipart = true;
        EXPECT_EQ(Made(c.block).IsSimpleRequestHeaderSet(&multipart), c.simple) << c.block;
        EXPECT_EQ(multipart, c.multipart) << c.block;
    }
}

TEST(HttpHeaders, RequestTextSplitsAtEveryLineEnd)
{
    using Lines = std::vector<std::string>;
    // The row with zero bytes gives its length, 10 + 1 + 6 + 1 + 6 = 24, because a string made
    // from a plain literal would end at the first zero. A line without a colon is dropped from the
    // custom headers and does not stop the ones after it.
    struct Case {
        std::string text;
        std::string contentType;
        Lines custom;
    } cases[] = {
        {"text/plain\r\nX-A: 1\r\nX-B: 2", "text/plain", {"X-A: 1", "X-B: 2"}},
        {"text/plain\nX-A: 1\nX-B: 2\n", "text/plain", {"X-A: 1", "X-B: 2"}},
        {"text/plain\rX-A: 1\r\n\r\nX-B: 2", "text/plain", {"X-A: 1", "X-B: 2"}},
        {std::string("text/plain\0X-A: 1\0X-B: 2", 24), "text/plain", {"X-A: 1", "X-B: 2"}},
        {"text/plain\r\nno colon\r\nX-A: 1", "text/plain", {"X-A: 1"}},
        {"", "", {}},
    };
    for (const Case& c : cases) {
        std::string contentType;
        Lines custom;
        HttpHeaders::SplitRequestText(c.text, &contentType, &custom);
        EXPECT_EQ(contentType, c.contentType) << c.text;
        EXPECT_EQ(custom, c.custom) << c.text;
    }
}

}  // namespace
