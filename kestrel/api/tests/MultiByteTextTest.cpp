// ByteArray text in a named character set, as a movie writes and reads it: the bytes each
// character set gives, and the text read back from them.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "kestrel/api/tests/support/BitmapScript.h"
#include "kestrel/api/tests/support/DocumentSource.h"
#include "kestrel/api/tests/support/ScriptMovieBuilder.h"
#include "kestrel/api/tests/support/ScriptMovieHarness.h"

namespace {

using namespace kestrel_api_test;
using namespace kestrel_api_test::bitmap_script;

std::string CharsetText(const char* assemblerText) { return std::string("        pushstring \"") + assemblerText + "\"\n"; }
const std::string kNewByteArray = Construct("\"kestrel.utils\"::ByteArray", "", 0);

TEST(MultiByteText, EachCharacterSetWritesItsBytesAndReadsThemBack)
{
    const struct {
        const char* charSet;
        const char* text;  // assembler text
        const char* bytes;
        const char* readBack;
    } cases[] = {
        {"utf-8", "h\\u{e9}\\u{4e2d}", "68 c3 a9 e4 b8 ad ", "h\xC3\xA9\xE4\xB8\xAD"},
        {"UTF-8", "h\\u{e9}", "68 c3 a9 ", "h\xC3\xA9"},
        {"iso-8859-1", "h\\u{e9}", "68 e9 ", "h\xC3\xA9"},
        {"windows-1251", "\\u{416}", "c6 ", "\xD0\x96"},
        {"shift-jis", "\\u{3042}", "82 a0 ", "\xE3\x81\x82"},
        {"gb2312", "\\u{4e2d}", "d6 d0 ", "\xE4\xB8\xAD"},
        {"unicode", "A\\u{e9}", "41 0 e9 0 ", "A\xC3\xA9"},
        {"utf-16be", "A\\u{e9}", "0 41 0 e9 ", "A\xC3\xA9"},
    };
    std::string body;
    std::vector<std::string> expected;
    int reg = 10;  // one local per case: each byte listing has labels of its own
    for (const auto& c : cases) {
        reg++;
        body += Store(reg, kNewByteArray) +
                Void(reg, "writeMultiByte", CharsetText(c.text) + CharsetText(c.charSet), 2) + TraceBytes(reg) +
                Set(reg, "position", Int(0)) +
                Trace(Call(reg, "readMultiByte", Get(reg, "length") + CharsetText(c.charSet), 2)) +
                Trace(Get(reg, "bytesAvailable"));
        expected.insert(expected.end(), {c.bytes, c.readBack, "0"});
    }
    const std::vector<std::string> lines = PlayDocument(body);
    ASSERT_EQ(lines.size(), expected.size()) << Joined(lines);
    for (size_t i = 0; i < lines.size(); ++i)
        EXPECT_EQ(lines[i], expected[i]) << cases[i / 3].charSet << " line " << i % 3;
}

// The text ends at a zero byte, and the read still takes the whole length.
TEST(MultiByteText, AReadTakesItsWholeLength)
{
    std::string body = Store(1, kNewByteArray);
    for (int b : {0x41, 0, 0x42, 0x43})
        body += Void(1, "writeByte", Int(b), 1);
    body += Set(1, "position", Int(0)) + Trace(Call(1, "readMultiByte", Int(3) + CharsetText("utf-8"), 2)) +
            Trace(Get(1, "position")) + Trace(Call(1, "readMultiByte", Int(1) + CharsetText("utf-8"), 2));
    EXPECT_EQ(PlayDocument(body), (std::vector<std::string>{"A", "3", "C"}));
}

// Bytes without a byte-order mark: UTF-8, or the system code page's text once the movie
// turns System.useCodePage on.
TEST(MultiByteText, ToStringUsesTheSystemCodePageWhenTheMovieAsks)
{
    const char* saved = std::getenv("LC_ALL");
    const std::string keep = saved ? saved : "";
    setenv("LC_ALL", "C", 1);  // a Latin system code page
    std::string body = Store(1, kNewByteArray);
    for (int b : {0x68, 0xC3, 0xA9})
        body += Void(1, "writeByte", Int(b), 1);
    body += Trace(Call(1, "toString", "", 0));
    body += "        getlex \"kestrel.system\"::System\n        pushtrue\n        setproperty useCodePage\n";
    body += Trace(Call(1, "toString", "", 0));
    const std::vector<std::string> lines = PlayDocument(body);
    if (saved)
        setenv("LC_ALL", keep.c_str(), 1);
    else
        unsetenv("LC_ALL");
    EXPECT_EQ(lines, (std::vector<std::string>{"h\xC3\xA9", "h\xC3\x83\xC2\xA9"})) << Joined(lines);
}

}  // namespace
