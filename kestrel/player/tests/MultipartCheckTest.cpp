// Which request bodies need a user action: multipart forms that carry a file or that cannot be
// read as a form; and the pattern layer the check is made with.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/tests/CoreHeapFixture.h"
#include "kestrel/player/CorePlayer.h"
#include "kestrel/player/PatternMatcher.h"

namespace multipartchecktest {

class MultipartCheck : public CoreHeapFixture {};

std::string Field(const std::string& boundary, const std::string& disposition, const std::string& value) {
    return "--" + boundary + "\r\nContent-Disposition: " + disposition + "\r\n\r\n" + value + "\r\n";
}

// Two text fields and the closing delimiter.
std::string Form(const std::string& boundary) {
    return Field(boundary, "form-data; name=\"a\"", "one") + Field(boundary, "form-data; name=\"b\"", "two") + "--" +
           boundary + "--\r\n";
}

bool Restricted(const std::string& type, const std::string& body) {
    return CorePlayer::IsRestrictedMultipartBody(type.c_str(), reinterpret_cast<const uint8_t*>(body.data()),
                                                 body.size());
}

TEST_F(MultipartCheck, FormsWithFilesOrBadFramingAreRestricted) {
    const std::string b = "XyZ-123";
    const std::string type = "multipart/form-data; boundary=" + b;
    const std::string longBoundary(71, 'q'), widest(70, 'q');
    const std::string file = Field(b, "form-data; name=\"f\"; filename=\"a.txt\"", "bytes of the file") + "--" + b + "--\r\n";
    const struct Case {
        const char* what;
        std::string type, body;
        bool restricted;
    } cases[] = {
        {"not multipart", "application/x-www-form-urlencoded", "a=1&b=2", false},
        {"two text fields", type, Form(b), false},
        {"a preamble and an epilogue", type, "preamble\r\n" + Form(b) + "epilogue", false},
        {"content type in other case", "Multipart/Form-Data; BOUNDARY = " + b + "; charset=utf-8", Form(b), false},
        {"a file", type, file, true},
        {"70 characters of boundary", "multipart/form-data; boundary=" + widest, Form(widest), false},
        {"71 characters of boundary", "multipart/form-data; boundary=" + longBoundary, Form(longBoundary), true},
        {"quoted boundary with a blank", "multipart/form-data; boundary=\"a b:c\"", Form("a b:c"), false},
        {"quoted boundary ending in a blank", "multipart/form-data; boundary=\"ab \"", Form("ab "), true},
        {"no boundary", "multipart/form-data", Form(b), true},
        {"header lines ending in LF alone", type,
         "--" + b + "\nContent-Disposition: form-data; name=\"a\"\n\none\n--" + b + "--\n", true},
        {"text behind the closing delimiter", type, Form(b).substr(0, Form(b).size() - 2) + "x\r\n", true},
        {"text behind an inner delimiter", type,
         Field(b, "form-data; name=\"a\"", "one") + "--" + b + " junk\r\n--" + b + "--\r\n", true},
        {"a delimiter glued to text", type,
         "--" + b + "\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\none--" + b + "--\r\n", true},
        {"no part at all", type, "--" + b + "--\r\n", true},
        {"a nested multipart", type,
         "--" + b + "\r\nContent-Type: multipart/mixed; boundary=in\r\n\r\nx\r\n--" + b + "--\r\n", true},
        {"a header line without a colon", type,
         "--" + b + "\r\nContent-Disposition: form-data; name=\"a\"\r\nnothing here\r\n\r\none\r\n--" + b + "--\r\n",
         true},
        {"a file name on a folded line", type,
         "--" + b + "\r\nContent-Disposition: form-data; name=\"f\";\r\n\tfilename=\"a.txt\"\r\n\r\nx\r\n--" + b +
             "--\r\n",
         true},
        {"a part without headers", type, "--" + b + "\r\n\r\nvalue\r\n--" + b + "--\r\n", false},
        {"a boundary of dashes only", "multipart/form-data; boundary=----", Form("----"), false},
    };
    for (const Case& c : cases) EXPECT_EQ(Restricted(c.type, c.body), c.restricted) << c.what;
    // An empty body is never restricted; one that cannot be looked at always is.
    EXPECT_FALSE(CorePlayer::IsRestrictedMultipartBody(type.c_str(), nullptr, 0));
    EXPECT_TRUE(CorePlayer::IsRestrictedMultipartBody(nullptr, reinterpret_cast<const uint8_t*>("x"), 1));
    EXPECT_TRUE(CorePlayer::IsRestrictedMultipartBody("", reinterpret_cast<const uint8_t*>("x"), 1));
    EXPECT_TRUE(CorePlayer::IsRestrictedMultipartBody(type.c_str(), nullptr, 5));
}

const uint8_t* U(const char* s) { return reinterpret_cast<const uint8_t*>(s); }

TEST_F(MultipartCheck, PatternLayer) {
    std::string escaped;
    const uint8_t raw[] = {'a', '_', '1', '.', ' ', '#', 0x01, 0x7f, 0xff};
    EXPECT_EQ(PatternMatcher::EscapeLiteral(raw, sizeof raw, &escaped), 1);
    EXPECT_EQ(escaped, "a_1\\.\\ \\#\\x01\\x7F\\xFF");
    EXPECT_EQ(PatternMatcher::EscapeLiteral(nullptr, 0, &escaped), 1);
    EXPECT_EQ(escaped, "");
    EXPECT_EQ(PatternMatcher::EscapeLiteral(nullptr, 3, &escaped), -1);

    PatternMatcher::State state;
    EXPECT_EQ(PatternMatcher::Match(U("Hello"), 5, "i", &state, "h(el)%s", "l"), 2);
    std::vector<uint8_t> group;
    EXPECT_EQ(PatternMatcher::CopyGroup(U("Hello"), state, 1, &group), 2);
    EXPECT_EQ(std::string(group.begin(), group.end()), "el");
    EXPECT_EQ(PatternMatcher::CopyGroup(U("Hello"), state, 2, &group), -1);
    EXPECT_EQ(PatternMatcher::Match(U("Hello"), 5, "", &state, "%s", "h"), 0);
    EXPECT_EQ(PatternMatcher::Match(U(""), 0, "", &state, "%s", "x*"), 0);
    EXPECT_EQ(PatternMatcher::Match(U("a"), 1, "q", &state, "%s", "a"), -1);
    EXPECT_EQ(PatternMatcher::Match(U("a"), 1, "", &state, "%s", "(a"), -1);
    EXPECT_EQ(PatternMatcher::Match(U("a\nb"), 3, "ms", &state, "%s", "^b$"), 1);
    EXPECT_EQ(PatternMatcher::Match(U("a b"), 3, "x", &state, "%s", "a b"), 0);

    std::vector<std::vector<uint8_t>> pieces;
    EXPECT_EQ(PatternMatcher::Split(U("a,b,,c"), 6, "", &pieces, "%s", ","), 4);
    EXPECT_EQ(std::string(pieces[3].begin(), pieces[3].end()), "c");
    EXPECT_TRUE(pieces[2].empty());
    EXPECT_EQ(PatternMatcher::Split(U(""), 0, "", &pieces, "%s", ","), 1);
    EXPECT_TRUE(pieces[0].empty());
    std::vector<uint8_t> out;
    EXPECT_EQ(PatternMatcher::Replace(U("a--b--c"), 7, "", U("+"), 1, &out, "%s", "-+"), 2);
    EXPECT_EQ(std::string(out.begin(), out.end()), "a+b+c");
    EXPECT_EQ(PatternMatcher::Replace(U("abc"), 3, "z", U("+"), 1, &out, "%s", "b"), -1);
}

}  // namespace multipartchecktest
