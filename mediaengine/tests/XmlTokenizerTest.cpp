/*
 * Runs XmlTokenizer over short documents and checks the tokens it yields and the code that ends
 * the reading. Next fills the same token object again for each tag or text, so ReadAll copies the
 * fields out before it goes on. It stops at the first non-zero result, which is -1 at the end of
 * the text and another negative code for malformed input.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mediaengine/manifests/XmlTokenizer.h"

namespace {

struct Read {
    int32_t kind;
    std::string text;
    bool selfClosing;
};

// Every token of the text, and the code that ended the reading.
std::vector<Read> ReadAll(const std::string& text, int32_t* end, bool skip = true) {
    XmlTokenizer t;
    t.Init(text.c_str(), false, skip, -1);
    XmlToken token;
    std::vector<Read> out;
    int32_t r;
    while ((r = t.Next(&token, "")) == 0)
        out.push_back({static_cast<int32_t>(token.kind), token.text, token.selfClosing});
    *end = r;
    return out;
}

TEST(XmlTokenizerTest, TagsAndAttributes) {
    XmlTokenizer t;
    t.Init("<S t=\"0\" d='10'/><R v=\"1\" v=\"2\"></Period>", false, true, -1);
    XmlToken token;
    ASSERT_EQ(t.Next(&token, ""), 0);
    EXPECT_EQ(token.kind, kXmlElementTag);
    EXPECT_STREQ(token.text, "S");
    EXPECT_TRUE(token.selfClosing);
    // Attribute names are matched without regard to case: D finds d.
    EXPECT_STREQ(token.GetAttribute("D"), "10");
    EXPECT_STREQ(token.GetAttribute("t"), "0");
    EXPECT_EQ(token.GetAttribute("x"), nullptr);
    EXPECT_EQ(token.GetAttribute(nullptr), nullptr);
    ASSERT_EQ(t.Next(&token, ""), 0);
    EXPECT_STREQ(token.GetAttribute("v"), "2") << "the last of a repeated attribute";
    EXPECT_FALSE(token.selfClosing);
    ASSERT_EQ(t.Next(&token, ""), 0);
    EXPECT_STREQ(token.text, "/Period");
    // A closing tag is an element token whose text starts with a slash, and it needs no opening
    // tag before it. Its attributes are null, so none remain from the tag read earlier.
    EXPECT_EQ(token.attributes, nullptr);
    EXPECT_EQ(t.Next(&token, ""), -1);
}

TEST(XmlTokenizerTest, TextsCommentsAndSections) {
    int32_t end = 0;
    auto base = ReadAll("<BaseURL>  http://h/x/   word </BaseURL>", &end);
    ASSERT_EQ(base.size(), 3u);
    EXPECT_EQ(base[1].kind, kXmlText);
    // Leading blanks go and an inner run shrinks to one space, but the space before the closing
    // tag stays.
    EXPECT_EQ(base[1].text, "http://h/x/ word ");
    auto commented = ReadAll("<!-- a comment --><S/>", &end);
    ASSERT_EQ(commented.size(), 1u);
    EXPECT_EQ(commented[0].text, "S");
    ReadAll("<!-- never closed <S/>", &end);
    EXPECT_EQ(end, -5);
    auto declared = ReadAll("\xEF\xBB\xBF<?XML version=\"1.0\" encoding=\"Shift-JIS\"?><MPD/>", &end);
    ASSERT_EQ(declared.size(), 2u);
    EXPECT_EQ(declared[0].kind, kXmlDeclaration);
    EXPECT_EQ(declared[0].text, "<?XML version=\"1.0\" encoding=\"Shift-JIS\"?>");
    auto cdata = ReadAll("<a><![CDATA[x &amp; <y>]]></a>", &end);
    ASSERT_EQ(cdata.size(), 3u);
    EXPECT_EQ(cdata[1].kind, kXmlCData);
    EXPECT_EQ(cdata[1].text, "x &amp; <y>");
    auto doctype = ReadAll("<!DOCTYPE a [<!ENTITY b \"c\">]><a/>", &end);
    ASSERT_EQ(doctype.size(), 2u);
    EXPECT_EQ(doctype[0].kind, kXmlDoctype);
    auto trailing = ReadAll("<a/>tail text", &end);
    EXPECT_EQ(trailing.size(), 1u);
    EXPECT_EQ(end, -1);
    // A long text lives outside the inline buffer.
    const std::string longText(1000, 'w');
    auto big = ReadAll("<a>" + longText + "</a>", &end);
    ASSERT_EQ(big.size(), 3u);
    EXPECT_EQ(big[1].text, longText);
}

TEST(XmlTokenizerTest, References) {
    XmlTokenizer t;
    t.Init("<a v=\"x&amp;y\" w=\"a&#65;b\" h=\"c&#x41;d\">", false, true, -1);
    XmlToken token;
    ASSERT_EQ(t.Next(&token, ""), 0);
    EXPECT_STREQ(token.GetAttribute("v"), "x&amp;y") << "named references stay with the empty table";
    // Numeric references are expected to vanish, not to turn into their character: a&#65;b reads
    // as ab.
    EXPECT_STREQ(token.GetAttribute("w"), "ab");
    EXPECT_STREQ(token.GetAttribute("h"), "cd");
    char text[] = "1 &lt; 2 &#; &";
    // Decodes in place, so text has to be a writable array. In the table the replacement character
    // stands before its name; &#; and the lone & match nothing and stay.
    XmlTokenizer::DecodeReferences(text, "<lt\0");
    EXPECT_STREQ(text, "1 < 2 &#; &");
}

TEST(XmlTokenizerTest, ATextOfManyAmpersandsIsReadInOnePass) {
    // Each '&' would otherwise look for its ';' through the rest of the text.
    std::string amps;
    // Two million characters: a fresh search for ';' from each '&' would mean a million scans of
    // up to that length, so a slow reader shows up as a test that hardly ends.
    for (int i = 0; i < 1000000; ++i) amps += "&a";
    for (const std::string& tail : {std::string(";"), std::string()}) {
        SCOPED_TRACE(tail.empty() ? "no semicolon" : "one semicolon at the end");
        int32_t end = 0;
        const std::vector<Read> tokens = ReadAll("<p>" + amps + tail + "</p><q v=\"" + amps + tail + "\"/>", &end);
        EXPECT_EQ(end, -1);
        ASSERT_EQ(tokens.size(), 4u);
        EXPECT_EQ(tokens[1].kind, kXmlText);
        EXPECT_EQ(tokens[1].text, amps + tail) << "named references stay with the empty table";
    }
    char text[] = "&a&#66;&#x43;d&lt;&";
    XmlTokenizer::DecodeReferences(text, "<lt\0");
    EXPECT_STREQ(text, "&ad<&");
}

TEST(XmlTokenizerTest, MalformedInput) {
    // The code tells which construct was broken: -2 an open CDATA section, -3 a declaration, -4 a
    // doctype, -6 a tag, and -8 an attribute value that is unclosed or holds a '<'.
    struct Case {
        const char* text;
        int32_t code;
    } cases[] = {
        {"<a v=1>", -6},
        {"<a v=\"<\">", -8},
        {"<a v>", -6},
        {"<a v=\"open", -8},
        {"<>", -6},
        {"< a>", -6},
        {"<a", -6},
        {"<![CDATA[x", -2},
        {"<?xml x", -3},
        {"<!DOCTYPE a", -4},
        {"<a b \x0b=\"1\">", -6},
    };
    for (const Case& c : cases) {
        int32_t end = 0;
        ReadAll(c.text, &end);
        EXPECT_EQ(end, c.code) << c.text;
    }
}

}  // namespace
