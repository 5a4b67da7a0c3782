// The XML tokenizer: tokens of every kind, entity and character references, whitespace
// handling, and the result codes of unterminated or malformed markup.
#include <string>
#include <vector>

#include "vm/builtins/String.h"
#include "vm/builtins/XMLTokenizer.h"
#include "vm/core/tests/VMTestCore.h"

namespace corvex {
namespace {

// Each helper flattens its result into one string, so a test compares a whole run at once. For
// example "<a/>" gives "1:a/|-1": kind 1, text a, the empty-element slash, the separator, then the
// code that ended the loop.
class XMLTokenizerTest : public VMTest {
protected:
    // "kind:text" per token, attributes as " name=value", then the final result code.
    std::string tokens(const char* input, bool ignoreWhitespace = false, int32_t length = -1) {
        // An explicit length is for inputs that hold a NUL, which a plain C string cannot carry
        // past its first zero byte.
        String* s = length < 0 ? str(input) : core->newStringLatin1(input, length);
        XMLTokenizer tokenizer(core, s);
        tokenizer.setIgnoreWhitespace(ignoreWhitespace);
        // Trimming is on in every run, yet it shows only together with ignored whitespace: with
        // that off, "  x y \n" comes back whole.
        tokenizer.setTrimText(true);
        XMLToken token;
        std::string out;
        int32_t result;
        // The loop stops at the first result that is not a token, and that code closes the string:
        // -1 at a normal end of input, another negative number for an error.
        while ((result = tokenizer.nextToken(token)) == XMLTokenizer::kToken) {
            out += std::to_string(token.kind) + ":" + text(token.text);
            if (token.emptyElement) out += "/";
            uint32_t cursor = 0;
            String* name = nullptr;
            String* value = nullptr;
            while (XMLTokenizer::nextAttribute(token, cursor, name, value)) out += " " + text(name) + "=" + text(value);
            out += "|";
        }
        return out + std::to_string(result);
    }
    // Comparing 16-bit units keeps values such as U+FFFF and an embedded zero, which a narrow
    // string could lose.
    std::u16string units(const String* s) {
        std::u16string u;
        for (int32_t i = 0; i < s->length(); i++) u.push_back(char16_t(s->charAt(i)));
        return u;
    }
    // Decodes the whole input as one range without asking for a token first, so markup characters
    // in it play no part.
    std::u16string decode(const char* input) {
        XMLTokenizer tokenizer(core, str(input));
        return units(tokenizer.decodeText(0, int32_t(std::char_traits<char>::length(input)), false));
    }
};

// A reference that does not decode is copied through unchanged, never dropped or reported. 65535
// is the largest number accepted, since the result must fit one 16-bit unit. The wanted zero unit
// is appended separately because a literal would end at it.
TEST_F(XMLTokenizerTest, ReferencesDecodeOrStayLiteral) {
    const struct {
        const char* in;
        std::u16string want;
    } cases[] = {
        {"&#x41;", u"A"},
        {"&#65;", u"A"},
        {"&#X41;", u"&#X41;"},  // only a lowercase x marks hexadecimal
        {"&#65536;", u"&#65536;"},
        {"&#65535;&#0;", std::u16string(u"\uFFFF") + char16_t(0)},
        {"&#xFfFf;", u"\uFFFF"},
        {"&#x;", u"&#x;"},
        {"&#x4g;", u"&#x4g;"},
        {"&#12a;", u"&#12a;"},
        {"&foo;", u"&foo;"},
        {"&nbsp;", u"\u00A0"},
        {"&lt;&gt;&amp;&quot;&apos;", u"<>&\"'"},
        {"a&b", u"a&b"},
        {"&a;x", u"&a;x"},           // too short to be a reference
        {"&ampx;", u"&ampx;"},       // not in the table
        {"&verylong;", u"&verylong;"},
        {"x&amp;y&amp", u"x&y&amp"},  // the last & has no semicolon
        {"", u""},
        {"plain", u"plain"},
    };
    for (const auto& c : cases) EXPECT_EQ(decode(c.in), c.want) << c.in;
}

// Opening and closing tags share kind 1 and differ by the leading slash in the text. References
// are decoded in text and attribute values, but not in CDATA.
TEST_F(XMLTokenizerTest, TokensOfEveryKind) {
    EXPECT_EQ(tokens("<?xml version='1.0'?><!DOCTYPE a [<!ELEMENT a ANY>]><a x='1' y=\"2&amp;\"><![CDATA[c<]]>"
                     "<!--m--><?p q?>t&lt;</a>"),
              "13:xml version='1.0'|10:<!DOCTYPE a [<!ELEMENT a ANY>]|1:a x=1 y=2&|4:c<|8:m|7:p q|3:t<|1:/a|-1");
    // A '>' inside quotes belongs to the value and does not end the tag.
    EXPECT_EQ(tokens("<a/><b x = 'v' /><c\ty='>'>"), "1:a/|1:b/ x=v|1:c y=>|-1");
    EXPECT_EQ(tokens("<!foo>"), "1:!foo|-1");
    EXPECT_EQ(tokens("</a x='1'>"), "1:/a x=1|-1");
    // With whitespace ignored, whitespace between tags goes and text is trimmed.
    EXPECT_EQ(tokens("  <a>  x y \n</a>  ", true), "1:a|3:x y|1:/a|-1");
    EXPECT_EQ(tokens("  <a>  x y \n</a>  ", false), "3:  |1:a|3:  x y \n|1:/a|3:  |-1");
    // The input ends at its first NUL.
    EXPECT_EQ(tokens("<a>x\0y</a>", false, 10), "1:a|3:x|-1");
    EXPECT_EQ(tokens("\0<a/>", false, 5), "-1");
}

// An error ends the run at once, so most rows hold nothing but the code. "<!-->" is unterminated
// because the dashes that open a comment cannot also close it. "t<a>" passes: matching tags is not
// the tokenizer's concern.
TEST_F(XMLTokenizerTest, MalformedMarkupGivesResultCodes) {
    const struct {
        const char* in;
        const char* want;
    } cases[] = {
        {"<a", "-6"},
        {"<>", "-6"},
        {"< a>", "-6"},
        {"<a x>", "-6"},
        {"<a x=1>", "-6"},
        {"<a ='1'>", "-6"},
        {"<a x='1'", "-6"},
        {"<a x='<'>", "-8"},
        {"<a x='1>", "-8"},
        {"<![CDATA[x", "-2"},
        {"<?xml x", "-3"},
        {"<!DOCTYPE a [<!ELEMENT a ANY>", "-4"},
        {"<!-- x", "-5"},
        {"<!-->", "-5"},
        {"<?p x", "-11"},
        {"t<a>", "3:t|1:a|-1"},
    };
    for (const auto& c : cases) EXPECT_EQ(tokens(c.in), c.want) << c.in;
    // Result codes map to script error numbers; a code without one, such as -7, gives 0.
    EXPECT_EQ(XMLTokenizer::errorId(-6), 1090);
    EXPECT_EQ(XMLTokenizer::errorId(-11), 1097);
    EXPECT_EQ(XMLTokenizer::errorId(-7), 0);
}

}  // namespace
}  // namespace corvex
