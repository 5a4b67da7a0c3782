// The page bridge's texts: the prelude a page runs to encode values for the movie, run by node
// over a table of values, and the escapes the player applies itself.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "core/testing/CommandOutput.h"
#include "core/testing/ScratchFolder.h"
#include "kestrel/player/CorePlayer.h"
#include "kestrel/player/ExternalInterface.h"

namespace externalinterfacetexttest {

TEST(ExternalInterfaceText, ThePreludeEncodesValuesForTheMovie) {
    if (std::system("node --version > /dev/null 2>&1") != 0) GTEST_SKIP() << "node is not installed";
    kestrel::testing::ScratchFolder dir;
    std::ofstream(dir / "page.js") << ExternalInterface::kPagePrelude
                                   << "var values = ['a<b>&\"\\'', undefined, 2.5, null, true, new Date(86400000),"
                                      " [1, 'x'], {k: false}, function() {}];\n"
                                      "for (var i = 0; i < values.length; i++) console.log(__kestrel__toXML(values[i]));\n"
                                      "(function() { console.log(__kestrel__argumentsToXML(arguments, 1)); })(1, 'two', 3);\n";
    const std::string out = kestrel::testing::CommandOutput("node " + dir / "page.js");
    EXPECT_EQ(out,
              "<string>a&lt;b&gt;&amp;&quot;&apos;</string>\n"
              "<undefined/>\n"
              "<number>2.5</number>\n"
              "<null/>\n"
              "<true/>\n"
              "<date>86400000</date>\n"
              "<array><property id=\"0\"><number>1</number></property><property id=\"1\"><string>x</string></property></array>\n"
              "<object><property id=\"k\"><false/></property></object>\n"
              "<null/>\n"
              "<arguments><string>two</string><number>3</number></arguments>\n");
}

// A quoted text is a string literal of the page's script that reads back as the text itself: a
// backslash of the text cannot escape the quote after it and end the literal early.
TEST(ExternalInterfaceText, AQuotedTextReadsBackAsItself) {
    const struct {
        std::string text, quoted;
    } kCases[] = {
        {"plain", "plain"},
        {"a\nb", "a\\nb"},
        {"line\n\r\"end\"", "line\\n\\r\\\"end\\\""},
        {"\\\"); leak(); (\"", "\\\\\\\"); leak(); (\\\""},
        {"tail\\", "tail\\\\"},
    };
    for (const auto& c : kCases) EXPECT_EQ(CorePlayer::QuoteScriptString(c.text), c.quoted) << c.text;
    if (std::system("node --version > /dev/null 2>&1") != 0) GTEST_SKIP() << "node is not installed";
    kestrel::testing::ScratchFolder dir;
    std::ofstream page(dir / "quoted.js");
    page << "function leak() { console.log('leaked'); }\n";
    for (const auto& c : kCases)
        page << "console.log(JSON.stringify(\"" << CorePlayer::QuoteScriptString(c.text) << "\"));\n";
    page.close();
    std::string expected;
    for (const auto& c : kCases) {
        std::string json = "\"";
        for (char ch : c.text) {
            if (ch == '\n') json += "\\n";
            else if (ch == '\r') json += "\\r";
            else if (ch == '"' || ch == '\\') json += std::string("\\") + ch;
            else json += ch;
        }
        expected += json + "\"\n";
    }
    EXPECT_EQ(kestrel::testing::CommandOutput("node " + dir / "quoted.js"), expected);
}

}  // namespace externalinterfacetexttest
