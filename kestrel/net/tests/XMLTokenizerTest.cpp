/*
 * Fixes what the XML tokenizer returns for given input: the sequence of tokens, the status that
 * ends it, decoded entities and attribute look-up. The token tests turn a whole run into one
 * string, so that a table row checks types, flags, attributes and final status together. The
 * decoding tests skip tokenizing and call DecodeEntities() on a tokenizer made over an empty
 * source. Version and flags are given to the constructor, and several rows differ only in them, so
 * the same text may rightly give two results.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/tests/CoreHeapFixture.h"
#include "kestrel/net/XMLTokenizer.h"

namespace {

// Widens char by char without decoding UTF-8, so it suits ASCII only; where char is signed, a byte
// above 0x7F would become 0xFFxx.
std::u16string TokU16(const std::string& s) { return std::u16string(s.begin(), s.end()); }
std::string TokAscii(const std::u16string& s) { return std::string(s.begin(), s.end()); }

// Every token as "type:text[flags]{attributes}" up to the final status.
std::string TokenRun(const std::string& text, int version = 8, bool ignoreWhite = false) {
    // A token gives its text as start and length within this string, which is why the loop can cut
    // it out again with substr().
    const std::u16string source = TokU16(text);
    XMLTokenizer t(source, version, false, ignoreWhite);
    XMLToken token;
    std::string out;
    // Status 0 means a token was delivered; anything else ends the run and is appended as the last
    // item. The same token object is passed to each call, so what is wanted from it is copied into
    // `out` first.
    for (;;) {
        const int32_t status = t.Next(&token);
        if (status != 0) return out + std::to_string(status);
        out += std::to_string(token.type) + ":" + TokAscii(source.substr(size_t(token.start), size_t(token.length)));
        if (token.empty) out += "[empty]";
        if (token.endTag) out += "[end]";
        if (token.hasEntity) out += "[entity]";
        // Printed in the order the token holds them, which is last first: b='1' c="2" gives
        // {c=2}{b=1}.
        for (const auto& a : token.attributes) out += "{" + TokAscii(a.name) + "=" + TokAscii(a.value) + "}";
        out += " ";
    }
}

// In the rows, type 1 is a tag, 3 text, 4 a <? ?> declaration, 5 a DOCTYPE and 6 CDATA; comments
// yield no token. Status -1 is the normal end, -6 a malformed tag and -8 an unfinished attribute
// value. A bare ampersand, as in AT&T, is enough for the entity flag.
TEST(XMLTokenizer, TokensAndStatusCodes) {
    struct Case {
        const char* text;
        int version;
        bool ignoreWhite;
        const char* expect;
    } cases[] = {
        {"<a><b/>text</a>", 8, false, "1:a 1:b[empty] 3:text 1:/a[end] -1"},
        {"<a b='1' c=\"2\"/>", 8, false, "1:a[empty]{c=2}{b=1} -1"},
        {"AT&T", 8, false, "3:AT&T[entity] -1"},
        {"<a b>", 8, false, "-6"},
        {"<a b=1>", 8, false, "-6"},
        {"<a /='1'>", 8, false, "-6"},
        {"<a b='1' /='2'/>", 8, false, "-6"},
        {"<a //='1'>", 8, false, "1:a{//=1} -1"},
        {"<>", 8, false, "-6"},
        {"< a>", 8, false, "-6"},
        {"<a", 8, false, "-6"},
        {"<a b='1'", 8, false, "-6"},
        {"<a b='x<y'>", 8, false, "-8"},
        {"<a b='x", 8, false, "-8"},
        {"<a b='x\ny'>", 6, false, "-8"},
        {"<a b='x\ny'>", 7, false, "1:a{b=x\ny} -1"},
        {"<!-- a -- b -->x", 8, false, "3:x -1"},
        {"<!-- never closed", 8, false, "-5"},
        {"<![CDATA[<x>&amp;]]>", 8, false, "6:<x>&amp; -1"},
        {"<![CDATA[x", 8, false, "-2"},
        {"<?xml version='1.0'", 8, false, "-3"},
        {"<?xml version='1.0'?><a/>", 8, false, "4:<?xml version='1.0'?> 1:a[empty] -1"},
        {"<?xml-stylesheet href='s'?>", 8, false, "4:<?xml-stylesheet href='s'?> -1"},
        {"<!DOCTYPE a [<!ENTITY b 'c'>]>", 8, false, "5:<!DOCTYPE a [<!ENTITY b 'c'>]> -1"},
        {"<!DOCTYPE a [<!ENTITY b 'c'>]", 8, false, "-4"},
        {"</a>", 8, false, "1:/a[end] -1"},
        {"<a/b>", 8, false, "1:a/b -1"},
        {"<A B='&lt;'>", 8, false, "1:A{B=<} -1"},
        // Whitespace goes only where a tag or the end follows it.
        {"  <a/>  x  ", 8, true, "1:a[empty] 3:  x   -1"},
        {"  <a/>  x  ", 8, false, "3:   1:a[empty] 3:  x   -1"},
        {"<a/>  ", 5, true, "1:a[empty] 3: -1"},
        {"<a/>  ", 6, true, "1:a[empty] -1"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.expect, TokenRun(c.text, c.version, c.ignoreWhite)) << c.text << " (version " << c.version << ")";
}

// Names match in lower case only, and so does the x of a hexadecimal reference. Decimal digits are
// read up to the first other character, so &#65xyz; gives A. The value is kept in 16 bits: 0x10000
// becomes 0 and ends the text.
TEST(XMLTokenizer, EntityDecoding) {
    struct Case {
        const char* text;
        const char* expect;
    } cases[] = {
        {"&lt;b&gt; &amp;amp;", "<b> &amp;"},
        {"&LT;", "&LT;"},
        {"&#65;", "A"},
        {"&#x41;", "A"},
        {"&#65xyz;", "A"},
        {"&#X41;", "&#X41;"},
        {"&#;", "&#;"},
        {"AT&T", "AT&T"},
        {"&quot;&apos;&nbsp;", "\"'\xA0"},
        {"a & b; c", "a & b; c"},
        // A reference to character 0 ends the text, like the zero unit it decodes to.
        {"a&#0;b", "a"},
        {"a&#x10000;b&lt;", "a"},
    };
    const std::u16string none;
    XMLTokenizer t(none, 8, false, false);
    for (const Case& c : cases) {
        std::u16string expect;
        // Goes through unsigned char so that \xA0 becomes U+00A0 even where char is signed.
        for (const char* p = c.expect; *p; ++p) expect.push_back(char16_t(static_cast<unsigned char>(*p)));
        EXPECT_EQ(expect, t.DecodeEntities(TokU16(c.text))) << c.text;
    }
}

// A character reference of a movie that asked for the code page is a character of the system
// code page: its one or two bytes, high first, converted; other movies take the value itself.
TEST(XMLTokenizer, CharacterReferencesOfTheCodePage) {
    // 128 is byte 0x80, the euro sign in the code page. 16706 is 0x4142, so its two bytes give A
    // and B. Without the flag, 8364 is simply U+20AC.
    struct Case {
        int version;
        bool useCodepage;
        const char* text;
        std::u16string expect;
    } cases[] = {
        {8, true, "&#128;", u"\u20AC"},
        {6, true, "x&#x80;y", u"x\u20ACy"},
        {8, true, "&#233;", u"\u00E9"},
        {8, true, "&#16706;", u"AB"},
        {8, false, "&#128;", u"\u0080"},
        {8, false, "&#8364;", u"\u20AC"},
        // Movies before version 6 have no such flag.
        {5, true, "&#128;", u"\u0080"},
    };
    CoreHeapScope heap;
    for (const Case& c : cases) {
        const std::u16string none;
        XMLTokenizer t(none, c.version, c.useCodepage, false);
        EXPECT_EQ(c.expect, t.DecodeEntities(TokU16(c.text))) << c.text << " (version " << c.version << ")";
    }
}

// Attributes are looked up by name without regard to ASCII case; of a name given twice the
// later one counts.
TEST(XMLTokenizer, AttributeLookUpIgnoresAsciiCase) {
    // The third name starts with U+00C9, which differs from U+00E9 only by 0x20, just as ASCII
    // capitals differ from small letters. Folding without a range check would wrongly match it in
    // the last look-up.
    const std::u16string source = u"<a Domain='x' id='1' ID='2' \u00C9t='3'/>";
    XMLTokenizer t(source, 8, false, false);
    XMLToken token;
    ASSERT_EQ(0, t.Next(&token));
    const std::u16string* domain = token.GetAttribute("domain");
    ASSERT_NE(nullptr, domain);
    EXPECT_EQ(u"x", *domain);
    ASSERT_NE(nullptr, token.GetAttribute("Id"));
    EXPECT_EQ(u"2", *token.GetAttribute("Id"));
    // The whole name must match: neither a prefix of it nor a longer name will do.
    EXPECT_EQ(nullptr, token.GetAttribute("dom"));
    EXPECT_EQ(nullptr, token.GetAttribute("domains"));
    // Only ASCII letters fold: a letter past them matches itself alone.
    EXPECT_EQ(nullptr, token.GetAttribute("\xE9t"));
}

TEST(XMLTokenizer, NeverReadsPastAZeroUnit) {
    std::u16string text = u"<a b='1";
    // Appended by itself because a literal would end at an embedded zero. The string's size still
    // covers the closing quote after it, so -8 shows that the tokenizer stops at the zero and not
    // at the size.
    text.push_back(0);
    text += u"'/>";
    XMLTokenizer t(text, 8, false, false);
    XMLToken token;
    EXPECT_EQ(-8, t.Next(&token));
}

}  // namespace
