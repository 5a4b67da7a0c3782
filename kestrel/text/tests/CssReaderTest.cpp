// The CSS reader shared by both script languages' style sheets: rules, selector lists,
// comments by movie age, texts that do not read as CSS, and the value forms of formats.
#include <gtest/gtest.h>

#include <string>

#include "kestrel/text/field/CssReader.h"

namespace {

// Rules as "sel,sel{name=value;...}" lines, or "null".
std::string Show(const std::string& css, CssReading reading)
{
    const auto rules = ReadCss(css, reading);
    if (!rules)
        return "null";
    std::string out;
    for (const CssRule& r : *rules) {
        for (size_t i = 0; i < r.selectors.size(); ++i)
            out += (i ? "," : "") + r.selectors[i];
        out += "{";
        for (const auto& [n, v] : r.declarations)
            out += n + "=" + v + ";";
        out += "}\n";
    }
    return out;
}

TEST(CssReader, ReadsRulesAndRejectsWhatIsNotCss) {
    struct Case {
        const char* css;
        bool comments;
        const char* expected;
    } cases[] = {
        {"p { font-size: 12px; color: #FF0000 }", true, "p{fontSize=12px;color=#FF0000 ;}\n"}, // a value runs to the brace
        {"h1, .note{text-align:center}\na:link { text-decoration: underline; }", true,
         "h1,.note{textAlign=center;}\na:link{textDecoration=underline;}\n"},
        {"/* head */ p { /* in */ margin-left: 4 }", true, "p{marginLeft=4 ;}\n"},
        {"", true, ""},
        {"p { color: #000000", true, "null"},                // a value running to the end
        {"p { color: #000000;", true, "p{color=#000000;}\n"}, // a block left open keeps its rules
        {"p color: red }", true, "null"},
        {"p { color red }", true, "null"},
        {"p", true, "null"},
        {"a,b,c,d,e,f,g,h,i,j,k,l,m,n,o,p,q { x: 1 }", true, "null"}, // more than 16 selectors
    };
    for (const Case& c : cases)
        EXPECT_EQ(Show(c.css, CssReading{.commentsInBlocks = c.comments}), c.expected) << c.css;
    // Older movies take no comment between declarations: its text becomes a name.
    EXPECT_EQ(Show("p { /* c */ x: 1 }", CssReading{}), "null");
    EXPECT_EQ(Show("p { }", CssReading{}), "p{}\n");
    EXPECT_EQ(Show("p,", CssReading{}), "null");
}

TEST(CssReader, As3ReadingLowerCasesAndIsStricterInBlocks) {
    const CssReading as3{.as3 = true};
    struct Case {
        const char* css;
        const char* expected;
    } cases[] = {
        {"P { color:#ff0000; }", "p{color=#ff0000;}\n"},
        {"p, H1 { font-size: 12px; }", "p,h1{fontSize=12px;}\n"},
        {"p {}", "p{}\n"},
        {"p { }", "null"},    // braces holding only whitespace
        {"p { x: 1; ", "p{x=1;}\n"},
        {"p {\n", "null"},   // the text ends in a block's whitespace
        {"p,", "p{}\n"},     // a final ',' ends the text well
        {"p {", "p{}\n"},
        {"p { /* c */ x: 1 }", "null"},
        {"p { x-y :1;z/**/:2 }", "p{xY =1;z/**/=2 ;}\n"}, // what stands before the colon is named
        {"p { x: 1; /* c */ y: 2 }", "p{x=1;y=2 ;}\n"},
        {"a { color: red }\nA { size: 2 }", "a{color=red ;}\na{size=2 ;}\n"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Show(c.css, as3), c.expected) << c.css;
}

TEST(CssReader, FontFamiliesAndColours) {
    EXPECT_EQ(CssFontFamily("Arial, sans-serif"), "Arial,_sans");
    EXPECT_EQ(CssFontFamily("\"Times New Roman\", serif, mono"), "Times New Roman,_serif,_typewriter");
    uint32_t rgb = 0;
    EXPECT_TRUE(CssColor("#00fF10", &rgb));
    EXPECT_EQ(rgb, 0x00FF10u);
    for (const char* bad : {"#FFF", "FF0000", "#GG0000", "#FF00001", ""})
        EXPECT_FALSE(CssColor(bad, &rgb)) << bad;
    struct {
        const char* text;
        uint32_t value;
    } values[] = {{"#ff0000", 0xFF0000}, {"#FFF", 0x000FFF}, {"#ff000000", 0}, {"#ff0000 ", 0xFF0000},
                  {"red", 0},           {"", 0},             {"#", 0},          {"#12x", 0}};
    for (const auto& v : values)
        EXPECT_EQ(CssColorValue(v.text), v.value) << v.text;
}

} // namespace
